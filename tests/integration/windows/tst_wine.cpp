// The Windows launcher (scripts/windows) under Wine against the demo network started here on
// Linux: the headless front end logs in, lists, synchronises the demo build into Windows folders,
// prints a Windows command line and starts the game (a stand-in javaw.exe of ours that answers the
// session handshake through the console, since Debian has no Windows Java); the window comes up
// under Xvfb and the player logs in through it; the self-update renames the running executable
// aside. Skipped, saying so, when the
// Windows build has not been made on this machine.
#include "../demo/DemoNetwork.h"
#include "TestHome.h"

#include "config/IniFile.h"
#include "support/Nginx.h"
#include "support/ScriptedServer.h"
#include "update/Signature.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>

using namespace demo;

namespace {

const QString kOut = QStringLiteral(TW_WINDOWS_OUT);
const QString kExe = kOut + QStringLiteral("/TidewrackLauncher.exe");
const QString kStandIn = kOut + QStringLiteral("/build/tests/windows/demo_javaw.exe");
const QString kWine = QStringLiteral(TW_SOURCE_DIR "/scripts/wine-run");

// A Linux path as the Windows program sees it (Wine's drive Z: is the root).
QString windowsPath(const QString& path) {
    return QStringLiteral("Z:") + QString(path).replace(u'/', u'\\');
}

QByteArray md5Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(&f);
    return h.result().toHex().toUpper();
}

