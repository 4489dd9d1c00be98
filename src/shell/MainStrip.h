#pragma once

#include <QString>
#include <QStringList>

// The main page's control strip as the launcher's logic sees it. The window draws it; a headless
// front end may ignore it. The build box is never shown: it is the list of builds and the choice.
struct MainStrip {
    QString loginText;
    bool loginVisible = true;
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
