#pragma once

#include "sync/FileList.h"

#include <QStringList>

// File-list entries as sorted "STATE:PATH\NAME" lines, so that a test compares a whole list at once.
inline QStringList entryLines(const ATFileCheck& entries) {
    QStringList out;
    for (const TFileCheck& e : entries)
        out.append(e.State + u':' + e.Path + u'\\' + e.Name);
    out.sort();
    return out;
}
