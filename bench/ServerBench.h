#pragma once

// What the parts of the account server benchmark share: the server as a child, peers that speak
// its protocol, percentiles and the hash threads' reference figure.

#include "integration/server/HaproxyFront.h"
#include "integration/server/PostgresCluster.h"
#include "integration/server/ServerFixture.h"
#include "server/AccountStore.h"
#include "server/DisplayText.h"
#include "server/Passwords.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

using namespace fixture;

namespace serverbench {


#ifndef TW_SERVER
#error TW_SERVER must name the server executable
#endif
#ifndef TW_LAUNCHER
#error TW_LAUNCHER must name the launcher executable
#endif

struct Child {
    QProcess process;
    int port = 0;
    QString log;

    bool start(const QString& dir) {
        process.start(QStringLiteral(TW_SERVER), {"--config", dir, "--listen", "127.0.0.1:0"});
        if (!process.waitForStarted(5000))
            return false;
        static const QRegularExpression line(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        return QTest::qWaitFor(
                   [&] {
                       if (!process.canReadLine())
                           return false;
                       const auto m = line.match(QString::fromUtf8(process.readLine()));
                       port = m.hasMatch() ? m.captured(1).toInt() : 0;
                       return true;
                   },
                   15000) &&
               port > 0;
    }
    // Peak resident memory so far (VmHWM), and now (VmRSS), in MiB.
    double memory(const char* key) const {
        QFile f(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& l : f.readAll().split('\n')) {
            if (l.startsWith(key))
                return l.mid(int(qstrlen(key))).trimmed().split(' ').first().toDouble() / 1024.0;
        }
        return 0;
    }
    // Processor time used so far (user and system), in seconds.
    double cpuSeconds() const { return processCpuSeconds(process.processId()); }
    void readLog() { log += QString::fromUtf8(process.readAllStandardError()); }
    double stop() {
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(120000))
            process.kill();
        readLog();
        return t.elapsed() / 1000.0;
    }
};

inline bool addUser(const QString& dir, const QString& login);

// A configuration folder with these limits (and an account of full cost), the server started on it;
// with more lines of its [server] section and a limit on its file descriptors when given.
struct Served {
    Config config;
    Child server;
    bool started = false;
    explicit Served(const QString& limits,
                    const QString& account = {},
                    const QString& serverLines = {},
                    int descriptorLimit = 0) {
        config.limits = limits;
        config.serverLines = serverLines;
        config.write();
        if (!account.isEmpty())
            addUser(config.dir(), account);
        if (descriptorLimit > 0) {
            server.process.setChildProcessModifier([descriptorLimit] {
                const rlimit limit{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
                setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        started = server.start(config.dir());
    }
};

inline bool addUser(const QString& dir, const QString& login) {
    QProcess p;
    p.start(QStringLiteral(TW_SERVER), {"--config", dir, "--add-user", login});
    p.write(kPassword.toLatin1() + "\n");
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

inline double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

using Peers = std::vector<std::unique_ptr<RawPeer>>;

// Sends one command to every peer at once and waits for each one's reply; the reply times in ms.
inline std::vector<double> round(Peers& peers, const std::function<QString(int)>& command, int timeoutMs = 300000) {
    std::vector<QElapsedTimer> sent(peers.size());
    std::vector<double> took(peers.size(), -1);
    std::vector<int> before(peers.size());
    for (size_t i = 0; i < peers.size(); ++i) {
        before[i] = int(peers[i]->read().size());
        sent[i].start();
        peers[i]->send(command(int(i)));
    }
    (void)QTest::qWaitFor(  // a peer that never answers is left out of the figures
        [&] {
            bool all = true;
            for (size_t i = 0; i < peers.size(); ++i) {
                if (took[i] >= 0)
                    continue;
                if (peers[i]->read().size() > before[i])
                    took[i] = sent[i].nsecsElapsed() / 1e6;
                else if (!peers[i]->closed())
                    all = false;
            }
            return all;
        },
        timeoutMs);
    std::vector<double> out;
    for (double t : took) {
        if (t >= 0)
            out.push_back(t);
    }
    return out;
}

inline Peers connectAll(int port, int count, const std::function<QString(int)>& from = {}) {
    Peers peers;
    for (int i = 0; i < count; ++i) {
        peers.push_back(std::make_unique<RawPeer>());
        peers.back()->start(port, from ? from(i) : QString());
    }
    (void)QTest::qWaitFor(  // those left without a seed are counted by the caller
        [&] {
            return std::all_of(peers.begin(), peers.end(),
                               [](const auto& p) { return p->socket.bytesAvailable() >= 4 || p->closed(); });
        },
        30000);
    for (auto& p : peers) {
        if (p->socket.bytesAvailable() >= 4)
            p->takeSeed();
    }
    return peers;
}

// Argon2id verifications per second on `threads` threads at the accounts' cost: what logins per
// second cannot exceed.
inline double referenceVerifications(int threads, double seconds = 3) {
    const QString hash = *server::passwords::hash(kPassword.toLatin1());
    std::atomic<int> done{0};
    QElapsedTimer t;
    t.start();
    QList<QFuture<void>> runs;
    for (int i = 0; i < threads; ++i) {
        runs.append(QtConcurrent::run([&] {
            while (t.elapsed() < seconds * 1000) {
                server::passwords::verify(hash, kPassword.toLatin1());
                ++done;
            }
        }));
    }
    for (auto& r : runs)
        r.waitForFinished();
    return done / (t.elapsed() / 1000.0);
}

inline const QString kOpen = QStringLiteral(
    "MaxConnections=2000\nMaxConnectionsNotLoggedIn=2000\nMaxConnectionsPerAddress=2000\n"
    "MaxQueuedCommands=1024\n");
inline const QString kNoPause = kOpen + QStringLiteral("FailedLoginLimit=1000\nFailedLoginAccountLimit=100000\n");

// The parts in bench_server_flood.cpp.
void floods(int seconds);
int floodPeers(const QStringList& args);

// The parts in bench_server_shared.cpp.
void soak(int seconds, const QString& limits, const char* caps);
void shared();

}  // namespace serverbench
