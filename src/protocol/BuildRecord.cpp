#include "protocol/BuildRecord.h"

#include "config/PathRules.h"
#include "protocol/Commands.h"

namespace buildrecord {

namespace {

using commands::Reply;

constexpr int kShortForm = 13;

void applyShortFormDefaults(TMinecraftServer& s) {
    s.description.clear();
    s.isAsset = false;
    s.assetsIndex = QStringLiteral("1.7.2");
    s.MainClass = QStringLiteral("net.minecraft.client.main.Main");
    s.TweakClass.clear();
    s.isCustomTweak = false;
    s.VersionType.clear();
}

Parsed malformed(TMinecraftServer s, int position) {
    return {Kind::Malformed, std::move(s), QStringLiteral("sub-field %1 is missing or unreadable").arg(position)};
}

}  // namespace

Parsed parse(const QString& field, const QString& gamePath) {
    const Reply rec(commands::SplitFields(commands::kSubFieldSep, field));
    TMinecraftServer s;
    const auto name = rec.at(0);
    if (!name)
        return malformed(s, 0);
    s.Name = *name;
    if (s.Name == kPlaceholderName)
        return {Kind::Placeholder, s, {}};

    // Positions 1..12, each read as its type; the first one missing or unreadable ends the list.
    const auto host = rec.at(1);
    if (!host)
        return malformed(s, 1);
    s.ServerHost = *host;
    const auto port = rec.intAt(2);
    if (!port)
        return malformed(s, 2);
    s.ServerPort = *port;
    const auto link = rec.at(3);
    if (!link)
        return malformed(s, 3);
    s.ClientLink = *link;
    const auto perm = rec.at(4);
    if (!perm)
        return malformed(s, 4);
    s.PermSize = *perm;
    const auto maxMem = rec.at(5);
    if (!maxMem)
        return malformed(s, 5);
    s.MaxMem = *maxMem;
    const auto need64 = rec.boolAt(6);
    if (!need64)
        return malformed(s, 6);
    s.need64bit = *need64;
    const auto javaPath = rec.at(7);
    if (!javaPath)
        return malformed(s, 7);
    s.JavaPath = *javaPath;
    const auto jre = rec.at(8);
    if (!jre)
        return malformed(s, 8);
    s.JREVersion = *jre;
    const auto internal = rec.at(9);
    if (!internal)
        return malformed(s, 9);
    s.internalName = *internal;
    const auto clVersion = rec.intAt(10);
    if (!clVersion)
        return malformed(s, 10);
    s.clVersion = *clVersion;
    const auto vanilla = rec.boolAt(11);
    if (!vanilla)
        return malformed(s, 11);
    s.isvanila = *vanilla;
    const auto online = rec.at(12);
    if (!online)
        return malformed(s, 12);
    s.OnlineCount = *online;

    s.banerlink = gamePath + s.internalName + QStringLiteral("/.minecraft/") + s.internalName + QStringLiteral(".jpg");

    // Records longer than the short form but shorter than the full one (a server between
    // versions) are read as far as they go; what they lack takes the short form's default.
    applyShortFormDefaults(s);
    if (rec.count() > kShortForm) {
        const auto count = commands::parseInt(s.OnlineCount);
        if (!count)
            return malformed(s, 12);
        if (*count > 0) {
            if (const auto users = rec.at(13)) {
                for (const QString& u : commands::SplitFields(commands::kListSep, *users))
                    s.UsersList += u + QStringLiteral("\n\r");
            }
        }
        if (const auto d = rec.at(16))
            s.description = commands::fromBase64Utf8(*d);
        if (rec.at(17)) {
            const auto isAsset = rec.boolAt(17);
            if (!isAsset)
                return malformed(s, 17);
            s.isAsset = *isAsset;
        }
        if (const auto v = rec.at(18))
            s.assetsIndex = *v;
        if (const auto v = rec.at(19))
            s.MainClass = *v;
        if (const auto v = rec.at(20))
            s.TweakClass = *v;
        if (rec.at(21)) {
            const auto custom = rec.boolAt(21);
            if (!custom)
                return malformed(s, 21);
            s.isCustomTweak = *custom;
        }
        if (const auto v = rec.at(22))
            s.VersionType = *v;
    }

    // The folder name and the runtime name become paths on this machine; anything but one plain
    // path component could reach outside the data folder.
    if (const char* field = config::unsafeFolderField(s))
        return {Kind::Refused, s, QStringLiteral("%1 is not a plain folder name").arg(QLatin1String(field))};
    return {Kind::Build, s, {}};
}

}  // namespace buildrecord
