/*
 * Decides which files need a block index, whether an existing one still fits, and rewrites it if
 * not. updateIndex() relies on indexIsCurrent() and reports failure in its outcome, so a caller
 * can go on to the next file.
 */
#include "server/BlockIndexes.h"

#include "blocks/BlockIndex.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace server {

QList<PublishedFile> filesToIndex(const QList<PublishedFile>& files, qint64 minSize) {
    QList<PublishedFile> out;
    // Zero or less turns indexing off instead of matching every file.
    if (minSize <= 0)
        return out;
    for (const PublishedFile& f : files) {
        if (f.size >= minSize)
            out.append(f);
    }
    return out;
}

bool indexIsCurrent(const PublishedFile& file) {
    const QString path = blocks::indexPathFor(file.path);
    const QFileInfo info(path);
    // An index with the same time as its file passes here and goes on to the content checks.
    if (!info.isFile() || info.lastModified().toMSecsSinceEpoch() < file.modified)
        return false;
    // A file put back with an older time (cp -p, rsync -t) is only told by what its index says.
    QFile f(path);
    // The size limit is checked before readAll(), so an oversized file is not loaded into memory.
    if (!f.open(QIODevice::ReadOnly) || f.size() > blocks::maxIndexSizeFor(file.size))
        return false;
    const auto index = blocks::parseIndex(f.readAll());
    // The digest is compared as upper-case hex; when the file's md5 is empty, size alone decides.
    return index && index->fileSize == file.size &&
           (file.md5.isEmpty() || QString::fromLatin1(index->md5.toHex().toUpper()) == file.md5);
}

IndexReport updateIndex(const PublishedFile& file, const std::atomic<bool>* cancel) {
    if (indexIsCurrent(file))
        return {file, IndexOutcome::Current, QStringLiteral("up to date")};
    QElapsedTimer timer;
    timer.start();
    const platform::Status written = blocks::writeIndexFile(file.path, blocks::indexPathFor(file.path), cancel);
    if (!written)
        return {file, IndexOutcome::Failed, written.error()};
    // The block size is 2 to the power of shift: a shift of 16 would read as 65536 / 1024 = 64
    // KiB.
    const int shift = blocks::blockShiftFor(file.size);
    return {file, IndexOutcome::Written,
            QStringLiteral("written: %1 bytes in blocks of %2 KiB, %3 s")
                .arg(file.size)
                .arg((1 << shift) / 1024)
                .arg(double(timer.elapsed()) / 1000.0, 0, 'f', 1)};
}

}  // namespace server
