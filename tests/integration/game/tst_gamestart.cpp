#include "BuildHome.h"
#include "support/ScriptedServer.h"

#include "game/FileHolds.h"
#include "game/GameSession.h"
#include "platform/AnsiCodec.h"
#include "protocol/LauncherController.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// TW_FAKEGAME must be defined by the build as a string literal. The one program plays two parts:
// linked as java it is the game, and with a "lock:" argument it is the rival process.
const QString kFakeGame = QStringLiteral(TW_FAKEGAME);

// A second process asks for the lock on `path`: "granted" or "refused".
QString askForLock(const QString& path) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A child inherits the variable that GameHome::script sets in this process. Without it, the
    // lock argument is all this child has to act on.
    env.remove(QStringLiteral("FAKEGAME_SCRIPT"));
    p.setProcessEnvironment(env);
    p.start(kFakeGame, {QStringLiteral("lock:") + path});
    // A helper that hangs costs ten seconds and yields a text equal to neither expected answer, so
    // the comparison fails instead of blocking the run.
    if (!p.waitForFinished(10000))
        return QStringLiteral("no answer");
    // Keeps what follows the first colon, so a line "lock:granted" comes back as "granted".
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(u':', 1);
}

// A launcher home with one build on disk whose Java runtime is the helper child.
struct GameHome : BuildHome {
    // The base must be built first, because G() and installRuntime read the folders from its
    // config. The "jre8" given here has to match the folder name in installRuntime.
    explicit GameHome(LauncherController::Timings timings = {}, const StoredValues& stored = {})
        : BuildHome(QStringLiteral("jre8"), QStringLiteral("tidewrack.Game"), timings, stored) {
        QDir().mkpath(G());
        installRuntime(kFakeGame);
    }
    // This body runs before the base's members are destroyed, so held files are let go while the
    // temporary folder still exists. Unsetting the variable keeps a later test from inheriting the
    // path of a script that is gone.
    ~GameHome() {
        qunsetenv("FAKEGAME_SCRIPT");
        game::ReleaseGameFiles();
    }

    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }

    // Puts the given program where the build's runtime is looked for; an empty name leaves the
    // folder without java.
    void installRuntime(const QString& program) {
        const QString bin = config.folders().AppData + QStringLiteral("/java64/jre8/bin/");
        QDir().mkpath(bin);
        // QFile::link does not replace an existing name, so an earlier link has to go first.
        QFile::remove(bin + QStringLiteral("java"));
        if (!program.isEmpty())
            QFile::link(program, bin + QStringLiteral("java"));
    }

    // What the helper child does when the launcher starts it as the game.
    void script(const QStringList& steps) {
        // One step goes on each line, which is why callers write "\\n": the script then holds a
        // backslash and an n, and the step is not broken in two. Call this before the game starts,
        // since a child gets its environment at launch.
        const QString file = path(QStringLiteral("script"));
        writeFile(file, steps.join(u'\n').toUtf8() + '\n');
        qputenv("FAKEGAME_SCRIPT", file.toLocal8Bit());
    }

    // Joins all recorded chunks, because process output may arrive cut at any point and a text
    // searched for could span two signals.
    QString gameOutput(const QSignalSpy& spy) const {
        QString s;
        for (const QList<QVariant>& args : spy)
            s += args.at(0).toString();
        return s;
    }
};

}  // namespace

// Each test builds its own GameHome, so folders, core and script start afresh; the _data slots
// only fill tables.
class TestGameStart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void offlineGameRunsAndAnswersItsHandshakes() {
        GameHome h;
        writeFile(h.G() + QStringLiteral("mods/a.jar.dis"), "a");
        writeFile(h.G() + QStringLiteral("mods/b.jar.dis"), "b");
        // Set before startOffline saves the build, so that it is read back as the stored choice
        // and ticks b.jar.dis on the selection page.
        h.build.SelectedMods = QStringLiteral("b.jar.dis");
        h.game.options().ShowConsole = true;
        h.game.options().ConsoleDebug = true;
        // The three markers leave in a single step and may arrive as one chunk, yet each must get
        // its own answer: the helper prints its plain output only after three reads.
        h.script({"env:APPDATA", "cwd", "out:Start game dj\\nStart session dj\\nStart md5 dj\\n", "read", "read",
                  "read", "out:plain output\\n", "readq", "exit:7"});
        QSignalSpy output(&h.game, &GameSession::gameOutput);
        // Carries the handshake chunks that gameOutput leaves out. The text is the second argument
        // here, the first one in gameOutput.
        QSignalSpy everything(&h.game.CMDos1(), &TMDos::output);
        QSignalSpy finished(&h.game, &GameSession::gameFinished);

