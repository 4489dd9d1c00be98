#include "platform/HardwareId.h"

#include "platform/Platform.h"

#include <QFile>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TW_HAVE_CPUID 1
#endif

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/statfs.h>
#endif
#include "platform/WindowsApi.h"

namespace platform {
namespace {

std::optional<CpuIdWords> readCpuId() {
#ifdef TW_HAVE_CPUID
#ifdef Q_OS_LINUX
    // The second word carries the initial APIC id of the core that ran the instruction. Pinning to
    // the first CPU keeps the other words of one core; the APIC id itself is dropped when the
    // identifier is formatted, since a virtual machine's vCPU 0 still runs on any host core.
    cpu_set_t previous;
    const bool havePrevious = sched_getaffinity(0, sizeof previous, &previous) == 0;
    cpu_set_t first;
    CPU_ZERO(&first);
    CPU_SET(0, &first);
    sched_setaffinity(0, sizeof first, &first);
#elif defined(Q_OS_WIN)
    // The first processor, as on Linux; Windows keeps the APIC id in the identifier, since the
    // identifiers existing accounts are tied to were made so.
    const DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), 1);
#endif
    unsigned int a = 0, b = 0, c = 0, d = 0;
    const bool ok = __get_cpuid(1, &a, &b, &c, &d) != 0;
#ifdef Q_OS_LINUX
    if (havePrevious)
        sched_setaffinity(0, sizeof previous, &previous);
#elif defined(Q_OS_WIN)
    if (previous)
        SetThreadAffinityMask(GetCurrentThread(), previous);
#endif
    if (!ok)
        return std::nullopt;
    return CpuIdWords{a, b, c};
#else
    return std::nullopt;
#endif
}

std::optional<uint32_t> readVolumeSerial(const QString& folder) {
#ifdef Q_OS_LINUX
    struct statfs st {};
    if (statfs(QFile::encodeName(folder).constData(), &st) != 0)
        return std::nullopt;
    int words[2];
    static_assert(sizeof(st.f_fsid) == sizeof(words));
    memcpy(words, &st.f_fsid, sizeof words);
    return static_cast<uint32_t>(words[0]) ^ static_cast<uint32_t>(words[1]);
#elif defined(Q_OS_WIN)
    // The drive of the folder ("C:\\"), asked with 20-character buffers for the volume's and the
    // file system's names: a longer volume name makes the query fail and leaves the serial out.
    if (folder.size() < 2 || folder.at(1) != u':')
        return std::nullopt;
    const std::wstring root = folder.left(2).toStdWString() + L"\\";
    wchar_t volumeName[20];
    wchar_t fileSystem[20];
    DWORD serial = 0, longest = 0, flags = 0;
    if (!GetVolumeInformationW(root.c_str(), volumeName, 20, &serial, &longest, &flags, fileSystem, 20))
        return std::nullopt;
    return uint32_t(serial);
#else
    Q_UNUSED(folder);
    return std::nullopt;
#endif
}

QString hex3(uint32_t v) {
    return QStringLiteral("%1").arg(v, 3, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString formatHardwareId(const CpuIdWords& w, std::optional<uint32_t> serial, HardwareIdForm form) {
    const uint32_t ebx = form == HardwareIdForm::Linux ? w.ebx & 0x00FFFFFFu : w.ebx;
    QString id = hex3(w.eax) + u'-' + hex3(ebx) + u'-' + hex3(w.ecx);
    if (serial)
        id += QStringLiteral("%1").arg(*serial, 8, 16, QLatin1Char('0')).toUpper();
    return id;
}

QString HardwareId() {
    const auto words = readCpuId();
    if (!words)
        return QString::fromLatin1(kFallbackHardwareId);
    return formatHardwareId(*words, readVolumeSerial(programFilesFolder()));
}

}  // namespace platform
