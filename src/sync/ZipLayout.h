#pragma once

#include "platform/Result.h"

#include <QIODevice>
#include <QList>

// The parts of a zip archive's structure that the unpacker checks itself before it trusts the zip
// library: where the archive starts inside the file (bytes may precede it, as in a self-extracting
// archive, without its offsets being adjusted) and each entry's local header, whose signature and
// CRC must agree with the central directory. Only the structure is read, never entry data.
namespace ziplayout {

struct Entry {
    quint32 crc = 0;
    quint64 localOffset = 0;  // as the central directory gives it
};

struct Layout {
    qint64 shift = 0;  // bytes before the archive's first byte
    QList<Entry> entries;
};

// Reads the end records and the central directory. Fails on what no reader can use: no end record,
// a directory that does not fit the file, more entries claimed than the directory can hold.
platform::Result<Layout> read(QIODevice& file);

// Checks entry `index`'s local header against the directory.
platform::Status checkLocalHeader(QIODevice& file, const Layout& layout, int index);

}  // namespace ziplayout
