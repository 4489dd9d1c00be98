/*
 * Makes Ed25519 keys, and signs and checks whole files with libsodium. Keys and signatures pass
 * through the parse functions, which turn text into bytes of the exact length the library reads
 * through raw pointers. Signing and checking share one helper that maps the file and hands its
 * bytes to a callback. Failures come back as a Status or Result with a text for the user.
 */
#include "update/Signature.h"

#include "platform/Platform.h"

#include <QFile>

#include <sodium.h>

namespace update {
namespace {

bool ready() {
    // sodium_init() returns 0 the first time, 1 when already done and -1 on failure. The static
    // runs it once, even when worker threads arrive together.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

platform::Result<QByteArray> fromBase64(const QByteArray& text, qsizetype size, const QString& what) {
    // Trimming is needed because the signing tool ends its files with a newline, which strict
    // decoding would reject. Strict decoding keeps a damaged text from being read as a shorter or
    // different value.
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return platform::fail(QStringLiteral("%1 — не %2 байт в Base64").arg(what).arg(size));
    return decoded.decoded;
}

// The file's bytes for the signature: mapped, so a large file is not copied into memory.
template <typename F>
auto withFileBytes(const QString& path, F use) -> decltype(use(nullptr, 0)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return platform::fail(
            QStringLiteral("Не удалось прочитать %1: %2").arg(path, platform::systemErrorText(file.errorString())));
    const qint64 size = file.size();
    // A mapping of length 0 fails, so an empty file gets a valid pointer and size 0 instead of a
    // read error.
    if (size == 0)
        return use(reinterpret_cast<const uchar*>(""), 0);
    const uchar* bytes = file.map(0, size);
    if (!bytes)
        return platform::fail(
            QStringLiteral("Не удалось прочитать %1: %2").arg(path, platform::systemErrorText(file.errorString())));
    // The callback must finish with the bytes here, as the pointer is dead after unmap().
    auto result = use(bytes, size);
    file.unmap(const_cast<uchar*>(bytes));
    return result;
}

}  // namespace

KeyPair generateKeyPair() {
    ready();
    KeyPair pair;
    // The library writes fixed sizes, 32 and 64 bytes, so both buffers must have their full length
    // beforehand.
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<uchar*>(pair.publicKey.data()),
                        reinterpret_cast<uchar*>(pair.secretKey.data()));
    return pair;
}

platform::Result<QByteArray> parsePublicKey(const QString& text) {
    if (text.trimmed().isEmpty())
        return platform::fail(QStringLiteral("ключ не задан"));
    return fromBase64(text.toLatin1(), crypto_sign_PUBLICKEYBYTES, QStringLiteral("ключ"));
}

platform::Result<QByteArray> parseSecretKey(const QByteArray& text) {
    return fromBase64(text, crypto_sign_SECRETKEYBYTES, QStringLiteral("секретный ключ"));
}

platform::Result<QByteArray> parseSignature(const QByteArray& file) {
    // The two forms cannot be confused: 64 raw bytes take 88 characters in Base64.
    if (file.size() == crypto_sign_BYTES)
        return file;
    return fromBase64(file, crypto_sign_BYTES, QStringLiteral("подпись"));
}

platform::Result<QByteArray> signFile(const QString& path, const QByteArray& secretKey) {
    // The signing call takes no key length and always reads 64 bytes; a shorter array would be
    // read past its end.
    if (!ready() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return platform::fail(QStringLiteral("нет пригодного секретного ключа"));
    return withFileBytes(path, [&](const uchar* bytes, qint64 size) -> platform::Result<QByteArray> {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<uchar*>(signature.data()), nullptr, bytes, quint64(size),
                             reinterpret_cast<const uchar*>(secretKey.constData()));
        return signature;
    });
}

platform::Status verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey) {
    if (!ready())
        return platform::fail(QStringLiteral("библиотека подписей не запускается"));
    // These lengths are not passed to the library either, so they are checked before it reads.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return platform::fail(QStringLiteral("у подписи или ключа неверный размер"));
    return withFileBytes(path, [&](const uchar* bytes, qint64 size) -> platform::Status {
        if (crypto_sign_verify_detached(reinterpret_cast<const uchar*>(signature.constData()), bytes, quint64(size),
                                        reinterpret_cast<const uchar*>(publicKey.constData())) != 0)
            return platform::fail(QStringLiteral("подпись не соответствует файлу"));
        return {};
    });
}

}  // namespace update
