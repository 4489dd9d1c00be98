#include "app/CommandLine.h"
#include "config/TConfig.h"
#include "platform/BuildInfo.h"
#include "platform/Platform.h"
#include "shell/MainForm.h"
#include "shell/Theme.h"
#include "transport/SocketSession.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>

#include <cstdio>

int main(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine cl = CommandLine::parse(args);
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
            return 2;
        case CommandLine::Action::Run:
            break;
    }

    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(true);
    // One look on every desktop: the style draws the same check marks and arrows everywhere.
    QApplication::setStyle(theme::style());

    // Before the window: the session list shared by every socket, then the settings object.
    TSocketSessionList::global();
    TConfig::Environment env;
    env.appName = platform::AppName();
    env.appPath = platform::AppPath(env.appName, cl.home);
    env.javaHome = qEnvironmentVariable("JAVA_HOME");
    TConfig config(env);

    TMainForm window(config);
    // Centred on the desktop until the window remembers a place of its own.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.show();
    return app.exec();
}
