/*
 * Tests the building blocks of a file transfer one at a time, with head lines, body bytes and
 * clock times fed in by hand. Apart from partRestartsAndNotes(), the tests come in pairs: the
 * _data method fills a table and Qt Test runs its partner once for each row. The order of calls
 * matters: a PartFile is opened before a version is noted or bytes are written and ends with
 * commit() or leave(), a BodyDigest gets a continued part's bytes before the new ones, and a
 * RangeBody goes through begin(), take() and finish(). Tests that touch the disk use a temporary
 * folder of their own.
 */
#include "net/TransferEngine.h"
#include "net/private/BodyDigest.h"
#include "net/private/PartFile.h"
#include "net/private/RangeBody.h"
#include "net/private/ResponseHead.h"
#include "net/private/StallRule.h"
#include "platform/FileMD5.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace net;

namespace {

// Repeatable bytes in which a misplaced piece shows. i * 31 alone would repeat every 256 bytes; i
// / 4096 shifts each 4096-byte block by one, so byte 0 is 0, byte 1 is 31 and byte 4096 is 1.
QByteArray patterned(qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        b[i] = char((i * 31 + i / 4096) & 0xff);
    return b;
}

// Replaces the file's contents. The function returns nothing because QVERIFY and QCOMPARE leave
// the function they stand in with a plain return when they fail.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened and an empty file both give an empty array, so a caller that must
// tell them apart also asks QFile::exists().
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Without the last argument the note has no modification date; with an empty etag as well it has
// no validator at all, a case partRestartsAndNotes() relies on.
parts::PartNote note(const QString& address, qint64 size, QByteArray etag, QByteArray lastModified = {}) {
    parts::PartNote n;
    n.address = address;
    n.size = size;
    n.etag = std::move(etag);
    n.lastModified = std::move(lastModified);
    return n;
}

// Stands for the identity of the file being fetched: a part is continued only when its note holds
// this same address.
const QString kAddress = QStringLiteral("http://127.0.0.1:1/build/file.bin");

// (ms after the start, body bytes; -1: a line of the head)
using Arrivals = QList<QPair<int, int>>;

}  // namespace

class TestPieces : public QObject {
    Q_OBJECT
private slots:
    void head_data();
    void head();
    void continues_data();
    void continues();
    void stall_data();
    void stall();
    void partOpens_data();
    void partOpens();
    void partRestartsAndNotes();
    void partEnds_data();
    void partEnds();
    void digest_data();
    void digest();
    void continuedOntoAnother_data();
    void continuedOntoAnother();
    void rangeBody_data();
    void rangeBody();
};

