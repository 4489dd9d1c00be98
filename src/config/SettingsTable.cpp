/*
 * Builds the table of stored settings once, on first use, and answers lookups and filtered views
 * from it. Small builder functions fill in the members each kind of row needs, and makeTable
 * adjusts the few rows that differ. The refuse functions and build defaults are held in rows as
 * plain function pointers, which TConfig reaches while reading and saving. Row order matters,
 * since Save and the command line follow it, while the settings page sorts by its own row number.
 */
#include "config/SettingsTable.h"

#include "config/IniFile.h"
#include "config/StoredSettings.h"
#include "config/TConfig.h"
#include "platform/AnsiCodec.h"
#include "platform/BuildInfo.h"

#include <QRegularExpression>

#include <algorithm>

namespace settings {

namespace {

constexpr int kMaxDownloadConnections = 16;

// Drops the parser's error, so the refuse functions treat text that is no number just like one out
// of range and give their own reason.
std::optional<int> integer(const QString& text) {
    if (const platform::Result<int> n = IniFile::parseInteger(text); n)
        return *n;
    return std::nullopt;
}

std::optional<QString> refusePort(const QString& stored) {
    const std::optional<int> n = integer(stored);
    if (n && *n >= 1 && *n <= 65535)
        return std::nullopt;
    return QStringLiteral("\"%1\" is not a port (1 to 65535)").arg(stored);
}

std::optional<QString> refuseCodePage(const QString& stored) {
    const std::optional<int> n = integer(stored);
    if (n && platform::isSupportedCodePage(*n))
        return std::nullopt;
    return QStringLiteral("\"%1\" is not a supported code page (1251 or 1252)").arg(stored);
}

// Unlike its neighbours, the reason does not quote the stored text: both rows using this check are
// secret, and TConfig puts the reason into a notice.
std::optional<QString> refuseIdentifier(const QString& stored) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    if (form.match(stored).hasMatch())
        return std::nullopt;
    return QStringLiteral("is not 32 lower-case hexadecimal digits");
}

std::optional<QString> refuseConnections(const QString& stored) {
    const std::optional<int> n = integer(stored);
    if (n && *n >= 1 && *n <= kMaxDownloadConnections)
        return std::nullopt;
    return QStringLiteral("\"%1\" is not a number of connections (1 to %2)").arg(stored).arg(kMaxDownloadConnections);
}

QString serverHost() {
    return QString::fromUtf8(buildinfo::kDefaultServerHost);
}
QString serverPort() {
    return QString::number(buildinfo::kAccountServerPort);
}
QString webSite() {
    return QString::fromUtf8(buildinfo::kDefaultWebSite);
}
QString dnsServer() {
    return QString::fromUtf8(buildinfo::kDefaultDnsServer);
}
QString updateKey() {
    return QString::fromLatin1(buildinfo::kDefaultUpdateKey);
}

// Members not named here keep the initializers from the struct, so a plain row has no check, is
// written by Save and is no launch switch.
Setting text(const char* section, const char* key, QString StoredSettings::*field, const char* def) {
    Setting s{.section = section, .key = key, .type = Type::Text, .text = field};
    s.defaultText = def;
    return s;
}

// The path is appended to the WebSite value as it stands, with no slash added or removed, so it
// must begin with its own.
Setting web(const char* key, QString StoredSettings::*field, const char* path) {
    Setting s = text("web", key, field, path);
    s.afterWebSite = true;
    return s;
}

// The empty default text is never used, because defaultValue asks the build function first.
Setting built(const char* key, QString StoredSettings::*field, QString (*def)()) {
    Setting s = text("application", key, field, "");
    s.buildDefault = def;
    return s;
}

Setting number(const char* key, int StoredSettings::*field, const char* def) {
    return Setting{.section = "application", .key = key, .type = Type::Number, .number = field, .defaultText = def};
}

Setting flag(const char* key, bool StoredSettings::*field, const char* def) {
    return Setting{.section = "application", .key = key, .type = Type::Switch, .on = field, .defaultText = def};
}

// The command line text must end with a space, as every row's does, to stay separate from what
// follows. On means the text is added, even where it turns a JVM option off, as
// "-XX:-UseAdaptiveSizePolicy" does.
Setting launchSwitch(const char* key, bool StoredSettings::*field, const char* commandLine, int pageRow) {
    Setting s = flag(key, field, "1");
    s.commandLine = commandLine;
    s.pageRow = pageRow;
    s.caption = key;
    return s;
}

Setting checked(Setting s, std::optional<QString> (*refuse)(const QString&)) {
    s.refuse = refuse;
    return s;
}

QList<Setting> makeTable() {
    Setting skinPath = web("SkinPath", &StoredSettings::SkinPath, "/launcher/skin/");
    // Load looks for this key in [application] while Save writes it to [web].
    skinPath.readSection = "application";
    Setting token = checked(
        text("application", "GameAccessToken", &StoredSettings::GameAccessToken, TConfig::kDefaultGameAccessToken),
        refuseIdentifier);
    token.secret = true;
    Setting uuid = checked(text("application", "GameUUID", &StoredSettings::GameUUID, TConfig::kDefaultGameUUID),
                           refuseIdentifier);
    uuid.secret = true;
    Setting port = checked(number("ServerPort", &StoredSettings::ServerPort, ""), refusePort);
    port.buildDefault = serverPort;
    Setting connections =
        checked(number("DownloadConnections", &StoredSettings::DownloadConnections, "8"), refuseConnections);
    // Save skips the row, so a number put in the file by hand stays as written, even when 17 is
    // refused and 8 is used instead.
    connections.readOnly = true;
    // A checked row's default is used without passing its own check, so it must be a value that
    // check would accept.
    return {
        text("accaunt", "login", &StoredSettings::Login, ""),
        text("accaunt", "NickName", &StoredSettings::NickName, ""),
        text("accaunt", "UUID", &StoredSettings::UUID, "11111"),
        web("news", &StoredSettings::NewsLink, "/rsslauncher"),
        text("web", "NewsType", &StoredSettings::NewsType, "rss"),
        web("RssLink", &StoredSettings::RssLink, "/ru/?format=feed&type=rss"),
        web("webcp", &StoredSettings::WebLink, "/cp/index.php"),
        skinPath,
        text("application", "jrepath", &StoredSettings::JREPath, "c:\\Program Files\\Java\\jre7\\bin\\javaw.exe"),
        number("maxmemory", &StoredSettings::MaxMemory, "1"),
        number("permsize", &StoredSettings::PermSize, "1"),
        number("jrepathid", &StoredSettings::JREPathId, "0"),
        launchSwitch("allowSoftwareOpenGL", &StoredSettings::allowSoftwareOpenGL,
                     "-Dorg.lwjgl.opengl.Display.allowSoftwareOpenGL=true ", 0),
        launchSwitch("UseConcMarkSweepGC", &StoredSettings::UseConcMarkSweepGC, "-XX:+UseConcMarkSweepGC ", 3),
        launchSwitch("CMSIncrementalMode", &StoredSettings::CMSIncrementalMode, "-XX:+CMSIncrementalMode ", 2),
        launchSwitch("UseAdaptiveSizePolicy", &StoredSettings::UseAdaptiveSizePolicy, "-XX:-UseAdaptiveSizePolicy ", 1),
        launchSwitch("UseParNewGC", &StoredSettings::UseParNewGC, "-XX:+UseParNewGC ", 4),
        launchSwitch("CICompilerCountPerCPU", &StoredSettings::CICompilerCountPerCPU, "-XX:+CICompilerCountPerCPU ", 5),
        launchSwitch("TieredCompilation", &StoredSettings::TieredCompilation, "-XX:+TieredCompilation ", 6),
        built("ServerHost", &StoredSettings::ServerHost, serverHost),
        port,
        built("WebSite", &StoredSettings::WebSite, webSite),
        built("DnsServer", &StoredSettings::DnsServer, dnsServer),
        checked(number("CodePage", &StoredSettings::CodePage, "1251"), refuseCodePage),
        token,
        uuid,
        flag("VerifyAll", &StoredSettings::VerifyAll, "0"),
        built("UpdateKey", &StoredSettings::UpdateKey, updateKey),
        flag("ServerTLS", &StoredSettings::ServerTLS, "0"),
        text("application", "ServerTLSPin", &StoredSettings::ServerTLSPin, ""),
        connections,
    };
}

}  // namespace

