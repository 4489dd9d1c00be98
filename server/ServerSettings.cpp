/*
 * Turns the settings file of a configuration folder into checked settings. loadIni() opens the
 * file, a Reader wraps it, and the read functions fill the structs part by part, with many
 * defaults coming from the structs' own initial values. A bad value adds a line to Reader::errors
 * and reading goes on, so one failed start can list several faults; the loaders return settings
 * only when that list is empty. Order matters: readSessionKey() works on what readDatabase()
 * stored, and it may create the key file.
 */
#include "server/ServerSettings.h"

#include "config/IniFile.h"
#include "config/PathRules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <climits>

namespace server {

namespace {

const QString kServer = QStringLiteral("server");
const QString kDatabase = QStringLiteral("database");
const QString kLimits = QStringLiteral("limits");
// The space belongs to the prefix: "[build alpha]" is a build, "[builds]" is not.
const QString kBuildPrefix = QStringLiteral("build ");

// The database password never lives in the settings file, which operators copy and show around.
const char* const kDatabasePasswordVariable = "TIDEWRACK_DB_PASSWORD";

// Typed access to the settings that notes faults instead of stopping at them. Its getters return a
// usable value even after a fault, so callers need no error path of their own, but what they
// filled in must be dropped when `errors` is not empty. It holds a reference to the IniFile, which
// must outlive it.
class Reader {
public:
    Reader(const IniFile& ini, QString configDir) : m_ini(ini), m_dir(std::move(configDir)) {}

    QStringList errors;

    QString text(const QString& section, const QString& key, const QString& def = {}) const {
        return m_ini.readString(section, key, def);
    }

    // A text that goes into a command as it is.
    QString wire(const QString& section, const QString& key, const QString& def = {}) {
        const QString value = text(section, key, def);
        // The default is checked as well as a value from the file. An empty text passes, so a key
        // that must be given needs its own check after this call.
        if (!isWireText(value))
            fault(section, key, QStringLiteral("must be printable 7-bit text without \"<::>\", \"<:>\" or \"<\\\">\""));
        return value;
    }

    int integer(const QString& section, const QString& key, int def, int low, int high) {
        // Read as text first, so that an absent or empty key quietly takes the default while a
        // malformed one is a fault. The default itself is not held against the range.
        const QString raw = text(section, key);
        if (raw.isEmpty())
            return def;
        const platform::Result<int> parsed = IniFile::parseInteger(raw);
        // The 0 only stands in when parsing failed; `!parsed` is tested before it counts, so a
        // range that includes 0 does not let a malformed number through.
        const int value = parsed.valueOr(0);
        if (!parsed || value < low || value > high) {
            fault(section, key, QStringLiteral("must be a number from %1 to %2").arg(low).arg(high));
            return def;
        }
        return value;
    }

    bool boolean(const QString& section, const QString& key, bool def) { return m_ini.readBool(section, key, def); }

    // A file or folder named relative to the configuration folder (or absolute).
    QString path(const QString& section, const QString& key, const QString& def = {}) const {
        const QString value = text(section, key, def);
        // Without this an empty value would resolve to the configuration folder itself, and
        // callers could not tell that the key was not set.
        if (value.isEmpty())
            return {};
        return QDir::cleanPath(QDir(m_dir).absoluteFilePath(value));
    }

    QStringList patterns(const QString& section, const QString& key) const {
        QStringList out;
        // "a; b;;" gives "a" and "b": blanks around a pattern are cut and empty pieces dropped.
        for (const QString& p : text(section, key).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = p.trimmed();
            if (!trimmed.isEmpty())
                out.append(trimmed);
        }
        return out;
    }

    void fault(const QString& section, const QString& key, const QString& why) {
        errors.append(QStringLiteral("[%1] %2: %3").arg(section, key, why));
    }

