#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <filesystem>
#include <system_error>

namespace platform {

QString AppName(const QString& executablePath) {
    const QString file = QFileInfo(executablePath).fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    return dot > 0 ? file.left(dot) : file;
}

QString AppName() {
    return AppName(QCoreApplication::applicationFilePath());
}

QString AppPath(const QString& appName, const QString& homeOverride) {
    QString base;
    if (!homeOverride.isEmpty()) {
        base = QDir(homeOverride).absolutePath();
    } else {
        QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
        if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg))
            xdg = QDir::homePath() + QStringLiteral("/.local/share");
        base = QDir(xdg).absolutePath() + u'/' + appName;
    }
    if (!base.endsWith(u'/'))
        base += u'/';
    return base;
}

QString AppData(const QString& appPath, const QString& appName) {
    return appPath + appName;
}

bool Is64Bit() {
    return QSysInfo::currentCpuArchitecture().contains(QStringLiteral("64"));
}

bool setEnvironmentVariable(const QString& name, const QString& value) {
    return qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
}

bool makePath(const QString& path, QString* error) {
    std::error_code ec;
    const std::filesystem::path p(path.toStdU16String());
    std::filesystem::create_directories(p, ec);
    if (!ec && std::filesystem::is_directory(p, ec))
        return true;
    if (error) {
        const QString reason = ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("Not a directory");
        *error = QStringLiteral("%1: %2").arg(path, reason);
    }
    return false;
}

QString programFilesFolder() {
    return QStringLiteral("/usr");
}

}  // namespace platform
