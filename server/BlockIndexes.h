#pragma once

#include "server/FileList.h"

#include <QList>
#include <QString>

#include <atomic>

// The block indexes of a build's large files, written beside them as `<file>.blocks` for the HTTP
// server to publish with the files (docs/protocol.md). An index is rewritten when it is missing,
// older than its file, damaged, or names another size or digest than the file's.
namespace server {

enum class IndexOutcome { Current, Written, Failed };

struct IndexReport {
    PublishedFile file;
    IndexOutcome outcome = IndexOutcome::Current;
    QString detail;  // what was written, or why it could not be
};

// The files that get an index: those of at least `minSize` bytes; none for 0.
QList<PublishedFile> filesToIndex(const QList<PublishedFile>& files, qint64 minSize);

// Whether the index beside the file still describes it.
bool indexIsCurrent(const PublishedFile& file);

// Leaves a current index alone and writes any other.
IndexReport updateIndex(const PublishedFile& file, const std::atomic<bool>* cancel = nullptr);

}  // namespace server
