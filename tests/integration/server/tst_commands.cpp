// Every command the launcher sends, answered by the account server over a real connection on
// 127.0.0.1, and read back the way the launcher reads it.
#include "ServerFixture.h"

#include "protocol/BuildRecord.h"
#include "server/DisplayText.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

using namespace fixture;

namespace {

// Accepts only the range 0x20 to 0x7E, so a tab, a line break, 0x7F and Cyrillic all fail. An
// empty string passes, so callers also check the size or the content of what they received.
bool isSevenBit(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0x7E || (c.unicode() < 0x20))
            return false;
    }
    return true;
}

// What the error page shows: the references turned back into characters.
QString rendered(const QString& html) {
    QString out = html;
    static const QRegularExpression ref(QStringLiteral("&#(\\d+);"));
    QRegularExpressionMatch m;
    // Each round searches the changed string from its start and replaces one reference, so the
    // loop ends when none is left. For example "&#1053;" captures 1053, which is 0x41D, and
    // becomes "Н". The result is a single QChar, so only references up to 65535 fit.
    while ((m = ref.match(out)).hasMatch())
        out.replace(m.capturedStart(), m.capturedLength(), QChar(m.captured(1).toInt()));
    return out;
}

// Shape of both identifiers in a successful login reply. The anchors and the class allow exactly
// 32 digits in lower case; an upper-case digit fails the match.
const QRegularExpression kHex32(QStringLiteral("^[0-9a-f]{32}$"));

}  // namespace

// Each test gets a new configuration from init(), may change it, and only then calls
// startServer(), after which it talks to the server through one or more clients. Results are
// checked on two sides: the replies a client collects, and the lines the server logged. Tests
// share no accounts, sessions or log lines, since cleanup() drops the server and the configuration
// each time.
class TestServerCommands final : public QObject, ServerCase {
    Q_OBJECT
private:

    // The interval has to be in the configuration before startConfigured() runs. Only the test
    // that waits for "serveronline" passes a short one; the others keep the default.
    bool startServer(int onlineInterval = 3600) {
        m_config->onlineInterval = onlineInterval;
        return startConfigured();
    }
    // Gives null when the connection fails instead of asserting here, because QVERIFY returns
    // without a value and cannot be used in a function that returns one. Callers therefore check
    // the pointer before they use it.
    std::unique_ptr<Client> connectedClient() {
        auto client = std::make_unique<Client>();
        return client->connectTo(m_server->port()) ? std::move(client) : nullptr;
    }
    // Sends "ping" and waits for its "pong": everything the server answered to earlier commands of
    // this connection has arrived by then.
    static bool roundTrip(Client& c) {
        c.send(QStringLiteral("ping<::>x"));
        // An empty string from take() counts as no pong, so a silent server makes this false.
        return !c.take(QStringLiteral("pong")).isEmpty();
    }

private Q_SLOTS:
    // The inner parentheses hold an assignment whose result is tested: a null configuration fails
    // here, and Qt Test then skips the test function. This runs again for each data row, not just
    // once per function.
    void init() { QVERIFY((m_config = configWithSailor())); }
    void cleanup() {
        // The server goes before the configuration it was started from, whose folder holds its
        // accounts.sqlite.
        m_server.reset();
        m_config.reset();
    }

    void versionNamesTheLauncherTheUpdateAndProtection() {
        QVERIFY2(startServer(), qPrintable(m_server->error));
        auto c = connectedClient();
        QVERIFY(c);
        c->send(QStringLiteral("version"));
        // The command name is field 0 of its own reply. The whole list is compared, so an added or
        // missing field fails as well.
        QCOMPARE(c->fields(QStringLiteral("version")),
                 (QStringList{"version", "5.0.2.8", "http://127.0.0.1:1/TidewrackLauncher", "1"}));
        QVERIFY(m_server->logged(QStringLiteral("connection #")) >= 1);
    }

