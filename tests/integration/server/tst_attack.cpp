// The account server under attack, each attack as it was measured against an earlier build, cut
// to what runs in seconds: guesses sent all at once, logins that would fill memory, refusals that
// would fill the log, connections that hold places without logging in, a burst of connections
// after a restart, and a stranger's guesses at a player's account.
#include "ServerFixture.h"

#include "server/DisplayText.h"
#include "server/LoginThrottle.h"

using namespace fixture;

namespace {

const QString kRefusedText = server::texts::wrongLogin();

bool isPausedText(const QString& reply) {
    return reply.contains(QStringLiteral("&#1057;&#1083;&#1080;&#1096;&#1082;&#1086;&#1084;"));  // "Слишком"
}

}  // namespace

class TestServerAttack final : public QObject, ServerCase {
    Q_OBJECT
private:
    std::unique_ptr<RawPeer> rawPeer(const QString& from = QStringLiteral("127.0.0.1")) {
        auto p = std::make_unique<RawPeer>();
        if (!p->connectTo(m_server->port(), from) || !p->handshake())
            return nullptr;
        return p;
    }
    static QString auth(const QString& login, const QString& password) {
        return QStringLiteral("auth<::>%1<::>%2<::>0123ABCD").arg(login, password);
    }

private Q_SLOTS:
    void init() { QVERIFY((m_config = configWithSailor())); }
    void cleanup() {
        m_server.reset();
        m_config.reset();
    }

    // 200 guesses at one account from 25 addresses, all in flight together, then the right
    // password: no more guesses are checked than the account's cap, and the right one comes too late.
    void concurrentGuessesAreCountedBeforeTheirCheck() {
        QVERIFY2(startServer(QStringLiteral("MaxConnections=1000\nMaxConnectionsNotLoggedIn=1000\n"
                                            "MaxConnectionsPerAddress=16\nFailedLoginLimit=5\n"
                                            "FailedLoginAccountLimit=20\nFailedLoginPause=60\n")),
                 qPrintable(m_server->error));
        std::vector<std::unique_ptr<RawPeer>> guessers;
        for (int a = 0; a < 25; ++a) {
            for (int i = 0; i < 8; ++i) {
                auto p = rawPeer(QStringLiteral("127.0.1.%1").arg(a + 1));
                QVERIFY(p);
                guessers.push_back(std::move(p));
            }
        }
        for (int i = 0; i < int(guessers.size()); ++i)
            guessers[size_t(i)]->send(auth(QStringLiteral("sailor"), QStringLiteral("guess-%1").arg(i)));
        for (auto& p : guessers)
            QVERIFY(p->waitReplies(1));
        int checked = 0;
        int paused = 0;
        for (auto& p : guessers) {
            const QStringList f = commands::SplitFields(commands::kFieldSep, p->replies.first());
            QCOMPARE(f.value(0), QStringLiteral("auth"));
            checked += f.value(1) == kRefusedText ? 1 : 0;
            paused += isPausedText(f.value(1)) ? 1 : 0;
        }
        QVERIFY2(checked <= 20, qPrintable(QStringLiteral("%1 guesses checked").arg(checked)));
        QCOMPARE(checked + paused, 200);
        Client owner;
        QVERIFY(owner.connectTo(m_server->port()));
        const QStringList late = owner.login(QStringLiteral("sailor"));
        QCOMPARE(late.size(), 2);
        QVERIFY(isPausedText(late.at(1)));
    }

    // Thousands of logins of 36,000 characters from one address: the failed-login counts hold two
    // small entries, not one per text.
    void malformedLoginsKeepMemoryBounded() {
        QVERIFY2(startServer(QStringLiteral("MaxQueuedCommands=1024\nMaxMessageBytes=65536\n")),
                 qPrintable(m_server->error));
        auto p = rawPeer();
        QVERIFY(p);
        const int attempts = 300;
        QByteArray batch;
        for (int i = 0; i < attempts; ++i)
            batch += p->frame(auth(QString(36000, QLatin1Char('x')) + QString::number(i), QStringLiteral("pw")));
        p->write(batch);
        QVERIFY(p->waitReplies(attempts, 30000));
        QVERIFY2(m_server->instance->throttle().entries() <= 1,
                 qPrintable(QString::number(m_server->instance->throttle().entries())));
        QVERIFY(m_server->instance->throttle().bytes() <= server::LoginThrottle::kEntryBytes);
    }

