#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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
        QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
        if (xdg.isEmpty() || !QDir::isAbsolutePath(xdg))
            xdg = QDir::homePath() + QStringLiteral("/.local/share");
        base = QDir(xdg).absolutePath() + u'/' + appName;
    }
    if (!base.endsWith(u'/'))
        base += u'/';
    return base;
}

QString AppData(const QString& appPath, const QString& appName) {
    return appPath + appName;
}

bool Is64Bit() {
    return QSysInfo::currentCpuArchitecture().contains(QStringLiteral("64"));
}

bool setEnvironmentVariable(const QString& name, const QString& value) {
    return qputenv(name.toLocal8Bit().constData(), value.toLocal8Bit());
}

Status makePath(const QString& path) {
    std::error_code ec;
    const std::filesystem::path native(QFile::encodeName(path).toStdString());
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
    for (const ErrorText& e : kErrorTexts)
        if (systemWords == QString::fromLocal8Bit(std::strerror(e.code)))
            return QString::fromUtf8(e.text);
    return systemWords;
}

QString systemErrorText(int code) {
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code)
            return QString::fromUtf8(e.text);
    return QString::fromLocal8Bit(std::strerror(code));
}

QString programFilesFolder() {
    return QStringLiteral("/usr");
}

}  // namespace platform
