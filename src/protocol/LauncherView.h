#pragma once

#include "config/MinecraftServer.h"
#include "shell/Pages.h"

#include <QString>
#include <QStringList>

// The main page's control strip as the launcher's logic sees it. The window draws it; a headless
// front end may ignore it. The build box is never shown: it is the list of builds and the choice.
struct MainStrip {
    QString loginText;
    bool loginVisible = true;
    QString passwordText;  // memory only, like TState::Password
    bool passwordVisible = true;
    QStringList nickNames;
    int nickIndex = -1;
    QString nickText;
    bool nickVisible = false;
    bool offlineChecked = false;
    bool offlineVisible = true;
    QString startCaption = QStringLiteral("Вход");
    bool startVisible = true;
    QString onlineText = QStringLiteral("Online :");
    QStringList buildBox;
    int buildIndex = -1;
    QString buildBoxText;
    QString buildHint;
    bool buildBoxVisible = false;

    bool operator==(const MainStrip&) const = default;
};

// The narrow interface through which the logic drives a front end: pages, the error text, the
// control strip, the build panels and the hidden diagnostic memos.
class LauncherView {
public:
    virtual ~LauncherView() = default;

    virtual void ShowPage(Page page) = 0;
    // The error page's HTML (already wrapped); the logic has logged the text and made the page current.
    virtual void setErrorHtml(const QString& html) = 0;
    virtual void stripChanged(const MainStrip& strip) = 0;
    virtual void ClearServersPanels() = 0;
    // `buildIndex` is the build's entry in the build box; `withStart` whether the panel has a start button.
    virtual void AddServersPanels(const TMinecraftServer& build, int buildIndex, bool withStart) = 0;
    // A transport trace line for the hidden memo of the news page (never shown, never saved).
    virtual void appendTransportLog(const QString& line) = 0;
};
