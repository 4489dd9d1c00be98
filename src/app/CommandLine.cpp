/*
 * Turns the launcher's arguments into a CommandLine, whose action becomes Error, with a text to
 * show, when they make no sense. The parser walks the arguments once, looks each option up in a
 * static table and lets the matching entry's function write its field. Whether the options fit
 * together is checked after the last argument, so their order does not matter. The table's
 * functions and that check both report trouble as a non-empty string, and the first error ends the
 * parse.
 */
#include "app/CommandLine.h"

#include <functional>

namespace {

// One option: its name, whether it takes a value, and what it sets. Returns an error text, or
// an empty one when the value was taken.
struct Option {
    const char* name;
    const char* value;  // what its value is, for the error text; nullptr: takes none
    std::function<QString(CommandLine&, const QString&)> apply;
};

// Writes `target` only on success, so a refused value leaves the field as it was. "0" and "-2"
// fail the range test; "3x" and a number too large for an int fail the conversion.
QString positiveNumber(const QString& value, int& target, const char* option) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1)
        return QStringLiteral("%1 needs a whole number of 1 or more").arg(QLatin1String(option));
    target = n;
    return {};
}

// Built on the first call and kept until the program ends, so a pointer to an entry stays valid.
// The help text is written by hand: a new option needs a line there as well as an entry here.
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

// Works on a copy, which keeps the fields set before the error.
CommandLine failed(CommandLine cl, const QString& error) {
    cl.action = CommandLine::Action::Error;
    cl.error = error;
    return cl;
}

// Options that only the headless front end understands must not be dropped silently by the window.
QString checkCombination(const CommandLine& cl) {
    // An empty string can stand for "not given" here because parse refuses an empty value for an
    // option that takes one.
    const bool headlessOnly = !cl.login.isEmpty() || cl.list || cl.offline || !cl.build.isEmpty() || cl.syncOnly;
    if (!cl.headless && headlessOnly)
        return QStringLiteral("--login, --list, --offline, --build and --sync-only need --headless");
    // The remaining rules concern headless runs only.
    if (!cl.headless)
        return {};
    if (!cl.list && cl.login.isEmpty())
        return QStringLiteral("--headless needs something to do: --list, or --login USER");
    // With the check above, this means that --offline gets through only together with --list.
    if (cl.offline && !cl.login.isEmpty())
        return QStringLiteral("--offline lists the builds on disk and needs no --login");
    if (!cl.build.isEmpty() && cl.login.isEmpty())
        return QStringLiteral("--build needs --login USER: a build is synchronised for a signed-in player");
    // --build has its --login by now, so this refuses a run asked both to print the list and to
    // synchronise.
    if (!cl.build.isEmpty() && cl.list)
        return QStringLiteral("--build and --list do not go together");
    // An accepted --sync-only therefore implies --build, and through it --login.
    if (cl.syncOnly && cl.build.isEmpty())
        return QStringLiteral("--sync-only needs --build NAME");
    return {};
}

}  // namespace

// `args` must not hold the program's name: the loop starts at index 0 and would refuse it as an
// unknown option. When an option is repeated, the later value replaces the earlier one.
CommandLine CommandLine::parse(const QStringList& args) {
    CommandLine cl;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Returns before the combination check, so "--list --help" prints the help although --list
        // alone is an error. A bad option further left is still reported first.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            cl.action = Action::Help;
            return cl;
        }
        if (a == QLatin1String("--version")) {
            cl.action = Action::Version;
            return cl;
        }
        // Qt's own platform options (-platform, -style, ...) are left to QApplication.
        if (a.startsWith(u'-') && !a.startsWith(QLatin1String("--"))) {
            // Skips the option's value too: for "-style fusion --list" this moves to "fusion" and
            // the loop's own step to "--list". -h never gets here, as it is handled above.
            ++i;
            continue;
        }
        // Cuts at the first '=' only: "--home=/a=b" gives the name "--home" and, below, the value
        // "/a=b".
        const QString name = a.section(u'=', 0, 0);
        const bool inlineValue = a.contains(u'=');
        const Option* option = nullptr;
        for (const Option& o : options())
            if (name == QLatin1String(o.name))
                option = &o;
        // Reached by a plain word as well, since there are no positional arguments.
        if (!option)
            return failed(cl, QStringLiteral("unknown option: %1").arg(a));
        QString value;
        if (option->value) {
            if (inlineValue)
                value = a.section(u'=', 1);
            else if (i + 1 < args.size())
                value = args.at(++i);
            // Also catches an option that needs a value but comes last, as `value` is then still
            // empty.
            if (value.isEmpty())
                return failed(cl, QStringLiteral("%1 needs %2").arg(name, QLatin1String(option->value)));
        } else if (inlineValue) {
            return failed(cl, QStringLiteral("%1 takes no value").arg(name));
        }
        if (const QString error = option->apply(cl, value); !error.isEmpty())
            return failed(cl, error);
    }
    if (const QString error = checkCombination(cl); !error.isEmpty())
        return failed(cl, error);
    return cl;
}

// The single arg() call fills every %1, so the text must hold no other %-number marker.
QString CommandLine::helpText(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [--home DIR]\n"
               "       %1 --headless [--home DIR] [--login USER] [--list] [--offline] [--connect-attempts N]\n"
               "       %1 --headless [--home DIR] --login USER --build NAME [--sync-only] [--verify-all]\n"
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
               "  --build NAME            after login, synchronise the build NAME (its name as --list\n"
               "                          prints it, or its folder name): delete what does not belong,\n"
               "                          fetch and unpack what is missing, with progress on stderr\n"
               "  --sync-only             stop once the build is synchronised\n"
               "\n"
               "Exit codes: 0 done, 2 usage, 3 connection, 4 login refused, 5 synchronisation,\n"
               "6 game start, 7 self-update.\n")
        .arg(program);
}
