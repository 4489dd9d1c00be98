#include "config/PathRules.h"

#include "platform/System.h"

namespace config {

bool isPlainPathComponent(const QString& name) {
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name) {
        // Both separators are refused on every platform: a name accepted here on Linux must not turn
        // into a path on Windows, where the same settings files may be read.
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    }
    // A device name such as CON would open the device instead of a file on Windows.
    return platform::localNameProblem(name).isEmpty();
}

const char* unsafeFolderField(const TMinecraftServer& build) {
    if (!isPlainPathComponent(build.internalName))
        return "internalName";
    if (!isPlainPathComponent(build.JREVersion))
        return "JREVersion";
    return nullptr;
}

}  // namespace config
