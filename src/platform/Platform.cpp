#include "platform/Platform.h"

#include "platform/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include "platform/WindowsApi.h"
#include <stdlib.h>
#endif

namespace platform {

QString AppName(const QString& executablePath) {
    const QString file = QFileInfo(executablePath).fileName();
    const qsizetype dot = file.lastIndexOf(u'.');
    return dot > 0 ? file.left(dot) : file;
}

QString AppName() {
    return AppName(QCoreApplication::applicationFilePath());
}

QString AppPath(const QString& appName, const QString& homeOverride) {
    QString base;
    if (!homeOverride.isEmpty()) {
        base = QDir(homeOverride).absolutePath();
    } else {
#ifdef Q_OS_WIN
        // The data folder lies beside the executable, as players of the network know it; the
        // installer puts the launcher in a folder of the player's own for that reason.
        Q_UNUSED(appName)
        base = QCoreApplication::applicationDirPath();
#else
        QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
        if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg))
            xdg = QDir::homePath() + QStringLiteral("/.local/share");
        base = QDir(xdg).absolutePath() + u'/' + appName;
#endif
    }
    if (!base.endsWith(u'/'))
        base += u'/';
    return base;
}

QString AppData(const QString& appPath, const QString& appName) {
    return appPath + appName;
}

bool Is64Bit() {
#if defined(Q_OS_WIN) && !defined(_WIN64)
    // A 32-bit build asks whether Windows runs it under its 64-bit layer.
    using IsWow64 = BOOL(WINAPI*)(HANDLE, PBOOL);
    const auto query =
        reinterpret_cast<IsWow64>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process"));
    BOOL wow64 = FALSE;
    return query && query(GetCurrentProcess(), &wow64) && wow64;
#elif defined(Q_OS_WIN)
    // A 64-bit program runs only on a 64-bit Windows (where IsWow64Process says "not under WOW64").
    return true;
#else
    return QSysInfo::currentCpuArchitecture().contains(QStringLiteral("64"));
#endif
}

bool setEnvironmentVariable(const QString& name, const QString& value) {
#ifdef Q_OS_WIN
    // The wide form: a build folder under a player's name need not fit the ANSI code page. It sets
    // the C runtime's copy and the process's own block, which children inherit.
    return _wputenv_s(reinterpret_cast<const wchar_t*>(name.utf16()),
                      reinterpret_cast<const wchar_t*>(value.utf16())) == 0;
#else
    return qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
#endif
}

Status makePath(const QString& path) {
    std::error_code ec;
    const std::filesystem::path native = fsPath(path);
    if (std::filesystem::is_directory(native, ec))
        return {};
    std::filesystem::create_directories(native, ec);
    if (!ec && std::filesystem::is_directory(native, ec))
        return {};
    // create_directories reports nothing when the path exists as a file.
    return fail(systemErrorText(ec && ec.category() == std::generic_category() ? ec.value() : ENOTDIR));
}

namespace {

// The system errors a player meets most, in the player's language; one table for both lookups.
struct ErrorText {
    int code;
    const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {ENOTDIR, "это не папка"},
    {EISDIR, "это папка"},
    {EACCES, "нет прав доступа"},
    {EPERM, "нет прав доступа"},
    {ENOENT, "нет такого файла или папки"},
    {EEXIST, "уже существует"},
    {ENOSPC, "на диске нет места"},
#ifdef EDQUOT
    {EDQUOT, "превышена дисковая квота"},
#endif
    {EROFS, "диск только для чтения"},
    {ENAMETOOLONG, "слишком длинное имя"},
    {EIO, "ошибка ввода-вывода"},
    {EBUSY, "файл занят"},
    {ETXTBSY, "файл занят"},
};

}  // namespace

QString systemErrorText(const QString& systemWords) {
    // A C library that knows no words for a number ("Unknown error") must not make every
    // unknown error one of the table's.
    static const QString unknown = QString::fromLocal8Bit(std::strerror(0x7FFF));
    for (const ErrorText& e : kErrorTexts) {
        const QString words = QString::fromLocal8Bit(std::strerror(e.code));
        if (systemWords == words && words != unknown)
            return QString::fromUtf8(e.text);
    }
    return systemWords;
}

QString systemErrorText(int code) {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code)
            return QString::fromUtf8(e.text);
    return QString::fromLocal8Bit(std::strerror(code));
}

QString programFilesFolder() {
#ifdef Q_OS_WIN
    QString folder = QDir::fromNativeSeparators(qEnvironmentVariable("ProgramFiles"));
    if (folder.isEmpty())
        folder = QStringLiteral("C:/Program Files");
    return folder.endsWith(u'/') ? folder : folder + u'/';
#else
    return QStringLiteral("/usr");
#endif
}

}  // namespace platform
