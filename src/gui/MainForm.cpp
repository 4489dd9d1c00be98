#include "gui/MainForm.h"

#include "core/Launcher.h"
#include "config/MemoryLists.h"
#include "config/TConfig.h"
#include "game/GameSession.h"
#include "gui/FormSize.h"
#include "gui/NewsPane.h"
#include "gui/ServerPanels.h"
#include "gui/SkinArt.h"
#include "gui/Skins.h"
#include "gui/Theme.h"
#include "platform/BuildInfo.h"
#include "protocol/LauncherController.h"
#include "shell/ProgressText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

const QString kBanner = QStringLiteral("baner");

constexpr int kWindowWidth = 655;
constexpr int kWindowHeight = 373;

// The option switches of the settings page, top to bottom, with the setting each one keeps.
struct OptionSwitch {
    const char* name;
    bool TConfig::*field;
};
constexpr OptionSwitch kOptionSwitches[] = {
    {"allowSoftwareOpenGL", &TConfig::allowSoftwareOpenGL},
    {"UseAdaptiveSizePolicy", &TConfig::UseAdaptiveSizePolicy},
    {"CMSIncrementalMode", &TConfig::CMSIncrementalMode},
    {"UseConcMarkSweepGC", &TConfig::UseConcMarkSweepGC},
    {"UseParNewGC", &TConfig::UseParNewGC},
    {"CICompilerCountPerCPU", &TConfig::CICompilerCountPerCPU},
    {"TieredCompilation", &TConfig::TieredCompilation},
};

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* makeLabel(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

QPlainTextEdit* hiddenMemo(QWidget* parent, const QString& name) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setReadOnly(true);
    m->setMaximumBlockCount(5000);
    m->hide();
    return m;
}

}  // namespace

// --- pager -----------------------------------------------------------------------------------

TPager::TPager(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Pager"));
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("PagerTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    m_tabs->setGeometry(4, 0, 560, 26);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("PagerStack"));
    m_stack->setGeometry(1, 26, 653, 345);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) {
        if (!m_rebuilding && tab >= 0 && tab < m_tabPages.size())
            m_stack->setCurrentIndex(m_tabPages.at(tab));
    });
}

int TPager::addPage(QWidget* page, const QString& caption) {
    const int index = m_stack->addWidget(page);
    m_captions.append(caption);
    m_visible.append(true);
    rebuildTabs();
    return index;
}

void TPager::setTabVisible(int pageIndex, bool visible) {
    if (pageIndex < 0 || pageIndex >= m_visible.size() || m_visible.at(pageIndex) == visible)
        return;
    m_visible[pageIndex] = visible;
    rebuildTabs();
}

void TPager::setCurrentPage(int pageIndex) {
    m_stack->setCurrentIndex(pageIndex);
    rebuildTabs();
}

QStringList TPager::visibleCaptions() const {
    QStringList out;
    for (int i = 0; i < m_tabs->count(); ++i)
        out.append(m_tabs->tabText(i));
    return out;
}

void TPager::rebuildTabs() {
    // QTabBar keeps the room of hidden tabs in some versions; a bar that holds only what is
    // shown draws the same everywhere.
    m_rebuilding = true;
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    m_tabPages.clear();
    for (int i = 0; i < m_captions.size(); ++i) {
        if (!m_visible.at(i))
            continue;
        m_tabs->addTab(m_captions.at(i));
        m_tabPages.append(i);
    }
    const int current = int(m_tabPages.indexOf(m_stack->currentIndex()));
    if (current >= 0)
        m_tabs->setCurrentIndex(current);
    m_tabs->resize(m_tabs->sizeHint().width(), m_tabs->height());
    m_rebuilding = false;
}

void TPager::mousePressEvent(QMouseEvent* e) {
    // A press that a page or a tab did not take bubbles up here; only the bare strip drags.
    if (childAt(e->position().toPoint())) {
        e->ignore();
        return;
    }
    isMouseDown = true;
    xMouse = int(e->position().x());
    yMouse = int(e->position().y());
}

