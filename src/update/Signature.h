#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

// Ed25519 detached signatures of launcher releases (libsodium). The operator keeps the secret key;
// the launcher holds the public key in its settings (UpdateKey) and installs a downloaded file only
// when the signature published beside it verifies.
//
// Texts: a public key is 32 bytes, a secret key 64 bytes and a signature 64 bytes, each written in
// Base64 (a signature file may also hold the 64 bytes raw).
namespace update {

struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair generateKeyPair();

platform::Result<QByteArray> parsePublicKey(const QString& text);
platform::Result<QByteArray> parseSecretKey(const QByteArray& text);
platform::Result<QByteArray> parseSignature(const QByteArray& file);

// The signature of a file's bytes.
platform::Result<QByteArray> signFile(const QString& path, const QByteArray& secretKey);
// Whether `signature` is the key's signature of the file's bytes. The file is mapped, not read
// into memory.
platform::Status verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey);

}  // namespace update