        QVERIFY(h.startOffline(QStringLiteral("sailor"), true));
        QCOMPARE(h.view.current, Page::SelectPage);
        QVERIFY(partsOf(h.core).controller().dosStarted());
        // Sorted in a copy: the checked list runs parallel to h.view.mods in its own order, and
        // the index lookup below depends on that.
        QStringList mods = h.view.mods;
        mods.sort();
        QCOMPARE(mods, (QStringList{"a.jar.dis", "b.jar.dis"}));
        QCOMPARE(h.view.checked.count(true), 1);
        QCOMPARE(h.view.checked.at(h.view.mods.indexOf(QStringLiteral("b.jar.dis"))), true);

        // Confirming the page switches the mods and launches the game. The ticked b.jar.dis
        // becomes available as b.jar, while a.jar.dis stays off.
        h.game.btSelectPageOkClick(h.view.checked);
        QCOMPARE(h.view.current, Page::StartGamePage);
        QVERIFY(h.view.gameMessage.contains(QStringLiteral("Ваш ник sailor")));
        QCOMPARE(readFile(h.G() + QStringLiteral("mods/b.jar")), QByteArray("b"));
        QVERIFY(!QFile::exists(h.G() + QStringLiteral("mods/a.jar")));
        // Switched-on mods are held offline too, while protection is on.
        QCOMPARE(game::BlockedGameFiles().paths(), QStringList{h.G() + QStringLiteral("mods/b.jar")});

        QTRY_VERIFY(h.gameOutput(output).contains(QStringLiteral("plain output")));
        QVERIFY(h.view.console.last().visible);
        // Sent only after the plain output was seen, so the helper has already taken its three
        // handshake answers and cannot mistake this line for one of them.
        h.game.relayReply(QStringLiteral("after"));
        QTRY_COMPARE(finished.size(), 1);
        // The first argument tells whether the game ran, the second is its exit status; a status
        // of 7 still counts as having run.
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(finished.first().at(1).value<quint32>(), 7u);

        QString out;
        for (const QList<QVariant>& args : everything)
            out += args.at(1).toString();
        // The game sees its own build folder as APPDATA, with the closing slash, and not the
        // launcher's data folder.
        QVERIFY2(out.contains(QStringLiteral("env:APPDATA=") + h.R() + u'\n'), qPrintable(out));
        // The helper reports a resolved working directory, so the expected path is made canonical
        // too in case the temporary folder lies behind a symbolic link.
        QVERIFY2(out.contains(QStringLiteral("cwd:") + QDir(h.G()).canonicalPath() + u'\n'), qPrintable(out));
        // Offline the session is "11111" and the account identifier the stored one.
        QVERIFY2(out.contains(QStringLiteral("got:sailor<CR>\ngot:11111<CR>\ngot:11111<CR>\n")), qPrintable(out));
        // What goes out as the game's ordinary output leaves the handshake chunks out.
        QVERIFY(h.gameOutput(output).contains(QStringLiteral("plain output")));
        QVERIFY(!h.gameOutput(output).contains(QStringLiteral("Start game dj")));

        // The end: the main page whatever the game returned (7 here), nothing held, no session in
        // progress.
        QCOMPARE(h.view.current, Page::MainPage);
        QVERIFY(!partsOf(h.core).controller().dosStarted());
        QCOMPARE(game::BlockedGameFiles().size(), 0);
        // The choice has to survive in two places, the core's list in memory and the build's
        // settings on disk.
        QCOMPARE(h.core.offlineBuilds().first().SelectedMods, QStringLiteral("b.jar.dis"));
        QCOMPARE(h.config.buildFiles().LoadServerConfig(QStringLiteral("tide"))->SelectedMods,
                 QStringLiteral("b.jar.dis"));

