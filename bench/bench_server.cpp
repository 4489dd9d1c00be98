// The account server under load and under the attacks it was once weak to, as a child process
// (the release build) on 127.0.0.1, with figures printed side by side with the reference measured
// in the same run: Argon2id verifications per second on the server's hash threads, the ceiling of
// logins per second.
// - load: 500 launchers at once: version, serverlist, auth (full-cost hash), ping, filelist; per
//   command the median and 99th percentile of the reply time, logins per second, the server's peak
//   memory;
// - attacks: 200 simultaneous guesses at one account from 25 addresses (guesses checked), 8,000
//   logins of 36,000 characters (memory after), a flood of refusals (log lines per second), 500
//   connects in one burst (connections left without a seed), SIGTERM with 480 checks queued
//   (seconds to exit);
// - slots: for SECONDS, 512 connections from 64 addresses that never log in, ping every 10 s and
//   reconnect when closed, while a player tries to log in every few seconds (players served);
// - soak: for SECONDS, 500 launchers from 63 addresses under the server's default caps, each one
//   round after round: connect, version, serverlist, auth (an account of its own, full cost),
//   filelist, relogin, ping, disconnect; per command the median and 99th percentile, logins per
//   second, the server's peak memory and processor time, connections the caps refused, sessions
//   that logged in and got no file list (lost), the account database's integrity check after the
//   server stopped, and a launcher's login (the headless front end) on the server started again.
// - shared: 200 launchers at once logging in and then re-logging in, against 1 instance on SQLite,
//   1 on a private PostgreSQL cluster, 2 on it (the launchers split between them) and 2 behind
//   HAProxy in TCP mode with the PROXY header: logins per second and p99, re-logins per second and
//   p99, beside the hash threads' verifications per second.
//   bench_server [SECONDS] [load|attacks|slots|soak|shared ...]   time for slots and soak (default
//   60); parts (default all)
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

#include <unistd.h>

using namespace fixture;

