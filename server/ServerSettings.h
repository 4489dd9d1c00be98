#pragma once

#include "blocks/BlockIndex.h"
#include "config/MinecraftServer.h"
#include "platform/BuildInfo.h"
#include "platform/Result.h"
#include "server/Passwords.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// The account server's configuration: one folder holding the settings file "server.ini", the
// descriptions of the builds, and by default the database and the builds' folders. Everything is
// read and checked once at start; a server with a faulty configuration does not start.
namespace server {

inline const QString kSettingsFileName = QStringLiteral("server.ini");

// An archive the launcher fetches besides the game files: a Java runtime or the shared assets.
struct ArchiveSettings {
    QString file;  // absolute path of the archive on this machine (its size and digests)
    QString url;   // the address the launcher fetches it from
    QString name;  // runtime: the file under the runtime's lib folder that proves it; assets: the
                   // archive's file name in the launcher's data folder
};

struct BuildSettings {
    QString section;           // the settings section, for messages
    bool placeholder = false;  // sent as "Server not started": listed, no panel, no files
    bool shortForm = false;    // the 13-field record instead of the full one
    TMinecraftServer record;   // the record's fields; description holds the HTML text
    QString folder;            // absolute path of the game folder that ClientLink publishes
    QStringList keep;          // patterns of files marked "=": left alone, never fetched
    QStringList keepAndFetch;  // patterns of files marked "%": left alone, fetched under the marked name
    QStringList keepFolders;   // patterns of folders marked "dir=": kept with their content
    std::optional<ArchiveSettings> runtime32;
    std::optional<ArchiveSettings> runtime64;
    std::optional<ArchiveSettings> assets;
};

struct DatabaseSettings {
    QString driver = QStringLiteral("QSQLITE");
    QString name;  // SQLite: absolute path of the file; other drivers: the database's name
    QString host;
    int port = -1;
    QString user;
    QString password;  // never in the settings file: from the environment
    // The key of the sessions' digests: a file beside the settings, the same for every instance
    // that shares the database, never in the database itself.
    QString sessionKeyFile;
    QByteArray sessionKey;
    bool shared() const { return driver != QLatin1String("QSQLITE"); }
};

struct ServerLimits {
    int maxConnections = 512;
    int maxConnectionsPerAddress = 8;
    // Of those, connections that have not logged in (in their TLS handshake or PROXY header wait
    // too); the others stay for players. When either is full, a newcomer takes the place of a
    // connection not logged in of the address that holds the most of them, one in its handshake
    // first, then the oldest (never one whose password is being checked).
    int maxConnectionsNotLoggedIn = 128;
    int listenBacklog = 1024;              // connections the system completes before they are accepted
    int idleTimeoutS = 30;                 // a connection that has not logged in: only "auth" counts
    int loggedInIdleTimeoutS = 120;        // a logged-in one that sends nothing (the launcher pings every 15 s)
    int maxMessageBytes = 64 * 1024;       // frame, receive buffer and inflated message
    qint64 maxPendingBytes = 1024 * 1024;  // replies queued for a peer that does not read
    int maxQueuedCommands = 16;            // commands waiting behind a login check or a file scan
    int failedLoginLimit = 5;              // wrong guesses from one address within the window...
    int failedLoginWindowS = 300;
    int failedLoginPauseS = 60;            // ...refuse every attempt from it for this long without checking it
    int failedLoginAccountLimit = 50;      // wrong passwords of one account from all addresses: pause the account
    int failedLoginMemoryKiB = 16 * 1024;  // the ceiling of the failed-login counts
};

struct ServerSettings {
    QString configDir;  // absolute
    QString listenAddress = QStringLiteral("127.0.0.1");
    int listenPort = buildinfo::kAccountServerPort;
    QString version = QString::fromLatin1(buildinfo::kVersion);  // the launchers to keep
    QString updateUrl;
    bool protect = true;
    int reloginIntervalMs = 300000;
    int onlineIntervalS = 60;
    int sessionLifetimeS = 180;
    QString instance;  // names this server's sessions in a shared database; stable across restarts
    int hashThreads = 2;
    QString logFile;  // empty: standard error only
    // Published files from this size on get a block index beside them (BlockIndexes.h); 0: none.
    qint64 blockIndexMinSize = blocks::kDefaultMinSize;
    // Both set: the figures for Prometheus on plain HTTP at this address (GET /metrics).
    QString metricsAddress;
    int metricsPort = -1;
    // Both set: the server listens with TLS, this certificate (PEM, its chain after it) and key.
    QString tlsCertificate;
    QString tlsKey;
    // Balancers (addresses, or networks with a prefix length) whose connections open with a PROXY
    // protocol header naming the player's connection; empty: none, every peer speaks for itself.
    QList<QPair<QHostAddress, int>> proxyProtocolFrom;
    // The cost of the hashes this server writes, and of the stand-in hash that an unknown login is
    // checked against so that it takes as long as a known one. Not a setting: tests lower it.
    passwords::Cost hashCost = passwords::Cost::interactive();
    DatabaseSettings database;
    ServerLimits limits;
    QList<BuildSettings> builds;
};

// Reads DIR/server.ini. The reason of a failure names every fault found, one per line.
platform::Result<ServerSettings> loadServerSettings(const QString& configDir);

// Only the [database] section: what adding an account needs, before any build is set up.
platform::Result<DatabaseSettings> loadDatabaseSettings(const QString& configDir);

// The instance name of a server that names none: the host and the configuration folder, which a
// restart keeps (the port does not, when the system picks it). At most 128 characters.
QString defaultInstanceName(const QString& configDir);

// Where the server listens.
struct Listen {
    QString address;
    int port = 0;
};

// "ADDR:PORT" with a dotted IPv4 address and a port of 0-65535 (0: the system picks one); the
// failure says which half is wrong.
platform::Result<Listen> parseListen(const QString& text);

// Text that travels inside a command as it is: printable 7-bit characters and none of the
// separators "<::>", "<:>" and "<\">". Anything else would be garbled by the cipher or cut the
// command apart on the launcher's side.
bool isWireText(const QString& text);

}  // namespace server