    const QString& dir() const { return m_dir; }

private:
    const IniFile& m_ini;
    QString m_dir;
};

void readServer(Reader& r, ServerSettings& s) {
    s.listenAddress = r.text(kServer, QStringLiteral("Address"), s.listenAddress);
    // An absent key leaves the metrics address and port at their initial values.
    if (const QString metrics = r.text(kServer, QStringLiteral("MetricsListen")); !metrics.isEmpty()) {
        if (const platform::Result<Listen> at = parseListen(metrics)) {
            s.metricsAddress = at->address;
            s.metricsPort = at->port;
        } else {
            r.fault(kServer, QStringLiteral("MetricsListen"), QStringLiteral("must be ADDR:PORT with a dotted IPv4 address"));
        }
    }
    s.listenPort = r.integer(kServer, QStringLiteral("Port"), s.listenPort, 0, 65535);
    if (!parseListen(s.listenAddress + QStringLiteral(":0")))
        r.fault(kServer, QStringLiteral("Address"), QStringLiteral("must be a dotted IPv4 address"));
    s.version = r.wire(kServer, QStringLiteral("Version"), s.version);
    if (s.version.isEmpty())
        r.fault(kServer, QStringLiteral("Version"), QStringLiteral("must not be empty"));
    s.updateUrl = r.wire(kServer, QStringLiteral("UpdateUrl"));
    s.protect = r.boolean(kServer, QStringLiteral("Protect"), s.protect);
    s.reloginIntervalMs =
        r.integer(kServer, QStringLiteral("ReLoginInterval"), s.reloginIntervalMs, 0, 24 * 3600 * 1000);
    s.onlineIntervalS = r.integer(kServer, QStringLiteral("OnlineInterval"), s.onlineIntervalS, 1, 3600);
    s.sessionLifetimeS = r.integer(kServer, QStringLiteral("SessionLifetime"), s.sessionLifetimeS, 10, 7 * 24 * 3600);
    s.instance = r.text(kServer, QStringLiteral("Instance"), defaultInstanceName(r.dir()));
    // isWireText() also refuses the three separators, which the message leaves to the general rule
    // for printable text. The default from defaultInstanceName() already keeps to both limits.
    if (s.instance.size() > 128 || !isWireText(s.instance))
        r.fault(kServer, QStringLiteral("Instance"),
                QStringLiteral("must be printable 7-bit text of at most 128 characters"));
    s.hashThreads = r.integer(kServer, QStringLiteral("HashThreads"), s.hashThreads, 1, 64);
    s.logFile = r.path(kServer, QStringLiteral("LogFile"));
    // The upper bound is INT_MAX because integer() works in int.
    s.blockIndexMinSize =
        r.integer(kServer, QStringLiteral("BlockIndexMinSize"), int(s.blockIndexMinSize), 0, INT_MAX);
    s.tlsCertificate = r.path(kServer, QStringLiteral("TLSCertificate"));
    s.tlsKey = r.path(kServer, QStringLiteral("TLSKey"));
    // True when exactly one of the two is set; the fault names the one that is missing. With
    // neither set, TLS is simply not configured.
    if (s.tlsCertificate.isEmpty() != s.tlsKey.isEmpty())
        r.fault(kServer, s.tlsKey.isEmpty() ? QStringLiteral("TLSKey") : QStringLiteral("TLSCertificate"),
                QStringLiteral("TLS needs both TLSCertificate and TLSKey"));
    for (const auto& [key, file] : {std::pair{QStringLiteral("TLSCertificate"), s.tlsCertificate},
                                    std::pair{QStringLiteral("TLSKey"), s.tlsKey}}) {
        // Empty paths are passed over here, since the check above has already dealt with a missing
        // half.
        if (!file.isEmpty() && !QFileInfo(file).isFile())
            r.fault(kServer, key, QStringLiteral("no such file: ") + file);
    }
    const QString proxyKey = QStringLiteral("ProxyProtocolFrom");
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    for (const QString& entry : r.text(kServer, proxyKey).split(separators, Qt::SkipEmptyParts)) {
        const QPair<QHostAddress, int> net = QHostAddress::parseSubnet(entry);
        if (net.first.protocol() != QAbstractSocket::IPv4Protocol)
            r.fault(kServer, proxyKey, QStringLiteral("not an IPv4 address or network: ") + entry);
        else
            s.proxyProtocolFrom.append(net);
    }
    // The header comes before the TLS handshake, which Qt's server runs before it hands a
    // connection over: the two cannot be combined here (the balancer may end TLS itself).
    if (!s.proxyProtocolFrom.isEmpty() && !s.tlsCertificate.isEmpty())
        r.fault(kServer, proxyKey, QStringLiteral("cannot be combined with TLSCertificate"));
}

// Settles the driver first, because the meaning of Name depends on it. It only reads the session
// key: judging or creating one is left to readSessionKey(), so that loadDatabaseSettings() can use
// this function without writing a file.
void readDatabase(Reader& r, ServerSettings& s) {
    DatabaseSettings& d = s.database;
    // "Database" names the store; "Driver", the Qt SQL driver's name, is what earlier files hold.
    const QString store = r.text(kDatabase, QStringLiteral("Database")).toLower();
    // "Driver" is read only when "Database" is absent or empty; with both given, "Database"
    // decides.
    if (store.isEmpty())
        d.driver = r.text(kDatabase, QStringLiteral("Driver"), d.driver);
    else if (store == QLatin1String("sqlite"))
        d.driver = QStringLiteral("QSQLITE");
    else if (store == QLatin1String("postgresql"))
        d.driver = QStringLiteral("QPSQL");
    else
        r.fault(kDatabase, QStringLiteral("Database"), QStringLiteral("must be sqlite or postgresql"));
    // Catches a bad "Driver". After an unknown "Database" the driver still has its initial value,
    // so that mistake is reported above.
    if (d.driver != QLatin1String("QSQLITE") && d.driver != QLatin1String("QPSQL"))
        r.fault(kDatabase, QStringLiteral("Driver"), QStringLiteral("must be QSQLITE or QPSQL"));
    d.sessionKeyFile = r.path(kDatabase, QStringLiteral("SessionKeyFile"), QStringLiteral("session.key"));
    QFile keyFile(d.sessionKeyFile);
    // A file that cannot be opened leaves the key empty without a fault here. trimmed() drops the
    // line end that readSessionKey() writes after the key.
    if (keyFile.open(QIODevice::ReadOnly))
        d.sessionKey = keyFile.read(4096).trimmed();
    d.host = r.text(kDatabase, QStringLiteral("Host"));
    // -1 is the default and also the lowest value accepted, so it can be written out in the file.
    d.port = r.integer(kDatabase, QStringLiteral("Port"), -1, -1, 65535);
    d.user = r.text(kDatabase, QStringLiteral("User"));
    d.password = qEnvironmentVariable(kDatabasePasswordVariable);
    // For SQLite the name is a file, resolved against the configuration folder, with a default;
    // for PostgreSQL it is taken as written and has no default, so leaving it out is a fault.
    if (d.driver == QLatin1String("QSQLITE"))
        d.name = r.path(kDatabase, QStringLiteral("Name"), QStringLiteral("accounts.sqlite"));
    else
        d.name = r.text(kDatabase, QStringLiteral("Name"));
    if (d.name.isEmpty())
        r.fault(kDatabase, QStringLiteral("Name"), QStringLiteral("must not be empty"));
}

// A server alone on its SQLite file makes its key on first start; instances that share a database
// must be given one key, so a missing one there is a fault rather than a key of its own.
void readSessionKey(Reader& r, DatabaseSettings& d) {
    // Counted in characters as stored, after trimming; the hexadecimal key made below has 64.
    if (d.sessionKey.size() >= 32)
        return;
    // A short key, or a file that exists but is empty or unreadable, is left untouched and
    // reported. Going on would mean replacing a key that the operator may have put there.
    if (!d.sessionKey.isEmpty() || QFileInfo::exists(d.sessionKeyFile)) {
        r.fault(kDatabase, QStringLiteral("SessionKeyFile"),
                QStringLiteral("%1 must hold at least 32 characters").arg(d.sessionKeyFile));
        return;
    }
    if (d.shared()) {
        r.fault(kDatabase, QStringLiteral("SessionKeyFile"),
                QStringLiteral("no file %1: make one key (openssl rand -hex 32) and give every instance a copy")
                    .arg(d.sessionKeyFile));
        return;
    }
    QFile f(d.sessionKeyFile);
    // randomHex() relies on libsodium, so passwords::init() must have run before the settings are
    // loaded.
    const QByteArray key = passwords::randomHex(32).toLatin1();
    // NewOnly fails when the file has appeared since the check above, so two servers starting
    // together cannot overwrite each other's key. The permissions are narrowed before the write,
    // so the key does not pass through a file with wider ones. A complete write is 65 bytes: 64
    // digits and the line end.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || f.write(key + '\n') != key.size() + 1) {
        r.fault(kDatabase, QStringLiteral("SessionKeyFile"),
                QStringLiteral("cannot write %1: %2").arg(d.sessionKeyFile, f.errorString()));
        return;
    }
    // Kept without the line end, which is what the next start reads back after trimming.
    d.sessionKey = key;
}

void readLimits(Reader& r, ServerSettings& s) {
    ServerLimits& l = s.limits;
    l.maxConnections = r.integer(kLimits, QStringLiteral("MaxConnections"), l.maxConnections, 1, 100000);
    l.maxConnectionsPerAddress =
        r.integer(kLimits, QStringLiteral("MaxConnectionsPerAddress"), l.maxConnectionsPerAddress, 1, 100000);
    // Must follow MaxConnections, which caps the default: with MaxConnections=50 and a larger
    // initial value here, the default becomes 50, so lowering the one key alone does not cause a
    // fault.
    l.maxConnectionsNotLoggedIn = r.integer(kLimits, QStringLiteral("MaxConnectionsNotLoggedIn"),
                                            std::min(l.maxConnectionsNotLoggedIn, l.maxConnections), 1, 100000);
    // Because of the capped default, this is reached by a value written in the file, such as 80
    // beside MaxConnections=50.
    if (l.maxConnectionsNotLoggedIn > l.maxConnections)
        r.fault(kLimits, QStringLiteral("MaxConnectionsNotLoggedIn"), QStringLiteral("must not exceed MaxConnections"));
    l.listenBacklog = r.integer(kLimits, QStringLiteral("ListenBacklog"), l.listenBacklog, 1, 65535);
    l.idleTimeoutS = r.integer(kLimits, QStringLiteral("IdleTimeout"), l.idleTimeoutS, 1, 24 * 3600);
    l.loggedInIdleTimeoutS =
        r.integer(kLimits, QStringLiteral("LoggedInIdleTimeout"), l.loggedInIdleTimeoutS, 1, 24 * 3600);
    // From 1 KiB to 16 MiB (16 << 20 = 16777216 bytes).
    l.maxMessageBytes = r.integer(kLimits, QStringLiteral("MaxMessageBytes"), l.maxMessageBytes, 1024, 16 << 20);
    l.maxPendingBytes =
        r.integer(kLimits, QStringLiteral("MaxPendingBytes"), int(l.maxPendingBytes), 64 * 1024, 1 << 30);
    l.maxQueuedCommands = r.integer(kLimits, QStringLiteral("MaxQueuedCommands"), l.maxQueuedCommands, 1, 1024);
    l.failedLoginLimit = r.integer(kLimits, QStringLiteral("FailedLoginLimit"), l.failedLoginLimit, 1, 1000);
    l.failedLoginWindowS = r.integer(kLimits, QStringLiteral("FailedLoginWindow"), l.failedLoginWindowS, 1, 86400);
    l.failedLoginPauseS = r.integer(kLimits, QStringLiteral("FailedLoginPause"), l.failedLoginPauseS, 1, 86400);
    l.failedLoginAccountLimit =
        r.integer(kLimits, QStringLiteral("FailedLoginAccountLimit"), l.failedLoginAccountLimit, 1, 100000);
    // The unit is KiB, so the upper bound of 4194304 stands for 4 GiB and still fits an int.
    l.failedLoginMemoryKiB =
        r.integer(kLimits, QStringLiteral("FailedLoginMemory"), l.failedLoginMemoryKiB, 64, 4 * 1024 * 1024);
}

std::optional<ArchiveSettings> readArchive(Reader& r,
                                           const QString& section,
                                           const QString& key,
                                           const QString& nameKey,
                                           const QString& defaultName) {
    // The file key decides whether the archive exists at all: without it the result is nullopt and
    // the other keys are not looked at, so a stray Url alone goes unnoticed. With it, the address
    // is required too. The keys are formed from `key`: "Runtime32" leads to "Runtime32Url", while
    // the name's key is passed in separately.
    const QString file = r.path(section, key);
    if (file.isEmpty())
        return std::nullopt;
    ArchiveSettings a;
    a.file = file;
    if (!QFileInfo(file).isFile())
        r.fault(section, key, QStringLiteral("no such file: ") + file);
    a.url = r.wire(section, key + QStringLiteral("Url"));
    if (a.url.isEmpty())
        r.fault(section, key + QStringLiteral("Url"), QStringLiteral("must name the address it is fetched from"));
    a.name = r.wire(section, nameKey, defaultName);
    // The launcher makes a path of it under its own data folder.
    if (!config::isPlainPathComponent(a.name))
        r.fault(section, nameKey, QStringLiteral("must be one plain file name"));
    return a;
}

// The record's fields that are plain texts, by their settings key (the field's own name).
struct TextField {
    // Pairs a key with a pointer to the record's member, so that one loop in readBuild() reads
    // them all through wire(). A new plain text field needs just a row in the table below.
    const char* key;
    QString TMinecraftServer::*field;
    const char* def;
};
constexpr TextField kTextFields[] = {
    {"ServerHost", &TMinecraftServer::ServerHost, "127.0.0.1"},
    {"ClientLink", &TMinecraftServer::ClientLink, ""},
    {"PermSize", &TMinecraftServer::PermSize, "256m"},
    {"MaxMem", &TMinecraftServer::MaxMem, "1024m"},
    {"JavaPath", &TMinecraftServer::JavaPath, ""},
    {"JREVersion", &TMinecraftServer::JREVersion, ""},
    {"internalName", &TMinecraftServer::internalName, ""},
    {"assetsIndex", &TMinecraftServer::assetsIndex, "1.7.2"},
    {"MainClass", &TMinecraftServer::MainClass, "net.minecraft.client.main.Main"},
    {"TweakClass", &TMinecraftServer::TweakClass, ""},
    // Never empty: as the record's last sub-field an empty one would be dropped, and a record of
    // 22 sub-fields fits neither form the launcher reads.
    {"VersionType", &TMinecraftServer::VersionType, "release"},
};

// The same for switches. There is no default column because readBuild() uses false for each of
// them.
struct BoolField {
    const char* key;
    bool TMinecraftServer::*field;
};
constexpr BoolField kBoolFields[] = {
    {"need64bit", &TMinecraftServer::need64bit},
    {"isvanila", &TMinecraftServer::isvanila},
    {"isAsset", &TMinecraftServer::isAsset},
    {"isCustomTweak", &TMinecraftServer::isCustomTweak},
};

// Reads one build section into a record for the launcher and the folder and archives behind it.
// Faults do not end it early, so the result may be incomplete and counts only when the Reader has
// no errors.
BuildSettings readBuild(Reader& r, const QString& section) {
    BuildSettings b;
    b.section = section;
    TMinecraftServer& rec = b.record;
    // A build that is down keeps its place in the list as the launcher's placeholder entry.
    b.placeholder = r.boolean(section, QStringLiteral("Placeholder"), false);
    // Returns before any other key is read, so a section can be switched to a placeholder with its
    // remaining keys left in place, even if its folder is missing.
    if (b.placeholder) {
        rec.Name = QStringLiteral("Server not started");
        return b;
    }
    rec.Name = r.wire(section, QStringLiteral("Name"));
    // A real build under the placeholder's name could not be told apart from a build that is down.
    if (rec.Name.isEmpty() || rec.Name == QLatin1String("Server not started"))
        r.fault(section, QStringLiteral("Name"), QStringLiteral("must not be empty or the placeholder's name"));

    b.shortForm = r.boolean(section, QStringLiteral("ShortForm"), false);
    for (const TextField& f : kTextFields) {
        const QString key = QLatin1String(f.key);
        // The defaults pass through wire() as well, so a new default in the table has to be wire
        // text.
        rec.*f.field = r.wire(section, key, QLatin1String(f.def));
    }
    if (rec.VersionType.isEmpty())
        r.fault(section, QStringLiteral("VersionType"), QStringLiteral("must not be empty"));
    for (const BoolField& f : kBoolFields)
        rec.*f.field = r.boolean(section, QLatin1String(f.key), false);
    rec.ServerPort = r.integer(section, QStringLiteral("ServerPort"), 25565, 0, 65535);
    // The full range of int: the only way to a fault here is text that is not a number or does not
    // fit.
    rec.clVersion = r.integer(section, QStringLiteral("clVersion"), 0, INT_MIN, INT_MAX);
    // The launcher refuses a record whose folder names could leave its data folder.
    if (const char* field = config::unsafeFolderField(rec))
        r.fault(section, QLatin1String(field), QStringLiteral("must be one plain folder name"));
    if (rec.ClientLink.isEmpty())
        r.fault(section, QStringLiteral("ClientLink"), QStringLiteral("must name the address of the game folder"));

    // Optional, and not held to wire text: buildRecord() sends it as Base64, so it may have
    // several lines and letters outside ASCII.
    const QString description = r.path(section, QStringLiteral("Description"));
    if (!description.isEmpty()) {
        QFile file(description);
        if (file.open(QIODevice::ReadOnly))
            rec.description = QString::fromUtf8(file.readAll());
        else
            r.fault(section, QStringLiteral("Description"), file.errorString() + QStringLiteral(": ") + description);
    }

    // Must come after the loop over kTextFields, which fills internalName: "alpha" gives
    // builds/alpha under the configuration folder unless Folder says otherwise.
    b.folder = r.path(section, QStringLiteral("Folder"), QStringLiteral("builds/") + rec.internalName);
    if (!QFileInfo(b.folder).isDir())
        r.fault(section, QStringLiteral("Folder"), QStringLiteral("no such folder: ") + b.folder);
    b.keep = r.patterns(section, QStringLiteral("Keep"));
    b.keepAndFetch = r.patterns(section, QStringLiteral("KeepAndFetch"));
    b.keepFolders = r.patterns(section, QStringLiteral("KeepFolders"));
    b.runtime32 = readArchive(r, section, QStringLiteral("Runtime32"), QStringLiteral("Runtime32Check"),
                              QStringLiteral("rt.jar"));
    b.runtime64 = readArchive(r, section, QStringLiteral("Runtime64"), QStringLiteral("Runtime64Check"),
                              QStringLiteral("rt.jar"));
    // Read once more as plain text, only to take the default name from it: "files/assets.zip"
    // gives "assets.zip". When the key is empty, readArchive() returns before the name is used.
    const QString assetsFile = r.text(section, QStringLiteral("Assets"));
    b.assets = readArchive(r, section, QStringLiteral("Assets"), QStringLiteral("AssetsName"),
                           QFileInfo(assetsFile).fileName());
    return b;
}

// Appends the builds in the order ini.sections() gives, which becomes the order of the launcher's
// list. Names must differ exactly, since players online are looked up by build name; internal
// names must differ even without regard to case, so "Alpha" and "alpha" collide.
void readBuilds(Reader& r, const IniFile& ini, ServerSettings& s) {
    QSet<QString> names;
    QSet<QString> folders;
    for (const QString& section : ini.sections()) {
        if (!section.startsWith(kBuildPrefix, Qt::CaseInsensitive))
            continue;
        BuildSettings b = readBuild(r, section);
        // Placeholders all share one name and have no internal name, so several of them are
        // allowed.
        if (!b.placeholder) {
            if (names.contains(b.record.Name))
                r.fault(section, QStringLiteral("Name"), QStringLiteral("another build has the same name"));
            names.insert(b.record.Name);
            if (folders.contains(b.record.internalName.toLower()))
                r.fault(section, QStringLiteral("internalName"), QStringLiteral("another build has the same one"));
            folders.insert(b.record.internalName.toLower());
        }
        // Appended even after a fault, so the "no build" message of loadServerSettings() appears
        // only when no section has the prefix.
        s.builds.append(std::move(b));
    }
}

}  // namespace

