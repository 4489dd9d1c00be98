#include "gui/MainForm.h"

#include "core/Launcher.h"
#include "gui/FormSize.h"
#include "gui/GameStartPage.h"
#include "gui/MainPage.h"
#include "gui/MessagePages.h"
#include "gui/ModSelectionPage.h"
#include "gui/NewsPane.h"
#include "gui/PageParts.h"
#include "gui/Pager.h"
#include "gui/ServerPanels.h"
#include "gui/SettingsPage.h"
#include "gui/SkinArt.h"
#include "gui/Skins.h"
#include "gui/Theme.h"
#include "gui/UpgradePage.h"
#include "news/News.h"
#include "platform/BuildInfo.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const QString kBanner = QStringLiteral("baner");

constexpr int kWindowWidth = 655;
constexpr int kWindowHeight = 373;
constexpr int kTransportLogLines = 5000;  // as many as the memo keeps

}  // namespace

TMainForm::TMainForm(Launcher& core, QWidget* parent)
    : QWidget(parent),
      m_core(core),
      m_settings(core.settingsPage()),
      m_skins(std::make_unique<Skins>(core.skinFolder(), &builtInSkin)) {
    exitProcess = [](int code) {
        // Ends at once, as a player expects of "X": no clean-up, and a running game, being a
        // process of its own, keeps running.
        std::fflush(nullptr);
        std::_Exit(code);
    };
    FormCreate();
    core.attach(*this);
    // The update's script has started: it waits for this process to end.
    connect(&core, &Launcher::updateInstalled, this, [this] {
        close();
        exitProcess(0);
    });
}

TMainForm::~TMainForm() {
    // The writer reads the skin painter, which goes with this window.
    m_skinWriter.waitForFinished();
    m_banner.waitForFinished();
    for (QFuture<Skins::Picture>& f : m_firstPageSkins)
        f.waitForFinished();
}

void TMainForm::FormCreate() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setPalette(theme::palette());
    setStyleSheet(theme::styleSheet());

    // The main page's pictures are read (a first start: painted) on other threads while the
    // widgets are built; the window waits for these only (applySkins). The banner is needed once
    // the build list is there, which is never before the window is shown.
    for (const QString& name : Skins::firstPageNames()) {
        m_skinsShown.insert(name);
        m_firstPageSkins.insert(name, QtConcurrent::run([skins = m_skins.get(), name] { return skins->read(name); }));
    }
    connect(&m_banner, &QFutureWatcher<std::pair<QImage, QString>>::finished, this, &TMainForm::applyBanner);
    m_banner.setFuture(QtConcurrent::run([skins = m_skins.get()] {
        Skins::Picture picture = skins->read(kBanner);
        const platform::Status written = picture.painted ? skins->write(kBanner, picture.image) : platform::Status();
        QString problem = written ? QString() : written.error();
        return std::pair<QImage, QString>(std::move(picture.image), std::move(problem));
    }));
    connect(&m_skinWriter, &QFutureWatcher<QStringList>::finished, this, [this] {
        for (const QString& problem : m_skinWriter.result())
            m_core.logError(problem);
    });

    m_pager = new TPager(this);
    m_pager->setGeometry(0, 2, kWindowWidth, kWindowHeight);
    buildPages();

    auto* btClose = pageparts::button(this, QStringLiteral("btClose"), QStringLiteral("X"), QRect(635, 0, 20, 22));
    auto* btMinimize =
        pageparts::button(this, QStringLiteral("btMinimize"), QStringLiteral("_"), QRect(609, 0, 20, 22));
    connect(btClose, &QPushButton::clicked, this, &TMainForm::btCloseClick);
    connect(btMinimize, &QPushButton::clicked, this, &QWidget::showMinimized);

    // 1-3: memos hidden, caption, the window exactly the pager's size, the main page current.
    setWindowTitle(QStringLiteral("Minecraft Launcher v") + QLatin1String(buildinfo::kVersion));
    setFixedSize(kWindowWidth, kWindowHeight);
    ShowPage(Page::MainPage);
    m_pager->isMouseDown = false;

    // 4: the settings controls.
    ResetConfig();

    // 5: the news, fetched without holding up the window.
    m_core.news().refresh();

    // 6-7, the connection and the folder of all builds, are the core's (Launcher::start).

    // 9-10: skins, and the background of the build panel area.
    applySkins();

    // The placement memory, in the launcher's settings file; centred until it remembers a place.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_formSize = *TFormSize::Create(this);
    m_formSize->setObjectName(QStringLiteral("FormSize1"));
    m_formSize->Magnet = true;
    m_formSize->MagnetDistance = 32;
    m_formSize->SaveName = m_core.settingsFile();
    m_formSize->SaveKey = QStringLiteral("MainForm");
    m_formSize->onProblem = [this](const QString& problem) { m_core.logError(problem); };
    m_formSize->Loaded();
}

