/*
 * A file stays held while its hold object sits in a list, so clearing the list is what lets go.
 * The process-wide list takes only archives that pass the name test while protection is on.
 */
#include "game/FileHolds.h"

namespace game {

platform::Status HeldFiles::hold(const QString& path) {
    platform::Result<platform::FileHold> held = platform::FileHold::hold(path);
    if (!held)
        return platform::fail(held.error());
    m_files.push_back(std::move(held).value());
    return {};
}

void HeldFiles::release() {
    m_files.clear();
}

QStringList HeldFiles::paths() const {
    QStringList out;
    for (const platform::FileHold& f : m_files)
        out.append(f.path());
    return out;
}

HeldFiles& BlockedGameFiles() {
    static HeldFiles files;
    return files;
}

bool isGameArchive(const QString& path) {
    if (path.endsWith(QLatin1String(".jar")))
        return true;
    // The "+" may be in a folder name too: "a+b/c.zip" is refused, "a+b/c.jar" accepted above.
    return path.endsWith(QLatin1String(".zip")) && !path.contains(u'+');
}

platform::Status BlockFile(const QString& path, bool useprotect) {
    if (!useprotect || !isGameArchive(path))
        return {};
    return BlockedGameFiles().hold(path);
}

void ReleaseGameFiles() {
    BlockedGameFiles().release();
}

}  // namespace game
