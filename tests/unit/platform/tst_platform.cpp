#include "platform/AnsiCodec.h"
#include "platform/HardwareId.h"
#include "platform/Platform.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>
#include <cstring>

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
        QTest::newRow("other") << EPROTO << QString::fromLocal8Bit(std::strerror(EPROTO));
    }
    void systemErrorsInThePlayersLanguage() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(platform::systemErrorText(code), text);
        QCOMPARE(platform::systemErrorText(QString::fromLocal8Bit(std::strerror(code))), text);
    }

    void ansiEveryByteRoundTrips() {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        QCOMPARE(platform::toAnsi(platform::fromAnsi(all, 1251), 1251), all);
        QCOMPARE(platform::toAnsi(platform::fromAnsi(all, 1252), 1252), all);
    }

    void ansiAgreesWithIconv() {
        // glibc's own table is the independent reference for the 1251 half we wrote by hand.
        QByteArray high;
        for (int b = 0x80; b < 256; ++b)
            if (b != 0x98)
                high.append(char(b));
        QProcess iconv;
        iconv.start(QStringLiteral("iconv"),
                    {QStringLiteral("-f"), QStringLiteral("CP1251"), QStringLiteral("-t"), QStringLiteral("UTF-8")});
        if (!iconv.waitForStarted())
            QSKIP("iconv is not available");
        iconv.write(high);
        iconv.closeWriteChannel();
        QVERIFY(iconv.waitForFinished());
        QCOMPARE(platform::fromAnsi(high, 1251), QString::fromUtf8(iconv.readAllStandardOutput()));
    }

    void ansiUnrepresentableBecomesQuestionMark_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cyrillic") << QStringLiteral("Вход") << QByteArray("\xC2\xF5\xEE\xE4");
        QTest::newRow("ascii") << QStringLiteral("auth<::>a") << QByteArray("auth<::>a");
        QTest::newRow("chinese") << QStringLiteral("a中b") << QByteArray("a?b");
        QTest::newRow("emoji is one char") << QStringLiteral("x\U0001F600y") << QByteArray("x?y");
        QTest::newRow("latin-1 e acute") << QStringLiteral("é") << QByteArray("?");
    }
    void ansiUnrepresentableBecomesQuestionMark() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(platform::toAnsi(text, 1251), bytes);
    }

    void hardwareIdLayout_data() {
        QTest::addColumn<int>("form");
        QTest::addColumn<quint32>("eax");
        QTest::addColumn<quint32>("ebx");
        QTest::addColumn<quint32>("ecx");
        QTest::addColumn<bool>("haveSerial");
        QTest::addColumn<quint32>("serial");
        QTest::addColumn<QString>("expected");
        const int onWindows = int(platform::HardwareIdForm::Windows);
        const int onLinux = int(platform::HardwareIdForm::Linux);
        QTest::newRow("typical") << onWindows << 0x000306C3u << 0x02100800u << 0x7FFAFBBFu << true << 0x1A2B3C4Du
                                 << "306C3-2100800-7FFAFBBF1A2B3C4D";
        QTest::newRow("short words padded to three")
            << onWindows << 0x5u << 0x0u << 0xABu << true << 0x1u << "005-000-0AB00000001";
        QTest::newRow("no volume serial") << onWindows << 0x906EAu << 0x800u << 0x1u << false << 0u << "906EA-800-001";
        // Three starts on one virtual machine, each on another host core: one identifier on Linux.
        for (const quint32 apicId : {0x12u, 0x99u, 0xB2u}) {
            const quint32 ebx = apicId << 24 | 0xFE0800u;
            QTest::addRow("linux, APIC id %02X dropped", apicId) << onLinux << 0xB00F21u << ebx << 0xFEDA3203u << true
                                                                 << 0x0BADF00Du << "B00F21-FE0800-FEDA32030BADF00D";
            QTest::addRow("windows, APIC id %02X kept", apicId)
                << onWindows << 0xB00F21u << ebx << 0xFEDA3203u << true << 0x0BADF00Du
                << QStringLiteral("B00F21-%1FE0800-FEDA32030BADF00D").arg(apicId, 2, 16, QLatin1Char('0')).toUpper();
        }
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
        QCOMPARE(
            platform::formatHardwareId({eax, ebx, ecx}, haveSerial ? std::optional<uint32_t>(serial) : std::nullopt,
                                       platform::HardwareIdForm(form)),
            expected);
    }

    void hardwareIdIsStableOnThisMachine() {
        const QString id = platform::HardwareId();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[0-9A-F]{3,8}-[0-9A-F]{3,8}-[0-9A-F]{3,16}$")).match(id).hasMatch(),
            qPrintable(id));
        QCOMPARE(platform::HardwareId(), id);
    }

    void appNameDropsOneExtension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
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
        QCOMPARE(platform::AppPath(QStringLiteral("TidewrackLauncher"), QStringLiteral("/tmp/h")),
                 QStringLiteral("/tmp/h/"));
        qputenv("XDG_DATA_HOME", "/tmp/xdg");
        QCOMPARE(platform::AppPath(QStringLiteral("N"), QString()), QStringLiteral("/tmp/xdg/N/"));
        qputenv("XDG_DATA_HOME", "relative/ignored");
        QCOMPARE(platform::AppPath(QStringLiteral("N"), QString()),
                 QDir::homePath() + QStringLiteral("/.local/share/N/"));
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(platform::AppData(QStringLiteral("/tmp/h/"), QStringLiteral("N")), QStringLiteral("/tmp/h/N"));
    }

    void environmentReachesChildren() {
        QVERIFY(platform::setEnvironmentVariable(QStringLiteral("APPDATA"), QStringLiteral("/tmp/build one/")));
        QProcess p;
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s \"$APPDATA\"")});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.readAllStandardOutput(), QByteArray("/tmp/build one/"));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
