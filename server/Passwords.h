#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

// Passwords are kept only as salted, deliberately slow hashes (libsodium's crypto_pwhash_str,
// Argon2id); a password itself is never stored or logged. Call passwords::init() once first.
namespace server::passwords {

struct Cost {
    unsigned long long ops;
    size_t memory;
    // libsodium's interactive level: what accounts get.
    static Cost interactive();
    // The least libsodium accepts; for tests, which hash many passwords.
    static Cost minimal();
};

bool init();

// What a password may hold: it travels in 7-bit text like every command, and the launcher's
// fields keep nothing else intact. 1 to 128 printable characters.
bool isAcceptable(const QString& password);

platform::Result<QString> hash(const QByteArray& password, Cost cost = Cost::interactive());
// Runs as long as the hash's own cost says: call it off the event loop.
bool verify(const QString& hash, const QByteArray& password);

// A random key for tag(); lives in memory only.
QByteArray newTagKey();
// A keyed digest of a password, to recognise it again on the same connection without the slow hash.
QByteArray tag(const QByteArray& key, const QByteArray& password);
bool sameTag(const QByteArray& a, const QByteArray& b);

// Random bytes as lower-case hexadecimal: session identifiers.
QString randomHex(int bytes);

}  // namespace server::passwords