namespace {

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
    double cpuSeconds() const {
        QFile f(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray stat = f.readAll();
        // The fields after the command name, which is in parentheses and may hold blanks.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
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

bool addUser(const QString& dir, const QString& login);

// A configuration folder with these limits (and an account of full cost), the server started on it.
struct Served {
    Config config;
    Child server;
    bool started = false;
    explicit Served(const QString& limits, const QString& account = {}) {
        config.limits = limits;
        config.write();
        if (!account.isEmpty())
            addUser(config.dir(), account);
        started = server.start(config.dir());
    }
};

bool addUser(const QString& dir, const QString& login) {
    QProcess p;
    p.start(QStringLiteral(TW_SERVER), {"--config", dir, "--add-user", login});
    p.write(kPassword.toLatin1() + "\n");
    p.closeWriteChannel();
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

using Peers = std::vector<std::unique_ptr<RawPeer>>;

// Sends one command to every peer at once and waits for each one's reply; the reply times in ms.
std::vector<double> round(Peers& peers, const std::function<QString(int)>& command, int timeoutMs = 300000) {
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

Peers connectAll(int port, int count, const std::function<QString(int)>& from = {}) {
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
double referenceVerifications(int threads, double seconds = 3) {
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

const QString kOpen = QStringLiteral(
    "MaxConnections=2000\nMaxConnectionsNotLoggedIn=2000\nMaxConnectionsPerAddress=2000\n"
    "MaxQueuedCommands=1024\n");
const QString kNoPause = kOpen + QStringLiteral("FailedLoginLimit=1000\nFailedLoginAccountLimit=100000\n");

void load() {
    const double reference = referenceVerifications(2);
    Served served(kNoPause, QStringLiteral("sailor"));
    Child& server = served.server;
    if (!served.started) {
        std::printf("load: the server did not start: %s\n", qPrintable(server.process.readAllStandardError()));
        return;
    }
    const int count = 500;
    Peers peers = connectAll(server.port, count);
    std::printf("500 launchers on 127.0.0.1 (the server's hash threads: 2, accounts at full cost)\n");
    std::printf("  %-12s %8s %10s %10s\n", "command", "replies", "p50 ms", "p99 ms");
    const auto show = [&](const char* name, const std::vector<double>& t) {
        std::printf("  %-12s %8zu %10.1f %10.1f\n", name, t.size(), percentile(t, 0.5), percentile(t, 0.99));
    };
    show("version", round(peers, [](int) { return QStringLiteral("version"); }));
    show("serverlist", round(peers, [](int) { return QStringLiteral("serverlist"); }));
    QElapsedTimer logins;
    logins.start();
    const auto auth =
        round(peers, [](int) { return QStringLiteral("auth<::>sailor<::>%1<::>0123ABCD").arg(kPassword); });
    const double loginRate = double(auth.size()) / (logins.elapsed() / 1000.0);
    show("auth", auth);
    show("ping", round(peers, [](int) { return QStringLiteral("ping<::>sailor"); }));
    show("relogin",
         round(peers, [](int) { return QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword); }));
    show("filelist", round(peers, [](int) { return QStringLiteral("filelist<::>Tide"); }));
    std::printf("\n  %-44s %12s %28s %8s\n", "figure", "ours", "reference (same run)", "ratio");
    std::printf("  %-44s %10.1f/s %20.1f/s verify %7.2fx\n", "logins per second, 500 at once", loginRate, reference,
                loginRate / reference);
    std::printf("  %-44s %9.0f MiB\n", "server peak memory (VmHWM)", server.memory("VmHWM:"));
    server.stop();
}

void attacks() {
    std::printf("Faults measured before the fix, measured again\n");
    std::printf("  %-58s %s\n", "attack", "now");
    {
        Served served(kOpen, QStringLiteral("sailor"));
        Child& server = served.server;
        Peers peers = connectAll(server.port, 200, [](int i) { return QStringLiteral("127.0.1.%1").arg(i / 8 + 1); });
        round(peers, [](int i) { return QStringLiteral("auth<::>sailor<::>guess-%1<::>0123ABCD").arg(i); });
        int checked = 0;
        for (auto& p : peers)
            checked += !p->replies.isEmpty() && p->replies.last().contains(server::texts::wrongLogin()) ? 1 : 0;
        Client owner;
        owner.connectTo(server.port);
        const bool accepted = owner.login(QStringLiteral("sailor")).size() == 5;
        std::printf("  %-58s %d checked (cap 50), right one %s (was 199, accepted)\n",
                    "200 simultaneous guesses at one login from 25 addresses", checked,
                    accepted ? "accepted" : "paused");
        server.stop();
    }
    {
        Served served(kOpen);
        Child& server = served.server;
        const double before = server.memory("VmRSS:");
        Peers peers = connectAll(server.port, 8);
        for (int batch = 0; batch < 1000; ++batch) {
            round(peers, [batch](int i) {
                return QStringLiteral("auth<::>%1%2<::>pw<::>0")
                    .arg(QString(36000, QLatin1Char('x')))
                    .arg(batch * 8 + i);
            });
        }
        std::printf("  %-58s %.0f -> %.0f MiB (was 21 -> 603 MiB)\n", "8,000 logins of 36,000 characters, one address",
                    before, server.memory("VmRSS:"));
        server.readLog();
        const int lines = int(server.log.count(QLatin1Char('\n')));
        std::printf("  %-58s %d lines for 8,000 refusals\n", "  ...their log lines", lines);
        server.stop();
    }
    {
        Served served(kOpen);
        Child& server = served.server;
        Peers peers = connectAll(server.port, 1);
        QElapsedTimer t;
        t.start();
        int sent = 0;
        while (t.elapsed() < 5000 && !peers.front()->closed()) {
            QByteArray batch;
            for (int i = 0; i < 100; ++i)
                batch += peers.front()->frame(QStringLiteral("auth<::>bad login %1<::>pw<::>0").arg(sent++));
            peers.front()->write(batch);
            (void)peers.front()->waitReplies(sent, 30000);
        }
        server.readLog();
        const double seconds = t.elapsed() / 1000.0;
        std::printf("  %-58s %.1f lines/s for %.0f refusals/s (was 1,768 lines/s)\n", "refused logins from one address",
                    server.log.count(QLatin1Char('\n')) / seconds, sent / seconds);
        server.stop();
    }
    {
        Served served(kOpen);
        Child& server = served.server;
        Peers peers = connectAll(server.port, 500);
        const auto hung =
            std::count_if(peers.begin(), peers.end(), [](const auto& p) { return p->keys.CryptIn.isEmpty(); });
        std::printf("  %-58s %ld without a seed (was 28)\n", "500 connects in one burst", long(hung));
        server.stop();
    }
    {
        Served served(kNoPause);
        Child& server = served.server;
        Peers peers = connectAll(server.port, 480);
        for (size_t i = 0; i < peers.size(); ++i)
            peers[i]->send(QStringLiteral("auth<::>ghost%1<::>guess<::>0").arg(i));
        QTest::qWait(1000);
        std::printf("  %-58s %.2f s (was 40 s)\n", "SIGTERM with 480 logins queued: exit after", server.stop());
    }
}

void holdPlaces(int seconds) {
    Served served(QStringLiteral("MaxConnectionsPerAddress=8\n"), QStringLiteral("sailor"));
    Child& server = served.server;
    std::printf(
        "Slot holding for %d s: 512 connections from 64 addresses that never log in, ping every 10 s\n"
        "and reconnect when closed; a player logs in every %d s\n",
        seconds, std::max(1, seconds / 17));
    Peers holders = connectAll(server.port, 512, [](int i) { return QStringLiteral("127.0.4.%1").arg(i / 8 + 1); });
    int playersIn = 0;
    int tried = 0;
    int reconnects = 0;
    QElapsedTimer t;
    t.start();
    qint64 nextPing = 0;
    qint64 nextPlayer = 2000;
    while (t.elapsed() < seconds * 1000) {
        QTest::qWait(200);
        for (size_t i = 0; i < holders.size(); ++i) {
            if (holders[i]->closed()) {
                holders[i] = std::make_unique<RawPeer>();
                holders[i]->start(server.port, QStringLiteral("127.0.4.%1").arg(i / 8 + 1));
                ++reconnects;
            } else if (holders[i]->keys.CryptIn.isEmpty() && holders[i]->socket.bytesAvailable() >= 4) {
                holders[i]->takeSeed();
            }
        }
        if (t.elapsed() >= nextPing) {
            nextPing += 10000;
            for (auto& h : holders) {
                if (!h->keys.CryptIn.isEmpty())
                    h->send(QStringLiteral("ping<::>x"));
            }
        }
        if (t.elapsed() >= nextPlayer && tried < 17) {
            nextPlayer += std::max(1, seconds / 17) * 1000;
            ++tried;
            Client player;
            playersIn += player.connectTo(server.port) && player.login(QStringLiteral("sailor")).size() == 5 ? 1 : 0;
        }
    }
    std::printf("  players logged in: %d of %d (was 0 of 17); holders closed and reconnected: %d\n", playersIn, tried,
                reconnects);
    server.stop();
}

// One launcher of the soak: its round of commands, over and over on a new connection each time.
struct Soaker {
    static constexpr int kSteps = 6;
    std::unique_ptr<RawPeer> peer;
    int step = -1;  // -1: waiting for the seed
    qsizetype before = 0;
    QElapsedTimer sent;
    bool loggedIn = false;
    qint64 resumeAt = -1;  // a turned-away launcher waits before it comes again
};

const char* const kSoakNames[Soaker::kSteps] = {"version", "serverlist", "auth", "filelist", "relogin", "ping"};

QString soakCommand(int step, int i) {
    const QString login = QStringLiteral("player%1").arg(i);
    switch (step) {
        case 0: return QStringLiteral("version");
        case 1: return QStringLiteral("serverlist");
        case 2: return QStringLiteral("auth<::>%1<::>%2<::>0123ABCD").arg(login, kPassword);
        case 3: return QStringLiteral("filelist<::>Tide");
        case 4: return QStringLiteral("relogin<::>%1<::>%2<::>0123ABCD").arg(login, kPassword);
        default: return QStringLiteral("ping<::>%1").arg(login);
    }
}

void soak(int seconds, const QString& limits, const char* caps) {
    const int count = 500;
    Config config;
    config.limits = limits;
    config.write();
    {
        // One full-cost hash for every account: each login still pays the whole verification.
        const auto hash = server::passwords::hash(kPassword.toLatin1());
        const auto db = server::loadDatabaseSettings(config.dir());
        server::AccountStore store;
        if (!hash || !db || !store.open(*db)) {
            std::printf("soak: the accounts could not be made\n");
            return;
        }
        for (int i = 0; i < count; ++i)
            (void)store.addAccount(QStringLiteral("player%1").arg(i), *hash);
    }
    Child server;
    if (!server.start(config.dir())) {
        std::printf("soak: the server did not start: %s\n", qPrintable(server.process.readAllStandardError()));
        return;
    }
    const auto from = [](int i) { return QStringLiteral("127.0.5.%1").arg(i / 8 + 1); };
    std::vector<Soaker> soakers(count);
    std::vector<std::vector<double>> took(Soaker::kSteps);
    int refused = 0, dropped = 0, logins = 0, lists = 0, rounds = 0, failedLogins = 0;
    QElapsedTimer t;
    t.start();
    const auto begin = [&](int i) {
        soakers[i].peer = std::make_unique<RawPeer>();
        soakers[i].peer->start(server.port, from(i));
        soakers[i].step = -1;
        soakers[i].loggedIn = false;
        soakers[i].resumeAt = -1;
    };
    // Turned away, a launcher comes again after a second or two, not at once.
    const auto later = [&](int i) {
        soakers[i].peer.reset();
        soakers[i].resumeAt = t.elapsed() + 1000 + QRandomGenerator::global()->bounded(1000);
    };
    for (int i = 0; i < count; ++i)
        begin(i);
    const qint64 until = qint64(seconds) * 1000;
    int busy = count;
    while (busy > 0 && t.elapsed() < until + 60000) {
        QTest::qWait(5);
        busy = 0;
        for (int i = 0; i < count; ++i) {
            Soaker& s = soakers[i];
            if (!s.peer && s.resumeAt >= 0) {
                ++busy;
                if (t.elapsed() >= s.resumeAt) {
                    if (t.elapsed() < until)
                        begin(i);
                    else
                        s.resumeAt = -1;
                }
                continue;
            }
            if (!s.peer)
                continue;
            ++busy;
            RawPeer& p = *s.peer;
            if (s.step < 0) {
                if (p.closed()) {  // closed before the seed: the caps turned it away
                    ++refused;
                    later(i);
                } else if (p.socket.bytesAvailable() >= 4 && p.takeSeed()) {
                    s.step = 0;
                    s.before = p.read().size();
                    s.sent.start();
                    p.send(soakCommand(0, i));
                }
                continue;
            }
            if (p.read().size() <= s.before) {
                if (p.closed()) {
                    ++dropped;
                    if (s.loggedIn)
                        ++failedLogins;  // logged in, never got its list
                    later(i);
                }
                continue;
            }
            took[s.step].push_back(s.sent.nsecsElapsed() / 1e6);
            const QString reply = p.replies.last();
            if (s.step == 2) {
                s.loggedIn = commands::SplitFields(commands::kFieldSep, reply).size() == 5;
                logins += s.loggedIn ? 1 : 0;
            } else if (s.step == 3 && s.loggedIn) {
                if (reply.startsWith(QLatin1String("filelist<::>")))
                    ++lists;
                else
                    ++failedLogins;
                s.loggedIn = false;
            }
            if (++s.step == Soaker::kSteps) {
                ++rounds;
                p.socket.disconnectFromHost();
                if (t.elapsed() < until)
                    begin(i);
                else
                    s.peer.reset();
                continue;
            }
            s.before = p.replies.size();
            s.sent.start();
            p.send(soakCommand(s.step, i));
        }
    }
    const double elapsed = t.elapsed() / 1000.0;
    std::printf("Soak: %d launchers from 63 addresses for %d s, %s; accounts at full cost;\n"
                "%d rounds of connect, 6 commands, disconnect; a launcher turned away comes again in 1-2 s\n",
                count, seconds, caps, rounds);
    std::printf("  %-12s %8s %10s %10s\n", "command", "replies", "p50 ms", "p99 ms");
    for (int k = 0; k < Soaker::kSteps; ++k)
        std::printf("  %-12s %8zu %10.1f %10.1f\n", kSoakNames[k], took[k].size(), percentile(took[k], 0.5),
                    percentile(took[k], 0.99));
    std::printf("  logins: %d (%.1f/s); file lists after a login: %d; lost (logged in, no list): %d\n", logins,
                logins / elapsed, lists, failedLogins);
    std::printf("  connections refused by the caps: %d; dropped in a round: %d\n", refused, dropped);
    std::printf("  server peak memory (VmHWM): %.0f MiB; processor time: %.1f s in %.1f s\n", server.memory("VmHWM:"),
                server.cpuSeconds(), elapsed);
    server.stop();

    // The database the server wrote to the whole time, checked with the server stopped.
    {
        const auto db = server::loadDatabaseSettings(config.dir());
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak-check"));
        sql.setDatabaseName(db ? db->name : QString());
        QString verdict = QStringLiteral("not opened");
        if (sql.open()) {
            QSqlQuery q(sql);
            verdict = q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString()
                                                                                   : QStringLiteral("not run");
            QSqlQuery n(sql);
            if (n.exec(QStringLiteral("SELECT COUNT(*) FROM accounts")) && n.next())
                verdict += QStringLiteral(", %1 accounts").arg(n.value(0).toInt());
            sql.close();
        }
        sql = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("soak-check"));
        std::printf("  account database integrity_check: %s\n", qPrintable(verdict));
    }

    // A player's launcher afterwards, on the server started again on the same database.
    Child again;
    if (!again.start(config.dir())) {
        std::printf("  launcher login afterwards: the server did not start again\n");
        return;
    }
    QTemporaryDir home;
    QDir().mkpath(home.filePath("TidewrackLauncher"));
    writeFile(home.filePath("TidewrackLauncher/TidewrackLauncher.ini"),
              QStringLiteral("[application]\r\nServerHost=127.0.0.1\r\nServerPort=%1\r\n").arg(again.port).toLatin1());
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TIDEWRACK_PASSWORD"), kPassword);
    env.remove(QStringLiteral("DISPLAY"));
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(TW_LAUNCHER), {"--headless", "--home", home.path(), "--login", "player7", "--list"});
    const bool ended = launcher.waitForFinished(60000);
    std::printf("  launcher login afterwards (--login player7 --list): %s\n",
                ended && launcher.exitCode() == 0 ? "logged in, builds listed"
                                                  : qPrintable(QStringLiteral("failed (exit %1): %2")
                                                                   .arg(launcher.exitCode())
                                                                   .arg(QString::fromUtf8(launcher.readAllStandardError()).trimmed())));
    again.stop();
}

// Where the time of a login goes: the Argon2id verification (slow on purpose) on the hash threads,
// against the statements around it (account, shared counts, session insert), which the re-login
// round shows alone.
void shared() {
    const double reference = referenceVerifications(2);
    std::unique_ptr<PostgresCluster> pg;
    if (!PostgresCluster::binDir().isEmpty()) {
        pg = std::make_unique<PostgresCluster>();
        if (!pg->ok()) {
            std::printf("shared: no PostgreSQL cluster: %s\n", qPrintable(pg->error));
            pg.reset();
        }
    }
    qputenv("TIDEWRACK_DB_PASSWORD", PostgresCluster::kPassword.toLatin1());
    QTemporaryDir keys;
    writeFile(keys.filePath(QStringLiteral("session.key")), server::passwords::randomHex(32).toLatin1());
    std::printf("200 launchers at once: auth (full-cost hash, 2 hash threads per instance), then 5 rounds of relogin\n");
    std::printf("  %-26s %12s %10s %14s %10s %16s\n", "store", "logins/s", "p99 ms", "relogins/s", "p99 ms",
                "verify/s (ref)");
    struct Setup {
        const char* name;
        bool postgres;
        int instances;
        bool balanced;  // behind HAProxy (send-proxy, health checks): every launcher connects to it
    };
    int databases = 0;
    for (const Setup& setup : {Setup{"SQLite, 1 instance", false, 1, false},
                               Setup{"PostgreSQL, 1 instance", true, 1, false},
                               Setup{"PostgreSQL, 2 instances", true, 2, false},
                               Setup{"PostgreSQL, 2 via HAProxy", true, 2, true}}) {
        if (setup.postgres && !pg) {
            std::printf("  %-26s skipped: no PostgreSQL\n", setup.name);
            continue;
        }
        if (setup.balanced && HaproxyFront::program().isEmpty()) {
            std::printf("  %-26s skipped: no haproxy\n", setup.name);
            continue;
        }
        QString database = QStringLiteral("[database]\n");
        if (setup.postgres) {
            const QString name = QStringLiteral("bench_%1").arg(++databases);
            pg->psql(QStringLiteral("postgres"),
                     QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, PostgresCluster::kRole));
            database = pg->settings().replace(QStringLiteral("Name=tidewrack"), QStringLiteral("Name=") + name);
        }
        database += QStringLiteral("SessionKeyFile=%1\n").arg(keys.filePath(QStringLiteral("session.key")));
        std::vector<std::unique_ptr<Config>> configs;
        std::vector<std::unique_ptr<Child>> servers;
        bool started = true;
        for (int i = 0; i < setup.instances; ++i) {
            auto c = std::make_unique<Config>();
            c->limits = kNoPause;
            c->serverLines = QStringLiteral("Instance=bench-%1\n").arg(i) +
                             (setup.balanced ? QStringLiteral("ProxyProtocolFrom=127.0.0.1\n") : QString());
            c->tail = database;
            c->write();
            if (i == 0)
                addUser(c->dir(), QStringLiteral("sailor"));
            auto child = std::make_unique<Child>();
            started = started && child->start(c->dir());
            configs.push_back(std::move(c));
            servers.push_back(std::move(child));
        }
        if (!started) {
            std::printf("  %-26s the server did not start\n", setup.name);
            continue;
        }
        Peers peers;
        HaproxyFront front;
        if (setup.balanced) {
            QString backend = QStringLiteral("    balance roundrobin\n");
            for (int i = 0; i < setup.instances; ++i)
                backend += QStringLiteral("    server i%1 127.0.0.1:%2 send-proxy check inter 2s\n")
                               .arg(i)
                               .arg(servers.at(size_t(i))->port);
            if (!front.start(backend)) {
                std::printf("  %-26s haproxy did not start: %s\n", setup.name, qPrintable(front.output()));
                continue;
            }
            peers = connectAll(front.port, 200);
        }
        for (int i = 0; i < setup.instances && !setup.balanced; ++i) {
            Peers some = connectAll(servers.at(size_t(i))->port, 200 / setup.instances);
            for (auto& p : some)
                peers.push_back(std::move(p));
        }
        QElapsedTimer t;
        t.start();
        const auto auth =
            round(peers, [](int) { return QStringLiteral("auth<::>sailor<::>%1<::>0123ABCD").arg(kPassword); });
        const double loginRate = double(auth.size()) / (t.elapsed() / 1000.0);
        std::vector<double> relogins;
        t.restart();
        for (int r = 0; r < 5; ++r) {
            const auto times = round(
                peers, [](int) { return QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword); });
            relogins.insert(relogins.end(), times.begin(), times.end());
        }
        const double reloginRate = double(relogins.size()) / (t.elapsed() / 1000.0);
        std::printf("  %-26s %10.1f/s %10.1f %12.0f/s %10.1f %14.1f/s\n", setup.name, loginRate,
                    percentile(auth, 0.99), reloginRate, percentile(relogins, 0.99), reference * setup.instances);
        for (auto& child : servers)
            child->stop();
    }
    std::printf("  (a login is bounded by the verifications per second of its instance's hash threads; two\n"
                "   instances on one machine share its cores, so they gain only where the cores were idle)\n");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    server::passwords::init();
    const QStringList args = app.arguments().mid(1);
    bool ok = false;
    const int seconds = args.value(0).toInt(&ok);
    QStringList parts = ok ? args.mid(1) : args;
    if (parts.isEmpty())
        parts = {"load", "attacks", "slots", "soak", "shared"};
    double load1 = 0;
    getloadavg(&load1, 1);
    std::printf("Account server benchmark; load average at the start: %.2f\n\n", load1);
    if (parts.contains("load")) {
        load();
        std::printf("\n");
    }
    if (parts.contains("attacks")) {
        attacks();
        std::printf("\n");
    }
    if (parts.contains("slots")) {
        holdPlaces(ok && seconds > 0 ? seconds : 60);
        std::printf("\n");
    }
    if (parts.contains("soak")) {
        soak(ok && seconds > 0 ? seconds : 60, {}, "the server's default caps (512 connections, 128 not logged in, 8 per address)");
        std::printf("\n");
        soak(ok && seconds > 0 ? seconds : 60, kNoPause, "the caps opened (2,000)");
    }
    if (parts.contains("shared"))
        shared();
    getloadavg(&load1, 1);
    std::printf("load average at the end: %.2f\n", load1);
    return 0;
}
