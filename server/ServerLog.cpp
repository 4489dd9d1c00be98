#include "server/ServerLog.h"

#include <QDateTime>

#include <cstdio>

namespace server {

ServerLog::ServerLog(QObject* parent) : QObject(parent) {}

platform::Status ServerLog::openFile(const QString& path) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return platform::fail(path + QStringLiteral(": ") + m_file.errorString());
    return {};
}

void ServerLog::write(const QString& text) {
    const QString stamped =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + QLatin1Char(' ') + text;
    const QByteArray bytes = stamped.toUtf8() + '\n';
    if (m_echo) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (m_file.isOpen()) {
        m_file.write(bytes);
        m_file.flush();
    }
    emit line(text);
}

QString ServerLog::peerText(const QString& text, int max) {
    QString out = text.left(max);
    for (QChar& c : out) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            c = QLatin1Char('?');
    }
    if (text.size() > max)
        out += QStringLiteral("...");
    return out;
}

}  // namespace server
