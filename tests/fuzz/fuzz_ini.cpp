// The settings file reader and writer on arbitrary bytes; see IniFuzz.h for what must hold.
#include "IniFuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzbodies::iniFile(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
