// Instances of the account server sharing one database: a session made on one is answered for by
// another, the failed-login pause holds across them, an instance that loses the database refuses
// and comes back, the schema moves forward once. Each case runs against a private PostgreSQL
// cluster with two instances and against SQLite with one, so that both stores stay equal.
#include "PostgresCluster.h"
#include "ServerFixture.h"

#include "server/AccountStore.h"
#include "server/SessionStore.h"
#include "server/DisplayText.h"
#include "server/Metrics.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <csignal>

using namespace fixture;

// Drives account servers as clients would, over their text protocol, and then checks the replies
// against the session store, the metrics page, the log or the tables. initTestCase() runs first:
// it writes the session key file and, where PostgreSQL is installed, starts the cluster held in
// m_pg. Three cases run once per row of stores() and get their servers, inside this process, from
// network(). The others build their own setup, and two of them start real server processes through
// startInstance(), because a kill or a race needs separate processes. Databases on the shared
// cluster differ by name, which keeps the cases independent of one another.
class SharedDatabaseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PostgresCluster> m_pg;
    // Holds the one session key file that the configurations point to. Instances must read the
    // same key, since a session is looked up by its keyed digest: two keys would give two digests
    // for one identifier.
    QTemporaryDir m_keys;
    // Qt Test runs the cases on one object, so the count goes on from case to case: the names run
    // tw_1, tw_2, tw_3 and none is created twice on the cluster.
    int m_databases = 0;

    // Two configurations on one fresh database (one, and the same instance twice, for SQLite).
    struct Network {
        // Members are destroyed in reverse order, so the servers go before the configurations they
        // were built on. Keep the configurations declared first.
        std::unique_ptr<Config> configA;
        std::unique_ptr<Config> configB;
        std::unique_ptr<Server> a;
        // Borrowed, never owned: it points at ownB on PostgreSQL and at a on SQLite, where ownB
        // stays null. Cases use a and b alike, and compare the two pointers where the expected
        // result differs.
        Server* b = nullptr;
        std::unique_ptr<Server> ownB;
    };

    // The [database] section of a new database on the cluster; empty when it cannot be made.
    QString freshDatabase(const QString& name) {
        // Runs while connected to the postgres database, as the new one does not exist yet. The
        // name goes in unquoted, and PostgreSQL folds unquoted names to lower case, so it has to
        // be a plain lower-case word to match the Name= line below. The server's role becomes
        // owner so that it can create its tables there.
        if (!m_pg->psql(QStringLiteral("postgres"),
                        QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, PostgresCluster::kRole)))
            return {};
        // Takes the cluster's own settings and swaps only the database name; for tw_1 the line
        // becomes Name=tw_1. The key file line is appended at the end, so it falls in the same
        // section.
        return m_pg->settings().replace(QStringLiteral("Name=tidewrack"), QStringLiteral("Name=") + name) +
               QStringLiteral("SessionKeyFile=%1\n").arg(m_keys.filePath(QStringLiteral("session.key")));
    }

    // A server process on a configuration of its own with these [database] lines; no process when
    // the configuration cannot be written.
    static std::pair<std::unique_ptr<Config>, std::unique_ptr<QProcess>> startInstance(const QString& instance,
                                                                                      const QString& database) {
        // The configuration is handed back together with the process because the process knows
        // only the directory's path; the caller has to keep both for as long as the server runs.
        auto c = std::make_unique<Config>();
        c->serverLines = QStringLiteral("Instance=%1\n").arg(instance);
        c->tail = database;
        if (!c->write())
            return {std::move(c), nullptr};
        auto p = std::make_unique<QProcess>();
        // Standard output and standard error arrive in one stream, so a caller waiting for a log
        // line has a single place to read.
        p->setProcessChannelMode(QProcess::MergedChannels);
        // Returns without waiting for the server to be ready. Callers wait for its "listening on"
        // line themselves, which also lets several instances start side by side.
        p->start(QStringLiteral(TW_SERVER), {QStringLiteral("--config"), c->dir()});
        return {std::move(c), std::move(p)};
    }

    // Reads the tag of the current data row, so it has a meaning only in cases that have a _data
    // function filled by stores().
    bool postgres() const { return QTest::currentDataTag() == QLatin1String("postgresql"); }

    // Builds the settings without writing them. extraServer is put straight after the Instance
    // line, so it must consist of whole lines, each with its line break. The limits matter to the
    // cases: three failed logins start a pause of 60 seconds, and the expected replies and counts
    // follow from these numbers.
    std::unique_ptr<Config> config(const QString& instance, const QString& database, const QString& extraServer) {
        auto c = std::make_unique<Config>();
        c->serverLines = QStringLiteral("Instance=%1\n").arg(instance) + extraServer;
        c->limits = QStringLiteral("IdleTimeout=30\nFailedLoginLimit=3\nFailedLoginPause=60\n");
        c->tail = database;
        return c;
    }

    // A database of its own for every case, so that no case sees another's sessions or counts.
    std::unique_ptr<Network> network(const QString& extraServer = {}) {
        // The order matters: the configuration is written before the account is added through it,
        // and instance A must be up before B is built. The account is added once, as both
        // instances read the same database. Any failure gives null, which the cases check first; a
        // server's own error is printed before that.
        auto n = std::make_unique<Network>();
        QString database = QStringLiteral("[database]\nSessionKeyFile=%1\n")
                               .arg(m_keys.filePath(QStringLiteral("session.key")));
        if (postgres()) {
            // Replaces the SQLite text as a whole, since the cluster's settings bring their own
            // section header and freshDatabase() adds the key file line again.
            database = freshDatabase(QStringLiteral("tw_%1").arg(++m_databases));
            if (database.isEmpty())
                return nullptr;
        }
        n->configA = config(QStringLiteral("A"), database, extraServer);
        if (!n->configA->write() || !n->configA->addAccount(QStringLiteral("sailor")))
            return nullptr;
        n->a = std::make_unique<Server>(*n->configA);
        if (!n->a->ok()) {
            qWarning() << n->a->error;
            return nullptr;
        }
        if (!postgres()) {
            // One server plays both parts on SQLite, so the steps meant for the other instance run
            // there over a second connection to the same one.
            n->b = n->a.get();
            return n;
        }
        n->configB = config(QStringLiteral("B"), database, extraServer);
        n->ownB = std::make_unique<Server>(*n->configB);
        if (!n->ownB->ok()) {
            qWarning() << n->ownB->error;
            return nullptr;
        }
        n->b = n->ownB.get();
        return n;
    }

    // Gives null when the connection fails, so callers verify the pointer before they use it.
    static std::unique_ptr<Client> connected(const Server& s) {
        auto c = std::make_unique<Client>();
        return c->connectTo(s.port()) ? std::move(c) : nullptr;
    }

    void stores() {
        // Qt Test wants a column before it accepts rows. The choice of store travels in the row's
        // tag, which postgres() reads, and not in this value.
        QTest::addColumn<bool>("unused");
        QTest::newRow("sqlite") << true;
        QTest::newRow("postgresql") << true;
    }

    void needStore() {
        if (postgres() && !m_pg)
            QSKIP("no PostgreSQL: initdb is missing (scripts/setup installs the postgresql package)");
    }

