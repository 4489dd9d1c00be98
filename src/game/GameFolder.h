#pragma once

#include "sync/FileList.h"

#include <QList>
#include <QString>

// What the game start needs to know about the build's file list: which local files of the game
// folder the list does not account for. The list's entries keep the wire's form: `Path` relative
// to the game folder with a leading backslash and backslashes between folder names.
namespace game {

// One entry of the build's file list, as the synchronisation received it.
using TFileCheck = ::TFileCheck;
using ATFileCheck = ::ATFileCheck;

// Walks the game folder `root` (hidden entries included) and returns what the list does not
// account for, without reading any file: a folder whose name no "dir" entry names (not looked
// into), and a file that no "file" entry names as it is, with "=" or "%" behind it, or with
// ".dis" behind it (a switched-on optional mod). A folder named by a "dir" entry followed by "="
// is kept without looking inside. Entries come back with `Name`, the relative `Path` in the wire's
// form and `State` "file" or "dir". Symbolic links to folders are never followed.
ATFileCheck unlistedEntries(const QString& root, const ATFileCheck& list);

}  // namespace game
