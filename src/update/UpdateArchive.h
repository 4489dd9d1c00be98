#pragma once

#include "platform/Result.h"

#include <QString>

// What the self-update asks of a zipped release before it is unpacked (by the synchronisation's
// unpacker, which refuses entries that would land outside the folder).
namespace update {

// Whether the archive holds an entry of exactly this name at its top level: without the executable
// there, the swap would remove the launcher with nothing to put in its place.
platform::Status archiveHoldsEntry(const QString& archive, const QString& name);

}  // namespace update