    // One address refused hundreds of times in a second writes no more than the log's share, and
    // a summary says what was left out.
    void refusalsStayWithinTheLogLimit() {
        QVERIFY2(startServer(QStringLiteral("MaxQueuedCommands=1024\n")), qPrintable(m_server->error));
        auto p = rawPeer();
        QVERIFY(p);
        Client player;
        QVERIFY(player.connectTo(m_server->port()));
        QCOMPARE(player.login(QStringLiteral("sailor")).size(), 5);
        m_server->lines.clear();
        QElapsedTimer clock;
        clock.start();
        QByteArray batch;
        for (int i = 0; i < 400; ++i)
            batch += p->frame(auth(QStringLiteral("bad login %1").arg(i), QStringLiteral("pw")));
        p->write(batch);
        // A logged-in peer asking for builds that do not exist.
        for (int i = 0; i < 100; ++i)
            player.send(QStringLiteral("filelist<::>Nowhere %1").arg(i));
        QVERIFY(p->waitReplies(400, 30000));
        player.send(QStringLiteral("ping<::>sailor"));
        QVERIFY(!player.take(QStringLiteral("pong")).isEmpty());
        const qint64 seconds = clock.elapsed() / 1000 + 1;
        QTRY_VERIFY_WITH_TIMEOUT(m_server->logged(QStringLiteral("left out")) >= 1, 3000);
        const int written = m_server->logged(QStringLiteral("refused")) - m_server->logged(QStringLiteral("left out"));
        QVERIFY2(written <= (seconds + 1) * server::ServerLog::kLimitedLinesPerSecond,
                 qPrintable(QStringLiteral("%1 lines in %2 s").arg(written).arg(seconds)));
        QVERIFY(m_server->logged(QStringLiteral("refused logins")) >= 1);
    }

    // Before login only the login exchange counts: a peer that pings and never logs in is closed
    // after the short time-out; a player who logged in keeps the connection.
    void pingsDoNotKeepAConnectionThatNeverLogsIn() {
        QVERIFY2(startServer(QStringLiteral("IdleTimeout=1\nLoggedInIdleTimeout=30\n")), qPrintable(m_server->error));
        auto idler = rawPeer();
        QVERIFY(idler);
        Client player;
        QVERIFY(player.connectTo(m_server->port()));
        QCOMPARE(player.login(QStringLiteral("sailor")).size(), 5);
        QVERIFY(QTest::qWaitFor(
            [&] {
                idler->send(QStringLiteral("ping<::>x"));
                player.send(QStringLiteral("ping<::>sailor"));
                return idler->closed();
            },
            5000));
        QTRY_COMPARE(m_server->logged(QStringLiteral("idle without logging in")), 1);
        player.send(QStringLiteral("ping<::>sailor"));
        QVERIFY(!player.take(QStringLiteral("pong")).isEmpty());
        QVERIFY(!player.closed);
    }