void TMainForm::buildPages() {
    // Pages are added in tab order. Only the main page is built before the window is shown: the
    // others cost widgets, style-sheet polish and memory that a player who never opens them should
    // not pay for at start.
    addPage(Page::MainPage, [this] {
        m_mainPage = new TMainPage(m_core);
        connect(m_mainPage, &TMainPage::settingsClicked, this, [this] { ShowPage(Page::SettingsPage); });
        connect(m_mainPage, &TMainPage::aboutClicked, this, [this] { ShowPage(Page::AboutPage); });
        return m_mainPage;
    });
    addPage(Page::SettingsPage, [this] {
        auto* settings = new TSettingsPage(m_settings);
        connect(settings, &TSettingsPage::cancelClicked, this, [this] {
            ResetConfig();
            ShowPage(Page::MainPage);
        });
        connect(settings, &TSettingsPage::saveClicked, this, &TMainForm::btSettingsSaveClick);
        settings->reset();
        return settings;
    });
    addPage(Page::AboutPage, [this] {
        auto* about = new TAboutPage;
        connect(about, &TAboutPage::closeClicked, this, [this] { ShowPage(Page::MainPage); });
        return about;
    });
    addPage(Page::ErrorPage, [this] {
        auto* error = new TErrorPage;
        connect(error, &TErrorPage::closeClicked, this, [this] { ShowPage(Page::MainPage); });
        return error;
    });
    addPage(Page::UpgradePage, [] { return new TUpgradePage; });
    addPage(Page::StartGamePage, [] { return new TGameStartPage; });
    addPage(Page::AdvNews, [this] {
        auto* news = new QWidget;
        m_newsPane = new TNewsPane(m_core.news(), news);
        m_newsPane->NewsWb()->setEnabled(m_newsUsable);
        m_newsMemo = pageparts::hiddenMemo(news, QStringLiteral("NewsLogMemo"));
        pageparts::hiddenMemo(news, QStringLiteral("NewsMemo"));
        for (const QString& line : std::exchange(m_transportLog, {}))
            m_newsMemo->appendPlainText(line);
        return news;
    });
    addPage(Page::SelectPage, [this] {
        auto* select = new TModSelectionPage;
        connect(select, &TModSelectionPage::chosen, this,
                [this](const QList<bool>& checked) { m_core.chooseMods(checked); });
        return select;
    });
    built(Page::MainPage);
    // The tabs switch the stack themselves; a page reached that way is built as it comes up, before
    // anything is painted.
    connect(m_pager->stack(), &QStackedWidget::currentChanged, this, [this] { showPageSkins(built(currentPage())); });
}

void TMainForm::addPage(Page p, std::function<QWidget*()> make) {
    auto* holder = new QWidget;
    holder->setObjectName(pageName(p));
    m_pages.insert(p, PageSlot{holder, nullptr, std::move(make)});
    m_pager->addPage(holder, pageCaption(p));
}

QWidget* TMainForm::built(Page p) {
    PageSlot& slot = m_pages[p];
    if (slot.content)
        return slot.content;
    slot.content = slot.make();
    auto* fill = new QVBoxLayout(slot.holder);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(slot.content);
    // A holder on screen would show its new child only on the next turn of the event loop.
    slot.content->show();
    for (QLabel* label : slot.content->findChildren<QLabel*>())
        if (const QString name = pageparts::skinName(label); !name.isEmpty())
            m_skinLabels.insert(name, label);
    return slot.content;
}

void TMainForm::applySkins() {
    QList<std::pair<QString, QImage>> painted;
    for (const QString& name : Skins::firstPageNames()) {
        Skins::Picture picture = m_firstPageSkins.value(name).result();
        if (picture.painted)
            painted.append({name, picture.image});
        setSkin(name, std::move(picture.image));
    }
    m_firstPageSkins.clear();
    // The other pages' pictures wait for their page. A first start writes every picture now, so
    // that an administrator finds them all in the skin folder, but after the window is shown and
    // off the UI thread: the painted ones above, then the others, one at a time.
    QStringList missing;
    for (const QString& name : Skins::names())
        if (!Skins::firstPageNames().contains(name) && name != kBanner && !QFileInfo::exists(m_skins->path(name)))
            missing.append(name);
    if (painted.isEmpty() && missing.isEmpty())
        return;
    m_skinWriter.setFuture(QtConcurrent::run([skins = m_skins.get(), painted, missing] {
        QStringList problems;
        const auto keep = [&problems](const platform::Status& written) {
            if (!written)
                problems.append(written.error());
        };
        for (const auto& [name, image] : painted)
            keep(skins->write(name, image));
        for (const QString& name : missing) {
            const Skins::Picture picture = skins->read(name);
            if (picture.painted)
                keep(skins->write(name, picture.image));
        }
        return problems;
    }));
}

