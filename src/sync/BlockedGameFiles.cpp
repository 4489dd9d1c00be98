/*
 * Picks game archives by path alone and keeps a HeldFile for each in a vector, whose clearing is
 * what lets them go.
 */
#include "sync/BlockedGameFiles.h"

bool BlockedGameFiles::isGameArchive(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: "/a.jar/readme" has no extension.
    if (dot < 0 || dot < slash)
        return false;
    const QStringView ext = QStringView(path).mid(dot);
    return ext == u".jar" || (ext == u".zip" && !path.contains(u'+'));
}

platform::Status BlockedGameFiles::BlockFile(const QString& path, bool useprotect) {
    if (!useprotect || !isGameArchive(path))
        return {};
    platform::Result<platform::HeldFile> held = platform::HeldFile::hold(path, platform::HoldMode::OthersMayRead);
    // A failed hold adds nothing, so paths() and count() cover held files only.
    if (!held)
        return platform::fail(QStringLiteral("%1: %2").arg(path, held.error()));
    m_files.push_back(std::move(held).value());
    return {};
}

void BlockedGameFiles::ReleaseGameFiles() {
    m_files.clear();
}

QStringList BlockedGameFiles::paths() const {
    QStringList out;
    for (const platform::HeldFile& f : m_files)
        out.append(f.path());
    return out;
}
