// The account server through the launcher's headless front end, both as child processes on the
// demo network: the login and the build list, refused logins as the player reads them, and the
// pause after repeated failures as the launcher meets it; and a player's whole start: the demo build
// synchronised from nginx, a mod switched on, the demo game started on the fetched runtime and its
// session handshake answered by the server through the launcher.
#include "DemoNetwork.h"
#include "TestHome.h"

#include "config/IniFile.h"
#include "support/TestPki.h"

#include <QFileInfo>

using namespace demo;

namespace {

// The demo game ends a second after its handshake instead of a minute.
const QMap<QString, QString> kQuickGame{{QStringLiteral("TIDEWRACK_DEMO_SECONDS"), QStringLiteral("1")}};

}  // namespace

class TestServerHeadless final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DemoNetwork> m_net;
    std::unique_ptr<QTemporaryDir> m_home;

    HeadlessRun::Outcome run(const QStringList& args, const QString& password = {}) {
        return runLauncher(m_home->path(), args, password);
    }

    // The server again, listening with TLS with this certificate, and the launcher home pointed at
    // it with ServerTLS=1 and the pin (none when empty).
    platform::Status serveWithTls(const QString& certificate, const QString& key, const QString& pin) {
        m_net->stopServer();
        IniFile server(m_net->path(QStringLiteral("server.ini")));
        if (const platform::Status loaded = server.load(); !loaded)
            return loaded;
        m_plainServerIni = readAll(server.path());
        server.writeString(QStringLiteral("server"), QStringLiteral("TLSCertificate"), certificate);
        server.writeString(QStringLiteral("server"), QStringLiteral("TLSKey"), key);
        if (const platform::Status saved = server.save(); !saved)
            return saved;
        if (!m_net->startServer())
            return platform::fail(m_net->error());
        if (const platform::Status pointed = m_net->pointHome(m_home->path()); !pointed)
            return pointed;
        IniFile launcher(m_home->filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini")));
        if (const platform::Status loaded = launcher.load(); !loaded)
            return loaded;
        launcher.writeBool(QStringLiteral("application"), QStringLiteral("ServerTLS"), true);
        launcher.writeString(QStringLiteral("application"), QStringLiteral("ServerTLSPin"), pin);
        return launcher.save();
    }

    QByteArray m_plainServerIni;

private Q_SLOTS:
    void initTestCase() {
        m_net = std::make_unique<DemoNetwork>();
        QVERIFY2(m_net->prepareAndServe(), qPrintable(m_net->error()));
    }
    void cleanupTestCase() { m_net.reset(); }

    // A server of its own for every test: the failed-login counts live in its memory.
    void init() {
        QVERIFY2(m_net->startServer(), qPrintable(m_net->error()));
        m_home = std::make_unique<QTemporaryDir>();
        const platform::Status pointed = m_net->pointHome(m_home->path());
        QVERIFY2(pointed, qPrintable(pointed.error()));
    }
    void cleanup() {
        m_home.reset();
        m_net->stopServer();
        if (!m_plainServerIni.isEmpty()) {
            QVERIFY(writeFile(m_net->path(QStringLiteral("server.ini")), m_plainServerIni));
            m_plainServerIni.clear();
        }
    }

    // ServerTLS=1 against a server listening with TLS, its certificate pinned: one the test
    // authority signed, or a self-signed one. (Trust through the system's store is the same
    // component's other path, tested in-process, where the store can be given the test authority.)
    void logsInOverTls_data() {
        QTest::addColumn<bool>("selfSigned");
        QTest::newRow("signed by the test authority") << false;
        QTest::newRow("self-signed") << true;
    }
    void logsInOverTls() {
        QFETCH(bool, selfSigned);
        if (!TestPki::available())
            QSKIP("openssl is needed to make the test certificates");
        TestPki pki;
        QVERIFY2(pki.make(), qPrintable(pki.error()));
        const QString cert = selfSigned ? pki.strangerCertificate() : pki.serverCertificate();
        const QString key = selfSigned ? pki.strangerKey() : pki.serverKey();
        const platform::Status serving = serveWithTls(cert, key, TestPki::pin(cert));
        QVERIFY2(serving, qPrintable(serving.error()));
        const HeadlessRun::Outcome r = run({"--login", kLogin, "--list"}, kPassword);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("Tide\t1710\t")), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("Вход выполнен")), qPrintable(r.err));
        const QString log = m_net->stopServer();
        QVERIFY2(log.contains(QStringLiteral("with TLS as")), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("sailor logged in from 127.0.0.1")), qPrintable(log));
    }

    // A certificate that nobody trusted vouches for (without a pin) is refused before anything is
    // sent, and the player reads why.
    void refusesAWrongCertificate() {
        if (!TestPki::available())
            QSKIP("openssl is needed to make the test certificates");
        TestPki pki;
        QVERIFY2(pki.make(), qPrintable(pki.error()));
        const platform::Status serving = serveWithTls(pki.strangerCertificate(), pki.strangerKey(), {});
        QVERIFY2(serving, qPrintable(serving.error()));
        const HeadlessRun::Outcome r = run({"--login", kLogin, "--list", "--connect-attempts", "1"}, kPassword);
        QCOMPARE(r.exitCode, 3);
        QVERIFY2(r.err.contains(QStringLiteral("Сертификат сервера не прошёл проверку")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        const QString log = m_net->stopServer();
        QVERIFY(!log.contains(QStringLiteral("logged in")));
    }

    void logsInAndListsTheDemoBuild() {
        const HeadlessRun::Outcome r = run({"--login", kLogin, "--list"}, kPassword);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("Tide\t1710\t")), qPrintable(r.out));
        QCOMPARE(r.out.count(u'\n'), 2);
        QVERIFY2(r.out.section(u'\n', 1).startsWith(QStringLiteral("Reef\t1710\t")), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("Вход выполнен")), qPrintable(r.err));
        QVERIFY(!r.out.contains(kPassword) && !r.err.contains(kPassword));
        const QString log = m_net->stopServer();
        QVERIFY2(log.contains(QStringLiteral("sailor logged in from 127.0.0.1")), qPrintable(log));
        QVERIFY(!log.contains(kPassword));
    }

    // The player cannot tell an unknown login from a wrong password.
    void refusedLoginShowsTheServersText_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("logged");
        QTest::newRow("wrong password") << kLogin << "not-the-password"
                                        << "refused: wrong password";
        QTest::newRow("unknown login") << "nobody" << kPassword << "refused: unknown login";
    }
    void refusedLoginShowsTheServersText() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, logged);
        const HeadlessRun::Outcome r = run({"--login", login, "--list"}, password);
        QCOMPARE(r.exitCode, 4);
        // Sent as character references on the 7-bit wire, read as text.
        QVERIFY2(r.err.contains(QStringLiteral("Неверный логин или пароль.")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        const QString log = m_net->stopServer();
        QVERIFY2(log.contains(logged), qPrintable(log));
        QVERIFY(!log.contains(password));
    }

    // After five failures the right password is refused too, until the pause is over.
    void repeatedFailuresPauseTheLogin() {
        for (int i = 0; i < 5; ++i) {
            const HeadlessRun::Outcome r = run({"--login", kLogin, "--list"}, QStringLiteral("guess-%1").arg(i));
            QCOMPARE(r.exitCode, 4);
            QVERIFY2(r.err.contains(QStringLiteral("Неверный логин или пароль.")), qPrintable(r.err));
        }
        const HeadlessRun::Outcome paused = run({"--login", kLogin, "--list"}, kPassword);
        QCOMPARE(paused.exitCode, 4);
        QVERIFY2(
            paused.err.contains(QStringLiteral("Слишком много неудачных попыток входа.\nПовторите попытку через ")),
            qPrintable(paused.err));
        QVERIFY(paused.out.isEmpty());
        // Listing without a login is not held up.
        const HeadlessRun::Outcome list = run({"--list"});
        QCOMPARE(list.exitCode, 0);
        QVERIFY(list.out.startsWith(QStringLiteral("Tide\t")));
        const QString log = m_net->stopServer();
        QVERIFY2(log.contains(QStringLiteral("refused: paused after repeated failed logins")), qPrintable(log));
    }

    void synchronisesTheDemoBuildAndRelaysTheGamesHandshake() {
        const QString data = m_home->filePath(QStringLiteral("TidewrackLauncher"));
        const QString game = data + QStringLiteral("/tide/.minecraft/");
        const HeadlessRun::Outcome first =
            runLauncher(m_home->path(), {"--login", kLogin, "--build", "Tide", "--mods", "lanterns-1.0.jar"}, kPassword,
                        kQuickGame);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err + first.out));
        // Fetched in the list's order, the runtime under the name the progress gives it.
        QVERIFY2(first.err.contains(QStringLiteral("Загрузка 2/9 resourcepacks+.zip")), qPrintable(first.err));
        QVERIFY(first.err.contains(QStringLiteral("Загрузка 8/9 Lib64.jar")));
        QVERIFY(first.err.contains(QStringLiteral("Приложение завершило работу с кодом 0.")));
        QVERIFY(QFileInfo(data + QStringLiteral("/java64/jre17/bin/java")).isExecutable());
        QVERIFY(QFile::exists(data + QStringLiteral("/assets/indexes/1.7.10.json")));
        QVERIFY(QFile::exists(game + QStringLiteral("resourcepacks/TidewrackDemo/pack.mcmeta")));

        // The game ran on the fetched runtime with the chosen mod, and got the player's session.
        QVERIFY2(first.out.contains(QStringLiteral("Mods switched on: compass-1.0.jar, lanterns-1.0.jar\r\n")),
                 qPrintable(first.out));
        QVERIFY(first.out.contains(QStringLiteral("Login: sailor\r\n")));
        static const QRegularExpression session(QStringLiteral("Session: [0-9a-f]{32}\r\n"));
        QVERIFY(first.out.contains(session));
        IniFile settings(data + QStringLiteral("/TidewrackLauncher.ini"));
        QVERIFY(settings.load());
        const QString account = settings.readString(QStringLiteral("accaunt"), QStringLiteral("UUID"), {});
        QVERIFY(first.out.contains(QStringLiteral("Account: %1\r\n").arg(account)));
        QVERIFY2(first.out.contains(QStringLiteral("Join demo-tide-1: OK\r\n")), qPrintable(first.out));
        // The launcher's markers are its own business: they do not reach the game's output.
        QVERIFY(!first.out.contains(QStringLiteral("Start joinserver dj")));

        // A second start fetches nothing, keeps the player's options and the unpacked resource
        // pack, and removes what the list does not name.
        QVERIFY(writeFile(game + QStringLiteral("config/options.txt"), "fov:110\n"));
        QVERIFY(writeFile(game + QStringLiteral("mods/stray.jar"), "not ours"));
        const HeadlessRun::Outcome second =
            runLauncher(m_home->path(), {"--login", kLogin, "--build", "Tide", "--mods="}, kPassword, kQuickGame);
        QVERIFY2(second.exitCode == 0, qPrintable(second.err + second.out));
        QVERIFY2(!second.err.contains(QStringLiteral("Загрузка ")), qPrintable(second.err));
        QVERIFY2(second.out.contains(QStringLiteral("Mods switched on: compass-1.0.jar\r\n")), qPrintable(second.out));
        QVERIFY(second.out.contains(QStringLiteral("Join demo-tide-1: OK\r\n")));
        QCOMPARE(readAll(game + QStringLiteral("config/options.txt")), QByteArray("fov:110\n"));
        QVERIFY(!QFile::exists(game + QStringLiteral("mods/stray.jar")));
        QVERIFY(!QFile::exists(game + QStringLiteral("mods/lanterns-1.0.jar")));
        QVERIFY(QFile::exists(game + QStringLiteral("resourcepacks/TidewrackDemo/pack.mcmeta")));

        // The second build: the files it shares with the first are copied, its ocean.pak is made
        // from the first's and the blocks it lacks (the server indexed it at start).
        QFile::resize(m_net->path(QStringLiteral("nginx/access.log")), 0);
        const HeadlessRun::Outcome reef =
            runLauncher(m_home->path(), {"--login", kLogin, "--build", "Reef", "--sync-only"}, kPassword, kQuickGame);
        QVERIFY2(reef.exitCode == 0, qPrintable(reef.err + reef.out));
        static const QRegularExpression held(QStringLiteral(
            "Сборка «Reef» синхронизирована \\(из копий: файлы 5, [^;]+; по блокам: файлы 1, из старых версий 5МБ"));
        QVERIFY2(reef.err.contains(held), qPrintable(reef.err));
        const QString served = QString::fromUtf8(readAll(m_net->path(QStringLiteral("nginx/access.log"))));
        QVERIFY2(served.contains(QStringLiteral("GET /reef/ocean.pak.blocks HTTP/1.1\" 200")), qPrintable(served));
        QVERIFY2(served.contains(QStringLiteral("GET /reef/ocean.pak HTTP/1.1\" 206")), qPrintable(served));
        QCOMPARE(served.count(QStringLiteral("GET /reef/")), 2);  // the index and the ranges: the rest was copied
        QCOMPARE(readAll(data + QStringLiteral("/reef/.minecraft/ocean.pak")).size(), 6 * 1024 * 1024);

        const QString log = m_net->stopServer();
        QCOMPARE(log.count(QStringLiteral("joinserver for sailor from 127.0.0.1: live session")), 2);
    }
};

QTEST_GUILESS_MAIN(TestServerHeadless)
#include "tst_headless.moc"
