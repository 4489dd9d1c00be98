#pragma once

#include <QString>

namespace filesync {

// Whether `path` lies strictly inside the folder `within`, with links in either resolved: a
// separator-aware ancestor test, not a string prefix ("/data2" does not lie in "/data").
bool liesInside(const QString& path, const QString& within);

// Whether `path`, with every link in it resolved (its last part included, and as far as it exists),
// is `within` or lies inside it.
bool resolvesInside(const QString& path, const QString& within);

// Deletes the folder `path` with everything in it, hidden entries included: files first, each
// subfolder by the same operation, and the first subfolder that cannot be deleted ends the whole
// operation. True when the folder no longer exists, also when it never did; false when it is still
// there or something went wrong. A link inside is removed, never followed; a folder that does not
// lie inside `within` (the data folder) is not touched at all and gives false.
bool DeleteFolderTree(const QString& path, const QString& within);

}  // namespace filesync

using filesync::DeleteFolderTree;
