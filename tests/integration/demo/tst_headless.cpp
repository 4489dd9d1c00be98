// The account server through the launcher's headless front end, both as child processes on the
// demo network: the login and the build list, refused logins as the player reads them, and the
// pause after repeated failures as the launcher meets it.
#include "DemoNetwork.h"

using namespace demo;

class TestServerHeadless final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DemoNetwork> m_net;
    std::unique_ptr<QTemporaryDir> m_home;

    LauncherRun run(const QStringList& args, const QString& password = {}) {
        return runLauncher(m_home->path(), args, password);
    }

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
        QString why;
        QVERIFY2(m_net->pointHome(m_home->path(), &why), qPrintable(why));
    }
    void cleanup() {
        m_home.reset();
        m_net->stopServer();
    }

    void logsInAndListsTheDemoBuild() {
        const LauncherRun r = run({"--login", kLogin, "--list"}, kPassword);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("Tide\t1710\t")), qPrintable(r.out));
        QCOMPARE(r.out.count(u'\n'), 1);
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
        const LauncherRun r = run({"--login", login, "--list"}, password);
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
            const LauncherRun r = run({"--login", kLogin, "--list"}, QStringLiteral("guess-%1").arg(i));
            QCOMPARE(r.exitCode, 4);
            QVERIFY2(r.err.contains(QStringLiteral("Неверный логин или пароль.")), qPrintable(r.err));
        }
        const LauncherRun paused = run({"--login", kLogin, "--list"}, kPassword);
        QCOMPARE(paused.exitCode, 4);
        QVERIFY2(
            paused.err.contains(QStringLiteral("Слишком много неудачных попыток входа.\nПовторите попытку через ")),
            qPrintable(paused.err));
        QVERIFY(paused.out.isEmpty());
        // Listing without a login is not held up.
        const LauncherRun list = run({"--list"});
        QCOMPARE(list.exitCode, 0);
        QVERIFY(list.out.startsWith(QStringLiteral("Tide\t")));
        const QString log = m_net->stopServer();
        QVERIFY2(log.contains(QStringLiteral("refused: paused after repeated failed logins")), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestServerHeadless)
#include "tst_headless.moc"
