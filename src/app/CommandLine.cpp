#include "app/CommandLine.h"

CommandLine CommandLine::parse(const QStringList& args) {
    CommandLine cl;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            cl.action = Action::Help;
            return cl;
        }
        if (a == QLatin1String("--version")) {
            cl.action = Action::Version;
            return cl;
        }
        if (a == QLatin1String("--home")) {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty()) {
                cl.action = Action::Error;
                cl.error = QStringLiteral("--home needs a folder");
                return cl;
            }
            cl.home = args.at(++i);
            continue;
        }
        if (a.startsWith(QLatin1String("--home="))) {
            cl.home = a.mid(7);
            if (cl.home.isEmpty()) {
                cl.action = Action::Error;
                cl.error = QStringLiteral("--home needs a folder");
                return cl;
            }
            continue;
        }
        // Qt's own platform options (-platform, -style, ...) are left to QApplication.
        if (a.startsWith(u'-') && !a.startsWith(QLatin1String("--"))) {
            ++i;
            continue;
        }
        cl.action = Action::Error;
        cl.error = QStringLiteral("unknown option: %1").arg(a);
        return cl;
    }
    return cl;
}

QString CommandLine::helpText(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [--home DIR]\n"
               "\n"
               "The Tidewrack launcher.\n"
               "\n"
               "Options:\n"
               "  --home DIR   keep the data folder (settings, builds, skins, logs) in DIR\n"
               "               instead of $XDG_DATA_HOME/<name> (default ~/.local/share/<name>)\n"
               "  --version    print the launcher's version and exit\n"
               "  --help       print this text and exit\n")
        .arg(program);
}
