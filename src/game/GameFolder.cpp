#include "game/GameFolder.h"

#include "sync/GameFolder.h"

namespace game {

ATFileCheck unlistedEntries(const QString& root, const ATFileCheck& list) {
    // The synchronisation's walk in its relaxed form: no digests, and a switched-on optional mod
    // counts as listed.
    filesync::ScanOptions relaxed;
    relaxed.checkAndHold = false;
    relaxed.acceptDisabled = true;
    return filesync::ScanGameFolder(root, list, QString(), relaxed).stale;
}

}  // namespace game
