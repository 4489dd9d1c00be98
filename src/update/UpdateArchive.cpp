#include "update/UpdateArchive.h"

#include <QFile>

#include <zip.h>

namespace update {

platform::Status archiveHoldsEntry(const QString& archive, const QString& name) {
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &error);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&e));
        zip_error_fini(&e);
        return platform::fail(QStringLiteral("the release archive cannot be read: %1").arg(reason));
    }
    const bool found = zip_name_locate(z, name.toUtf8().constData(), ZIP_FL_ENC_RAW) >= 0;
    zip_discard(z);
    if (!found)
        return platform::fail(QStringLiteral("the release archive holds no %1 at its top level").arg(name));
    return {};
}

}  // namespace update
