/*
 * Runs the launcher as a separate process with a temporary home and checks its exit code, its two
 * output streams and the requests that reach a scripted account server. Network holds that server
 * with one prepared reply per request name, and a test replaces a reply before its run to provoke
 * another outcome. The usual order is to point the home at the server's port, build a Run, call
 * finish() and only then read exitCode, out and err. Results belong on standard output, while
 * progress and errors belong on standard error, and the tests check the two separately.
 */
#include "support/BuildRecordFixture.h"
#include "support/HeadlessRun.h"
#include "support/Ports.h"
#include "support/ScriptedServer.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The leak checks search for the first four characters, so a changed value needs those searches
// changed with it.
const QString kPassword = QStringLiteral("Sea-Secret-77");

// Encodes the UTF-8 bytes, so names outside Latin-1 survive as well.
QString b64(const QString& s) {
    return QString::fromLatin1(s.toUtf8().toBase64());
}

// The designated fields have to follow the order in which BuildRecordFields declares them. The
// 1710 expected by the list tests is not set here, so it comes from the fixture's own defaults.
QString record(const QString& name, const QString& internalName, const QString& online, const QString& description) {
    return BuildRecordFields{.name = name,
                             .internalName = internalName,
                             .online = online,
                             .players = QStringLiteral("anna"),
                             .description = description}
        .text();
}

// Runs the launcher with the password in its environment (a null password: none there).
struct Run : HeadlessRun {
    Run(const QTemporaryDir& home, const QStringList& args, const QString& password = {}, const QByteArray& input = {})
        : HeadlessRun(home.path(), args, {{QStringLiteral("TIDEWRACK_PASSWORD"), password}}, input) {}
};

// Returns void because QVERIFY leaves its function with a plain return.
void pointHomeAt(const QTemporaryDir& home, int port) {
    QVERIFY(HeadlessRun::pointHomeAt(home.path(), port));
}

// A reply is looked up by request name and starts with that same name, followed by fields
// separated by <::>. Inserting under an existing key replaces the default.
struct Network {
    ScriptedServer server;
    Network() {
        // The number has to be one the launcher accepts as its own version; with another, such as
        // 9.9, the run ends with 7 before any list is requested.
        server.replies.insert(QStringLiteral("version"), QStringLiteral("version<::>5.0.2.8<::>http://u/new"));
        // The first entry is a placeholder, not a build record, and must not be printed. The tag
        // and the &amp; in the descriptions are there to be turned into plain text.
        server.replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist<::>Server not started<::>") +
                                                                record("Tide", "tide", "3", "<b>Calm</b> seas") +
                                                                "<::>" +
                                                                record("Wreck", "wreck", "0", "Deep &amp; dark"));
        // The last field carries the name in base64.
        server.replies.insert(QStringLiteral("auth"),
                              QStringLiteral("auth<::>sess-9<::>uuid-1<::>60000<::>") + b64("Sailor"));
    }
};

}  // namespace

