#include "config/PathRules.h"

#include "platform/Platform.h"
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

platform::Status makeFolder(const QString& path) {
    if (const platform::Status made = platform::makePath(path); !made)
        return platform::fail(QStringLiteral("Не удалось создать папку %1: %2").arg(path, made.error()));
    return {};
}

}  // namespace config
