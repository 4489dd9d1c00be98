#pragma once

#include <QByteArray>
#include <QString>

// MD5 of RFC 1321 over a file's bytes, the digest a build's file list carries for every file.
namespace platform {

// The digest of the file at `path` as 32 upper-case hexadecimal digits, or the empty text when no
// readable file is there. The file is read while other processes stay free to read and write it,
// so files the launcher holds open can still be hashed.
QString FileMD5(const QString& path);

// The same digest as its 16 raw bytes; empty when no readable file is there.
QByteArray fileMD5Bytes(const QString& path);

}  // namespace platform

// The name the file list's Parts use.
using platform::FileMD5;
