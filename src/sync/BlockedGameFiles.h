#pragma once

#include "platform/HeldFile.h"
#include "platform/Result.h"

#include <QStringList>

#include <vector>

// The game archives the launcher holds open while protection is on, so that other programs cannot
// change them (on Linux an advisory lock: see platform/HeldFile.h). One list for the process, owned
// by the composition root; files enter it during a synchronisation and when optional mods are
// switched on, and leave it all at once in the release step. UI thread only.
class BlockedGameFiles final {
public:
    // Holds `path` when protection is on and it is a game archive: its extension is ".jar", or ".zip"
    // while the whole path holds no "+" (exact letter case). Anything else is left alone and counts
    // as done. Fails with the reason when the file cannot be held; the caller logs it and goes on.
    platform::Status BlockFile(const QString& path, bool useprotect);

    // Closes every held file and empties the list (the release step's second half).
    void ReleaseGameFiles();

    // Whether BlockFile would try to hold this path.
    static bool isGameArchive(const QString& path);

    QStringList paths() const;
    qsizetype count() const { return qsizetype(m_files.size()); }

private:
    std::vector<platform::HeldFile> m_files;
};
