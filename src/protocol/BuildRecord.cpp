#include "protocol/BuildRecord.h"

#include "config/PathRules.h"
#include "wire/Commands.h"

#include <optional>
#include <type_traits>
#include <variant>

namespace buildrecord {

namespace {

using commands::Reply;

constexpr int kShortForm = 13;

// A record field and the reader its sub-field goes through: text as it stands, an integer, or a
// Boolean (commands::parseInt and parseBool).
using Field = std::variant<QString TMinecraftServer::*, int TMinecraftServer::*, bool TMinecraftServer::*>;

struct FieldAt {
    int position;
    Field field;
};

// The sub-fields every record form has, after the name at position 0.
const FieldAt kShortFormFields[] = {
    {1, &TMinecraftServer::ServerHost}, {2, &TMinecraftServer::ServerPort}, {3, &TMinecraftServer::ClientLink},
    {4, &TMinecraftServer::PermSize},   {5, &TMinecraftServer::MaxMem},     {6, &TMinecraftServer::need64bit},
    {7, &TMinecraftServer::JavaPath},   {8, &TMinecraftServer::JREVersion}, {9, &TMinecraftServer::internalName},
    {10, &TMinecraftServer::clVersion}, {11, &TMinecraftServer::isvanila},  {12, &TMinecraftServer::OnlineCount},
};

// The full form's sub-fields after the players and the description, each read when present.
const FieldAt kFullFormFields[] = {
    {17, &TMinecraftServer::isAsset},    {18, &TMinecraftServer::assetsIndex},   {19, &TMinecraftServer::MainClass},
    {20, &TMinecraftServer::TweakClass}, {21, &TMinecraftServer::isCustomTweak}, {22, &TMinecraftServer::VersionType},
};

// False when the sub-field is missing or does not parse as the field's type.
bool readField(const Reply& rec, const FieldAt& f, TMinecraftServer& s) {
    return std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(s.*member)>;
            std::optional<T> value;
            if constexpr (std::is_same_v<T, QString>)
                value = rec.at(f.position);
            else if constexpr (std::is_same_v<T, int>)
                value = rec.intAt(f.position);
            else
                value = rec.boolAt(f.position);
            if (!value)
                return false;
            s.*member = *value;
            return true;
        },
        f.field);
}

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
    for (const FieldAt& f : kShortFormFields) {
        if (!readField(rec, f, s))
            return malformed(s, f.position);
    }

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
        for (const FieldAt& f : kFullFormFields) {
            if (rec.at(f.position) && !readField(rec, f, s))
                return malformed(s, f.position);
        }
    }

    // The folder name and the runtime name become paths on this machine; anything but one plain
    // path component could reach outside the data folder.
    if (const char* field = config::unsafeFolderField(s))
        return {Kind::Refused, s, QStringLiteral("%1 is not a plain folder name").arg(QLatin1String(field))};
    return {Kind::Build, s, {}};
}

}  // namespace buildrecord
