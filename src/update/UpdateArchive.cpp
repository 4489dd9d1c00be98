/*
 * Checks before unpacking that a release archive can be opened and holds the executable at its top
 * level, looking at the entry names first.
 */
#include "update/UpdateArchive.h"

#include "archive/ZipLayout.h"

#include "platform/System.h"

#include <QFile>

#include <zip.h>

namespace update {

platform::Status archiveHoldsEntry(const QString& archive, const QString& name) {
    // Names the zip library would only call inconsistent are reported as what they are.
    QFile file(archive);
    if (file.open(QIODevice::ReadOnly)) {
        // A layout that cannot be read is not reported here: zip_open() below gives the reason.
        if (const platform::Result<ziplayout::Layout> layout = ziplayout::read(file); layout) {
            if (const platform::Status names = ziplayout::checkNames(*layout, archive); !names)
                return names;
        }
    }
    int error = 0;
    zip_t* z = zip_open(platform::libraryFileName(archive).constData(), ZIP_RDONLY, &error);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&e));
        zip_error_fini(&e);
        return platform::fail(QStringLiteral("архив выпуска не читается: %1").arg(reason));
    }
    // The whole name is compared byte for byte as UTF-8, so "bin/launcher" does not pass for
    // "launcher".
    const bool found = zip_name_locate(z, name.toUtf8().constData(), ZIP_FL_ENC_RAW) >= 0;
    zip_discard(z);
    if (!found)
        return platform::fail(QStringLiteral("в архиве выпуска нет %1 на верхнем уровне").arg(name));
    return {};
}

}  // namespace update