void TPager::mouseMoveEvent(QMouseEvent* e) {
    if (!isMouseDown)
        return;
    QWidget* w = window();
    const QPoint target(w->x() + int(e->position().x()) - xMouse, w->y() + int(e->position().y()) - yMouse);
    // The window's placement memory keeps the drag inside the work area.
    if (TFormSize* placement = TFormSize::of(w))
        placement->moveOwner(target);
    else
        w->move(target);
}

void TPager::mouseReleaseEvent(QMouseEvent*) {
    isMouseDown = false;
}

void TPager::paintEvent(QPaintEvent*) {
    // Lets the style sheet paint the strip behind the tabs.
    QStyleOption opt;
    opt.initFrom(this);
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
}

// --- window ----------------------------------------------------------------------------------

TMainForm::TMainForm(Launcher& core, QWidget* parent)
    : QWidget(parent),
      m_core(core),
      m_config(core.config()),
      m_controller(&core.controller()),
      m_skins(std::make_unique<Skins>(m_config.SkinLocalPath, &builtInSkin)) {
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
        QString problem = picture.painted ? skins->write(kBanner, picture.image) : QString();
        return std::pair<QImage, QString>(std::move(picture.image), std::move(problem));
    }));
    connect(&m_skinWriter, &QFutureWatcher<QStringList>::finished, this, [this] {
        for (const QString& problem : m_skinWriter.result())
            m_core.reporter().logError(problem);
    });

    m_pager = new TPager(this);
    m_pager->setGeometry(0, 2, kWindowWidth, kWindowHeight);
    buildMainPage();
    buildSettingsPage();
    buildAboutPage();
    buildErrorPage();
    buildUpgradePage();
    buildStartGamePage();
    QWidget* news = addPage(Page::AdvNews);
    m_newsPane = new TNewsPane(m_core.news(), news);
    m_newsMemo = hiddenMemo(news, QStringLiteral("NewsLogMemo"));
    hiddenMemo(news, QStringLiteral("NewsMemo"));
    buildSelectPage();

    auto* btClose = makeButton(this, QStringLiteral("btClose"), QStringLiteral("X"), QRect(635, 0, 20, 22));
    auto* btMinimize = makeButton(this, QStringLiteral("btMinimize"), QStringLiteral("_"), QRect(609, 0, 20, 22));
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
    connect(m_serverBox, &TServerPanelsBox::startClicked, this, &TMainForm::ClientStartClick);

    // 9-10: skins, and the background of the build panel area.
    applySkins();

    // The placement memory, in the launcher's settings file; centred until it remembers a place.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_formSize = *TFormSize::Create(this);
    m_formSize->setObjectName(QStringLiteral("FormSize1"));
    m_formSize->Magnet = true;
    m_formSize->MagnetDistance = 32;
    m_formSize->SaveName = m_config.ConfigFileName;
    m_formSize->SaveKey = QStringLiteral("MainForm");
    m_formSize->onProblem = [this](const QString& problem) { m_core.reporter().logError(problem); };
    m_formSize->Loaded();
}