// A head as libcurl hands it over, line by line; a later status line starts a new answer.
void TestPieces::head_data() {
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("range");
    // -1 means that the head gave no length, which keeps it apart from a length of 0.
    QTest::addColumn<qint64>("length");
    QTest::newRow("plain answer") << QByteArrayList{"HTTP/1.1 200 OK\r\n", "Content-Length: 1234\r\n",
                                                    "ETag: \"abc\"\r\n", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n", "\r\n"}
                                  << QByteArray("OK") << QByteArray("\"abc\"")
                                  << QByteArray("Mon, 01 Jan 2024 00:00:00 GMT") << QByteArray() << qint64(1234);
    QTest::newRow("names in any case, blanks trimmed")
        << QByteArrayList{"HTTP/1.1 206 Partial Content\r\n", "content-range:   bytes 10-19/20  \r\n", "CONTENT-LENGTH:10\r\n"}
        << QByteArray("Partial Content") << QByteArray() << QByteArray() << QByteArray("bytes 10-19/20") << qint64(10);
    // The second status line clears the etag and the length of 5 from the first head, so they end
    // as empty and -1. It also has no reason phrase, as is usual in HTTP/2, and that must give an
    // empty one instead of the old "Found".
    QTest::newRow("a redirect's head is forgotten")
        << QByteArrayList{"HTTP/1.1 302 Found\r\n", "ETag: \"old\"\r\n", "Content-Length: 5\r\n", "\r\n",
                          "HTTP/2 200\r\n", "last-modified: Tue\r\n"}
        << QByteArray() << QByteArray() << QByteArray("Tue") << QByteArray() << qint64(-1);
    QTest::newRow("an interim answer is forgotten")
        << QByteArrayList{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 404 Not Found Here\r\n"}
        << QByteArray("Not Found Here") << QByteArray() << QByteArray() << QByteArray() << qint64(-1);
    // One line has an empty name and one has no colon; neither may disturb the header after them.
    // That one has no blank behind its colon, and its W/ mark must survive, because a weak etag is
    // treated differently when a part is to be continued.
    QTest::newRow("lines without a name are passed over")
        << QByteArrayList{"HTTP/1.1 200 OK\r\n", ": nothing\r\n", "garbage\r\n", "ETag:W/\"weak\"\r\n"}
        << QByteArray("OK") << QByteArray("W/\"weak\"") << QByteArray() << QByteArray() << qint64(-1);
}

void TestPieces::head() {
    QFETCH(QByteArrayList, lines);
    ResponseHead h;
    // Lines go in with their line ends and in the order they came, since a status line discards
    // what was gathered before it.
    for (const QByteArray& line : lines)
        h.take(line);
    QTEST(h.reasonPhrase(), "reason");
    QTEST(h.etag(), "etag");
    QTEST(h.lastModified(), "lastModified");
    QTEST(h.contentRange(), "range");
    QTEST(h.contentLength(), "length");
}

// A resumption is accepted only when the answer takes up exactly where the part ends, of the same
// whole file.
void TestPieces::continues_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<qint64>("had");
    QTest::addColumn<qint64>("whole");
    QTest::addColumn<bool>("continues");
    // Positions in Content-Range count from 0 and include the last one. A part of 100 bytes holds
    // 0 to 99, so the answer has to begin at 100.
    QTest::newRow("where the part ends") << QByteArray("bytes 100-199/200") << qint64(100) << qint64(200) << true;
    // With 199 of 200 bytes on disk only byte 199 is missing, so the first and last positions are
    // equal and the range is still valid.
    QTest::newRow("the last byte") << QByteArray("bytes 199-199/200") << qint64(199) << qint64(200) << true;
    QTest::newRow("from the start") << QByteArray("bytes 0-199/200") << qint64(100) << qint64(200) << false;
    QTest::newRow("past the part") << QByteArray("bytes 150-199/200") << qint64(100) << qint64(200) << false;
    QTest::newRow("another whole size") << QByteArray("bytes 100-299/300") << qint64(100) << qint64(200) << false;
    // A size of * leaves open whether the answer belongs to the same whole file, so it is refused
    // even though its first byte fits.
    QTest::newRow("size unknown") << QByteArray("bytes 100-199/*") << qint64(100) << qint64(200) << false;
    QTest::newRow("no unit") << QByteArray("100-199/200") << qint64(100) << qint64(200) << false;
    // Both numbers are 0 here, so a missing header that was read as zeros would seem to fit; it
    // has to be refused all the same.
    QTest::newRow("none sent") << QByteArray() << qint64(0) << qint64(0) << false;
}

void TestPieces::continues() {
    QFETCH(QByteArray, range);
    QFETCH(qint64, had);
    QFETCH(qint64, whole);
    ResponseHead h;
    h.take("HTTP/1.1 206 Partial Content\r\n");
    // An empty column stands for a head without the header line, not for a header with an empty
    // value.
    if (!range.isEmpty())
        h.take(QByteArray(QByteArray("Content-Range: ") + range + "\r\n"));
    QTEST(h.continues(had, whole), "continues");
}

// What comes when, against a limit of 1000 ms, and whether the transfer counts as stalled at `at`, and if so whether it trickled.
void TestPieces::stall_data() {
    QTest::addColumn<Arrivals>("arrivals");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("stalled");
    QTest::addColumn<bool>("trickling");
    using A = Arrivals;
    // The limit itself is still allowed: silence of exactly 1000 ms is no stall, 1001 ms is one.
    QTest::newRow("nothing within the limit") << A{} << 1000 << false << false;
    QTest::newRow("nothing past the limit") << A{} << 1001 << true << false;
    QTest::newRow("a useful amount restarts it") << A{{900, 1024}} << 1800 << false << false;
    // Amounts add up between restarts: the second 512 bytes make 1024 at 900 ms, so at 1800 ms
    // only 900 ms have passed.
    QTest::newRow("useful in small pieces") << A{{300, 512}, {900, 512}} << 1800 << false << false;
    // Thirty bytes in three pieces do not restart the clock, which still counts from 0. They do
    // make the stall a trickle, as opposed to silence.
    QTest::newRow("a trickle does not") << A{{300, 10}, {600, 10}, {900, 10}} << 1001 << true << true;
    QTest::newRow("a head line restarts it") << A{{900, -1}} << 1800 << false << false;
    // The 2048 bytes restart the clock at 100 ms and the single byte at 500 ms does not, so at
    // 1101 ms the wait is 1001 ms. The trickle is judged by what came after the restart.
    QTest::newRow("a trickle after useful bytes") << A{{100, 2048}, {500, 1}} << 1101 << true << true;
}

void TestPieces::stall() {
    QFETCH(Arrivals, arrivals);
    QFETCH(int, at);
    // The rule is handed its time points, so the test counts from a fixed start and never has to
    // wait.
    const StallRule::Clock::time_point t0{};
    const auto ms = [&t0](int n) { return t0 + std::chrono::milliseconds(n); };
    StallRule rule(1000);
    rule.restart(t0);
    for (const auto& [when, bytes] : arrivals) {
        if (bytes < 0)
            rule.heard(ms(when));
        else
            rule.received(bytes, ms(when));
    }
    QTEST(rule.stalled(ms(at)), "stalled");
    QTEST(rule.trickling(), "trickling");
}

// What lies on disk before an attempt, and whether the attempt continues it.
void TestPieces::partOpens_data() {
    QTest::addColumn<QByteArray>("part");  // empty: none
    QTest::addColumn<bool>("withNote");
    QTest::addColumn<QString>("noteAddress");
    QTest::addColumn<qint64>("noteSize");
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<bool>("resume");
    QTest::addColumn<bool>("resuming");
    QTest::addColumn<bool>("noteStays");
    const QString other = QStringLiteral("http://127.0.0.1:1/build/other.bin");
    QTest::newRow("nothing there") << QByteArray() << false << kAddress << qint64(0) << QByteArray() << true << false << false;
    // The one row that continues. It has all that is needed: a part, a note with the same address,
    // a size not below the part's length, a strong etag, and leave to resume.
    QTest::newRow("a part of this version") << QByteArray(300, 'a') << true << kAddress << qint64(1000) << QByteArray("\"v1\"") << true << true << true;
    QTest::newRow("resuming not allowed") << QByteArray(300, 'a') << true << kAddress << qint64(1000) << QByteArray("\"v1\"") << false << false << false;
    QTest::newRow("a part of another address") << QByteArray(300, 'a') << true << other << qint64(1000) << QByteArray("\"v1\"") << true << false << false;
    // 1200 bytes on disk cannot be the beginning of a file of 1000, so the note and the part do
    // not belong together.
    QTest::newRow("a part longer than its version") << QByteArray(1200, 'a') << true << kAddress << qint64(1000) << QByteArray("\"v1\"") << true << false << false;
    // A weak etag promises equivalent content, not identical bytes, so joining old and new bytes
    // on its word could give a damaged file.
    QTest::newRow("only a weak validator") << QByteArray(300, 'a') << true << kAddress << qint64(1000) << QByteArray("W/\"v1\"") << true << false << false;
    QTest::newRow("a part without a note") << QByteArray(300, 'a') << false << kAddress << qint64(0) << QByteArray() << true << false << false;
}

void TestPieces::partOpens() {
    QFETCH(QByteArray, part);
    QFETCH(bool, withNote);
    QFETCH(bool, resuming);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("file.bin"));
    if (!part.isEmpty())
        put(partPath(target), part);
    if (withNote) {
        QFETCH(QString, noteAddress);
        QFETCH(qint64, noteSize);
        QFETCH(QByteArray, etag);
        QVERIFY(parts::writeNote(target, note(noteAddress, noteSize, etag)));
    }
    QFETCH(bool, resume);
    // The part and its note have to be on disk by now, because open() decides from them whether to
    // continue. It returns an error text, empty on success.
    PartFile file(target);
    QCOMPARE(file.open(kAddress, resume), QString());
    QCOMPARE(file.resuming(), resuming);
    // had() is the number of bytes kept, 300 in the row that continues, and so the offset at which
    // the rest has to begin. It is 0 as soon as the part is not continued, whatever lay on disk.
    QCOMPARE(file.had(), qint64(resuming ? part.size() : 0));
    QTEST(QFile::exists(partNotePath(target)), "noteStays");
    // A part that is not continued starts empty.
    QVERIFY(file.write("xyz", 3));
    // Leaving without keeping removes the part even when it was continued from an earlier attempt.
    file.leave(false);
    QVERIFY(!QFile::exists(partPath(target)));
}

