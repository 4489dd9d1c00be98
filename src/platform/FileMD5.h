#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// MD5 of RFC 1321 over a file's bytes, the digest a build's file list carries for every file.
namespace platform {

// The digest of the file at `path` as 32 upper-case hexadecimal digits, or why no regular, readable
// file is there ("path: reason"). The file is read while other processes stay free to read and
// write it, so files the launcher holds open can still be hashed.
Result<QString> FileMD5(const QString& path);

// The digest of bytes in memory as its 16 raw bytes: the launcher's one MD5, for its own files'
// checksums too.
QByteArray md5Bytes(QByteArrayView bytes);

// The digest of bytes that arrive in pieces (a download as it is written, an archive entry as it
// is read), in the same form.
class Md5 final {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void add(const char* data, qsizetype size);
    void add(QByteArrayView bytes) { add(bytes.data(), bytes.size()); }
    // 32 upper-case hexadecimal digits of everything added (empty if the digest failed); the object
    // is spent afterwards.
    QString hex();
    // The same digest as its 16 raw bytes, as md5Bytes gives it.
    QByteArray bytes();

private:
    struct Context;
    Context* m_context;
};

}  // namespace platform

// The name the file list's Parts use.
using platform::FileMD5;
