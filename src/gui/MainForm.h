#pragma once

#include "core/SettingsModel.h"
#include "gui/Skins.h"
#include "shell/LauncherView.h"
#include "shell/Pages.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QMap>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>

class Launcher;
class TAboutPage;
class TErrorPage;
class TFormSize;
class TGameStartPage;
class TMainPage;
class TModSelectionPage;
class TNewsPane;
class TPager;
class TServerPanelsBox;
class TSettingsPage;
class TUpgradePage;
class QLabel;
class QPlainTextEdit;

// The launcher's one window, 655x373 and borderless. It is handed the core, switches between its
// pages, hands each what the core tells it and forwards the player's input as intents; the core
// runs without it.
class TMainForm final : public QWidget, public LauncherView {
    Q_OBJECT
public:
    explicit TMainForm(Launcher& core, QWidget* parent = nullptr);
    ~TMainForm() override;

    // LauncherView
    void ShowPage(Page page) override;
    void showError(const QString& text) override;
    void showProgress(const TaskProgress& progress) override;
    void stripChanged(const MainStrip& strip) override;
    void ClearServersPanels() override;
    void AddServersPanels(const TMinecraftServer& build, int buildIndex, bool withStart) override;
    void appendTransportLog(const QString& line) override;
    void showModSelection(const QStringList& mods, const QList<bool>& checked) override;
    void showGameMessage(const QString& html) override;
    void showConsole(const QString& chunk, bool visible) override;

    // Puts the settings page and the login back as the settings file keeps them.
    void ResetConfig();

    TServerPanelsBox& ServerBox();
    TPager& Pager() { return *m_pager; }
    TNewsPane& NewsPane() { return *m_newsPane; }
    TFormSize& FormSize1() { return *m_formSize; }
    QWidget* page(Page p) const { return m_pages.value(p); }
    Page currentPage() const;

    // How "X" ends the process; tests replace it.
    std::function<void(int)> exitProcess;

private:
    void FormCreate();
    void buildPages();
    void addPage(Page page, QWidget* widget);
    // The main page's pictures, waited for before the window is shown; a first start's painted
    // pictures are written afterwards, off the UI thread.
    void applySkins();
    void setSkin(const QString& name, QImage picture);
    // The banner that stands in for a build's picture, once read (or painted and written).
    void applyBanner();
    // The pictures of a page other than the main one, read when it is first shown.
    void showPageSkins(QWidget* page);
    void btCloseClick();
    void btSettingsSaveClick();

    Launcher& m_core;
    SettingsModel m_settings;
    std::unique_ptr<Skins> m_skins;
    TPager* m_pager = nullptr;
    QMap<Page, QWidget*> m_pages;
    QMap<QString, QLabel*> m_skinLabels;
    QMap<QString, QFuture<Skins::Picture>> m_firstPageSkins;
    QSet<QString> m_skinsShown;
    QFutureWatcher<QStringList> m_skinWriter;             // problems met writing a first start's pictures
    QFutureWatcher<std::pair<QImage, QString>> m_banner;  // the picture, and a problem writing it
    bool m_bannerApplied = false;

    TMainPage* m_mainPage = nullptr;
    TSettingsPage* m_settingsPage = nullptr;
    TErrorPage* m_errorPage = nullptr;
    TUpgradePage* m_upgradePage = nullptr;
    TGameStartPage* m_gameStartPage = nullptr;
    TModSelectionPage* m_selectPage = nullptr;
    TNewsPane* m_newsPane = nullptr;
    QPlainTextEdit* m_newsMemo = nullptr;
    TFormSize* m_formSize = nullptr;
};
