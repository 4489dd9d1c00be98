#include "BuildHome.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A home with one build on disk whose runtime is `runtime` and whose game is the fixture class.
struct JvmHome : BuildHome {
    explicit JvmHome(const QString& runtime, const StoredValues& stored = {})
        : BuildHome(QStringLiteral("jre17"), QStringLiteral("tidewrack.fixture.TideGame"), {}, stored) {
        QDir().mkpath(G() + QStringLiteral("bin/natives"));
        QFile::copy(QStringLiteral(TW_GAME_JAR), G() + QStringLiteral("bin/tidegame.jar"));
        QDir().mkpath(config.folders().AppData + QStringLiteral("/java64"));
        QFile::link(runtime, config.folders().AppData + QStringLiteral("/java64/jre17"));
    }

    // Starts the build offline with no optional mod and waits for the game's end; returns all it printed.
    QString play(QSignalSpy& finished) {
        QSignalSpy output(&game.CMDos1(), &TMDos::output);
        if (!startOffline(QStringLiteral("sailor")))
            return QStringLiteral("<build not stored>");
        game.btSelectPageOkClick({});
        if (!finished.wait(60000) && finished.isEmpty())
            return QStringLiteral("<no end>");
        QString all;
        for (const QList<QVariant>& args : output)
            all += args.at(1).toString();
        return all;
    }
};

}  // namespace

class TestJvm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The parameter string exactly as built, every old option included, is one a JVM accepts.
    void theShippedRuntimeAcceptsTheParameterString() {
        JvmHome h{QStringLiteral(TW_OLD_RUNTIME)};
        QSignalSpy finished(&h.game, &GameSession::gameFinished);
        const QString out = h.play(finished);
        QCOMPARE(finished.size(), 1);
        QVERIFY2(finished.first().at(0).toBool(), qPrintable(out));
        QCOMPARE(finished.first().at(1).value<quint32>(), 3u);
        QCOMPARE(h.view.current, Page::MainPage);

        const game::LaunchCommand c = h.core.launchCommand();
        QVERIFY(c.params.contains(QStringLiteral("-XX:+UseConcMarkSweepGC -XX:+CMSIncrementalMode")));
        QVERIFY(c.params.contains(QStringLiteral("-XX:PermSize=256m")));
        // The game receives exactly the arguments after its main class.
        QStringList gameArgs = c.arguments.mid(c.arguments.indexOf(h.build.MainClass) + 1);
        QStringList printed;
        for (const QString& line : out.split(u'\n'))
            if (line.startsWith(QLatin1String("arg:")))
                printed.append(line.mid(4));
        QCOMPARE(printed, gameArgs);
        QVERIFY(gameArgs.contains(QStringLiteral("sailor")));
        QVERIFY(out.contains(QStringLiteral("prop:fml.ignoreInvalidMinecraftCertificates=true\n")));
        QVERIFY(out.contains(QStringLiteral("prop:java.library.path=") + h.G() + QStringLiteral("bin/natives\n")));
        QVERIFY(out.contains(QStringLiteral("env:APPDATA=") + h.R() + u'\n'));
        // The handshake over the console: the offline session.
        QVERIFY2(out.contains(QStringLiteral("session:11111\n")), qPrintable(out));
    }

    // Today's plain JVM refuses an old option: the page names it and where it comes from.
    void thePlainRuntimeRefusesAnOldOption_data() {
        QTest::addColumn<bool>("boxes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("every box on") << true
                                      << QStringList{"«-XX:+UseConcMarkSweepGC»", "флажок «UseConcMarkSweepGC»"};
        QTest::newRow("every box off") << false << QStringList{"«-XX:PermSize=256m»", "списке «PermSize»"};
    }
    void thePlainRuntimeRefusesAnOldOption() {
        QFETCH(bool, boxes);
        QFETCH(QStringList, expected);
        // Every launch switch of the settings page stored on or off.
        StoredValues switches;
        for (const QString& key : game::allSwitches())
            switches.append({key, boxes ? QStringLiteral("1") : QStringLiteral("0")});
        JvmHome h{QStringLiteral(TW_PLAIN_RUNTIME), switches};
        QSignalSpy finished(&h.game, &GameSession::gameFinished);
        const QString out = h.play(finished);
        QVERIFY2(out.contains(QStringLiteral("Unrecognized VM option")), qPrintable(out));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).value<quint32>(), 1u);
        // The end returns to the main page first; the error page follows it.
        QCOMPARE(h.view.pages.mid(h.view.pages.size() - 2), (QList<Page>{Page::MainPage, Page::ErrorPage}));
        for (const QString& piece : expected)
            QVERIFY2(h.view.errorText.contains(piece), qPrintable(h.view.errorText));
        QVERIFY(!partsOf(h.core).controller().dosStarted());
    }
};

QTEST_GUILESS_MAIN(TestJvm)
#include "tst_jvm.moc"
