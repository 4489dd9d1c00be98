/*
 * Runs the built launcher as a child process and judges it from outside, by its exit code, its two
 * output streams and the files it leaves. The command-line cases wait for the process to end by
 * itself. The home folder case lets it run until its start-up files exist, kills it and compares
 * the settings file with a fixed list of lines. Both go through one helper that sets up the
 * environment, so that no display is needed.
 */
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The launcher as a player or a script starts it: a real child process.
class TestProcess : public QObject {
    Q_OBJECT

    static QProcess* start(const QStringList& args, QObject* parent) {
        // The parent owns the process object, so callers never delete it; it lives as long as the
        // test object.
        auto* p = new QProcess(parent);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the launcher create its window on a machine without a
        // display. The rest of the environment is inherited.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(env);
        // Returns before the child is up; a program that cannot be started shows only when the
        // caller waits for it.
        p->start(QStringLiteral(TW_LAUNCHER), args);
        return p;
    }

private Q_SLOTS:
    // The patterns are searched for, not matched whole: "--home DIR" may stand anywhere in the
    // help text, while "^$" demands a stream with no text in it. A bad command line must exit with
    // 2 and explain itself on stderr alone.
    void versionAndHelp_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutPattern");
        QTest::addColumn<QString>("stderrPattern");
        QTest::newRow("version") << QStringList{"--version"} << 0 << "^5\\.0\\.2\\.8\\n$"
                                 << "^$";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--home DIR"
                              << "^$";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "^$"
                                        << "unknown option: --frobnicate";
        QTest::newRow("home without folder") << QStringList{"--home"} << 2 << "^$"
                                             << "--home needs a folder";
    }
    void versionAndHelp() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutPattern);
        QFETCH(QString, stderrPattern);
        QProcess* p = start(args, this);
        QVERIFY(p->waitForFinished(10000));
        // Checked before the exit code, which means nothing if the process crashed.
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), exitCode);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        const QString err = QString::fromUtf8(p->readAllStandardError());
        QVERIFY2(QRegularExpression(stdoutPattern).match(out).hasMatch(), qPrintable(out));
        QVERIFY2(QRegularExpression(stderrPattern).match(err).hasMatch(), qPrintable(err));
    }

    void homeHoldsTheDataFolder() {
        QTemporaryDir home;
        QProcess* p = start({QStringLiteral("--home"), home.path()}, this);
        const QString ini = home.path() + QStringLiteral("/TidewrackLauncher/TidewrackLauncher.ini");
        // The settings file is written before the window exists; the skins when it is created.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(home.path() + QStringLiteral("/TidewrackLauncher/skin/main002.jpg")),
                                 15000);
        // Creating the files is not enough: the launcher must still be up, not have written them
        // and quit.
        QCOMPARE(p->state(), QProcess::Running);
        // A kill leaves the launcher no chance to save on exit, so the file read below is as the
        // start left it. The wait makes sure the process is gone before the file is opened.
        p->kill();
        p->waitForFinished();

        QFile f(ini);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList keys;
        // Splitting at '\n' leaves a '\r' on files with Windows line ends; trimming removes it.
        // Blank lines are dropped, so spacing between sections does not count.
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QByteArray l = line.trimmed();
            if (!l.isEmpty())
                keys.append(QString::fromLatin1(l));
        }
        // Order and spelling both count, "[accaunt]" included. Each entry is only the beginning of
        // its line: "login=" accepts any value, and "maxmemory=1" would also accept
        // "maxmemory=1024".
        const QStringList documented = {"[accaunt]",
                                        "login=",
                                        "NickName=",
                                        "UUID=11111",
                                        "[web]",
                                        "news=",
                                        "NewsType=rss",
                                        "RssLink=",
                                        "webcp=",
                                        "SkinPath=",
                                        "[application]",
                                        "jrepath=",
                                        "maxmemory=1",
                                        "permsize=1",
                                        "jrepathid=0",
                                        "allowSoftwareOpenGL=1",
                                        "UseConcMarkSweepGC=1",
                                        "CMSIncrementalMode=1",
                                        "UseAdaptiveSizePolicy=1",
                                        "UseParNewGC=1",
                                        "CICompilerCountPerCPU=1",
                                        "TieredCompilation=1",
                                        "ServerHost=",
                                        "ServerPort=8108",
                                        "WebSite=",
                                        "DnsServer=",
                                        "CodePage=1251",
                                        "GaomYtubmjRyqup=2o28k9l1h21g1p36m76q7a8y52d7p298",
                                        "GameUUID=c93a6e1f207b4a85b6d3e9f0a2c7185d",
                                        "VerifyAll=0",
                                        "UpdateKey=",
                                        "ServerTLS=0",
                                        "ServerTLSPin="};
        // Comes before the loop to keep keys.at(i) in range, and to catch extra lines that the
        // loop would not reach.
        QCOMPARE(keys.size(), documented.size());
        for (int i = 0; i < documented.size(); ++i)
            QVERIFY2(keys.at(i).startsWith(documented.at(i)), qPrintable(keys.at(i) + " vs " + documented.at(i)));
        // Starting the launcher without a login must not create the assets folder.
        QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/TidewrackLauncher/assets")));
    }
};

// The test itself needs no GUI application, since the window belongs to the child process.
QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
