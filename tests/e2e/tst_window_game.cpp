// The game failing in the window: crashing at its start, crashing after its handshake, never
// reading what the launcher answers. The window and its core run in this process, the helper
// child stands in for the Java runtime. Every case ends on a page that says how the game ended
// (and in the build's console log), with every file the launcher held while the game ran given
// back, and the next start works.

#include "TestHome.h"
#include "support/FormChild.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "gui/MainForm.h"
#include "platform/AnsiCodec.h"
#include "platform/FileHold.h"
#include "shell/SessionState.h"
#include "shell/State.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

namespace {

// The files under `folder` that this process has open.
QStringList openFilesUnder(const QString& folder) {
    const QString root = QFileInfo(folder).canonicalFilePath() + u'/';
    QStringList out;
    QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::Files | QDir::System);
    while (it.hasNext()) {
        const QString target = QFileInfo(it.next()).symLinkTarget();
        if (target.startsWith(root))
            out.append(target.mid(root.size()));
    }
    out.sort();
    return out;
}

// The build "Tide" stored on disk with an optional mod and one always on, its runtime's java
// being the helper child; protection on, as the network's version reply leaves it, and the
// game's console written to the build's log.
struct Window {
    QTemporaryDir dir;
    Launcher core;
    std::unique_ptr<TMainForm> form;
    TMinecraftServer build;
    Window() : core(testEnvironment(dir)) {
        const TConfig& c = partsOf(core).config();
        TMinecraftServer b;
        b.Name = QStringLiteral("Tide");
        b.internalName = QStringLiteral("tide");
        b.JREVersion = QStringLiteral("jre8");
        b.clVersion = 1710;
        writeFile(game(QStringLiteral("mods/a.jar.dis")), "a");
        writeFile(game(QStringLiteral("mods/b.jar")), "b");
        if (!c.buildFiles().SaveServerConfig(b))
            qFatal("build not saved");
        QDir().mkpath(c.folders().AppData + QStringLiteral("/java64/jre8/bin"));
        QFile::link(QStringLiteral(TW_FAKEGAME), c.folders().AppData + QStringLiteral("/java64/jre8/bin/java"));
        build = b;
        form = std::make_unique<TMainForm>(core);
        form->ShowPage(Page::SettingsPage);
        child<QCheckBox>(*form, "ConsoleDebug")->setChecked(true);
        form->ShowPage(Page::MainPage);
        QTest::keyClicks(child<QLineEdit>(*form, "EditLogin"), QStringLiteral("sailor"));
        child<QCheckBox>(*form, "isOffline")->click();
    }
    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString game(const QString& relative) const {
        return dir.filePath(QStringLiteral("TidewrackLauncher/tide/.minecraft/") + relative);
    }
    // The build's start as a server with protection on would make it (the switch comes only from
    // the version reply, and no server runs here), "a.jar.dis" checked on the mod page, "OK".
    bool start(const QByteArray& script) {
        writeFile(path(QStringLiteral("script")), script);
        SessionState session;
        session.build = build;
        session.gameFolder = game(QString());
        session.login = QStringLiteral("sailor");
        session.nickName = session.login;
        session.offline = true;
        session.protect = true;
        partsOf(core).ShowModSelection(session);
        if (form->currentPage() != Page::SelectPage)
            return false;
        auto* list = child<QListWidget>(*form, "SelectListBox");
        const QList<QListWidgetItem*> found = list->findItems(QStringLiteral("a.jar.dis"), Qt::MatchExactly);
        if (found.size() != 1)
            return false;
        found.first()->setCheckState(Qt::Checked);
        child<QPushButton>(*form, "btSelectPageOk")->click();
        return form->currentPage() == Page::StartGamePage;
    }
};

}  // namespace

class TestWindowGameFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void gameFails_data() {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<int>("exitValue");
        QTest::newRow("crash at start") << QByteArray("crash\n") << 139;
        QTest::newRow("crash after the handshake")
            << QByteArray("out:Start game dj\\n\nread\nout:world loaded\\n\ncrash\n") << 139;
        // The answers go into a pipe that nobody reads, and that is gone once the game has ended.
        QTest::newRow("never reads its input")
            << QByteArray("out:Start game dj\\n\nout:Start session dj\\n\nout:Start md5 dj\\n\nexit:3\n") << 3;
    }
    void gameFails() {
        QFETCH(QByteArray, steps);
        QFETCH(int, exitValue);
        Window w;
        qputenv("FAKEGAME_SCRIPT", w.path(QStringLiteral("script")).toLocal8Bit());
        const auto unset = qScopeGuard([] { qunsetenv("FAKEGAME_SCRIPT"); });
        const QString go = w.path(QStringLiteral("go"));
        const QString data = w.path(QStringLiteral("TidewrackLauncher"));

        // The game waits (as one loading its world) until the test has seen what is held.
        QVERIFY(w.start("wait:" + go.toUtf8() + '\n' + steps));
        // While it runs: the mod switched on, and the one always on, are held by the launcher.
        const QStringList held = openFilesUnder(data);
        QVERIFY2(held.contains(QStringLiteral("tide/.minecraft/mods/a.jar")), qPrintable(held.join(u' ')));
        QVERIFY(!platform::FileHold::hold(w.game(QStringLiteral("mods/a.jar"))));
        QVERIFY(writeFile(go, {}));

        // The window goes back to its main page as after any game; the build's console log says
        // how the game ended. The log is in the settings' code page.
        QTRY_COMPARE_WITH_TIMEOUT(w.form->currentPage(), Page::MainPage, 20000);
        const QString log = platform::fromAnsi(readFile(w.path(QStringLiteral("log/Tide.log"))));
        QVERIFY2(log.contains(QStringLiteral("Приложение завершило работу с кодом %1.").arg(exitValue)),
                 qPrintable(log.right(300)));
        // Every file is given back: nothing of the data folder is open, and another can hold them.
        QCOMPARE(openFilesUnder(data), QStringList());
        QCOMPARE(openFilesUnder(w.path(QStringLiteral("log"))), QStringList());
        QVERIFY(platform::FileHold::hold(w.game(QStringLiteral("mods/a.jar"))));
        QVERIFY(platform::FileHold::hold(w.game(QStringLiteral("mods/b.jar"))));

        // The next start is an ordinary one, and ends on the main page.
        QVERIFY(w.start("out:Start game dj\\n\nread\nout:hello again\\n\nexit:0\n"));
        QTRY_COMPARE_WITH_TIMEOUT(w.form->currentPage(), Page::MainPage, 20000);
        const QString after = platform::fromAnsi(readFile(w.path(QStringLiteral("log/Tide.log"))));
        QVERIFY(after.contains(QStringLiteral("hello again")));
        QVERIFY(after.contains(QStringLiteral("Приложение завершило работу с кодом 0.")));
        QCOMPARE(openFilesUnder(data), QStringList());
    }
};

QTEST_MAIN(TestWindowGameFaults)
#include "tst_window_game.moc"
