// Settings files are edited by hand and may hold anything: parsing arbitrary bytes must keep them
// byte for byte, reads must never fail, and a written value must read back without disturbing the
// values of other sections.
#include "config/IniFile.h"
#include "platform/AnsiCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini;
    ini.parse(bytes);
    check(ini.serialize() == bytes);

    const QString missing = QStringLiteral("<missing>");
    const QString jrePath = ini.readString(QStringLiteral("application"), QStringLiteral("jrepath"), missing);
    const int maxMemory = ini.readInteger(QStringLiteral("application"), QStringLiteral("maxmemory"), 1);
    const bool flag = ini.readBool(QStringLiteral("application"), QStringLiteral("UseParNewGC"), true);
    const QStringList sections = ini.sections();
    for (const QString& section : sections)
        check(ini.hasSection(section));

    // The value comes from the input too, so blanks, quotes, '=', brackets and line breaks all occur.
    const QString value = platform::fromAnsi(bytes.right(48));
    ini.writeString(QStringLiteral("Fuzz"), QStringLiteral("Key"), value);

    IniFile reread;
    reread.parse(ini.serialize());
    QString expected = value;
    expected.replace(u'\r', u' ').replace(u'\n', u' ');
    check(reread.readString(QStringLiteral("fuzz"), QStringLiteral("KEY"), missing) == expected);
    check(reread.readString(QStringLiteral("application"), QStringLiteral("jrepath"), missing) == jrePath);
    check(reread.readInteger(QStringLiteral("application"), QStringLiteral("maxmemory"), 1) == maxMemory);
    check(reread.readBool(QStringLiteral("application"), QStringLiteral("UseParNewGC"), true) == flag);
    for (const QString& section : sections)
        check(reread.hasSection(section));
    return 0;
}