QLabel* TMainForm::skinLabel(QWidget* parent, const QString& skinName, const QRect& rect) {
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("Skin") + skinName);
    l->setGeometry(rect);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->lower();
    m_skinLabels.insert(skinName, l);
    return l;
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
        const auto keep = [&problems](const QString& problem) {
            if (!problem.isEmpty())
                problems.append(problem);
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
        m_serverBox->setBackground(std::move(picture));
    else if (name == QLatin1String("baner"))
        m_serverBox->setFallbackBanner(picture);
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
        m_core.reporter().logError(problem);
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

void TMainForm::buildMainPage() {
    QWidget* page = addPage(Page::MainPage);

    // The upper panel with the build panels, then the control strip.
    auto* upper = new QWidget(page);
    upper->setGeometry(2, 2, 649, 273);
    skinLabel(upper, QStringLiteral("main001"), QRect(0, 0, 649, 273));
    m_serverBox = new TServerPanelsBox(upper);
    m_serverBox->setGeometry(5, 3, 637, 264);

    auto* strip = new QWidget(page);
    strip->setObjectName(QStringLiteral("ControlStrip"));
    strip->setGeometry(2, 275, 649, 68);
    skinLabel(strip, QStringLiteral("main002"), QRect(0, 0, 649, 68));

    labelLogin = makeLabel(strip, QStringLiteral("Логин"), QRect(10, 11, 48, 20));
    EditLogin = new QLineEdit(strip);
    EditLogin->setObjectName(QStringLiteral("EditLogin"));
    EditLogin->setGeometry(60, 10, 130, 22);
    labelPassword = makeLabel(strip, QStringLiteral("Пароль"), QRect(10, 39, 48, 20));
    EditPassword = new QLineEdit(strip);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    EditPassword->setGeometry(60, 38, 130, 22);
    EditNickName = new QComboBox(strip);
    EditNickName->setObjectName(QStringLiteral("EditNickName"));
    EditNickName->setToolTip(QStringLiteral("Ник в игре"));
    EditNickName->setGeometry(60, 38, 130, 22);
    EditNickName->hide();
    labelSignedIn = makeLabel(strip, QString(), QRect(12, 23, 300, 22));
    labelSignedIn->setObjectName(QStringLiteral("SignedIn"));
    labelSignedIn->hide();

    btStart = makeButton(strip, QStringLiteral("btStart"), QStringLiteral("Вход"), QRect(200, 38, 96, 22));
    btStart->setDefault(true);
    isOffline = new QCheckBox(QStringLiteral("Offline mode"), strip);
    isOffline->setObjectName(QStringLiteral("isOffline"));
    isOffline->setGeometry(200, 11, 120, 20);
    LabelOnline = makeLabel(strip, QStringLiteral("Online :"), QRect(440, 39, 200, 20));
    LabelOnline->setObjectName(QStringLiteral("LabelOnline"));
    // The count (and the player names of its hint) come from the server: text, never markup.
    LabelOnline->setTextFormat(Qt::PlainText);

    btSettings = makeButton(strip, QStringLiteral("btSettings"), QStringLiteral("Настройка"), QRect(330, 10, 100, 22));
    btAbout = makeButton(strip, QStringLiteral("btAbout"), QStringLiteral("О программе"), QRect(330, 38, 100, 22));
    AdvSmoothButton1 = makeButton(strip, QStringLiteral("AdvSmoothButton1"), QStringLiteral("Обновить список серверов"),
                                  QRect(436, 10, 206, 22));

    connect(EditLogin, &QLineEdit::textEdited, m_controller, &LauncherController::setLoginText);
    connect(EditPassword, &QLineEdit::returnPressed, this, &TMainForm::btStartClick);
    connect(EditNickName, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!m_applyingStrip)
            m_controller->selectNickName(i);
    });
    connect(btStart, &QPushButton::clicked, this, &TMainForm::btStartClick);
    connect(isOffline, &QCheckBox::clicked, this, &TMainForm::isOfflineClick);
    connect(AdvSmoothButton1, &QPushButton::clicked, this, &TMainForm::AdvSmoothButton1Click);
    connect(btSettings, &QPushButton::clicked, this, &TMainForm::btSettingsClick);
    connect(btAbout, &QPushButton::clicked, this, [this] { ShowPage(Page::AboutPage); });
}

