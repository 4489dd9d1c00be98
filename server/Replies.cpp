/*
 * Builds the reply texts from settings and the players online; it keeps no state and sends nothing
 * itself. serverList() and serverOnline() make one record per build, joining sub-fields inside a
 * record before commands::join() puts the records behind the reply's name. Both take their counts
 * and names from the same two helpers, so the list and its later updates agree for the same
 * `online`.
 */
#include "server/Replies.h"

#include "wire/Commands.h"

namespace server::replies {

namespace {

using commands::kFieldSep;
using commands::kListSep;
using commands::kSubFieldSep;

QString flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// A player with two sessions is listed once here but counted twice by sessions(): Ann, Bob, Ann
// gives two names and a count of 3. A build without an entry in `online` gives an empty list and
// 0.
QStringList players(const BuildSettings& build, const Online& online) {
    QStringList names = online.value(build.record.Name);
    names.removeDuplicates();
    return names;
}

int sessions(const BuildSettings& build, const Online& online) {
    return int(online.value(build.record.Name).size());
}

}  // namespace

QString version(const ServerSettings& settings) {
    // The switch comes last because it is "0" or "1" and so never empty; an empty update address
    // in the middle keeps its place.
    return commands::join(QStringLiteral("version"), {settings.version, settings.updateUrl, flag(settings.protect)});
}

QString buildRecord(const BuildSettings& build, const Online& online) {
    const TMinecraftServer& r = build.record;
    if (build.placeholder)
        return r.Name;
    // The position of a sub-field is its meaning, so the order must not change. These thirteen are
    // the whole short form, which ends in a count that is never empty.
    QStringList f{
        r.Name,
        r.ServerHost,
        QString::number(r.ServerPort),
        r.ClientLink,
        r.PermSize,
        r.MaxMem,
        flag(r.need64bit),
        r.JavaPath,
        r.JREVersion,
        r.internalName,
        QString::number(r.clVersion),
        flag(r.isvanila),
        QString::number(sessions(build, online)),
    };
    // Ten more make 23. The description goes as Base64 because it is free text from a file, where
    // line breaks, non-ASCII letters or separators may occur. The two empty texts hold their
    // positions.
    if (!build.shortForm) {
        f << players(build, online).join(kListSep) << QString() << QString()
          << QString::fromLatin1(r.description.toUtf8().toBase64()) << flag(r.isAsset) << r.assetsIndex << r.MainClass
          << r.TweakClass << flag(r.isCustomTweak) << r.VersionType;
    }
    return f.join(kSubFieldSep);
}

QString serverList(const QList<BuildSettings>& builds, const Online& online) {
    QStringList records;
    for (const BuildSettings& b : builds)
        records.append(buildRecord(b, online));
    return commands::join(QStringLiteral("serverlist"), records);
}

QString serverOnline(const QList<BuildSettings>& builds, const Online& online) {
    QStringList records;
    for (const BuildSettings& b : builds) {
        // The trailing separator keeps an empty player list as a third sub-field, which clears the
        // list the launcher shows; without it the last players would stay listed.
        records.append(b.record.Name + kSubFieldSep + QString::number(sessions(b, online)) + kSubFieldSep +
                       players(b, online).join(kListSep) + kSubFieldSep);
    }
    return commands::join(QStringLiteral("serveronline"), records);
}

QString authSuccess(const QString& sessionId, const QString& accountId, int reloginMs, const QStringList& nicknames) {
    QStringList encoded;
    // Base64 contains no '<', so a nickname cannot be mistaken for a separator.
    for (const QString& n : nicknames)
        encoded.append(QString::fromLatin1(n.toUtf8().toBase64()));
    return commands::join(QStringLiteral("auth"),
                          {sessionId, accountId, QString::number(reloginMs), encoded.join(kSubFieldSep)});
}

QString authRefused(const QString& sevenBitText) {
    // The text goes out unencoded, so the caller must keep it to 7 bits and free of separators.
    return commands::join(QStringLiteral("auth"), {sevenBitText});
}

QString relay(const QString& command, bool matches) {
    if (command == QLatin1String("joinserver"))
        return commands::join(command, {matches ? QStringLiteral("OK") : QStringLiteral("Bad login")});
    // Whatever is not "joinserver" gets this pair, "checkserver" among them.
    return commands::join(command, {matches ? QStringLiteral("YES") : QStringLiteral("NO")});
}

}  // namespace server::replies
