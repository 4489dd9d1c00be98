#pragma once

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
class LauncherController;
class TConfig;
class TFormSize;
class TNewsPane;
class TServerPanelsBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTabBar;

// The pager: a tab strip over a stack of pages. Its own surface (the strip where no tab covers
// it) is the borderless window's handle.
class TPager final : public QWidget {
    Q_OBJECT
public:
    explicit TPager(QWidget* parent);

    int addPage(QWidget* page, const QString& caption);
    QTabBar* tabs() const { return m_tabs; }
    QStackedWidget* stack() const { return m_stack; }

    // Tabs by page index. The bar holds only the visible ones, in page order.
    void setTabVisible(int pageIndex, bool visible);
    bool isTabVisible(int pageIndex) const { return m_visible.value(pageIndex); }
    void setCurrentPage(int pageIndex);
    QStringList visibleCaptions() const;

    bool isMouseDown = false;
    int xMouse = 0;
    int yMouse = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void rebuildTabs();

    QTabBar* m_tabs;
    QStackedWidget* m_stack;
    QStringList m_captions;
    QList<bool> m_visible;
    QList<int> m_tabPages;  // page index of each tab in the bar
    bool m_rebuilding = false;
};

// The launcher's one window, 655x373 and borderless. It is handed the core, draws what the core
// tells it and forwards the player's input as intents; the core runs without it.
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

    void Log(const QString& str);
    void returnVersion(const QString& str);

    // Settings page <-> settings object.
    void ResetConfig();
    void SaveConfig();
    void GenerateMemoCombo();
    void JavaDirChange();

    TServerPanelsBox& ServerBox() { return *m_serverBox; }
    TPager& Pager() { return *m_pager; }
    TNewsPane& NewsPane() { return *m_newsPane; }
    TFormSize& FormSize1() { return *m_formSize; }
    QWidget* page(Page p) const { return m_pages.value(p); }
    Page currentPage() const;

    // How "X" ends the process; tests replace it.
    std::function<void(int)> exitProcess;

private:
    void FormCreate();
    void buildMainPage();
    void buildSettingsPage();
    void buildAboutPage();
    void buildErrorPage();
    void buildStartGamePage();
    void buildUpgradePage();
    void buildSelectPage();
    QWidget* addPage(Page page);
    QLabel* skinLabel(QWidget* parent, const QString& skinName, const QRect& rect);
    // The main page's pictures, waited for before the window is shown; a first start's painted
    // pictures are written afterwards, off the UI thread.
    void applySkins();
    void setSkin(const QString& name, QImage picture);
    // The banner that stands in for a build's picture, once read (or painted and written).
    void applyBanner();
    // The pictures of a page other than the main one, read when it is first shown.
    void showPageSkins(QWidget* page);
    // The buttons of the control strip, as one-line adapters to the controller's intents.
    void btStartClick();
    void ClientStartClick(int buildIndex);
    void isOfflineClick(bool checked);
    void AdvSmoothButton1Click();
    void btCloseClick();
    void btSettingsClick();
    void btSettingsCancelClick();
    void btSettingsSaveClick();
    void StartGamePageShow();
    void btSelectPageOkClick();

    Launcher& m_core;
    TConfig& m_config;
    LauncherController* m_controller;
    std::unique_ptr<Skins> m_skins;
    TPager* m_pager = nullptr;
    QMap<Page, QWidget*> m_pages;
    QMap<QString, QLabel*> m_skinLabels;
    QMap<QString, QFuture<Skins::Picture>> m_firstPageSkins;
    QSet<QString> m_skinsShown;
    QFutureWatcher<QStringList> m_skinWriter;             // problems met writing a first start's pictures
    QFutureWatcher<std::pair<QImage, QString>> m_banner;  // the picture, and a problem writing it
    bool m_bannerApplied = false;
    bool m_applyingStrip = false;

    // Main page.
    TServerPanelsBox* m_serverBox = nullptr;
    QLineEdit* EditLogin = nullptr;
    QLineEdit* EditPassword = nullptr;
    QComboBox* EditNickName = nullptr;
    QCheckBox* isOffline = nullptr;
    QLabel* LabelOnline = nullptr;
    QPushButton* btStart = nullptr;
    QPushButton* btSettings = nullptr;
    QPushButton* btAbout = nullptr;
    QPushButton* AdvSmoothButton1 = nullptr;
    QLabel* labelLogin = nullptr;
    QLabel* labelPassword = nullptr;
    QLabel* labelSignedIn = nullptr;

    // Settings page.
    QComboBox* PermMem = nullptr;
    QComboBox* MaxMem = nullptr;
    QComboBox* JavaDir = nullptr;
    QCheckBox* ConsoleDebug = nullptr;
    QCheckBox* ShowConsole = nullptr;
    QMap<QString, QCheckBox*> m_optionBoxes;
    QCheckBox* useSystemProxies = nullptr;
    QLineEdit* AppKeys = nullptr;

    // Other pages.
    QPlainTextEdit* m_aboutMemo = nullptr;
    QPlainTextEdit* m_newsMemo = nullptr;
    TNewsPane* m_newsPane = nullptr;
    TFormSize* m_formSize = nullptr;
    QPlainTextEdit* Memo4 = nullptr;
    QLabel* ErrorLabel = nullptr;
    QTableWidget* ProcessLogGrid = nullptr;
    QProgressBar* StepProgress = nullptr;
    QWidget* m_gameMessagePanel = nullptr;
    QLabel* m_gameMessage = nullptr;
    QListWidget* SelectListBox = nullptr;
    QPushButton* btSelectPageOk = nullptr;
};