// The site must already be loaded when a web row asks for its default; TConfig therefore reads
// WebSite ahead of those rows.
QString Setting::defaultValue(const QString& site) const {
    if (buildDefault)
        return buildDefault();
    if (afterWebSite)
        return site + QLatin1String(defaultText);
    return QString::fromUtf8(defaultText);
}

// Save compares this text with the default recorded for a refused value and keeps the stored line
// when they match. A number's default must therefore be in plain form: "8" comes back as "8", but
// "08" would come back as "8", differ, and overwrite the refused line.
QString Setting::valueIn(const StoredSettings& values) const {
    switch (type) {
    case Type::Text:
        return values.*text;
    case Type::Number:
        return QString::number(values.*number);
    case Type::Switch:
        return values.*on ? QStringLiteral("1") : QStringLiteral("0");
    }
    return {};
}

// The list is constant and lives until the program ends, so the pointers handed out by the
// functions below stay valid.
const QList<Setting>& table() {
    static const QList<Setting> rows = makeTable();
    return rows;
}

// Matches the key alone, case-sensitively and without its section, so keys must be unique across
// the whole table. TConfig dereferences the result for CodePage and WebSite unchecked, so those
// two rows must keep their names.
const Setting* find(const QString& key) {
    for (const Setting& s : table())
        if (key == QLatin1String(s.key))
            return &s;
    return nullptr;
}

QList<const Setting*> launchSwitches() {
    QList<const Setting*> out;
    for (const Setting& s : table())
        if (s.commandLine)
            out.append(&s);
    return out;
}

// Rows run from 0 to 6 without repeats; std::sort does not keep the order of equal ones.
// UseConcMarkSweepGC, second on the command line, comes fourth here with row 3.
QList<const Setting*> pageSwitches() {
    QList<const Setting*> out = launchSwitches();
    std::sort(out.begin(), out.end(), [](const Setting* a, const Setting* b) { return a->pageRow < b->pageRow; });
    return out;
}

}  // namespace settings