private slots:
    void initTestCase() {
        server::passwords::init();
        // Set before any server starts, so that servers inside this process see it, and so do the
        // child processes, which inherit the environment.
        qputenv("TIDEWRACK_DB_PASSWORD", PostgresCluster::kPassword.toLatin1());
        QVERIFY(writeFile(m_keys.filePath(QStringLiteral("session.key")),
                          "5c0e1d6a9b8f47e2a1d3c5b7e9f0a2c4d6e8f0a1b3c5d7e9f1a3b5c7d9e1f3a5\n"));
        // Without the PostgreSQL programs m_pg stays null, and that is what the later checks for a
        // skip look at. A cluster that is installed but fails to start is a failure, not a skip.
        if (PostgresCluster::binDir().isEmpty())
            return;
        m_pg = std::make_unique<PostgresCluster>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error));
    }

    void sessionMovesBetweenInstances_data() { stores(); }
    void sessionMovesBetweenInstances() {
        needStore();
        auto n = network();
        QVERIFY(n);
        auto launcher = connected(*n->a);
        QVERIFY(launcher);
        const QStringList auth = launcher->login(QStringLiteral("sailor"));
        // A successful login answers with five fields; the session identifier is at index 1 and
        // the account identifier at index 2. The other cases use the size 5 as their sign of
        // success, because a refusal carries its text at index 1 instead.
        QCOMPARE(auth.size(), 5);
        const QString sessionId = auth.at(1);
        const QString accountId = auth.at(2);

        // The launcher's connection lands on the other instance: its re-login carries on the session.
        auto moved = connected(*n->b);
        QVERIFY(moved);
        // The relogin names no session, only the login and password: the server has to find the
        // running one in the store by itself.
        moved->send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        QCOMPARE(moved->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>ok"));
        moved->send(QStringLiteral("ping<::>sailor"));
        QCOMPARE(moved->take(QStringLiteral("pong")), QStringLiteral("pong"));

        // The game's handshakes match on either instance.
        auto game = connected(*n->b);
        QVERIFY(game);
        game->send(QStringLiteral("joinserver<::>sailor<::>%1<::>%2<::>7f3a").arg(sessionId, accountId));
        QCOMPARE(game->take(QStringLiteral("joinserver")), QStringLiteral("joinserver<::>OK"));
        game->send(QStringLiteral("checkserver<::>sailor<::>%1<::>%2<::>7f3a").arg(sessionId, accountId));
        QCOMPARE(game->take(QStringLiteral("checkserver")), QStringLiteral("checkserver<::>YES"));
        // Same login, account and server id as in the accepted check, with only the session
        // identifier changed. The NO therefore shows that the identifier itself is compared.
        game->send(QStringLiteral("checkserver<::>sailor<::>%1<::>%2<::>7f3a").arg(QString(32, QLatin1Char('0')), accountId));
        QCOMPARE(game->take(QStringLiteral("checkserver")), QStringLiteral("checkserver<::>NO"));

        // The other instance counts the player too.
        const auto online = n->b->instance->sessionStore().online(QDateTime::currentSecsSinceEpoch());
        QVERIFY(online);
        QCOMPARE(online->value(QString()), QStringList{QStringLiteral("sailor")});

        // A wrong password on the other instance takes over nothing.
        auto stranger = connected(*n->b);
        QVERIFY(stranger);
        stranger->send(QStringLiteral("relogin<::>sailor<::>Not-The-Password1<::>0123ABCD"));
        QCOMPARE(stranger->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>refused"));

        // The database keeps only the identifier's keyed digest.
        server::AccountStore store;
        auto settings = server::loadDatabaseSettings(n->configA->dir());
        QVERIFY(settings);
        QVERIFY(store.open(*settings));
        server::SessionStore sessions(store, settings->sessionKey);
        const auto latest = sessions.latest(QStringLiteral("sailor"), QDateTime::currentSecsSinceEpoch());
        // Two layers are checked: the outer one says that the query worked, the inner one that a
        // session was found. Both must hold before the fields are read below.
        QVERIFY(latest && *latest);
        QCOMPARE((*latest)->key, sessions.key(sessionId));
        QVERIFY((*latest)->key != sessionId);
        // The relogin wrote the name of the instance that now holds the session: B on PostgreSQL.
        // On SQLite both pointers are the same server, so the name stays A.
        QCOMPARE((*latest)->instance, n->b == n->a.get() ? QStringLiteral("A") : QStringLiteral("B"));
    }

    void pauseHoldsAcrossInstances_data() { stores(); }
    void pauseHoldsAcrossInstances() {
        needStore();
        auto n = network();
        QVERIFY(n);
        auto guesser = connected(*n->a);
        QVERIFY(guesser);
        // The limit is 3, and the third wrong guess still gets the ordinary wrong-login text. Only
        // the attempt after it meets the pause.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(guesser->login(QStringLiteral("sailor"), QStringLiteral("Wrong-Guess-%1").arg(i)).value(1),
                     server::texts::wrongLogin());
        // The next guess goes to the other instance: it is paused there as well, the right
        // password included, without a check.
        auto elsewhere = connected(*n->b);
        QVERIFY(elsewhere);
        const QString refusal = elsewhere->login(QStringLiteral("sailor")).value(1);
        // The text contains the seconds left. A full pause reads 60, but the clock may pass into
        // the next second between the last guess and this one, which makes 59 just as right.
        QVERIFY2(refusal == server::texts::loginPaused(60) || refusal == server::texts::loginPaused(59),
                 qPrintable(refusal));
        // The pause covers relogin as well; otherwise it could be used to go on trying passwords
        // while login is paused.
        elsewhere->send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        QCOMPARE(elsewhere->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>refused"));
    }

    void metricsFollowLoginsAndFailures_data() { stores(); }
    void metricsFollowLoginsAndFailures() {
        needStore();
        // Port 0 lets the system pick a free port. Both instances get this line, so a fixed number
        // would collide when two of them run on one machine; the real port is read from metrics()
        // below.
        auto n = network(QStringLiteral("MetricsListen=127.0.0.1:0\n"));
        QVERIFY(n);
        QVERIFY(n->a->instance->metrics());
        const int port = n->a->instance->metrics()->port();
        const QString before = scrape(port);
        QCOMPARE(metric(before, QStringLiteral("tidewrack_logins_succeeded_total")), 0.0);
        QCOMPARE(metric(before, QStringLiteral("tidewrack_database_up")), 1.0);

        auto c = connected(*n->a);
        QVERIFY(c);
        QCOMPARE(c->login(QStringLiteral("sailor")).size(), 5);
        c->send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        QCOMPARE(c->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>ok"));
        auto wrong = connected(*n->a);
        QVERIFY(wrong);
        // Four wrong guesses against a limit of 3: guesses 0 to 2 are checked and refused, guess 3
        // meets the pause. Hence 3 refused and 1 paused below.
        for (int i = 0; i < 4; ++i)
            wrong->login(QStringLiteral("sailor"), QStringLiteral("Wrong-Guess-%1").arg(i));

        int status = 0;
        const QString after = scrape(port, &status);
        QCOMPARE(status, 200);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_logins_succeeded_total")), 1.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_logins_refused_total")), 3.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_logins_paused_total")), 1.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_relogins_total")), 1.0);
        // One login and one relogin leave a single live session, since the relogin continues the
        // first.
        QCOMPARE(metric(after, QStringLiteral("tidewrack_sessions_live")), 1.0);
        // The two clients are c, which is logged in, and wrong, which never got in: 2 open, split
        // into 1 and 1. The scrapes do not count among these connections.
        QCOMPARE(metric(after, QStringLiteral("tidewrack_connections_open")), 2.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_connections_logged_in")), 1.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_connections_not_logged_in")), 1.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_connections_in_handshake")), 0.0);
        QCOMPARE(metric(after, server::Metrics::refusedBy(QStringLiteral("address"))), 0.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_connections_accepted_total")), 2.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_password_checks_queued")), 0.0);
        // One good login plus four wrong ones make 5: the duration is recorded for refused and
        // paused attempts too.
        QCOMPARE(metric(after, QStringLiteral("tidewrack_command_duration_seconds_count{command=\"auth\"}")), 5.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_command_duration_seconds_count{command=\"relogin\"}")), 1.0);
        QCOMPARE(metric(after, QStringLiteral("tidewrack_database_errors_total")), 0.0);
        QVERIFY(after.contains(QStringLiteral("# TYPE tidewrack_command_duration_seconds histogram")));

        scrape(port, &status, QStringLiteral("/other"));
        QCOMPARE(status, 404);
    }

    void lostDatabaseRefusesAndComesBack() {
        if (!m_pg)
            QSKIP("no PostgreSQL: initdb is missing (scripts/setup installs the postgresql package)");
        // A cluster of its own: stopping the shared one would take the other cases' databases.
        PostgresCluster pg;
        QVERIFY2(pg.ok(), qPrintable(pg.error));
        auto c = std::make_unique<Config>();
        c->serverLines = QStringLiteral("Instance=A\nMetricsListen=127.0.0.1:0\n");
        c->tail = pg.settings() + QStringLiteral("SessionKeyFile=%1\n").arg(m_keys.filePath(QStringLiteral("session.key")));
        QVERIFY(c->write());
        QVERIFY(c->addAccount(QStringLiteral("sailor")));
        Server s(*c);
        QVERIFY2(s.ok(), qPrintable(s.error));
        auto launcher = connected(s);
        QVERIFY(launcher);
        // This login puts a session into the database before the loss; the last step of the case
        // depends on it.
        QCOMPARE(launcher->login(QStringLiteral("sailor")).size(), 5);

        QVERIFY(pg.stop());
        QElapsedTimer answered;
        answered.start();
        // A new connection must still be accepted with the database gone; only the login on it is
        // answered with a server fault.
        auto other = connected(s);
        QVERIFY(other);
        QCOMPARE(other->login(QStringLiteral("sailor")).value(1), server::texts::serverFault());
        QVERIFY(QTest::qWaitFor([&] { return s.logged(QStringLiteral("database unavailable")) > 0; }, 5000));
        // While it is gone, every answer comes at once.
        launcher->send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        // The reply is "failed" here and not "refused", the word for a wrong password or a pause.
        // The two differ so that an outage is not taken for a rejected password.
        QCOMPARE(launcher->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>failed"));
        QCOMPARE(other->login(QStringLiteral("sailor")).value(1), server::texts::serverFault());
        // The metrics page has to answer without the database, as it is what reports the outage.
        const QString down = scrape(s.instance->metrics()->port());
        QCOMPARE(metric(down, QStringLiteral("tidewrack_database_up")), 0.0);
        // Only a lower bound is checked, because the number of attempts that hit the lost database
        // depends on timing.
        QVERIFY(metric(down, QStringLiteral("tidewrack_database_errors_total")) >= 1.0);

        QVERIFY2(pg.start(), qPrintable(pg.error));
        // The server reconnects by itself, without a restart, so the case waits up to 20 seconds
        // for the log line before it logs in again. The clients keep the connections they had
        // before.
        QVERIFY(QTest::qWaitFor([&] { return s.logged(QStringLiteral("database available again")) > 0; }, 20000));
        QCOMPARE(other->login(QStringLiteral("sailor")).size(), 5);
        // The session made before the loss lived through it.
        launcher->send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        QCOMPARE(launcher->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>ok"));
    }

    // Two instance processes, as behind a DNS name with an address each: the instance a player
    // logged in on is killed; the launcher's next connection reaches the other, re-logs in there,
    // and the game's handshake still matches.
    void playerMovesWhenItsInstanceIsKilled() {
        if (!m_pg)
            QSKIP("no PostgreSQL: initdb is missing (scripts/setup installs the postgresql package)");
        const QString name = QStringLiteral("tw_killed");
        const QString database = freshDatabase(name);
        QVERIFY2(!database.isEmpty(), qPrintable(m_pg->error));
        // Declared before the processes so that it is destroyed after them. If a check fails and
        // the case returns early, the QProcess destructors kill the servers while their
        // configurations still exist.
        std::vector<std::unique_ptr<Config>> configs;
        std::vector<std::unique_ptr<QProcess>> servers;
        QList<int> ports;
        // Captures the port that the server reports: a line ending in :41873 gives 41873. The test
        // cannot know the port in any other way.
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        for (const QString& instance : {QStringLiteral("A"), QStringLiteral("B")}) {
            auto [c, p] = startInstance(instance, database);
            QVERIFY(p);
            QString seen;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // readAll() empties the buffer and the line may arrive in pieces, so the
                    // output is collected and the whole of it searched. The wait also ends when
                    // the process exits, so a failed start shows its output at once and not after
                    // 20 seconds.
                    seen += QString::fromUtf8(p->readAll());
                    return p->state() == QProcess::NotRunning || listening.match(seen).hasMatch();
                },
                20000));
            QVERIFY2(listening.match(seen).hasMatch(), qPrintable(seen));
            ports.append(listening.match(seen).captured(1).toInt());
            configs.push_back(std::move(c));
            servers.push_back(std::move(p));
        }
        // Added through A's configuration, yet B knows the account too, because both point at the
        // same database.
        QVERIFY(configs.front()->addAccount(QStringLiteral("sailor")));

        Client launcher;
        QVERIFY(launcher.connectTo(ports.at(0)));
        const QStringList auth = launcher.login(QStringLiteral("sailor"));
        QCOMPARE(auth.size(), 5);
        ::kill(pid_t(servers.front()->processId()), SIGKILL);
        QVERIFY(servers.front()->waitForFinished(5000));
        // The system closes the dead process's sockets, which is how the launcher learns that it
        // has to connect again.
        QVERIFY(launcher.waitClosed(10000));

        Client again;
        QVERIFY(again.connectTo(ports.at(1)));
        again.send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        QCOMPARE(again.take(QStringLiteral("relogin")), QStringLiteral("relogin<::>ok"));
        // Uses the session and account identifiers that A gave out before it died. B accepts them,
        // so the player needs no new login.
        again.send(QStringLiteral("joinserver<::>sailor<::>%1<::>%2<::>7f3a").arg(auth.at(1), auth.at(2)));
        QCOMPARE(again.take(QStringLiteral("joinserver")), QStringLiteral("joinserver<::>OK"));
        // B can name A because the session's row records the instance that last held it.
        QVERIFY(QTest::qWaitFor([&] { return servers.back()->readAll().contains("took its session over from A"); }, 5000));
        servers.back()->terminate();
        servers.back()->waitForFinished(10000);
    }

    // Two instances started at once on an empty database: one writes the schema, the other waits
    // for its lock and finds it written; both serve.
    void concurrentStartsMigrateOnce() {
        if (!m_pg)
            QSKIP("no PostgreSQL: initdb is missing (scripts/setup installs the postgresql package)");
        const QString name = QStringLiteral("tw_race");
        const QString database = freshDatabase(name);
        QVERIFY2(!database.isEmpty(), qPrintable(m_pg->error));
        std::vector<std::unique_ptr<Config>> configs;
        std::vector<std::unique_ptr<QProcess>> servers;
        // Nothing waits inside this loop: the starts have to overlap to compete for the schema.
        // Waiting for readiness comes in a loop of its own afterwards.
        for (const QString& instance : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            auto [c, p] = startInstance(instance, database);
            QVERIFY(p);
            configs.push_back(std::move(c));
            servers.push_back(std::move(p));
        }
        for (auto& p : servers) {
            QVERIFY(QTest::qWaitFor(
                [&] { return p->state() == QProcess::NotRunning || p->readAll().contains("listening on"); }, 20000));
            // The wait above also ends when a process exits, so this check tells a serving
            // instance from one that gave up during the race.
            QCOMPARE(p->state(), QProcess::Running);
        }
        QString version;
        // Joins the versions of all rows into one text, so a second migration that added a row
        // would show: with version 2, two rows read "2,2" and not "2".
        QVERIFY(m_pg->psql(name, QStringLiteral("SELECT string_agg(version::text, ',') FROM tidewrack_schema"), &version));
        QCOMPARE(version, QString::number(server::kSchemaVersion));
        for (auto& p : servers) {
            p->terminate();
            p->waitForFinished(10000);
        }
    }

    // A file of the first schema (sessions by their identifier in the clear) is brought forward,
    // its accounts kept.
    void firstSchemaIsBroughtForward() {
        Config c;
        QVERIFY(c.write());
        {
            // The inner block makes the connection and the query go out of scope before
            // removeDatabase() is called, since Qt warns about a connection still in use if
            // objects refer to it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(c.path(QStringLiteral("accounts.sqlite")));
            QVERIFY(db.open());
            QSqlQuery q(db);
            // These statements are a fixed picture of the first schema and must not follow later
            // changes to it. The sessions table has session_id and no session_key, and the version
            // row says 1, which makes the store bring the file forward.
            for (const char* sql :
                 {"CREATE TABLE accounts (login VARCHAR(32) NOT NULL PRIMARY KEY, login_key VARCHAR(32) NOT NULL UNIQUE,"
                  " account_id CHAR(32) NOT NULL UNIQUE, password_hash VARCHAR(255) NOT NULL,"
                  " nicknames VARCHAR(1024) NOT NULL DEFAULT '', disabled SMALLINT NOT NULL DEFAULT 0,"
                  " created_at BIGINT NOT NULL)",
                  "CREATE TABLE sessions (session_id CHAR(32) NOT NULL PRIMARY KEY, login VARCHAR(32) NOT NULL"
                  " REFERENCES accounts(login) ON DELETE CASCADE, build VARCHAR(128) NOT NULL DEFAULT '',"
                  " server_id VARCHAR(128) NOT NULL DEFAULT '', instance VARCHAR(128) NOT NULL,"
                  " address VARCHAR(64) NOT NULL, hardware_id VARCHAR(64) NOT NULL DEFAULT '',"
                  " created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL)",
                  "CREATE INDEX sessions_expiry ON sessions (expires_at)",
                  "CREATE INDEX sessions_login ON sessions (login)",
                  "CREATE INDEX sessions_instance ON sessions (instance)",
                  "CREATE TABLE tidewrack_schema (version INTEGER NOT NULL)",
                  "INSERT INTO tidewrack_schema (version) VALUES (1)"})
                QVERIFY2(q.exec(QLatin1String(sql)), sql);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        QVERIFY(c.addAccount(QStringLiteral("sailor")));  // through the store: brings it forward
        Server s(c);
        QVERIFY2(s.ok(), qPrintable(s.error));
        auto launcher = connected(s);
        QVERIFY(launcher);
        QCOMPARE(launcher->login(QStringLiteral("sailor")).size(), 5);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(c.path(QStringLiteral("accounts.sqlite")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT version FROM tidewrack_schema")) && q.next());
        QCOMPARE(q.value(0).toInt(), server::kSchemaVersion);
        // The column session_key does not exist in the tables made above, so the query alone fails
        // on an old file. The count of 1 is the session of the login just made, stored under its
        // digest.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE session_key <> ''")) && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    // Instances that share a database need one session key: a missing one stops the start.
    void sharedDatabaseNeedsTheSessionKey() {
        Config c;
        // No database needs to run for this: loading the settings must already fail on the missing
        // key, before anything would be reached at that port.
        c.tail = QStringLiteral("[database]\nDatabase=postgresql\nHost=127.0.0.1\nPort=1\nName=x\nUser=y\n");
        QVERIFY(c.write());
        const auto loaded = server::loadServerSettings(c.dir());
        QVERIFY(!loaded);
        // Makes sure that the load failed for the key and not for some other setting.
        QVERIFY2(loaded.error().contains(QStringLiteral("SessionKeyFile")), qPrintable(loaded.error()));
        // Nor may a key be made quietly here: each instance would end up with its own, and none
        // would find the sessions of another.
        QVERIFY(!QFile::exists(c.path(QStringLiteral("session.key"))));

        // Alone on SQLite, the server makes its key, readable by its owner only.
        Config alone;
        QVERIFY(alone.write());
        // Loading the settings is enough to create the key file; no server is started.
        QVERIFY(server::loadServerSettings(alone.dir()));
        const QFileInfo key(alone.path(QStringLiteral("session.key")));
        QVERIFY(key.exists());
        // Keeps only the read bits of group and others and expects none of them to be set.
        QCOMPARE(key.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }
};

// Supplies main() with a QCoreApplication, which gives sockets, timers and processes their event
// loop without needing a display. The moc output is included after it because the Q_OBJECT class
// is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(SharedDatabaseTest)
#include "tst_shared.moc"
