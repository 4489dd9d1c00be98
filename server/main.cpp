// tidewrack-server: the network's account server, and its account commands.
#include "server/AccountServer.h"
#include "server/Accounts.h"
#include "server/BlockIndexes.h"
#include "server/FileList.h"
#include "server/Passwords.h"
#include "server/ServerLog.h"
#include "server/ServerSettings.h"
#include "server/StopSignals.h"

#include "platform/BuildInfo.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

// What scripts see: 2 for a bad command line or a password that could not be read, 3 for faulty
// settings or a log file that does not open, 4 for work that failed. 1 is left out, as
// QCommandLineParser exits with it on an unknown option.
enum ExitCode { kDone = 0, kUsage = 2, kConfiguration = 3, kFailed = 4 };

// Hands back the code it was given, so that a caller can report and return in one statement.
int complain(const QString& text, int code) {
    std::fprintf(stderr, "tidewrack-server: %s\n", qUtf8Printable(text));
    return code;
}

// The database settings are read before the password, so that a fault in them shows before anybody
// is asked to type one.
int accountCommand(const QString& configDir, server::accounts::Mode mode, const QString& login) {
    const auto database = server::loadDatabaseSettings(configDir);
    if (!database)
        return complain(database.error(), kConfiguration);
    const auto password = server::accounts::readPassword(login);
    if (!password)
        return complain(password.error(), kUsage);
    if (auto s = server::accounts::write(*database, mode, login, *password); !s)
        return complain(s.error(), kFailed);
    std::printf("tidewrack-server: %s %s\n", mode == server::accounts::Mode::Add ? "added" : "changed the password of",
                qUtf8Printable(login));
    return kDone;
}

// Brings the block index of every published file of every build up to date, one line per file.
int indexBlocksCommand(const server::ServerSettings& settings) {
    if (settings.blockIndexMinSize <= 0) {
        std::printf("tidewrack-server: block indexes are off (BlockIndexMinSize=0)\n");
        return kDone;
    }
    // Each file adds to exactly one of these; a build whose list cannot be read adds one to the
    // failures.
    int written = 0;
    int current = 0;
    int failed = 0;
    for (const server::BuildSettings& b : settings.builds) {
        if (b.placeholder)
            continue;
        const auto files = server::publishedFiles(server::fileListSource(b));
        if (!files) {
            // The returned code is dropped on purpose: one unreadable build is reported and
            // counted, and the remaining builds still get their indexes.
            complain(QStringLiteral("%1: %2").arg(b.record.Name, files.error()), kFailed);
            ++failed;
            continue;
        }
        for (const server::PublishedFile& f : server::filesToIndex(*files, settings.blockIndexMinSize)) {
            const server::IndexReport r = server::updateIndex(f);
            // An outcome that is neither Written nor Failed counts as up to date. Failures go to
            // standard error, the other lines to standard output.
            const bool fault = r.outcome == server::IndexOutcome::Failed;
            (r.outcome == server::IndexOutcome::Written ? written : fault ? failed : current) += 1;
            std::fprintf(fault ? stderr : stdout, "tidewrack-server: %s: %s: %s%s\n", qUtf8Printable(b.record.Name),
                         qUtf8Printable(f.shown), fault ? "failed: " : "", qUtf8Printable(r.detail));
        }
    }
    std::printf("tidewrack-server: block indexes of files from %lld bytes: %d written, %d up to date, %d failed\n",
                qlonglong(settings.blockIndexMinSize), written, current, failed);
    // One failure decides the exit code: 3 written, 10 up to date and 1 failed gives 4, though the
    // 3 new indexes stay.
    return failed > 0 ? kFailed : kDone;
}

}  // namespace

