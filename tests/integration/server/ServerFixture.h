#pragma once

// The account server on 127.0.0.1 for its own tests: a configuration folder in a temporary
// directory (settings file, one build's game folder, a runtime and an assets archive), accounts
// hashed at libsodium's least cost, and a launcher-side client built on the same socket component
// the launcher uses.

#include "platform/AnsiCodec.h"
#include "wire/Commands.h"
#include "server/AccountServer.h"
#include "server/Accounts.h"
#include "server/ServerLog.h"
#include "transport/Cipher.h"
#include "transport/Packet.h"
#include "transport/SocketSession.h"
#include "transport/TCSocket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <unistd.h>

#include <memory>

namespace fixture {

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A zip archive with the given entries (name -> content), written with libzip.
inline bool writeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (const auto& [name, content] : entries) {
        zip_source_t* src = zip_source_buffer(z, content.constData(), zip_uint64_t(content.size()), 0);
        if (!src || zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

inline QString md5(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

inline const QByteArray kRuntimeCheck = "the runtime's check file";
inline const QByteArray kAssets = "assets archive bytes";
inline const QString kPassword = QStringLiteral("Pw-Secret-42");

// A configuration folder with the build "Tide" (full record, files, runtime, assets), the build
// "Wreck" in the short form, and a placeholder between them.
class Config {
public:
    Config() {
        const QString game = path(QStringLiteral("builds/tide"));
        writeFile(game + QStringLiteral("/bin/minecraft.jar"), "jar bytes");
        writeFile(game + QStringLiteral("/mods/extra.jar.dis"), "optional mod");
        writeFile(game + QStringLiteral("/mods/always.jar"), "always-on mod");
        writeFile(game + QStringLiteral("/config/options.txt"), "fov:70");
        writeFile(game + QStringLiteral("/config/forge.cfg"), "forge settings");
        writeFile(game + QStringLiteral("/screenshots/one.png"), "a picture");
        QDir().mkpath(game + QStringLiteral("/saves"));
        QDir().mkpath(path(QStringLiteral("builds/wreck")));
        writeZip(path(QStringLiteral("files/jre8-64.zip")),
                 {{QStringLiteral("jre8/bin/java"), "java"}, {QStringLiteral("jre8/lib/rt.jar"), kRuntimeCheck}});
        writeFile(path(QStringLiteral("files/assets-1.7.10.zip")), kAssets);
        writeFile(path(QStringLiteral("tide.html")), QStringLiteral("<b>Спокойное море</b>").toUtf8());
        limits = QStringLiteral("IdleTimeout=30\n");
    }

    QString dir() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    QString ini() const {
        return QStringLiteral(
                   "[server]\n"
                   "Address=127.0.0.1\n"
                   "Port=0\n"
                   "Version=5.0.2.8\n"
                   "UpdateUrl=http://127.0.0.1:1/TidewrackLauncher\n"
                   "Protect=1\n"
                   "ReLoginInterval=60000\n"
                   "OnlineInterval=%1\n"
                   "%3"
                   "[limits]\n"
                   "%2"
                   "[build tide]\n"
                   "Name=Tide\n"
                   "ServerHost=127.0.0.1\n"
                   "ServerPort=25565\n"
                   "ClientLink=http://127.0.0.1:1/tide\n"
                   "need64bit=1\n"
                   "JREVersion=jre8\n"
                   "internalName=tide\n"
                   "clVersion=1710\n"
                   "Description=tide.html\n"
                   "isAsset=1\n"
                   "assetsIndex=1.7.10\n"
                   "MainClass=net.minecraft.launchwrapper.Launch\n"
                   "TweakClass=cpw.mods.fml.common.launcher.FMLTweaker\n"
                   "VersionType=Forge\n"
                   "Keep=options.txt\n"
                   "KeepAndFetch=config/*.cfg\n"
                   "KeepFolders=screenshots\n"
                   "Runtime64=files/jre8-64.zip\n"
                   "Runtime64Url=http://127.0.0.1:1/files/jre8-64.zip\n"
                   "Assets=files/assets-1.7.10.zip\n"
                   "AssetsUrl=http://127.0.0.1:1/files/assets-1.7.10.zip\n"
                   "[build down]\n"
                   "Placeholder=1\n"
                   "[build wreck]\n"
                   "Name=Wreck\n"
                   "ShortForm=1\n"
                   "ClientLink=http://127.0.0.1:1/wreck\n"
                   "JREVersion=jre8\n"
                   "internalName=wreck\n"
                   "clVersion=164\n")
            .arg(onlineInterval)
            .arg(limits, serverLines) +
               tail;
    }

    bool write() const { return writeFile(path(server::kSettingsFileName), ini().toLatin1()); }

    bool addAccount(const QString& login, const QString& password = kPassword) const {
        const auto db = server::loadDatabaseSettings(dir());
        return db && server::accounts::write(*db, server::accounts::Mode::Add, login, password.toLatin1(),
                                             server::passwords::Cost::minimal());
    }

    int onlineInterval = 3600;
    QString limits;       // lines of the [limits] section
    QString serverLines;  // more lines of the [server] section
    QString tail;         // sections after the builds ([database])

private:
    QTemporaryDir m_dir;
};

// The configuration every server test case starts from: written, with the account "sailor";
// nothing when either step fails.
inline std::unique_ptr<Config> configWithSailor() {
    auto config = std::make_unique<Config>();
    if (!config->write() || !config->addAccount(QStringLiteral("sailor")))
        return nullptr;
    return config;
}

// The server, started in this process.
class Server {
public:
    explicit Server(const Config& config) {
        server::passwords::init();
        log.setEcho(false);
        QObject::connect(&log, &server::ServerLog::line, [this](const QString& l) { lines.append(l); });
        if (!config.write())
            return;
        auto loaded = server::loadServerSettings(config.dir());
        if (!loaded) {
            error = loaded.error();
            return;
        }
        server::ServerSettings settings = std::move(loaded).value();
        settings.hashCost = server::passwords::Cost::minimal();
        instance = std::make_unique<server::AccountServer>(settings, log);
        QSignalSpy listening(instance.get(), &server::AccountServer::listening);
        QSignalSpy failed(instance.get(), &server::AccountServer::failed);
        instance->start();
        if (!QTest::qWaitFor([&] { return !listening.isEmpty() || !failed.isEmpty(); }, 5000))
            error = QStringLiteral("neither listening nor failed");
        else if (!failed.isEmpty())
            error = failed.first().first().toString();
    }

    bool ok() const { return instance && error.isEmpty(); }
    int port() const { return instance->port(); }
    int logged(const QString& text) const {
        int n = 0;
        for (const QString& l : lines)
            n += l.contains(text) ? 1 : 0;
        return n;
    }

    // In this order: the server logs while it stops, so it goes first.
    QStringList lines;
    QString error;
    server::ServerLog log;
    std::unique_ptr<server::AccountServer> instance;
};

// What a server test case holds: its configuration folder and the server started on it.
class ServerCase {
protected:
    std::unique_ptr<Config> m_config;
    std::unique_ptr<Server> m_server;

    // The server on the case's configuration, with these lines in its limits section.
    bool startServer(const QString& limits) {
        m_config->limits = limits;
        return startConfigured();
    }
    bool startConfigured() {
        m_server = std::make_unique<Server>(*m_config);
        return m_server->ok();
    }
};

// The launcher's end of the connection: the socket component connecting with cipher and
// compression, "version" sent with one key pair and everything else with the other, and replies
// read the way the launcher's dispatcher reads them.
class Client final : public QObject {
public:
    Client() : socket(nullptr, &sessions) {
        socket.setOption(1);
        socket.setIP(QStringLiteral("127.0.0.1"));
        socket.setCrypt(true);
        socket.setCompress(true);
        connect(&socket, &TCSocket::OnRead, this, [this](TSocketHandle, const QByteArray& v, const QByteArray& v2) {
            replies.append(platform::fromAnsi(v.contains("version") ? v : v2));
        });
        connect(&socket, &TCSocket::OnClose, this, [this](TSocketHandle) { closed = true; });
    }

    // Connects over TLS; `pin`: the SHA-256 of the certificate to trust, whoever signed it.
    void useTls(const QString& pin = {}) {
        TCSocketTls tls;
        tls.on = true;
        tls.pin = pin;
        socket.setTls(tls);
    }

    bool connectTo(int port) {
        socket.setPort(port);
        QSignalSpy keyed(&socket, &TCSocket::OnKeyAccept);
        socket.setActive(true);
        return keyed.wait(5000);
    }

    void send(const QString& text) {
        const int algtype = text == QLatin1String("version") ? 1 : -1;
        socket.SendAnsiSelf(platform::toAnsi(text), 0, algtype, false, false, true, true);
    }

    // The next reply named `name` (taken off the list of replies), or an empty text on time-out.
    QString take(const QString& name, int timeoutMs = 5000) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = 0; i < replies.size(); ++i) {
                    if (commands::SplitFields(commands::kFieldSep, replies.at(i)).value(0) == name) {
                        found = replies.takeAt(i);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    QStringList fields(const QString& name, int timeoutMs = 5000) {
        return commands::SplitFields(commands::kFieldSep, take(name, timeoutMs));
    }

    // Logs in and returns the "auth" reply's fields.
    QStringList login(const QString& login, const QString& password = kPassword) {
        send(QStringLiteral("auth<::>%1<::>%2<::>0123ABCD").arg(login, password));
        return fields(QStringLiteral("auth"));
    }

    bool waitClosed(int timeoutMs = 5000) {
        return QTest::qWaitFor([this] { return closed; }, timeoutMs);
    }

    TSocketSessionList sessions;
    TCSocket socket;
    QStringList replies;
    bool closed = false;
};

// A peer written by hand: it takes the seed and keys itself like the launcher, then writes
// whatever a test wants, in whatever pieces, from the local address it is told to bind.
class RawPeer final {
public:
    bool connectTo(int port, const QString& from = {}) {
        start(port, from);
        return socket.waitForConnected(5000);
    }
    // Starts connecting without waiting: for bursts of connections.
    void start(int port, const QString& from = {}) {
        m_port = port;
        if (!from.isEmpty() && !socket.bind(QHostAddress(from), 0))
            return;
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), quint16(port));
    }
    // Reads the seed and derives the keys; false when the server closed instead.
    bool handshake(int timeoutMs = 5000) {
        if (!QTest::qWaitFor([this] { return socket.bytesAvailable() >= 4 || closed(); }, timeoutMs) || closed())
            return false;
        return takeSeed();
    }
    bool takeSeed() {
        transport::TSeedState state{true, {}};
        QByteArray bytes = socket.read(4);
        const auto seed = transport::TakeSeed(state, bytes);
        if (!seed)
            return false;
        seedNumber = seed->number;
        keys = transport::DeriveKeys(keysPort ? keysPort : m_port, seed->number, seed->band);
        return true;
    }
    QByteArray frame(const QString& command) const {
        const bool version = command == QLatin1String("version");
        return transport::EncodeMessage(platform::toAnsi(command), version ? keys.CryptOut : keys.CryptOutC, true, true,
                                        true, true);
    }
    void write(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    void send(const QString& command) { write(frame(command)); }
    // The replies read so far, decoded the way the launcher reads them, added to `replies`.
    const QStringList& read() {
        const transport::TFrames frames = transport::ReadFrames(m_buffer, socket.readAll());
        for (const QByteArray& payload : frames.payloads) {
            const auto d = transport::DecodeMessage(payload, keys.CryptIn, keys.CryptInC, true, true);
            if (d)
                replies.append(platform::fromAnsi(d->value.startsWith("version") ? d->value : d->value2));
        }
        return replies;
    }
    bool waitReplies(int count, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return read().size() >= count || closed(); }, timeoutMs) &&
               replies.size() >= count;
    }
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    // Closed by the server: the peer sees the end of the stream.
    bool waitClosed(int timeoutMs = 5000) {
        return QTest::qWaitFor(
            [this] {
                socket.readAll();
                return closed();
            },
            timeoutMs);
    }

    QTcpSocket socket;
    transport::TKeySet keys;
    QStringList replies;
    // Behind a balancer the keys come from the port the player connected to, not this socket's.
    int keysPort = 0;
    int seedNumber = -1;  // the port the server derived the keys from, as its seed tells it

private:
    int m_port = 0;
    QByteArray m_buffer;
};

// Processor time a process has used so far (user and system), in seconds; -1 when it is gone.
inline double processCpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// A value of the Prometheus text: the line that starts with `series` and a space.
inline double metric(const QString& text, const QString& series) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(series + QLatin1Char(' ')))
            return line.mid(series.size() + 1).toDouble();
    }
    return -1;
}

// The server's figures, from its metrics address.
inline QString scrape(int port, int* status = nullptr, const QString& path = QStringLiteral("/metrics")) {
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(10000);
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString body = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    return body;
}

#ifdef TW_SERVER
// tidewrack-server run to its end with `args` and `input` on standard input, as an operator's
// command: its exit code (-1 when it did not start, was killed or did not end in time) and output.
struct ServerRun {
    int code = -1;
    QString out;
    QString err;
};

inline ServerRun runServer(const QStringList& args, const QByteArray& input = {}, int waitMs = 30000) {
    QProcess p;
    p.start(QStringLiteral(TW_SERVER), args);
    if (!p.waitForStarted(5000))
        return {};
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}
#endif

}  // namespace fixture
