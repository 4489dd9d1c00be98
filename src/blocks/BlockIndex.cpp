/*
 * Builds, stores and reads back the per-block checksum table of a file. On the writing side,
 * writeIndexFile has indexFile stream the file once into a BlockIndex, turns that into bytes with
 * serializeIndex and moves them into place through a temporary file. On the reading side,
 * parseIndex checks bytes of unknown origin against the same layout before it builds a BlockIndex
 * from them. Both sides count blocks by one rule, a partial last block being a block of its own,
 * so the file size and block size fix the length of an index exactly.
 */
#include "blocks/BlockIndex.h"

#include "blocks/Checksums.h"
#include "platform/FileMD5.h"
#include "platform/System.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <limits>

namespace blocks {

namespace {

constexpr char kMagic[4] = {'T', 'W', 'B', 'I'};
constexpr quint8 kVersion = 1;
// Reads of whole blocks: large enough that the system calls cost nothing beside the digests.
constexpr qint64 kReadSize = 1 << 20;

// Shifts and tests the remainder instead of adding blockSize - 1 first, which could wrap for a
// size near 2^64. With shift 11, 5000 bytes give 2 whole blocks and 904 bytes over, so 3.
quint64 blockCount(quint64 fileSize, int shift) {
    return (fileSize >> shift) + ((fileSize & ((quint64(1) << shift) - 1)) != 0 ? 1 : 0);
}

platform::Failure damaged(const QString& why) {
    return platform::fail(QStringLiteral("damaged block index: ") + why);
}

}  // namespace

// For 5000 bytes in blocks of 2048, block 2 starts at 4096 and has 904 bytes; an index past the
// end clamps to 0 instead of going negative.
qint64 BlockIndex::blockLength(qsizetype i) const {
    const qint64 start = qint64(i) * blockSize;
    return std::clamp<qint64>(fileSize - start, 0, blockSize);
}

int blockShiftFor(qint64 fileSize) {
    // round(log2(size) / 2) is the largest k with size >= 2^(2k - 1): a half rounds up, and no
    // floating point decides a boundary.
    const int k = fileSize > 0 ? int(std::bit_width(quint64(fileSize)) / 2) : kMinShift;
    // 4 MiB is 2^22, whose bit width 23 halves to 11. Sizes below 2^23 therefore all get 2 KiB
    // blocks, and those from 2^31 on 64 KiB.
    return std::clamp(k, kMinShift, kMaxShift);
}

// 5000 bytes at shift 11 need 32 + 3 * 12 = 68 bytes; an empty file needs the header alone.
qint64 indexSizeFor(qint64 fileSize, int shift) {
    if (fileSize < 0 || shift < kMinShift || shift > kMaxShift)
        return -1;
    return kHeaderSize + kRecordSize * qint64(blockCount(quint64(fileSize), shift));
}

qint64 maxIndexSizeFor(qint64 fileSize) {
    return indexSizeFor(fileSize, kMinShift);
}

platform::Result<BlockIndex> parseIndex(QByteArrayView bytes) {
    // Has to come first: the header fields below are read at fixed offsets within these 32 bytes.
    if (bytes.size() < kHeaderSize)
        return damaged(QStringLiteral("%1 bytes, shorter than its header").arg(bytes.size()));
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    if (!std::equal(kMagic, kMagic + 4, bytes.data()))
        return damaged(QStringLiteral("not an index (no TWBI at its start)"));
    if (p[4] != kVersion)
        return damaged(QStringLiteral("version %1, only %2 is known").arg(p[4]).arg(kVersion));
    // The range is checked before the shift is used, as shifting by the width of the type or more
    // is undefined.
    const int shift = p[5];
    if (shift < kMinShift || shift > kMaxShift)
        return damaged(QStringLiteral("block size 2^%1 out of 2^%2..2^%3").arg(shift).arg(kMinShift).arg(kMaxShift));
    if (p[6] != 0 || p[7] != 0)
        return damaged(QStringLiteral("reserved bytes not zero"));
    const quint64 size = qFromLittleEndian<quint64>(p + 8);
    if (size > quint64(std::numeric_limits<qint64>::max()))
        return damaged(QStringLiteral("file size %1 out of range").arg(size));
    // Compared as counts, never multiplied: a size from anywhere cannot overflow its way to a
    // length that happens to match.
    const quint64 count = blockCount(size, shift);
    // Cannot go below zero after the header check. Since the count must match the bytes present,
    // the resize below is bounded by the input's own length: 68 bytes leave 36, which is 3
    // records.
    const quint64 body = quint64(bytes.size()) - quint64(kHeaderSize);
    if (body % kRecordSize != 0 || body / kRecordSize != count)
        return damaged(QStringLiteral("%1 bytes of records for a file of %2 bytes in blocks of %3 (%4 records)")
                           .arg(body)
                           .arg(size)
                           .arg(1u << shift)
                           .arg(count));
    BlockIndex index;
    index.blockSize = 1u << shift;
    index.fileSize = qint64(size);
    // A copy, so the index does not depend on the caller's buffer.
    index.md5 = bytes.sliced(16, 16).toByteArray();
    index.records.resize(count);
    const uchar* record = p + kHeaderSize;
    for (Record& r : index.records) {
        r.weak = qFromLittleEndian<quint32>(record);
        r.strong = qFromLittleEndian<quint64>(record + 4);
        record += kRecordSize;
    }
    return index;
}

QByteArray serializeIndex(const BlockIndex& index) {
    // The zero fill also supplies reserved bytes 6 and 7, which parseIndex requires to be zero.
    QByteArray out(kHeaderSize + kRecordSize * qsizetype(index.records.size()), '\0');
    auto* p = reinterpret_cast<uchar*>(out.data());
    std::copy(kMagic, kMagic + 4, out.data());
    p[4] = kVersion;
    // Only the exponent is stored, so blockSize must be a power of two: 2048 becomes 11.
    p[5] = uchar(std::countr_zero(index.blockSize));
    qToLittleEndian<quint64>(quint64(index.fileSize), p + 8);
    std::copy_n(index.md5.constData(), std::min<qsizetype>(index.md5.size(), 16), out.data() + 16);
    uchar* record = p + kHeaderSize;
    for (const Record& r : index.records) {
        qToLittleEndian<quint32>(r.weak, record);
        qToLittleEndian<quint64>(r.strong, record + 4);
        record += kRecordSize;
    }
    return out;
}

platform::Result<BlockIndex> indexFile(const QString& path, const std::atomic<bool>* cancel) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return platform::fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // Taken once, before reading: it picks the block size and goes into the header, and the bytes
    // really read are compared with it at the end.
    const qint64 size = file.size();
    BlockIndex index;
    index.blockSize = 1u << blockShiftFor(size);
    index.fileSize = size;
    index.records.reserve(blockCount(quint64(size), blockShiftFor(size)));
    platform::Md5 md5;
    // A whole number of blocks per read, so that only the file's last block is ever short.
    QByteArray buffer(kReadSize, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return platform::fail(QStringLiteral("%1: cancelled").arg(path));
        qint64 filled = 0;
        // A read may return less than asked for. Filling the buffer first keeps every block
        // boundary at a multiple of the block size.
        while (filled < kReadSize) {
            const qint64 n = file.read(buffer.data() + filled, kReadSize - filled);
            if (n < 0)
                return platform::fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
            if (n == 0)
                break;
            filled += n;
        }
        // Reached by an empty file, and by one whose length is an exact multiple of the buffer
        // size.
        if (filled == 0)
            break;
        md5.add(buffer.constData(), filled);
        for (qint64 at = 0; at < filled; at += index.blockSize) {
            const qint64 length = std::min<qint64>(index.blockSize, filled - at);
            const char* block = buffer.constData() + at;
            index.records.push_back(Record{WeakSum::of(block, length).value(), xxh64(block, length)});
        }
        done += filled;
        if (filled < kReadSize)
            break;
    }
    if (done != size)
        return platform::fail(
            QStringLiteral("%1: changed while it was read (%2 bytes, then %3)").arg(path).arg(size).arg(done));
    index.md5 = md5.bytes();
    // serializeIndex would pad a short digest with zeros, so a failed one has to stop here.
    if (index.md5.size() != 16)
        return platform::fail(QStringLiteral("%1: the MD5 could not be taken").arg(path));
    return index;
}