    // Connections that never log in hold at most their share; newcomers take the place of the
    // oldest of them; the places of logged-in players are never taken.
    void placesAreKeptForPlayers() {
        QVERIFY2(startServer(QStringLiteral("MaxConnections=5\nMaxConnectionsNotLoggedIn=3\n"
                                            "MaxConnectionsPerAddress=100\n")),
                 qPrintable(m_server->error));
        std::vector<std::unique_ptr<Client>> players;
        for (int i = 0; i < 2; ++i) {
            players.push_back(std::make_unique<Client>());
            QVERIFY(players.back()->connectTo(m_server->port()));
            QCOMPARE(players.back()->login(QStringLiteral("sailor")).size(), 5);
        }
        // Holders from many addresses fill the rest, one after another.
        std::vector<std::unique_ptr<RawPeer>> holders;
        for (int i = 0; i < 6; ++i) {
            auto p = std::make_unique<RawPeer>();
            p->connectTo(m_server->port(), QStringLiteral("127.0.2.%1").arg(i + 1));
            p->handshake();
            holders.push_back(std::move(p));
        }
        // The three newest hold the not-logged-in places; the older ones made room for them.
        for (int i = 0; i < 3; ++i)
            QVERIFY(holders[size_t(i)]->waitClosed());
        for (int i = 3; i < 6; ++i)
            QVERIFY(!holders[size_t(i)]->closed());
        QCOMPARE(m_server->instance->connectionCount(), 5);
        // A player still gets in and logs in.
        players.push_back(std::make_unique<Client>());
        QVERIFY(players.back()->connectTo(m_server->port()));
        QCOMPARE(players.back()->login(QStringLiteral("sailor")).size(), 5);
        QVERIFY(holders[3]->waitClosed());
        for (auto& pl : players)
            QVERIFY(!pl->closed);
        // Two more players take the places of the last holders.
        players.push_back(std::make_unique<Client>());
        QVERIFY(players.back()->connectTo(m_server->port()));
        QCOMPARE(players.back()->login(QStringLiteral("sailor")).size(), 5);
        players.push_back(std::make_unique<Client>());
        QVERIFY(players.back()->connectTo(m_server->port()));
        QCOMPARE(players.back()->login(QStringLiteral("sailor")).size(), 5);
        QTRY_COMPARE(m_server->instance->connectionCount(), 5);
        // Every place is a player's: a newcomer is refused, nobody is closed for it.
        RawPeer late;
        late.connectTo(m_server->port(), QStringLiteral("127.0.2.9"));
        QVERIFY(late.waitClosed());
        // Said in a line of its own, or counted in the summary when the log's share was used up.
        QTRY_VERIFY(m_server->logged(QStringLiteral("refused a connection from 127.0.2.9")) == 1 ||
                    m_server->logged(QStringLiteral("refused connections")) == 1);
        for (auto& pl : players)
            QVERIFY(!pl->closed);
    }

    // 500 launchers connecting at once, while the server is busy: every one gets its seed.
    void burstOfConnectsIsAccepted() {
        QVERIFY2(startServer(QStringLiteral("MaxConnections=1000\nMaxConnectionsNotLoggedIn=1000\n"
                                            "MaxConnectionsPerAddress=1000\n")),
                 qPrintable(m_server->error));
        const int count = 500;
        std::vector<std::unique_ptr<RawPeer>> peers;
        // Connecting all from this thread: the server accepts none until the last has started, so
        // the system's queue must hold them all.
        for (int i = 0; i < count; ++i) {
            peers.push_back(std::make_unique<RawPeer>());
            peers.back()->start(m_server->port());
        }
        int keyed = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                keyed = 0;
                for (auto& p : peers)
                    keyed += p->socket.bytesAvailable() >= 4 ? 1 : 0;
                return keyed == count;
            },
            20000));
        QTRY_COMPARE(m_server->instance->connectionCount(), count);
    }

    // A stranger's guesses, malformed or wrong, pause the stranger, not the account's owner.
    void strangerCannotLockOutTheOwner() {
        QVERIFY2(startServer(QStringLiteral("FailedLoginLimit=5\nFailedLoginAccountLimit=50\nFailedLoginPause=60\n")),
                 qPrintable(m_server->error));
        auto stranger = rawPeer(QStringLiteral("127.0.3.1"));
        QVERIFY(stranger);
        const QStringList guesses{QStringLiteral("pass word"), QStringLiteral("x<:>y"),  QString(200, QLatin1Char('p')),
                                  QStringLiteral("guess1"),    QStringLiteral("guess2"), QStringLiteral("guess3"),
                                  QStringLiteral("guess4"),    QStringLiteral("guess5"), QStringLiteral("guess6")};
        for (const QString& g : guesses)
            stranger->send(auth(QStringLiteral("sailor"), g));
        QVERIFY(stranger->waitReplies(int(guesses.size())));
        QVERIFY(isPausedText(stranger->replies.last()));
        Client owner;
        QVERIFY(owner.connectTo(m_server->port()));
        QCOMPARE(owner.login(QStringLiteral("sailor")).size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestServerAttack)
#include "tst_attack.moc"
