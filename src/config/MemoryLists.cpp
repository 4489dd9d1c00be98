/*
 * Builds the size lists for the memory choices and maps a stored index onto them, clamping it
 * because the list may be shorter than when the index was saved.
 */
#include "config/MemoryLists.h"

namespace memorylists {

QStringList permSizes(bool large) {
    QStringList sizes = {QStringLiteral("128m"), QStringLiteral("256m")};
    if (large)
        sizes << QStringLiteral("512m") << QStringLiteral("1g") << QStringLiteral("2g");
    return sizes;
}

QStringList maxMemSizes(bool large) {
    QStringList sizes = {QStringLiteral("512m"),  QStringLiteral("600m"), QStringLiteral("700m"),
                         QStringLiteral("800m"),  QStringLiteral("900m"), QStringLiteral("1000m"),
                         QStringLiteral("1024m"), QStringLiteral("1g")};
    // Larger sizes go after the others, so positions 0 to 7 name the same entry in both lists.
    if (large) {
        sizes << QStringLiteral("2g") << QStringLiteral("3g") << QStringLiteral("4g") << QStringLiteral("5g")
              << QStringLiteral("6g") << QStringLiteral("7g") << QStringLiteral("8g") << QStringLiteral("16g");
    }
    return sizes;
}

bool offersLargeSizes(const QString& javaPathText, bool is64Bit) {
    // The match is case-sensitive, so "(X86)" does not count.
    return is64Bit && !javaPathText.contains(QStringLiteral("(x86)"));
}

int shownPosition(int stored, int count) {
    if (count <= 0)
        return -1;
    // With 2 entries, a stored 4 or -1 both give 1.
    return stored < 0 || stored >= count ? count - 1 : stored;
}

QString entryAt(const QStringList& list, int stored) {
    const int at = shownPosition(stored, int(list.size()));
    // An empty list gives -1, which at() must not receive.
    return at < 0 ? QString() : list.at(at);
}

}  // namespace memorylists