// The answer is the whole file after all (a 200 to a Range), and it notes its own version.
void TestPieces::partRestartsAndNotes() {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("file.bin"));
    put(partPath(target), QByteArray(300, 'a'));
    QVERIFY(parts::writeNote(target, note(kAddress, 1000, "\"v1\"")));
    PartFile file(target);
    QCOMPARE(file.open(kAddress, true), QString());
    QVERIFY(file.resuming());
    // restart() gives up the 300 old bytes while the file stays open, so the same object can take
    // the whole body from offset 0.
    QVERIFY(file.restart());
    QVERIFY(!file.resuming());
    QCOMPARE(file.had(), qint64(0));
    // The old version's note must not outlive its bytes: the new one replaces it, even when small.
    file.noteVersion(note(kAddress, 2000, "\"v2\""), false);
    bool present = false;
    QCOMPARE(parts::readNote(target, present).etag, QByteArray("\"v2\""));
    // An answer without a validator cannot be continued: no note speaks for it.
    file.noteVersion(note(kAddress, 2000, {}), false);
    QVERIFY(!QFile::exists(partNotePath(target)));
    QVERIFY(file.write("new", 3));
    // Two empty texts mean that the commit succeeded. The three bytes are accepted although the
    // last note spoke of 2000: commit() does not measure the body against the note.
    QCOMPARE(file.commit(false), std::make_pair(QString(), QString()));
    QCOMPARE(contents(target), QByteArray("new"));
}

