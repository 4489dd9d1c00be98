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
#endif
    unsigned int a = 0, b = 0, c = 0, d = 0;
    const bool ok = __get_cpuid(1, &a, &b, &c, &d) != 0;
#ifdef Q_OS_LINUX
    if (havePrevious)
        sched_setaffinity(0, sizeof previous, &previous);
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
