#pragma once

#include "platform/Result.h"

#include <QString>

// Unpacks a zipped launcher release into a folder (the data folder), entry by entry, replacing
// files of the same name. An entry whose name would land outside the folder (absolute, "..", a
// drive or a backslash) or that is a link refuses the archive before anything is written.
//
// It stands in for the synchronisation's archive extraction until the update uses that one.
namespace update {

platform::Status unpackArchive(const QString& archive, const QString& folder);

}  // namespace update
