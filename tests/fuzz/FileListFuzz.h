#pragma once

// The file-list parser on arbitrary records: it must never crash, a refusal must say why, and no
// accepted entry may name a way out of the game folder. Shared by the libFuzzer target and by the
// test that replays the inputs kept under tests/fixtures.

#include "sync/FileList.h"

#include <cstdlib>

namespace fuzzbodies {

inline void fileList(const QByteArray& bytes) {
    // The records as the reply carries them: fields split by "<::>", one record per field.
    const QStringList records = QString::fromUtf8(bytes).split(QStringLiteral("<::>"));
    const platform::Result<ATFileCheck> list = filesync::parseFileList(records);
    if (!list) {
        if (list.error().isEmpty())
            std::abort();
        return;
    }
    for (const TFileCheck& e : *list) {
        if (e.Name.isEmpty() || e.Name == QLatin1String("..") || e.Name.contains(QChar(0)))
            std::abort();
        if (e.State != filesync::kJre32 && e.State != filesync::kJre64 && e.State != filesync::kAssets)
            for (const QString& part : filesync::localPath(e.Path).split(u'/'))
                if (part == QLatin1String(".."))
                    std::abort();
    }
}

}  // namespace fuzzbodies