void TMainForm::buildSettingsPage() {
    QWidget* page = addPage(Page::SettingsPage);
    skinLabel(page, QStringLiteral("Settings"), QRect(2, 2, 649, 341));

    auto* panel = new QGroupBox(QStringLiteral("Настройка"), page);
    panel->setObjectName(QStringLiteral("SettingsPanel"));
    panel->setGeometry(14, 8, 625, 329);

    auto* memory = new QGroupBox(QStringLiteral("Выделение памяти :"), panel);
    memory->setGeometry(12, 26, 320, 96);
    makeLabel(memory, QStringLiteral("PermSize"), QRect(14, 30, 110, 24));
    PermMem = new QComboBox(memory);
    PermMem->setObjectName(QStringLiteral("PermMem"));
    PermMem->setGeometry(130, 30, 176, 24);
    makeLabel(memory, QStringLiteral("Максимально"), QRect(14, 62, 110, 24));
    MaxMem = new QComboBox(memory);
    MaxMem->setObjectName(QStringLiteral("MaxMem"));
    MaxMem->setGeometry(130, 62, 176, 24);

    auto* java = new QGroupBox(QStringLiteral("Путь к JAVA приложению :"), panel);
    java->setGeometry(12, 130, 320, 60);
    java->hide();
    JavaDir = new QComboBox(java);
    JavaDir->setObjectName(QStringLiteral("JavaDir"));
    JavaDir->setGeometry(14, 26, 292, 24);
    connect(JavaDir, &QComboBox::currentIndexChanged, this, &TMainForm::JavaDirChange);

    auto* debug = new QGroupBox(QStringLiteral("Дебаг настройки :"), panel);
    debug->setGeometry(12, 130, 320, 78);
    ConsoleDebug = new QCheckBox(QStringLiteral("Дебаг консоли"), debug);
    ConsoleDebug->setObjectName(QStringLiteral("ConsoleDebug"));
    ConsoleDebug->setGeometry(14, 26, 300, 20);
    ShowConsole = new QCheckBox(QStringLiteral("Отображение окна консоли (будет пустым)"), debug);
    ShowConsole->setObjectName(QStringLiteral("ShowConsole"));
    ShowConsole->setGeometry(14, 50, 300, 20);

    auto* keys = new QGroupBox(QStringLiteral("Дополнительные ключи запуска"), panel);
    keys->setGeometry(344, 26, 268, 252);
    int y = 26;
    for (const OptionSwitch& o : kOptionSwitches) {
        auto* box = new QCheckBox(QLatin1String(o.name), keys);
        box->setObjectName(QLatin1String(o.name));
        box->setChecked(true);
        box->setGeometry(14, y, 246, 20);
        m_optionBoxes.insert(QLatin1String(o.name), box);
        y += 24;
    }
    useSystemProxies = new QCheckBox(QStringLiteral("useSystemProxies"), keys);
    useSystemProxies->setObjectName(QStringLiteral("useSystemProxies"));
    useSystemProxies->setGeometry(14, y, 246, 20);
    y += 28;
    makeLabel(keys, QStringLiteral("Строкой"), QRect(14, y, 60, 24));
    AppKeys = new QLineEdit(keys);
    AppKeys->setObjectName(QStringLiteral("AppKeys"));
    AppKeys->setGeometry(78, y, 176, 24);

    // These four are never stored: the game reads them as the boxes stand, "Отмена" included.
    GameOptions& game = m_core.game().options();
    connect(ConsoleDebug, &QCheckBox::toggled, this, [&game](bool on) { game.ConsoleDebug = on; });
    connect(ShowConsole, &QCheckBox::toggled, this, [&game](bool on) { game.ShowConsole = on; });
    connect(useSystemProxies, &QCheckBox::toggled, this, [&game](bool on) { game.useSystemProxies = on; });
    connect(AppKeys, &QLineEdit::textChanged, this, [&game](const QString& text) { game.AppKeys = text; });

    auto* cancel =
        makeButton(panel, QStringLiteral("btSettingsCancel"), QStringLiteral("Отмена"), QRect(404, 290, 100, 28));
    auto* save =
        makeButton(panel, QStringLiteral("btSettingsSave"), QStringLiteral("Сохранить"), QRect(512, 290, 100, 28));
    save->setProperty("primary", true);
    connect(cancel, &QPushButton::clicked, this, &TMainForm::btSettingsCancelClick);
    connect(save, &QPushButton::clicked, this, &TMainForm::btSettingsSaveClick);
}

