// The account server's small pieces: display texts in 7-bit form, the settings checks, the
// failed-login pause and the reply texts as the launcher splits them.
#include "wire/Commands.h"
#include "server/AccountCommands.h"
#include "server/DisplayText.h"
#include "server/LoginThrottle.h"
#include "server/Replies.h"
#include "server/ServerSettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace server;

namespace {

const char* const kGoodIni =
    "[server]\n"
    "Address=127.0.0.1\n"
    "[build tide]\n"
    "Name=Tide\n"
    "ClientLink=http://127.0.0.1/tide\n"
    "JREVersion=jre8\n"
    "internalName=tide\n";

// The good settings with the change's lines put in place of the keys they name; lines of keys that
// are not there yet, and sections, go at the end.
QString withChange(const QString& change) {
    QStringList lines = QString::fromLatin1(kGoodIni).split(u'\n', Qt::SkipEmptyParts);
    bool appending = false;
    for (const QString& line : change.split(u'\n')) {
        // The flag stays set after a section header; otherwise the Name=Tide that follows [build
        // again] would overwrite the first build's line and not be added to the second.
        appending = appending || line.startsWith(u'[');
        const QString key = line.section(u'=', 0, 0) + u'=';
        // The expression must match a whole entry, so Name= finds Name=Tide and not
        // internalName=tide.
        const qsizetype at =
            appending ? -1 : lines.indexOf(QRegularExpression(QRegularExpression::escape(key) + QStringLiteral(".*")));
        if (at >= 0)
            lines[at] = line;
        else
            lines.append(line);
    }
    return lines.join(u'\n') + u'\n';
}

}  // namespace

