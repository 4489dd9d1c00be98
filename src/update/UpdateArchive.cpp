#include "update/UpdateArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>

namespace update {
namespace {

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool safeName(const QString& name) {
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)) ||
        (name.size() > 1 && name.at(1) == u':'))
        return false;
    for (const QString& part : name.split(u'/'))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

bool isLink(zip_t* z, zip_uint64_t i) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, i, 0, &system, &attributes) != 0 || system != ZIP_OPSYS_UNIX)
        return false;
    return ((attributes >> 16) & 0170000) == 0120000;
}

}  // namespace

platform::Status unpackArchive(const QString& archive, const QString& folder, const QString& required) {
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error));
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&e));
        zip_error_fini(&e);
        return platform::fail(QStringLiteral("cannot open %1: %2").arg(archive, reason));
    }
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    bool found = false;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(z.get(), zip_uint64_t(i), 0));
        if (!safeName(name) || isLink(z.get(), zip_uint64_t(i)))
            return platform::fail(QStringLiteral("the archive holds an entry outside its folder: %1").arg(name));
        found = found || name == required;
    }
    // The swap must never delete the launcher with nothing to put in its place.
    if (!found)
        return platform::fail(QStringLiteral("the release archive holds no %1 at its top level").arg(required));
    const QDir target(folder);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(z.get(), zip_uint64_t(i), 0));
        const QString path = target.filePath(name);
        if (name.endsWith(u'/')) {
            if (!QDir().mkpath(path))
                return platform::fail(QStringLiteral("cannot create folder %1").arg(path));
            continue;
        }
        QDir().mkpath(QFileInfo(path).path());
        std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(z.get(), zip_uint64_t(i), 0));
        if (!entry)
            return platform::fail(QStringLiteral("cannot read %1 in %2: %3")
                                      .arg(name, archive, QString::fromLocal8Bit(zip_strerror(z.get()))));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return platform::fail(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        char buffer[65536];
        zip_int64_t n = 0;
        while ((n = zip_fread(entry.get(), buffer, sizeof buffer)) > 0)
            if (out.write(buffer, n) != n)
                return platform::fail(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        if (n < 0)
            return platform::fail(QStringLiteral("cannot read %1 in %2: %3")
                                      .arg(name, archive, QString::fromLocal8Bit(zip_file_strerror(entry.get()))));
    }
    return {};
}

}  // namespace update
