// The zip layout reader on arbitrary files; see ZipLayoutFuzz.h for what must hold.
#include "ZipLayoutFuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzbodies::zipLayout(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
