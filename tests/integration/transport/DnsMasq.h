#pragma once

// A real DNS server for the host-lookup tests: dnsmasq on a loopback address and port 53, with
// its own configuration and no other source of answers, stopped with the fixture.

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

#include <utility>

namespace fixtures {

class DnsMasq final {
public:
    static constexpr const char* kAddress = "127.0.53.1";

    ~DnsMasq() { stop(); }

    // `records` are (name, IPv4 address) pairs; a name may appear several times. Returns an empty
    // text when serving, else why not (for QSKIP).
    QString start(const QList<std::pair<QString, QString>>& records) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dnsmasq"),
                                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (program.isEmpty())
            return QStringLiteral("dnsmasq is not installed (Debian package dnsmasq-base)");
        QStringList args{QStringLiteral("--keep-in-foreground"),
                         QStringLiteral("--conf-file=/dev/null"),
                         QStringLiteral("--no-resolv"),
                         QStringLiteral("--no-hosts"),
                         QStringLiteral("--no-poll"),
                         QStringLiteral("--pid-file"),
                         QStringLiteral("--bind-interfaces"),
                         QStringLiteral("--listen-address=") + QLatin1String(kAddress),
                         QStringLiteral("--port=53"),
                         QStringLiteral("--log-queries"),
                         QStringLiteral("--log-facility=-")};
        for (const auto& [name, address] : records)
            args << QStringLiteral("--host-record=%1,%2").arg(name, address);
        m_process.setProgram(program);
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(3000))
            return QStringLiteral("dnsmasq did not start: ") + m_process.errorString();
        // It says "started" once its socket is bound; a failed bind (port 53 needs root) ends it.
        if (!QTest::qWaitFor([this] { return log().contains("started, version") || !running(); }, 5000) || !running()) {
            const QString why = log().trimmed();
            stop();
            return QStringLiteral("dnsmasq cannot serve on %1 port 53 (root is needed): %2").arg(kAddress, why);
        }
        return QString();
    }

    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool running() const { return m_process.state() == QProcess::Running; }

    QString log() {
        m_log += QString::fromLocal8Bit(m_process.readAll());
        return m_log;
    }

    int queries(const QString& name) { return int(log().count(QStringLiteral("query[A] ") + name + QLatin1Char(' '))); }

    // The addresses of the last answer for `name`, in the order dnsmasq sent them.
    QStringList lastAnswer(const QString& name) {
        const QStringList lines = log().split(QLatin1Char('\n'));
        QStringList answer;
        for (const QString& line : lines) {
            if (line.contains(QStringLiteral("query[A] ") + name + QLatin1Char(' ')))
                answer.clear();
            const QString marker = QStringLiteral("config ") + name + QStringLiteral(" is ");
            const qsizetype at = line.indexOf(marker);
            if (at >= 0)
                answer << line.mid(at + marker.size()).trimmed();
        }
        return answer;
    }

private:
    QProcess m_process;
    QString m_log;
};

}  // namespace fixtures
