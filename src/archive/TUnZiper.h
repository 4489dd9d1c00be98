#pragma once

#include "platform/Result.h"

#include <QObject>
#include <QString>

// Unpacks every entry of a zip archive into a folder, in the archive's order, recreating the folders
// that the entries name and replacing files of the same name (each entry is written beside its
// target and renamed over it, so a failed entry never leaves a half-written file). Stored and
// deflate entries are read, others as far as the zip library knows them.
//
// An archive is outside input. Before anything is written, the whole archive is refused when one
// entry name is empty, absolute, names a drive, holds a backslash or a ".." component, when an entry
// is a symbolic link, or when one path is both a file and a folder. While unpacking, an entry that
// would land outside the folder (through a link already there), that inflates past its declared
// size or ends short of it, whose declared size exceeds the free space, or whose data or local
// header is damaged stops the unpacking; the entries written before it stay.
//
// UnZipFile runs on whichever thread calls it (the synchronisation calls it off the UI thread); the
// signals are emitted on that thread.
class TUnZiper final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Fails with the reason (in the zip library's or our words) when the archive cannot be read or an
    // entry cannot be written.
    platform::Status UnZipFile(const QString& ZipFileName, const QString& path);
    // Whether the last UnZipFile failed for want of room on the disk (before or while writing).
    bool outOfSpace() const { return m_outOfSpace; }

Q_SIGNALS:
    // The number of entries, before the first one.
    void OnProcessStart(int count);
    // The index (from 0) of the entry just unpacked.
    void OnProcess(int index);
    // 0, after the last entry.
    void OnProcessEnd(int value);

private:
    bool m_outOfSpace = false;
};
