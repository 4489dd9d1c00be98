#pragma once

#include "platform/Result.h"

#include <QString>

// Unpacks a zipped launcher release into a folder (the data folder), entry by entry, replacing
// files of the same name. An archive without the entry `required` (the executable, at its top
// level), or with an entry whose name would land outside the folder (absolute, "..", a drive or a
// backslash) or that is a link, is refused before anything is written.
//
// It stands in for the synchronisation's archive extraction until the update uses that one.
namespace update {

platform::Status unpackArchive(const QString& archive, const QString& folder, const QString& required);

}  // namespace update
