#pragma once

#include "platform/FileHold.h"
#include "platform/Result.h"

#include <QString>
#include <QStringList>

#include <vector>

// Files the launcher holds while a game session runs, so that no cooperating program changes them:
// the verified game archives (the process-wide `BlockedGameFiles`) and, online, the files of the
// game folder that the build's file list does not account for (the game session's own list).
// Everything here lives on the UI thread.
namespace game {

// A list of held files; the release step closes them all.
class HeldFiles final {
public:
    // Holds one more file, or fails with the reason and holds nothing new.
    platform::Status hold(const QString& path);
    void release();
    qsizetype size() const { return qsizetype(m_files.size()); }
    QStringList paths() const;

private:
    std::vector<platform::FileHold> m_files;
};

// The process-wide list of held game archives.
HeldFiles& BlockedGameFiles();

// A game archive: the extension ".jar", or ".zip" when the whole path holds no "+" (such a zip is
// unpacked into its own folder and is not the game's). Letter case counts.
bool isGameArchive(const QString& path);

// While protection is on, holds a game archive in `BlockedGameFiles`; anything else is left alone
// and reported as done.
platform::Status BlockFile(const QString& path, bool useprotect);

// Closes every file in `BlockedGameFiles` and empties it.
void ReleaseGameFiles();

}  // namespace game
