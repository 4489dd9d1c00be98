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

constexpr int kTranslatedErrors[] = {ENOTDIR, EISDIR,       EACCES, EPERM, ENOENT, EEXIST, ENOSPC,
#ifdef EDQUOT
                                     EDQUOT,
#endif
                                     EROFS,   ENAMETOOLONG, EIO,    EBUSY, ETXTBSY};

}  // namespace

QString systemErrorText(const QString& systemWords) {
    for (const int code : kTranslatedErrors)
        if (systemWords == QString::fromLocal8Bit(std::strerror(code)))
            return systemErrorText(code);
    return systemWords;
}

QString systemErrorText(int code) {
    switch (code) {
        case ENOTDIR:
            return QStringLiteral("это не папка");
        case EISDIR:
            return QStringLiteral("это папка");
        case EACCES:
        case EPERM:
            return QStringLiteral("нет прав доступа");
        case ENOENT:
            return QStringLiteral("нет такого файла или папки");
        case EEXIST:
            return QStringLiteral("уже существует");
        case ENOSPC:
            return QStringLiteral("на диске нет места");
#ifdef EDQUOT
        case EDQUOT:
            return QStringLiteral("превышена дисковая квота");
#endif
        case EROFS:
            return QStringLiteral("диск только для чтения");
        case ENAMETOOLONG:
            return QStringLiteral("слишком длинное имя");
        case EIO:
            return QStringLiteral("ошибка ввода-вывода");
        case EBUSY:
        case ETXTBSY:
            return QStringLiteral("файл занят");
        default:
            return QString::fromLocal8Bit(std::strerror(code));
    }
}

QString programFilesFolder() {
    return QStringLiteral("/usr");
}

}  // namespace platform
