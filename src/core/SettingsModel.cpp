#include "core/SettingsModel.h"

#include "config/SettingsTable.h"
#include "config/TConfig.h"
#include "core/Launcher.h"

PageSettings SettingsModel::stored() const {
    const TConfig& config = m_core.config();
    PageSettings values;
    values.javaRuntimes = config.JREList;
    values.javaIndex = config.JREPathId;
    values.permSize = config.PermSize;
    values.maxMemory = config.MaxMemory;
    for (const settings::Setting* o : settings::pageSwitches())
        values.switches.insert(QLatin1String(o->key), config.*o->on);
    return values;
}

bool SettingsModel::is64Bit() const {
    return m_core.config().Is64Bit;
}

QString SettingsModel::storedLogin() const {
    return m_core.config().Login;
}

void SettingsModel::resetAccount() {
    const TConfig& config = m_core.config();
    m_core.setLoginText(config.Login);
    m_core.setNickText(config.NickName.isEmpty() ? config.Login : config.NickName);
}

QString SettingsModel::problem(const PageSettings& values) const {
    if (values.javaIndex < -1 || values.javaIndex >= values.javaRuntimes.size())
        return QStringLiteral("выбранной среды Java нет в списке");
    if (values.permSize < -1 || values.maxMemory < -1)
        return QStringLiteral("размер памяти не выбран из списка");
    for (auto it = values.switches.cbegin(); it != values.switches.cend(); ++it) {
        const settings::Setting* s = settings::find(it.key());
        if (!s || s->pageRow < 0)
            return QStringLiteral("ключа запуска «%1» нет на странице настроек").arg(it.key());
    }
    return {};
}

bool SettingsModel::save(const PageSettings& values) {
    if (const QString why = problem(values); !why.isEmpty()) {
        m_core.reporter().ShowError(QStringLiteral("Настройки не сохранены:<br />") + why.toHtmlEscaped());
        return false;
    }
    return m_core.saveSettings(values);
}

GameOptions& SettingsModel::runOptions() {
    return m_core.gameOptions();
}
