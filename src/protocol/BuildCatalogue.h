#pragma once

#include "config/BuildFiles.h"
#include "config/MinecraftServer.h"
#include "protocol/BuildRecord.h"

#include <QList>
#include <QStringList>

class ErrorReporter;

// The builds a player can start: those the account server publishes (with their online counts and
// players) and, in offline mode, those stored on disk.
class BuildCatalogue final {
public:
    // `files`: the per-build files, under whose folder the published builds' folders lie too.
    BuildCatalogue(BuildFiles files, ErrorReporter& reporter);

    // A "serverlist" reply replaces the published builds. False when a malformed record ended the
    // list: the records before it stand, those after it are missing. Refusals and the malformed
    // record are logged with their reasons.
    bool replace(const QStringList& fields);

    enum class OnlineUpdate { Updated, OtherBuilds, Malformed };
    // A "serveronline" reply: the counts and players of the published builds. OtherBuilds when
    // its number of records is not the list's (the list is to be asked for again); Malformed when
    // a record lacks a field (what came before it is kept).
    OnlineUpdate updateOnline(const QStringList& fields);

    // The builds stored on disk, read again; a build whose file cannot be read is left out and the
    // player learns which and why.
    const QList<TMinecraftServer>& loadOffline();
    // The mods an offline game of a build on disk was started with (its own file has them too).
    void rememberMods(const QString& internalName, const QString& selectedMods);

    // The published builds, and what became of each record of the list that reached the build box
    // (records after a malformed one are missing from the second).
    const QList<TMinecraftServer>& Servers() const { return m_servers; }
    const QList<buildrecord::Kind>& publishedKinds() const { return m_publishedKinds; }
    const QList<TMinecraftServer>& offline() const { return m_offline; }
    // What the build box lists: the published builds, or those on disk while offline.
    const QList<TMinecraftServer>& shown(bool offline) const { return offline ? this->offline() : m_servers; }

private:
    BuildFiles m_files;
    ErrorReporter& m_reporter;
    QList<TMinecraftServer> m_servers;
    // The builds on disk as offline mode last read them (LocalList).
    QList<TMinecraftServer> m_offline;
    QList<buildrecord::Kind> m_publishedKinds;
};
