#include "config/TConfig.h"

#include "config/PathRules.h"
#include "config/SettingsTable.h"
#include "config/UnreadableFile.h"

#include "platform/AnsiCodec.h"
#include "platform/HardwareId.h"
#include "platform/Platform.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>


QString TConfig::noJavaFoundText() {
    return QStringLiteral("Требуется установить JRE");
}

TConfig::TConfig(const Environment& env) : m_env(env) {
    m_hardwareId = env.hardwareId.isEmpty() ? platform::HardwareId() : env.hardwareId;
    m_is64Bit = env.is64Bit < 0 ? platform::Is64Bit() : env.is64Bit != 0;

    Folders& f = m_folders;
    f.AppName = env.appName;
    f.AppPath = env.appPath;
    if (!f.AppPath.endsWith(u'/'))
        f.AppPath += u'/';

    f.AppData = platform::AppData(f.AppPath, f.AppName);
    const platform::Status appData = config::makeFolder(f.AppData);
    if (!appData)
        fileProblem(appData.error());

    f.ConfigFileName = f.AppData + u'/' + f.AppName + QStringLiteral(".ini");
    f.SkinLocalPath = f.AppData + QStringLiteral("/skin/");
    f.AssetsPath = f.AppData + QStringLiteral("/assets");
    f.GamePath = f.AppData + u'/';
    if (appData) {  // otherwise the error above already says why
        if (const platform::Status skin = config::makeFolder(f.SkinLocalPath); !skin)
            fileProblem(skin.error());
    }

    // Before the first read: a file that is no settings file is moved aside, not appended to.
    const config::SetAside aside = config::setAsideUnreadable(f.ConfigFileName, QStringLiteral("Файл настроек"));
    if (!aside.notice.isEmpty())
        fileProblem(aside.notice);
    m_keepUnreadable = !aside.writable;
    // Load then Save on the one reading of the file: nothing has changed it in between.
    IniFile ini(f.ConfigFileName);
    const platform::Status loaded = ini.load();
    readSettings(ini);
    if (!loaded)
        fileProblem(loaded.error());
    if (const platform::Status saved = m_keepUnreadable ? platform::Status{} : saveInto(ini, loaded); !saved)
        fileProblem(saved.error());

    FindAllJRE();
}

void TConfig::fileProblem(const QString& reason) const {
    if (m_env.problems)
        m_env.problems->fileProblem(reason);
    else
        qWarning().noquote() << reason;
}