platform::Status writeIndexFile(const QString& path, const QString& indexPath, const std::atomic<bool>* cancel) {
    const platform::Result<BlockIndex> index = indexFile(path, cancel);
    if (!index)
        return platform::fail(index.error());
    const QByteArray bytes = serializeIndex(*index);

    // Named like an index, so that a folder walk meanwhile takes it for one and never lists it.
    const QString suffix = QString::fromLatin1(kIndexSuffix);
    // For "a.bin.blocks" the temporary name looks like "a.bin.0012ab34.blocks".
    const QString stem = indexPath.endsWith(suffix) ? indexPath.chopped(suffix.size()) : indexPath;
    QFile temp;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const quint32 tag = QRandomGenerator::global()->generate();
        temp.setFileName(stem + u'.' + QString::number(tag, 16).rightJustified(8, u'0') + suffix);
        // Only a name another writer took is worth another try.
        if (temp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered) ||
            !QFileInfo::exists(temp.fileName()))
            break;
    }
    // Reached after 16 taken names, or at once when opening failed for another reason, such as a
    // missing folder.
    if (!temp.isOpen())
        return platform::fail(QStringLiteral("%1: %2").arg(temp.fileName(), temp.errorString()));
    // The reason arrives as a string already made, so closing and removing the file cannot change
    // it.
    const auto failed = [&temp](const QString& where, const QString& why) {
        temp.close();
        temp.remove();
        return platform::fail(QStringLiteral("%1: %2").arg(where, why));
    };
    if (temp.write(bytes) != bytes.size())
        return failed(temp.fileName(), temp.errorString());
    temp.close();
    if (temp.error() != QFileDevice::NoError)
        return failed(temp.fileName(), temp.errorString());
    // Whoever may read the file (the HTTP server's user) may read its index.
    const QFileDevice::Permissions readable =
        QFileInfo(path).permissions() &
        (QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Set before the rename, so the index does not appear under its final name with narrower
    // rights. Only read bits come from the source; a read-only file still gets an index its owner
    // can write.
    temp.setPermissions(readable | QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                        QFileDevice::WriteUser);
    if (const platform::Status renamed = platform::replaceFile(temp.fileName(), indexPath); !renamed)
        return failed(indexPath, renamed.error());
    return {};
}

QString indexPathFor(const QString& filePath) {
    return filePath + QLatin1String(kIndexSuffix);
}

// The comparison is case-sensitive.
bool isIndexFileName(QStringView name) {
    return name.endsWith(QLatin1String(kIndexSuffix));
}

}  // namespace blocks
