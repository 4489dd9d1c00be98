#include "config/TConfig.h"

#include "config/UnreadableFile.h"

#include "platform/AnsiCodec.h"
#include "platform/BuildInfo.h"
#include "platform/HardwareId.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kAccount = QStringLiteral("accaunt");
const QString kWeb = QStringLiteral("web");
const QString kApplication = QStringLiteral("application");
const QString kCodePage = QStringLiteral("CodePage");
const QString kGameAccessToken = QStringLiteral("GameAccessToken");
const QString kGameUUID = QStringLiteral("GameUUID");
const QString kServerPort = QStringLiteral("ServerPort");
const QString kDownloadConnections = QStringLiteral("DownloadConnections");
constexpr int kMaxDownloadConnections = 16;

constexpr int kDefaultCodePage = 1251;

bool isGameIdentifier(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form.match(text).hasMatch();
}

}  // namespace

QString TConfig::noJavaFoundText() {
    return QStringLiteral("Требуется установить JRE");
}

TConfig::TConfig(const Environment& env) : m_env(env) {
    HardwareId = env.hardwareId.isEmpty() ? platform::HardwareId() : env.hardwareId;
    Is64Bit = env.is64Bit < 0 ? platform::Is64Bit() : env.is64Bit != 0;
    JREList.clear();

    AppName = env.appName;
    AppPath = env.appPath;
    if (!AppPath.endsWith(u'/'))
        AppPath += u'/';

    AppData = platform::AppData(AppPath, AppName);
    isAdmin = false;
    const platform::Status appData = makeFolder(AppData);
    if (!appData)
        m_startProblems << appData.error();

    ConfigFileName = AppData + u'/' + AppName + QStringLiteral(".ini");
    SkinLocalPath = AppData + QStringLiteral("/skin/");
    AssetsPath = AppData + QStringLiteral("/assets");
    // The window sets it again when it is created; filled here so the per-build operations work
    // without a window.
    GamePath = AppData + u'/';
    if (appData) {  // otherwise the error above already says why
        if (const platform::Status skin = makeFolder(SkinLocalPath); !skin)
            m_startProblems << skin.error();
    }

    // Before the first read: a file that is no settings file is moved aside, not appended to.
    const config::SetAside aside = config::setAsideUnreadable(ConfigFileName, QStringLiteral("Файл настроек"));
    if (!aside.notice.isEmpty())
        m_startProblems << aside.notice;
    m_keepUnreadable = !aside.writable;
    if (const platform::Status loaded = Load(); !loaded)
        m_startProblems << loaded.error();
    if (const platform::Status saved = m_keepUnreadable ? platform::Status{} : Save(); !saved)
        m_startProblems << saved.error();

    FindAllJRE();
}

platform::Status TConfig::makeFolder(const QString& path) {
    if (const platform::Status made = platform::makePath(path); !made)
        return platform::fail(QStringLiteral("Не удалось создать папку %1: %2").arg(path, made.error()));
    return {};
}

