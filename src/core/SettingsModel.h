#pragma once

#include "config/TConfig.h"

#include <QString>

class LauncherParts;
struct GameOptions;

// The settings page's model: it reads the stored values from the settings object, checks what the
// page hands back and saves it through the core, so the page never touches the settings object.
class SettingsModel final {
public:
    explicit SettingsModel(LauncherParts& core) : m_core(core) {}

    PageSettings stored() const;
    // The machine runs 64-bit programs: larger memory sizes are offered.
    bool is64Bit() const;
    // The login as the settings file keeps it.
    QString storedLogin() const;
    // Puts the control strip's login and nickname back as the settings file keeps them.
    void resetAccount();
    // Why the page's values cannot be stored; empty when they can.
    QString problem(const PageSettings& values) const;
    // Saves the values with the strip's login and nickname; false, with the reason shown, when
    // they are refused or the file cannot be written.
    bool save(const PageSettings& values);
    // The page's values that are never stored.
    GameOptions& runOptions();

private:
    LauncherParts& m_core;
};
