#pragma once

#include "platform/Result.h"

#include <QByteArrayView>
#include <QString>

// MD5 digests as the launcher compares them: 32 upper-case hexadecimal digits (OpenSSL's EVP).
namespace server {

// The digest of a file's content, read in blocks.
platform::Result<QString> fileMd5(const QString& path);

// The digest of one entry of a zip archive (a runtime's check file), found by its exact name.
platform::Result<QString> zipEntryMd5(const QString& archive, const QString& entryName);

}  // namespace server
