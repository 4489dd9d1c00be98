/*
 * Checks how the launcher reads the server's text: splitting an answer into fields, reading
 * Booleans, and turning one build record into a TMinecraftServer. Records are put together from
 * BuildRecordFields or from plain lists joined by the sub-field separator, then handed to
 * buildrecord::parse along with a home folder. The parser answers with a kind, and the tests pin
 * down both the values of a usable record and the line between malformed, refused and placeholder
 * ones.
 */
#include "support/BuildRecordFixture.h"

#include "protocol/BuildRecord.h"
#include "wire/Commands.h"

#include <QTest>

using commands::SplitFields;

namespace {

// A full record with the given online count, players, folder name and runtime.
QString fullRecord(const QString& name,
                   const QString& online,
                   const QString& players,
                   const QString& internalName = QStringLiteral("tide"),
                   const QString& jre = QStringLiteral("jre8")) {
    // Fields not named here keep the defaults of BuildRecordFields, so a test states only what it
    // varies. The initialisers must stay in the order in which the struct declares its members, or
    // the code does not compile.
    return BuildRecordFields{
        .name = name, .jreVersion = jre, .internalName = internalName, .online = online, .players = players}
        .text();
}

}  // namespace

class TestCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitFields_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        // Each separator ends a piece, even an empty one, and text left after the last separator
        // makes one more. So "a<::>" gives one piece and not two, "<::>" gives one empty piece,
        // and an empty text gives none.
        QTest::newRow("two") << "a<::>b" << QStringList{"a", "b"};
        QTest::newRow("empty middle kept") << "a<::><::>b" << QStringList{"a", "", "b"};
        QTest::newRow("trailing separator") << "a<::>" << QStringList{"a"};
        QTest::newRow("leading separator") << "<::>a" << QStringList{"", "a"};
        QTest::newRow("empty text") << "" << QStringList{};
        QTest::newRow("only separator") << "<::>" << QStringList{""};
        QTest::newRow("two separators") << "<::><::>" << QStringList{"", ""};
        QTest::newRow("no separator") << "version" << QStringList{"version"};
        // The search goes on behind the whole separator, so the ":>" that follows it is ordinary
        // text and opens the second piece.
        QTest::newRow("resumes behind match") << "a<::>:>b" << QStringList{"a", ":>b"};
        QTest::newRow("sub-separator is not a field separator") << "a<:>b" << QStringList{"a<:>b"};
    }
    void splitFields() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(SplitFields(commands::kFieldSep, text), pieces);
    }

    void splitFieldsIsCaseSensitive() {
        // Only the capital X separates, so the small x stays inside "axb". The extra parentheses
        // keep the macro from taking the comma in the braces as the start of another argument.
        QCOMPARE(SplitFields(QStringLiteral("X"), QStringLiteral("axbXc")), (QStringList{"axb", "c"}));
    }

    void parseBool_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // -1: does not parse
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("1") << "1" << 1;
        // A number other than 0 counts as true, negative ones included. The words true and false
        // are read in either case, and other words such as "yes" give no value.
        QTest::newRow("-1") << "-1" << 1;
        QTest::newRow("7") << "7" << 1;
        QTest::newRow("True") << "True" << 1;
        QTest::newRow("fAlSe") << "fAlSe" << 0;
        QTest::newRow("yes") << "yes" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void parseBool() {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto v = commands::parseBool(text);
        // Whether there is a value is compared first, so -1 rows end here and the value is read
        // only where one exists.
        QCOMPARE(v.has_value(), expected >= 0);
        if (v)
            QCOMPARE(int(*v), expected);
    }

    void fullRecordMapsEveryPosition() {
        const auto p = buildrecord::parse(fullRecord("Tide", "2", "a<\">b"), QStringLiteral("/h/TL/"));
        QCOMPARE(p.kind, buildrecord::Kind::Build);
        const TMinecraftServer& s = p.server;
        QCOMPARE(s.Name, QStringLiteral("Tide"));
        // This and the other values not passed to fullRecord are defaults of BuildRecordFields;
        // changing them there means changing them here.
        QCOMPARE(s.ServerHost, QStringLiteral("mc.example"));
        QCOMPARE(s.ServerPort, 25565);
        QCOMPARE(s.ClientLink, QStringLiteral("http://files.example/tide"));
        QCOMPARE(s.PermSize, QStringLiteral("256m"));
        QCOMPARE(s.MaxMem, QStringLiteral("1g"));
        QVERIFY(s.need64bit);
        QCOMPARE(s.JavaPath, QStringLiteral("java"));
        QCOMPARE(s.JREVersion, QStringLiteral("jre8"));
        QCOMPARE(s.internalName, QStringLiteral("tide"));
        QCOMPARE(s.clVersion, 1710);
        QVERIFY(!s.isvanila);
        QCOMPARE(s.OnlineCount, QStringLiteral("2"));
        // Players arrive separated by <"> and leave with \n\r behind each name, the last one
        // included: a<">b becomes two such lines.
        QCOMPARE(s.UsersList, QStringLiteral("a\n\rb\n\r"));
        QCOMPARE(s.description, QStringLiteral("<b>Тайд</b>"));
        QVERIFY(s.isAsset);
        QCOMPARE(s.assetsIndex, QStringLiteral("1.7.10"));
        QCOMPARE(s.MainClass, QStringLiteral("net.example.Main"));
        QCOMPARE(s.TweakClass, QStringLiteral("tw.Tweak"));
        QVERIFY(s.isCustomTweak);
        QCOMPARE(s.VersionType, QStringLiteral("release"));
        // Built from the given home and the record's folder name, which serves twice: as the
        // folder and as the name of the picture.
        QCOMPARE(s.banerlink, QStringLiteral("/h/TL/tide/.minecraft/tide.jpg"));
    }

    void onlineCountZeroLeavesPlayersEmpty() {
        // The record does carry two players, but an online count of 0 makes the parser leave the
        // list empty.
        const auto p = buildrecord::parse(fullRecord("Tide", "0", "a<\">b"), QStringLiteral("/h/"));
        QCOMPARE(p.kind, buildrecord::Kind::Build);
        QVERIFY(p.server.UsersList.isEmpty());
    }

    void shortFormTakesDefaults() {
        // Thirteen sub-fields, the shortest record that is accepted. Counted from 0, position 10
        // is the game version and position 11 the vanilla flag, both checked below.
        const QStringList f = {"Old", "h", "1", "http://x", "128m", "512m", "0", "j", "jre7", "old", "152", "1", "5"};
        const auto p = buildrecord::parse(f.join(commands::kSubFieldSep), QStringLiteral("/h/"));
        QCOMPARE(p.kind, buildrecord::Kind::Build);
        // The short form has no place for the asset index or the main class, so fixed defaults
        // step in; the flags it lacks come out false.
        QCOMPARE(p.server.assetsIndex, QStringLiteral("1.7.2"));
        QCOMPARE(p.server.MainClass, QStringLiteral("net.minecraft.client.main.Main"));
        QVERIFY(p.server.description.isEmpty());
        QVERIFY(!p.server.isAsset);
        QVERIFY(!p.server.isCustomTweak);
        QVERIFY(p.server.UsersList.isEmpty());
        QVERIFY(p.server.isvanila);
        QCOMPARE(p.server.clVersion, 152);
    }

    void recordKinds_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("kind");
        // A valid short record with thirteen sub-fields. The rows below change copies of it one
        // position at a time, so a row fails for a single reason; writing to a copied QStringList
        // leaves this one as it was.
        const QStringList shortForm = {"B", "h", "1", "u", "128m", "512m", "0", "j", "jre7", "b", "152", "0", "0"};
        QTest::newRow("placeholder") << "Server not started" << int(buildrecord::Kind::Placeholder);
        // The placeholder is known by its first sub-field, so it must be recognised before the
        // number of sub-fields is judged; two would otherwise be malformed.
        QTest::newRow("placeholder with fields") << "Server not started<:>x" << int(buildrecord::Kind::Placeholder);
        QTest::newRow("empty") << "" << int(buildrecord::Kind::Malformed);
        QTest::newRow("twelve sub-fields")
            << QStringList(shortForm.mid(0, 12)).join("<:>") << int(buildrecord::Kind::Malformed);
        QStringList badPort = shortForm;
        badPort[2] = "port";
        QTest::newRow("port not a number") << badPort.join("<:>") << int(buildrecord::Kind::Malformed);
        QStringList badBool = shortForm;
        badBool[11] = "maybe";
        QTest::newRow("vanilla not a Boolean") << badBool.join("<:>") << int(buildrecord::Kind::Malformed);
        QStringList fourteen = shortForm;
        // One more than the short form but fewer than the full one: the extra sub-field must not
        // make the record malformed.
        fourteen << "";
        QTest::newRow("fourteen sub-fields read as far as they go")
            << fourteen.join("<:>") << int(buildrecord::Kind::Build);
        QTest::newRow("full, online count not a number")
            << fullRecord("T", "many", "a") << int(buildrecord::Kind::Malformed);
        QTest::newRow("full, asset flag not a Boolean")
            << BuildRecordFields{.isAsset = "sometimes"}.text() << int(buildrecord::Kind::Malformed);
        QTest::newRow("full, custom tweak flag not a Boolean")
            << BuildRecordFields{.customTweak = "2.5"}.text() << int(buildrecord::Kind::Malformed);
        // The version is one whole number, such as 1710; the dotted spelling does not convert.
        QTest::newRow("full, game version not a number")
            << BuildRecordFields{.clVersion = "1.7.10"}.text() << int(buildrecord::Kind::Malformed);
        // Refused means that the record reads well but its folder or runtime name could lead out
        // of the place meant for it. The backslash is refused on each system, not just on Windows,
        // and an empty name would stand for the parent folder itself.
        QTest::newRow("folder with parent step") << fullRecord("T", "0", "", "..") << int(buildrecord::Kind::Refused);
        QTest::newRow("folder with separator") << fullRecord("T", "0", "", "a/b") << int(buildrecord::Kind::Refused);
        QTest::newRow("folder with backslash") << fullRecord("T", "0", "", "a\\b") << int(buildrecord::Kind::Refused);
        QTest::newRow("empty folder") << fullRecord("T", "0", "", "") << int(buildrecord::Kind::Refused);
        // The folder name "ok" is valid, so only the runtime's steps upwards can cause the
        // refusal.
        QTest::newRow("runtime outside java folder")
            << fullRecord("T", "0", "", "ok", "../../x") << int(buildrecord::Kind::Refused);
    }
    void recordKinds() {
        QFETCH(QString, record);
        QFETCH(int, kind);
        // Kinds are compared as int because the table carries them that way, so a failure prints
        // numbers, not names.
        QCOMPARE(int(buildrecord::parse(record, QStringLiteral("/h/")).kind), kind);
    }
};

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
