#pragma once

#include "platform/Result.h"

#include <QByteArrayView>
#include <QString>

// MD5 digests as the launcher compares them: 32 upper-case hexadecimal digits (OpenSSL's EVP).
namespace server {

class Md5 final {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void add(QByteArrayView bytes);
    // The digest of everything added; the object is spent afterwards.
    QString hex();

private:
    struct Context;
    Context* m_context;
};

// The digest of a file's content, read in blocks.
platform::Result<QString> fileMd5(const QString& path);

// The digest of one entry of a zip archive (a runtime's check file), found by its exact name.
platform::Result<QString> zipEntryMd5(const QString& archive, const QString& entryName);

}  // namespace server
