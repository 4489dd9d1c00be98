// The account server's front door under connection floods, at full size, as a child with the
// packaged unit's 4,096 descriptors and its default caps: 5,000 silent connections on the TLS port,
// 5,000 trickling a ClientHello a byte a second, and a churn of reconnects on the plain port from
// 20 addresses x 8 connections. The flood's peers run in a process of their own (this program
// again, "flood-peers MODE PORT SECONDS"); beside it a player tries every 2 s to connect, take its
// seed, ask "version" and log in (full-cost hash) within 5 s. Printed: the player's tries served,
// the slowest, the server's processor time, its peak descriptors and memory, the flood's connects.
#include "ServerBench.h"

#include "integration/server/Flood.h"
#include "support/TestPki.h"

#include <QDir>
#include <QTimer>

namespace serverbench {

namespace {

constexpr int kTryEveryMs = 2000;
constexpr int kServedWithinMs = 5000;
constexpr int kRampMs = 2000;

// The start of a ClientHello (record header, handshake header, version, random) that a trickle
// never finishes.
const QByteArray kHelloStart = QByteArray::fromHex(
    "16030100c8010000c40303"
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

int descriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

struct Try {
    bool served = false;
    double ms = 0;
};

// One player's try: connect (over TLS with the pin when given), seed, "version", "auth".
Try playerTry(int port, const QString& pin) {
    QElapsedTimer t;
    t.start();
    Client c;
    if (!pin.isEmpty())
        c.useTls(pin);
    bool ok = c.connectTo(port);
    if (ok) {
        c.send(QStringLiteral("version"));
        ok = !c.take(QStringLiteral("version"), kServedWithinMs).isEmpty() &&
             c.login(QStringLiteral("sailor")).size() == 5;
    }
    const double ms = t.nsecsElapsed() / 1e6;
    return {ok && ms <= kServedWithinMs, ms};
}

struct Scenario {
    const char* mode;
    const char* title;
    bool tls;
    const char* before;  // the same flood against the build before the fix, as it was measured
};

}  // namespace

int floodPeers(const QStringList& args) {
    const QString mode = args.value(0);
    const int port = args.value(1).toInt();
    const int seconds = args.value(2).toInt();
    std::unique_ptr<Flood> flood;
    QTimer trickle;
    if (mode == QLatin1String("churn")) {
        flood = std::make_unique<Flood>(port, 20, 8, Flood::Mode::Churning, QHostAddress(QStringLiteral("127.0.9.1")));
    } else {
        flood = std::make_unique<Flood>(port, 250, 20, Flood::Mode::Holding, QHostAddress(QStringLiteral("127.0.9.1")));
        if (mode == QLatin1String("trickle")) {
            QObject::connect(&trickle, &QTimer::timeout, [&] { flood->trickle(kHelloStart); });
            trickle.start(1000);
        }
    }
    QElapsedTimer t;
    t.start();
    QTest::qWait(seconds * 1000);
    std::printf("%lld %.1f\n", flood->connects, flood->connects / (t.elapsed() / 1000.0));
    std::fflush(stdout);
    flood->stop();
    return 0;
}

void floods(int seconds) {
    TestPki pki;
    if (!TestPki::available() || !pki.make()) {
        std::printf("floods: no test certificate (openssl): %s\n", qPrintable(pki.error()));
        return;
    }
    const QString tlsLines =
        QStringLiteral("TLSCertificate=%1\nTLSKey=%2\n").arg(pki.strangerCertificate(), pki.strangerKey());
    const QString pin = TestPki::pin(pki.strangerCertificate());
    std::printf(
        "Floods for %d s each against the server's default caps (512 connections, 128 not logged in,\n"
        "8 per address, backlog 1024) with 4,096 descriptors; a player tries every 2 s (connect, seed,\n"
        "version, auth at full cost) and is served when it is in within 5 s\n",
        seconds);
    std::printf("  %-44s %9s %9s %9s %8s %9s %11s   %s\n", "flood", "served", "slowest", "cpu", "fds", "peak MiB",
                "connects/s", "before the fix");
    const Scenario scenarios[] = {
        {"silent", "5,000 silent connections, TLS (250 addr.)", true, "0/8 served"},
        {"trickle", "5,000 trickling a ClientHello, TLS", true, "0/8 served, 21 -> 153 MiB"},
        {"churn", "churn, 20 addr. x 8, plain port", false, "2/9 served at 4,217 connects/s"},
    };
    for (const Scenario& sc : scenarios) {
        Served served({}, QStringLiteral("sailor"), sc.tls ? tlsLines : QString(), 4096);
        Child& server = served.server;
        if (!served.started) {
            std::printf("  %s: the server did not start\n", sc.mode);
            continue;
        }
        QProcess peers;
        peers.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("flood-peers"), QLatin1String(sc.mode), QString::number(server.port),
                     QString::number(seconds)});
        QTest::qWait(kRampMs);
        const double cpuBefore = server.cpuSeconds();
        QElapsedTimer t;
        t.start();
        int tries = 0;
        int servedTries = 0;
        double slowest = 0;
        int peakFds = 0;
        qint64 nextTry = 0;
        while (t.elapsed() < qint64(seconds) * 1000 - kRampMs - kServedWithinMs) {
            peakFds = std::max(peakFds, descriptors(server.process.processId()));
            if (t.elapsed() >= nextTry) {
                nextTry += kTryEveryMs;
                const Try tried = playerTry(server.port, sc.tls ? pin : QString());
                ++tries;
                servedTries += tried.served ? 1 : 0;
                slowest = std::max(slowest, tried.ms);
                continue;
            }
            QTest::qWait(250);
        }
        const double cpu = server.cpuSeconds() - cpuBefore;
        const double wall = t.elapsed() / 1000.0;
        peers.waitForFinished(qint64(seconds) * 1000 + 30000);
        const QList<QByteArray> flood = peers.readAllStandardOutput().trimmed().split(' ');
        std::printf("  %-44s %5d/%-3d %7.0fms %8.0f%% %8d %9.0f %11s   %s\n", sc.title, servedTries, tries, slowest,
                    100 * cpu / wall, peakFds, server.memory("VmHWM:"), flood.value(1).constData(), sc.before);
        server.stop();
        server.readLog();
        const qsizetype paused = server.log.count(QStringLiteral("out of file descriptors"));
        if (paused > 0)
            std::printf("  %-44s %lld lines 'out of file descriptors'\n", "", qint64(paused));
    }
}

}  // namespace serverbench
