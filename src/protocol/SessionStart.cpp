/*
 * Gathers what a build's session needs at its start. prepareBuildFolder turns the record's folder
 * name into an existing folder, or shows the error itself and returns nullopt; sessionOf copies
 * the record, strip and account state, so later edits of the strip do not reach a session already
 * made.
 */
#include "protocol/SessionStart.h"

#include "config/PathRules.h"
#include "platform/Platform.h"
#include "shell/ErrorReporter.h"

std::optional<QString> prepareBuildFolder(const TMinecraftServer& b, const QString& gamePath, ErrorReporter& reporter) {
    if (config::unsafeFolderField(b)) {
        reporter.ShowError(QStringLiteral("Сборку «%1» нельзя запустить:<br />её имя папки или среды Java недопустимо.")
                               .arg(b.Name.toHtmlEscaped()));
        return std::nullopt;
    }
    // No separator is added after gamePath, so it must bring its own: "/g/" and "abc" give
    // "/g/abc/.minecraft/".
    const QString folder = gamePath + b.internalName + QStringLiteral("/.minecraft/");
    if (const platform::Status made = platform::makePath(folder); !made) {
        reporter.ShowError(QStringLiteral("Не удалось создать папку сборки:<br />%1: %2")
                               .arg(folder.toHtmlEscaped(), made.error().toHtmlEscaped()));
        return std::nullopt;
    }
    return folder;
}

SessionState sessionOf(const TMinecraftServer& build, const MainStrip& strip, const TState& state) {
    SessionState session;
    session.build = build;
    session.login = strip.loginText;
    // Online the game gets the login, unless an administrator chose another name.
    session.nickName = state.isAdmin ? strip.nickText : strip.loginText;
    session.offline = strip.offlineChecked;
    session.protect = state.protect;
    return session;
}
