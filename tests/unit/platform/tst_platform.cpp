/*
 * Checks the platform layer against fixed expectations: error texts, code pages, the hardware
 * identifier, paths, the environment, Windows names and quoting, file replacement, locks and the
 * password channel. Pure conversions are driven by tables of rows, while file operations run on
 * real files in a QTemporaryDir that goes away with the slot. The path and environment checks
 * change variables of the whole process, which later slots would see as well. Expected messages
 * are in the player's language and are mostly matched by a fragment, so rewording a message in the
 * platform code can break a row here.
 */
#include "platform/AnsiCodec.h"
#include "platform/FileCopy.h"
#include "platform/FileHold.h"
#include "platform/FileMD5.h"
#include "platform/HardwareId.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "platform/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <memory>
#include <cstring>

// Qt Test runs each private slot as a test. A slot named with _data only fills a table: its
// namesake then runs once per row and fetches the cells by column name, so names and types in
// addColumn and QFETCH must agree.
class TestPlatform : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The common system errors in the player's language, by number and by the system's own words
    // (as Qt's file classes pass them on); any other stays in the system's words.
    void systemErrorsInThePlayersLanguage_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("not a folder") << ENOTDIR << QStringLiteral("это не папка");
        QTest::newRow("permission") << EACCES << QStringLiteral("нет прав доступа");
        QTest::newRow("disk full") << ENOSPC << QStringLiteral("на диске нет места");
        QTest::newRow("read-only") << EROFS << QStringLiteral("диск только для чтения");
        // EPROTO stands for the codes without a translation. Its expected text is asked of
        // strerror at run time, because the wording depends on the C library and the locale.
        QTest::newRow("other") << EPROTO << QString::fromLocal8Bit(std::strerror(EPROTO));
    }
    void systemErrorsInThePlayersLanguage() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(platform::systemErrorText(code), text);
        // Here the system's sentence goes in instead of the number. For the "other" row input and
        // expected text are the same string, so an unknown sentence must come back unchanged.
        QCOMPARE(platform::systemErrorText(QString::fromLocal8Bit(std::strerror(code))), text);
    }

    // Both code pages leave some bytes unassigned (0x98 in 1251, 0x81 in 1252). The round trip
    // still demands that fromAnsi gives such a byte a character which toAnsi turns back into the
    // same byte, so no input byte is lost.
    void ansiEveryByteRoundTrips() {
        QByteArray all;
        // The counter is an int because a byte-sized one would wrap before it reached 256 and the
        // loop would not end.
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        QCOMPARE(platform::toAnsi(platform::fromAnsi(all, 1251), 1251), all);
        QCOMPARE(platform::toAnsi(platform::fromAnsi(all, 1252), 1252), all);
    }

    void ansiAgreesWithIconv() {
        // glibc's own table is the independent reference for the 1251 half we wrote by hand.
        QByteArray high;
        // 0x98 is left out because CP1251 assigns it no character and iconv would stop there with
        // an error. The other 127 bytes of the upper half are compared.
        for (int b = 0x80; b < 256; ++b)
            if (b != 0x98)
                high.append(char(b));
        QProcess iconv;
        iconv.start(QStringLiteral("iconv"),
                    {QStringLiteral("-f"), QStringLiteral("CP1251"), QStringLiteral("-t"), QStringLiteral("UTF-8")});
        // A system without the iconv program skips the check instead of failing it.
        if (!iconv.waitForStarted())
            QSKIP("iconv is not available");
        iconv.write(high);
        // iconv reads until its input ends. Without closing the channel it would go on waiting,
        // and waitForFinished would time out.
        iconv.closeWriteChannel();
        QVERIFY(iconv.waitForFinished());
        QCOMPARE(platform::fromAnsi(high, 1251), QString::fromUtf8(iconv.readAllStandardOutput()));
    }

    void ansiUnrepresentableBecomesQuestionMark_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // In 1251 the capitals start at 0xC0 and the small letters at 0xE0, so В, the third
        // capital, is 0xC2 and д, the fifth small letter, is 0xE4.
        QTest::newRow("cyrillic") << QStringLiteral("Вход") << QByteArray("\xC2\xF5\xEE\xE4");
        QTest::newRow("ascii") << QStringLiteral("auth<::>a") << QByteArray("auth<::>a");
        QTest::newRow("chinese") << QStringLiteral("a中b") << QByteArray("a?b");
        QTest::newRow("emoji is one char") << QStringLiteral("x\U0001F600y") << QByteArray("x?y");
        // 1252 has this letter at 0xE9, but in 1251 that byte is й. The result must be a question
        // mark, neither that byte nor a plain e.
        QTest::newRow("latin-1 e acute") << QStringLiteral("é") << QByteArray("?");
    }
    void ansiUnrepresentableBecomesQuestionMark() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(platform::toAnsi(text, 1251), bytes);
    }

    void hardwareIdLayout_data() {
        // The enum travels through the table as an int, which Qt's metatypes know without a
        // declaration; hardwareIdLayout casts it back.
        QTest::addColumn<int>("form");
        QTest::addColumn<quint32>("eax");
        QTest::addColumn<quint32>("ebx");
        QTest::addColumn<quint32>("ecx");
        QTest::addColumn<bool>("haveSerial");
        QTest::addColumn<quint32>("serial");
        QTest::addColumn<QString>("expected");
        const int onWindows = int(platform::HardwareIdForm::Windows);
        const int onLinux = int(platform::HardwareIdForm::Linux);
        // Each word is upper-case hex without leading zeros, and dashes join the three. The serial
        // follows the last word with no dash: 0x000306C3 gives 306C3, and 7FFAFBBF runs straight
        // into 1A2B3C4D.
        QTest::newRow("typical") << onWindows << 0x000306C3u << 0x02100800u << 0x7FFAFBBFu << true << 0x1A2B3C4Du
                                 << "306C3-2100800-7FFAFBBF1A2B3C4D";
        // Words are padded to three digits but the serial to eight: 0xAB becomes 0AB and serial 1
        // becomes 00000001, together 0AB00000001.
        QTest::newRow("short words padded to three")
            << onWindows << 0x5u << 0x0u << 0xABu << true << 0x1u << "005-000-0AB00000001";
        // Without a serial the last group is the word alone. The 0 in the serial column is not
        // used, since the flag before it is false.
        QTest::newRow("no volume serial") << onWindows << 0x906EAu << 0x800u << 0x1u << false << 0u << "906EA-800-001";
        // Three starts on one virtual machine, each on another host core: one identifier on Linux.
        for (const quint32 apicId : {0x12u, 0x99u, 0xB2u}) {
            // The APIC id fills the top eight bits: 0x12 gives 0x12FE0800. The Linux form must
            // drop them and print FE0800, the same for all three ids. The id is unsigned, so
            // shifting 0xB2 into the top bit does not overflow.
            const quint32 ebx = apicId << 24 | 0xFE0800u;
            QTest::addRow("linux, APIC id %02X dropped", apicId) << onLinux << 0xB00F21u << ebx << 0xFEDA3203u << true
                                                                 << 0x0BADF00Du << "B00F21-FE0800-FEDA32030BADF00D";
            // The Windows form keeps those bits, so the middle group changes with the id:
            // 12FE0800, 99FE0800, B2FE0800. The id is formatted as two hex digits, and toUpper
            // turns b2 into B2.
            QTest::addRow("windows, APIC id %02X kept", apicId)
                << onWindows << 0xB00F21u << ebx << 0xFEDA3203u << true << 0x0BADF00Du
                << QStringLiteral("B00F21-%1FE0800-FEDA32030BADF00D").arg(apicId, 2, 16, QLatin1Char('0')).toUpper();
        }
        // Dropping the top eight bits of 0xFF000000 leaves 0, which must still be padded to 000,
        // so the masking has to come before the padding.
        QTest::newRow("linux, short word still padded")
            << onLinux << 0x5u << 0xFF000000u << 0xABu << false << 0u << "005-000-0AB";
    }
    void hardwareIdLayout() {
        QFETCH(int, form);
        QFETCH(quint32, eax);
        QFETCH(quint32, ebx);
        QFETCH(quint32, ecx);
        QFETCH(bool, haveSerial);
        QFETCH(quint32, serial);
        QFETCH(QString, expected);
        // The flag column decides between a serial and none, so a serial of 0 could be told apart
        // from a missing one.
        QCOMPARE(
            platform::formatHardwareId({eax, ebx, ecx}, haveSerial ? std::optional<uint32_t>(serial) : std::nullopt,
                                       platform::HardwareIdForm(form)),
            expected);
    }

    void hardwareIdIsStableOnThisMachine() {
        const QString id = platform::HardwareId();
        // The real value differs from machine to machine, so only its shape is checked. The first
        // two groups hold one 32-bit word each, three to eight digits; the last may also carry the
        // eight serial digits, hence up to sixteen.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[0-9A-F]{3,8}-[0-9A-F]{3,8}-[0-9A-F]{3,16}$")).match(id).hasMatch(),
            qPrintable(id));
        // A second call must give the same text. On a machine with several cores this can run on
        // another core than the first.
        QCOMPARE(platform::HardwareId(), id);
    }

    void appNameDropsOneExtension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // A name without a dot stays whole. Only the last extension goes, so My.Launcher.exe keeps
        // its first dot and becomes My.Launcher.
        QTest::newRow("linux") << "/opt/tw/TidewrackLauncher"
                               << "TidewrackLauncher";
        QTest::newRow("windows") << "C:/Games/TidewrackLauncher.exe"
                                 << "TidewrackLauncher";
        QTest::newRow("renamed") << "/x/My.Launcher.exe"
                                 << "My.Launcher";
    }
    void appNameDropsOneExtension() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(platform::AppName(path), name);
    }

    void appPathFollowsHomeOrXdg() {
        // A home given by the caller is used as it is: the application's name is not appended, and
        // the result ends in a slash. The expected path goes through QDir because on Windows
        // absolutePath adds a drive.
        QCOMPARE(platform::AppPath(QStringLiteral("TidewrackLauncher"), QStringLiteral("/tmp/h")),
                 QDir(QStringLiteral("/tmp/h")).absolutePath() + u'/');
#ifdef Q_OS_WIN
        // Beside the executable, as players of the network know it.
        QCOMPARE(platform::AppPath(QStringLiteral("N"), QString()), QCoreApplication::applicationDirPath() + u'/');
#else
        // An absolute XDG_DATA_HOME gets the application's name as a folder. A relative one is
        // ignored, as the XDG rules ask, and the default .local/share under the home folder is
        // used.
        qputenv("XDG_DATA_HOME", "/tmp/xdg");
        QCOMPARE(platform::AppPath(QStringLiteral("N"), QString()), QStringLiteral("/tmp/xdg/N/"));
        qputenv("XDG_DATA_HOME", "relative/ignored");
        QCOMPARE(platform::AppPath(QStringLiteral("N"), QString()),
                 QDir::homePath() + QStringLiteral("/.local/share/N/"));
        // The variable belongs to the whole process, so it is taken out again before the next
        // slots run.
        qunsetenv("XDG_DATA_HOME");
#endif
        // The home already ends in a slash. The join must not double it, and unlike AppPath the
        // result has no slash at its end.
        QCOMPARE(platform::AppData(QStringLiteral("/tmp/h/"), QStringLiteral("N")), QStringLiteral("/tmp/h/N"));
    }

    void environmentReachesChildren() {
        // A folder under a player's name need not fit the ANSI code page.
        const QString value = QStringLiteral("/tmp/сборка one/");
        QVERIFY(platform::setEnvironmentVariable(QStringLiteral("APPDATA"), value));
        // The value is read back twice, here within the process and below from a child. The child
        // is given no environment of its own, so it sees what the process passes on.
        QCOMPARE(qEnvironmentVariable("APPDATA"), value);
        QProcess p;
#ifdef Q_OS_WIN
        // With /u cmd writes UTF-16 to the pipe, so the Cyrillic letters do not depend on the
        // console's code page. The byte count is halved to get the number of UTF-16 units, and
        // trimming removes the line end that echo adds.
        p.start(QStringLiteral("cmd.exe"), {QStringLiteral("/u"), QStringLiteral("/c"), QStringLiteral("echo %APPDATA%")});
        QVERIFY(p.waitForFinished());
        const QByteArray raw = p.readAllStandardOutput();
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2).trimmed(),
                 value.trimmed());
