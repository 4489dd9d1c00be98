/*
 * Keeps no copy of any setting: reads ask the core's settings object afresh, and the run options
 * go out by reference, so edits reach the game session directly. A save runs the check first and
 * reaches the core only when no reason comes back. A refusal shows that reason and stores nothing.
 */
#include "core/SettingsModel.h"

#include "config/SettingsTable.h"
#include "core/private/LauncherParts.h"

PageSettings SettingsModel::stored() const {
    return m_core.config().page();
}

bool SettingsModel::is64Bit() const {
    return m_core.config().Is64Bit();
}

QString SettingsModel::storedLogin() const {
    return m_core.config().stored().Login;
}

void SettingsModel::resetAccount() {
    const StoredSettings& stored = m_core.config().stored();
    m_core.controller().setLoginText(stored.Login);
    m_core.controller().setNickText(stored.NickName.isEmpty() ? stored.Login : stored.NickName);
}

QString SettingsModel::problem(const PageSettings& values) const {
    // The value -1 passes even with an empty list; with three runtimes, -1 to 2 pass and 3 is
    // refused.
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
        // The reason can quote a key from the page's values, so it is escaped before joining the
        // markup.
        m_core.reporter().ShowError(QStringLiteral("Настройки не сохранены:<br />") + why.toHtmlEscaped());
        return false;
    }
    return m_core.saveSettings(values);
}

GameOptions& SettingsModel::runOptions() {
    return m_core.game().options();
}
