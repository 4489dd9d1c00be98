/*
 * Checks which words of the command line CommandLine::parse keeps for the launcher and which it
 * leaves to Qt. Each row of the table goes through one parse, and action, error, headless and
 * login are compared, so a launcher option swallowed by mistake shows up as a missing value.
 */
#include "core/CommandLine.h"

#include <QTest>

// Qt's own options travel on the same command line as the launcher's; they must neither be taken
// for the launcher's nor take one of the launcher's with them.
class TestCommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void qtOptionsLeaveTheLaunchersAlone_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("login");
        // A parser that gave -reverse a value would swallow --headless, and headless would come
        // back false.
        QTest::newRow("-reverse stands alone") << QStringList{"-reverse", "--headless", "--list"} << true << QString();
        QTest::newRow("-widgetcount stands alone")
            << QStringList{"-widgetcount", "--headless", "--login", "sam"} << true << QStringLiteral("sam");
        QTest::newRow("-platform takes its value")
            << QStringList{"-platform", "offscreen", "--headless", "--list"} << true << QString();
        // Both words belong to Qt, so nothing is left for the launcher and the action is still
        // Run.
        QTest::newRow("-style takes its value") << QStringList{"-style", "fusion"} << false << QString();
        QTest::newRow("-platform=value takes nothing more")
            << QStringList{"-platform=offscreen", "--headless", "--list"} << true << QString();
    }
    void qtOptionsLeaveTheLaunchersAlone() {
        QFETCH(QStringList, args);
        QFETCH(bool, headless);
        QFETCH(QString, login);
        const CommandLine cl = CommandLine::parse(args);
        QCOMPARE(cl.action, CommandLine::Action::Run);
        QCOMPARE(cl.error, QString());
        QCOMPARE(cl.headless, headless);
        QCOMPARE(cl.login, login);
    }

    void unknownOptionIsRefused() {
        // One letter short of --headless: a mere prefix is refused too, and the message repeats it
        // as typed.
        const CommandLine cl = CommandLine::parse({QStringLiteral("--headles")});
        QCOMPARE(cl.action, CommandLine::Action::Error);
        QCOMPARE(cl.error, QStringLiteral("unknown option: --headles"));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