void TMainForm::setSkin(const QString& name, QImage picture) {
    if (name == QLatin1String("ServerListFon"))
        ServerBox().setBackground(std::move(picture));
    else if (name == QLatin1String("baner"))
        ServerBox().setFallbackBanner(picture);
    // Moved, so that the pixmap takes the picture's memory instead of a copy of it.
    if (QLabel* label = m_skinLabels.value(name))
        label->setPixmap(QPixmap::fromImage(std::move(picture)));
}

void TMainForm::applyBanner() {
    if (m_bannerApplied)
        return;
    m_bannerApplied = true;
    const auto [picture, problem] = m_banner.result();
    setSkin(kBanner, picture);
    if (!problem.isEmpty())
        m_core.logError(problem);
}

void TMainForm::showPageSkins(QWidget* page) {
    for (auto it = m_skinLabels.cbegin(); it != m_skinLabels.cend(); ++it) {
        if (m_skinsShown.contains(it.key()) || !page->isAncestorOf(it.value()))
            continue;
        m_skinsShown.insert(it.key());
        // A first start may still be writing it; its file is read once it is there.
        m_skinWriter.waitForFinished();
        it.value()->setPixmap(QPixmap::fromImage(std::move(m_skins->read(it.key()).image)));
    }
}

Page TMainForm::currentPage() const {
    QWidget* current = m_pager->stack()->currentWidget();
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (it.value().holder == current)
            return it.key();
    return Page::MainPage;
}

void TMainForm::ShowPage(Page page) {
    if (!m_pages.contains(page))
        return;
    QWidget* content = built(page);
    const int index = m_pager->stack()->indexOf(this->page(page));
    const int newsIndex = m_pager->stack()->indexOf(this->page(Page::AdvNews));
    showPageSkins(content);
    m_pager->setCurrentPage(index);
    m_pager->setTabVisible(index, true);
    for (int i = 0; i < m_pager->stack()->count(); ++i)
        if (i != index && i != newsIndex)
            m_pager->setTabVisible(i, false);
    if (page == Page::StartGamePage)
        built<TGameStartPage>(page)->centreMessage();
    // The news stays out of reach while the settings are being edited.
    m_newsUsable = page != Page::SettingsPage;
    if (m_newsPane)
        m_newsPane->NewsWb()->setEnabled(m_newsUsable);
    update();
}

void TMainForm::showError(const QString& text) {
    ShowPage(Page::ErrorPage);
    built<TErrorPage>(Page::ErrorPage)->showError(text);
}

void TMainForm::showProgress(const TaskProgress& progress) {
    built<TUpgradePage>(Page::UpgradePage)->showProgress(progress);
}

void TMainForm::stripChanged(const MainStrip& strip) {
    m_mainPage->stripChanged(strip);
}

void TMainForm::ClearServersPanels() {
    ServerBox().ClearServersPanels();
}

void TMainForm::AddServersPanels(const TMinecraftServer& build, int buildIndex, bool withStart) {
    // A build without a picture of its own shows the banner, which is read by now but for a race.
    m_banner.waitForFinished();
    applyBanner();
    m_mainPage->serverBox().AddServersPanels(build, buildIndex, withStart);
}

void TMainForm::appendTransportLog(const QString& line) {
    if (m_newsMemo) {
        m_newsMemo->appendPlainText(line);
        return;
    }
    m_transportLog.append(line);
    if (m_transportLog.size() > kTransportLogLines)
        m_transportLog.removeFirst();
}

void TMainForm::showModSelection(const QStringList& mods, const QList<bool>& checked) {
    built<TModSelectionPage>(Page::SelectPage)->showModSelection(mods, checked);
}

void TMainForm::showGameMessage(const QString& html) {
    built<TGameStartPage>(Page::StartGamePage)->showGameMessage(html);
}

void TMainForm::showConsole(const QString& chunk, bool visible) {
    built<TGameStartPage>(Page::StartGamePage)->showConsole(chunk, visible);
}

TServerPanelsBox& TMainForm::ServerBox() {
    return m_mainPage->serverBox();
}

TNewsPane& TMainForm::NewsPane() {
    built(Page::AdvNews);
    return *m_newsPane;
}

void TMainForm::ResetConfig() {
    // A settings page not built yet reads the stored values when it is.
    if (isPageBuilt(Page::SettingsPage))
        built<TSettingsPage>(Page::SettingsPage)->reset();
    m_mainPage->showLogin(m_settings.storedLogin());
}

void TMainForm::btCloseClick() {
    close();
    exitProcess(0);
}

void TMainForm::btSettingsSaveClick() {
    if (m_settings.save(built<TSettingsPage>(Page::SettingsPage)->values()))
        ShowPage(Page::MainPage);
}
