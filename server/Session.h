#pragma once

#include <QByteArray>
#include <QString>

namespace server {

// What a logged-in connection speaks for: the player's session as this instance holds it while the
// connection lasts. The database row outlives it (SessionStore); this is what a re-login on the
// same connection is checked against without the slow hash.
struct Session {
    QString login;
    QString key;           // the session identifier's digest, as the database holds it
    QString accountId;
    QString passwordHash;  // the account's hash at login: a changed one ends the session
    QByteArray passwordTag;  // the password's keyed digest, kept from the login
};

}  // namespace server
