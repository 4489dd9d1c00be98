// The file-list parser on arbitrary replies; see FileListFuzz.h for what must hold.
#include "FileListFuzz.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzbodies::fileList(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
