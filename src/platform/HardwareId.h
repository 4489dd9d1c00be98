#pragma once

#include <QString>
#include <QtGlobal>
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

// Which launcher's formula the identifier follows. The Windows one keeps the identifiers that
// existing accounts are tied to. On Linux, where no earlier identifier exists to match, the initial
// APIC id (the top byte of EBX) is written as 00: under a virtual machine it follows the physical
// core that ran the instruction whatever the pinning inside the guest, so it changed between starts.
enum class HardwareIdForm { Windows, Linux };
#ifdef Q_OS_WIN
inline constexpr HardwareIdForm kNativeHardwareIdForm = HardwareIdForm::Windows;
#else
inline constexpr HardwareIdForm kNativeHardwareIdForm = HardwareIdForm::Linux;
#endif

// Pure formatting, so the layout can be checked without the machine: each word in upper-case hex
// with at least three digits (leading zeros only up to three), the serial (exactly eight digits)
// appended to C without a separator.
QString formatHardwareId(const CpuIdWords& words,
                         std::optional<uint32_t> volumeSerial,
                         HardwareIdForm form = kNativeHardwareIdForm);

// Reads the processor on the first CPU and the volume of programFilesFolder(); the fixed fallback
// identifier on any failure of the processor query, no serial part when the volume query fails.
QString HardwareId();

}  // namespace platform
