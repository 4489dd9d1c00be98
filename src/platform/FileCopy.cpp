/*
 * Copies a file and returns the MD5 of the copy, by cloning blocks on Linux where possible and
 * otherwise by a loop that reads, writes and hashes.
 */
#include "platform/FileCopy.h"

#include "platform/FileMD5.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QFile>

#ifdef Q_OS_LINUX
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace platform {

namespace {

constexpr qsizetype kCopyBlock = 1 << 20;

Failure failed(const QString& path, const QFile& file) {
    return fail(QStringLiteral("%1: %2").arg(path, systemErrorText(file.errorString())));
}

}  // namespace

Result<QString> copyFileWithMD5(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return failed(from, in);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(to, out);
#ifdef Q_OS_LINUX
    // Refused with EOPNOTSUPP, EXDEV or EINVAL where blocks cannot be shared: then the bytes go.
    if (::ioctl(out.handle(), FICLONE, in.handle()) == 0) {
        // Closed before FileMD5() opens the same path again to read it.
        out.close();
        return FileMD5(to);
    }
#endif
    Md5 md5;
    QByteArray block(kCopyBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0)
            return failed(from, in);
        if (n == 0)
            break;
        // A short write counts as a failure, so the digest covers just bytes that write() accepted
        // in full.
        if (out.write(block.constData(), n) != n)
            return failed(to, out);
        md5.add(block.constData(), n);
    }
    // Buffered bytes may fail this late; close() can fail too, hence the error check after it.
    if (!out.flush())
        return failed(to, out);
    out.close();
    if (out.error() != QFileDevice::NoError)
        return failed(to, out);
    const QString digest = md5.hex();
    // A hashing error inside the loop surfaces here, as an empty digest.
    if (digest.isEmpty())
        return fail(QStringLiteral("%1: the digest could not be taken").arg(to));
    return digest;
}

}  // namespace platform