void TMainForm::buildAboutPage() {
    QWidget* page = addPage(Page::AboutPage);
    skinLabel(page, QStringLiteral("About"), QRect(2, 2, 649, 341));

    auto* text = makeLabel(page,
                           QStringLiteral("<div style='font-size:20px; font-weight:600'>Tidewrack</div>"
                                          "<div style='margin-top:6px'>Лаунчер игровой сети, версия %1</div>")
                               .arg(QLatin1String(buildinfo::kVersion)),
                           QRect(40, 110, 573, 80));
    text->setObjectName(QStringLiteral("AboutText"));
    text->setAlignment(Qt::AlignCenter);
    m_aboutMemo = hiddenMemo(page, QStringLiteral("AboutMemo"));
    auto* close = makeButton(page, QStringLiteral("btAboutClose"), QStringLiteral("Закрыть"), QRect(276, 292, 100, 28));
    connect(close, &QPushButton::clicked, this, [this] { ShowPage(Page::MainPage); });
}

void TMainForm::buildErrorPage() {
    QWidget* page = addPage(Page::ErrorPage);
    skinLabel(page, QStringLiteral("Error"), QRect(2, 2, 649, 341));

    ErrorLabel = new QLabel(page);
    ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    ErrorLabel->setTextFormat(Qt::RichText);
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    ErrorLabel->setGeometry(30, 30, 593, 244);
    auto* close = makeButton(page, QStringLiteral("ErrorClose"), QStringLiteral("Закрыть"), QRect(276, 292, 100, 28));
    connect(close, &QPushButton::clicked, this, [this] { ShowPage(Page::MainPage); });
}

QWidget* TMainForm::addPage(Page p) {
    // Pages are added in tab order; those without content here get it from their subsystems.
    auto* page = new QWidget;
    page->setObjectName(pageName(p));
    m_pages.insert(p, page);
    m_pager->addPage(page, pageCaption(p));
    return page;
}

void TMainForm::buildUpgradePage() {
    QWidget* page = addPage(Page::UpgradePage);
    skinLabel(page, QStringLiteral("Upgrade"), QRect(2, 2, 649, 341));

    // Column 0 holds the fixed row labels, column 1 what the running task reports.
    static const char* const kRowLabels[] = {
        "Текущее действие",     "- Файлов",    "(всего/загружено)",   "- Информации",
        "MB (всего/загружено)", "Загружается", "Скорость / осталось", "- Распаковка",
        "(всего/текущий)"};
    ProcessLogGrid = new QTableWidget(int(std::size(kRowLabels)), 2, page);
    ProcessLogGrid->setObjectName(QStringLiteral("ProcessLogGrid"));
    ProcessLogGrid->setGeometry(40, 40, 573, 220);
    ProcessLogGrid->horizontalHeader()->hide();
    ProcessLogGrid->verticalHeader()->hide();
    ProcessLogGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProcessLogGrid->setSelectionMode(QAbstractItemView::NoSelection);
    ProcessLogGrid->setFocusPolicy(Qt::NoFocus);
    ProcessLogGrid->setColumnWidth(0, 190);
    ProcessLogGrid->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < ProcessLogGrid->rowCount(); ++row) {
        auto* label = new QTableWidgetItem(QString::fromUtf8(kRowLabels[row]));
        label->setForeground(QColor(skincolors::kBrassLight));
        ProcessLogGrid->setItem(row, 0, label);
        ProcessLogGrid->setItem(row, 1, new QTableWidgetItem);
        ProcessLogGrid->setRowHeight(row, 23);
    }
    StepProgress = new QProgressBar(page);
    StepProgress->setObjectName(QStringLiteral("StepProgress"));
    StepProgress->setGeometry(40, 276, 573, 18);
    StepProgress->setTextVisible(false);
    StepProgress->setValue(0);
}

