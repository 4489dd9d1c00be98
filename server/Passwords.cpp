/*
 * Wraps libsodium for two ways of checking a password. hash() makes the slow salted string to keep
 * and verify() tests a password against it, while tag() and sameTag() give a quick comparison
 * under a key from newTagKey(). The random keys and identifiers come from the same library's
 * generator.
 */
#include "server/Passwords.h"

#include <sodium.h>

namespace server::passwords {

Cost Cost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

Cost Cost::minimal() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool init() {
    // sodium_init() returns 1 when it has already run, so a repeated call succeeds too.
    return sodium_init() >= 0;
}

bool isAcceptable(const QString& password) {
    if (password.isEmpty() || password.size() > 128)
        return false;
    for (const QChar c : password) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    // The command's own separators would cut the password apart on the way.
    return !password.contains(QLatin1String("<::>"));
}

platform::Result<QString> hash(const QByteArray& password, Cost cost) {
    char out[crypto_pwhash_STRBYTES];
    // The output text carries its salt and cost beside the hash, which is why verify() takes no
    // Cost.
    if (crypto_pwhash_str(out, password.constData(), quint64(password.size()), cost.ops, cost.memory) != 0)
        return platform::fail(QStringLiteral("not enough memory to hash the password"));
    return QString::fromLatin1(out);
}

bool verify(const QString& hash, const QByteArray& password) {
    const QByteArray stored = hash.toLatin1();
    // STRBYTES counts the closing NUL, so a text this long cannot have come from hash().
    if (stored.isEmpty() || stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(stored.constData(), password.constData(), quint64(password.size())) == 0;
}

QByteArray newTagKey() {
    QByteArray key(crypto_generichash_KEYBYTES, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    return key;
}

QByteArray tag(const QByteArray& key, const QByteArray& password) {
    QByteArray out(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()),
                       reinterpret_cast<const unsigned char*>(password.constData()), quint64(password.size()),
                       reinterpret_cast<const unsigned char*>(key.constData()), size_t(key.size()));
    return out;
}

bool sameTag(const QByteArray& a, const QByteArray& b) {
    // sodium_memcmp() takes a single length, so the sizes are compared first. Two empty tags do
    // not match, so a tag that was not set matches nothing.
    return a.size() == b.size() && !a.isEmpty() && sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QString randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    // Two digits a byte: 32 bytes give 64 characters.
    return QString::fromLatin1(raw.toHex());
}

}  // namespace server::passwords