struct WineRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The Windows launcher with `args` under Wine, with the variables given added; the outcome once
// it has ended.
WineRun runExe(const QString& exe, const QStringList& args, const QMap<QString, QString>& variables = {},
               int timeoutMs = 180000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TIDEWRACK_PASSWORD"})
        env.remove(QLatin1String(name));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(kWine, QStringList{exe} + args);
    p.closeWriteChannel();
    WineRun r;
    if (!p.waitForStarted(30000))
        return r;
    QSignalSpy done(&p, &QProcess::finished);
    if (p.state() != QProcess::NotRunning && !done.wait(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class TestWine final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DemoNetwork> m_net;
    QTemporaryDir m_home;

    WineRun headless(const QStringList& args, const QString& password = {}) {
        QMap<QString, QString> env;
        if (!password.isEmpty())
            env.insert(QStringLiteral("TIDEWRACK_PASSWORD"), password);
        return runExe(kExe, QStringList{QStringLiteral("--headless"), QStringLiteral("--home"),
                                        windowsPath(m_home.path())} + args,
                      env);
    }
    QString data() const { return m_home.filePath(QStringLiteral("TidewrackLauncher")); }

private Q_SLOTS:
    void initTestCase() {
        if (!QFileInfo::exists(kExe))
            QSKIP("no Windows build here: scripts/windows makes it (scripts/windows --test runs these too)");
        QVERIFY2(QFileInfo::exists(kStandIn), "scripts/windows --test builds the stand-in javaw.exe");
        QProcess boot;
        boot.start(kWine, {QStringLiteral("--boot")});
        QVERIFY(boot.waitForFinished(180000));
        m_net = std::make_unique<DemoNetwork>();
        QVERIFY2(m_net->prepareAndServe(), qPrintable(m_net->error()));
        QVERIFY2(m_net->startServer(), qPrintable(m_net->error()));
        const platform::Status pointed = m_net->pointHome(m_home.path());
        QVERIFY2(pointed, qPrintable(pointed.error()));
    }
    void cleanupTestCase() { m_net.reset(); }

    void logsInAndListsTheDemoBuild() {
        const WineRun r = headless({"--login", kLogin, "--list"}, kPassword);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("Tide\t1710\t")), qPrintable(r.out));
        QVERIFY2(r.err.contains(QStringLiteral("Вход выполнен")), qPrintable(r.err));
        QVERIFY(!r.out.contains(kPassword) && !r.err.contains(kPassword));
    }

    // Every listed file fetched from nginx with its digest right, the archives unpacked into the
    // build's folders; a second run fetches nothing.
    void synchronisesTheDemoBuild() {
        const WineRun first = headless({"--login", kLogin, "--build", "Tide", "--sync-only"}, kPassword);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err + first.out));
        QVERIFY2(first.err.contains(QStringLiteral("Загрузка 2/9 resourcepacks+.zip")), qPrintable(first.err));
        const QString game = data() + QStringLiteral("/tide/.minecraft/");
        QVERIFY(QFile::exists(data() + QStringLiteral("/assets/indexes/1.7.10.json")));
        QVERIFY(QFile::exists(game + QStringLiteral("resourcepacks/TidewrackDemo/pack.mcmeta")));
        // The build's jars as the network published them.
        int compared = 0;
        QDirIterator it(QStringLiteral(TW_DEMO_PRODUCTS "/public/tide"), {QStringLiteral("*.jar")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString published = it.next();
            const QString name = QFileInfo(published).fileName();
            QDirIterator local(game, {name}, QDir::Files, QDirIterator::Subdirectories);
            if (!local.hasNext())
                continue;
            QCOMPARE(md5Of(local.next()), md5Of(published));
            ++compared;
        }
        QVERIFY2(compared > 0, "no published jar found in the game folder");
        const WineRun second = headless({"--login", kLogin, "--build", "Tide", "--sync-only"}, kPassword);
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        QVERIFY2(!second.err.contains(QStringLiteral("Загрузка ")), qPrintable(second.err));

        // The second build from the first's files: copies, and ocean.pak patched by blocks, with
        // Windows' rules for files open and replaced.
        const WineRun reef = headless({"--login", kLogin, "--build", "Reef", "--sync-only"}, kPassword);
        QVERIFY2(reef.exitCode == 0, qPrintable(reef.err));
        QVERIFY2(reef.err.contains(QStringLiteral("(из копий: файлы 5, ")), qPrintable(reef.err));
        QVERIFY2(reef.err.contains(QStringLiteral("по блокам: файлы 1, ")), qPrintable(reef.err));
        QCOMPARE(md5Of(data() + QStringLiteral("/reef/.minecraft/ocean.pak")),
                 md5Of(QStringLiteral(TW_DEMO_PRODUCTS "/public/reef/ocean.pak")));
    }

    // The command line a Windows JVM gets: javaw.exe, backslashes, ';' between class-path entries.
    void printsAWindowsCommandLine() {
        const WineRun r = headless({"--login", kLogin, "--build", "Tide", "--print-launch-command"}, kPassword);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("\\java64\\jre17\\bin\\javaw.exe")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\\tide\\.minecraft\\bin\\*;\"")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("-Djava.library.path=\"Z:\\")), qPrintable(r.out));
        QVERIFY(!r.out.contains(QStringLiteral("/tide/")));
    }

    // The game started through its console: the stand-in asks for the session as the demo game
    // does, and its join request goes to the account server through the launcher.
    void startsTheGameAndRelaysItsHandshake() {
        const QString javaw = data() + QStringLiteral("/java64/jre17/bin/javaw.exe");
        QFile::remove(javaw);
        QVERIFY(QFile::copy(kStandIn, javaw));
        const WineRun r = headless({"--login", kLogin, "--build", "Tide", "--mods", "lanterns-1.0.jar"}, kPassword);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
        QVERIFY2(r.out.contains(QStringLiteral("Mods switched on: compass-1.0.jar, lanterns-1.0.jar\r\n")),
                 qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("Login: sailor\r\n")));
        static const QRegularExpression session(QStringLiteral("Session: [0-9a-f]{32}\r\n"));
        QVERIFY(r.out.contains(session));
        QVERIFY2(r.out.contains(QStringLiteral("Join demo-tide-1: OK\r\n")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("APPDATA: Z:\\")), qPrintable(r.out));
        QVERIFY(!r.out.contains(QStringLiteral("Start joinserver dj")));
    }

    // The window under Xvfb: the main page at its own size, a screenshot kept in the test's folder;
    // the player logs in through it, the password typed into its field and Return pressed.
    void showsTheWindowAndLogsIn() {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP("Xvfb, xdotool and imagemagick come with scripts/setup --windows");
        // A display Xvfb chooses itself (-displayfd): another test's server may hold any number.
        QProcess xvfb;
        xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 20000));
        const QString display = u':' + QString::fromLatin1(xvfb.readLine()).trimmed();
        // Wine's desktop keeps the display of the Wine server that started it, and the headless
        // runs had none: the window gets a Wine prefix, and so a server, of its own.
        QTemporaryDir prefix;
        QProcess window;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("WINEPREFIX"), prefix.filePath(QStringLiteral("wine")));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // Windows' own platform plugin, on Wine's X driver
        window.setProcessEnvironment(env);
        window.start(kWine, {kExe, QStringLiteral("--home"), windowsPath(m_home.path())});
        QVERIFY(window.waitForStarted());
        const auto xdotool = [&](const QStringList& args) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(QStringLiteral("xdotool"), args);
            p.waitForFinished(10000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        QString geometry;
        const bool shown = QTest::qWaitFor(
            [&] {
                geometry = xdotool({"search", "--onlyvisible", "--name", "Launcher", "getwindowgeometry"});
                return geometry.contains(QStringLiteral("655x373"));
            },
            150000);
        // Mapped is not yet painted: the shot waits for the first paint to reach the screen.
        QTest::qWait(3000);
        const QString shot = QStringLiteral(TW_BINARY_DIR "/tests/integration/windows/wine-window.png");
        QProcess import;
        import.setProcessEnvironment(env);
        import.start(QStringLiteral("import"), {"-window", "root", shot});
        import.waitForFinished(20000);
        QString id;  // of the block "Window 4194305 / Position: … / Geometry: 655x373"
        for (const QString& block : geometry.split(QStringLiteral("Window "), Qt::SkipEmptyParts))
            if (block.contains(QStringLiteral("655x373")))
                id = block.section(u'\n', 0, 0).trimmed();
        const int before = m_net->serverLogged(QStringLiteral("sailor logged in"));
        bool loggedIn = false;
        if (!id.isEmpty()) {
            // The password field, where the main page puts it (below the build panels, left).
            xdotool({"mousemove", "--window", id, "128", "352", "click", "1"});
            xdotool({"type", "--delay", "40", kPassword});
            xdotool({"key", "Return"});
            loggedIn = QTest::qWaitFor(
                [&] { return m_net->serverLogged(QStringLiteral("sailor logged in")) > before; }, 60000);
            QTest::qWait(2000);
            import.start(QStringLiteral("import"),
                         {"-window", "root", QStringLiteral(TW_BINARY_DIR "/tests/integration/windows/wine-window-logged-in.png")});
            import.waitForFinished(20000);
        }
        window.kill();
        window.waitForFinished(5000);
        QProcess stop;  // the prefix's own Wine server goes with it
        stop.setProcessEnvironment(env);
        stop.start(kWine, {QStringLiteral("--stop")});
        stop.waitForFinished(60000);
        xvfb.terminate();
        xvfb.waitForFinished(5000);
        QVERIFY2(shown, qPrintable(QStringLiteral("no 655x373 window: ") + geometry + QStringLiteral("; launcher: ") +
                                   QString::fromUtf8(window.readAllStandardError()).left(400)));
        QVERIFY(QFileInfo(shot).size() > 0);
        QVERIFY2(loggedIn, "the server saw no login from the window");
    }

    // The installer puts the launcher in the player's own programs folder with a Start-menu entry;
    // uninstalling leaves the player's data unless asked to remove it too.
    void installerInstallsForThePlayerAlone() {
        const QString setup = QDir(kOut).entryInfoList({QStringLiteral("TidewrackLauncher-*-setup.exe")}).value(0)
                                  .absoluteFilePath();
        QVERIFY2(!setup.isEmpty(), "scripts/windows makes the installer");
        const auto wineFolder = [](const QString& pattern) {
            QDirIterator it(QStringLiteral(TW_SOURCE_DIR "/build/windows/wine/drive_c/users"), QDir::Dirs | QDir::NoDotAndDotDot);
            while (it.hasNext()) {
                const QString candidate = it.next() + u'/' + pattern;
                if (QFileInfo::exists(candidate))
                    return candidate;
            }
            return QString();
        };
        QCOMPARE(runExe(setup, {QStringLiteral("/S")}).exitCode, 0);
        const QString folder = wineFolder(QStringLiteral("AppData/Local/Programs/Tidewrack"));
        QVERIFY2(!folder.isEmpty(), "nothing installed under AppData\\Local\\Programs");
        QCOMPARE(readAll(folder + QStringLiteral("/TidewrackLauncher.exe")), readAll(kExe));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/Uninstall.exe")));
        QVERIFY(!wineFolder(QStringLiteral("AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tidewrack/Tidewrack.lnk"))
                     .isEmpty());
        const QString settings = folder + QStringLiteral("/TidewrackLauncher/TidewrackLauncher.ini");
        QVERIFY(writeFile(settings, "[accaunt]\r\nlogin=sailor\r\n"));
        // In place (_?=), so that the run ends when the uninstaller has.
        const QString where = QStringLiteral("_?=") + windowsPath(folder);
        QCOMPARE(runExe(folder + QStringLiteral("/Uninstall.exe"), {QStringLiteral("/S"), where}).exitCode, 0);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/TidewrackLauncher.exe")));
        QVERIFY2(QFileInfo::exists(settings), "a silent uninstall keeps the player's data");
        QCOMPARE(runExe(setup, {QStringLiteral("/S")}).exitCode, 0);
        QCOMPARE(runExe(folder + QStringLiteral("/Uninstall.exe"), {QStringLiteral("/S"), QStringLiteral("/PURGE"), where})
                     .exitCode,
                 0);
        QVERIFY(!QFileInfo::exists(settings));
    }

    // A signed release replaces the running executable: the old file is renamed aside, the new one
    // starts with the same arguments and removes it. A tampered one leaves the executable alone.
    void selfUpdateRenamesTheRunningFileAside_data() {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("signed") << false;
        QTest::newRow("tampered") << true;
    }
    void selfUpdateRenamesTheRunningFileAside() {
        QFETCH(bool, tampered);
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString web = dir.filePath(QStringLiteral("web"));
        QVERIFY(QDir().mkpath(bin + QStringLiteral("/TidewrackLauncher")) && QDir().mkpath(web));
        const QString exe = bin + QStringLiteral("/TidewrackLauncher.exe");
        QVERIFY(QFile::copy(kExe, exe));
        // The release is this launcher again, marked so that the swap shows.
        QByteArray release = readAll(kExe) + QByteArray("\0tidewrack-release-marker", 25);
        const update::KeyPair key = update::generateKeyPair();
        QVERIFY(writeFile(web + QStringLiteral("/TidewrackLauncher.exe"), release));
        const QString unsignedCopy = dir.filePath(QStringLiteral("release"));
        QVERIFY(writeFile(unsignedCopy, release));
        QByteArray signature = update::signFile(unsignedCopy, key.secretKey)->toBase64() + "\n";
        if (tampered)
            release[release.size() - 1] = 'X';
        QVERIFY(writeFile(web + QStringLiteral("/TidewrackLauncher.exe"), release));
        QVERIFY(writeFile(web + QStringLiteral("/TidewrackLauncher.exe.sig"), signature));
        Nginx nginx(web);
        QVERIFY(nginx.running());

        ScriptedServer server;
        server.replies.insert(QStringLiteral("version"),
                              QStringLiteral("version<::>9.9.9.9<::>") + nginx.url(QStringLiteral("/TidewrackLauncher.exe")));
        server.replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist<::>"));
        // Once the old launcher has heard of another version, the server runs the new one's.
        connect(&server.m_server, &TCSocket::OnRead, this, [&server] {
            if (!server.named(QStringLiteral("version")).isEmpty())
                server.replies.insert(QStringLiteral("version"), QStringLiteral("version<::>5.0.2.8<::>http://u/new<::>1"));
        });
        QVERIFY(writeFile(bin + QStringLiteral("/TidewrackLauncher/TidewrackLauncher.ini"),
                          QStringLiteral("[web]\r\nRssLink=http://127.0.0.1:1/feed\r\n[application]\r\nServerHost="
                                         "127.0.0.1\r\nServerPort=%1\r\nUpdateKey=%2\r\n")
                              .arg(server.port())
                              .arg(QString::fromLatin1(key.publicKey.toBase64()))
                              .toLatin1()));
        QProcess old;
        old.start(kWine, {exe, QStringLiteral("--headless"), QStringLiteral("--list")});
        old.closeWriteChannel();
        QVERIFY(QTest::qWaitFor([&] { return old.state() == QProcess::NotRunning; }, 120000));
        const QString err = QString::fromUtf8(old.readAllStandardError());
        if (tampered) {
            QCOMPARE(old.exitCode(), 7);
            QVERIFY2(err.contains(QStringLiteral("не подписанный выпуск")), qPrintable(err));
            QCOMPARE(readAll(exe), readAll(kExe));
            QVERIFY(!QFileInfo::exists(exe + QStringLiteral(".old")));
            return;
        }
        // The new launcher asks the server again and removes the old file once the old one ended.
        QVERIFY2(QTest::qWaitFor([&] { return server.named(QStringLiteral("version")).size() >= 2; }, 120000),
                 qPrintable(err));
        QVERIFY2(QTest::qWaitFor([&] { return !QFileInfo::exists(exe + QStringLiteral(".old")); }, 60000),
                 "the old executable was not removed");
        QCOMPARE(readAll(exe), release);
        QVERIFY(!QFileInfo::exists(bin + QStringLiteral("/TidewrackLauncher.new")));
        QVERIFY(!QFileInfo::exists(bin + QStringLiteral("/update.bat")));
        // Let the new launcher finish its list before the folder goes.
        QTest::qWait(3000);
    }
};

QTEST_GUILESS_MAIN(TestWine)
#include "tst_wine.moc"
