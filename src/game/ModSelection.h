#pragma once

#include "platform/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The optional mods of a build: files whose name holds ".dis" in the game folder's "mods" and
// "coremods" folders. A mod E is switched on by copying "E.dis" to E beside it; the ".dis" file
// always stays. The player's choice is kept in the build's `SelectedMods`: the chosen names,
// ".dis" included, joined by "<::>".
namespace game {

// The mod folders of a game folder (which ends with '/'), in the order they are searched.
QStringList modFolders(const QString& gameFolder);

// The optional mods, folder by folder in the order the file system lists them; folders and names
// without ".dis" (letter case counts) are left out; a missing folder adds nothing.
QStringList listOptionalMods(const QString& gameFolder);

// Which of `mods` a stored selection checks: each stored name checks the first entry equal to it
// without regard to letter case; a stored name that is no longer listed checks nothing.
QList<bool> preChecked(const QStringList& mods, const QString& SelectedMods);

// Copies one file's bytes to another path. The target is replaced as a whole (written beside it,
// then renamed over it), so a failed copy leaves the old target and a link planted at the target's
// name is replaced rather than written through.
platform::Status CopyFileContents(const QString& source, const QString& target);

// The result of switching the chosen mods on.
struct SwitchedMods {
    QString selection;       // the new `SelectedMods`
    QStringList switchedOn;  // the files E that were written, folder by folder
};

// For each checked name in order: the name goes into the selection; E is the name less its last
// four characters; in every mod folder holding "E.dis", that file is copied to E and `hold` is
// called with E. A copy that fails ends the whole step with its reason, and nothing is stored.
platform::Result<SwitchedMods> switchOnMods(const QString& gameFolder,
                                            const QStringList& checked,
                                            const std::function<void(const QString&)>& hold);

}  // namespace game
