#include "core/CommandLine.h"
#include "core/Launcher.h"
#include "gui/MainForm.h"
#include "gui/Theme.h"
#include "headless/HeadlessFrontEnd.h"
#include "headless/PasswordInput.h"
#include "platform/BuildInfo.h"
#include "platform/InstanceLock.h"
#include "platform/Platform.h"
#include "platform/System.h"

#include "update/LauncherUpdate.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

#include <cstdio>

namespace {

TConfig::Environment environment(const CommandLine& cl) {
    TConfig::Environment env;
    env.appName = platform::AppName();
    env.appPath = platform::AppPath(env.appName, cl.home);
    env.javaHome = qEnvironmentVariable("JAVA_HOME");
    return env;
}

// Taken before the settings are read: the second launcher on a data folder writes nothing.
// A folder where no lock can be made is reported by the settings' own start, so that one goes on.
// A launcher that a self-update started may meet the lock of the old one still ending (Windows
// starts a new process; exec keeps the same one): it waits a few seconds for it.
// Fails with the player's message when another launcher keeps the folder.
platform::Status lockDataFolder(platform::InstanceLock& lock, const TConfig::Environment& env) {
    const QString folder = platform::AppData(env.appPath, env.appName);
    QDeadlineTimer patience(qEnvironmentVariableIsSet(LauncherUpdate::kUpdatedVariable) ? 10000 : 0);
    for (;;) {
        const platform::InstanceLock::Attempt attempt = lock.acquire(folder);
        if (attempt.outcome != platform::InstanceLock::Outcome::HeldElsewhere)
            return {};
        if (patience.hasExpired())
            return platform::fail(attempt.message);
        QThread::msleep(100);
    }
}

// The launcher before an update gave its file's name up to this one (Windows keeps its old file
// aside while it runs); that file goes now.
void removeReplacedLauncher() {
    if (qEnvironmentVariableIsSet(LauncherUpdate::kUpdatedVariable))
        platform::removeReplacedExecutable(QCoreApplication::applicationFilePath(), 10000);
}

int runHeadless(int argc, char* argv[], const CommandLine& cl, std::optional<platform::Result<QString>> handed) {
    QCoreApplication app(argc, argv);
    removeReplacedLauncher();
    // A script waits for the answer: the first connection is made at once.
    ControllerTimings timings;
    timings.connectFirst = 0;
    platform::InstanceLock lock;
    if (const platform::Status locked = lockDataFolder(lock, environment(cl)); !locked) {
        std::fprintf(stderr, "%s\n", locked.error().toUtf8().constData());
        return headless::kAlreadyRunning;
    }
    Launcher core(environment(cl), timings);
    core.setVerifyAll(cl.verifyAll);
    core.setSyncOnly(cl.syncOnly);
    HeadlessFrontEnd frontEnd(core, cl);
    frontEnd.setHandedOverPassword(std::move(handed));
    frontEnd.start();
    return app.exec();
}

int runWindow(int argc, char* argv[], const CommandLine& cl) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    removeReplacedLauncher();
    // The desktop entry the packages install: desktops find the window's icon and name through it.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.tidewrack.Launcher"));
    // One look on every desktop: the style draws the same check marks and arrows everywhere.
    QApplication::setStyle(theme::style());

    platform::InstanceLock lock;
    if (const platform::Status locked = lockDataFolder(lock, environment(cl)); !locked) {
        QMessageBox::warning(nullptr, QStringLiteral("Tidewrack"), locked.error());
        return 1;
    }
    // The settings object exists before the window.
    Launcher core(environment(cl));
    core.setVerifyAll(cl.verifyAll);
    // The window comes back where it was left (its placement memory), or centred.
    TMainForm window(core);
    window.show();
    core.start();
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    // A password handed over by the launcher that exec'd this one is taken before anything else,
    // so that no child started later (the Java search, the game) inherits its descriptor.
    std::optional<platform::Result<QString>> handed = headless::takeHandedOverPassword();
    const CommandLine cl = CommandLine::parse(platform::commandLineArguments(argc, argv));
    if (cl.headless || cl.action != CommandLine::Action::Run)
        platform::attachParentConsole();
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    switch (cl.action) {
        case CommandLine::Action::Help:
            std::fputs(qPrintable(CommandLine::helpText(program)), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("%s\n", buildinfo::kVersion);
            return 0;
        case CommandLine::Action::Error:
            std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(program), qPrintable(cl.error),
                         qPrintable(program));
            return headless::kUsage;
        case CommandLine::Action::Run:
            break;
    }
    return cl.headless ? runHeadless(argc, argv, cl, std::move(handed)) : runWindow(argc, argv, cl);
}
