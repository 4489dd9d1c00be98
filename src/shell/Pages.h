#pragma once

#include <QString>

// The pages of the window's pager. StatusPage is never made current and is not built.
enum class Page {
    MainPage,
    SettingsPage,
    AboutPage,
    ErrorPage,
    UpgradePage,
    StartGamePage,
    AdvNews,
    SelectPage,
};

inline constexpr Page kAllPages[] = {Page::MainPage,    Page::SettingsPage,  Page::AboutPage, Page::ErrorPage,
                                     Page::UpgradePage, Page::StartGamePage, Page::AdvNews,   Page::SelectPage};

QString pageCaption(Page page);
QString pageName(Page page);

// The HTML that the error page shows for a text (which may hold "<br />" breaks).
QString errorPageHtml(const QString& text);
