/*
 * Starts TConfig on a temporary home and checks what reaches memory, the settings file and the
 * lists of problems. Constructing TConfig is already a full start: it reads the file, sets the
 * process-wide code page, fills gaps with defaults and saves, so a test must lay down its input
 * first. Later changes go in through setAccount() or TConfigTestAccess and reach the disk with
 * Save(). Trouble with files and refused values are gathered separately, in the files and notices
 * of KeptProblems. firstStartFile() is the shared reference, used both as expected output and as
 * input that needs no change.
 */
#include "TestHome.h"

#include "config/SettingsTable.h"
#include "config/TConfig.h"
#include "config/private/TConfigTestAccess.h"
#include "platform/AnsiCodec.h"
#include "platform/BuildInfo.h"
#include "platform/FileStamp.h"

#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The exact bytes a start writes into an empty home, with CRLF line ends and the keys in table
// order. The build's own addresses and keys come from buildinfo, while the other defaults are
// spelled out, so changing one in the settings table makes the comparison fail until it is changed
// here too. A new written setting needs its line at the matching place.
QByteArray firstStartFile() {
    const QByteArray web = buildinfo::kDefaultWebSite;
    return QByteArray(
               "[accaunt]\r\n"
               "login=\r\n"
               "NickName=\r\n"
               "UUID=11111\r\n"
               "[web]\r\n") +
           "news=" + web + "/rsslauncher\r\n" +
           "NewsType=rss\r\n"
           "RssLink=" +
           web + "/ru/?format=feed&type=rss\r\n" + "webcp=" + web + "/cp/index.php\r\n" + "SkinPath=" + web +
           "/launcher/skin/\r\n" +
           "[application]\r\n"
           "jrepath=c:\\Program Files\\Java\\jre7\\bin\\javaw.exe\r\n"
           "maxmemory=1\r\n"
           "permsize=1\r\n"
           "jrepathid=0\r\n"
           "allowSoftwareOpenGL=1\r\n"
           "UseConcMarkSweepGC=1\r\n"
           "CMSIncrementalMode=1\r\n"
           "UseAdaptiveSizePolicy=1\r\n"
           "UseParNewGC=1\r\n"
           "CICompilerCountPerCPU=1\r\n"
           "TieredCompilation=1\r\n"
           "ServerHost=" +
           buildinfo::kDefaultServerHost + "\r\nServerPort=8108\r\n" + "WebSite=" + web + "\r\n" +
           "DnsServer=" + buildinfo::kDefaultDnsServer + "\r\n" +
           "CodePage=1251\r\n"
           "GaomYtubmjRyqup=2o28k9l1h21g1p36m76q7a8y52d7p298\r\n"
           "GameUUID=c93a6e1f207b4a85b6d3e9f0a2c7185d\r\n"
           "VerifyAll=0\r\n"
           "UpdateKey=" +
           buildinfo::kDefaultUpdateKey + "\r\n" +
           "ServerTLS=0\r\n"
           "ServerTLSPin=\r\n";
}

// The application name appears twice, as the folder and as the file;
// renamedExecutableUsesItsOwnFiles() shows that both follow it. Tests write to this path before
// constructing TConfig.
QString settingsFile(const QTemporaryDir& home) {
    return home.filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini"));
}

}  // namespace