// The exit codes checked here are 0 for success, 2 for a usage error, 3 for no connection, 4 for a
// refused login and 7 for a version mismatch.
class TestHeadless : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void logsInAndListsTheBuilds() {
        Network net;
        QTemporaryDir home;
        pointHomeAt(home, net.server.port());
        Run run(home, {"--login", "sailor", "--list"}, kPassword);
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 0);
        // Placeholders are not offered; descriptions are plain text.
        QCOMPARE(run.out, QStringLiteral("Tide\t1710\t3\tCalm seas\nWreck\t1710\t0\tDeep & dark\n"));
        // Progress goes to standard error, so standard output holds nothing but the tab-separated
        // rows.
        QVERIFY2(run.err.contains(QStringLiteral("Соединение с сервером…")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("Вход…")), qPrintable(run.err));
        // value(0) gives an empty string when no request came, so the comparison fails instead of
        // reading past the end. Only the request name, login and password are compared; later
        // fields are left out.
        QCOMPARE(net.server.named("auth").value(0).section(QStringLiteral("<::>"), 0, 2),
                 QStringLiteral("auth<::>sailor<::>") + kPassword);
        // The list printed is the one that came after the login.
        QCOMPARE(net.server.named("serverlist").size(), 2);
    }

    void listWithoutLoginPrintsThePublishedBuilds() {
        Network net;
        QTemporaryDir home;
        pointHomeAt(home, net.server.port());
        Run run(home, {"--list"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith(QStringLiteral("Tide\t")));
        // Without --login no auth request may be sent at all.
        QVERIFY(net.server.named("auth").isEmpty());
    }

    void refusedLoginEndsWithFourAndTheServersText() {
        Network net;
        // Cyrillic travels as character references on the 7-bit wire.
        net.server.replies.insert(QStringLiteral("auth"),
                                  QStringLiteral("auth<::>&#1053;&#1077;&#1074;&#1077;&#1088;&#1085;&#1099;&#1081; "
                                                 "&#1087;&#1072;&#1088;&#1086;&#1083;&#1100;<br />Try again"));
        QTemporaryDir home;
        pointHomeAt(home, net.server.port());
        Run run(home, {"--login", "sailor", "--list"}, QStringLiteral("wrong"));
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 4);
        // The references are decoded (&#1053; is "Н") and <br /> becomes a line end.
        QVERIFY2(run.err.contains(QStringLiteral("Неверный пароль\nTry again\n")), qPrintable(run.err));
        // A refused login prints no rows, although --list was given and a list is available
        // without a login.
        QVERIFY(run.out.isEmpty());
    }

    void noServerEndsWithThreeAfterTheAttempts() {
        QTemporaryDir home;
        const int port = closedPort();
        pointHomeAt(home, port);
        // One attempt is enough, since nothing listens on the port.
        Run run(home, {"--list", "--connect-attempts", "1"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 3);
        QVERIFY2(
            run.err.contains(QStringLiteral("Нет соединения с сервером.\nПопробуйте запустить лаунчер через 5 минут")),
            qPrintable(run.err));
        // The message has to name the address that was tried.
        QVERIFY2(run.err.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(run.err));
    }

    // An address that takes the connection and closes it before the seed (a balancer with every
    // instance down) is a failed attempt like a refused one: the run ends after the attempts.
    void serverThatClosesBeforeTheSeedEndsWithThree() {
        QTcpServer closer;
        QVERIFY(closer.listen(QHostAddress::LocalHost));
        int accepted = 0;
        connect(&closer, &QTcpServer::newConnection, this, [&] {
            // One newConnection signal may stand for several waiting sockets, so the loop takes
            // them all.
            while (QTcpSocket* s = closer.nextPendingConnection()) {
                ++accepted;
                // Drops the connection at once, before a single byte has been sent. The socket
                // itself is freed later, from the event loop.
                s->abort();
                s->deleteLater();
            }
        });
        QTemporaryDir home;
        pointHomeAt(home, closer.serverPort());
        Run run(home, {"--list", "--connect-attempts", "2"});
        QVERIFY(run.finish(60000));
        QCOMPARE(run.exitCode, 3);
        // Each of the two attempts has to open exactly one connection.
        QCOMPARE(accepted, 2);
        QVERIFY2(run.err.contains(QStringLiteral("Нет соединения с сервером")), qPrintable(run.err));
        // The text about a restarted server must not appear for a connection that never got as far
        // as the seed.
        QVERIFY2(!run.err.contains(QStringLiteral("Сервер перезагрузился")), qPrintable(run.err));
    }

    void anotherVersionEndsWithSeven() {
        Network net;
        net.server.replies.insert(QStringLiteral("version"), QStringLiteral("version<::>9.9<::>http://u/new"));
        QTemporaryDir home;
        pointHomeAt(home, net.server.port());
        Run run(home, {"--list"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 7);
        QVERIFY2(run.err.contains(QStringLiteral("9.9")), qPrintable(run.err));
        // The version is checked first: after a mismatch the build list is not even requested.
        QVERIFY(net.server.named("serverlist").isEmpty());
    }

    void offlineListsTheBuildsOnDisk() {
        QTemporaryDir home;
        QDir().mkpath(home.filePath(QStringLiteral("TidewrackLauncher/local")));
        QFile ini(home.filePath(QStringLiteral("TidewrackLauncher/local/local.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The file lies in a folder named like its section. It has no online count, so the third
        // column is "-", and the <i> tags are removed.
        ini.write("[local]\r\nName=Local Tide\r\nclVersion=1122\r\ndescription=<i>kept</i>\r\n");
        ini.close();
        Run run(home, {"--offline", "--list"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Local Tide\t1122\t-\tkept\n"));
        // No connection may even be announced in offline mode.
        QVERIFY2(!run.err.contains(QStringLiteral("Соединение")), qPrintable(run.err));
    }

    void usageErrorsEndWithTwo_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing to do") << QStringList{} << "needs something to do";
        QTest::newRow("attempts not a number") << QStringList{"--list", "--connect-attempts", "x"} << "whole number";
        QTest::newRow("offline with login") << QStringList{"--offline", "--login", "a"} << "needs no --login";
    }
    void usageErrorsEndWithTwo() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir home;
        Run run(home, args);
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 2);
        // Only a fragment is matched, so the wording around it may change.
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    }

    // The password from the environment and from a line of standard input: in no output, in no
    // file under the home.
    void passwordStaysInMemory_data() {
        QTest::addColumn<bool>("fromInput");
        QTest::newRow("environment") << false;
        QTest::newRow("standard input") << true;
    }
    void passwordStaysInMemory() {
        QFETCH(bool, fromInput);
        Network net;
        QTemporaryDir home;
        pointHomeAt(home, net.server.port());
        // A null password leaves the variable out of the environment, so in the second row the
        // line on standard input is the only source.
        Run run(home, {"--login", "sailor", "--list"}, fromInput ? QString() : kPassword,
                fromInput ? kPassword.toUtf8() + "\n" : QByteArray());
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 0);
        // Shows that the password was really used; without this, its absence elsewhere would prove
        // nothing.
        QVERIFY(net.server.named("auth").value(0).contains(kPassword));
        QVERIFY(!run.out.contains(QStringLiteral("Sea-")) && !run.err.contains(QStringLiteral("Sea-")));
        int files = 0;
        // Hidden entries have to be asked for, or files starting with a dot would escape the
        // search.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            // Looks for the base64 form too, since a file could hold the password encoded.
            QVERIFY2(!bytes.contains("Sea-") && !bytes.contains(kPassword.toUtf8().toBase64()),
                     qPrintable(f.fileName()));
            ++files;
        }
        // Guards against an empty home, in which the loop would pass without checking anything.
        QVERIFY(files >= 1);
    }

    void missingPasswordIsAUsageError() {
        QTemporaryDir home;
        // Nothing listens on this port, so ending with 2 and not 3 shows that the missing password
        // is reported ahead of any connection failure.
        pointHomeAt(home, closedPort());
        Run run(home, {"--login", "sailor", "--list"});
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains(QStringLiteral("no password")), qPrintable(run.err));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