// How a transfer leaves its files: committed, kept for a later attempt, or gone.
void TestPieces::partEnds_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("target");
    QTest::addColumn<bool>("part");
    QTest::addColumn<bool>("partNote");
    QTest::newRow("committed") << "commit" << qint64(10) << true << false << false;
    // 4 << 20 is 4 MiB, above the 1 MiB at which partEnds() asks for the note at once. This row
    // therefore checks that commit() also removes a note already on disk.
    QTest::newRow("committed large, note on disk early") << "commit" << qint64(4 << 20) << true << false << false;
    // The bytes stay in the part and the target does not receive them; part and note remain
    // together, as a later attempt needs both to continue.
    QTest::newRow("committed, part kept for the caller") << "commit-keep" << qint64(4 << 20) << false << true << true;
    QTest::newRow("cut, kept: the small file's note comes now") << "keep" << qint64(10) << false << true << true;
    QTest::newRow("cut, dropped") << "drop" << qint64(4 << 20) << false << false << false;
}

void TestPieces::partEnds() {
    QFETCH(QString, end);
    QFETCH(qint64, size);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("file.bin"));
    // With an older file in place, the mere existence of the target proves nothing; the check at
    // the end therefore looks at its contents too.
    put(target, "the old file");
    PartFile file(target);
    QCOMPARE(file.open(kAddress, true), QString());
    // The second argument asks for the note to be written now. For a size of 10 it is false and
    // the note is held back, so noteOnDisk() is false until leave() is told to keep the part.
    file.noteVersion(note(kAddress, size, "\"v1\""), size > (1 << 20));
    QCOMPARE(file.noteOnDisk(), size > (1 << 20));
    QVERIFY(file.write("body", 4));
    if (end == u"commit" || end == u"commit-keep")
        QCOMPARE(file.commit(end == u"commit-keep"), std::make_pair(QString(), QString()));
    else
        file.leave(end == u"keep");
    // False means that the new bytes are not in the target, either because the older file is still
    // there or because there is none.
    QTEST(QFile::exists(target) && contents(target) == "body", "target");
    QTEST(QFile::exists(partPath(target)), "part");
    QTEST(QFile::exists(partNotePath(target)), "partNote");
}