void TMainForm::buildStartGamePage() {
    auto* page = addPage(Page::StartGamePage);
    m_gameMessagePanel = new QWidget(page);
    m_gameMessagePanel->setGeometry(2, 2, 649, 99);
    skinLabel(m_gameMessagePanel, QStringLiteral("GameStart"), QRect(0, 0, 649, 99));
    m_gameMessage = makeLabel(m_gameMessagePanel, QStringLiteral("Игра запущена!"), QRect(0, 0, 649, 99));
    m_gameMessage->setObjectName(QStringLiteral("GameMessage"));
    m_gameMessage->setAlignment(Qt::AlignCenter);
    m_gameMessage->setTextFormat(Qt::RichText);
    m_gameMessage->setWordWrap(true);
    Memo4 = hiddenMemo(page, QStringLiteral("Memo4"));
    Memo4->setGeometry(2, 104, 649, 237);
}

void TMainForm::buildSelectPage() {
    QWidget* page = addPage(Page::SelectPage);
    // The status page is never built; its picture serves the mod selection.
    skinLabel(page, QStringLiteral("Status"), QRect(2, 2, 649, 341));
    auto* title = makeLabel(page, QStringLiteral("Дополнительные моды"), QRect(40, 14, 573, 24));
    title->setObjectName(QStringLiteral("SelectTitle"));
    SelectListBox = new QListWidget(page);
    SelectListBox->setObjectName(QStringLiteral("SelectListBox"));
    SelectListBox->setGeometry(40, 42, 573, 236);
    btSelectPageOk = makeButton(page, QStringLiteral("btSelectPageOk"), QStringLiteral("OK"), QRect(276, 292, 100, 28));
    btSelectPageOk->setProperty("primary", true);
    connect(btSelectPageOk, &QPushButton::clicked, this, &TMainForm::btSelectPageOkClick);
}

Page TMainForm::currentPage() const {
    QWidget* current = m_pager->stack()->currentWidget();
    for (auto it = m_pages.cbegin(); it != m_pages.cend(); ++it)
        if (it.value() == current)
            return it.key();
    return Page::MainPage;
}

// --- pages and errors ------------------------------------------------------------------------

void TMainForm::ShowPage(Page page) {
    QWidget* target = m_pages.value(page);
    if (!target)
        return;
    const int index = m_pager->stack()->indexOf(target);
    const int newsIndex = m_pager->stack()->indexOf(m_pages.value(Page::AdvNews));
    showPageSkins(target);
    m_pager->setCurrentPage(index);
    m_pager->setTabVisible(index, true);
    for (int i = 0; i < m_pager->stack()->count(); ++i)
        if (i != index && i != newsIndex)
            m_pager->setTabVisible(i, false);
    if (page == Page::StartGamePage)
        StartGamePageShow();
    // The news stays out of reach while the settings are being edited.
    m_newsPane->NewsWb()->setEnabled(page != Page::SettingsPage);
    update();
}

void TMainForm::showError(const QString& text) {
    ShowPage(Page::ErrorPage);
    ErrorLabel->setText(errorPageHtml(text));
}

void TMainForm::showProgress(const TaskProgress& p) {
    const auto pair = [](qint64 total, qint64 current) {
        return total > 0 ? QStringLiteral("%1/%2").arg(total).arg(current) : QString();
    };
    QString rate = rateText(p.bytesPerSecond);
    if (const QString left = durationText(p.secondsLeft); !left.isEmpty())
        rate += (rate.isEmpty() ? QString() : QStringLiteral(" / ")) + left;
    // The entry unpacked last, counted from 0 as the original's row did ("120/119" at the end);
    // empty until the first entry is out.
    const QString entry =
        p.entryNumber > 0 ? QStringLiteral("%1/%2").arg(p.entryCount).arg(p.entryNumber - 1) : QString();
    const QString values[] = {p.action,
                              {},
                              pair(p.itemCount, p.itemNumber),
                              {},
                              p.bytesTotal > 0 || p.bytesDone > 0
                                  ? FormatSize(quint64(p.bytesTotal)) + u'/' + FormatSize(quint64(p.bytesDone))
                                  : QString(),
                              p.item,
                              rate,
                              p.archive,
                              entry};
    for (int row = 0; row < ProcessLogGrid->rowCount(); ++row)
        ProcessLogGrid->item(row, 1)->setText(values[row]);
    // The bar follows the file in flight, as far as its size is known; a byte count past 2 GiB is
    // scaled to the bar's range.
    const qint64 total = qMax<qint64>(p.itemBytesTotal, 0);
    const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
    StepProgress->setMaximum(int(total >> shift));
    StepProgress->setValue(int(qBound<qint64>(0, p.itemBytesDone, total) >> shift));
}