    void serverListIsReadByTheLaunchersOwnParser() {
        QVERIFY2(startServer(), qPrintable(m_server->error));
        auto c = connectedClient();
        QVERIFY(c);
        c->send(QStringLiteral("serverlist"));
        const QString reply = c->take(QStringLiteral("serverlist"));
        // Checked on the whole raw reply, so the Cyrillic description has to travel encoded.
        QVERIFY(isSevenBit(reply));
        const QStringList fields = commands::SplitFields(commands::kFieldSep, reply);
        // The command name and three build records. The indexes 1 to 3 below are in range only
        // because this check returns first on any other count.
        QCOMPARE(fields.size(), 4);

        const auto tide = buildrecord::parse(fields.at(1), QStringLiteral("/games/"));
        QCOMPARE(tide.kind, buildrecord::Kind::Build);
        // The long form of a record has 23 sub-fields; Wreck below uses the short form with 13.
        QCOMPARE(commands::SplitFields(commands::kSubFieldSep, fields.at(1)).size(), 23);
        QCOMPARE(tide.server.Name, QStringLiteral("Tide"));
        QCOMPARE(tide.server.ServerPort, 25565);
        QCOMPARE(tide.server.ClientLink, QStringLiteral("http://127.0.0.1:1/tide"));
        QVERIFY(tide.server.need64bit);
        QCOMPARE(tide.server.JREVersion, QStringLiteral("jre8"));
        QCOMPARE(tide.server.internalName, QStringLiteral("tide"));
        QCOMPARE(tide.server.clVersion, 1710);
        QCOMPARE(tide.server.OnlineCount, QStringLiteral("0"));
        QCOMPARE(tide.server.description, QStringLiteral("<b>Спокойное море</b>"));  // Base64 of UTF-8
        QVERIFY(tide.server.isAsset);
        QCOMPARE(tide.server.assetsIndex, QStringLiteral("1.7.10"));
        QCOMPARE(tide.server.MainClass, QStringLiteral("net.minecraft.launchwrapper.Launch"));
        QCOMPARE(tide.server.TweakClass, QStringLiteral("cpw.mods.fml.common.launcher.FMLTweaker"));
        QCOMPARE(tide.server.VersionType, QStringLiteral("Forge"));

        // The placeholder keeps its position between the two builds, so Wreck is field 3 and not
        // 2.
        QCOMPARE(buildrecord::parse(fields.at(2), QStringLiteral("/games/")).kind, buildrecord::Kind::Placeholder);

        const auto wreck = buildrecord::parse(fields.at(3), QStringLiteral("/games/"));
        QCOMPARE(wreck.kind, buildrecord::Kind::Build);
        QCOMPARE(commands::SplitFields(commands::kSubFieldSep, fields.at(3)).size(), 13);
        QCOMPARE(wreck.server.assetsIndex, QStringLiteral("1.7.2"));  // the short form's default
        QCOMPARE(wreck.server.clVersion, 164);
    }

    void loginSucceedsWithAFreshSession() {
        QVERIFY2(startServer(), qPrintable(m_server->error));
        auto c = connectedClient();
        QVERIFY(c);
        const QStringList first = c->login(QStringLiteral("sailor"));
        QCOMPARE(first.size(), 5);  // the launcher's success form
        // Field 1 is the session, new at each login, and field 2 the account's identifier, which
        // stays the same.
        QVERIFY(kHex32.match(first.at(1)).hasMatch());
        QVERIFY(kHex32.match(first.at(2)).hasMatch());
        QCOMPARE(first.at(3), QStringLiteral("60000"));
        QCOMPARE(commands::fromBase64Utf8(first.at(4)), QStringLiteral("sailor"));

        // Another login gets another session; the account's identifier stays.
        auto other = connectedClient();
        // The first client is still connected here, so the account has two sessions at the same
        // time.
        QVERIFY(other);
        const QStringList second = other->login(QStringLiteral("sailor"));
        QCOMPARE(second.size(), 5);
        QVERIFY(second.at(1) != first.at(1));
        QCOMPARE(second.at(2), first.at(2));

        QCOMPARE(m_server->logged(QStringLiteral("sailor logged in from 127.0.0.1")), 2);
        // std::as_const keeps the loop from detaching the shared list. Neither the password nor
        // the first session may appear in the server's log.
        for (const QString& line : std::as_const(m_server->lines))
            QVERIFY2(!line.contains(kPassword) && !line.contains(first.at(1)), qPrintable(line));
    }