// The body's digest is the same whichever way it is taken and however the bytes are cut, and a
// continued part's bytes come first.
void TestPieces::digest_data() {
    QTest::addColumn<qsizetype>("size");
    // The length of the pieces handed to add(). It has to be at least 1, even for the empty body,
    // as it is the step of the loop in digest().
    QTest::addColumn<qsizetype>("cut");
    QTest::addColumn<bool>("aside");
    QTest::addColumn<qint64>("had");
    QTest::newRow("small, inline") << qsizetype(5000) << qsizetype(777) << false << qint64(0);
    QTest::newRow("empty") << qsizetype(0) << qsizetype(1) << false << qint64(0);
    // Pieces of 262147 bytes do not divide 1 MiB: the fourth ends at 1048588, 12 bytes past it. A
    // digest that gathers bytes up to such a boundary has to split that piece without losing or
    // repeating any.
    QTest::newRow("aside, pieces across 1 MiB") << qsizetype(3 * 1024 * 1024 + 17) << qsizetype(256 * 1024 + 3) << true << qint64(0);
    QTest::newRow("aside, less than a piece") << qsizetype(1000) << qsizetype(100) << true << qint64(0);
    QTest::newRow("continued inline") << qsizetype(100000) << qsizetype(4096) << false << qint64(60000);
    // The part ends 5 bytes past 1 MiB, so the new bytes start off any round boundary, and the
    // last piece is 5 bytes short of 65536.
    QTest::newRow("continued aside") << qsizetype(3 * 1024 * 1024) << qsizetype(65536) << true << qint64(1024 * 1024 + 5);
}

void TestPieces::digest() {
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, cut);
    QFETCH(bool, aside);
    QFETCH(qint64, had);
    const QByteArray bytes = patterned(size);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("file.bin"));
    platform::Hasher hasher;
    BodyDigest digest(hasher);
    qsizetype from = 0;
    if (had > 0) {
        // The part on disk is digested from the file, the rest as it arrives.
        put(partPath(target), bytes.first(had));
        QVERIFY(parts::writeNote(target, note(kAddress, size, "\"v1\"")));
        PartFile file(target);
        QCOMPARE(file.open(kAddress, true), QString());
        // The part is fed through the inline digest and the count returned must be the whole part;
        // a short read would leave a gap before the new bytes. An MD5 depends on the order of its
        // input, so this has to happen before the first add().
        QCOMPARE(file.digestInto(digest.inlineDigest(), file.had()), had);
        from = had;
    }
    // Comes after the part has been digested and before new bytes arrive: the part goes in inline
    // even in the row where the rest is digested aside.
    digest.setAside(aside);
    for (qsizetype at = from; at < size; at += cut)
        digest.add(bytes.constData() + at, qMin(cut, size - at));
    // The reference is taken over all the bytes in one go. The digest is given as upper-case hex,
    // hence toUpper().
    QCOMPARE(digest.finish(), QString::fromLatin1(platform::md5Bytes(bytes).toHex().toUpper()));
}

// A continued file whose digest is not the list's keeps its place and is fetched whole once more;
// a file fetched whole is what it is, and the list's digest is checked later.
void TestPieces::continuedOntoAnother_data() {
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("another");
    const QString a = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    const QString b = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");
    QTest::newRow("continued, as listed") << true << a << a << false;
    // Hex digits mean the same in either case, so a list written in lower case must not cause a
    // needless second fetch.
    QTest::newRow("continued, listed in lower case") << true << a << a.toLower() << false;
    QTest::newRow("continued, another digest") << true << a << b << true;
    // With no digest listed there is nothing to contradict the file, so it is not fetched again.
    QTest::newRow("continued, nothing listed") << true << a << QString() << false;
    // The digests differ, yet the answer is false: nothing old was joined to this file, so
    // fetching it whole again would not be the cure for a bad join.
    QTest::newRow("whole, another digest") << false << a << b << false;
}

