// Block indexes and the patch they allow: the checksums against their definitions and a reference
// tool, the index format against damaged inputs, and old/new pairs of files planned, filled with
// the fetched ranges and assembled, each compared byte for byte and by MD5 with the new file.
#include "blocks/BlockIndex.h"
#include "blocks/BlockPatch.h"
#include "blocks/Checksums.h"
#include "platform/FileMD5.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// One generator draw is spent per byte and its low eight bits kept, so a seed fixes the content
// and a failing case repeats. A shorter array from the same seed is a prefix of a longer one,
// which inconsistentInputsAreRefused uses.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char& c : out)
        c = char(gen.generate() & 0xFF);
    return out;
}

// False when the file can't be opened or takes fewer bytes than given; an existing file is cut to
// nothing first.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that can't be opened gives a marker rather than an empty array, so that it can't pass for
// the empty new file of the "new empty" row.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// The raw sixteen bytes, not hex, which is the form the index and the assembled digest are
// compared in.
QByteArray md5(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

// rsync's checksum as its definition reads, byte by byte.
quint32 textbookWeak(const QByteArray& bytes) {
    // The first byte weighs the full length in b and the last weighs 1: for the bytes 1, 2 a is 3
    // and b is 2*1 + 1*2 = 4, giving 0x00040003. Both may wrap at 32 bits without harm, since only
    // their low 16 bits are kept.
    quint32 a = 0;
    quint32 b = 0;
    const qsizetype length = bytes.size();
    for (qsizetype i = 0; i < length; ++i) {
        // Without the cast a byte of 0xFF would count as -1 where char is signed.
        a += uchar(bytes[i]);
        b += quint32(length - i) * uchar(bytes[i]);
    }
    return (a & 0xFFFF) | ((b & 0xFFFF) << 16);
}

// The complement differs from every byte value, so each named position surely changes, while a
// random replacement might hit the old value. Naming a position twice would restore it.
QByteArray withBytesChanged(QByteArray bytes, std::initializer_list<qsizetype> at) {
    for (const qsizetype i : at)
        bytes[i] = char(~bytes[i]);
    return bytes;
}

// 5000 bytes in blocks of 2048 make three records (2048 + 2048 + 904), so the result is 32 + 3 *
// 12 = 68 bytes. The digest and the checksums are arbitrary; the damage rows depend on the size,
// the block size and the count.
QByteArray validIndexBytes() {
    blocks::BlockIndex index;
    index.blockSize = 2048;
    index.fileSize = 5000;
    index.md5 = md5("anything");
    index.records = {{1, 2}, {3, 4}, {5, 6}};
    return blocks::serializeIndex(index);
}

// Overwrites as many bytes as the value has and keeps the length, so a row damages one field
// without also failing the length check.
QByteArray patched(QByteArray bytes, qsizetype at, const QByteArray& value) {
    bytes.replace(at, value.size(), value);
    return bytes;
}

// Gives the index's byte order on any host: 4096 becomes 00 10 followed by six zero bytes.
QByteArray le64(quint64 v) {
    QByteArray out(8, '\0');
    qToLittleEndian(v, out.data());
    return out;
}

}  // namespace

