#pragma once

#include "sync/FileList.h"

#include <functional>

// What a synchronisation fetches, and from where.
namespace filesync {

struct DownloadPlan {
    ATFileCheck entries;      // DownloadList, in list order
    qint64 DownloadSize = 0;  // the sum of their sizes, as the list gives them
};

// The data folder's runtime and assets places, and how a file's digest is had (through the cache).
struct RuntimePlaces {
    QString appData;  // the data folder, no trailing '/'
    bool is64Bit = true;
    std::function<QString(const QString& path)> digest;
};

// The download list of `list` for the game folder `root`:
// - a "file" entry whose name holds no "=" and whose file does not exist (a file that exists was
//   checked by the walk and is not examined again);
// - on a 32-bit system the first "jre32" entry, on a 64-bit one the first "jre64" entry, whose check
//   file (java or java64 / jreVersion / lib / its Name) is missing or has another digest; the two
//   kinds share one flag, so at most one runtime is queued; its MD5 is left empty;
// - on a 64-bit system every "assets" entry whose archive (its Name, in the data folder) is missing
//   or has another digest.
DownloadPlan BuildDownloadList(const QString& root,
                               const ATFileCheck& list,
                               const QString& jreVersion,
                               const RuntimePlaces& places);

// An address with the list's backslash rules applied: two backslashes in a row become one '/', then
// every other backslash becomes '/'.
QString slashAddress(QString address);

// The address of a game file: ClientLink, a backslash, the entry's Path, a backslash, its Name, with
// the backslash rules applied (a ClientLink ending in '/' keeps its "//"). Every '%' of the Path
// and the Name becomes "%25", so the server finds the file the list names.
QString fileAddress(const QString& clientLink, const TFileCheck& entry);

}  // namespace filesync

using filesync::BuildDownloadList;
