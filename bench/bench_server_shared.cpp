// The soak and the shared-database parts of the account server benchmark (see bench_server.cpp).

#include "ServerBench.h"

namespace serverbench {

// One launcher of the soak: its round of commands, over and over on a new connection each time.
struct Soaker {
    // Sizes kSoakNames and the timing lists in soak(). A step indexes both of them as well as the
    // cases of soakCommand, so a step added or moved has to change in all three places.
    static constexpr int kSteps = 6;
    std::unique_ptr<RawPeer> peer;
    int step = -1;  // -1: waiting for the seed
    // Replies already there when the current command was sent; a larger count means that its
    // answer has come.
    qsizetype before = 0;
    QElapsedTimer sent;
    bool loggedIn = false;
    // -1 when no wait is set. With no peer either, the launcher is finished and the loop in soak()
    // passes over it.
    qint64 resumeAt = -1;  // a turned-away launcher waits before it comes again
};

// Row labels of the printed table, in the order of soakCommand's cases.
const char* const kSoakNames[Soaker::kSteps] = {"version", "serverlist", "auth", "filelist", "relogin", "ping"};

// Launcher i has an account of its own, so i = 7 at step 2 sends "auth" for player7. The default
// case serves the last step, 5.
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

// Drives 500 launchers from one thread: each pass of the main loop looks at every launcher and
// moves it on by at most one step. `limits` goes into the server's configuration, while `caps` is
// only the text printed to describe it.
void soak(int seconds, const QString& limits, const char* caps) {
    const int count = 500;
    Config config;
    config.limits = limits;
    config.write();
    {
        // One full-cost hash for every account: each login still pays the whole verification.
        const auto hash = server::passwords::hash(kPassword.toLatin1());
        // The accounts are written directly to the database before the server starts, and the
        // block's end destroys this store, so the bench holds none open while the server runs.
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
    // Also used to start the next round: the assignment destroys the old peer, so a reference to
    // it must not be used after this call.
    const auto begin = [&](int i) {
        soakers[i].peer = std::make_unique<RawPeer>();
        soakers[i].peer->start(server.port, from(i));
        soakers[i].step = -1;
        soakers[i].loggedIn = false;
        soakers[i].resumeAt = -1;
    };
    // Turned away, a launcher comes again after a second or two, not at once.
    const auto later = [&](int i) {
        // Destroys the peer, so the loop below leaves a launcher alone for the rest of the pass
        // once it has called this.
        soakers[i].peer.reset();
        soakers[i].resumeAt = t.elapsed() + 1000 + QRandomGenerator::global()->bounded(1000);
    };
    for (int i = 0; i < count; ++i)
        begin(i);
    // After this moment no new round begins, but rounds under way are played to their end.
    const qint64 until = qint64(seconds) * 1000;
    int busy = count;
    // busy is counted anew in each pass and covers connected and waiting launchers alike, so the
    // loop ends when all are finished. The extra 60 s bound the wait for a server that no longer
    // answers.
    while (busy > 0 && t.elapsed() < until + 60000) {
        // Runs the event loop, where the sockets' traffic is handled. A reply is timed when a pass
        // sees it, so the measured times include the wait for that pass.
        QTest::qWait(5);
        busy = 0;
        for (int i = 0; i < count; ++i) {
            Soaker& s = soakers[i];
            if (!s.peer && s.resumeAt >= 0) {
                // A waiting launcher has no connection but still counts, or the loop could end
                // while every launcher is waiting to come back.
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
                    // Taken after the seed and before the command goes out, so that the answer to
                    // "version" is what lifts the count above it.
                    s.before = p.read().size();
                    s.sent.start();
                    p.send(soakCommand(0, i));
                }
                continue;
            }
            // Replies are read before the close is looked at, so an answer that arrived together
            // with the close still counts.
            if (p.read().size() <= s.before) {
                if (p.closed()) {
                    ++dropped;
                    // loggedIn is true only from a good "auth" reply until the "filelist" reply,
                    // so a drop during "relogin" or "ping" counts as dropped but not as lost.
                    if (s.loggedIn)
                        ++failedLogins;  // logged in, never got its list
                    later(i);
                }
                continue;
            }
            // Milliseconds from sending the command to this pass, filed under the step it belongs
            // to.
            took[s.step].push_back(s.sent.nsecsElapsed() / 1e6);
            const QString reply = p.replies.last();
            // A successful "auth" reply is told by its five fields. The answer to "relogin" at
            // step 4 is timed but not added to logins.
            if (s.step == 2) {
                s.loggedIn = commands::SplitFields(commands::kFieldSep, reply).size() == 5;
                logins += s.loggedIn ? 1 : 0;
            } else if (s.step == 3 && s.loggedIn) {
                if (reply.startsWith(QLatin1String("filelist<::>")))
                    ++lists;
                else
                    ++failedLogins;
                // The list was answered one way or the other, so a later drop in this round must
                // not count this login as lost again.
                s.loggedIn = false;
            }
            // Step 5 becoming 6 completes a round. Past the end time the peer is dropped with
            // resumeAt still -1, which marks the launcher as finished.
            if (++s.step == Soaker::kSteps) {
                ++rounds;
                p.socket.disconnectFromHost();
                if (t.elapsed() < until)
                    begin(i);
                else
                    s.peer.reset();
                continue;
            }
            // Set again before each send; a stale count would take the previous reply for the
            // answer to this command.
            s.before = p.replies.size();
            s.sent.start();
            p.send(soakCommand(s.step, i));
        }
    }
    // Includes the time the last rounds took after `until`, and the login rate is taken over this
    // whole span.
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
    // Read before stop(), since the peak is a figure of the running process.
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
            // SQLite answers a single row "ok" when it finds no damage, and the first row of its
            // findings otherwise. The account count added below can be held against the 500 made
            // at the start.
            verdict = q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString()
                                                                                   : QStringLiteral("not run");
            QSqlQuery n(sql);
            if (n.exec(QStringLiteral("SELECT COUNT(*) FROM accounts")) && n.next())
                verdict += QStringLiteral(", %1 accounts").arg(n.value(0).toInt());
            sql.close();
        }
        // Qt wants no handle or query left on a connection when it is removed. The queries ended
        // with the block above, and this assignment lets go of the last handle.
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
    // The launcher gets its password through the environment, not on the command line; without
    // DISPLAY it has to manage with no X display.
    env.insert(QStringLiteral("TIDEWRACK_PASSWORD"), kPassword);
    env.remove(QStringLiteral("DISPLAY"));
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(TW_LAUNCHER), {"--headless", "--home", home.path(), "--login", "player7", "--list"});
    // A launcher still running after 60 s is reported as failed, like one with an exit code other
    // than 0.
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
    // Measured with two threads, as each instance hashes with two; the last column multiplies it
    // by the number of instances.
    const double reference = referenceVerifications(2);
    std::unique_ptr<PostgresCluster> pg;
    if (!PostgresCluster::binDir().isEmpty()) {
        pg = std::make_unique<PostgresCluster>();
        if (!pg->ok()) {
            std::printf("shared: no PostgreSQL cluster: %s\n", qPrintable(pg->error));
            pg.reset();
        }
    }
    // Set before any server starts, because a child process inherits this environment unless it is
    // given another.
    qputenv("TIDEWRACK_DB_PASSWORD", PostgresCluster::kPassword.toLatin1());
    QTemporaryDir keys;
    // One key file for all servers, named in each configuration, so that two instances on one
    // database work with the same session key.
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
            // Each PostgreSQL row gets a fresh database, bench_1 to bench_3, so no row starts with
            // the accounts or sessions of another.
            const QString name = QStringLiteral("bench_%1").arg(++databases);
            pg->psql(QStringLiteral("postgres"),
                     QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, PostgresCluster::kRole));
            database = pg->settings().replace(QStringLiteral("Name=tidewrack"), QStringLiteral("Name=") + name);
        }
        database += QStringLiteral("SessionKeyFile=%1\n").arg(keys.filePath(QStringLiteral("session.key")));
        // Declared before `servers`, so on leaving the loop body the servers are destroyed first
        // and their configurations after them.
        std::vector<std::unique_ptr<Config>> configs;
        std::vector<std::unique_ptr<Child>> servers;
        bool started = true;
        for (int i = 0; i < setup.instances; ++i) {
            auto c = std::make_unique<Config>();
            c->limits = kNoPause;
            // Every instance has its own name. The PROXY protocol is accepted only in the balanced
            // setup, where HAProxy's send-proxy puts that header before the launcher's own bytes.
            c->serverLines = QStringLiteral("Instance=bench-%1\n").arg(i) +
                             (setup.balanced ? QStringLiteral("ProxyProtocolFrom=127.0.0.1\n") : QString());
            c->tail = database;
            c->write();
            // Instances of one setup share the database, so the account is added once, before the
            // first of them starts.
            if (i == 0)
                addUser(c->dir(), QStringLiteral("sailor"));
            auto child = std::make_unique<Child>();
            // After one failure the && keeps the remaining instances from being started.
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
            // Gives HAProxy one line per instance, with the port its server listens on; the
            // launchers then connect to front.port alone.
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
        // Without a balancer the launchers are split evenly, 100 to each of two instances. The
        // condition on setup.balanced keeps this from adding more to the 200 connected through
        // HAProxy.
        for (int i = 0; i < setup.instances && !setup.balanced; ++i) {
            Peers some = connectAll(servers.at(size_t(i))->port, 200 / setup.instances);
            for (auto& p : some)
                peers.push_back(std::move(p));
        }
        // Started once all launchers are connected, so the rates leave out the cost of connecting.
        QElapsedTimer t;
        t.start();
        const auto auth =
            round(peers, [](int) { return QStringLiteral("auth<::>sailor<::>%1<::>0123ABCD").arg(kPassword); });
        const double loginRate = double(auth.size()) / (t.elapsed() / 1000.0);
        std::vector<double> relogins;
        t.restart();
        // The times of all five rounds are pooled, so the re-login p99 rests on up to 1,000
        // replies.
        for (int r = 0; r < 5; ++r) {
            const auto times = round(
                peers, [](int) { return QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword); });
            relogins.insert(relogins.end(), times.begin(), times.end());
        }
        const double reloginRate = double(relogins.size()) / (t.elapsed() / 1000.0);
        std::printf("  %-26s %10.1f/s %10.1f %12.0f/s %10.1f %14.1f/s\n", setup.name, loginRate,
                    percentile(auth, 0.99), reloginRate, percentile(relogins, 0.99), reference * setup.instances);
        // Stopped before the next row, whose servers would otherwise share the processor with
        // these.
        for (auto& child : servers)
            child->stop();
    }
    std::printf("  (a login is bounded by the verifications per second of its instance's hash threads; two\n"
                "   instances on one machine share its cores, so they gain only where the cores were idle)\n");
}

}  // namespace serverbench
