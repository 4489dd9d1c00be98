#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <atomic>
#include <vector>

// The block index of a large file, `<file>.blocks`, published beside the file: its size, its MD5
// and two checksums per block, so that a launcher holding an older version can find which blocks
// of the new one it already has and fetch only the rest (BlockPatch.h). The account server writes
// the indexes; the launcher reads them from any HTTP server, so everything read here is checked
// before it is used, and a size is never trusted before the bytes that back it are there.
// docs/protocol.md describes the format to the byte.
namespace blocks {

// Files from this size on get an index (the server's BlockIndexMinSize by default): below it the
// index and its round trip would cost about what they save.
inline constexpr qint64 kDefaultMinSize = 4 * 1024 * 1024;
// Block sizes from 2 KiB to 64 KiB, 2^k bytes.
inline constexpr int kMinShift = 11;
inline constexpr int kMaxShift = 16;
inline constexpr qint64 kHeaderSize = 32;
inline constexpr qint64 kRecordSize = 12;
inline constexpr char kIndexSuffix[] = ".blocks";

struct Record {
    quint32 weak = 0;    // WeakSum of the block's bytes
    quint64 strong = 0;  // xxh64 of the block's bytes
};

struct BlockIndex {
    quint32 blockSize = 0;
    qint64 fileSize = 0;
    QByteArray md5;  // 16 raw bytes
    std::vector<Record> records;

    // The length of block i: the block size, less for the last block of a size that is not a
    // multiple of it.
    qint64 blockLength(qsizetype i) const;
};

// The writer's block size, 2^k: k = round(log2(sqrt(size))) within 11..16, so a larger file gets
// larger blocks and its index stays about sqrt(size) * 12 bytes (4 MiB: 2 KiB blocks, 200 MiB:
// 16 KiB, 1 GiB: 32 KiB).
int blockShiftFor(qint64 fileSize);
// Bytes of the index of a file of that size with blocks of 2^shift bytes; -1 for a negative size
// or a shift out of range.
qint64 indexSizeFor(qint64 fileSize, int shift);
// The most a reader need fetch for a file of that size: the index with the smallest blocks.
qint64 maxIndexSizeFor(qint64 fileSize);

// Reads an index; a damaged one fails with the reason in English, for a log.
platform::Result<BlockIndex> parseIndex(QByteArrayView bytes);
QByteArray serializeIndex(const BlockIndex& index);

// The index of the file at `path`, read once, in pieces, with its MD5 taken on the way. Fails when
// the file cannot be read, changes its size while being read, or `cancel` is set (checked between
// pieces).
platform::Result<BlockIndex> indexFile(const QString& path, const std::atomic<bool>* cancel = nullptr);
// indexFile, then written to `indexPath` in one step: a temporary file in the same folder, whose
// name also ends in ".blocks", renamed over it. The index can be read by whoever can read the file.
platform::Status writeIndexFile(const QString& path,
                                const QString& indexPath,
                                const std::atomic<bool>* cancel = nullptr);

// Where a file's index lies: beside it, its name with ".blocks" added.
QString indexPathFor(const QString& filePath);
// Whether a name is one of an index (or of one being written): such names are never a build's own
// files.
bool isIndexFileName(QStringView name);

}  // namespace blocks
