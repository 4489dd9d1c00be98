/*
 * Turns the argument list into one CommandLine value whose action tells the caller whether to run,
 * print help, print the version or report an error. parse() walks the arguments once from left to
 * right, finds the entry in the table of options() and lets its apply function write into the
 * result. After the last argument checkCombination() judges the result as a whole. Nothing is
 * printed and the process is not ended here; an error travels back as text in the result. The help
 * text is written by hand beside the table, so a change to one needs the same change in the other.
 */
#include "core/CommandLine.h"

#include <functional>

namespace {

// One option: its name, whether it takes a value, and what it sets. Returns an error text, or
// an empty one when the value was taken.
struct Option {
    // Spelled with its dashes, since parse() compares it with the argument up to the first '='.
    const char* name;
    const char* value;  // what its value is, for the error text; nullptr: takes none
    std::function<QString(CommandLine&, const QString&)> apply;
    // With true, "--mods=" is accepted as an empty list; with the default, "--build=" ends in
    // "--build needs a build name".
    bool mayBeEmpty = false;  // an empty value is a value
};

// Writes the target only on success, so a refused value leaves the earlier number in place. "0",
// "-2", "2.5", "abc" and a number too large for an int all give the error text; "5" gives an empty
// text and stores 5.
QString positiveNumber(const QString& value, int& target, const char* option) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1)
        return QStringLiteral("%1 needs a whole number of 1 or more").arg(QLatin1String(option));
    target = n;
    return {};
}

// The table is built on the first call and lives until the program ends, which lets parse() hold a
// pointer to an entry while it reads the value.
const QList<Option>& options() {
    static const QList<Option> all = {
        {"--home", "a folder",
         [](CommandLine& c, const QString& v) {
             c.home = v;
             return QString();
         }},
        {"--headless", nullptr,
         [](CommandLine& c, const QString&) {
             c.headless = true;
             return QString();
         }},
        {"--login", "a user name",
         [](CommandLine& c, const QString& v) {
             c.login = v;
             return QString();
         }},
        {"--list", nullptr,
         [](CommandLine& c, const QString&) {
             c.list = true;
             return QString();
         }},
        {"--offline", nullptr,
         [](CommandLine& c, const QString&) {
             c.offline = true;
             return QString();
         }},
        {"--connect-attempts", "a number",
         [](CommandLine& c, const QString& v) { return positiveNumber(v, c.connectAttempts, "--connect-attempts"); }},
        {"--build", "a build name",
         [](CommandLine& c, const QString& v) {
             c.build = v;
             return QString();
         }},
        {"--mods", "a list of mods",
         [](CommandLine& c, const QString& v) {
             // Tells "--mods=" from a run without --mods, as the list is empty in both cases.
             c.modsGiven = true;
             // Skipping empty parts makes "--mods=" an empty list instead of a list with one empty
             // name. "A, B" becomes "A" and "B" once the parts are trimmed below. A second --mods
             // replaces the first list instead of adding to it.
             c.mods = v.split(u',', Qt::SkipEmptyParts);
             for (QString& m : c.mods)
                 m = m.trimmed();
             return QString();
         },
         true},
        {"--print-launch-command", nullptr,
         [](CommandLine& c, const QString&) {
             c.printLaunchCommand = true;
             return QString();
         }},
        {"--sync-only", nullptr,
         [](CommandLine& c, const QString&) {
             c.syncOnly = true;
             return QString();
         }},
        {"--verify-all", nullptr,
         [](CommandLine& c, const QString&) {
             c.verifyAll = true;
             return QString();
         }},
    };
    return all;
}

// Works on its own copy, so the returned value still holds the options read before the error, with
// the action switched to Error.
CommandLine failed(CommandLine cl, const QString& error) {
    cl.action = CommandLine::Action::Error;
    cl.error = error;
    return cl;
}