QString TConfig::GetPF() const {
    QString folder = platform::programFilesFolder();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString TConfig::GetPF64() const {
    return qEnvironmentVariable("ProgramW6432");
}

platform::Status TConfig::Load() {
    IniFile ini(ConfigFileName);
    QString error;
    const bool readable = ini.load(&error);

    m_valueNotices.clear();
    m_refusedValues.clear();
    // A value the operator stored but we cannot use: the default serves this run, and the stored
    // line stays for the operator to mend (a save must not replace it by our default).
    const auto refuse = [&](const QString& key, const QString& used, const QString& why, const QString& usedText) {
        m_valueNotices << QStringLiteral("%1: [%2] %3 %4; %5 is used for this run and the stored value is kept")
                              .arg(ConfigFileName, kApplication, key, why, usedText);
        m_refusedValues.insert(key, used);
    };

    // The code page decides how every other value is decoded, so it is applied first. An empty value
    // counts as missing.
    CodePage = kDefaultCodePage;
    const QString storedCodePage = ini.readString(kApplication, kCodePage, QString());
    if (!storedCodePage.isEmpty()) {
        int stored = 0;
        if (IniFile::parseInteger(storedCodePage, &stored) && platform::isSupportedCodePage(stored))
            CodePage = stored;
        else
            refuse(kCodePage, QString::number(kDefaultCodePage),
                   QStringLiteral("\"%1\" is not a supported code page (1251 or 1252)").arg(storedCodePage),
                   QString::number(kDefaultCodePage));
    }
    platform::setAnsiCodePage(CodePage);
    // The documented web defaults derive from the web site setting, so it is read before them.
    WebSite = ini.readString(kApplication, QStringLiteral("WebSite"), QString::fromUtf8(buildinfo::kDefaultWebSite));

    Login = ini.readString(kAccount, QStringLiteral("login"), QString());
    NickName = ini.readString(kAccount, QStringLiteral("NickName"), QString());
    UUID = ini.readString(kAccount, QStringLiteral("UUID"), QStringLiteral("11111"));
    NewsLink = ini.readString(kWeb, QStringLiteral("news"), WebSite + QStringLiteral("/rsslauncher"));
    NewsType = ini.readString(kWeb, QStringLiteral("NewsType"), QStringLiteral("rss"));
    RssLink = ini.readString(kWeb, QStringLiteral("RssLink"), WebSite + QStringLiteral("/ru/?format=feed&type=rss"));
    WebLink = ini.readString(kWeb, QStringLiteral("webcp"), WebSite + QStringLiteral("/cp/index.php"));
    JREPath = ini.readString(kApplication, QStringLiteral("jrepath"),
                             QStringLiteral("c:\\Program Files\\Java\\jre7\\bin\\javaw.exe"));
    // Read from "application" although Save writes it to "web": only a hand-placed key takes effect.
    SkinPath = ini.readString(kApplication, QStringLiteral("SkinPath"), WebSite + QStringLiteral("/launcher/skin/"));
    JREPathId = ini.readInteger(kApplication, QStringLiteral("jrepathid"), 0);
    MaxMemory = ini.readInteger(kApplication, QStringLiteral("maxmemory"), 1);
    PermSize = ini.readInteger(kApplication, QStringLiteral("permsize"), 1);
    allowSoftwareOpenGL = ini.readBool(kApplication, QStringLiteral("allowSoftwareOpenGL"), true);
    UseConcMarkSweepGC = ini.readBool(kApplication, QStringLiteral("UseConcMarkSweepGC"), true);
    CMSIncrementalMode = ini.readBool(kApplication, QStringLiteral("CMSIncrementalMode"), true);
    UseAdaptiveSizePolicy = ini.readBool(kApplication, QStringLiteral("UseAdaptiveSizePolicy"), true);
    UseParNewGC = ini.readBool(kApplication, QStringLiteral("UseParNewGC"), true);
    CICompilerCountPerCPU = ini.readBool(kApplication, QStringLiteral("CICompilerCountPerCPU"), true);
    TieredCompilation = ini.readBool(kApplication, QStringLiteral("TieredCompilation"), true);

    ServerHost =
        ini.readString(kApplication, QStringLiteral("ServerHost"), QString::fromUtf8(buildinfo::kDefaultServerHost));
    ServerPort = buildinfo::kAccountServerPort;
    const QString storedPort = ini.readString(kApplication, kServerPort, QString());
    if (!storedPort.isEmpty()) {
        int stored = 0;
        if (IniFile::parseInteger(storedPort, &stored) && stored >= 1 && stored <= 65535)
            ServerPort = stored;
        else
            refuse(kServerPort, QString::number(ServerPort),
                   QStringLiteral("\"%1\" is not a port (1 to 65535)").arg(storedPort), QString::number(ServerPort));
    }
    DnsServer =
        ini.readString(kApplication, QStringLiteral("DnsServer"), QString::fromUtf8(buildinfo::kDefaultDnsServer));
    ServerTLS = ini.readBool(kApplication, QStringLiteral("ServerTLS"), false);
    ServerTLSPin = ini.readString(kApplication, QStringLiteral("ServerTLSPin"), QString());
    // Neither the stored text nor the default goes into the notice: the access token is a credential.
    const auto readIdentifier = [&](const QString& key, const char* fallback) {
        const QString stored = ini.readString(kApplication, key, QString());
        if (isGameIdentifier(stored))
            return stored;
        if (!stored.isEmpty())
            refuse(key, QString::fromLatin1(fallback), QStringLiteral("is not 32 lower-case hexadecimal digits"),
                   QStringLiteral("the default"));
        return QString::fromLatin1(fallback);
    };
    GameAccessToken = readIdentifier(kGameAccessToken, kDefaultGameAccessToken);
    GameUUID = readIdentifier(kGameUUID, kDefaultGameUUID);
    VerifyAll = ini.readBool(kApplication, QStringLiteral("VerifyAll"), false);
    UpdateKey =
        ini.readString(kApplication, QStringLiteral("UpdateKey"), QString::fromLatin1(buildinfo::kDefaultUpdateKey));
    DownloadConnections = 4;
    if (const QString stored = ini.readString(kApplication, kDownloadConnections, QString()); !stored.isEmpty()) {
        int n = 0;
        if (IniFile::parseInteger(stored, &n) && n >= 1 && n <= kMaxDownloadConnections)
            DownloadConnections = n;
        else
            refuse(kDownloadConnections, QString::number(DownloadConnections),
                   QStringLiteral("\"%1\" is not a number of connections (1 to %2)").arg(stored).arg(kMaxDownloadConnections),
                   QString::number(DownloadConnections));
    }
    if (!readable)
        return platform::fail(error);
    return {};
}

platform::Status TConfig::Save() {
    IniFile ini(ConfigFileName);
    QString error;
    // Writing over a file we could not read would drop whatever else it holds.
    if (!ini.load(&error))
        return platform::fail(error + QStringLiteral("; настройки не сохранены"));
    if (m_keepUnreadable)
        return platform::fail(QStringLiteral("Файл настроек %1 не перезаписан: его не удалось прочитать и отложить")
                                  .arg(ConfigFileName));

    // A refused stored value stays as written until its field is given a value of its own.
    const auto writeUnlessRefused = [&](const QString& key, const QString& value) {
        const auto refused = m_refusedValues.constFind(key);
        if (refused == m_refusedValues.cend() || *refused != value)
            ini.writeString(kApplication, key, value);
    };
    ini.writeString(kAccount, QStringLiteral("login"), Login);
    ini.writeString(kAccount, QStringLiteral("NickName"), NickName);
    ini.writeString(kAccount, QStringLiteral("UUID"), UUID);
    ini.writeString(kWeb, QStringLiteral("news"), NewsLink);
    ini.writeString(kWeb, QStringLiteral("NewsType"), NewsType);
    ini.writeString(kWeb, QStringLiteral("RssLink"), RssLink);
    ini.writeString(kWeb, QStringLiteral("webcp"), WebLink);
    ini.writeString(kWeb, QStringLiteral("SkinPath"), SkinPath);
    ini.writeString(kApplication, QStringLiteral("jrepath"), JREPath);
    ini.writeInteger(kApplication, QStringLiteral("maxmemory"), MaxMemory);
    ini.writeInteger(kApplication, QStringLiteral("permsize"), PermSize);
    ini.writeInteger(kApplication, QStringLiteral("jrepathid"), JREPathId);
    ini.writeBool(kApplication, QStringLiteral("allowSoftwareOpenGL"), allowSoftwareOpenGL);
    ini.writeBool(kApplication, QStringLiteral("UseConcMarkSweepGC"), UseConcMarkSweepGC);
    ini.writeBool(kApplication, QStringLiteral("CMSIncrementalMode"), CMSIncrementalMode);
    ini.writeBool(kApplication, QStringLiteral("UseAdaptiveSizePolicy"), UseAdaptiveSizePolicy);
    ini.writeBool(kApplication, QStringLiteral("UseParNewGC"), UseParNewGC);
    ini.writeBool(kApplication, QStringLiteral("CICompilerCountPerCPU"), CICompilerCountPerCPU);
    ini.writeBool(kApplication, QStringLiteral("TieredCompilation"), TieredCompilation);

    ini.writeString(kApplication, QStringLiteral("ServerHost"), ServerHost);
    writeUnlessRefused(kServerPort, QString::number(ServerPort));
    ini.writeString(kApplication, QStringLiteral("WebSite"), WebSite);
    ini.writeString(kApplication, QStringLiteral("DnsServer"), DnsServer);
    writeUnlessRefused(kCodePage, QString::number(CodePage));
    writeUnlessRefused(kGameAccessToken, GameAccessToken);
    writeUnlessRefused(kGameUUID, GameUUID);
    ini.writeBool(kApplication, QStringLiteral("VerifyAll"), VerifyAll);
    ini.writeString(kApplication, QStringLiteral("UpdateKey"), UpdateKey);
    ini.writeBool(kApplication, QStringLiteral("ServerTLS"), ServerTLS);
    ini.writeString(kApplication, QStringLiteral("ServerTLSPin"), ServerTLSPin);

    // Every start saves; a file that already says all this is left alone, since a write syncs the
    // disk, which can take longer than the rest of the start.
    if (!ini.changedSinceLoad())
        return {};
    if (!ini.save(&error))
        return platform::fail(error);
    return {};
}

void TConfig::FindAllJRE() {
    JREList.clear();
    // Distributions link one runtime under several names (default-java, java-1.17.0-...): list it once.
    QSet<QString> seen;
    auto consider = [&](const QString& path) {
        const QFileInfo info(path);
        if (!info.isFile())
            return;
        const QString canonical = info.canonicalFilePath();
        if (seen.contains(canonical))
            return;
        seen.insert(canonical);
        JREList << path;
    };

    if (!m_env.javaHome.isEmpty()) {
        QString home = m_env.javaHome;
        while (home.size() > 1 && home.endsWith(u'/'))
            home.chop(1);
        consider(home + QStringLiteral("/bin/java"));
    }
    for (const QString& root : m_env.jvmRoots) {
        if (root.isEmpty())
            continue;
        const QDir dir(root);
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            consider(dir.filePath(name) + QStringLiteral("/bin/java"));
    }

    if (JREList.isEmpty()) {
        JREList << noJavaFoundText();
        return;
    }
    JREPathId = 0;
    for (int i = 0; i < JREList.size(); ++i) {
        if (JREList.at(i).compare(JREPath, Qt::CaseInsensitive) == 0) {
            JREPathId = i;
            break;
        }
    }
}
