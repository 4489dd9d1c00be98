#pragma once

#include "config/MinecraftServer.h"
#include "shell/MainStrip.h"
#include "shell/Pages.h"
#include "shell/Task.h"

#include <QString>
#include <QStringList>

// The narrow interface through which the core drives a front end: pages, errors, progress, the
// control strip, the build panels and the hidden diagnostic memos. The window draws them; the
// headless front end prints what a terminal needs and ignores the rest.
class LauncherView {
public:
    virtual ~LauncherView() = default;

    virtual void ShowPage(Page page) = 0;
    // An error the error reporter has logged: the system's text, HTML with "<br />" breaks. The
    // window makes its error page current with it.
    virtual void showError(const QString& text) = 0;
    // Where the running task stands (the upgrade page's grid and bar in the window).
    virtual void showProgress(const TaskProgress& progress) = 0;
    virtual void stripChanged(const MainStrip& strip) = 0;
    virtual void ClearServersPanels() = 0;
    // `buildIndex` is the build's entry in the build box; `withStart` whether the panel has a start button.
    virtual void AddServersPanels(const TMinecraftServer& build, int buildIndex, bool withStart) = 0;
    // A transport trace line for the hidden memo of the news page (never shown, never saved).
    virtual void appendTransportLog(const QString& line) = 0;

    // The game session. A front end that has no use for one leaves it empty.
    // The mod selection page's check list: the build's optional mods and which are checked.
    virtual void showModSelection(const QStringList& /*mods*/, const QList<bool>& /*checked*/) {}
    // The start page's message (HTML) with the player's name.
    virtual void showGameMessage(const QString& /*html*/) {}
    // One console chunk for the start page's memo, and whether the memo is to be visible.
    virtual void showConsole(const QString& /*chunk*/, bool /*visible*/) {}
};

// What the core draws on before a front end is attached: nothing.
LauncherView& noView();