    void refusedLoginsSayWhyToTheOperatorOnly_data() {
        // Qt Test runs the test of the same name once per row, with init() and cleanup() around
        // each. The column names and types have to match the QFETCH lines there.
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("logged");
        QTest::newRow("wrong password") << "sailor"
                                        << "Pw-Secret-43"
                                        << "wrong password";
        // The password is the valid one, so the login alone is what causes the refusal.
        QTest::newRow("unknown login") << "nobody" << kPassword << "unknown login";
        QTest::newRow("login with a separator") << "sail<:>or" << kPassword << "malformed";
        QTest::newRow("empty password") << "sailor"
                                        << ""
                                        << "malformed";
        // Logins are matched with their letter case: "Sailor" is no account although "sailor" is.
        QTest::newRow("letter case of the login") << "Sailor" << kPassword << "unknown login";
    }
    // Each row expects the same text on the launcher's side, so the reply does not tell an unknown
    // login from a wrong password. Only the log line differs between rows.
    void refusedLoginsSayWhyToTheOperatorOnly() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, logged);
        QVERIFY2(startServer(), qPrintable(m_server->error));
        auto c = connectedClient();
        QVERIFY(c);
        const QStringList reply = c->login(login, password);
        QCOMPARE(reply.size(), 2);  // a refusal: the launcher shows field 1
        QVERIFY(isSevenBit(reply.at(1)));
        QCOMPARE(rendered(reply.at(1)), QStringLiteral("Неверный логин или пароль."));
        QCOMPARE(m_server->logged(QStringLiteral("refused: ") + logged), 1);
        // An empty password is exempt because contains() with an empty string is true for every
        // line.
        for (const QString& line : std::as_const(m_server->lines))
            QVERIFY2(password.isEmpty() || !line.contains(password), qPrintable(line));
    }

    void disabledAccountIsRefused() {
        QVERIFY2(startServer(), qPrintable(m_server->error));
        {
            // The operator's way to lock an account: one statement on the database.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("operator"));
            db.setDatabaseName(m_config->path(QStringLiteral("accounts.sqlite")));
            QVERIFY(db.open());
            QSqlQuery update(db);
            // The server is already running, so this passes only if the flag is looked up at login
            // and not just at start.
            QVERIFY(update.exec(QStringLiteral("UPDATE accounts SET disabled = 1 WHERE login = 'sailor'")));
        }
        // Stands outside the block because the database handle and the query must be destroyed
        // first; Qt warns about a connection still in use otherwise.
        QSqlDatabase::removeDatabase(QStringLiteral("operator"));
        auto c = connectedClient();
        QVERIFY(c);
        const QStringList reply = c->login(QStringLiteral("sailor"));
        QCOMPARE(reply.size(), 2);
        QVERIFY(rendered(reply.at(1)).startsWith(QStringLiteral("Учётная запись заблокирована.")));
    }

    void pingAndReloginKeepTheSession() {
        QVERIFY2(startServer(), qPrintable(m_server->error));
        auto c = connectedClient();
        QVERIFY(c);
        const QStringList auth = c->login(QStringLiteral("sailor"));
        QCOMPARE(auth.size(), 5);
        c->send(QStringLiteral("ping<::>sailor"));
        QCOMPARE(c->take(QStringLiteral("pong")), QStringLiteral("pong"));
        c->send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        QCOMPARE(c->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>ok"));
        // Kept in a variable so that the identical message is sent before and after the refused
        // re-login. The change from YES to NO can then come only from the session having ended.
        const QString check = QStringLiteral("checkserver<::>sailor<::>%1<::>%2<::>srv").arg(auth.at(1), auth.at(2));
        c->send(check);
        QCOMPARE(c->take(QStringLiteral("checkserver")), QStringLiteral("checkserver<::>YES"));

        // Another password on re-login ends the session: the game's handshakes fail from then on.
        c->send(QStringLiteral("relogin<::>sailor<::>guess<::>0123ABCD"));
        QCOMPARE(c->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>refused"));
        c->send(check);
        QCOMPARE(c->take(QStringLiteral("checkserver")), QStringLiteral("checkserver<::>NO"));
        QCOMPARE(m_server->logged(QStringLiteral("re-login refused: another password")), 1);

        // Without a session there is nothing to renew.
        auto anonymous = connectedClient();
        QVERIFY(anonymous);
        anonymous->send(QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword));
        // The password is right, yet a connection that never logged in gets no session through
        // "relogin".
        QCOMPARE(anonymous->take(QStringLiteral("relogin")), QStringLiteral("relogin<::>no session"));
    }

    void relayAnswersWhetherASessionIsLive_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("wrongField");  // 0: all match; 1 login, 2 session, 3 account identifier
        QTest::addColumn<QString>("answer");
        QTest::newRow("join, all match") << "joinserver" << 0 << "OK";
        QTest::newRow("check, all match") << "checkserver" << 0 << "YES";
        QTest::newRow("join, other login") << "joinserver" << 1 << "Bad login";
        QTest::newRow("join, other session") << "joinserver" << 2 << "Bad login";
        QTest::newRow("check, other session") << "checkserver" << 2 << "NO";
        QTest::newRow("check, other account") << "checkserver" << 3 << "NO";
    }
    void relayAnswersWhetherASessionIsLive() {
        QFETCH(QString, command);
        QFETCH(int, wrongField);
        QFETCH(QString, answer);
        QVERIFY2(startServer(), qPrintable(m_server->error));
        // "mate" must be a real account: the row with the other login is then refused because the
        // session belongs to "sailor", not because the login is unknown.
        QVERIFY(m_config->addAccount(QStringLiteral("mate")));
        auto player = connectedClient();
        QVERIFY(player);
        QStringList auth = player->login(QStringLiteral("sailor"));
        QCOMPARE(auth.size(), 5);
        // Ordered so that wrongField minus 1 is the index to spoil: 2 replaces the session at
        // index 1, 3 the account identifier at index 2. The 32 zeros keep the shape of a real
        // identifier, so the value is wrong but not malformed.
        QStringList sent{QStringLiteral("sailor"), auth.at(1), auth.at(2)};
        if (wrongField == 1)
            sent[0] = QStringLiteral("mate");
        else if (wrongField > 1)
            sent[wrongField - 1] = QString(32, QLatin1Char('0'));
        // The game's handshake may come over any connection, also another instance's.
        auto game = connectedClient();
        QVERIFY(game);
        game->send(command + QStringLiteral("<::>") + sent.join(QStringLiteral("<::>")) + QStringLiteral("<::>7f3a"));
        QCOMPARE(game->fields(command), (QStringList{command, answer}));
    }

    void sessionEndsWithItsConnection() {
        QVERIFY2(startServer(), qPrintable(m_server->error));
        auto player = connectedClient();
        QVERIFY(player);
        const QStringList auth = player->login(QStringLiteral("sailor"));
        QCOMPARE(auth.size(), 5);
        player->socket.setActive(false);
        // The server notices the closed connection a little later. Without this wait the
        // "joinserver" below could arrive while the session is still live.
        QTRY_COMPARE(m_server->logged(QStringLiteral("sailor logged out: connection")), 1);
        auto game = connectedClient();
        QVERIFY(game);
        game->send(QStringLiteral("joinserver<::>sailor<::>%1<::>%2<::>7f3a").arg(auth.at(1), auth.at(2)));
        QCOMPARE(game->take(QStringLiteral("joinserver")), QStringLiteral("joinserver<::>Bad login"));
    }

    void fileListOnlyAfterLogin() {
        QVERIFY2(startServer(), qPrintable(m_server->error));
        auto c = connectedClient();
        QVERIFY(c);
        // Before login no list at all: an empty one would empty the player's game folder.
        c->send(QStringLiteral("filelist<::>Tide"));
        QVERIFY(roundTrip(*c));
        // Meaningful only after the round trip, which shows that the server has dealt with
        // "filelist" already. The pong itself is no longer in replies because take() removed it.
        QVERIFY(c->replies.isEmpty());
        QCOMPARE(m_server->logged(QStringLiteral("not logged in")), 1);

        QCOMPARE(c->login(QStringLiteral("sailor")).size(), 5);
        c->send(QStringLiteral("filelist<::>Atlantis"));
        QVERIFY(roundTrip(*c));
        QVERIFY(c->replies.isEmpty());
        QCOMPARE(m_server->logged(QStringLiteral("no build named Atlantis")), 1);

        c->send(QStringLiteral("filelist<::>Tide"));
        const QStringList fields = c->fields(QStringLiteral("filelist"));
        // The command name plus at least five records.
        QVERIFY(fields.size() > 5);
        QVERIFY(fields.contains(fileRecordFor("file", "fov:70", "\\config", "options.txt=")));
    }

    void onlineCountsFollowTheSessions() {
        QVERIFY2(startServer(1), qPrintable(m_server->error));
        auto watcher = connectedClient();
        QVERIFY(watcher);
        // This client never logs in; asking for the list is what makes the server send it the
        // counts.
        watcher->send(QStringLiteral("serverlist"));
        QVERIFY(!watcher->take(QStringLiteral("serverlist")).isEmpty());

        auto player = connectedClient();
        QVERIFY(player);
        QCOMPARE(player->login(QStringLiteral("sailor")).size(), 5);
        // The login names no build. This request is what ties the player to Tide and makes its
        // count 1.
        player->send(QStringLiteral("filelist<::>Tide"));
        QVERIFY(!player->take(QStringLiteral("filelist")).isEmpty());

        // One record per build, placeholder included, so the launcher matches them by name.
        QStringList records;
        // Reports sent before the player was counted may still show 0, so reports are read until
        // one fits. Each read waits up to 3 seconds, the whole search about 8.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList f = watcher->fields(QStringLiteral("serveronline"), 3000);
                records = f.mid(1);
                // The size is tested first, so at(1) is never reached on an empty result after a
                // time-out.
                return f.size() == 4 && f.at(1).startsWith(QLatin1String("Tide<:>1<:>"));
            },
            8000));
        QCOMPARE(commands::SplitFields(commands::kSubFieldSep, records.at(0)), (QStringList{"Tide", "1", "sailor"}));
        QCOMPARE(commands::SplitFields(commands::kSubFieldSep, records.at(1)).value(0),
                 QStringLiteral("Server not started"));
        QCOMPARE(commands::SplitFields(commands::kSubFieldSep, records.at(2)),
                 (QStringList{"Wreck", "0", ""}));  // an empty third sub-field clears the list

        // The count is also in the build list.
        watcher->send(QStringLiteral("serverlist"));
        const QStringList list = watcher->fields(QStringLiteral("serverlist"));
        // value() gives an empty string when no reply came, so the comparison below fails instead
        // of the index running out of range.
        const auto tide = buildrecord::parse(list.value(1), QStringLiteral("/games/"));
        QCOMPARE(tide.server.OnlineCount, QStringLiteral("1"));
        QCOMPARE(tide.server.UsersList, QStringLiteral("sailor\n\r"));

        player->socket.setActive(false);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList f = watcher->fields(QStringLiteral("serveronline"), 3000);
                return f.size() == 4 && f.at(1) == QLatin1String("Tide<:>0<:><:>");
            },
            8000));
        // A connection that never asked for the list is not told the counts.
        QVERIFY(player->replies.filter(QStringLiteral("serveronline")).isEmpty());
    }

private:
    // In a private section and not a slot, so Qt Test does not run it as a test. The first arg()
    // fills %1 to %4 in one pass and leaves %5 for the size, which is counted from the content:
    // "fov:70" gives 6.
    QString fileRecordFor(const char* state, const QByteArray& content, const char* path, const char* name) {
        return QStringLiteral("%1<:>%2<:>%3<:>%4<:>%5")
            .arg(QLatin1String(state), md5(content), QLatin1String(path), QLatin1String(name))
            .arg(content.size());
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop for sockets and waits
// without needing a display.
QTEST_GUILESS_MAIN(TestServerCommands)
#include "tst_commands.moc"