// Names an instance by its host and configuration folder, so two instances on one host differ as
// long as their folders do: host "web1" and folder "/srv/tide" give "web1:/srv/tide". The result
// keeps to the 128 characters and the wire text that readServer() asks of the key.
QString defaultInstanceName(const QString& configDir) {
    // Cut to 64 so that the digest form below fits: 64 + 1 + 24 is at most 89 characters.
    QString host = QHostInfo::localHostName().left(64);
    if (!isWireText(host))
        host = QStringLiteral("localhost");
    const QString name = host + QLatin1Char(':') + QDir::cleanPath(configDir);
    if (name.size() <= 128 && isWireText(name))
        return name;
    // A long or non-ASCII folder: its digest names it as well.
    const QByteArray digest = QCryptographicHash::hash(configDir.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return host + QLatin1Char(':') + QString::fromLatin1(digest);
}

// True for an empty text. The separators are refused because a value containing one would split
// into extra fields and shift those after it. All three are checked, since a value may end up in a
// command, a record or a list.
bool isWireText(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return !text.contains(QLatin1String("<::>")) && !text.contains(QLatin1String("<:>")) &&
           !text.contains(QLatin1String("<\">"));
}

platform::Result<Listen> parseListen(const QString& text) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Covers both a missing colon (-1) and an empty address before it (0).
    if (colon <= 0)
        return platform::fail(QStringLiteral("no ADDR:PORT"));
    const QString host = text.left(colon);
    bool ok = false;
    const int p = text.mid(colon + 1).toInt(&ok, 10);
    if (!ok || p < 0 || p > 65535)
        return platform::fail(QStringLiteral("the port must be 0-65535"));
    const QStringList parts = host.split(QLatin1Char('.'));
    const auto octet = [](const QString& part) {
        bool partOk = false;
        const int n = part.toInt(&partOk, 10);
        // toInt() would accept a sign or leading blanks, so the first character must be a digit:
        // "+1" is refused.
        return partOk && n >= 0 && n <= 255 && !part.isEmpty() && part.at(0).isDigit();
    };
    // split() keeps empty pieces, so "1..2.3" has four parts and fails on the empty one, while
    // "::1" has a single part and fails on the count.
    if (parts.size() != 4 || !std::all_of(parts.cbegin(), parts.cend(), octet))
        return platform::fail(QStringLiteral("the address must be a dotted IPv4 address"));
    return Listen{host, p};
}