// Options that only the headless front end understands must not be dropped silently by the window.
QString checkCombination(const CommandLine& cl) {
    // An empty text stands for "not given" here, which holds because parse() refuses an empty
    // --login or --build. An empty mod list is a valid request, so modsGiven is asked instead.
    const bool game = !cl.build.isEmpty() || cl.modsGiven || cl.printLaunchCommand || cl.syncOnly;
    const bool headlessOnly = !cl.login.isEmpty() || cl.list || cl.offline || game;
    if (!cl.headless && headlessOnly)
        return QStringLiteral(
            "--login, --list, --offline, --build, --mods, --print-launch-command and --sync-only need --headless");
    // A windowed run has no further rules; the checks below can take headless as given.
    if (!cl.headless)
        return {};
    // Past this check each of the three implies a build name, so the --sync-only checks further
    // down need not ask for one.
    if ((cl.modsGiven || cl.printLaunchCommand || cl.syncOnly) && cl.build.isEmpty())
        return QStringLiteral("--mods, --print-launch-command and --sync-only need --build NAME");
    // Starting a stored build is the one job that needs neither --list nor --login.
    const bool offlineGame = cl.offline && !cl.build.isEmpty();
    // "--headless --offline" stops here, while "--headless --offline --list" and "--headless
    // --offline --build X" go on.
    if (!cl.list && cl.login.isEmpty() && !offlineGame)
        return QStringLiteral("--headless needs something to do: --list, --login USER, or --offline --build NAME");
    // Offline, a login is accepted just with a build, where it gives the name to play under.
    if (cl.offline && !cl.login.isEmpty() && !offlineGame)
        return QStringLiteral("--offline lists the builds on disk and needs no --login");
    // The order of the checks decides which message appears: "--headless --build X --list" is told
    // about the missing login here, before the clash with --list is looked at.
    if (!cl.build.isEmpty() && !cl.offline && cl.login.isEmpty())
        return QStringLiteral("--build needs --login USER (to synchronise it first) or --offline (a build on disk)");
    if (!cl.build.isEmpty() && cl.list)
        return QStringLiteral("--build and --list do not go together");
    if (cl.syncOnly && cl.offline)
        return QStringLiteral("--sync-only synchronises a build of the network and does not go with --offline");
    if (cl.syncOnly && (cl.modsGiven || cl.printLaunchCommand))
        return QStringLiteral("--sync-only stops before the game: --mods and --print-launch-command do not go with it");
    return {};
}

// The single-dash options of QGuiApplication and QApplication that are followed by a value, as
// their documentation lists them; the others (-reverse, -widgetcount, -sync, ...) stand alone.
bool qtOptionTakesValue(const QString& arg) {
    static const QStringList withValue = {QStringLiteral("-platform"),
                                          QStringLiteral("-platformpluginpath"),
                                          QStringLiteral("-platformtheme"),
                                          QStringLiteral("-plugin"),
                                          QStringLiteral("-qwindowgeometry"),
                                          QStringLiteral("-qwindowicon"),
                                          QStringLiteral("-qwindowtitle"),
                                          QStringLiteral("-geometry"),
                                          QStringLiteral("-icon"),
                                          QStringLiteral("-title"),
                                          QStringLiteral("-name"),
                                          QStringLiteral("-display"),
                                          QStringLiteral("-session"),
                                          QStringLiteral("-style"),
                                          QStringLiteral("-stylesheet"),
                                          QStringLiteral("-qmljsdebugger")};
    // "-platform=xcb" carries its value itself, so the argument after it must not be skipped. The
    // match is on the whole name; a single-dash option outside the list counts as standing alone.
    return !arg.contains(u'=') && withValue.contains(arg);
}

}  // namespace