void TConfig::notice(const QString& text) const {
    if (m_env.problems)
        m_env.problems->notice(text);
    else
        qWarning().noquote() << text;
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

void TConfig::readSetting(const IniFile& ini, const settings::Setting& s) {
    const QString section = QLatin1String(s.readSection ? s.readSection : s.section);
    const QString key = QLatin1String(s.key);
    const QString fallback = s.defaultValue(m_stored.WebSite);
    QString value = fallback;
    if (s.refuse) {
        // A value the operator stored but we cannot use: the default serves this run, and the
        // stored line stays for the operator to mend (a save must not replace it by our default).
        // An empty value counts as missing.
        const QString stored = ini.readString(section, key, QString());
        if (const std::optional<QString> why = stored.isEmpty() ? std::nullopt : s.refuse(stored); why) {
            notice(QStringLiteral("%1: [%2] %3 %4; %5 is used for this run and the stored value is kept")
                       .arg(m_folders.ConfigFileName, section, key, *why,
                            s.secret ? QStringLiteral("the default") : fallback));
            m_refusedValues.insert(key, fallback);
        } else if (!stored.isEmpty()) {
            value = stored;
        }
        switch (s.type) {
        case settings::Type::Text:
            m_stored.*s.text = value;
            break;
        case settings::Type::Number: {
            // The table's check let only a number through, and every default is one.
            m_stored.*s.number = IniFile::parseInteger(value).valueOr(0);
            break;
        }
        case settings::Type::Switch:
            m_stored.*s.on = value == QLatin1String("1");
            break;
        }
        return;
    }
    switch (s.type) {
    case settings::Type::Text:
        m_stored.*s.text = ini.readString(section, key, fallback);
        break;
    case settings::Type::Number:
        m_stored.*s.number = ini.readInteger(section, key, fallback.toInt());
        break;
    case settings::Type::Switch:
        m_stored.*s.on = ini.readBool(section, key, fallback == QLatin1String("1"));
        break;
    }
}

platform::Status TConfig::Load() {
    IniFile ini(m_folders.ConfigFileName);
    const platform::Status readable = ini.load();
    readSettings(ini);
    return readable;
}

void TConfig::readSettings(const IniFile& ini) {
    m_refusedValues.clear();
    // The code page decides how every other value is decoded, so it is applied first; the web
    // defaults derive from the web site setting, so it comes next.
    const QStringList first = {QStringLiteral("CodePage"), QStringLiteral("WebSite")};
    readSetting(ini, *settings::find(first.at(0)));
    platform::setAnsiCodePage(m_stored.CodePage);
    readSetting(ini, *settings::find(first.at(1)));
    for (const settings::Setting& s : settings::table())
        if (!first.contains(QLatin1String(s.key)))
            readSetting(ini, s);
}

platform::Status TConfig::Save() {
    IniFile ini(m_folders.ConfigFileName);
    const platform::Status loaded = ini.load();
    return saveInto(ini, loaded);
}

platform::Status TConfig::saveInto(IniFile& ini, const platform::Status& loaded) {
    // Writing over a file we could not read would drop whatever else it holds.
    if (!loaded)
        return platform::fail(loaded.error() + QStringLiteral("; настройки не сохранены"));
    if (m_keepUnreadable)
        return platform::fail(QStringLiteral("Файл настроек %1 не перезаписан: его не удалось прочитать и отложить")
                                  .arg(m_folders.ConfigFileName));

    for (const settings::Setting& s : settings::table()) {
        if (s.readOnly)
            continue;
        const QString section = QLatin1String(s.section);
        const QString key = QLatin1String(s.key);
        if (s.refuse) {
            // A refused stored value stays as written until its field is given a value of its own.
            const QString value = s.valueIn(m_stored);
            const auto refused = m_refusedValues.constFind(key);
            if (refused == m_refusedValues.cend() || *refused != value)
                ini.writeString(section, key, value);
            continue;
        }
        switch (s.type) {
        case settings::Type::Text:
            ini.writeString(section, key, m_stored.*s.text);
            break;
        case settings::Type::Number:
            ini.writeInteger(section, key, m_stored.*s.number);
            break;
        case settings::Type::Switch:
            ini.writeBool(section, key, m_stored.*s.on);
            break;
        }
    }

    // Every start saves; a file that already says all this is left alone, since a write syncs the
    // disk, which can take longer than the rest of the start.
    if (!ini.changedSinceLoad())
        return {};
    return ini.save();
}

void TConfig::FindAllJRE() {
    m_jreList.clear();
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
        m_jreList << path;
    };

    for (const QString& candidate : platform::javaCandidates(m_env.javaHome, m_env.jvmRoots))
        consider(candidate);

    if (m_jreList.isEmpty()) {
        m_jreList << noJavaFoundText();
        return;
    }
    m_stored.JREPathId = 0;
    for (int i = 0; i < m_jreList.size(); ++i) {
        if (m_jreList.at(i).compare(m_stored.JREPath, Qt::CaseInsensitive) == 0) {
            m_stored.JREPathId = i;
            break;
        }
    }
}

PageSettings TConfig::page() const {
    PageSettings values;
    values.javaRuntimes = m_jreList;
    values.javaIndex = m_stored.JREPathId;
    values.permSize = m_stored.PermSize;
    values.maxMemory = m_stored.MaxMemory;
    for (const settings::Setting* o : settings::pageSwitches())
        values.switches.insert(QLatin1String(o->key), m_stored.*o->on);
    return values;
}

void TConfig::setAccount(const QString& login, const QString& nickName) {
    m_stored.Login = login;
    m_stored.NickName = nickName;
}

void TConfig::setUuid(const QString& uuid) {
    m_stored.UUID = uuid;
}

void TConfig::setPage(const PageSettings& values) {
    m_jreList = values.javaRuntimes;
    m_stored.JREPathId = values.javaIndex;
    m_stored.JREPath = values.javaRuntimes.value(values.javaIndex);
    m_stored.PermSize = values.permSize;
    m_stored.MaxMemory = values.maxMemory;
    for (const settings::Setting* o : settings::pageSwitches())
        if (const auto on = values.switches.constFind(QLatin1String(o->key)); on != values.switches.cend())
            m_stored.*o->on = *on;
}
