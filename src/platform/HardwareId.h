#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The machine identifier sent with every login: CPUID function 1 (EAX, EBX, ECX) and the serial
// number of the volume holding the program files, as "A-B-CS".
namespace platform {

inline constexpr const char* kFallbackHardwareId = "00000-000000-000000-000000";

struct CpuIdWords {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
};

// Pure formatting, so the layout can be checked without the machine: each word in upper-case hex
// with at least three digits, the serial (exactly eight digits) appended to C without a separator.
QString formatHardwareId(const CpuIdWords& words, std::optional<uint32_t> volumeSerial);

// Reads the processor on the first CPU and the volume of programFilesFolder(); the fixed fallback
// identifier on any failure of the processor query, no serial part when the volume query fails.
QString HardwareId();

}  // namespace platform
