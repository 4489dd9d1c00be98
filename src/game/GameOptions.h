#pragma once

#include <QString>

// The settings page's values that are never stored: they start from the page's own defaults at
// every launch and are read when the game starts and while it runs. The window keeps them in step
// with its boxes; the headless front end leaves the defaults.
struct GameOptions {
    bool ConsoleDebug = false;  // "Дебаг консоли": the build's console log
    bool ShowConsole = false;  // "Отображение окна консоли (будет пустым)": the console memo
    bool useSystemProxies = false;  // a Java option
    QString AppKeys;                // extra Java options as free text ("Строкой")
};