// Qt Test runs the private slots as tests. One ending in _data only fills a table; its partner
// then runs once per row and reads the columns by name through QFETCH. A row must stream its
// values in the order and types of the addColumn calls.
class TestServerParts final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sevenBitHtml_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wire");
        QTest::newRow("ASCII and HTML stay") << "Bad login.<br />Again"
                                             << "Bad login.<br />Again";
        QTest::newRow("Cyrillic") << "Вход"
                                  << "&#1042;&#1093;&#1086;&#1076;";
        // Two UTF-16 units in a QString, but it must come out as one reference with the full code
        // point, U+1F600 = 128512, not one per surrogate.
        QTest::newRow("beyond the BMP") << "a\U0001F600"
                                        << "a&#128512;";
        QTest::newRow("control character") << "a\tb"
                                           << "a&#9;b";
    }
    void sevenBitHtml() {
        QFETCH(QString, text);
        QFETCH(QString, wire);
        QCOMPARE(server::sevenBitHtml(text), wire);
    }

    void settingsFaultsAreNamed_data() {
        QTest::addColumn<QString>("change");  // appended to the build's section
        QTest::addColumn<QString>("fault");
        QTest::newRow("Cyrillic name") << "Name=Прилив"
                                       << "[build tide] Name: must be printable 7-bit";
        QTest::newRow("separator in a field") << "MainClass=a<:>b"
                                              << "[build tide] MainClass: must be printable";
        QTest::newRow("folder with a parent step") << "internalName=.."
                                                   << "[build tide] internalName: must be one plain";
        QTest::newRow("runtime with a slash") << "JREVersion=a/b"
                                              << "[build tide] JREVersion: must be one plain";
        QTest::newRow("placeholder's name") << "Name=Server not started"
                                            << "[build tide] Name: must not be empty or";
        // An empty value differs from an absent key: without a VersionType line the settings load
        // and the type is release.
        QTest::newRow("empty version type") << "VersionType="
                                            << "[build tide] VersionType: must not be empty";
        QTest::newRow("missing archive") << "Runtime64=none.zip\nRuntime64Url=http://x/none.zip"
                                         << "[build tide] Runtime64: no such file";
        QTest::newRow("archive without address") << "Assets=tide.html"
                                                 << "[build tide] AssetsUrl: must name";
        QTest::newRow("port out of range") << "ServerPort=70000"
                                           << "[build tide] ServerPort: must be a number";
        // The second build has all the keys of the first and a folder of its own, t2, which leaves
        // the repeated name as the fault.
        QTest::newRow("same name twice") << "[build again]\nName=Tide\nClientLink=x\nJREVersion=j\ninternalName=t2"
                                         << "[build again] Name: another build has the same name";
        QTest::newRow("folder missing") << "Folder=elsewhere"
                                        << "[build tide] Folder: no such folder";
        QTest::newRow("more not logged in than in all") << "[limits]\nMaxConnections=10\nMaxConnectionsNotLoggedIn=20"
                                                        << "[limits] MaxConnectionsNotLoggedIn: must not exceed";
    }
    void settingsFaultsAreNamed() {
        QFETCH(QString, change);
        QFETCH(QString, fault);
        QTemporaryDir dir;
        // Both folders exist in every row, so a missing folder cannot be reported in place of the
        // expected fault; the row that wants that fault names a third one.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("builds/tide")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("builds/t2")));
        QFile html(dir.filePath(QStringLiteral("tide.html")));
        QVERIFY(html.open(QIODevice::WriteOnly));
        html.close();
        QFile ini(dir.filePath(kSettingsFileName));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(withChange(change).toUtf8());
        ini.close();
        const auto loaded = loadServerSettings(dir.path());
        QVERIFY(!loaded);
        QVERIFY2(loaded.error().contains(fault), qPrintable(loaded.error()));
    }

    void goodSettingsTakeTheirDefaults() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("builds/tide")));
        QFile ini(dir.filePath(kSettingsFileName));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(kGoodIni);
        ini.close();
        const auto loaded = loadServerSettings(dir.path());
        QVERIFY2(loaded, qPrintable(loaded.error()));
        QCOMPARE(loaded->listenPort, 8108);
        QCOMPARE(loaded->version, QStringLiteral("5.0.2.8"));
        QCOMPARE(loaded->database.name, QDir(dir.path()).filePath(QStringLiteral("accounts.sqlite")));
        const BuildSettings& b = loaded->builds.at(0);
        QCOMPARE(b.folder, QDir(dir.path()).filePath(QStringLiteral("builds/tide")));
        QCOMPARE(b.record.VersionType, QStringLiteral("release"));
        QCOMPARE(b.record.MainClass, QStringLiteral("net.minecraft.client.main.Main"));
        // A name that a restart keeps, whatever port the system picks.
        QCOMPARE(loaded->instance, defaultInstanceName(dir.path()));
        QVERIFY(loaded->instance.endsWith(QLatin1Char(':') + QDir::cleanPath(dir.path())));
        QCOMPARE(loaded->limits.listenBacklog, 1024);
        QVERIFY(loaded->tlsCertificate.isEmpty());
        QCOMPARE(loaded->blockIndexMinSize, 4 * 1024 * 1024);
    }

    void parseListen_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");  // empty: refused, with `port` unused
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("reason");
        const QString noAddress = QStringLiteral("the address must be a dotted IPv4 address");
        QTest::newRow("address and port") << "127.0.0.1:8108"
                                          << "127.0.0.1" << 8108 << QString();
        // Port 0 is valid here: binding to it makes the system pick a free port.
        QTest::newRow("port 0") << "0.0.0.0:0"
                                << "0.0.0.0" << 0 << QString();
        QTest::newRow("no port") << "127.0.0.1" << QString() << 0 << "no ADDR:PORT";
        QTest::newRow("host name") << "localhost:8108" << QString() << 0 << noAddress;
        QTest::newRow("port too big") << "127.0.0.1:65536" << QString() << 0 << "the port must be 0-65535";
        QTest::newRow("octet too big") << "127.0.0.256:1" << QString() << 0 << noAddress;
        QTest::newRow("nothing") << "" << QString() << 0 << "no ADDR:PORT";
    }
    void parseListen() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, reason);
        const platform::Result<server::Listen> at = server::parseListen(text);
        QCOMPARE(at.ok(), !address.isEmpty());
        if (at) {
            QCOMPARE(at->address, address);
            QCOMPARE(at->port, port);
        } else {
            QCOMPARE(at.error(), reason);
        }
    }

    void throttlePausesAfterTheLimit() {
        // As the checks show, the numbers are the failures allowed per address (3) and per login
        // (4), the window in which they add up and the length of a pause, in milliseconds. The
        // caller passes the time in, so nothing here waits.
        LoginThrottle t({3, 4, 10000, 5000});
        const QString a = QStringLiteral("10.0.0.1");
        t.failed({}, a, 0);
        t.failed(QStringLiteral("sailor"), a, 100);
        // Two failures stay below 3. The third, at 300, starts a pause until 300 + 5000 = 5300, so
        // 5000 are left at once and none at 5300.
        QCOMPARE(t.pausedFor({}, a, 200), 0);
        t.failed(QStringLiteral("mate"), a, 300);
        // The address is paused for every login; other addresses are not.
        QCOMPARE(t.pausedFor(QStringLiteral("anyone"), a, 300), 5000);
        QCOMPARE(t.pausedFor(QStringLiteral("sailor"), QStringLiteral("10.0.0.2"), 300), 0);
        QCOMPARE(t.pausedFor({}, a, 5300), 0);
        // Failures spread wider than the window never add up.
        LoginThrottle slow({3, 3, 1000, 5000});
        // At 600 ms apart, at most two failures fall into a window of 1000 ms. Had they added up,
        // the third, at 1200, would have started a pause until 6200, which the question at 6000
        // would still see.
        for (int i = 0; i < 10; ++i)
            slow.failed(QStringLiteral("a"), QStringLiteral("b"), i * 600);
        QCOMPARE(slow.pausedFor(QStringLiteral("a"), QStringLiteral("b"), 6000), 0);
    }

    // Wrong passwords of one account from many addresses pause the account, at its own cap; letter
    // case is one login.
    void throttlePausesAnAccountGuessedFromEverywhere() {
        LoginThrottle t({3, 4, 10000, 5000});
        // Each address fails once, below its own limit, so only the login's count can cause the
        // pause: three failures are one short of 4, and Sailor from a fourth address completes it.
        for (int i = 0; i < 3; ++i)
            t.failed(QStringLiteral("sailor"), QStringLiteral("10.0.0.%1").arg(i), i);
        QCOMPARE(t.pausedFor(QStringLiteral("sailor"), QStringLiteral("10.0.0.9"), 10), 0);
        t.failed(QStringLiteral("Sailor"), QStringLiteral("10.0.0.3"), 10);
        QCOMPARE(t.pausedFor(QStringLiteral("sailor"), QStringLiteral("10.0.0.9"), 10), 5000);
        QCOMPARE(t.pausedFor(QStringLiteral("mate"), QStringLiteral("10.0.0.9"), 10), 0);
    }

    // Checks in flight hold their places: no more than the limit are ever checked at once, and a
    // right password frees its place without counting.
    void throttleCountsChecksInFlight() {
        LoginThrottle t({3, 5, 10000, 5000});
        const QString a = QStringLiteral("10.0.0.1");
        // reserve() returns 0 when it grants a place and a positive value when it does not. Three
        // open checks fill the address limit of 3, so the next is refused with a new login and
        // with none.
        QCOMPARE(t.reserve(QStringLiteral("sailor"), a, 0), 0);
        QCOMPARE(t.reserve(QStringLiteral("sailor"), a, 0), 0);
        QCOMPARE(t.reserve({}, a, 0), 0);
        QVERIFY(t.reserve(QStringLiteral("mate"), a, 0) > 0);
        QVERIFY(t.reserve({}, a, 0) > 0);
        QCOMPARE(t.pausedFor({}, a, 0), 0);  // full, not paused
        // The third argument says whether the password was wrong. False frees the place without a
        // failure, so one more check fits; the three calls with true then become three failures,
        // and the last starts the pause at 20.
        t.release(QStringLiteral("sailor"), a, false, 10);
        QCOMPARE(t.reserve({}, a, 10), 0);
        t.release(QStringLiteral("sailor"), a, true, 20);
        t.release({}, a, true, 20);
        t.release({}, a, true, 20);
        QCOMPARE(t.pausedFor({}, a, 20), 5000);
        // The account's own count: one wrong password so far, so four more checks may run.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(t.reserve(QStringLiteral("sailor"), QStringLiteral("10.0.1.%1").arg(i), 30), 0);
        // One failure and four open checks make up the login's limit of 5, so this one is refused
        // although its address is new.
        QVERIFY(t.reserve(QStringLiteral("sailor"), QStringLiteral("10.0.1.9"), 30) > 0);
    }

    // Counts another instance wrote come in through absorb(): they add to this instance's own
    // failures, a pause it started holds here, and what is past its window is left out. Every
    // failure counted here goes out through `counted`, with its key and limit.
    void throttleTakesInTheSharedCounts() {
        LoginThrottle t({3, 4, 10000, 5000});
        QList<QPair<QByteArray, int>> sent;
        t.counted = [&](const QByteArray& key, int limit) { sent.append({key, limit}); };
        const QString a = QStringLiteral("10.0.0.1");
        const QByteArray key = LoginThrottle::keyOfAddress(a);
        // After the key come the start of the window, the failures in it, the end of a pause and
        // the present time: two failures since 0, no pause, taken in at 100.
        t.absorb(key, 0, 2, 0, 100);
        QCOMPARE(t.pausedFor({}, a, 100), 0);
        QVERIFY(t.reserve({}, a, 100) == 0);  // two counted elsewhere and this one fill the limit
        QVERIFY(t.reserve({}, a, 100) > 0);
        // This makes 2 + 1 = 3 and starts the pause. With an empty login the failure counts for
        // the address only, so one message goes out, with the address limit.
        t.release({}, a, true, 200);
        QCOMPARE(t.pausedFor({}, a, 200), 5000);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().first, key);
        QCOMPARE(sent.first().second, 3);

        LoginThrottle other({3, 4, 10000, 5000});
        other.absorb(LoginThrottle::keyOfLogin(QStringLiteral("Sailor")), 0, 0, 7000, 1000);
        QCOMPARE(other.pausedFor(QStringLiteral("sailor"), QStringLiteral("10.0.0.9"), 1000), 6000);
        other.absorb(LoginThrottle::keyOfAddress(a), 0, 2, 0, 20000);  // its window is over
        // The window from 0 ended at 10000. Did its two failures still count, only one of these
        // three places would be granted.
        QCOMPARE(other.reserve({}, a, 20000), 0);
        QCOMPARE(other.reserve({}, a, 20000), 0);
        QCOMPARE(other.reserve({}, a, 20000), 0);
    }

    void throttleStaysBounded() {
        // The fifth number caps the memory in bytes, here at 1000 entries. All 20000 failures
        // bring a new login and address within 20 seconds, far inside the window, so expiry alone
        // could not keep the table this small.
        LoginThrottle t({5, 50, 1000000, 5000, 1000 * LoginThrottle::kEntryBytes});
        for (int i = 0; i < 20000; ++i)
            t.failed(QStringLiteral("user%1").arg(i), QStringLiteral("10.%1").arg(i), i);
        QVERIFY(t.entries() <= 1000);
        QVERIFY(t.bytes() <= 1000 * LoginThrottle::kEntryBytes);
        // Long logins cost no more than short ones.
        LoginThrottle l({5, 50, 1000000, 5000, 100 * LoginThrottle::kEntryBytes});
        // The logins differ only after 36000 equal characters and share one entry, which makes two
        // with the one for the address.
        for (int i = 0; i < 50; ++i)
            l.failed(QString(36000, QLatin1Char('x')) + QString::number(i), QStringLiteral("10.0.0.1"), i);
        QCOMPARE(l.entries(), 2);
        // Entries expire once they no longer count.
        t.expire(1000000 + 20000 + 5000 + 1);
        // The last failure came at 19999, so its window and a pause after it are both over by
        // 1025001.
        QCOMPARE(t.entries(), 0);
    }

    void repliesSurviveTheLaunchersSplit() {
        const QString auth =
            replies::authSuccess(QStringLiteral("s"), QStringLiteral("a"), 0, {QStringLiteral("Моряк")});
        const commands::Reply r(auth);
        // The count is checked first because field 4 is read next. It holds the name as Base64 of
        // its UTF-8 bytes, which keeps Cyrillic in 7-bit text.
        QCOMPARE(r.count(), 5);
        QCOMPARE(commands::fromBase64Utf8(*r.at(4)), QStringLiteral("Моряк"));
        QCOMPARE(commands::Reply(replies::authRefused(QStringLiteral("x"))).count(), 2);

        BuildSettings b;
        b.record.Name = QStringLiteral("Tide");
        const QString none = replies::serverOnline({b}, {});
        QCOMPARE(commands::SplitFields(commands::kSubFieldSep, *commands::Reply(none).at(1)).size(), 3);
        const QString two = replies::serverOnline(
            {b}, {{QStringLiteral("Tide"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}}});
        // The repeated a counts towards the 3 but is listed once.
        QCOMPARE(*commands::Reply(two).at(1), QStringLiteral("Tide<:>3<:>a<\">b<:>"));

        ServerSettings s;
        s.updateUrl.clear();
        s.protect = false;
        // An empty update address keeps its field, so the flag, 0 for false, stays in fourth
        // place.
        QCOMPARE(commands::Reply(replies::version(s)).fields(), (QStringList{"version", "5.0.2.8", "", "0"}));
    }
    // The operator's page lists the commands the dispatcher serves, each with what it needs and
    // waits for: a command added, removed or changed in the table without the page fails here.
    void commandsAreDocumented() {
        QFile page(QStringLiteral(TW_SOURCE_DIR "/docs/server.md"));
        QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(page.readAll());
        const qsizetype from = text.indexOf(QStringLiteral("\n### The commands\n"));
        QVERIFY(from >= 0);
        // Skipping the line break before the heading matters: with it the text would begin with
        // the separator, and the first piece of the split would be empty. This piece runs to the
        // next heading of any level.
        const QString section = text.mid(from + 1).section(QStringLiteral("\n#"), 0, 0);
        // A row in another shape does not match, so its command is missing from the list and the
        // comparison fails.
        static const QRegularExpression row(QStringLiteral("^\\| `([a-z]+)` \\| (yes|no) \\| ([a-z ]+) \\|"),
                                            QRegularExpression::MultilineOption);
        QStringList documented;
        for (const QRegularExpressionMatch& m : row.globalMatch(section))
            documented << m.captured(1) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(' ') + m.captured(3);
        const auto pace = [](RateClass rate) {
            switch (rate) {
            case RateClass::Instant:
                return "instant";
            case RateClass::PasswordCheck:
                return "password check";
            case RateClass::FileScan:
                return "file scan";
            }
            // For a class without a case. The row pattern allows letters and blanks only, so a
            // question mark never equals a documented pace and the test fails.
            return "?";
        };
        QStringList served;
        for (const Command& c : AccountCommands::table())
            served << QString::fromLatin1(c.name) + (c.needsLogin ? " yes " : " no ") + QString::fromLatin1(pace(c.rate));
        // The order counts too: the page must list the commands as the table does.
        QCOMPARE(documented, served);
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include is required because a
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestServerParts)
#include "tst_server_parts.moc"