class TestSettings final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A start switches the code page of the whole process, for example to 1252 in
    // codePageDecidesDecoding(). Without the reset that choice would carry over into the next data
    // row or test.
    void cleanup() { platform::setAnsiCodePage(1251); }

    void firstStartWritesEveryKey() {
        QTemporaryDir home;
        // A runtime that the search finds: its position is written only by a later save.
        QVERIFY(writeFile(home.filePath("jvm/jdk/bin/java"), "#!/bin/sh\n"));
        KeptProblems told;
        TConfig config(testEnvironment(home, &told));

        // The joined list is the failure message, so a failing run shows which file was in
        // trouble.
        QVERIFY2(told.files.isEmpty(), qPrintable(told.files.join('\n')));
        QCOMPARE(readFile(settingsFile(home)), firstStartFile());
        const QString data = home.filePath("TidewrackLauncher");
        QCOMPARE(config.folders().AppData, data);
        QCOMPARE(config.folders().ConfigFileName, settingsFile(home));
        // The endings differ and matter to code that appends names: the skin and game paths end
        // with a slash, the assets path does not.
        QCOMPARE(config.folders().SkinLocalPath, data + "/skin/");
        QCOMPARE(config.folders().AssetsPath, data + "/assets");
        QCOMPARE(config.folders().GamePath, data + "/");
        // A start creates the skin folder but leaves the assets folder uncreated.
        QVERIFY(QFileInfo(config.folders().SkinLocalPath).isDir());
        QVERIFY(!QFileInfo::exists(config.folders().AssetsPath));
        QCOMPARE(config.HardwareId(), QStringLiteral("TEST-HARDWARE-ID"));
        QVERIFY(config.Is64Bit());
        QCOMPARE(config.stored().UUID, QStringLiteral("11111"));
        QCOMPARE(config.stored().MaxMemory, 1);
        QCOMPARE(config.stored().PermSize, 1);
        QVERIFY(config.stored().allowSoftwareOpenGL && config.stored().UseConcMarkSweepGC &&
                config.stored().CMSIncrementalMode && config.stored().UseAdaptiveSizePolicy &&
                config.stored().UseParNewGC && config.stored().CICompilerCountPerCPU &&
                config.stored().TieredCompilation);
    }

    // The table is the settings file: its written rows, in order, with their defaults, are what a
    // first start writes; the launch switches keep the command line's order and the page's.
    void tableIsTheSettingsFile() {
        // Defaults of the web settings are built from the site address, so defaultValue() takes it
        // as an argument.
        const QString site = QString::fromUtf8(buildinfo::kDefaultWebSite);
        QByteArray file;
        QString section;
        for (const settings::Setting& s : settings::table()) {
            // Skipped before the section is looked at, so a setting that is only read can neither
            // add a line nor open a section.
            if (s.readOnly)
                continue;
            // A header is written whenever the section differs from that of the previous row. Rows
            // of one section must therefore stand together in the table; a stray one would repeat
            // its header and break the comparison.
            if (section != QLatin1String(s.section)) {
                section = QLatin1String(s.section);
                file += "[" + section.toUtf8() + "]\r\n";
            }
            file += QByteArray(s.key) + "=" + s.defaultValue(site).toUtf8() + "\r\n";
        }
        // Ties the table to the hand-written reference, which firstStartWritesEveryKey() in turn
        // compares with the file on disk.
        QCOMPARE(file, firstStartFile());

        QStringList commandLine;
        for (const settings::Setting* s : settings::launchSwitches()) {
            // Values are kept as text in the table, so a switch that is on by default has the
            // string "1".
            QCOMPARE(s->defaultValue(site), QStringLiteral("1"));
            commandLine << QLatin1String(s->key);
        }
        QCOMPARE(commandLine, (QStringList{"allowSoftwareOpenGL", "UseConcMarkSweepGC", "CMSIncrementalMode",
                                           "UseAdaptiveSizePolicy", "UseParNewGC", "CICompilerCountPerCPU",
                                           "TieredCompilation"}));
        QStringList page;
        for (const settings::Setting* s : settings::pageSwitches())
            page << QLatin1String(s->caption);
        // The same seven names as above, but UseConcMarkSweepGC and UseAdaptiveSizePolicy trade
        // the second and fourth places. Sorting one list to match the other would break this test.
        QCOMPARE(page, (QStringList{"allowSoftwareOpenGL", "UseAdaptiveSizePolicy", "CMSIncrementalMode",
                                    "UseConcMarkSweepGC", "UseParNewGC", "CICompilerCountPerCPU", "TieredCompilation"}));

        // Read, never written: the download connections.
        const settings::Setting* connections = settings::find(QStringLiteral("DownloadConnections"));
        QVERIFY(connections && connections->readOnly);
        QCOMPARE(connections->defaultValue(site), QStringLiteral("8"));
        // Read from where an operator places it, written where the file format has it.
        QCOMPARE(QLatin1String(settings::find(QStringLiteral("SkinPath"))->readSection), QLatin1String("application"));
    }

    // The window's placement and anything written by hand share the file: a start rewrites only
    // what changed, in place.
    void saveKeepsForeignContentAndOrder() {
        QTemporaryDir home;
        const QByteArray foreign = "; placed by hand\r\n[MainForm]\r\nLeft=10\r\nTop=20\r\n";
        QVERIFY(writeFile(settingsFile(home), firstStartFile() + foreign));
        TConfig config(testEnvironment(home));
        // All keys already hold their defaults, so the start has nothing to change and the section
        // it does not know stays at the end.
        QCOMPARE(readFile(settingsFile(home)), firstStartFile() + foreign);

        // setAccount() takes the login and the nickname together; passing the current nickname
        // back changes the login alone.
        config.setAccount(QStringLiteral("Игрок"), config.stored().NickName);
        // Changed through the test access class, since stored() is used here only for reading.
        TConfigTestAccess::stored(config).MaxMemory = 7;
        TConfigTestAccess::stored(config).TieredCompilation = false;
        QVERIFY(config.Save().ok());
        QByteArray expected = firstStartFile() + foreign;
        // The login is saved in code page 1251, one byte per letter. Each pattern includes the old
        // value, so the expected text changes at these three places and keeps the order of the
        // lines.
        expected.replace("login=\r\n", "login=\xC8\xE3\xF0\xEE\xEA\r\n")
            .replace("maxmemory=1", "maxmemory=7")
            .replace("TieredCompilation=1", "TieredCompilation=0");
        QCOMPARE(readFile(settingsFile(home)), expected);
    }

    void skinPathIsReadFromApplicationOnly_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        // The default is the site address followed by a fixed path, the same value that
        // firstStartFile() has under "web".
        const QString fallback = QString::fromUtf8(buildinfo::kDefaultWebSite) + "/launcher/skin/";
        QTest::newRow("under web: no effect") << QByteArray("[web]\r\nSkinPath=http://skins.test/\r\n") << fallback;
        QTest::newRow("under application: replaces the default")
            << QByteArray("[application]\r\nSkinPath=http://skins.test/\r\n") << "http://skins.test/";
        // This row writes an empty file, so every setting has to come from the defaults.
        QTest::newRow("missing: the default") << QByteArray() << fallback;
    }
    void skinPathIsReadFromApplicationOnly() {
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QVERIFY(writeFile(settingsFile(home), file));
        TConfig config(testEnvironment(home));
        QCOMPARE(config.stored().SkinPath, expected);
        // Written to "web", so a value that came from "application" is not read back from there.
        IniFile saved(settingsFile(home));
        QVERIFY(saved.load());
        // In the first row the address found under "web" has been overwritten by the default; in
        // the second the one from "application" has been copied to "web".
        QCOMPARE(saved.readString("web", "SkinPath", {}), expected);
    }

    void storedValuesAreRead() {
        QTemporaryDir home;
        // Section and key names are in other letter case than the launcher writes, so the lookup
        // must ignore case. The login bytes are text in code page 1251, the default when the file
        // names none.
        QVERIFY(writeFile(settingsFile(home),
                          "[ACCAUNT]\r\nLogin=\xC8\xE3\xF0\xEE\xEA\r\nnickname=Nick\r\nuuid=42\r\n"
                          "[web]\r\nnewstype=html\r\nnews=http://n.test\r\n"
                          "[application]\r\nmaxmemory=12\r\npermsize=$2\r\njrepathid=3\r\n"
                          "jrepath=/opt/java\r\nUseParNewGC=0\r\nTieredCompilation=word\r\nCMSIncrementalMode=-1\r\n"
                          "ServerHost=host.test\r\nServerPort=20506\r\nDnsServer=127.0.0.1\r\n"));
        TConfig config(testEnvironment(home));
        QCOMPARE(config.stored().Login, QStringLiteral("Игрок"));
        QCOMPARE(config.stored().NickName, QStringLiteral("Nick"));
        QCOMPARE(config.stored().UUID, QStringLiteral("42"));
        QCOMPARE(config.stored().NewsType, QStringLiteral("html"));
        QCOMPARE(config.stored().NewsLink, QStringLiteral("http://n.test"));
        QCOMPARE(config.stored().MaxMemory, 12);
        // The dollar sign marks a hexadecimal number, so $2 is read as 2.
        QCOMPARE(config.stored().PermSize, 2);
        QCOMPARE(config.stored().JREPath, QStringLiteral("/opt/java"));
        QCOMPARE(config.stored().JREPathId, 3);  // no runtime found: left as loaded
        // Switches are read as numbers: 0 is off and any other number is on, so -1 counts as on.
        // "word" is not a number and leaves the default, which is on.
        QVERIFY(!config.stored().UseParNewGC);
        QVERIFY(config.stored().TieredCompilation);
        QVERIFY(config.stored().CMSIncrementalMode);
        QCOMPARE(config.stored().ServerHost, QStringLiteral("host.test"));
        QCOMPARE(config.stored().ServerPort, 20506);
        QCOMPARE(config.stored().DnsServer, QStringLiteral("127.0.0.1"));
    }

    void webDefaultsFollowStoredWebSite() {
        QTemporaryDir home;
        // WebSite stands in a later section than the values that depend on it. It must be known
        // before the missing web settings get their defaults, or they would be built from the
        // wrong site.
        QVERIFY(writeFile(settingsFile(home),
                          "[web]\r\nwebcp=http://cp.test\r\n[application]\r\nWebSite=http://site.test\r\n"));
        TConfig config(testEnvironment(home));
        QCOMPARE(config.stored().NewsLink, QStringLiteral("http://site.test/rsslauncher"));
        QCOMPARE(config.stored().RssLink, QStringLiteral("http://site.test/ru/?format=feed&type=rss"));
        // A stored address wins over one derived from the site: webcp was given, the other three
        // were not.
        QCOMPARE(config.stored().WebLink, QStringLiteral("http://cp.test"));
        QCOMPARE(config.stored().SkinPath, QStringLiteral("http://site.test/launcher/skin/"));
    }

    void codePageDecidesDecoding_data() {
        QTest::addColumn<QByteArray>("codePageLine");
        QTest::addColumn<int>("codePage");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QByteArray>("savedLine");
        QTest::addColumn<bool>("refused");
        // The login's last byte, E9, tells the code pages apart: it is U+00E9 in 1252 and U+0439
        // in 1251.
        QTest::newRow("1252") << QByteArray("CodePage=1252") << 1252 << "caf\u00e9" << QByteArray("CodePage=1252")
                              << false;
        // 0x4E4 is 4*256 + 14*16 + 4 = 1252. The number is accepted, and the save writes it in
        // decimal.
        QTest::newRow("hexadecimal") << QByteArray("CodePage=0x4E4") << 1252 << "caf\u00e9"
                                     << QByteArray("CodePage=1252") << false;
        QTest::newRow("unsupported: 1251 for this run, stored line kept")
            << QByteArray("CodePage=866") << 1251 << "caf\u0439" << QByteArray("CodePage=866") << true;
        // The whole value has to be a number. The digits at its start are not used, so the page is
        // 1251 and not 1252.
        QTest::newRow("not a number: 1251 for this run, stored line kept")
            << QByteArray("CodePage=1252 ; western") << 1251 << "caf\u0439" << QByteArray("CodePage=1252 ; western")
            << true;
        // An empty value is not refused: the default is written into the file and no notice is
        // given.
        QTest::newRow("empty counts as missing")
            << QByteArray("CodePage=") << 1251 << "caf\u0439" << QByteArray("CodePage=1251") << false;
        QTest::newRow("missing") << QByteArray() << 1251 << "caf\u0439" << QByteArray("CodePage=1251") << false;
    }
    void codePageDecidesDecoding() {
        QFETCH(QByteArray, codePageLine);
        QFETCH(int, codePage);
        QFETCH(QString, login);
        QFETCH(QByteArray, savedLine);
        QFETCH(bool, refused);
        QTemporaryDir home;
        // The login stands before the code page line, yet its decoding depends on that line, so
        // the page has to be settled before the text is decoded. The last line has no line end;
        // the save must supply one before adding further keys.
        QVERIFY(writeFile(settingsFile(home), "[accaunt]\r\nlogin=caf\xE9\r\n[application]\r\n" + codePageLine));
        KeptProblems told;
        TConfig config(testEnvironment(home, &told));
        QCOMPARE(config.stored().CodePage, codePage);
        // The choice is applied to the process as well as stored in the settings, and the two must
        // agree.
        QCOMPARE(platform::ansiCodePage(), codePage);
        QCOMPARE(config.stored().Login, login);
        // The line ends on both sides make this a match of the whole line. Otherwise
        // "CodePage=1252" would also be found inside "CodePage=1252 ; western".
        QVERIFY(readFile(settingsFile(home)).contains(QByteArray("\r\n" + savedLine + "\r\n")));
        // The login's byte is written back unchanged whichever code page read it.
        QVERIFY(readFile(settingsFile(home)).contains("login=caf\xE9\r\n"));
        if (refused) {
            // mid(9) drops the nine characters of "CodePage=", leaving the value as it stands in
            // the file, which the notice quotes.
            QCOMPARE(told.notices,
                     QStringList({settingsFile(home) + ": [application] CodePage \"" +
                                  QString::fromLatin1(savedLine.mid(9)) +
                                  "\" is not a supported code page (1251 or 1252); 1251 is used for this run and the "
                                  "stored value is kept"}));
        } else {
            QVERIFY2(told.notices.isEmpty(), qPrintable(told.notices.join('\n')));
        }
        // A refused value is a notice and not a failure of the file, so this list stays empty in
        // every row.
        QVERIFY(told.files.isEmpty());
    }

    void gameIdentifiersMustBeLowercaseHex_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("valid") << QByteArray("0123456789abcdef0123456789abcdef") << true;
        // Upper case is refused and not converted, so the file never changes its value silently.
        QTest::newRow("upper case") << QByteArray("0123456789ABCDEF0123456789ABCDEF") << false;
        QTest::newRow("31 digits") << QByteArray("0123456789abcdef0123456789abcde") << false;
        QTest::newRow("33 digits") << QByteArray("0123456789abcdef0123456789abcdef0") << false;
        // The length is right, 32 characters; only the "g" in the middle makes it invalid.
        QTest::newRow("not hex") << QByteArray("0123456789abcdefg123456789abcdef") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void gameIdentifiersMustBeLowercaseHex() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, kept);
        QTemporaryDir home;
        // Both keys get the same value, so one row checks both of them and the order of their two
        // notices.
        const QByteArray lines = "GameAccessToken=" + stored + "\r\nGameUUID=" + stored + "\r\n";
        QVERIFY(writeFile(settingsFile(home), "[application]\r\n" + lines));
        KeptProblems told;
        TConfig config(testEnvironment(home, &told));
        QCOMPARE(config.stored().GameAccessToken,
                 kept ? QString::fromLatin1(stored) : TConfig::kDefaultGameAccessToken);
        QCOMPARE(config.stored().GameUUID, kept ? QString::fromLatin1(stored) : TConfig::kDefaultGameUUID);

        // A refused value is reported once per key and stays in the file through every save, until
        // the operator mends it; an empty one counts as missing and gets the default.
        const bool refused = !kept && !stored.isEmpty();
        const QString tail = QStringLiteral(
            " is not 32 lower-case hexadecimal digits; the default is used for this run and the stored value is kept");
        const QString prefix = settingsFile(home) + ": [application] ";
        QCOMPARE(
            told.notices,
            refused ? QStringList({prefix + "GameAccessToken" + tail, prefix + "GameUUID" + tail}) : QStringList());
        // The token is a credential: neither the stored one nor the default is written to a log.
        for (const QString& notice : told.notices)
            QVERIFY(!notice.contains(QLatin1String(stored)) && !notice.contains(TConfig::kDefaultGameAccessToken));
        // Save() leaves an up-to-date file alone, so an unrelated value is changed first. Only
        // then does the next check show that a refused line survives a real write.
        config.setAccount(QStringLiteral("anna"), config.stored().NickName);
        QVERIFY(config.Save());
        const QByteArray saved = readFile(settingsFile(home));
        // For a valid and for a refused value the same two lines must still be there, unaltered
        // and next to each other.
        if (kept || refused) {
            QVERIFY2(saved.contains(QByteArray("\r\n" + lines)), saved.constData());
        } else {
            QVERIFY(saved.contains(
                QByteArray("\r\nGameAccessToken=").append(TConfig::kDefaultGameAccessToken).append("\r\n")));
            QVERIFY(saved.contains(QByteArray("\r\nGameUUID=").append(TConfig::kDefaultGameUUID).append("\r\n")));
        }
        // A value given by the launcher itself replaces the refused one.
        TConfigTestAccess::stored(config).GameUUID = QStringLiteral("00000000000000000000000000000000");
        QVERIFY(config.Save());
        QVERIFY(readFile(settingsFile(home)).contains("\r\nGameUUID=00000000000000000000000000000000\r\n"));
    }

    // Files written by other tools: Notepad's "Unicode" (UTF-16LE with its mark) and an editor that
    // ends lines with a lone CR. A start reads every key and writes the file back byte for byte.
    void foreignFileFormsSurviveAStart_data() {
        QTest::addColumn<QByteArray>("file");
        // A login and a nickname are filled in because their defaults are empty; without them a
        // file that was not decoded at all could pass as read. The other keys are complete, so a
        // start has nothing to add.
        QByteArray withLogin = firstStartFile();
        withLogin.replace("login=\r\n", "login=anna\r\n").replace("NickName=\r\n", "NickName=Nick\r\n");
        QTest::newRow("UTF-16LE") << utf16le(QString::fromLatin1(withLogin));
        QTest::newRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBF") + withLogin;
        // Copies withLogin before replacing, so the next row still starts from the CRLF text.
        QTest::newRow("lone CR line ends") << QByteArray(withLogin).replace("\r\n", "\r");
        // One lone CR among CRLF line ends. If it did not end the line, NickName would become part
        // of the login's value.
        QTest::newRow("lone CR after the login only")
            << QByteArray(withLogin).replace("login=anna\r\n", "login=anna\r");
    }
    void foreignFileFormsSurviveAStart() {
        QFETCH(QByteArray, file);
        QTemporaryDir home;
        QVERIFY(writeFile(settingsFile(home), file));
        KeptProblems told;
        TConfig config(testEnvironment(home, &told));
        QVERIFY2(told.files.isEmpty(), qPrintable(told.files.join('\n')));
        QCOMPARE(config.stored().Login, QStringLiteral("anna"));
        QCOMPARE(config.stored().NickName, QStringLiteral("Nick"));
        // Equal bytes mean that the encoding, its mark and even mixed line ends came through the
        // start.
        QCOMPARE(readFile(settingsFile(home)), file);
    }

    void utf8SettingsFileWithMarkStaysUtf8() {
        QTemporaryDir home;
        const QByteArray mark("\xEF\xBB\xBF");
        QVERIFY(writeFile(settingsFile(home), mark + firstStartFile()));
        TConfig config(testEnvironment(home));
        // The last character is missing from 1251, although the file says CodePage=1251. The mark
        // at the start decides the encoding of the file, so the login is saved as UTF-8 all the
        // same.
        config.setAccount(QStringLiteral("Моряк 中"), config.stored().NickName);
        QVERIFY(config.Save());
        QByteArray expected = firstStartFile();
        expected.replace("login=\r\n", QStringLiteral("login=Моряк 中\r\n").toUtf8());
        QCOMPARE(readFile(settingsFile(home)), mark + expected);
    }

    // Every start saves the settings; a file that already holds them is left alone (a write syncs
    // the disk), and a change is written as before.
    void upToDateSettingsFileIsNotRewritten() {
        QTemporaryDir home;
        // A file's inode number shows whether a save put a new file in place, which equal contents
        // cannot show. 0 stands for a file whose stamp could not be taken.
        const auto inode = [&] {
            const auto stamp = platform::fileStamp(settingsFile(home));
            return stamp ? stamp->inode : quint64(0);
        };
        { TConfig first(testEnvironment(home)); }
        // The first config has already been destroyed here, so this is the file that a finished
        // start left behind.
        const quint64 written = inode();
        QVERIFY(written != 0);
        const QByteArray before = readFile(settingsFile(home));
        KeptProblems told;
        TConfig again(testEnvironment(home, &told));
        QVERIFY(told.files.isEmpty());
        // The second start saved as well, but the same number shows that the file was not
        // replaced.
        QCOMPARE(inode(), written);
        QCOMPARE(readFile(settingsFile(home)), before);
        again.setAccount(QStringLiteral("anna"), again.stored().NickName);
        QVERIFY(again.Save());
        // The counterpart of the check above: with a real change the file is replaced and the
        // number differs, so the method can tell the two cases apart.
        QVERIFY(inode() != written);
        QVERIFY(readFile(settingsFile(home)).contains("\r\nlogin=anna\r\n"));
    }

    void unicodeSettingsFileStaysUnicode() {
        QTemporaryDir home;
        QVERIFY(writeFile(settingsFile(home), utf16le(QString::fromLatin1(firstStartFile()))));
        TConfig config(testEnvironment(home));
        // As in the UTF-8 test, the last character cannot be written in 1251, so it shows that the
        // save stayed with UTF-16LE.
        config.setAccount(QStringLiteral("Моряк 中"), config.stored().NickName);
        QVERIFY(config.Save());
        QString expected = QString::fromLatin1(firstStartFile());
        expected.replace(QStringLiteral("login=\r\n"), QStringLiteral("login=Моряк 中\r\n"));
        QCOMPARE(readFile(settingsFile(home)), utf16le(expected));
    }

    // Garbage, binary bytes, a key before any section, duplicates and a missing section: the
    // launcher starts with the defaults and keeps the odd lines.
    void damagedFileStillStarts() {
        QTemporaryDir home;
        // The zero byte is added as a single character because a string literal would be cut off
        // at it. FF FE is the mark of UTF-16LE, but here it is not at the start of the file and
        // must not change how the rest is read.
        const QByteArray odd = QByteArray("maxmemory=9\r\n") + '\0' + "\xFF\xFE\x01 garbage\r\n";
        const QByteArray damaged = odd + "[application]\r\nmaxmemory=3\r\nmaxmemory=5\r\npermsize=junk\r\n[broken\r\n";
        QVERIFY(writeFile(settingsFile(home), damaged));
        KeptProblems told;
        TConfig config(testEnvironment(home, &told));
        QVERIFY2(told.files.isEmpty(), qPrintable(told.files.join('\n')));
        // The 9 stands before any section and does not count, and of the two values under
        // "application" the first one wins.
        QCOMPARE(config.stored().MaxMemory, 3);
        QCOMPARE(config.stored().PermSize, 1);
        QCOMPARE(config.stored().UUID, QStringLiteral("11111"));
        const QByteArray saved = readFile(settingsFile(home));
        QVERIFY(saved.startsWith(odd));
        // "junk" is not a number, so the default 1 is used and written over it in the same place.
        // The second maxmemory line is left as it was.
        QVERIFY(saved.contains("maxmemory=3\r\nmaxmemory=5\r\npermsize=1\r\n"));
    }

    void uncreatableAppDataIsReportedNotFatal() {
        QTemporaryDir home;
        QVERIFY(writeFile(home.filePath("plain"), "x"));
        KeptProblems told;
        TConfig::Environment env = testEnvironment(home, &told);
        // The path runs through a plain file, so the folder cannot be created, whatever the user's
        // rights.
        env.appPath = home.filePath("plain/home/");
        TConfig config(env);
        const QString data = home.filePath("plain/home/TidewrackLauncher");
        // Exactly two entries in the order of the start: first the data folder, then the settings
        // file that could not be written into it.
        QCOMPARE(told.files.size(), 2);
        QCOMPARE(told.files.at(0), "Не удалось создать папку " + data + ": это не папка");
#ifdef Q_OS_WIN
        // Windows' own words for it ("path not found"), in the system's language.
        QVERIFY2(told.files.at(1).startsWith("Не удалось записать " + data + "/TidewrackLauncher.ini: "),
                 qPrintable(told.files.at(1)));
#else
        QCOMPARE(told.files.at(1), "Не удалось записать " + data + "/TidewrackLauncher.ini: это не папка");
#endif
        // The start went on despite both failures, with the defaults in memory and the runtime
        // search done.
        QCOMPARE(config.stored().UUID, QStringLiteral("11111"));
        QCOMPARE(config.JREList(), QStringList({TConfig::noJavaFoundText()}));
    }

    void unreadableSettingsFileIsReportedAndKept() {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(settingsFile(home)));  // a folder where the file should be
        KeptProblems told;
        TConfig config(testEnvironment(home, &told));
        const QStringList problems = told.files;
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems.at(0).startsWith("Не удалось прочитать " + settingsFile(home) + ": "),
                 qPrintable(problems.at(0)));
        // After a failed read the settings are not saved: a file whose contents are unknown must
        // not be replaced by defaults. The second message says so.
        QVERIFY2(problems.at(1).endsWith("; настройки не сохранены"), qPrintable(problems.at(1)));
        QCOMPARE(config.stored().MaxMemory, 1);
        QVERIFY(QFileInfo(settingsFile(home)).isDir());
    }

    void saveIntoReadOnlyFolderIsReported() {
#ifdef Q_OS_WIN
        // QSKIP leaves the test function here, so the lines after it are compiled on Windows but
        // do not run.
        QSKIP("a folder's read-only attribute does not stop writes on Windows");
#else
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
#endif
        QTemporaryDir home;
        // The first start has to succeed while the folder can still be written, so that there is
        // an old file to protect.
        TConfig config(testEnvironment(home));
        const QByteArray before = readFile(settingsFile(home));
        QVERIFY(QFile::setPermissions(config.folders().AppData, QFile::ReadOwner | QFile::ExeOwner));
        config.setAccount(QStringLiteral("changed"), config.stored().NickName);
        const platform::Status saved = config.Save();
        // The right is given back before the checks: a failed check returns at once, and
        // QTemporaryDir could not then delete the folder's contents.
        QFile::setPermissions(config.folders().AppData, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.error(), "Не удалось записать " + settingsFile(home) + ": нет прав доступа");
        QCOMPARE(readFile(settingsFile(home)), before);
    }

    void renamedExecutableUsesItsOwnFiles() {
        QTemporaryDir home;
        TConfig::Environment env = testEnvironment(home);
        env.appName = QStringLiteral("Renamed");
        TConfig config(env);
        QVERIFY(QFileInfo::exists(home.filePath("Renamed/Renamed.ini")));
        // Nothing may be created under the usual name, or two differently named copies would share
        // files.
        QVERIFY(!QFileInfo::exists(home.filePath("TidewrackLauncher")));
    }

    void programFilesFolderEndsWithSlash() {
        QTemporaryDir home;
        const TConfig config(testEnvironment(home));
        QVERIFY(config.GetPF().endsWith(u'/'));
        // Set after config was constructed, so GetPF64() must read the variable when it is called.
        // It returns the value as it stands, without the slash that GetPF() ends with.
        qputenv("ProgramW6432", "/pf64");
        QCOMPARE(config.GetPF64(), QStringLiteral("/pf64"));
        // Removed again because the environment belongs to the whole process; the next line checks
        // that an unset variable gives an empty string.
        qunsetenv("ProgramW6432");
        QCOMPARE(config.GetPF64(), QString());
    }
};

// Creates a QCoreApplication without a window system, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
