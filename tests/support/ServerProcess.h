#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTest>

#include <csignal>

#include <sys/types.h>

// tidewrack-server (TW_SERVER) as scripts/run starts it: a child process on a configuration folder,
// on 127.0.0.1 on a port of its own choosing the first time and on the same port after a restart.
// Its standard error is its log; a test reads it through `log` once it has looked at the server.
// A server still running when the object goes is stopped.
struct ServerProcess {
    QProcess process;
    int port = 0;  // -1 when the server did not say where it listens
    QString log;

    // True once the server says it listens; when not, its standard error is left for the caller.
    bool start(const QString& dir, int onPort = 0) {
        process.start(QStringLiteral(TW_SERVER),
                      {"--config", dir, "--listen", QStringLiteral("127.0.0.1:%1").arg(onPort)});
        if (!process.waitForStarted(5000))
            return false;
        static const QRegularExpression line(QStringLiteral("^tidewrack-server: listening on 127\\.0\\.0\\.1:(\\d+)$"));
        port = -1;
        return QTest::qWaitFor(
                   [&] {
                       if (process.state() == QProcess::NotRunning)
                           return true;
                       if (!process.canReadLine())
                           return false;
                       const auto m = line.match(QString::fromUtf8(process.readLine()).trimmed());
                       port = m.hasMatch() ? m.captured(1).toInt() : -1;
                       return true;
                   },
                   15000) &&
               port > 0;
    }

    // As a crash or an operator's kill -9 would end it.
    void kill() {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(10000);
        readLog();
    }

    void stop() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
        readLog();
    }

    // How many times the log says `text` so far.
    int logged(const QString& text) {
        readLog();
        return int(log.count(text));
    }

    ~ServerProcess() { stop(); }

private:
    void readLog() { log += QString::fromUtf8(process.readAllStandardError()); }
};
