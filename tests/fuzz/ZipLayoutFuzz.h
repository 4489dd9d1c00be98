#pragma once

// The zip layout reader on arbitrary bytes: reading the structure must never crash or read past the
// file, and whatever it accepts must hold together (every entry's local header inside the file).
// Shared by the libFuzzer target and by the test that replays the inputs kept under tests/fixtures.

#include "archive/ZipLayout.h"

#include <QBuffer>

#include <cstdlib>

namespace fuzzbodies {

inline void zipLayout(const QByteArray& bytes) {
    QByteArray copy = bytes;
    QBuffer file(&copy);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const platform::Result<ziplayout::Layout> layout = ziplayout::read(file);
    if (!layout) {
        if (layout.error().isEmpty())
            std::abort();  // a refusal always says why
        return;
    }
    if (layout->shift < 0 || layout->shift > bytes.size())
        std::abort();
    // Every accepted local header (30 bytes) lies whole inside the file once the shift is added.
    const quint64 room = quint64(bytes.size() - layout->shift);
    for (const ziplayout::Entry& e : layout->entries)
        if (room < 30 || e.localOffset > room - 30)
            std::abort();
    (void)ziplayout::checkNames(*layout, QStringLiteral("fuzz.zip"));  // only must not crash
    for (int i = 0; i < layout->entries.size(); ++i)
        (void)ziplayout::checkLocalHeader(file, *layout, i);  // only must not crash
}

}  // namespace fuzzbodies
