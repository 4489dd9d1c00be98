#pragma once

#include "TestHome.h"

#include "platform/AnsiCodec.h"
#include "transport/TCSocket.h"

#include <QMap>
#include <QSignalSpy>
#include <QStringList>

// The account server's side of the connection, answering with canned replies.
class ScriptedServer final : public QObject {
public:
    ScriptedServer() {
        m_server.setOption(0);
        m_server.setIP(QStringLiteral("127.0.0.1"));
        m_server.setPort(0);  // the system picks a free port
        m_server.setCrypt(true);
        m_server.setCompress(true);
        connect(&m_server, &TCSocket::OnAccept, this, [this](TSocketHandle s) { connection = s; });
        connect(&m_server, &TCSocket::OnRead, this, [this](TSocketHandle s, const QByteArray& v, const QByteArray& v2) {
            // The client enciphers "version" with one key pair and every other command with the other.
            const QString text = platform::fromAnsi(v.contains("version") ? v : v2);
            received.append(text);
            const QString name = text.section(QStringLiteral("<::>"), 0, 0);
            if (replies.contains(name))
                send(s, replies.value(name));
        });
        QSignalSpy listening(&m_server, &TCSocket::OnListenStart);
        m_server.setActive(true);
        if (listening.isEmpty() && !listening.wait())
            qFatal("the scripted account server does not listen");
    }

    int port() const { return m_server.Port(); }
    // The settings of a launcher pointed at this server, and a home whose settings file holds them
    // before the launcher reads it.
    StoredValues address() const {
        return {{QStringLiteral("ServerHost"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("ServerPort"), QString::number(port())}};
    }
    [[nodiscard]] bool pointAt(const QTemporaryDir& home) const { return storeSettings(home, address()); }

    void send(TSocketHandle s, const QString& text) {
        m_server.SendAnsiSelf(platform::toAnsi(text), s, text.startsWith(QLatin1String("version")) ? 1 : -1, false,
                              false, true, true);
    }
    void send(const QString& text) { send(connection, text); }
    // A network that runs this launcher's version, lists these build records, logs "Sailor" in and
    // answers every file list with these records.
    void answerAsNetwork(const QString& buildRecords, const QStringList& fileRecords) {
        replies.insert(QStringLiteral("version"), QStringLiteral("version<::>5.0.2.8<::>http://u/new<::>1"));
        replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist<::>") + buildRecords);
        replies.insert(QStringLiteral("auth"), QStringLiteral("auth<::>sess<::>uuid<::>60000<::>") +
                                                   QString::fromLatin1(QByteArrayLiteral("Sailor").toBase64()));
        replies.insert(QStringLiteral("filelist"), QStringLiteral("filelist<::>") + fileRecords.join(QStringLiteral("<::>")));
    }
    void drop() { m_server.FCloseSocket(connection); }
    QStringList named(const QString& name) const {
        QStringList out;
        for (const QString& r : received)
            if (r == name || r.startsWith(name + QStringLiteral("<::>")))
                out.append(r);
        return out;
    }

    TCSocket m_server;
    TSocketHandle connection = 0;
    QStringList received;
    QMap<QString, QString> replies;
};