void TestPieces::continuedOntoAnother() {
    TransferOutcome o;
    o.kind = TransferOutcome::Kind::Done;
    QFETCH(bool, resumed);
    QFETCH(QString, md5);
    QFETCH(QString, expected);
    o.resumed = resumed;
    o.md5 = md5;
    QTEST(o.continuedOntoAnother(expected), "another");
}

// The answer to a request for spans of a file: one part, or multipart/byteranges, in any cuts; a
// server that sends other bytes than were asked is caught where it shows (the head, the body, the end).
void TestPieces::rangeBody_data() {
    QTest::addColumn<QList<ByteSpan>>("asked");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("range");  // the head's Content-Range
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failsAt");  // "", "begin", "take" or "finish"
    QTest::addColumn<QByteArray>("file");  // the 40-byte file afterwards ('.': not written)

    const QByteArray multi = "multipart/byteranges; boundary=00000000001";
    // Builds one part as it travels: delimiter, head, blank line, data. The line end after the
    // data belongs to the next delimiter and must not be written to the file.
    const auto part = [](const char* range, const QByteArray& data) -> QByteArray {
        return QByteArray("--00000000001\r\nContent-Type: application/octet-stream\r\nContent-Range: ") + range +
               "\r\n\r\n" + data + "\r\n";
    };
    const QByteArray end = "--00000000001--\r\n";
    // A span leaves out its end, while Content-Range includes it: {2, 6} is "bytes 2-5", four
    // bytes, and {30, 35} is "bytes 30-34", five.
    const QList<ByteSpan> two = {{2, 6}, {30, 35}};
    const QByteArray twoFile = QByteArray("..ABCD........................VWXYZ.....");

    QTest::newRow("one part") << QList<ByteSpan>{{10, 14}} << QByteArray("application/octet-stream")
                              << QByteArray("bytes 10-13/40") << QByteArray("wxyz") << QString()
                              << QByteArray("..........wxyz..........................");
    // The body opens with a line end before the first delimiter, which has to be skipped.
    QTest::newRow("multipart as nginx sends it")
        << two << multi << QByteArray() << QByteArray("\r\n" + part("bytes 2-5/40", "ABCD") + part("bytes 30-34/40", "VWXYZ") + end)
        << QString() << twoFile;
    // The parts come in reverse and are placed by their own ranges, not by the order asked. One of
    // them gives its whole size as *, which is accepted here, unlike in ResponseHead::continues().
    QTest::newRow("multipart, quoted boundary, a preamble, parts in another order")
        << two << QByteArray("Multipart/Byteranges; charset=x; boundary=\"00000000001\"") << QByteArray()
        << QByteArray("preamble\r\n" + part("bytes 30-34/40", "VWXYZ") + part("bytes 2-5/*", "ABCD") + end) << QString() << twoFile;
    // The data is 13 bytes of delimiter, a line end and AB, 17 in all, matching 0-16. The parser
    // has to count the bytes its range promises; a search for the delimiter would end the part at
    // once.
    QTest::newRow("data holding the delimiter")
        << QList<ByteSpan>{{0, 17}} << multi << QByteArray()
        << QByteArray(part("bytes 0-16/40", "--00000000001\r\nAB") + end) << QString()
        << QByteArray("--00000000001\r\nAB.......................");
    // Bytes 0-1 and 3-4 were asked, and the answer covers 0-4 in one piece. Byte 2 was not asked
    // for but is accepted and written, as it comes with the joined range.
    QTest::newRow("a server that joins neighbouring spans")
        << QList<ByteSpan>{{0, 2}, {3, 5}} << QByteArray("application/octet-stream") << QByteArray("bytes 0-4/40")
        << QByteArray("abcde") << QString() << QByteArray("abcde...................................");
    QTest::newRow("no Content-Range") << QList<ByteSpan>{{0, 4}} << QByteArray("text/plain") << QByteArray()
                                      << QByteArray("abcd") << QStringLiteral("begin") << QByteArray(40, '.');
    QTest::newRow("another version of the file")
        << QList<ByteSpan>{{0, 4}} << QByteArray() << QByteArray("bytes 0-3/41") << QByteArray("abcd")
        << QStringLiteral("begin") << QByteArray(40, '.');
    // The whole size is not told, so only the size given to the parser, 40, shows that positions
    // 40 and 41 do not exist.
    QTest::newRow("a part past the end")
        << QList<ByteSpan>{{38, 40}} << QByteArray() << QByteArray("bytes 38-41/*") << QByteArray("abcd")
        << QStringLiteral("begin") << QByteArray(40, '.');
    // The four bytes within the range still reach the file; the failure comes with the fifth. A
    // failed answer can thus leave bytes behind.
    QTest::newRow("a single part longer than its range")
        << QList<ByteSpan>{{0, 4}} << QByteArray() << QByteArray("bytes 0-3/40") << QByteArray("abcdef")
        << QStringLiteral("take") << QByteArray("abcd....................................");
    // The second part repeats positions 4 and 5. It is refused before its data is passed on, so
    // ABCD stays as it was.
    QTest::newRow("overlapping parts")
        << two << multi << QByteArray() << QByteArray(part("bytes 2-5/40", "ABCD") + part("bytes 4-7/40", "wxyz") + end)
        << QStringLiteral("take") << QByteArray("..ABCD..................................");
    QTest::newRow("a part whose data runs past its range")
        << two << multi << QByteArray() << QByteArray(part("bytes 2-5/40", "ABCDE") + end) << QStringLiteral("take")
        << QByteArray("..ABCD..................................");
    // The closing delimiter is in order, so only finish(), which knows what was asked, can notice
    // that 30-34 is missing.
    QTest::newRow("a span that never came")
        << two << multi << QByteArray() << QByteArray(part("bytes 2-5/40", "ABCD") + end) << QStringLiteral("finish")
        << QByteArray("..ABCD..................................");
    // Delimiter and head of the second part take 88 bytes, so the first 90 end after VW. The empty
    // last column leaves the file unchecked in this row.
    QTest::newRow("cut inside a part")
        << two << multi << QByteArray() << QByteArray(part("bytes 2-5/40", "ABCD") + QByteArray(part("bytes 30-34/40", "VWXYZ")).first(90))
        << QStringLiteral("finish") << QByteArray();
    // The line never ends, so take() has to give up at some length instead of gathering bytes
    // without limit.
    QTest::newRow("an endless head line")
        << two << multi << QByteArray() << QByteArray("--00000000001\r\nX-Pad: " + QByteArray(9000, 'x'))
        << QStringLiteral("take") << QByteArray(40, '.');
}

