#pragma once

#include "blocks/BlockIndex.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <vector>

// A new version of a large file made from its block index and the version a player holds: the plan
// says which ranges of the new file the old one already has (at any offset) and which must be
// fetched; once the fetched ranges are written into the part, assemble copies the rest from the old
// file and returns the MD5 of the whole. That MD5, compared with the file list's, is what makes the
// result right: an index that lies costs a refetch of the file, never a wrong file. Both steps read
// the old file in pieces, in bounded memory, and stop between pieces when `cancel` is set.
namespace blocks {

struct Piece {
    qint64 offset = 0;
    qint64 length = 0;
    qint64 oldOffset = -1;  // where the old file holds these bytes; < 0: to be fetched
};

struct Range {
    qint64 begin = 0;
    qint64 end = 0;  // past the last byte
};

struct Plan {
    std::vector<Piece> pieces;   // cover [0, fileSize) in order; neighbours of one kind merged
    std::vector<Range> missing;  // the fetched pieces' ranges, in order
    qint64 missingBytes = 0;
    qint64 reusedBytes = 0;
};

// Slides a window of one block over `oldFile`, a byte at a time, and looks for the new file's
// blocks in it: the weak sum of every window passes a small filter first, the table of weak sums
// only when the filter lets it, and the strong digest is taken only for a weak match. After a match
// the window jumps a whole block, so in a file shifted by an insertion every block after the first
// match matches at once. Identical blocks of the new file all take one match. The short last block
// is looked for after the block before it, at the old file's end and at its own offset. A damaged
// index (sizes that do not add up) fails; an old file that cannot be read fails.
platform::Result<Plan> planPatch(const BlockIndex& index,
                                 const QString& oldFile,
                                 const std::atomic<bool>* cancel = nullptr);

// Completes the new file in `part`, which is already as long as the new file and holds the fetched
// pieces at their offsets: one pass in the new file's order copies each reused piece from `oldFile`
// into `part` and digests every byte, reused or fetched (MD5 on a thread beside the copying).
// Returns the MD5 of the whole new file as 16 raw bytes. `oldFile` may be the file the part will
// replace; it must not be the part itself.
platform::Result<QByteArray> assemble(const Plan& plan,
                                      const QString& oldFile,
                                      const QString& part,
                                      const std::atomic<bool>* cancel = nullptr);

}  // namespace blocks
