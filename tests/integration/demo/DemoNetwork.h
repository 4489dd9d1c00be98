#pragma once

// The demo network as scripts/run brings it up, started by the test: demo/prepare writes the
// network's folder (server.ini, nginx.conf, the feed, the demo account) for a free port, nginx
// serves the build's files from it and tidewrack-server runs on it as a child process, all on
// 127.0.0.1. A launcher home is pointed at it with tidewrack-demo-home, as scripts/run does.

#include "support/HeadlessRun.h"
#include "support/Nginx.h"
#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace demo {

inline const QString kLogin = QStringLiteral("sailor");
inline const QString kPassword = QStringLiteral("Demo-Pass-7");

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ends a child the way scripts/run does (SIGTERM), then for good.
inline void stop(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

class DemoNetwork final {
public:
    DemoNetwork() = default;
    ~DemoNetwork() {
        stopServer();
        stop(m_nginx);
    }
    DemoNetwork(const DemoNetwork&) = delete;
    DemoNetwork& operator=(const DemoNetwork&) = delete;

    QString dir() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    int httpPort() const { return m_httpPort; }
    int serverPort() const { return m_serverPort; }
    QString web() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_httpPort); }
    QString error() const { return m_error; }

    // demo/prepare for a free port, then nginx on it; a port taken in between costs another try.
    bool prepareAndServe() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = Nginx::freePort();
            if (!prepare(port))
                return false;
            if (startNginx(port)) {
                m_httpPort = port;
                return true;
            }
        }
        return false;
    }

    bool prepare(int httpPort) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TIDEWRACK_DEMO_PASSWORD"), kPassword);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"),
                {QStringLiteral(TW_DEMO_PREPARE), "--network", dir(), "--products", QStringLiteral(TW_DEMO_PRODUCTS),
                 "--server", QStringLiteral(TW_SERVER), "--http-port", QString::number(httpPort), "--login", kLogin});
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_error = QStringLiteral("demo/prepare: ") + QString::fromUtf8(p.readAllStandardError());
            return false;
        }
        return true;
    }

    // On a port of its own choosing, or on `port` (the same one again after a restart).
    bool startServer(int port = 0) {
        m_server = std::make_unique<ServerProcess>();
        if (!m_server->start(dir(), port)) {
            m_error = QStringLiteral("tidewrack-server: ") + QString::fromUtf8(m_server->process.readAllStandardError());
            return false;
        }
        m_serverPort = m_server->port;
        return true;
    }

    // Kills the server as a crash or an operator's kill -9 would, and returns its log.
    QString killServer() { return endServer(&ServerProcess::kill); }

    // Stops the server and returns its log (standard error).
    QString stopServer() { return endServer(&ServerProcess::stop); }

    // How many times the running server's log says `text` so far.
    int serverLogged(const QString& text) const { return m_server ? m_server->logged(text) : 0; }

    // Points a launcher home at the network, as scripts/run does before every start.
    platform::Status pointHome(const QString& home) const {
        QProcess p;
        p.start(QStringLiteral(TW_DEMO_HOME_TOOL),
                {"--ini", home + QStringLiteral("/TidewrackLauncher/TidewrackLauncher.ini"), "--server-port",
                 QString::number(m_serverPort), "--web", web(), "--login", kLogin});
        if (p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return {};
        return platform::fail(QStringLiteral("the demo's home tool: ") + QString::fromUtf8(p.readAllStandardError()));
    }

private:
    QString endServer(void (ServerProcess::*end)()) {
        if (!m_server)
            return {};
        (m_server.get()->*end)();
        const QString log = m_server->log;
        m_server.reset();
        return log;
    }

    // nginx with the configuration demo/prepare wrote, as scripts/run starts it.
    bool startNginx(int port) {
        stop(m_nginx);
        const platform::Status launched = Nginx::launch(
            m_nginx,
            {"-e", "stderr", "-p", path(QStringLiteral("nginx")), "-c", path(QStringLiteral("nginx/nginx.conf"))},
            port);
        if (launched)
            return true;
        m_error = QStringLiteral("nginx: ") + launched.error();
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_nginx;
    std::unique_ptr<ServerProcess> m_server;
    int m_httpPort = 0;
    int m_serverPort = 0;
    QString m_error;
};

// The launcher's headless front end on the network: a child process without a display, with the
// password (when given) in its environment; the outcome once it has ended.
inline HeadlessRun::Outcome runLauncher(const QString& home,
                                        const QStringList& args,
                                        const QString& password = {},
                                        QMap<QString, QString> environment = {},
                                        int timeoutMs = 120000) {
    if (!password.isNull())
        environment.insert(QStringLiteral("TIDEWRACK_PASSWORD"), password);
    HeadlessRun run(home, args, environment);
    if (!run.finish(timeoutMs)) {
        run.process.kill();
        run.process.waitForFinished(5000);
        return {-1, {}, QString::fromUtf8(run.process.readAllStandardError())};
    }
    return run.outcome();
}

}  // namespace demo
