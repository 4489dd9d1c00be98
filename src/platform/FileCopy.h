#pragma once

#include "platform/Result.h"

#include <QString>

namespace platform {

// Copies the file at `from` to `to` (made, or emptied when it exists) and returns the MD5 of what
// now lies at `to`, as 32 upper-case hexadecimal digits, so that a copy is checked as a download
// is. Where the file system can share the blocks (a reflink: btrfs, XFS) nothing is copied and the
// digest is read back from `to`; elsewhere the bytes are copied and hashed in one pass. The source
// is only read, with other programs free to read and write it (a running game may hold it open).
// Fails with "path: reason"; `to` may then hold part of the file, which is the caller's to remove.
Result<QString> copyFileWithMD5(const QString& from, const QString& to);

}  // namespace platform
