/*
 * Computes MD5 digests of plain files and of single zip entries; a failure comes back as a result
 * carrying the reason.
 */
#include "server/Digest.h"

#include "platform/FileMD5.h"

#include <QFile>

#include <zip.h>

#include <memory>

namespace server {

namespace {

constexpr qint64 kBlockSize = 256 * 1024;

}  // namespace

platform::Result<QString> fileMd5(const QString& path) {
    // The launcher's own digest, so both sides read a file the same way.
    return platform::FileMD5(path);
}

platform::Result<QString> zipEntryMd5(const QString& archive, const QString& entryName) {
    int error = 0;
    const std::unique_ptr<zip_t, int (*)(zip_t*)> zip(
        zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error), zip_close);
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        // Copied into a QString before zip_error_fini(), which may free the text.
        const QString why = QString::fromLocal8Bit(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return platform::fail(why);
    }
    // Declared after the archive, so it is closed before it. With flags 0 the name must match in
    // case and path, and reads give the uncompressed content.
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(
        zip_fopen(zip.get(), entryName.toUtf8().constData(), 0), zip_fclose);
    if (!entry)
        return platform::fail(QStringLiteral("no entry ") + entryName);
    platform::Md5 md5;
    QByteArray block(kBlockSize, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), block.data(), zip_uint64_t(kBlockSize));
        if (n < 0)
            return platform::fail(QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(entry.get()))));
        // Zero is the end of the entry; a short read is not, so the loop goes on and hashes just
        // the n bytes received.
        if (n == 0)
            break;
        md5.add(QByteArrayView(block.constData(), qsizetype(n)));
    }
    return md5.hex();
}

}  // namespace server