void TestPieces::rangeBody() {
    QFETCH(QList<ByteSpan>, asked);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, body);
    QFETCH(QString, failsAt);
    QFETCH(QByteArray, file);
    // Every cut of the body must give the same result: byte by byte, in odd pieces, at once.
    for (const qsizetype cut : {qsizetype(1), qsizetype(7), body.size() + 1}) {
        // A fresh file and a fresh parser for each cut, so nothing carries over from the pass
        // before.
        QByteArray written(40, '.');
        RangeBody parser(std::vector<ByteSpan>(asked.begin(), asked.end()), 40);
        // Overwrites as many bytes as it brings, so the 40-byte array keeps its length and
        // untouched positions keep their dots.
        const auto sink = [&written](qint64 offset, const char* data, qint64 size) {
            written.replace(offset, size, QByteArray(data, size));
            return true;
        };
        // Names the first step that failed and stays empty if none did. Once it is set, the loop
        // ends and finish() is not called, so a failure is pinned to one step.
        QString stage;
        if (!parser.begin(type, range).isEmpty())
            stage = QStringLiteral("begin");
        for (qsizetype at = 0; stage.isEmpty() && at < body.size(); at += cut) {
            if (!parser.take(body.constData() + at, qMin(cut, body.size() - at), sink).isEmpty())
                stage = QStringLiteral("take");
        }
        if (stage.isEmpty() && !parser.finish().isEmpty())
            stage = QStringLiteral("finish");
        QCOMPARE(stage, failsAt);
        if (!file.isEmpty())
            QCOMPARE(written, file);
    }
}

QTEST_GUILESS_MAIN(TestPieces)
#include "tst_pieces.moc"
