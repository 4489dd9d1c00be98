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
class TFormSize;
class TMainPage;
class TNewsPane;
class TPager;
class TServerPanelsBox;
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
    TNewsPane& NewsPane();
    TFormSize& FormSize1() { return *m_formSize; }
    // The place of a page in the pager, whether or not its content has been built yet.
    QWidget* page(Page p) const { return m_pages.value(p).holder; }
    // Whether the page's content exists: only the main page's does until another is needed.
    bool isPageBuilt(Page p) const { return m_pages.value(p).content != nullptr; }
    Page currentPage() const;

    // How "X" ends the process; tests replace it.
    std::function<void(int)> exitProcess;

private:
    // A page of the pager. Its content is made by `make` the first time the page is shown or
    // handed something to show; until then the pager holds an empty widget in its place.
    struct PageSlot {
        QWidget* holder = nullptr;
        QWidget* content = nullptr;
        std::function<QWidget*()> make;
    };

    void FormCreate();
    void buildPages();
    void addPage(Page page, std::function<QWidget*()> make);
    QWidget* built(Page page);
    template <typename T>
    T* built(Page page) {
        return static_cast<T*>(built(page));
    }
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
    SettingsModel& m_settings;
    std::unique_ptr<Skins> m_skins;
    TPager* m_pager = nullptr;
    QMap<Page, PageSlot> m_pages;
    QMap<QString, QLabel*> m_skinLabels;
    QMap<QString, QFuture<Skins::Picture>> m_firstPageSkins;
    QSet<QString> m_skinsShown;
    QFutureWatcher<QStringList> m_skinWriter;             // problems met writing a first start's pictures
    QFutureWatcher<std::pair<QImage, QString>> m_banner;  // the picture, and a problem writing it
    bool m_bannerApplied = false;

    TMainPage* m_mainPage = nullptr;
    TNewsPane* m_newsPane = nullptr;
    QPlainTextEdit* m_newsMemo = nullptr;
    QStringList m_transportLog;  // lines that came before the news page was built
    bool m_newsUsable = true;    // not while the settings page is open, even under the news tab
    TFormSize* m_formSize = nullptr;
};
