#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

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
    return fail(ec ? QString::fromLocal8Bit(ec.message()) : QStringLiteral("Not a directory"));
}

QString programFilesFolder() {
    return QStringLiteral("/usr");
}

}  // namespace platform
