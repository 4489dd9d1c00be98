// The zip layout reader on arbitrary files; see ZipLayoutFuzz.h for what must hold. Its seeds are
// archives of each shape the reader tells apart, so that mutation starts inside the structure
// rather than having to find an end record by chance.
#include "FuzzInput.h"
#include "ZipLayoutFuzz.h"
#include "support/ZipWriter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzinput::maybeWriteSeeds(argc, argv, [] {
        const ZipWriter::Entry offsetIn64{"a.txt", "aaaa", false, 0100644, -1, 0x0800, {}, 0};
        const ZipWriter::Entry sizeIn64{"big.bin", "x", false, 0100644, qint64(1) << 33};
        const QByteArray pathField = ZipWriter::unicodePathField("mods/\x8e.jar", "mods/é.jar");
        const ZipWriter::Entry unicodePath{"mods/\x8e.jar", "x", false, 0100644, -1, 0x0800, pathField};
        return QList<QByteArray>{
            ZipWriter().file("a.txt", "aaaa").folder("b").file("b/c.txt", "cc", false).bytes(),
            "prefix" + ZipWriter().file("a.txt", "aaaa").bytes(),
            ZipWriter().entry(offsetIn64).file("b.txt", "bb").zip64End().bytes(),
            "prefix" + ZipWriter().entry(sizeIn64).zip64End().bytes(),
            ZipWriter().entry(unicodePath).bytes(),
        };
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzbodies::zipLayout(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
