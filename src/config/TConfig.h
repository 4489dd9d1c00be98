#pragma once

#include "config/IniFile.h"
#include "config/MinecraftServer.h"
#include "platform/Result.h"
#include "platform/System.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace settings {
struct Setting;
}

// The launcher's settings object: the application's name and folders, the machine identifier and
// the settings file. The running session is not here (shell/SessionState.h). One instance, created
// before the main window, used on the UI thread only; the composition root writes it.
//
// Local paths use '/' and end with '/' where the original's ended with a backslash.
class TConfig final {
public:
    // Where construction looks; tests inject folders and the Java search roots.
    struct Environment {
        QString appName;                                          // executable name without extension
        QString appPath;                                          // ends with '/'
        QString hardwareId;                                       // empty: computed by the platform layer
        int is64Bit = -1;                                         // -1: asked of the platform layer
        QStringList jvmRoots = platform::defaultJavaRoots();       // where installed runtimes lie
        QString javaHome;                                         // value of JAVA_HOME; empty: none
        // Where the start's problems and the notices of refused values go; none: the warning log.
        platform::Problems* problems = nullptr;
    };

    // Construction in the documented order: identifier, Is64Bit, names and folders (AppData and the
    // skin folder created), Load then Save at once, then the Java search. Never throws: every
    // failure (folder not creatable, file not readable or writable) goes to the environment's
    // problems as a file problem, naming the file or folder with the reason.
    explicit TConfig(const Environment& env);

    // The first-start values of the two settings every game receives.
    static constexpr const char* kDefaultGameAccessToken = "5e07c2b9a16f4d38e29b0c7a41d6f853";
    static constexpr const char* kDefaultGameUUID = "c93a6e1f207b4a85b6d3e9f0a2c7185d";
    // The only entry of JREList when no Java runtime is found.
    static QString noJavaFoundText();

    // Reads every key of the settings table (config/SettingsTable.h); an unreadable file leaves the
    // defaults and says why.
    platform::Status Load();
    // Writes every key in the settings table's order, keeping other keys and sections; fails naming the file and
    // the reason when the file cannot be written (or read first: writing over it would lose keys).
    platform::Status Save();

    // Folders.
    QString GetPF() const;    // the program-files folder of the platform layer, with a trailing '/'
    QString GetPF64() const;  // environment variable "ProgramW6432"; empty when not set

    // Per-build files. SaveServerConfig refuses a record whose internalName is not one plain folder
    // name, and creates the build's folder when it is missing. LoadServerConfig gives the coded
    // defaults for a missing file or key, and fails when the file exists but cannot be read (its
    // defaults would describe a build that is not there). LoadConfigs fills LocalList and returns
    // why it left builds out: an unreadable file, or an internalName or JREVersion that is not one
    // plain folder name. SaveConfigs returns what could not be saved. Both lists are the caller's
    // to report (one file error each).
    platform::Status SaveServerConfig(const TMinecraftServer& server);
    platform::Result<TMinecraftServer> LoadServerConfig(const QString& ServerName);
    [[nodiscard]] QStringList LoadConfigs();
    [[nodiscard]] QStringList SaveConfigs(const QList<TMinecraftServer>& servers);
    static QStringList FindDirs(const QString& dir, bool findfile, const QString& findfilename);
    // The per-build file of a build folder name, and its banner path (own folder form).
    QString serverConfigPath(const QString& internalName) const;
    QString serverBannerPath(const QString& internalName) const;

    // Java runtimes.
    void FindAllJRE();

    // Load tells the environment's problems one notice per stored value it did not accept
    // (GameAccessToken, GameUUID, CodePage, ServerPort): the default is used for this run and Save
    // leaves the stored line as the operator wrote it.

    // Fields, in the documented order. Those the settings file keeps get their defaults from the
    // settings table when the constructor loads the file, never from here.
    QString AppName;
    QString AppPath;
    QString AppData;
    QString SkinPath;
    QString SkinLocalPath;
    QString GamePath;
    QString AssetsPath;
    std::unique_ptr<IniFile> ServerConf;
    QString ConfigFileName;
    QString NewsLink;
    QString NewsType;
    QString RssLink;
    QString WebLink;
    int MaxMemory{};
    int PermSize{};
    QString Login;
    QString NickName;
    QString UUID;
    QString JREPath;
    int JREPathId{};
    QStringList JREList;
    bool Is64Bit = false;
    bool isAdmin = false;
    bool allowSoftwareOpenGL{};
    bool UseConcMarkSweepGC{};
    bool CMSIncrementalMode{};
    bool UseAdaptiveSizePolicy{};
    bool UseParNewGC{};
    bool CICompilerCountPerCPU{};
    bool TieredCompilation{};
    quint32 RAMSize = 0;
    QList<TServerList> Servers;
    QString HardwareId;
    QList<TMinecraftServer> LocalList;

    // Settings of our own, stored in section "application" after the documented keys.
    QString ServerHost;     // the account server's host name
    int ServerPort{};  // its port
    QString WebSite;        // the network's web site; the documented defaults derive from it
    QString DnsServer;      // empty: the system resolver
    int CodePage{};    // the ANSI code page of the wire, settings files and logs
    QString GameAccessToken;
    QString GameUUID;
    bool VerifyAll{};  // hash every file of a build at each synchronisation, ignoring the digest cache
    QString UpdateKey;  // the public key launcher releases are signed with (Base64)
    // Files of a download list fetched at once: the one in turn and those after it (1: one at a time).
    int DownloadConnections{};

    // The account server's connection inside TLS (docs/protocol.md); off: plain, as always.
    bool ServerTLS{};
    // The SHA-256 of the server's certificate to trust whoever signed it; empty: the system's store.
    QString ServerTLSPin;

private:
    // One setting of the table read into its field, or its default with a notice when the stored
    // value cannot be used.
    void readSetting(const IniFile& ini, const settings::Setting& s);
    // Every setting of the table from the file's contents (Load without the reading).
    void readSettings(const IniFile& ini);
    // Save on a file's contents as `loaded` read them (Save without the reading).
    platform::Status saveInto(IniFile& ini, const platform::Status& loaded);
    // Creates the folder with its missing parents, or says which folder and why not.
    static platform::Status makeFolder(const QString& path);
    void fileProblem(const QString& reason) const;
    void notice(const QString& text) const;

    Environment m_env;
    // The settings file holds what no settings file holds and could not be moved aside: never written.
    bool m_keepUnreadable = false;
    // Key -> the text of the default used instead of its refused stored value. Save skips the key
    // while its field still holds that default.
    QHash<QString, QString> m_refusedValues;
};
