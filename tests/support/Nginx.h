#pragma once

#include "platform/Result.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// A real nginx serving a folder over HTTP on 127.0.0.1, started by the test on a free port and
// stopped when the object goes. `extra` is added inside the server block (locations of a test's
// own, a rate limit...). Whether it runs, and why not, is asked of the object once made.
class Nginx final {
public:
    explicit Nginx(const QString& root, const QString& extra = {}) : m_root(root) {
        // A port can be taken between the probe and nginx's bind; try a few.
        for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
            const platform::Status started = startOn(freePort(), extra);
            m_running = started.ok();
            m_errors = started.error();
        }
    }
    ~Nginx() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool running() const { return m_running; }
    int port() const { return m_port; }
    // The address of a path under the root, e.g. url("/mods") -> http://127.0.0.1:PORT/mods.
    QString url(const QString& path = {}) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    QString errors() const { return m_errors; }

    static QString program() { return QStringLiteral("/usr/sbin/nginx"); }

    static int freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Starts nginx with these arguments and waits until it accepts connections on `port`. Fails
    // when it does not start, ends (a failed bind: with its error output) or never listens.
    static platform::Status launch(QProcess& process, const QStringList& arguments, int port) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program(), arguments);
        if (!process.waitForStarted(5000))
            return platform::fail(QStringLiteral("nginx did not start: ") + process.errorString());
        for (int i = 0; i < 100; ++i) {
            if (process.state() == QProcess::NotRunning)
                return platform::fail(QString::fromLocal8Bit(process.readAllStandardError()));
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (probe.waitForConnected(100))
                return {};
            QTest::qWait(20);
        }
        return platform::fail(QStringLiteral("nginx does not listen on port %1").arg(port));
    }

private:
    platform::Status startOn(int port, const QString& extra) {
        m_port = port;
        const QString prefix = m_work.path();
        QDir().mkpath(prefix + QStringLiteral("/tmp"));
        const QString conf = QStringLiteral(
                                 "error_log stderr warn;\n"
                                 "pid %1/nginx.pid;\n"
                                 "events { worker_connections 512; }\n"
                                 "http {\n"
                                 "  access_log off;\n"
                                 "  log_format timed '$msec $request_time $status $body_bytes_sent $request';\n"
                                 "  log_format wire '$connection $server_protocol $status $request_uri';\n"
                                 "  client_body_temp_path %1/tmp; proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp;\n"
                                 "  uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;\n"
                                 "  default_type application/octet-stream;\n"
                                 "  sendfile on; keepalive_requests 100000; keepalive_timeout 60s;\n"
                                 "  server {\n"
                                 "    listen 127.0.0.1:%2;\n"
                                 "    root %3;\n"
                                 "    %4\n"
                                 "  }\n"
                                 "}\n")
                                 .arg(prefix)
                                 .arg(port)
                                 .arg(m_root, extra);
        QFile f(prefix + QStringLiteral("/nginx.conf"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conf.toUtf8()) < 0)
            return platform::fail(f.fileName() + QStringLiteral(": ") + f.errorString());
        f.close();
        return launch(
            m_process,
            {QStringLiteral("-e"), QStringLiteral("stderr"), QStringLiteral("-p"), prefix, QStringLiteral("-c"),
             f.fileName(), QStringLiteral("-g"), QStringLiteral("daemon off; master_process off;")},
            port);
    }

    QString m_root;
    QTemporaryDir m_work;
    QProcess m_process;
    int m_port = 0;
    bool m_running = false;
    QString m_errors;
};

// One request of an access log in the "timed" format: when it began and ended (ms), its status,
// the body bytes sent and the path.
struct NginxLogged {
    double begin = 0;
    double end = 0;
    int status = 0;
    qint64 bytes = 0;
    QString path;
};

// The requests of a "timed" access log (`access_log FILE timed;` in `extra`), in order.
inline QList<NginxLogged> readTimedLog(const QString& file) {
    QList<NginxLogged> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList w = line.split(u' ');
        NginxLogged l;
        l.end = w.value(0).toDouble() * 1000;
        l.begin = l.end - w.value(1).toDouble() * 1000;
        l.status = w.value(2).toInt();
        l.bytes = w.value(3).toLongLong();
        l.path = w.value(5);
        out.append(l);
    }
    return out;
}

// Straight to the test's servers, whatever proxy the machine's environment names.
inline void bypassProxies() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}