        // The memo shows ordinary output and hides for a chunk with a marker.
        bool sawMarker = false;
        // Without sawMarker this loop would also pass when no marker chunk had reached the view at
        // all.
        for (const RecordingView::ConsoleChunk& c : h.view.console) {
            if (c.chunk.contains(QStringLiteral(" dj"))) {
                sawMarker = true;
                QVERIFY(!c.visible);
            }
        }
        QVERIFY(sawMarker);
        // The build's console log: the start's paths and parameters, then ordinary chunks only.
        const QString log = QString::fromUtf8(readFile(h.dir.path() + QStringLiteral("/log/Tide.log")));
        // The expected separator is line feed then carriage return, in that order.
        QVERIFY2(log.contains(h.R() + QStringLiteral("\n\r") + h.config.folders().AppData +
                              QStringLiteral("/java64/jre8/bin/java")),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("plain output")));
        QVERIFY(!log.contains(QStringLiteral("Start session")));
    }

    void selectionOkWithNothingCheckedClearsTheStoredChoice() {
        GameHome h;
        writeFile(h.G() + QStringLiteral("mods/a.jar.dis"), "a");
        // Stored names are joined by "<::>". The second has no file on disk, so the page offers
        // one entry, already ticked, and the stale name gets no row.
        h.build.SelectedMods = QStringLiteral("a.jar.dis<::>gone.jar.dis");
        h.script({"exit:0"});
        QVERIFY(h.startOffline(QStringLiteral("sailor")));
        QCOMPARE(h.view.checked, QList<bool>{true});
        QSignalSpy finished(&h.game, &GameSession::gameFinished);
        // An unticked row must overwrite the stored choice with an empty one; keeping the old
        // value would switch the mod on again at the next start.
        h.game.btSelectPageOkClick({false});
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(h.config.buildFiles().LoadServerConfig(QStringLiteral("tide"))->SelectedMods, QString());
    }

    // While the game runs another process is refused the lock on every held file, and granted
    // it once the game has ended.
    void heldFilesRefuseAnotherProcessUntilTheGameEnds() {
        GameHome h;
        const QString go = h.path(QStringLiteral("go"));
        writeFile(h.G() + QStringLiteral("mods/a.jar"), "a");
        writeFile(h.G() + QStringLiteral("mods/b.jar.dis"), "b");
        writeFile(h.G() + QStringLiteral("mods/cheat.jar"), "c");
        writeFile(h.G() + QStringLiteral("stale.txt"), "s");
        // The list names a.jar and b.jar.dis but neither cheat.jar nor stale.txt. Those two get
        // held as they lie, b.jar is held once switched on, and the listed a.jar stays free.
        const game::ATFileCheck fileList = {
            {"mods", "", "", "dir", ""},
            {"a.jar", "\\mods", "A", "file", "1"},
            {"b.jar.dis", "\\mods", "B", "file", "1"},
        };
        // The helper waits for the "go" file, so the lock checks below meet a game that is surely
        // still running.
        h.script({"out:running\\n", "wait:" + go, "exit:0"});
        QSignalSpy output(&h.game, &GameSession::gameOutput);
        QSignalSpy finished(&h.game, &GameSession::gameFinished);

        partsOf(h.core).ShowModSelection(h.session(false, true), fileList);
        QCOMPARE(h.view.mods, QStringList{"b.jar.dis"});
        h.game.btSelectPageOkClick({true});
        QTRY_VERIFY(h.gameOutput(output).contains(QStringLiteral("running")));

        const QStringList held = {h.G() + QStringLiteral("stale.txt"), h.G() + QStringLiteral("mods/cheat.jar"),
                                  h.G() + QStringLiteral("mods/b.jar")};
        for (const QString& f : held)
            QCOMPARE(askForLock(f), QStringLiteral("refused"));
        QCOMPARE(askForLock(h.G() + QStringLiteral("mods/a.jar")), QStringLiteral("granted"));
        // Three files are refused but this list counts two, so it cannot stand for the whole set
        // of holds.
        QCOMPARE(h.game.blockedfiles().size(), 2);
        // A second selection while the game runs changes nothing.
        partsOf(h.core).ShowModSelection(h.session(false, true), fileList);
        QCOMPARE(h.view.current, Page::StartGamePage);
        QCOMPARE(h.game.blockedfiles().size(), 2);

        // Opening for writing creates the file, and the temporary object closes it at the end of
        // the statement; its appearance lets the helper exit.
        QFile(go).open(QIODevice::WriteOnly);
        QTRY_COMPARE(finished.size(), 1);
        for (const QString& f : held)
            QCOMPARE(askForLock(f), QStringLiteral("granted"));
        QCOMPARE(h.game.blockedfiles().size(), 0);
        QCOMPARE(h.view.current, Page::MainPage);
    }

    // The reply to checkserver arrives under a different name, cserver, while joinserver keeps its
    // own. Matching replies by the command sent would lose the first.
    void relayThroughTheAccountServer_data() {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("replyName");
        QTest::newRow("check server, answered as cserver") << "Start checkserver dj"
                                                           << "checkserver"
                                                           << "cserver";
        QTest::newRow("join server, answered as joinserver") << "Start joinserver dj"
                                                             << "joinserver"
                                                             << "joinserver";
    }
    void relayThroughTheAccountServer() {
        QFETCH(QString, marker);
        QFETCH(QString, command);
        QFETCH(QString, replyName);
        ScriptedServer server;
        LauncherController::Timings t;
        t.connectFirst = 10;
        t.ping = 60000;
        GameHome h(t, server.address());
        // The replies must be in place before core.start(), as the core begins talking to the
        // server from there. "<::>" separates the parts of a message and "<:>" the fields inside a
        // build record.
        server.replies.insert(QStringLiteral("version"), QStringLiteral("version<::>5.0.2.8<::>http://u/new<::>0"));
        const QStringList record = {
            "Tide", "mc", "25565", "http://127.0.0.1:1/tide", "256m", "1g", "1", "java", "jre8", "tide",
            "1710", "0",  "0"};
        server.replies.insert(QStringLiteral("serverlist"),
                              QStringLiteral("serverlist<::>") + record.join(QStringLiteral("<:>")));
        // The values sess-1 and uuid-abc come back in the relayed command checked below, which
        // ties the relay to this sign-in.
        server.replies.insert(QStringLiteral("auth"),
                              QStringLiteral("auth<::>sess-1<::>uuid-abc<::>60000<::>bmljaw=="));
        server.replies.insert(command, replyName + QStringLiteral("<::>OK-7f3a"));
        h.core.start();
        QTRY_VERIFY(partsOf(h.core).controller().state().ServerList);
        h.core.login(QStringLiteral("sailor"), QStringLiteral("pw"));
        QTRY_VERIFY(h.core.signedIn());

        // The game's own data follows the marker directly: "Start checkserver dj7f3a" must reach
        // the server with 7f3a as its last part.
        h.script({"out:" + marker + "7f3a\\n", "read", "exit:0"});
        QSignalSpy output(&h.game, &GameSession::gameOutput);
        QSignalSpy finished(&h.game, &GameSession::gameFinished);
        // This session has an empty login, so the name "sailor" in the relayed command can only
        // come from the sign-in above.
        partsOf(h.core).ShowModSelection(h.session(false, false));
        h.game.btSelectPageOkClick({});
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(server.received.filter(command + QStringLiteral("<::>")),
                 QStringList{command + QStringLiteral("<::>sailor<::>sess-1<::>uuid-abc<::>7f3a")});
        // The server's reply loses its name and reaches the game as one line, OK-7f3a, ended by a
        // carriage return. The marker itself does not show up in the ordinary output.
        QCOMPARE(h.gameOutput(output), QStringLiteral("got:OK-7f3a<CR>\n"));
    }

    // A start that comes to nothing shows why on the error page and ends the session: no session
    // in progress, nothing held.
    void startsThatComeToNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("text");
        QTest::newRow("no runtime") << "no runtime"
                                    << "Не удалось запустить игру";
        QTest::newRow("no game folder") << "no game folder"
                                        << "Не удалось запустить игру";
        QTest::newRow("skins cannot be removed") << "skins"
                                                 << "Код ошибки : 6415";
        QTest::newRow("main class that would add options") << "main class"
                                                           << "«MainClass»";
    }
    // The how column picks the obstacle set up below and text is a piece of the expected message;
    // everything after the setup is the same for each row.
    void startsThatComeToNothing() {
        QFETCH(QString, how);
        QFETCH(QString, text);
        GameHome h;
        writeFile(h.G() + QStringLiteral("mods/a.jar.dis"), "a");
        // Empty while no file is locked. It and the guard are declared after h, so they are dealt
        // with before h removes its temporary folder.
        QString locked;
        // The temporary folder must be removable again, whatever the test's outcome.
        const auto restore = qScopeGuard([&] {
            if (locked.isEmpty())
                return;
            // Root locks the file with the immutable flag and other users through the folder's
            // permissions, so the flag is taken off only for root.
            if (::geteuid() == 0)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
            QFile::setPermissions(h.config.folders().AssetsPath + QStringLiteral("/skins"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        if (how == QLatin1String("no runtime")) {
            h.installRuntime(QString());
        } else if (how == QLatin1String("no game folder")) {
            // G() spells out "tide" whatever this name is, so the game folder made by the fixture
            // no longer belongs to the build.
            h.build.internalName = QStringLiteral("other");
        } else if (how == QLatin1String("skins")) {
            h.build.isAsset = true;
            locked = h.config.folders().AssetsPath + QStringLiteral("/skins/steve.png");
            writeFile(locked, "png");
            // Deleting a file needs write permission on its folder, so a read-only folder is
            // enough for an ordinary user. Root passes over permission bits and needs the
            // immutable flag, which some file systems do not support; the row is then skipped.
            if (::geteuid() != 0) {
                QFile::setPermissions(h.config.folders().AssetsPath + QStringLiteral("/skins"),
                                      QFile::ReadOwner | QFile::ExeOwner);
            } else if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) != 0) {
                // The flag was not set, so the guard has nothing to undo.
                locked.clear();
                QSKIP("no way to make a file that root cannot delete here");
            }
        } else {
            // Split at the space, this value would hand the runtime a second argument, an option
            // of its own.
            h.build.MainClass = QStringLiteral("a.B -javaagent:evil.jar");
        }
        h.script({"out:started\\n", "exit:0"});
        QSignalSpy output(&h.game, &GameSession::gameOutput);
        QSignalSpy finished(&h.game, &GameSession::gameFinished);
        QVERIFY(h.startOffline(QStringLiteral("sailor"), true));
        // Ticks the one mod with protection on, so there was something to hold and the empty list
        // checked below means something.
        h.game.btSelectPageOkClick({true});
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(h.view.current, Page::ErrorPage);
        QVERIFY2(h.view.errorText.contains(text), qPrintable(h.view.errorText));
        QVERIFY(!partsOf(h.core).controller().dosStarted());
        QCOMPARE(game::BlockedGameFiles().size(), 0);
        // The script would print "started" at once, so no output shows that the helper never ran.
        QVERIFY(output.isEmpty());
    }

    // Only the skins folder may go: the index file beside it, named after the build's assetsIndex,
    // has to remain.
    void skinsAreClearedBeforeTheStart() {
        GameHome h;
        h.build.isAsset = true;
        writeFile(h.config.folders().AssetsPath + QStringLiteral("/skins/steve.png"), "png");
        writeFile(h.config.folders().AssetsPath + QStringLiteral("/indexes/1.7.10.json"), "{}");
        h.script({"exit:0"});
        QSignalSpy finished(&h.game, &GameSession::gameFinished);
        QVERIFY(h.startOffline(QStringLiteral("sailor")));
        h.game.btSelectPageOkClick({});
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!QFileInfo::exists(h.config.folders().AssetsPath + QStringLiteral("/skins")));
        QVERIFY(QFileInfo::exists(h.config.folders().AssetsPath + QStringLiteral("/indexes/1.7.10.json")));
        QCOMPARE(finished.first().at(0).toBool(), true);
    }
};

// No window system is needed, since RecordingView takes the place of the pages. The .moc include
// must stay because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestGameStart)
#include "tst_gamestart.moc"
