/*
 * Writes an HAProxy configuration into a temporary folder, runs HAProxy on it as a child process
 * and polls the frontend until it accepts a connection. A test first asks whether the needed
 * programs are installed, then calls start() with its backend lines and connects its clients to
 * the port chosen there. The child lives until the destructor, which also covers a start() that
 * gave up while it was still running.
 */
#pragma once

#include "PostgresCluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// HAProxy in TCP mode on 127.0.0.1, started by the test with the configuration it is given and
// stopped with it. The frontend's port is free when it starts.
class HaproxyFront {
public:
    // Given a list of folders, findExecutable looks only in these and not in PATH, which for an
    // ordinary user often lacks /usr/sbin.
    static QString program() {
        return QStandardPaths::findExecutable(QStringLiteral("haproxy"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    }

    // Why two instances on PostgreSQL behind HAProxy cannot be set up here; empty when they can.
    static QString missingForInstancesOnPostgres() {
        if (program().isEmpty())
            return QStringLiteral("no haproxy (scripts/setup installs it)");
        if (fixture::PostgresCluster::binDir().isEmpty())
            return QStringLiteral("no PostgreSQL: initdb is missing (scripts/setup installs the postgresql package)");
        return {};
    }

    // Port 0 lets the system choose. The probe stops listening when it goes out of scope on
    // return, so HAProxy can bind the number.
    static int freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // `backend` is the body of the backend section (its "server" lines and options).
    bool start(const QString& backend) {
        port = freePort();
        const QString cfg = m_dir.filePath(QStringLiteral("haproxy.cfg"));
        QFile f(cfg);
        // The port goes in before the backend text, so a "%1" inside that text would stay as it
        // is.
        const QString text = QStringLiteral(
                                 "global\n"
                                 "    maxconn 256\n"
                                 "defaults\n"
                                 "    mode tcp\n"
                                 "    timeout connect 2s\n"
                                 "    timeout client 10m\n"
                                 "    timeout server 10m\n"
                                 "    timeout check 2s\n"
                                 "    retries 3\n"
                                 "    option redispatch\n"
                                 "frontend launchers\n"
                                 "    bind 127.0.0.1:%1\n"
                                 "    default_backend accounts\n"
                                 "backend accounts\n"
                                 "%2")
                                 .arg(port)
                                 .arg(backend);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toLatin1()) < 0)
            return false;
        // Closing flushes the text to disk before HAProxy reads it.
        f.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // With -db HAProxy stays in the foreground, so the state of m_process is that of the proxy
        // itself and terminate() reaches it.
        m_process.start(program(), {QStringLiteral("-db"), QStringLiteral("-f"), cfg});
        if (!m_process.waitForStarted(5000))
            return false;
        // A refused connection returns at once, so the wait is about 5 s (100 pauses of 50 ms),
        // and 15 s if each probe also uses its 100 ms. Success shows that the frontend accepts,
        // not that a backend is up.
        for (int i = 0; i < 100; ++i) {
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port));
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // readAll() drains the process, so the text is gathered in m_output and each call returns
    // everything since the start.
    QString output() { return m_output += QString::fromLocal8Bit(m_process.readAll()); }

    ~HaproxyFront() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    int port = 0;

private:
    // Declared before m_process and so destroyed after it: the configuration's folder outlasts the
    // process.
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_output;
};
