#pragma once

#include "platform/Result.h"

#include <QByteArray>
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
    quint16 flags = 0;        // general purpose bits; 0x0800: the name is UTF-8
    QByteArray name;          // the name's bytes as the directory holds them
};

struct Layout {
    qint64 shift = 0;  // bytes before the archive's first byte
    QList<Entry> entries;
};

// Reads the end records and the central directory. Fails on what no reader can use: no end record,
// a directory that does not fit the file, more entries claimed than the directory can hold, a local
// header placed past the file's end. What it returns lies inside the file, shift and headers alike.
platform::Result<Layout> read(QIODevice& file);

// True when the entry's name is flagged UTF-8 but is not: control bytes (other than tab and line
// ends) or bytes that are no UTF-8. Some writers put the real name in the Unicode path extra field
// and leave such bytes in the name, which the zip library refuses as an inconsistent archive.
bool nameDamaged(const Entry& entry);

// The reason, naming the archive, when one of the layout's entry names is damaged so.
platform::Status checkNames(const Layout& layout, const QString& archive);

// Checks entry `index`'s local header against the directory.
platform::Status checkLocalHeader(QIODevice& file, const Layout& layout, int index);

}  // namespace ziplayout
