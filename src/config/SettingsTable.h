#pragma once

#include <QList>
#include <QString>

#include <optional>

struct StoredSettings;

// Every setting the settings file keeps, declared once: where it is stored, its type, its default
// and, for the launch switches, the text the game's command line gets and the settings page's
// caption. Load, Save, the settings page and the launch string all read this table, so a setting
// cannot drift between them.
namespace settings {

enum class Type { Text, Number, Switch };

struct Setting {
    const char* section;  // where Save writes it
    const char* key;
    Type type;
    // The field it fills; exactly one is set, the one of `type`.
    QString StoredSettings::*text = nullptr;
    int StoredSettings::*number = nullptr;
    bool StoredSettings::*on = nullptr;
    // The default as the file would hold it ("1" for a switch that is on); with `afterWebSite` it
    // follows the WebSite setting, with `buildDefault` it comes from the build's configuration.
    const char* defaultText = "";
    bool afterWebSite = false;
    QString (*buildDefault)() = nullptr;
    // Why a stored value cannot be used (nullopt: it can). Such a value leaves the default in use
    // and the stored line untouched until the field gets a value of its own.
    std::optional<QString> (*refuse)(const QString& stored) = nullptr;
    // A credential: a notice never repeats its stored text or its default.
    bool secret = false;
    // Read from another section than the one it is written to (kept as the file format has it).
    const char* readSection = nullptr;
    // Read only: never written by Save.
    bool readOnly = false;
    // A launch switch: what the game's command line gets while it is on, and its row on the
    // settings page (top to bottom) with its caption.
    const char* commandLine = nullptr;
    int pageRow = -1;
    const char* caption = nullptr;

    // The default, for a file whose WebSite setting is `webSite`.
    QString defaultValue(const QString& webSite) const;
    // The field's current value as the file would hold it.
    QString valueIn(const StoredSettings& values) const;
};

// In the order Save writes the keys.
const QList<Setting>& table();
const Setting* find(const QString& key);

// The launch switches in the order of the command line, and in the order of the settings page.
QList<const Setting*> launchSwitches();
QList<const Setting*> pageSwitches();

}  // namespace settings