namespace {

platform::Result<IniFile> loadIni(const QString& dir) {
    if (!QFileInfo(dir).isDir())
        return platform::fail(QStringLiteral("no configuration folder ") + dir);
    IniFile ini(QDir(dir).filePath(kSettingsFileName));
    // Tested apart from load(), so that a missing file is reported as such, with its full path.
    if (!QFileInfo::exists(ini.path()))
        return platform::fail(QStringLiteral("no settings file ") + ini.path());
    if (const platform::Status loaded = ini.load(); !loaded)
        return platform::fail(loaded.error());
    return ini;
}

}  // namespace

// For callers that need only the database: faults in other sections do not matter here, and a
// missing session key is neither reported nor created. The key returned may therefore be empty.
platform::Result<DatabaseSettings> loadDatabaseSettings(const QString& configDir) {
    // Made absolute at once, so that paths resolved from it do not depend on a later change of the
    // working directory.
    const QString dir = QDir(configDir).absolutePath();
    const auto ini = loadIni(dir);
    if (!ini)
        return platform::fail(ini.error());
    ServerSettings s;
    Reader r(*ini, dir);
    readDatabase(r, s);
    if (!r.errors.isEmpty())
        return platform::fail(r.errors.join(QLatin1Char('\n')));
    return s.database;
}

platform::Result<ServerSettings> loadServerSettings(const QString& configDir) {
    const QString dir = QDir(configDir).absolutePath();
    const auto loaded = loadIni(dir);
    if (!loaded)
        return platform::fail(loaded.error());
    const IniFile& ini = *loaded;

    ServerSettings s;
    s.configDir = dir;
    Reader r(ini, dir);
    readServer(r, s);
    readDatabase(r, s);
    // Needs the driver, key and key file from readDatabase(). A key may be written here even
    // though a later section then fails; the next start reads that same key.
    readSessionKey(r, s.database);
    readLimits(r, s);
    readBuilds(r, ini, s);
    if (s.builds.isEmpty())
        r.errors.append(QStringLiteral("no build: add a section [build NAME]"));
    // Checked only after every section was read, so the operator gets the faults together, one to
    // a line.
    if (!r.errors.isEmpty())
        return platform::fail(r.errors.join(QLatin1Char('\n')));
    return s;
}

}  // namespace server