#else
        // printf %s adds no line end, and the quotes around the variable keep the blank in the
        // value, so the output can be compared exactly.
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s \"$APPDATA\"")});
        QVERIFY(p.waitForFinished());
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), value);
#endif
    }

    // Names Windows cannot hold as files, whatever the system the check runs on.
    void windowsNames_data() {
        QTest::addColumn<QString>("name");
        // Holds a fragment to be found in the message, not the whole message.
        QTest::addColumn<QString>("problem");  // empty: Windows holds it
        // A device name counts in either case and with extensions behind it: con.tar.gz is still
        // CON. A blank before the dot does not help either, as "nul .txt" shows.
        for (const char* device : {"CON", "con", "PRN", "Aux", "NUL", "COM1", "com9", "LPT1", "lpt9", "aux.txt",
                                   "con.tar.gz", "nul .txt", "CONIN$", "conout$"})
            QTest::newRow(device) << QString::fromLatin1(device) << "имя устройства";
        // Near misses that must pass: only the digits 1 to 9 make a port, so COM0 and COM10 are
        // plain names, and a device name used as an extension, as in a.con, does no harm.
        for (const char* plain : {"console", "COM0", "COM10", "LPT", "a.con", "aux_", "mods", "Lib64.jar", ".minecraft",
                                  "сборка", "x.y.z"})
            QTest::newRow(plain) << QString::fromLatin1(plain) << "";
        // Windows drops a dot or blank at the end of a name, so the file would be made under
        // another name than the one asked for.
        QTest::newRow("trailing dot") << "a.jar." << "в конце имени";
        QTest::newRow("trailing blank") << "a.jar " << "в конце имени";
        // The tab stands for the control characters, which Windows forbids in names along with the
        // punctuation listed here.
        for (const char* reserved : {"a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b", "a\tb"})
            QTest::newRow(reserved) << QString::fromLatin1(reserved) << "недопустимый";
    }
    void windowsNames() {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        // The Windows rule is asked directly first, so it is checked on Linux too. Its answer then
        // serves as the expected value of localNameProblem where names ignore case; elsewhere that
        // function must report nothing.
        const QString found = platform::windowsNameProblem(name);
        if (problem.isEmpty())
            QVERIFY2(found.isEmpty(), qPrintable(found));
        else
            QVERIFY2(found.contains(problem), qPrintable(found));
        // The rule applies where the files are Windows', and only there.
        QCOMPARE(platform::localNameProblem(name), platform::kNamesIgnoreCase ? found : QString());
    }

    // Quoted as Windows programs split their command line: what goes in comes out as one argument.
    void windowsArgumentQuoting_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "--list" << "--list";
        QTest::newRow("blank") << "a b" << "\"a b\"";
        // An empty argument needs its pair of quotes, otherwise it would vanish from the command
        // line and shift the ones behind it.
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("quote") << "say \"hi\"" << "\"say \\\"hi\\\"\"";
        // Backslashes count as escapes only in front of a quote. The last one here would escape
        // the closing quote, so it is doubled, while the one after C: stays single.
        QTest::newRow("folder ending in backslash") << "C:\\My Games\\" << "\"C:\\My Games\\\\\"";
        // One backslash before a quote becomes two, and the quote gets one of its own: a\"b comes
        // out with three backslashes before the quote.
        QTest::newRow("backslashes before a quote") << "a\\\"b" << "\"a\\\\\\\"b\"";
        QTest::newRow("backslashes alone stay") << "C:\\x\\y" << "C:\\x\\y";
    }
    void windowsArgumentQuoting() {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(platform::quoteWindowsArgument(argument), quoted);
    }

    // A file put in place of another in one step; a missing source leaves the target as it was.
    void replaceFileReplaces() {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("new")), to = dir.filePath(QStringLiteral("old"));
        QFile a(from), b(to);
        QVERIFY(a.open(QIODevice::WriteOnly) && a.write("new") == 3);
        QVERIFY(b.open(QIODevice::WriteOnly) && b.write("old") == 3);
        // Both files are closed before the swap: the buffered bytes must reach the disk, and
        // Windows does not let an open file be replaced.
        a.close();
        b.close();
        QVERIFY(platform::replaceFile(from, to).ok());
        QVERIFY(!QFile::exists(from));
        // Opening goes by name, so the same QFile object now reads the file that was moved into
        // place.
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), QByteArray("new"));
        b.close();
        const platform::Status missing = platform::replaceFile(dir.filePath(QStringLiteral("none")), to);
        QVERIFY(!missing.ok());
        QVERIFY2(missing.error().contains(QStringLiteral("нет такого файла")), qPrintable(missing.error()));
        QVERIFY(QFile::exists(to));
        QVERIFY(platform::removeFileIfAny(to));
        QVERIFY(platform::removeFileIfAny(to));  // nothing there is no failure
        QVERIFY(!QFile::exists(to));
    }

    // A copy is checked as a download is: its digest is of what landed at the target, which it
    // replaces; a source that is not there fails with its path, and nothing is made.
    void copyWithItsDigest() {
        QTemporaryDir dir;
        QByteArray bytes;
        // The pattern repeats every 251 bytes, a prime. A block lost or swapped at the usual
        // power-of-two sizes would therefore shift the bytes and show in the comparison.
        for (int i = 0; i < 300000; ++i)
            bytes.append(char(i * 7 % 251));
        const QString from = dir.filePath(QStringLiteral("lib.jar")), to = dir.filePath(QStringLiteral("lib.jar.part"));
        QFile source(from), earlier(to);
        QVERIFY(source.open(QIODevice::WriteOnly) && source.write(bytes) == bytes.size());
        source.close();
        // The earlier target is longer than the source, 400000 bytes against 300000. A copy that
        // wrote over it without cutting it short would leave 100000 old bytes at the end.
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(QByteArray(400000, 'z')) == 400000);
        earlier.close();
        const platform::Result<QString> copied = platform::copyFileWithMD5(from, to);
        QVERIFY2(copied.ok(), qPrintable(copied.error()));
        // The returned digest is held against one computed separately from the source, and then
        // the bytes at the target against those written, so a digest that is right over a wrong
        // copy still fails.
        QCOMPARE(*copied, platform::FileMD5(from).value());
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), bytes);
        earlier.close();

        const QString none = dir.filePath(QStringLiteral("none"));
        const platform::Result<QString> missing = platform::copyFileWithMD5(none, dir.filePath(QStringLiteral("x")));
        QVERIFY(!missing.ok());
        QVERIFY2(missing.error().startsWith(none + QStringLiteral(": ")), qPrintable(missing.error()));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x"))));
        // The source is fine here but the target's folder does not exist, so the error must name
        // the target's path.
        const platform::Result<QString> nowhere = platform::copyFileWithMD5(from, dir.filePath(QStringLiteral("no/x")));
        QVERIFY2(!nowhere.ok() && nowhere.error().contains(dir.filePath(QStringLiteral("no/x"))), qPrintable(nowhere.error()));
    }

    // The running executable renamed aside and the replacement put in its place; the old file
    // goes once it is free. A replacement that is missing leaves the executable where it was.
    void executableSwap() {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("L.exe")), next = dir.filePath(QStringLiteral("L.new"));
        // Each QFile closes at the end of its turn, so both files are complete on disk before the
        // first swap.
        for (const auto& [path, text] : {std::pair{exe, "old"}, std::pair{next, "new"}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == 3);
        }
        // The failing swap comes first, while the executable still holds "old", so the read below
        // proves that it was not moved or was put back.
        QVERIFY(!platform::replaceExecutable(dir.filePath(QStringLiteral("none")), exe).ok());
        QFile kept(exe);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("old"));
        kept.close();
        QVERIFY(platform::replaceExecutable(next, exe).ok());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("new"));
        kept.close();
        // No process runs from the old file here, so the removal has to succeed, and nothing may
        // remain at the path it was set aside under.
        QVERIFY(platform::removeReplacedExecutable(exe, 1000));
        QVERIFY(!QFile::exists(platform::replacedExecutablePath(exe)));
    }

    // A held file refuses a second hold until released; where the system enforces the hold
    // (Windows' sharing modes) nobody may write, rename or delete it meanwhile, and reading works.
    void heldFilesAndTheInstanceLock() {
        QTemporaryDir dir;
        const QString jar = dir.filePath(QStringLiteral("mod.jar"));
        {
            // The block closes the writer before the hold is taken; an open writer could itself
            // stand in the way of the hold on Windows.
            QFile f(jar);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("jar") == 3);
        }
        auto held = platform::FileHold::hold(jar);
        QVERIFY2(held.ok(), held ? "" : qPrintable(held.error()));
        // The second hold comes from the same process and must be refused all the same. A lock
        // that counts per process would let it through, whatever the message says about another
        // process.
        const auto second = platform::FileHold::hold(jar);
        QVERIFY(!second.ok());
        QVERIFY2(second.error().contains(QStringLiteral("held by another process")), qPrintable(second.error()));
        QFile reader(jar);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(reader.readAll(), QByteArray("jar"));
        reader.close();
