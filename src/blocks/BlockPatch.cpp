#include "blocks/BlockPatch.h"

#include "blocks/Checksums.h"
#include "platform/FileMD5.h"
#include "platform/Hasher.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace blocks {

namespace {

// Bytes of the old file held at once while the window slides over it.
constexpr qint64 kWindowBuffer = 4 << 20;
// Bytes copied and digested at a time while assembling: the pieces the hasher takes.
constexpr qint64 kCopyPiece = 1 << 20;
// Places tried for the short last block after the block before it matched: repeated blocks could
// otherwise offer one for every repetition.
constexpr int kShortBlockTries = 8;

QString cancelled(const QString& path) {
    return QStringLiteral("%1: cancelled").arg(path);
}

bool isCancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Reads until `size` bytes are in or the file ends; the count, or -1 on an error.
qint64 readFully(QFile& file, char* into, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file.read(into + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// The new file's whole blocks by weak sum, each distinct block once with the blocks it stands for.
// A filter of a few bits per block turns most windows away before the binary search.
class BlockTable final {
public:
    struct Group {
        quint32 weak = 0;
        quint64 strong = 0;
        qsizetype first = 0;  // its blocks are order()[first, end)
        qsizetype end = 0;
    };

    BlockTable(const BlockIndex& index, qsizetype wholeBlocks)
        : m_order(size_t(wholeBlocks)), m_groupOf(m_order.size()) {
        for (qsizetype i = 0; i < wholeBlocks; ++i)
            m_order[size_t(i)] = i;
        const auto& r = index.records;
        std::sort(m_order.begin(), m_order.end(), [&r](qsizetype x, qsizetype y) {
            if (r[x].weak != r[y].weak)
                return r[x].weak < r[y].weak;
            if (r[x].strong != r[y].strong)
                return r[x].strong < r[y].strong;
            return x < y;
        });
        for (qsizetype i = 0; i < wholeBlocks; ++i) {
            const qsizetype block = m_order[size_t(i)];
            const Record& rec = r[size_t(block)];
            if (m_groups.empty() || m_groups.back().weak != rec.weak || m_groups.back().strong != rec.strong)
                m_groups.push_back(Group{rec.weak, rec.strong, i, i});
            m_groups.back().end = i + 1;
            m_groupOf[size_t(block)] = qsizetype(m_groups.size()) - 1;
        }
        // About sixteen bits per distinct block: one window in sixteen that matches nothing gets
        // past the filter.
        m_filterShift = 32 - std::clamp(int(std::bit_width(quint64(m_groups.size()) * 16)), 6, 30);
        m_filter.assign((size_t(1) << (32 - m_filterShift)) / 64, 0);
        for (const Group& g : m_groups) {
            const quint32 bit = slot(g.weak);
            m_filter[bit >> 6] |= quint64(1) << (bit & 63);
        }
    }

    bool mayHold(quint32 weak) const {
        const quint32 bit = slot(weak);
        return (m_filter[bit >> 6] >> (bit & 63)) & 1;
    }
    // The group of blocks the window is, or -1; the strong digest is taken only for a weak match.
    qsizetype find(quint32 weak, const char* window, quint32 length) const {
        const auto [first, last] = std::equal_range(m_groups.begin(), m_groups.end(), Group{weak},
                                                    [](const Group& x, const Group& y) { return x.weak < y.weak; });
        if (first == last)
            return -1;
        const quint64 strong = xxh64(window, length);
        for (auto g = first; g != last; ++g) {
            if (g->strong == strong)
                return g - m_groups.begin();
        }
        return -1;
    }
    const Group& group(qsizetype g) const { return m_groups[size_t(g)]; }
    qsizetype groupOf(qsizetype block) const { return m_groupOf[size_t(block)]; }
    const std::vector<qsizetype>& order() const { return m_order; }
    qsizetype wholeBlocks() const { return qsizetype(m_order.size()); }

private:
    quint32 slot(quint32 weak) const { return (weak * 0x9E3779B1u) >> m_filterShift; }

    std::vector<qsizetype> m_order;    // the whole blocks by weak sum, then strong digest
    std::vector<qsizetype> m_groupOf;  // by block
    std::vector<Group> m_groups;
    std::vector<quint64> m_filter;
    int m_filterShift = 0;
};

// The part of the old file the window needs, read ahead in large pieces.
class OldFileWindow final {
public:
    explicit OldFileWindow(QFile& file) : m_file(file), m_buffer(kWindowBuffer, Qt::Uninitialized) {}

    qint64 end() const { return m_start + m_length; }
    // The byte at offset `at` of the file, which must lie in [start, end()).
    const char* at(qint64 offset) const { return m_buffer.constData() + (offset - m_start); }

    // Holds the file from `from` on, as much as the buffer takes, keeping what it already has.
    bool moveTo(qint64 from) {
        const qint64 kept = std::max<qint64>(0, end() - from);
        if (kept > 0) {
            std::memmove(m_buffer.data(), at(from), size_t(kept));
        } else if (!m_file.seek(from)) {
            return false;
        }
        m_start = from;
        m_length = kept;
        const qint64 n = readFully(m_file, m_buffer.data() + kept, m_buffer.size() - kept);
        if (n < 0)
            return false;
        m_length += n;
        return true;
    }

private:
    QFile& m_file;
    QByteArray m_buffer;
    qint64 m_start = 0;
    qint64 m_length = 0;
};

bool wellFormed(const BlockIndex& index) {
    if (index.fileSize < 0 || !std::has_single_bit(index.blockSize))
        return false;
    const int shift = std::countr_zero(index.blockSize);
    return shift >= kMinShift && shift <= kMaxShift &&
           indexSizeFor(index.fileSize, shift) == kHeaderSize + kRecordSize * qint64(index.records.size());
}

// Where in the old file each block of the new one lies, or -1.
class Finder final {
public:
    Finder(const BlockIndex& index, QFile& old, const std::atomic<bool>* cancel)
        : m_index(index),
          m_old(old),
          m_oldSize(old.size()),
          m_cancel(cancel),
          m_block(index.blockSize),
          m_blocks(qsizetype(index.records.size())),
          m_short(m_blocks > 0 && index.blockLength(m_blocks - 1) < m_block),
          m_table(index, m_short ? m_blocks - 1 : m_blocks),
          m_found(size_t(m_blocks), -1) {
        if (m_short && m_blocks >= 2)
            m_beforeShort = m_table.groupOf(m_blocks - 2);
    }

    platform::Status run() {
        if (auto s = slide(); !s)
            return s;
        return shortBlock();
    }
    const std::vector<qint64>& found() const { return m_found; }

private:
    QString fault() const { return QStringLiteral("%1: %2").arg(m_old.fileName(), m_old.errorString()); }

    platform::Status slide() {
        if (m_table.wholeBlocks() == 0 || m_oldSize < m_block)
            return {};
        OldFileWindow window(m_old);
        qint64 p = 0;
        bool fresh = true;
        WeakSum sum;
        for (;;) {
            if (fresh) {
                if (p + m_block > m_oldSize)
                    return {};
                if (p + m_block > window.end()) {
                    if (isCancelled(m_cancel))
                        return platform::fail(cancelled(m_old.fileName()));
                    if (!window.moveTo(p))
                        return platform::fail(fault());
                    if (p + m_block > window.end())  // the file shrank meanwhile
                        return {};
                }
                if (m_expected >= 0 && xxh64(window.at(p), m_block) == m_index.records[size_t(m_expected)].strong) {
                    take(m_table.groupOf(m_expected), p);
                    p += m_block;
                    continue;
                }
                m_expected = -1;
                sum = WeakSum::of(window.at(p), m_block);
                fresh = false;
            }
            if (m_table.mayHold(sum.value())) {
                if (const qsizetype g = m_table.find(sum.value(), window.at(p), m_block); g >= 0) {
                    take(g, p);
                    p += m_block;
                    fresh = true;
                    continue;
                }
            }
            if (p + m_block >= m_oldSize)
                return {};
            if (p + m_block >= window.end()) {
                if (isCancelled(m_cancel))
                    return platform::fail(cancelled(m_old.fileName()));
                if (!window.moveTo(p))
                    return platform::fail(fault());
                if (p + m_block >= window.end())
                    return {};
            }
            sum.roll(uchar(*window.at(p)), uchar(*window.at(p + m_block)), m_block);
            ++p;
        }
    }

    // The old file holds the blocks of group `g` at `p`: every one of them takes it. A block that
    // stands alone is most likely followed by the one after it in the new file, so that one is
    // tried first at the next window, by its strong digest alone: a file shifted or left alone
    // then costs one digest per block.
    void take(qsizetype g, qint64 p) {
        const BlockTable::Group& group = m_table.group(g);
        for (qsizetype i = group.first; i < group.end; ++i) {
            qint64& at = m_found[size_t(m_table.order()[size_t(i)])];
            if (at < 0)
                at = p;
        }
        if (g == m_beforeShort && m_shortTries.size() < kShortBlockTries)
            m_shortTries.push_back(p + m_block);
        const qsizetype next = m_table.order()[size_t(group.first)] + 1;
        m_expected = group.end - group.first == 1 && next < m_table.wholeBlocks() ? next : -1;
    }

    platform::Status shortBlock() {
        if (!m_short)
            return {};
        const qsizetype last = m_blocks - 1;
        const qint64 length = m_index.blockLength(last);
        m_shortTries.push_back(m_oldSize - length);
        m_shortTries.push_back(qint64(last) * m_block);
        QByteArray bytes(length, Qt::Uninitialized);
        const Record& wanted = m_index.records[size_t(last)];
        for (const qint64 at : m_shortTries) {
            if (at < 0 || at > m_oldSize - length)
                continue;
            if (!m_old.seek(at) || readFully(m_old, bytes.data(), length) < 0)
                return platform::fail(fault());
            if (WeakSum::of(bytes.constData(), length).value() == wanted.weak &&
                xxh64(bytes.constData(), length) == wanted.strong) {
                m_found[size_t(last)] = at;
                break;
            }
        }
        return {};
    }

    const BlockIndex& m_index;
    QFile& m_old;
    const qint64 m_oldSize;
    const std::atomic<bool>* m_cancel;
    const quint32 m_block;
    const qsizetype m_blocks;
    const bool m_short;  // the last block is shorter than the others
    const BlockTable m_table;
    std::vector<qint64> m_found;
    qsizetype m_beforeShort = -1;  // the group of the block before the short one
    qsizetype m_expected = -1;     // the block tried first at the window after a match
    std::vector<qint64> m_shortTries;
};

Plan planFrom(const BlockIndex& index, const std::vector<qint64>& found) {
    Plan plan;
    for (qsizetype i = 0; i < qsizetype(found.size()); ++i) {
        const Piece piece{qint64(i) * index.blockSize, index.blockLength(i), found[size_t(i)]};
        const bool reused = piece.oldOffset >= 0;
        (reused ? plan.reusedBytes : plan.missingBytes) += piece.length;
        if (!plan.pieces.empty()) {
            Piece& prev = plan.pieces.back();
            const bool prevReused = prev.oldOffset >= 0;
            if (reused == prevReused && (!reused || prev.oldOffset + prev.length == piece.oldOffset)) {
                prev.length += piece.length;
                continue;
            }
        }
        plan.pieces.push_back(piece);
    }
    for (const Piece& p : plan.pieces)
        if (p.oldOffset < 0)
            plan.missing.push_back(Range{p.offset, p.offset + p.length});
    return plan;
}

}  // namespace

platform::Result<Plan> planPatch(const BlockIndex& index, const QString& oldFile, const std::atomic<bool>* cancel) {
    if (!wellFormed(index))
        return platform::fail(QStringLiteral("the block index does not add up (size %1, blocks of %2, %3 records)")
                                  .arg(index.fileSize)
                                  .arg(index.blockSize)
                                  .arg(index.records.size()));
    QFile old(oldFile);
    if (!old.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return platform::fail(QStringLiteral("%1: %2").arg(oldFile, old.errorString()));
    Finder finder(index, old, cancel);
    if (const platform::Status s = finder.run(); !s)
        return platform::fail(s.error());
    return planFrom(index, finder.found());
}

platform::Result<QByteArray> assemble(const Plan& plan,
                                      const QString& oldFile,
                                      const QString& part,
                                      const std::atomic<bool>* cancel) {
    qint64 size = 0;
    bool reuses = false;
    for (const Piece& p : plan.pieces) {
        if (p.offset != size || p.length <= 0 || p.length > std::numeric_limits<qint64>::max() - size ||
            (p.oldOffset >= 0 && p.oldOffset > std::numeric_limits<qint64>::max() - p.length))
            return platform::fail(QStringLiteral("the plan's pieces do not follow each other from offset 0"));
        size += p.length;
        reuses = reuses || p.oldOffset >= 0;
    }
    QFile out(part);
    if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return platform::fail(QStringLiteral("%1: %2").arg(part, out.errorString()));
    if (out.size() != size)
        return platform::fail(QStringLiteral("%1: %2 bytes, the new file has %3").arg(part).arg(out.size()).arg(size));
    QFile old(oldFile);
    if (reuses) {
        if (QFileInfo(oldFile).canonicalFilePath() == QFileInfo(part).canonicalFilePath())
            return platform::fail(QStringLiteral("%1: the old file cannot be its own part").arg(part));
        if (!old.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return platform::fail(QStringLiteral("%1: %2").arg(oldFile, old.errorString()));
    }
    const auto failed = [](const QFile& file) {
        return platform::fail(QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()));
    };

    platform::Hasher hasher;
    const auto md5 = std::make_shared<platform::Md5>();
    quint64 lastPiece = 0;
    // The hasher holds a buffer until it has digested it; one it let go is used again, so that
    // the copy does not fault in fresh pages for every megabyte. The hasher's bound on what waits
    // for it bounds their number.
    std::vector<QByteArray> buffers;
    const auto buffer = [&buffers](qint64 size) -> QByteArray& {
        for (QByteArray& b : buffers) {
            if (b.isDetached()) {
                // The hasher's last read of it comes before what is written into it now.
                std::atomic_thread_fence(std::memory_order_acquire);
                b.resize(size);
                return b;
            }
        }
        return buffers.emplace_back(size, Qt::Uninitialized);
    };
    for (const Piece& p : plan.pieces) {
        for (qint64 done = 0; done < p.length;) {
            if (isCancelled(cancel))
                return platform::fail(cancelled(part));
            const qint64 n = std::min(kCopyPiece, p.length - done);
            QByteArray& bytes = buffer(n);
            QFile& from = p.oldOffset >= 0 ? old : out;
            if (!from.seek(p.oldOffset >= 0 ? p.oldOffset + done : p.offset + done))
                return failed(from);
            const qint64 got = readFully(from, bytes.data(), n);
            if (got < 0)
                return failed(from);
            if (got < n)
                return platform::fail(QStringLiteral("%1: ends at %2, before the bytes the plan takes from it")
                                          .arg(from.fileName())
                                          .arg((p.oldOffset >= 0 ? p.oldOffset : p.offset) + done + got));
            if (p.oldOffset >= 0 && (!out.seek(p.offset + done) || out.write(bytes) != n))
                return failed(out);
            lastPiece = hasher.add(md5, bytes);
            done += n;
        }
    }
    hasher.wait(lastPiece);
    const QByteArray digest = md5->bytes();
    if (digest.size() != 16)
        return platform::fail(QStringLiteral("%1: the MD5 could not be taken").arg(part));
    return digest;
}

}  // namespace blocks