// The account commands return before the full settings are loaded, --index-blocks returns right
// after that, and only a run with none of them reaches the event loop. Given several, the first
// one tested wins: --add-user, then --set-password, then --index-blocks.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tidewrack-server"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(buildinfo::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Tidewrack account server."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("The configuration folder (server.ini)."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Listen on ADDR:PORT instead of the settings' address "
                                                   "(port 0: the system picks one)."),
                                    QStringLiteral("ADDR:PORT"));
    const QCommandLineOption addUser(QStringLiteral("add-user"),
                                     QStringLiteral("Add an account; the password is read from the terminal "
                                                    "without echo, or as one line of standard input."),
                                     QStringLiteral("LOGIN"));
    const QCommandLineOption setPassword(QStringLiteral("set-password"),
                                         QStringLiteral("Give an account a new password, read like --add-user's."),
                                         QStringLiteral("LOGIN"));
    const QCommandLineOption indexBlocks(QStringLiteral("index-blocks"),
                                         QStringLiteral("Write the block index (FILE.blocks) beside every published "
                                                        "file of at least BlockIndexMinSize bytes whose index is "
                                                        "missing or stale, then exit."));
    parser.addOptions({config, listen, addUser, setPassword, indexBlocks});
    // Ends the process itself for --help, --version and a faulty option, so the code below sees
    // only a command line that parsed.
    parser.process(app);

    if (!parser.isSet(config))
        return complain(QStringLiteral("--config DIR is required (see --help)"), kUsage);
    // Before the branches, because the account commands and the server both work with passwords.
    if (!server::passwords::init())
        return complain(QStringLiteral("libsodium cannot start"), kFailed);
    const QString configDir = parser.value(config);
    if (parser.isSet(addUser))
        return accountCommand(configDir, server::accounts::Mode::Add, parser.value(addUser));
    if (parser.isSet(setPassword))
        return accountCommand(configDir, server::accounts::Mode::SetPassword, parser.value(setPassword));

    auto loaded = server::loadServerSettings(configDir);
    if (!loaded)
        return complain(loaded.error(), kConfiguration);
    server::ServerSettings settings = std::move(loaded).value();
    if (parser.isSet(indexBlocks))
        return indexBlocksCommand(settings);
    if (parser.isSet(listen)) {
        const platform::Result<server::Listen> at = server::parseListen(parser.value(listen));
        if (!at)
            return complain(QStringLiteral("--listen takes ADDR:PORT with a dotted IPv4 address"), kUsage);
        settings.listenAddress = at->address;
        settings.listenPort = at->port;
    }

    // Declared before the server that is given it: locals are destroyed in reverse order, so the
    // log outlives the server.
    server::ServerLog log;
    if (!settings.logFile.isEmpty())
        if (const platform::Status opened = log.openFile(settings.logFile); !opened)
            return complain(opened.error(), kConfiguration);
    server::AccountServer accountServer(settings, log);
    QObject::connect(&accountServer, &server::AccountServer::listening, &app, [](const QString& address, int port) {
        // Scripts and tests read the port from this line when they asked for port 0.
        std::printf("tidewrack-server: listening on %s:%d\n", qUtf8Printable(address), port);
        // Standard output to a pipe or a file is buffered in blocks; without the flush a waiting
        // script would not see the port.
        std::fflush(stdout);
    });
    // The failure handler writes to this through a reference, so it has to live as long as the
    // connection is used.
    int code = kDone;
    QObject::connect(&accountServer, &server::AccountServer::failed, &app, [&code](const QString& reason) {
        code = complain(reason, kFailed);
        QCoreApplication::exit(code);
    });
    // Set up before the loop runs: a signal that arrives in between waits as a byte in the socket
    // pair and is handled once the loop starts. Until this line SIGTERM and SIGINT still have the
    // effect they had at launch.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [&log](int signal) {
        // This runs in the event loop and not in the signal handler, so writing to the log is
        // allowed here.
        log.write(QStringLiteral("stopping on signal %1").arg(signal));
        QCoreApplication::quit();
    });
    // From inside the loop, so that a failure at start can end it.
    QTimer::singleShot(0, &accountServer, &server::AccountServer::start);
    const int loopCode = app.exec();
    // Reached after a stop signal and after a failure alike, while the log and the connections
    // above still exist.
    accountServer.stop();
    // A reported failure wins over the loop's own code, even one that comes after quit() has
    // already settled on 0.
    return code != kDone ? code : loopCode;
}
