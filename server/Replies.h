#pragma once

#include "server/ServerSettings.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The texts of the replies, as the launcher reads them: a name and fields joined by "<::>", a
// record's sub-fields by "<:>", a list of players by "<\">". The launcher drops an empty piece at
// the end of a text, so every text here ends with a piece that is never empty.
namespace server::replies {

// "version", the launcher version, the update address, the protection switch.
QString version(const ServerSettings& settings);

// Players online by build name (the logins of live sessions), for the counts and lists.
using Online = QMap<QString, QStringList>;

// One record per build in the settings' order: placeholders as "Server not started", the others in
// the full form of 23 sub-fields or the short one of 13.
QString serverList(const QList<BuildSettings>& builds, const Online& online);
QString buildRecord(const BuildSettings& build, const Online& online);

// One record per build, in the same number as the list, so the launcher matches them by name
// rather than asking for the list again.
QString serverOnline(const QList<BuildSettings>& builds, const Online& online);

QString authSuccess(const QString& sessionId, const QString& accountId, int reloginMs, const QStringList& nicknames);
QString authRefused(const QString& sevenBitText);

// The line the game receives: "OK" or "Bad login" for "joinserver", "YES" or "NO" for "checkserver",
// the answers the game's own session handshake expects.
QString relay(const QString& command, bool matches);

}  // namespace server::replies
