#pragma once

// Settings files are edited by hand and may hold anything: parsing arbitrary bytes must keep them
// byte for byte, reads must never fail, and a written value must read back without disturbing the
// values of other sections. Shared by the libFuzzer target and by the test that replays the inputs
// kept under tests/fixtures.

#include "config/IniFile.h"
#include "platform/AnsiCodec.h"

#include <cstdio>
#include <cstdlib>

namespace fuzzbodies {

inline void iniFile(const QByteArray& bytes) {
    const auto check = [](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "settings file check failed: %s\n", what);
            std::abort();
        }
    };

    IniFile ini;
    ini.parse(bytes);
    check(ini.serialize() == bytes, "an untouched profile serializes to its bytes");

    const QString missing = QStringLiteral("<missing>");
    const QString jrePath = ini.readString(QStringLiteral("application"), QStringLiteral("jrepath"), missing);
    const int maxMemory = ini.readInteger(QStringLiteral("application"), QStringLiteral("maxmemory"), 1);
    const bool flag = ini.readBool(QStringLiteral("application"), QStringLiteral("UseParNewGC"), true);
    const QStringList sections = ini.sections();
    for (const QString& section : sections)
        check(ini.hasSection(section), "every listed section is found");

    // The value comes from the input too, so blanks, quotes, '=', brackets and line breaks all occur.
    const QString value = platform::fromAnsi(bytes.right(48));
    ini.writeString(QStringLiteral("Fuzz"), QStringLiteral("Key"), value);

    IniFile reread;
    reread.parse(ini.serialize());
    QString expected = value;
    expected.replace(u'\r', u' ').replace(u'\n', u' ');
    check(reread.readString(QStringLiteral("fuzz"), QStringLiteral("KEY"), missing) == expected,
          "the written value reads back");
    check(reread.readString(QStringLiteral("application"), QStringLiteral("jrepath"), missing) == jrePath,
          "the other sections' text stays");
    check(reread.readInteger(QStringLiteral("application"), QStringLiteral("maxmemory"), 1) == maxMemory,
          "the other sections' number stays");
    check(reread.readBool(QStringLiteral("application"), QStringLiteral("UseParNewGC"), true) == flag,
          "the other sections' switch stays");
    for (const QString& section : sections)
        check(reread.hasSection(section), "every section is found after the write");
}

}  // namespace fuzzbodies