#ifdef Q_OS_WIN
        QFile writer(jar);
        // Append keeps the open from emptying the jar should the system let it through.
        QVERIFY(!writer.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(!QFile::remove(jar));
        QVERIFY(!QFile::rename(jar, jar + QStringLiteral(".moved")));
#endif
        held.value().release();
        QVERIFY(platform::FileHold::hold(jar).ok());
        QVERIFY(!platform::FileHold::hold(dir.path()).ok());  // a folder is no file to hold

        // One launcher per data folder: a second lock is refused with the player's message, and
        // the folder is free again once the first ends.
        auto first = std::make_unique<platform::InstanceLock>();
        QCOMPARE(first->acquire(dir.path()).outcome, platform::InstanceLock::Outcome::Taken);
        platform::InstanceLock other;
        const platform::InstanceLock::Attempt refused = other.acquire(dir.path());
        QCOMPARE(refused.outcome, platform::InstanceLock::Outcome::HeldElsewhere);
        QVERIFY2(refused.message.contains(QStringLiteral("уже запущен")), qPrintable(refused.message));
        first.reset();
        // The object that was refused tries again, so a failed attempt must leave it fit for
        // another acquire.
        QCOMPARE(other.acquire(dir.path()).outcome, platform::InstanceLock::Outcome::Taken);
    }

    // The password's channel to the launcher that replaces this one reads back what was put in,
    // once; a number that is no channel of ours gives nothing.
    void handOverChannel() {
        const QString channel = platform::openHandOver(QByteArray("s3cret pass"));
        QVERIFY(!channel.isEmpty());
        // The fallback text makes a missing value show up readably in the failure output.
        QCOMPARE(platform::takeHandOver(channel).value_or("(none)"), QByteArray("s3cret pass"));
        QVERIFY(!platform::takeHandOver(QStringLiteral("not a number")).has_value());
        // This one does parse as a number and is a descriptor open in the process, so takeHandOver
        // has to tell its own channels from other open descriptors.
        QVERIFY(!platform::takeHandOver(QStringLiteral("2")).has_value());  // standard error
    }
};

// Builds a QCoreApplication around the tests, which applicationDirPath needs, without asking for a
// display. The moc file is included below because the Q_OBJECT class is declared in this source
// file.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