// Stops at the first problem, so an error names the leftmost bad argument. Rules between options
// wait until all arguments are read.
CommandLine CommandLine::parse(const QStringList& args) {
    CommandLine cl;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Returns at once, so neither later arguments nor the combination rules can turn a request
        // for help into an error. An unknown option to its left is still reported first.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            cl.action = Action::Help;
            return cl;
        }
        if (a == QLatin1String("--version")) {
            cl.action = Action::Version;
            return cl;
        }
        // Qt's own options (-platform xcb, -reverse, ...) are left to QApplication; only those that
        // take a value own the argument after them.
        if (a.startsWith(u'-') && !a.startsWith(QLatin1String("--"))) {
            // The step may run past the end when the value is missing; the loop condition then
            // ends the walk and the complaint is left to Qt.
            if (qtOptionTakesValue(a))
                ++i;
            continue;
        }
        // "--home=/srv" gives "--home"; without '=' the name is the whole argument. A bare word
        // such as "foo" also gets this far and is refused as an unknown option.
        const QString name = a.section(u'=', 0, 0);
        const bool inlineValue = a.contains(u'=');
        const Option* option = nullptr;
        for (const Option& o : options())
            if (name == QLatin1String(o.name))
                option = &o;
        if (!option)
            return failed(cl, QStringLiteral("unknown option: %1").arg(a));
        QString value;
        if (option->value) {
            // Separates a missing value from an empty one: "--mods" as the last argument is an
            // error, "--mods=" is not.
            bool present = true;
            if (inlineValue)
                value = a.section(u'=', 1);
            else if (i + 1 < args.size())
                value = args.at(++i);
            else
                present = false;
            if (!present || (value.isEmpty() && !option->mayBeEmpty))
                return failed(cl, QStringLiteral("%1 needs %2").arg(name, QLatin1String(option->value)));
        } else if (inlineValue) {
            // Refuses "--list=no", which would otherwise switch the list on.
            return failed(cl, QStringLiteral("%1 takes no value").arg(name));
        }
        // Apply writes straight into the result, so an option with a value that is given twice
        // keeps the later one.
        if (const QString error = option->apply(cl, value); !error.isEmpty())
            return failed(cl, error);
    }
    // Checked after the loop so that the order of the options does not matter: "--build X
    // --headless --offline" is as good as "--headless --offline --build X".
    if (const QString error = checkCombination(cl); !error.isEmpty())
        return failed(cl, error);
    return cl;
}

// One arg() call fills in every %1, so the program name is passed once. The default of 3 quoted
// for --connect-attempts repeats the initial value of connectAttempts in the struct; the two must
// change together.
QString CommandLine::helpText(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [--home DIR]\n"
               "       %1 --headless [--home DIR] [--login USER] [--list] [--offline] [--connect-attempts N]\n"
               "       %1 --headless --login USER --build NAME [--sync-only] [--mods A,B] [--print-launch-command]\n"
               "       %1 --headless --offline --build NAME [--login USER] [--mods A,B] [--print-launch-command]\n"
               "\n"
               "The Tidewrack launcher. Without --headless it opens its window.\n"
               "\n"
               "Options:\n"
               "  --home DIR              keep the data folder (settings, builds, skins, logs) in DIR\n"
               "                          instead of $XDG_DATA_HOME/<name> (default ~/.local/share/<name>)\n"
               "  --verify-all            read every file of a build to check it, also those whose digest is\n"
               "                          known from an earlier check (as the setting VerifyAll=1)\n"
               "  --version               print the launcher's version and exit\n"
               "  --help                  print this text and exit\n"
               "\n"
               "Headless (no window, no display needed; status on stderr, data on stdout):\n"
               "  --headless              drive the launcher from the command line\n"
               "  --login USER            log in as USER; the password is taken from the environment\n"
               "                          variable TIDEWRACK_PASSWORD, else read from the terminal\n"
               "                          without echo, else as one line of standard input\n"
               "  --list                  print the network's builds, one per line: name, version,\n"
               "                          players online, description (tab-separated)\n"
               "  --offline               with --list: the builds stored on disk, without the server\n"
               "  --connect-attempts N    give up after N failed connections (default 3)\n"
               "  --build NAME            with --login: synchronise the build NAME of the network (as --list\n"
               "                          shows it, or its folder name), with progress on stderr, then\n"
               "                          start it; with --offline: start the build NAME stored on disk\n"
               "                          (--login USER plays under that name, without a password).\n"
               "                          The game's output goes to stdout, the launcher's own lines to\n"
               "                          stderr, and the game's exit status becomes the launcher's\n"
               "  --sync-only             with --login and --build: stop once the build is synchronised\n"
               "  --mods A,B              with --build: switch on exactly these optional mods (names as\n"
               "                          the build's mod folders hold them, with or without \".dis\");\n"
               "                          --mods= switches none on; without it the stored choice is kept\n"
               "  --print-launch-command  with --build: print the program, the parameter string and the\n"
               "                          arguments it becomes, one per line, instead of starting the game\n"
               "\n"
               "Exit codes: 0 done, 2 usage, 3 connection, 4 login refused, 5 synchronisation,\n"
               "6 game start, 7 self-update, 8 another launcher runs on this home; with --build, once the\n"
               "game has run, its own exit status.\n")
        .arg(program);
}