void TMainForm::Log(const QString& str) {
    m_aboutMemo->appendPlainText(QStringLiteral("Log = ") + str);
}

void TMainForm::returnVersion(const QString& str) {
    m_aboutMemo->appendPlainText(QStringLiteral("return = ") + str);
}

void TMainForm::appendTransportLog(const QString& line) {
    m_newsMemo->appendPlainText(line);
}

void TMainForm::showModSelection(const QStringList& mods, const QList<bool>& checked) {
    SelectListBox->clear();
    for (qsizetype i = 0; i < mods.size(); ++i) {
        auto* item = new QListWidgetItem(mods.at(i), SelectListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(checked.value(i) ? Qt::Checked : Qt::Unchecked);
    }
}

void TMainForm::btSelectPageOkClick() {
    QList<bool> checked;
    for (int i = 0; i < SelectListBox->count(); ++i)
        checked.append(SelectListBox->item(i)->checkState() == Qt::Checked);
    m_core.game().btSelectPageOkClick(checked);
}

void TMainForm::showGameMessage(const QString& html) {
    if (!m_gameMessage->property("gameHtml").toBool()) {
        m_gameMessage->setProperty("gameHtml", true);
        m_gameMessage->style()->unpolish(m_gameMessage);
        m_gameMessage->style()->polish(m_gameMessage);
    }
    m_gameMessage->setText(html);
}

void TMainForm::showConsole(const QString& chunk, bool visible) {
    Memo4->setVisible(visible);
    QString text = chunk;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.remove(u'\r');
    if (text.endsWith(u'\n'))
        text.chop(1);
    Memo4->appendPlainText(text);
}

void TMainForm::StartGamePageShow() {
    m_gameMessage->move(m_gameMessage->x(), qRound(m_gameMessagePanel->height() / 2.0 - m_gameMessage->height() / 2.0));
}

// --- control strip and panels ----------------------------------------------------------------

void TMainForm::stripChanged(const MainStrip& s) {
    m_applyingStrip = true;
    if (EditLogin->text() != s.loginText)
        EditLogin->setText(s.loginText);
    EditLogin->setVisible(s.loginVisible);
    labelLogin->setVisible(s.loginVisible);
    EditPassword->setVisible(s.passwordVisible);
    labelPassword->setVisible(s.passwordVisible);
    QStringList items;
    for (int i = 0; i < EditNickName->count(); ++i)
        items.append(EditNickName->itemText(i));
    if (items != s.nickNames) {
        EditNickName->clear();
        EditNickName->addItems(s.nickNames);
    }
    EditNickName->setCurrentIndex(s.nickIndex);
    EditNickName->setVisible(s.nickVisible);
    isOffline->setChecked(s.offlineChecked);
    isOffline->setVisible(s.offlineVisible);
    btStart->setText(s.startCaption);
    btStart->setVisible(s.startVisible);
    LabelOnline->setText(s.onlineText);
    // A tooltip decides by itself whether its text is markup; the player names are escaped and
    // kept on their own lines, so a name such as <img src=...> is shown as written.
    const QString hint = QString(s.buildHint).replace(QStringLiteral("\n\r"), QStringLiteral("\n")).trimmed();
    LabelOnline->setToolTip(
        hint.isEmpty() ? QString() : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(hint.toHtmlEscaped()));
    // Once the login edits are gone the strip says who is playing.
    const bool signedIn = !s.loginVisible && !s.passwordVisible && !s.offlineChecked && !s.loginText.isEmpty();
    labelSignedIn->setText(QStringLiteral("Игрок: <b>%1</b>").arg(s.loginText.toHtmlEscaped()));
    labelSignedIn->setVisible(signedIn);
    m_applyingStrip = false;
}

void TMainForm::ClearServersPanels() {
    m_serverBox->ClearServersPanels();
}

void TMainForm::AddServersPanels(const TMinecraftServer& build, int buildIndex, bool withStart) {
    // A build without a picture of its own shows the banner, which is read by now but for a race.
    m_banner.waitForFinished();
    applyBanner();
    m_serverBox->AddServersPanels(build, buildIndex, withStart);
}

// --- buttons ---------------------------------------------------------------------------------

void TMainForm::btStartClick() {
    m_controller->login(EditLogin->text(), EditPassword->text());
}

void TMainForm::ClientStartClick(int buildIndex) {
    m_controller->startBuild(buildIndex);
}

void TMainForm::isOfflineClick(bool checked) {
    m_controller->setOffline(checked);
}

void TMainForm::AdvSmoothButton1Click() {
    m_controller->refreshBuilds();
}

void TMainForm::btCloseClick() {
    close();
    exitProcess(0);
}

void TMainForm::btSettingsClick() {
    ShowPage(Page::SettingsPage);
}

void TMainForm::btSettingsCancelClick() {
    ResetConfig();
    ShowPage(Page::MainPage);
}

void TMainForm::btSettingsSaveClick() {
    SaveConfig();
    if (const platform::Status saved = m_config.Save(); !saved) {
        m_core.reporter().ShowFileErrors({saved.error()});
        return;
    }
    ShowPage(Page::MainPage);
}

// --- settings page ---------------------------------------------------------------------------

void TMainForm::ResetConfig() {
    {
        const QSignalBlocker block(JavaDir);
        JavaDir->clear();
        JavaDir->addItems(m_config.JREList);
        JavaDir->setCurrentIndex(m_config.JREPathId);
    }
    m_controller->setLoginText(m_config.Login);
    m_controller->setNickText(m_config.NickName.isEmpty() ? m_config.Login : m_config.NickName);
    EditLogin->setText(m_config.Login);
    for (const OptionSwitch& o : kOptionSwitches)
        m_optionBoxes.value(QLatin1String(o.name))->setChecked(m_config.*o.field);
    GenerateMemoCombo();
}

void TMainForm::SaveConfig() {
    m_config.JREList.clear();
    for (int i = 0; i < JavaDir->count(); ++i)
        m_config.JREList.append(JavaDir->itemText(i));
    m_config.JREPathId = JavaDir->currentIndex();
    m_config.JREPath = JavaDir->currentText();
    m_config.Login = m_controller->strip().loginText;
    m_config.NickName = m_controller->strip().nickText;
    m_config.PermSize = PermMem->currentIndex();
    m_config.MaxMemory = MaxMem->currentIndex();
    for (const OptionSwitch& o : kOptionSwitches)
        m_config.*o.field = m_optionBoxes.value(QLatin1String(o.name))->isChecked();
}

void TMainForm::GenerateMemoCombo() {
    const bool large = memorylists::offersLargeSizes(JavaDir->currentText(), m_config.Is64Bit);
    PermMem->clear();
    PermMem->addItems(memorylists::permSizes(large));
    MaxMem->clear();
    MaxMem->addItems(memorylists::maxMemSizes(large));
    PermMem->setCurrentIndex(memorylists::shownPosition(m_config.PermSize, PermMem->count()));
    MaxMem->setCurrentIndex(memorylists::shownPosition(m_config.MaxMemory, MaxMem->count()));
}

void TMainForm::JavaDirChange() {
    GenerateMemoCombo();
}
