/*
 * Keeps the published builds and the builds read from disk as two separate lists. A full list
 * reply rebuilds the published one, and later online replies find their builds in it by name. Each
 * disk read replaces the offline list as a whole.
 */
#include "protocol/BuildCatalogue.h"

#include "shell/ErrorReporter.h"
#include "wire/Commands.h"

BuildCatalogue::BuildCatalogue(BuildFiles files, ErrorReporter& reporter)
    : m_files(std::move(files)), m_reporter(reporter) {}

bool BuildCatalogue::replace(const QStringList& fields) {
    // One slot per record, so field i lands in slot i - 1. If record 2 of 3 is malformed, the list
    // keeps three slots, the last default-built, while the kinds stop at one entry.
    m_servers = QList<TMinecraftServer>(fields.size() - 1);
    m_publishedKinds.clear();
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const buildrecord::Parsed p = buildrecord::parse(fields.at(i), m_files.GamePath());
        m_servers[i - 1] = p.server;
        if (p.kind == buildrecord::Kind::Malformed) {
            m_reporter.logError(QStringLiteral("serverlist: build record %1 ends the list: %2").arg(i).arg(p.problem));
            return false;
        }
        if (p.kind == buildrecord::Kind::Refused)
            m_reporter.logError(QStringLiteral("serverlist: build \"%1\" refused: %2").arg(p.server.Name, p.problem));
        m_publishedKinds.append(p.kind);
    }
    return true;
}

BuildCatalogue::OnlineUpdate BuildCatalogue::updateOnline(const QStringList& fields) {
    if (m_servers.size() != fields.size() - 1)
        return OnlineUpdate::OtherBuilds;
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const commands::Reply rec(commands::SplitFields(commands::kSubFieldSep, fields.at(i)));
        const auto name = rec.at(0);
        if (!name)
            return OnlineUpdate::Malformed;
        // There is no early exit, so builds sharing a name all get the count. A name that matches
        // none is skipped.
        for (TMinecraftServer& s : m_servers) {
            if (s.Name != *name)
                continue;
            const auto count = rec.at(1);
            if (!count)
                return OnlineUpdate::Malformed;
            s.OnlineCount = *count;
            // Without a third sub-field the players from the last reply stay.
            if (rec.count() > 2) {
                s.UsersList.clear();
                for (const QString& u : commands::SplitFields(commands::kListSep, *rec.at(2)))
                    s.UsersList += u + QStringLiteral("\n\r");
            }
        }
    }
    return OnlineUpdate::Updated;
}

const QList<TMinecraftServer>& BuildCatalogue::loadOffline() {
    BuildFiles::OnDisk found = m_files.LoadConfigs();
    m_offline = std::move(found.LocalList);
    m_reporter.ShowFileErrors(found.problems);
    return m_offline;
}

void BuildCatalogue::rememberMods(const QString& internalName, const QString& selectedMods) {
    // Changes memory only; the next loadOffline() overwrites it.
    for (TMinecraftServer& local : m_offline)
        if (local.internalName == internalName)
            local.SelectedMods = selectedMods;
}
