/*
 * Gives each page its caption and its name, and wraps an error text for display. Neither switch
 * has a default, so a compiler that warns about unhandled enumerators can point to a page added to
 * the enum but not here.
 */
#include "shell/Pages.h"

#include "platform/BuildInfo.h"

QString pageCaption(Page page) {
    switch (page) {
        case Page::MainPage:
            return QStringLiteral("Minecraft Launcher v") + QLatin1String(buildinfo::kVersion);
        case Page::SettingsPage:
            return QStringLiteral("Настройки");
        case Page::AboutPage:
            return QStringLiteral("О программе");
        case Page::ErrorPage:
            return QStringLiteral("Error");
        case Page::UpgradePage:
            return QStringLiteral("Update Progress");
        case Page::StartGamePage:
            return QStringLiteral("Start Game");
        case Page::AdvNews:
            return QStringLiteral("News");
        case Page::SelectPage:
            return QStringLiteral("Выбор файлов");
    }
    // Reached only by a value that is no enumerator, such as a cast integer.
    return {};
}

// The result is the enumerator's own spelling, not the caption: AdvNews gives "AdvNews" here and
// "News" from pageCaption.
QString pageName(Page page) {
    switch (page) {
        case Page::MainPage:
            return QStringLiteral("MainPage");
        case Page::SettingsPage:
            return QStringLiteral("SettingsPage");
        case Page::AboutPage:
            return QStringLiteral("AboutPage");
        case Page::ErrorPage:
            return QStringLiteral("ErrorPage");
        case Page::UpgradePage:
            return QStringLiteral("UpgradePage");
        case Page::StartGamePage:
            return QStringLiteral("StartGamePage");
        case Page::AdvNews:
            return QStringLiteral("AdvNews");
        case Page::SelectPage:
            return QStringLiteral("SelectPage");
    }
    return {};
}

// The text goes in unescaped so that its "<br />" breaks work; outside words in it must be escaped
// beforehand, as ShowFileErrors does.
QString errorPageHtml(const QString& text) {
    return QStringLiteral("<P align=\"center\"><FONT color=\"#FF0000\" size=\"16\"><B>") + text +
           QStringLiteral("</B></FONT></P>");
}
