#pragma once

#include "config/BuildFiles.h"
#include "config/IniFile.h"
#include "config/StoredSettings.h"
#include "platform/Result.h"
#include "platform/System.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace settings {
struct Setting;
}

// What the settings page shows and saves, in the settings object's terms.
struct PageSettings {
    QStringList javaRuntimes;  // the Java runtimes found; the chosen one is javaIndex's
    int javaIndex = -1;
    // Positions in the memory lists (config/MemoryLists.h); -1: none chosen.
    int permSize = -1;
    int maxMemory = -1;
    // Key of each launch switch on the page (settings::pageSwitches) -> on.
    QHash<QString, bool> switches;
};

// The launcher's settings object: the application's name and folders, the machine identifier, the
// Java runtimes found and the settings file. The running session is not here (shell/SessionState.h),
// nor are the builds on disk (config/BuildFiles.h). One instance, owned by the composition root,
// which alone changes it (through the named setters below) and hands every other part a copy of
// the values it needs; used on the UI thread only.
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

    // The application's name and folders, fixed by the environment at construction.
    struct Folders {
        QString AppName;         // executable name without extension
        QString AppPath;         // ends with '/'
        QString AppData;         // the data folder: AppPath and AppName, no trailing '/'
        QString GamePath;        // the folder of all builds: AppData and a '/'
        QString SkinLocalPath;   // the skin folder, ending with '/'
        QString AssetsPath;      // the shared assets folder, no trailing '/'
        QString ConfigFileName;  // the settings file
    };
    const Folders& folders() const { return m_folders; }
    // The per-build files under GamePath.
    BuildFiles buildFiles() const { return BuildFiles(m_folders.GamePath); }
    const QString& HardwareId() const { return m_hardwareId; }
    bool Is64Bit() const { return m_is64Bit; }
    // The Java runtimes found (or the one entry noJavaFoundText()), as the settings page lists them.
    const QStringList& JREList() const { return m_jreList; }
    QString GetPF() const;    // the program-files folder of the platform layer, with a trailing '/'
    QString GetPF64() const;  // environment variable "ProgramW6432"; empty when not set

    // What the settings file keeps, as last loaded or set.
    const StoredSettings& stored() const { return m_stored; }
    // The settings page's part of it.
    PageSettings page() const;

    // Named setters, for the owner; Save writes what they set.
    // The login and nickname a session started with.
    void setAccount(const QString& login, const QString& nickName);
    // The account identifier a login received.
    void setUuid(const QString& uuid);
    // The settings page's values: the runtime list it showed, the chosen runtime, the memory
    // positions and its launch switches (a switch it does not name keeps its value).
    void setPage(const PageSettings& values);

    // Reads every key of the settings table (config/SettingsTable.h); an unreadable file leaves the
    // defaults and says why. It tells the environment's problems one notice per stored value it did
    // not accept (GameAccessToken, GameUUID, CodePage, ServerPort): the default is used for this
    // run and Save leaves the stored line as the operator wrote it.
    platform::Status Load();
    // Writes every key in the settings table's order, keeping other keys and sections; fails naming
    // the file and the reason when the file cannot be written (or read first: writing over it
    // would lose keys).
    platform::Status Save();

private:
    // One setting of the table read into its field, or its default with a notice when the stored
    // value cannot be used.
    void readSetting(const IniFile& ini, const settings::Setting& s);
    // Every setting of the table from the file's contents (Load without the reading).
    void readSettings(const IniFile& ini);
    // Save on a file's contents as `loaded` read them (Save without the reading).
    platform::Status saveInto(IniFile& ini, const platform::Status& loaded);
    // Fills JREList and fixes JREPathId; the end of construction.
    void FindAllJRE();
    void fileProblem(const QString& reason) const;
    void notice(const QString& text) const;

    // Test code may set any stored value (config/private/TConfigTestAccess.h); the product only
    // through the named setters.
    friend struct TConfigTestAccess;

    Environment m_env;
    Folders m_folders;
    QString m_hardwareId;
    bool m_is64Bit = false;
    QStringList m_jreList;
    StoredSettings m_stored;
    // The settings file holds what no settings file holds and could not be moved aside: never written.
    bool m_keepUnreadable = false;
    // Key -> the text of the default used instead of its refused stored value. Save skips the key
    // while its field still holds that default.
    QHash<QString, QString> m_refusedValues;
};