// Qt Test calls each private slot as a test, and one with a partner named _data once per row of
// it. The tests share no state: each that needs files makes its own temporary directory.
class TestBlocks final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fixed values need no outside tool, so these still hold the function to the standard where
    // the comparison with xxhsum is skipped.
    void xxh64KnownValues() {
        QCOMPARE(blocks::xxh64("", 0), 0xEF46DB3751D8E999ull);
        QCOMPARE(blocks::xxh64("a", 1), 0xD24EC4F1A98C6E5Bull);
        QCOMPARE(blocks::xxh64("abc", 3), 0x44BC2CF5AD770999ull);
        const QByteArray text("Nobody inspects the spammish repetition");
        QCOMPARE(blocks::xxh64(text.constData(), text.size()), 0xFBCEA83C8A378BF1ull);
    }

    // Every length up to a few stripes takes another path through the tail; xxhsum is the
    // reference implementation's own tool.
    void xxh64AgreesWithXxhsum() {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("xxhsum"));
        if (tool.isEmpty())
            QSKIP("xxhsum is not installed (scripts/setup --test)");
        QTemporaryDir dir;
        const QByteArray data = randomBytes(70000, 7);
        QList<qsizetype> lengths;
        // Stripes are 32 bytes, so 0 to 100 covers inputs without a stripe and with one, two and
        // three, each with its possible tails up to 100 = 3 * 32 + 4.
        for (qsizetype n = 0; n <= 100; ++n)
            lengths << n;
        lengths << 2047 << 2048 << 65536 << 70000;
        // Selects the 64-bit variant of the hash.
        QStringList args{QStringLiteral("-H1")};
        for (const qsizetype n : lengths) {
            // Each file is a prefix of the same data, so the comparison below needs only the
            // length and no second read.
            const QString path = dir.filePath(QString::number(n));
            QVERIFY(writeFile(path, data.left(n)));
            args << path;
        }
        QProcess p;
        p.start(tool, args);
        // Also false when the tool could not start, not only after thirty seconds.
        QVERIFY(p.waitForFinished(30000));
        // The tool prints a line per file in the order of the arguments, which ties line i to
        // lengths[i]. Trimming drops the final newline, which would otherwise add an empty entry
        // and upset the count.
        const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), lengths.size());
        for (qsizetype i = 0; i < lengths.size(); ++i) {
            // The hash in hex comes first on the line, before the file name.
            const quint64 expected = lines[i].split(' ').first().toULongLong(nullptr, 16);
            QCOMPARE(blocks::xxh64(data.constData(), lengths[i]), expected);
        }
    }

    void weakSumIsTheDefinitionAndRolls() {
        const QByteArray data = randomBytes(70000, 11);
        // Lengths around the sixteen-byte steps of the vector path, and the largest block.
        for (const qsizetype length : {0, 1, 15, 16, 17, 31, 33, 2047, 2048, 65536}) {
            QCOMPARE(blocks::WeakSum::of(data.constData(), length).value(), textbookWeak(data.left(length)));
        }
        // Bytes of 0xFF everywhere drive every sum to its largest.
        const QByteArray ones(65536, char(0xFF));
        // Here the weighted sum reaches 255 * 65536 * 65537 / 2, about 5.5 * 10^11, so it passes
        // 32 bits and must come out right modulo 2^16.
        QCOMPARE(blocks::WeakSum::of(ones.constData(), ones.size()).value(), textbookWeak(ones));
        for (const quint32 length : {2048u, 65536u}) {
            // The sum is computed in full once, for the window at 0, and from then on only rolled,
            // so an error in one step is not hidden by a fresh start.
            blocks::WeakSum sum = blocks::WeakSum::of(data.constData(), length);
            // The reference sums the whole window again at each step, so large blocks get fewer:
            // about 200 * 65536 additions against 3000 * 2048.
            const qsizetype steps = length > 4096 ? 200 : 3000;
            for (qsizetype p = 1; p + length <= data.size() && p < steps; ++p) {
                // Moving the window from p - 1 to p drops the byte at p - 1 and takes in the one
                // just past the old window, at p - 1 + length. The length is needed because the
                // leaving byte carried that weight in the second sum.
                sum.roll(uchar(data[p - 1]), uchar(data[p - 1 + length]), length);
                if (sum.value() != textbookWeak(data.mid(p, length)))
                    QFAIL(qPrintable(QStringLiteral("rolled to %1 with blocks of %2").arg(p).arg(length)));
            }
        }
    }

    // The shift is the base-2 logarithm of the block size. The rows fit half the logarithm of the
    // file size, rounded and held within 11 to 16: 200 MiB is about 2^27.6, half is 13.8, so 14
    // and blocks of 16 KiB.
    void blockSizeRule_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("shift");
        QTest::newRow("empty") << qint64(0) << 11;
        QTest::newRow("small") << qint64(1000) << 11;
        QTest::newRow("4 MiB") << qint64(4) * 1024 * 1024 << 11;
        QTest::newRow("8 MiB, a half rounds up") << qint64(8) * 1024 * 1024 << 12;
        QTest::newRow("just under 8 MiB") << qint64(8) * 1024 * 1024 - 1 << 11;
        QTest::newRow("200 MiB") << qint64(200) * 1024 * 1024 << 14;
        QTest::newRow("1 GiB") << (qint64(1) << 30) << 15;
        QTest::newRow("1 TiB") << (qint64(1) << 40) << 16;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << 16;
    }
    void blockSizeRule() {
        QFETCH(qint64, size);
        QFETCH(int, shift);
        QCOMPARE(blocks::blockShiftFor(size), shift);
    }

    void indexSizes() {
        // A header of 32 bytes, then 12 per block: 4 for the weak sum and 8 for the strong one. A
        // partly filled block counts in full, so 2049 bytes need two records.
        QCOMPARE(blocks::indexSizeFor(0, 11), 32);
        QCOMPARE(blocks::indexSizeFor(1, 11), 32 + 12);
        QCOMPARE(blocks::indexSizeFor(2048, 11), 32 + 12);
        QCOMPARE(blocks::indexSizeFor(2049, 11), 32 + 24);
        // The upper bound assumes the smallest block, whatever the size rule would choose: 200 MiB
        // / 2 KiB is 200 * 2^9 = 102400 records.
        QCOMPARE(blocks::maxIndexSizeFor(200 << 20), 32 + 12 * (200 << 9));
        // A negative size, or a shift just outside 11 to 16, gives -1 and not a size.
        QCOMPARE(blocks::indexSizeFor(-1, 11), -1);
        QCOMPARE(blocks::indexSizeFor(100, 10), -1);
        QCOMPARE(blocks::indexSizeFor(100, 17), -1);
        // The largest size gives a count whose records still fit in 64 bits.
        QCOMPARE(blocks::maxIndexSizeFor(std::numeric_limits<qint64>::max()), 32 + 12 * (qint64(1) << 52));
    }

    void parseRefusesDamagedIndexes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray good = validIndexBytes();
        // Each row departs from the valid index in one way and names words the error must hold.
        // The offsets used are 0 for the magic, 4 version, 5 block shift, 6 reserved, 8 file size;
        // the records start at 32.
        QTest::newRow("empty") << QByteArray() << "shorter than its header";
        QTest::newRow("header cut") << good.left(31) << "shorter than its header";
        QTest::newRow("bad magic") << patched(good, 0, "TWBX") << "not an index";
        QTest::newRow("version 2") << patched(good, 4, "\x02") << "version 2";
        // Built by count, since a literal holding only a zero byte would convert to an empty array
        // and change nothing.
        QTest::newRow("version 0") << patched(good, 4, QByteArray(1, '\0')) << "version 0";
        QTest::newRow("blocks of 1 KiB") << patched(good, 5, "\x0A") << "2^10 out of";
        QTest::newRow("blocks of 128 KiB") << patched(good, 5, "\x11") << "2^17 out of";
        QTest::newRow("reserved bytes") << patched(good, 6, "\x01") << "reserved";
        // The size of 5000 asks for exactly 68 bytes. These four rows give 67, 56, 69 and 80, so
        // both too little and too much must be refused, even by a whole record.
        QTest::newRow("last record cut") << good.chopped(1) << "3 records";
        QTest::newRow("a record missing") << good.chopped(12) << "3 records";
        QTest::newRow("trailing byte") << good + 'x' << "3 records";
        QTest::newRow("a record too many") << good + QByteArray(12, '\0') << "3 records";
        QTest::newRow("size beyond 2^63") << patched(good, 8, le64(~0ull)) << "out of range";
        // 2^52 records would be 48 PiB to allocate: refused by the count, before any allocation.
        QTest::newRow("size whose count is huge")
            << patched(good, 8, le64(quint64(std::numeric_limits<qint64>::max()))) << "4503599627370496 records";
        // 4096 bytes fill exactly two blocks, but three records follow; the message names the
        // count the size calls for.
        QTest::newRow("size of another file") << patched(good, 8, le64(4096)) << "2 records";
    }
    void parseRefusesDamagedIndexes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const auto parsed = blocks::parseIndex(bytes);
        QVERIFY(!parsed);
        QVERIFY2(parsed.error().startsWith(QStringLiteral("damaged block index: ")), qPrintable(parsed.error()));
        // Checking the reason shows that the intended check refused the input, and not an earlier
        // one that happened to fail too.
        QVERIFY2(parsed.error().contains(reason), qPrintable(parsed.error()));
    }

    void indexOfAFileRoundTrips() {
        QTemporaryDir dir;
        const QByteArray data = randomBytes(2048 * 5 + 77, 3);
        const QString path = dir.filePath(QStringLiteral("file.bin"));
        QVERIFY(writeFile(path, data));
        const auto index = blocks::indexFile(path);
        QVERIFY2(index, qPrintable(index.error()));
        QCOMPARE(index->blockSize, 2048u);
        QCOMPARE(index->fileSize, data.size());
        QCOMPARE(index->md5, md5(data));
        // 2048 * 5 + 77 bytes give five full blocks and a short sixth.
        QCOMPARE(index->records.size(), size_t(6));
        QCOMPARE(index->blockLength(5), 77);
        const QByteArray last = data.right(77);
        // The short block is hashed over its own 77 bytes, with no padding up to the block size;
        // planner and indexer must agree on this or the file's tail would never match.
        QCOMPARE(index->records[5].weak, textbookWeak(last));
        QCOMPARE(index->records[5].strong, blocks::xxh64(last.constData(), last.size()));
        const QByteArray bytes = blocks::serializeIndex(*index);
        QCOMPARE(bytes.size(), blocks::indexSizeFor(data.size(), 11));
        // The length is given because the literal contains zero bytes. 0x0B is the shift 11, for
        // blocks of 2048.
        QCOMPARE(bytes.left(8), QByteArray("TWBI\x01\x0B\x00\x00", 8));
        const auto parsed = blocks::parseIndex(bytes);
        QVERIFY2(parsed, qPrintable(parsed.error()));
        // Comparing the serialised bytes covers every field at once, the records included.
        QCOMPARE(blocks::serializeIndex(*parsed), bytes);
    }

    void writtenIndexReplacesTheOldOneInOneStep() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("game.jar"));
        const QString indexPath = blocks::indexPathFor(path);
        QCOMPARE(indexPath, path + QStringLiteral(".blocks"));
        QVERIFY(writeFile(path, randomBytes(10000, 5)));
        // Set outright so that the check on the index's permissions below doesn't depend on the
        // umask.
        QVERIFY(QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // An index is already there, so the write has to replace it; the parse and the MD5 below
        // would fail on this text.
        QVERIFY(writeFile(indexPath, "an index of an older version"));
        const platform::Status written = blocks::writeIndexFile(path, indexPath);
        QVERIFY2(written, qPrintable(written.error()));
        const auto parsed = blocks::parseIndex(readFile(indexPath));
        QVERIFY2(parsed, qPrintable(parsed.error()));
        QCOMPARE(parsed->md5, md5(readFile(path)));
        // The HTTP server's user reads it as it reads the file; no temporary file stays.
        QVERIFY(QFile::permissions(indexPath) & QFileDevice::ReadOther);
        // entryList sorts by name, which fixes the order of the expected list.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"game.jar", "game.jar.blocks"}));
        QVERIFY(blocks::isIndexFileName(u"game.jar.blocks"));
        QVERIFY(!blocks::isIndexFileName(u"game.jar"));
    }

    void unreadableFileWritesNoIndex() {
        QTemporaryDir dir;
        const QString indexPath = dir.filePath(QStringLiteral("missing.jar.blocks"));
        QVERIFY(!blocks::writeIndexFile(dir.filePath(QStringLiteral("missing.jar")), indexPath));
        // The failed read must leave nothing behind under the index's name.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void patch_data() {
        QTest::addColumn<QByteArray>("oldBytes");
        QTest::addColumn<QByteArray>("newBytes");
        QTest::addColumn<qint64>("mostMissing");  // what a plan may leave to fetch at most

        const qint64 b = 2048;  // the block size of files below 8 MiB
        const QByteArray base = randomBytes(300000, 1);
        // The last column is an upper bound, not the exact amount; zero means the old file must
        // supply everything.
        QTest::newRow("same") << base << base << qint64(0);
        // The positions fall in blocks 0, 73 and 146, the last being only 992 bytes long, so 2 *
        // 2048 + 992 = 5088 bytes are needed, within the bound.
        QTest::newRow("bytes changed in three places") << base << withBytesChanged(base, {10, 150000, 299999}) << 3 * b;
        // Every block now lies one byte past a multiple of the block size in the old file, so only
        // a search at each offset finds them.
        QTest::newRow("first byte removed") << base << base.mid(1) << qint64(0);
        // The short last block lies neither at its own offset nor at the old file's end.
        QTest::newRow("first byte removed, old longer") << base + randomBytes(5000, 13) << base.mid(1) << qint64(0);
        // The insertion at 100000 starts inside block 48 and ends inside block 49, so those two
        // are lost. Later blocks have moved by exactly one block and match again.
        QTest::newRow("a block inserted") << base << base.left(100000) + randomBytes(b, 2) + base.mid(100000) << 3 * b;
        // The old file holds blocks 0 to 47 whole, 98304 bytes; block 48 straddles its end and
        // must be fetched with the rest, 201696 bytes in all.
        QTest::newRow("old shorter") << base.left(100000) << base << qint64(200000) + b;
        QTest::newRow("old longer") << base + randomBytes(50000, 3) << base << qint64(0);
        QTest::newRow("old empty") << QByteArray() << base << qint64(base.size());
        QTest::newRow("entirely different") << randomBytes(300000, 4) << base << qint64(base.size());
        const QByteArray block = randomBytes(b, 5);
        // One copy in the old file, at the uneven offset 5000, must serve all forty blocks; only
        // the 100 bytes of the tail are new.
        QTest::newRow("repeated identical blocks") << randomBytes(5000, 6) + block + randomBytes(100, 7)
                                                   << block.repeated(40) + randomBytes(100, 8) << qint64(100);
        // The only block is the short one of 1000 bytes, found at offset 3000 of the old file.
        QTest::newRow("new shorter than a block, at the old file's end")
            << randomBytes(3000, 9) + base.left(1000) << base.left(1000) << qint64(0);
        QTest::newRow("new shorter than a block, not in the old file") << base << randomBytes(1000, 10) << qint64(1000);
        // No short last block exists here, and the changed byte lies in block 2, so one block is
        // fetched.
        QTest::newRow("an exact multiple of the block")
            << base.left(64 * b) << withBytesChanged(base.left(64 * b), {5000}) << b;
        QTest::newRow("new empty") << base << QByteArray() << qint64(0);
        // Larger than the window's read-ahead: the slide goes on across its refills.
        const QByteArray large = randomBytes(9 << 20, 11);
        QTest::newRow("9 MiB, first byte removed") << large << large.mid(1) << qint64(0);
        // At 9 MiB the blocks are 4096 bytes, and the change from 4 to 5 MiB begins and ends on
        // their borders. That makes 1 MiB to fetch, with one block to spare in the bound.
        QTest::newRow("9 MiB, 1 MiB changed in the middle")
            << large << large.left(4 << 20) + randomBytes(1 << 20, 12) + large.mid(5 << 20) << qint64((1 << 20) + 4096);
    }
    void patch() {
        QFETCH(QByteArray, oldBytes);
        QFETCH(QByteArray, newBytes);
        QFETCH(qint64, mostMissing);
        QTemporaryDir dir;
        // The old file is the one the part will replace, as the launcher lays them out.
        const QString target = dir.filePath(QStringLiteral("game.jar"));
        const QString part = target + QStringLiteral(".part");
        const QString source = dir.filePath(QStringLiteral("published.jar"));
        QVERIFY(writeFile(target, oldBytes));
        QVERIFY(writeFile(source, newBytes));
        // Goes through the serialised form, so the plan works from what a reader of the index file
        // would have.
        const auto index = blocks::parseIndex(blocks::serializeIndex(blocks::indexFile(source).value()));
        QVERIFY2(index, qPrintable(index.error()));

        const auto plan = blocks::planPatch(*index, target);
        QVERIFY2(plan, qPrintable(plan.error()));
        // The offset the next piece must start at. Requiring equality for each piece and the full
        // size at the end proves that the pieces cover the new file without gap or overlap.
        qint64 at = 0;
        qint64 fetched = 0;
        std::vector<blocks::Range> missing;
        for (size_t i = 0; i < plan->pieces.size(); ++i) {
            const blocks::Piece& p = plan->pieces[i];
            QCOMPARE(p.offset, at);
            QVERIFY(p.length > 0);
            // A negative oldOffset marks bytes to fetch; otherwise it is the place in the old file
            // to copy from, checked here byte for byte before anything is assembled.
            if (p.oldOffset >= 0) {
                QVERIFY(p.oldOffset + p.length <= oldBytes.size());
                QCOMPARE(oldBytes.mid(p.oldOffset, p.length), newBytes.mid(p.offset, p.length));
            } else {
                fetched += p.length;
                // Ranges are half-open: the end is the first byte not fetched.
                missing.push_back({p.offset, p.offset + p.length});
            }
            if (i > 0) {
                // Merged: two fetched neighbours, or two reused ones that follow each other in the
                // old file, would be one piece.
                const blocks::Piece& prev = plan->pieces[i - 1];
                // Reused pieces merge only if the second continues the first: 1 with length 2048
                // goes on at 2049. The repeated blocks all come from offset 5000, and 5000 + 2048
                // is not 5000, so they stay separate.
                const bool mergeable = (prev.oldOffset < 0) == (p.oldOffset < 0) &&
                                       (p.oldOffset < 0 || prev.oldOffset + prev.length == p.oldOffset);
                QVERIFY2(!mergeable, qPrintable(QStringLiteral("pieces %1 and %2").arg(i - 1).arg(i)));
            }
            at += p.length;
        }
        QCOMPARE(at, newBytes.size());
        QCOMPARE(plan->missingBytes, fetched);
        QCOMPARE(plan->reusedBytes, newBytes.size() - fetched);
        QCOMPARE(plan->missing.size(), missing.size());
        for (size_t i = 0; i < missing.size(); ++i) {
            QCOMPARE(plan->missing[i].begin, missing[i].begin);
            QCOMPARE(plan->missing[i].end, missing[i].end);
        }
        QVERIFY2(plan->missingBytes <= mostMissing, qPrintable(QString::number(plan->missingBytes)));

        // What the launcher fetches goes into the part at its place; the rest comes from the old file.
        QByteArray partBytes(newBytes.size(), '\0');
        // Places not fetched stay zero, so a reused piece that assemble failed to copy would show
        // in the digest and in the comparison.
        for (const blocks::Range& r : plan->missing)
            partBytes.replace(r.begin, r.end - r.begin, newBytes.mid(r.begin, r.end - r.begin));
        QVERIFY(writeFile(part, partBytes));
        // Completes the part in place from the old file and returns the MD5 of the whole result.
        const auto digest = blocks::assemble(*plan, target, part);
        QVERIFY2(digest, qPrintable(digest.error()));
        QCOMPARE(*digest, index->md5);
        QCOMPARE(*digest, md5(newBytes));
        QVERIFY(readFile(part) == newBytes);
        // The old file is only read: it must stay as it was until something replaces it.
        QVERIFY(readFile(target) == oldBytes);
    }

    // An index that claims a block the old file holds, with the wrong bytes behind it: the plan
    // takes the old block, and the MD5 of the result is not the index's.
    void lyingIndexGivesAnotherDigest() {
        QTemporaryDir dir;
        const QByteArray oldBytes = randomBytes(20 * 2048, 21);
        const QByteArray newBytes = withBytesChanged(oldBytes, {3 * 2048 + 5});
        const QString target = dir.filePath(QStringLiteral("old.bin"));
        const QString part = dir.filePath(QStringLiteral("old.bin.part"));
        const QString source = dir.filePath(QStringLiteral("new.bin"));
        QVERIFY(writeFile(target, oldBytes));
        QVERIFY(writeFile(source, newBytes));
        blocks::BlockIndex index = blocks::indexFile(source).value();
        const QByteArray oldBlock = oldBytes.mid(3 * 2048, 2048);
        // Record 3 now describes the old block while the index's MD5 still belongs to the new
        // file; the changed byte, at 6149, lies in that block.
        index.records[3] = {blocks::WeakSum::of(oldBlock.constData(), 2048).value(),
                            blocks::xxh64(oldBlock.constData(), 2048)};
        const auto plan = blocks::planPatch(index, target);
        QVERIFY2(plan, qPrintable(plan.error()));
        // All twenty blocks are now found in the old file, so the plan alone shows nothing wrong
        // and the digest is what reveals the mismatch.
        QCOMPARE(plan->missingBytes, 0);
        QVERIFY(writeFile(part, QByteArray(newBytes.size(), '\0')));
        const auto digest = blocks::assemble(*plan, target, part);
        QVERIFY2(digest, qPrintable(digest.error()));
        QVERIFY(*digest != index.md5);
        QCOMPARE(*digest, md5(oldBytes));
    }

    void inconsistentInputsAreRefused() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("old.bin"));
        const QString part = dir.filePath(QStringLiteral("old.bin.part"));
        QVERIFY(writeFile(target, randomBytes(10000, 31)));
        blocks::BlockIndex index = blocks::indexFile(target).value();
        // Made by hand rather than parsed: a record short of the size, a block size out of range.
        index.records.pop_back();
        QVERIFY(!blocks::planPatch(index, target));
        index = blocks::indexFile(target).value();
        // 4097 is not a power of two either, so no shift describes it.
        index.blockSize = 4096 + 1;
        QVERIFY(!blocks::planPatch(index, target));
        // A missing old file is an error, unlike an empty one, for which patch() expects a plan
        // that fetches everything.
        QVERIFY(!blocks::planPatch(blocks::indexFile(target).value(), dir.filePath(QStringLiteral("none"))));

        const blocks::Plan plan = blocks::planPatch(blocks::indexFile(target).value(), target).value();
        QVERIFY(writeFile(part, QByteArray(9999, '\0')));
        QVERIFY2(blocks::assemble(plan, target, part).error().contains(QStringLiteral("9999 bytes")),
                 "a part of another size");
        QVERIFY(writeFile(part, QByteArray(10000, '\0')));
        // The target still has the planned 10000 bytes, so its size gives no reason to refuse it;
        // that it is both source and destination does.
        QVERIFY2(!blocks::assemble(plan, target, target), "the old file as its own part");
        // The same seed keeps the first 5000 bytes equal, so the old file differs from the planned
        // one only in its length.
        QVERIFY(writeFile(target, randomBytes(5000, 31)));
        QVERIFY2(blocks::assemble(plan, target, part).error().contains(QStringLiteral("ends at 5000")),
                 "an old file that shrank since the plan");
        blocks::Plan gap = plan;
        gap.pieces.front().offset = 1;
        QVERIFY(!blocks::assemble(gap, target, part));
    }

    void cancelStopsEveryStep() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("old.bin"));
        const QString part = dir.filePath(QStringLiteral("old.bin.part"));
        const QByteArray bytes = randomBytes(100000, 41);
        QVERIFY(writeFile(target, bytes));
        QVERIFY(writeFile(part, bytes));
        // Set before any step begins, so no timing is involved: each step must notice it on its
        // own and report it.
        const std::atomic<bool> cancel{true};
        QVERIFY(blocks::indexFile(target, &cancel).error().endsWith(QStringLiteral("cancelled")));
        QVERIFY(!blocks::writeIndexFile(target, blocks::indexPathFor(target), &cancel));
        QVERIFY(!QFile::exists(blocks::indexPathFor(target)));
        // Run without the flag to get a valid index, and below a valid plan, so that cancelling is
        // the only reason for the next step to fail.
        const blocks::BlockIndex index = blocks::indexFile(target).value();
        QVERIFY(blocks::planPatch(index, target, &cancel).error().endsWith(QStringLiteral("cancelled")));
        const blocks::Plan plan = blocks::planPatch(index, target).value();
        QVERIFY(blocks::assemble(plan, target, part, &cancel).error().endsWith(QStringLiteral("cancelled")));
    }
};

// Needs no display, since it starts only a core application.
QTEST_GUILESS_MAIN(TestBlocks)
#include "tst_blocks.moc"
