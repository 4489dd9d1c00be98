/*
 * Checks how records from a server become file entries, and how an entry then turns into a path on
 * disk and a download address. Records are built as text by rec and go through parseFileList,
 * which gives either the whole list or one error text. The refusal, path and address tests are
 * table-driven: Qt Test calls the _data slot first, then the slot of the same name once per row.
 * QFETCH finds a column by name and type, so both slots must be changed together.
 */
#include "sync/DownloadList.h"
#include "sync/FileList.h"
#include "net/TFDThread.h"

#include "TestHome.h"

#include <QTest>

using namespace filesync;

namespace {

// The order here is that of the record's text, not that of TFileCheck, which starts with name and
// path. Empty arguments keep their place between separators: a folder gives
// "dir<:><:><:>config<:>0", still five sub-fields.
QString rec(const QString& state, const QString& md5, const QString& path, const QString& name, const QString& size) {
    return QStringList{state, md5, path, name, size}.join(QStringLiteral("<:>"));
}

const QString kMd5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

}  // namespace

class TestFileList : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Four fields go in and three entries come out: the empty one is skipped without shifting the
    // order of the rest.
    void recordsBecomeEntriesInOrder() {
        QList<QPair<int, int>> told;
        // The third record carries a sixth sub-field, "extra". It neither causes a refusal nor
        // shows up in the entry compared below.
        const auto list =
            parseFileList({rec("file", kMd5, "\\mods", "a.jar", "10"), QString(), rec("dir", "", "", "config", "0"),
                           rec("jre64", kMd5, "http://h/jre.zip", "rt.jar", "77") + "<:>extra"},
                          [&](int n, int i) {
                              told.append({n, i});
                          });
        QVERIFY2(list.ok(), qPrintable(list.error()));
        // The count first, then the record's number; an empty field is counted but gives no entry.
        QCOMPARE(told, (QList<QPair<int, int>>{{4, 1}, {4, 2}, {4, 3}, {4, 4}}));
        QCOMPARE(list->size(), 3);
        QCOMPARE(list->at(0), (TFileCheck{"a.jar", "\\mods", kMd5, "file", "10"}));
        QCOMPARE(list->at(1).State, QStringLiteral("dir"));
        // For a runtime the path sub-field holds a web address, kept as written; the rules for
        // folder paths would refuse its shape.
        QCOMPARE(list->at(2), (TFileCheck{"rt.jar", "http://h/jre.zip", kMd5, "jre64", "77"}));
    }

    // No records at all is a valid answer, distinct from a refusal. The call also leaves out the
    // progress callback, which is optional.
    void emptyReplyIsAnEmptyList() {
        const auto list = parseFileList({});
        QVERIFY(list.ok());
        QVERIFY(list->isEmpty());
    }

    // Each row names what the list is refused for; the whole list goes, before anything is done.
    void refusesUnsafeOrMalformedRecords_data() {
        // A row may hold several records, separated by "<::>"; the test slot splits them.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("reason");
        QTest::newRow("four sub-fields") << "file<:>" + kMd5 + "<:>\\mods<:>a.jar"
                                         << "меньше пяти";
        QTest::newRow("size not a number") << rec("file", kMd5, "\\mods", "a.jar", "12k") << "размер";
        QTest::newRow("negative size") << rec("file", kMd5, "\\mods", "a.jar", "-5") << "размер";
        // About 10^20, while a signed 64-bit number ends near 9.2 * 10^18, so the conversion
        // itself has to fail.
        QTest::newRow("size past 64 bits") << rec("file", kMd5, "", "a.jar", "99999999999999999999") << "размер";
        QTest::newRow("runtime size not a number") << rec("jre64", kMd5, "http://h/j.zip", "rt.jar", "1e3") << "размер";
        QTest::newRow("parent step in path") << rec("file", kMd5, "\\mods\\..\\..", "a.jar", "1") << "родительскую";
        QTest::newRow("parent step with slash") << rec("file", kMd5, "\\mods/../..", "a.jar", "1") << "родительскую";
        QTest::newRow("parent step in folder entry") << rec("dir", "", "\\..", "x", "0") << "родительскую";
        // A kind the parser does not know is still checked, so an odd state is no way round the
        // path rules.
        QTest::newRow("parent step in an unknown kind") << rec("link", kMd5, "\\..\\..", "x", "1") << "родительскую";
        QTest::newRow("absolute path") << rec("file", kMd5, "/etc", "passwd", "1") << "абсолютный";
        // One leading backslash is the usual spelling of a path inside the game folder; two make
        // it a network path.
        QTest::newRow("network path") << rec("file", kMd5, "\\\\server\\share", "a.jar", "1") << "абсолютный";
        QTest::newRow("drive path") << rec("file", kMd5, "C:\\Windows", "a.dll", "1") << "диска";
        // The drive letter must be found behind the leading backslash too, not just at the start
        // of the text.
        QTest::newRow("drive after backslash") << rec("file", kMd5, "\\C:\\Windows", "a.dll", "1") << "диска";
        // The NUL is appended as a QChar because a "\0" inside a plain literal would end the text
        // there when it is converted to QString.
        QTest::newRow("NUL in path") << rec("file", kMd5, QStringLiteral("\\mods") + QChar(0), "a.jar", "1") << "NUL";
        QTest::newRow("parent as name") << rec("file", kMd5, "\\mods", "..", "1") << "имя";
        QTest::newRow("dot as name") << rec("file", kMd5, "\\mods", ".", "1") << "имя";
        QTest::newRow("empty name") << rec("file", kMd5, "\\mods", "", "1") << "имя";
        // A name must be a single path component, so either separator is refused, on every
        // platform.
        QTest::newRow("backslash in name") << rec("file", kMd5, "", "..\\a.jar", "1") << "имя";
        QTest::newRow("slash in name") << rec("file", kMd5, "", "../a.jar", "1") << "имя";
        QTest::newRow("NUL in name") << rec("file", kMd5, "", QStringLiteral("a") + QChar(0) + "b", "1") << "имя";
        QTest::newRow("runtime name with folders") << rec("jre64", kMd5, "http://h/j.zip", "..\\..\\x", "1") << "имя";
        QTest::newRow("assets name with folders") << rec("assets", kMd5, "http://h/a.zip", "../a.zip", "1") << "имя";
        // Each size is valid alone; only the sum is too large. With ok.jar (size 1) put in front
        // by the test slot, it comes to 9223372036854775809, two past the signed 64-bit limit.
        QTest::newRow("sizes overflow together")
            << rec("file", kMd5, "", "a", "9223372036854775807") + "<::>" + rec("file", kMd5, "", "b", "1") << "сумма";
    }
    void refusesUnsafeOrMalformedRecords() {
        QFETCH(QString, record);
        QFETCH(QString, reason);
        // A good record always goes first, so each row also shows that valid entries ahead of a
        // bad one do not save the list.
        const QStringList records =
            QStringList{rec("file", kMd5, "\\mods", "ok.jar", "1")} + record.split(QStringLiteral("<::>"));
        const auto list = parseFileList(records);
        QVERIFY(!list.ok());
        // The fixed opening tells the user that the list was refused and leads into the record;
        // the row's reason is looked for separately, anywhere in the text.
        QVERIFY2(list.error().startsWith(QStringLiteral("Список файлов сборки отклонён.<br />Запись ")),
                 qPrintable(list.error()));
        QVERIFY2(list.error().contains(reason), qPrintable(list.error()));
    }

    void folderSizesAreNotRead() {
        // A folder's size is not used, so a server that writes anything there is not refused; an
        // empty last sub-field, though, is no sub-field at all.
        QVERIFY(parseFileList({rec("dir", "", "", "config=", "n/a")}).ok());
        QVERIFY(!parseFileList({rec("dir", "", "", "config", "")}).ok());
    }

    // The root may end in a slash or not, and the path may begin with no, one or two backslashes:
    // exactly one slash joins the parts in each case.
    void localPaths_data() {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("local");
        QTest::newRow("game folder") << "/g/.minecraft/"
                                     << ""
                                     << "a.txt"
                                     << "/g/.minecraft/a.txt";
        QTest::newRow("nested") << "/g/.minecraft/"
                                << "\\config\\forge"
                                << "b.cfg"
                                << "/g/.minecraft/config/forge/b.cfg";
        QTest::newRow("no leading backslash") << "/g/.minecraft"
                                              << "mods"
                                              << "c.jar"
                                              << "/g/.minecraft/mods/c.jar";
        QTest::newRow("doubled backslash") << "/g/.minecraft/"
                                           << "\\\\mods"
                                           << "c.jar"
                                           << "/g/.minecraft/mods/c.jar";
    }
    void localPaths() {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, local);
        QCOMPARE(gameFilePath(root, path, name), local);
    }

    // The client link is joined as it stands, with its own escapes and any final slash, while
    // percent signs in path and name are encoded. So "c%20x" stays, but the name "a%41.txt"
    // becomes "a%2541.txt".
    void addresses_data() {
        QTest::addColumn<QString>("clientLink");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("mods") << "http://h/c"
                              << "\\mods"
                              << "x.jar"
                              << "http://h/c/mods/x.jar";
        QTest::newRow("game folder") << "http://h/c"
                                     << ""
                                     << "x.jar"
                                     << "http://h/c/x.jar";
        // Unlike a local path, the address keeps the doubled slash; the link is not tidied.
        QTest::newRow("link ending in slash") << "http://h/c/"
                                              << "\\mods"
                                              << "x.jar"
                                              << "http://h/c//mods/x.jar";
        QTest::newRow("nested") << "http://h/c"
                                << "\\config\\forge"
                                << "f.cfg"
                                << "http://h/c/config/forge/f.cfg";
        QTest::newRow("marks kept, a percent sign as %25") << "http://h/c"
                                                           << "\\mods"
                                                           << "a+b%.zip"
                                                           << "http://h/c/mods/a+b%25.zip";
        // The name is taken literally: what looks like an escape in it is not one.
        QTest::newRow("escape-like name") << "http://h/c%20x"
                                          << "\\100%"
                                          << "a%41.txt"
                                          << "http://h/c%20x/100%25/a%2541.txt";
    }
    void addresses() {
        QFETCH(QString, clientLink);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QCOMPARE(fileAddress(clientLink, TFileCheck{name, path, kMd5, "file", "1"}), address);
    }

    // This works on a whole address, where an escape may already be present, so the percent sign
    // tested is one with no hex digits after it: "1%.jar" becomes "1%25.jar". The plus sign is
    // left alone.
    void blanksBecomePercent20AndLonePercentSigns25() {
        QCOMPARE(TFDThread::requestAddress("http://h/c/my mod+1%.jar"), QStringLiteral("http://h/c/my%20mod+1%25.jar"));
    }
};

// Makes a main with QCoreApplication, so no display is needed. The .moc include must follow the
// class, since Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestFileList)
#include "tst_filelist.moc"
