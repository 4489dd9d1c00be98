/*
 * Drives the launcher's main window inside the test process, on a temporary home folder, and
 * checks what its widgets, files and signals show. Tests build a window over a core, act on it
 * through page calls, clicks or hand-made events, then look widgets up by object name. Pages other
 * than the main one are built on first need, so a test has to open a page before it reaches for
 * that page's widgets. Work done off the UI thread or in another process is awaited with the QTRY
 * macros, while the rest is compared at once.
 */
#include "TestHome.h"
#include "support/FormChild.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "game/FileHolds.h"
#include "gui/FormSize.h"
#include "gui/MainForm.h"
#include "gui/Pager.h"
#include "gui/ServerPanels.h"
#include "platform/AnsiCodec.h"
#include "protocol/LauncherController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

namespace {

// Sets the word size by hand, so the tests do not depend on the machine they run on: the settings
// page offers 16 heap sizes for 1 and 8 for 0.
TConfig::Environment environment(const QTemporaryDir& dir, int is64Bit, const StoredValues& stored) {
    TConfig::Environment env = testEnvironment(dir, stored);
    env.is64Bit = is64Bit;
    return env;
}

// A window handed the core of a fresh home (whose settings file holds `stored`); the core is not
// started, so nothing connects while the test looks at it.
struct Window {
    // The order of these members matters. They are destroyed in reverse, so the form goes before
    // the core it refers to, and the folder is removed last, after whatever still writes into it.
    QTemporaryDir dir;
    Launcher core;
    // Borrowed from the core's parts, so it must not be used after the core is gone.
    const TConfig* config;
    std::unique_ptr<TMainForm> form;
    explicit Window(int is64Bit = 1, const StoredValues& stored = {})
        : core(environment(dir, is64Bit, stored)), config(&partsOf(core).config()) {
        form = std::make_unique<TMainForm>(core);
    }
    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }
};

// Makes a minimal build record. The internal name is the lower-cased name and becomes the folder
// name on disk: "Tide" is looked for under /tide/.minecraft/ in the mod selection test.
TMinecraftServer build(const QString& name, const QString& banner = {}) {
    TMinecraftServer b;
    b.Name = name;
    b.internalName = name.toLower();
    b.banerlink = banner;
    b.description = QStringLiteral("<b>%1</b>").arg(name);
    return b;
}

}  // namespace

// Has no data members: tests set up their own core and window, so a changed setting or an open
// page does not leak into the next test.
class TestMainForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowIsBorderless655x373OnTheMainPage() {
        Window w;
        QCOMPARE(w.form->size(), QSize(655, 373));
        QVERIFY(w.form->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Minecraft Launcher v5.0.2.8"));
        QCOMPARE(w.form->currentPage(), Page::MainPage);
        QCOMPARE(w.form->Pager().tabs()->tabText(0), QStringLiteral("Minecraft Launcher v5.0.2.8"));
        // The window is not shown in this test, so isVisible() would be false for every widget.
        // isVisibleTo() answers whether the widget would appear if the form were shown.
        QVERIFY(!child<QWidget>(*w.form, "EditNickName")->isVisibleTo(w.form.get()));
        // Besides checking the page switch, this loop brings into being the pages whose memos are
        // looked up next.
        for (Page p : {Page::AboutPage, Page::AdvNews, Page::StartGamePage}) {
            w.form->ShowPage(p);
            QCOMPARE(w.form->currentPage(), p);
        }
        for (const char* memo : {"AboutMemo", "NewsLogMemo", "NewsMemo", "Memo4"})
            QVERIFY2(!child<QWidget>(*w.form, memo)->isVisibleTo(w.form.get()), memo);
    }

    // Only the main page is built for the first paint; any other comes into being the first time
    // it is shown, by the window or by its tab, or handed something to show, and shows what it
    // would have shown had it been there from the start.
    void pagesAreBuiltWhenFirstNeeded() {
        Window w;
        QVERIFY(w.form->isPageBuilt(Page::MainPage));
        for (Page p : kAllPages)
            if (p != Page::MainPage)
                QVERIFY2(!w.form->isPageBuilt(p), qPrintable(pageName(p)));
        // A plain findChild, because a null result is the expected one here.
        QVERIFY(!w.form->findChild<QWidget*>(QStringLiteral("btSettingsSave")));

        // The transport's lines reach the news page's memo, those from before it existed too.
        w.form->appendTransportLog(QStringLiteral("first line"));
        w.form->ShowPage(Page::SettingsPage);
        QVERIFY(w.form->isPageBuilt(Page::SettingsPage));
        QCOMPARE(child<QComboBox>(*w.form, "MaxMem")->currentText(), QStringLiteral("600m"));
        // The news tab is already on offer beside the settings, but offering a tab does not build
        // its page; selecting it does.
        QVERIFY(!w.form->isPageBuilt(Page::AdvNews));
        w.form->Pager().tabs()->setCurrentIndex(1);  // the news tab beside the settings
        QCOMPARE(w.form->currentPage(), Page::AdvNews);
        QVERIFY(w.form->isPageBuilt(Page::AdvNews));
        QVERIFY(child<QWidget>(*w.form, "NewsWb")->isVisible() || !w.form->isVisible());
        w.form->appendTransportLog(QStringLiteral("second line"));
        QCOMPARE(child<QPlainTextEdit>(*w.form, "NewsLogMemo")->toPlainText(),
                 QStringLiteral("first line\nsecond line"));

        // Handing over a list of mods is enough to build the selection page; the test makes no
        // ShowPage call for it.
        w.form->showModSelection({QStringLiteral("a.jar.dis")}, {true});
        QVERIFY(w.form->isPageBuilt(Page::SelectPage));
        QCOMPARE(child<QListWidget>(*w.form, "SelectListBox")->count(), 1);
    }

    void showPageShowsOnlyItsTabAndNews_data() {
        // The page travels as an int, which the data table can carry without Page being known to
        // the meta-type system.
        QTest::addColumn<int>("page");
        for (Page p : kAllPages)
            QTest::newRow(qPrintable(pageName(p))) << int(p);
    }
    // Walks the page stack and works out which tabs should be on offer: the target's and the news
    // page's. The settings page gives two captions, while the news page as target meets both
    // conditions at once and gives a single one.
    void showPageShowsOnlyItsTabAndNews() {
        QFETCH(int, page);
        Window w;
        const Page target = Page(page);
        w.form->ShowPage(target);
        QCOMPARE(w.form->currentPage(), target);
        TPager& pager = w.form->Pager();
        QStackedWidget* stack = pager.stack();
        QStringList expected;
        for (int i = 0; i < stack->count(); ++i) {
            QWidget* p = stack->widget(i);
            const bool visible = p == w.form->page(target) || p == w.form->page(Page::AdvNews);
            // isTabVisible() takes a position in the stack. The tab bar numbers just the tabs on
            // offer, so the two indexes must not be mixed: the settings page has tab 0 when it is
            // open, as the main page does when that is open.
            QVERIFY2(pager.isTabVisible(i) == visible, qPrintable(p->objectName()));
            if (visible)
                expected.append(p == w.form->page(target) ? pageCaption(target) : pageCaption(Page::AdvNews));
        }
        // The captions were collected in stack order, so this pins the order of the tabs as well
        // as their number.
        QCOMPARE(pager.visibleCaptions(), expected);
        QCOMPARE(pager.tabs()->tabText(pager.tabs()->currentIndex()), pageCaption(target));
    }

    // Selecting the news tab differs from ShowPage(AdvNews): the call leaves the news tab alone on
    // the bar, while the click keeps the settings tab so that the user can go back to it.
    void newsTabOpensTheNewsPageAndKeepsTheOtherTab() {
        Window w;
        w.form->ShowPage(Page::SettingsPage);
        QTabBar* tabs = w.form->Pager().tabs();
        QCOMPARE(w.form->Pager().visibleCaptions(), (QStringList{"Настройки", "News"}));
        tabs->setCurrentIndex(1);
        QCOMPARE(w.form->currentPage(), Page::AdvNews);
        QCOMPARE(w.form->Pager().visibleCaptions(), (QStringList{"Настройки", "News"}));
        tabs->setCurrentIndex(0);
        QCOMPARE(w.form->currentPage(), Page::SettingsPage);
    }

    void showErrorShowsRedTextAndLogsIt() {
        Window w;
        // The error is raised in the core's reporter, not in the form, so the test also covers the
        // way from the core to the window.
        partsOf(w.core).reporter().ShowError(QStringLiteral("Нет связи<br />попробуйте позже"));
        QCOMPARE(w.form->currentPage(), Page::ErrorPage);
        QCOMPARE(child<QLabel>(*w.form, "ErrorLabel")->text(),
                 QStringLiteral("<P align=\"center\"><FONT color=\"#FF0000\" size=\"16\"><B>Нет связи<br />попробуйте "
                                "позже</B></FONT></P>"));
        QFile log(w.path(QStringLiteral("log/errors.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log is written in the ANSI code page and its line ends are "\n\r", in that order.
        // Just the tail is compared, so the test does not fix what the log puts before the last
        // words of the message.
        QVERIFY(log.readAll().endsWith(QByteArray(platform::toAnsi(QStringLiteral("попробуйте позже")) + "\n\r")));
        QTest::mouseClick(child<QPushButton>(*w.form, "ErrorClose"), Qt::LeftButton);
        QCOMPARE(w.form->currentPage(), Page::MainPage);
    }

    // What the server sends for the strip (a player name, a count) is shown as written, never as
    // markup; the password shows as stars.
    void controlStripShowsOutsideTextAsText() {
        Window w;
        // Starts from the controller's own strip and changes two fields, so the others keep the
        // values the core would send.
        MainStrip strip = partsOf(w.core).controller().strip();
        strip.onlineText = QStringLiteral("Online : <img src=x>");
        strip.buildHint = QStringLiteral("<b>anna</b>\n\rbob\n\r");
        w.form->stripChanged(strip);
        auto* online = child<QLabel>(*w.form, "LabelOnline");
        QCOMPARE(online->textFormat(), Qt::PlainText);
        QCOMPARE(online->text(), QStringLiteral("Online : <img src=x>"));
        // Qt takes a tooltip that looks like markup for rich text, so the names have to be
        // escaped. The "\n\r" between names is turned into a plain "\n" on the way.
        QVERIFY2(online->toolTip().contains(QStringLiteral("&lt;b&gt;anna&lt;/b&gt;\nbob")),
                 qPrintable(online->toolTip()));
        auto* password = child<QLineEdit>(*w.form, "EditPassword");
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        password->setText(QStringLiteral("abc"));
        // displayText() returns what the field paints, three mask characters for three letters;
        // text() would still give the password itself.
        QCOMPARE(password->displayText(), QStringLiteral("***"));
    }

    void upgradePageShowsTheTasksProgress() {
        Window w;
        // The totals of the whole task and those of the current item are given different values,
        // so a row or bar fed from the wrong pair would show up.
        TaskProgress p;
        p.action = QStringLiteral("Загрузка");
        p.item = QStringLiteral("forge.jar");
        p.itemNumber = 1;
        p.itemCount = 12;
        p.bytesDone = 5500000;
        p.bytesTotal = 1073741824;
        p.itemBytesDone = 50;
        p.itemBytesTotal = 200;
        p.archive = QStringLiteral("mods+.zip");
        p.entryNumber = 3;
        p.entryCount = 9;
        w.form->showProgress(p);
        auto* grid = child<QTableWidget>(*w.form, "ProcessLogGrid");
        // Column 0 holds the row's caption and column 1 its value, which is the part that changes
        // with progress.
        const auto cell = [grid](int row) { return grid->item(row, 1)->text(); };
        QCOMPARE(grid->item(0, 0)->text(), QStringLiteral("Текущее действие"));
        QCOMPARE(cell(0), QStringLiteral("Загрузка"));
        // The count comes first and the current number second, so item 1 of 12 reads "12/1".
        QCOMPARE(cell(2), QStringLiteral("12/1"));
        // The total stands before the amount done. 1073741824 bytes are exactly 1 GB with 0 KB
        // left over. 5500000 bytes hold 5 MB (5242880), and the remaining 257120 bytes make 251
        // whole KB.
        QCOMPARE(cell(4), QStringLiteral("1ГБ 0КБ /5МБ 251КБ "));
        QCOMPARE(cell(5), QStringLiteral("forge.jar"));
        QCOMPARE(cell(7), QStringLiteral("mods+.zip"));
        // The third entry is out: the row counts from 0, as the original's did.
        QCOMPARE(cell(8), QStringLiteral("9/2"));
        auto* bar = child<QProgressBar>(*w.form, "StepProgress");
        // The bar follows the current item, 50 of 200 bytes, and not the whole task, whose figures
        // are in the grid.
        QCOMPARE(bar->maximum(), 200);
        QCOMPARE(bar->value(), 50);
    }

    void pageButtonsReturnToTheMainPage_data() {
        QTest::addColumn<QString>("open");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("close");
        QTest::newRow("settings cancel") << "btSettings" << int(Page::SettingsPage) << "btSettingsCancel";
        QTest::newRow("settings save") << "btSettings" << int(Page::SettingsPage) << "btSettingsSave";
        QTest::newRow("about") << "btAbout" << int(Page::AboutPage) << "btAboutClose";
    }
    void pageButtonsReturnToTheMainPage() {
        QFETCH(QString, open);
        QFETCH(int, page);
        QFETCH(QString, close);
        Window w;
        QTest::mouseClick(child<QPushButton>(*w.form, qPrintable(open)), Qt::LeftButton);
        QCOMPARE(w.form->currentPage(), Page(page));
        // The closing button is looked up after the page has opened, since it does not exist until
        // then.
        QTest::mouseClick(child<QPushButton>(*w.form, qPrintable(close)), Qt::LeftButton);
        QCOMPARE(w.form->currentPage(), Page::MainPage);
    }

    void settingsPageOnAFreshMachine() {
        Window w;
        w.form->ShowPage(Page::SettingsPage);
        QCOMPARE(child<QComboBox>(*w.form, "PermMem")->currentText(), QStringLiteral("256m"));
        QCOMPARE(child<QComboBox>(*w.form, "MaxMem")->currentText(), QStringLiteral("600m"));
        // No Java found on a 64-bit system: the path box names the missing runtime, large sizes offered.
        QCOMPARE(child<QComboBox>(*w.form, "JavaDir")->currentText(), QStringLiteral("Требуется установить JRE"));
        QCOMPARE(child<QComboBox>(*w.form, "MaxMem")->count(), 16);
        QCOMPARE(child<QComboBox>(*w.form, "PermMem")->count(), 5);
        // These options are on when the settings file is empty; the next group is off. A changed
        // default must be changed here as well.
        for (const char* name : {"allowSoftwareOpenGL", "UseAdaptiveSizePolicy", "CMSIncrementalMode",
                                 "UseConcMarkSweepGC", "UseParNewGC", "CICompilerCountPerCPU", "TieredCompilation"})
            QVERIFY2(child<QCheckBox>(*w.form, name)->isChecked(), name);
        for (const char* name : {"ConsoleDebug", "ShowConsole", "useSystemProxies"})
            QVERIFY2(!child<QCheckBox>(*w.form, name)->isChecked(), name);
        QVERIFY(child<QLineEdit>(*w.form, "AppKeys")->text().isEmpty());
    }

    void storedPositionOutsideTheShortListShowsItsLastEntry() {
        // The file stores a position in the list, not a memory size. The 32-bit list has 8
        // entries, positions 0 to 7, so a stored 12 lies beyond its end and the box shows entry 7,
        // "1g".
        Window w(0, {{QStringLiteral("maxmemory"), QStringLiteral("12")},
                     {QStringLiteral("TieredCompilation"), QStringLiteral("1")}});
        w.form->ShowPage(Page::SettingsPage);
        QCOMPARE(child<QComboBox>(*w.form, "MaxMem")->count(), 8);
        QCOMPARE(child<QComboBox>(*w.form, "MaxMem")->currentText(), QStringLiteral("1g"));
        QCOMPARE(w.config->stored().MaxMemory, 12);  // unchanged until saved
        child<QCheckBox>(*w.form, "TieredCompilation")->setChecked(false);
        QTest::mouseClick(child<QPushButton>(*w.form, "btSettingsSave"), Qt::LeftButton);
        // Saving takes the position from the box, so the 12 becomes 7 for good, in memory and in
        // the file.
        QCOMPARE(w.config->stored().MaxMemory, 7);
        QVERIFY(!w.config->stored().TieredCompilation);
        QFile ini(w.config->folders().ConfigFileName);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY(text.contains("maxmemory=7"));
        QVERIFY(text.contains("TieredCompilation=0"));
    }

    void cancelRestoresTheStoredSettings() {
        Window w;
        w.form->ShowPage(Page::SettingsPage);
        child<QCheckBox>(*w.form, "UseParNewGC")->setChecked(false);
        child<QComboBox>(*w.form, "MaxMem")->setCurrentIndex(9);
        QTest::mouseClick(child<QPushButton>(*w.form, "btSettingsCancel"), Qt::LeftButton);
        // The page stays built after it is closed, so cancelling has to put the stored values back
        // into its controls; otherwise the dropped edits would be there at the next visit.
        QVERIFY(child<QCheckBox>(*w.form, "UseParNewGC")->isChecked());
        QCOMPARE(child<QComboBox>(*w.form, "MaxMem")->currentText(), QStringLiteral("600m"));
    }

    // Written after the window is shown, off the UI thread.
    void firstLaunchWritesTheEightSkinPictures() {
        Window w;
        QDir skin(w.config->folders().SkinLocalPath);
        // The files appear at a moment the test does not control, so the listing is repeated until
        // it matches. QDir::Name sorts capitals before small letters, which is why "baner.jpg"
        // follows "Settings.jpg".
        QTRY_COMPARE(skin.entryList(QDir::Files, QDir::Name),
                     (QStringList{"About.jpg", "Error.jpg", "GameStart.jpg", "ServerListFon.jpg", "Settings.jpg",
                                  "baner.jpg", "main001.jpg", "main002.jpg"}));
        QVERIFY(!QFileInfo::exists(w.config->folders().AssetsPath));
    }

    void dragByTheTabStripOnly() {
        Window w;
        // The magnet has a test of its own; this one watches the pager alone.
        w.form->FormSize1().Magnet = false;
        w.form->move(100, 100);
        TPager& pager = w.form->Pager();
        // The strip right of the tabs is the pager's own surface.
        const QPoint grip(590, 12);
        // No child widget at this point means that the press really lands on the pager and not on
        // a tab or page.
        QVERIFY(pager.childAt(grip) == nullptr);
        QTest::mousePress(&pager, Qt::RightButton, {}, grip);
        // Built by hand so that it carries the right button as held down, with no button changing
        // state. The window should follow the local step of (30, 20), from (100, 100) to (130,
        // 120).
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(30, 20)), QPointF(), Qt::NoButton, Qt::RightButton,
                         {});
        QApplication::sendEvent(&pager, &move);
        QTest::mouseRelease(&pager, Qt::RightButton, {}, grip + QPoint(30, 20));
        QCOMPARE(w.form->pos(), QPoint(130, 120));

        // A press on a page belongs to the page.
        QWidget* page = w.form->page(Page::MainPage);
        QTest::mousePress(page, Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!pager.isMouseDown);
    }

    void closeButtonEndsWithExitCodeZero() {
        Window w;
        int code = -1;
        // Replaces the real exit, which would end the test run. The code starts at -1, so a 0
        // proves that the hook was called.
        w.form->exitProcess = [&code](int c) { code = c; };
        QTest::mouseClick(child<QPushButton>(*w.form, "btClose"), Qt::LeftButton);
        QCOMPARE(code, 0);
    }

    void panelsFallBackToTheSkinBannerAndToggle() {
        Window w;
        TServerPanelsBox& box = w.form->ServerBox();
        const QString ownBanner = w.path(QStringLiteral("own.jpg"));
        QImage red(637, 358, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(ownBanner));
        // The last argument decides about the start button: false leaves it without a parent, as
        // checked below, while true places it on the panel, as the build index test shows.
        w.form->AddServersPanels(build(QStringLiteral("Own"), ownBanner), 0, false);
        w.form->AddServersPanels(build(QStringLiteral("NoBanner"), w.path(QStringLiteral("missing.jpg"))), 1, false);
        const auto& panels = box.ServersPanels();
        QCOMPARE(panels.size(), 2);
        // JPEG is lossy, so pure red does not come back as exactly (255, 0, 0); the limits leave
        // room for that.
        const auto isRed = [](const QColor& c) { return c.red() > 240 && c.green() < 16 && c.blue() < 16; };
        QVERIFY(isRed(panels.at(0).img->pixmap().toImage().pixelColor(5, 5)));
        // The skin pictures are written off the UI thread, so the panel may have been made before
        // this file existed. The test waits for the file before it reads the size to compare with.
        QTRY_VERIFY(QFileInfo::exists(w.config->folders().SkinLocalPath + QStringLiteral("baner.jpg")));
        const QImage fallback(w.config->folders().SkinLocalPath + QStringLiteral("baner.jpg"));
        QCOMPARE(panels.at(1).img->pixmap().size(), fallback.size());
        QVERIFY(!isRed(panels.at(1).img->pixmap().toImage().pixelColor(5, 5)));
        QCOMPARE(panels.at(1).txt->objectName(), QStringLiteral("text1"));
        QCOMPARE(panels.at(1).img->objectName(), QStringLiteral("image1"));
        // Before login the start button exists but is placed nowhere.
        QVERIFY(panels.at(0).btn->parent() == nullptr);

        // A closed panel is 100 pixels high and an open one 358. The minimum height is read
        // because it holds the fixed height even though the window is not shown and no layout has
        // run.
        QCOMPARE(panels.at(1).fon->minimumHeight(), 100);
        box.EtalonBanerClick(panels.at(1).txt);
        QCOMPARE(panels.at(1).fon->minimumHeight(), 358);
        box.EtalonBanerClick(panels.at(1).txt);
        QCOMPARE(panels.at(1).fon->minimumHeight(), 100);
        // A height that is neither of the two, here 150, goes to 100: the click closes such a
        // panel and does not open it.
        panels.at(0).fon->setFixedHeight(150);
        box.EtalonBanerClick(panels.at(0).txt);
        QCOMPARE(panels.at(0).fon->minimumHeight(), 100);

        w.form->ClearServersPanels();
        QVERIFY(box.ServersPanels().isEmpty());
    }

    // What the window shows is what its backing store holds: a page that was up before must not
    // stay visible under the build panels once the main page is back.
    void panelAreaShowsItsBackgroundAfterAnotherPage() {
        Window w;
        w.form->AddServersPanels(build(QStringLiteral("Tide")), 0, false);
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        // Lets pending repaints run, then takes the window's pixels from the screen. The cut
        // starts at 110 because the single closed panel takes up the first 100 pixels.
        const auto shown = [&w] {
            QCoreApplication::processEvents();
            const TServerPanelsBox& box = w.form->ServerBox();
            // The part of the panel area that no panel covers.
            const QRect below(box.mapTo(w.form.get(), QPoint(0, 110)), QSize(box.width(), box.height() - 110));
            return w.form->screen()->grabWindow(w.form->winId()).toImage().copy(below);
        };
        const QImage before = shown();
        for (Page other : {Page::AdvNews, Page::ErrorPage, Page::StartGamePage}) {
            w.form->ShowPage(other);
            // The other page must look different in this area, or the comparison after the return
            // would prove nothing.
            QVERIFY(shown() != before);
            w.form->ShowPage(Page::MainPage);
            QVERIFY2(shown() == before, qPrintable(pageName(other)));
        }
    }

    void startButtonCarriesItsBuildIndex() {
        Window w;
        TServerPanelsBox& box = w.form->ServerBox();
        // A placeholder at entry 0 has no panel: panel 0 shows entry 1.
        box.AddServersPanels(build(QStringLiteral("Tide")), 1, true);
        QSignalSpy spy(&box, &TServerPanelsBox::startClicked);
        QPushButton* btn = box.ServersPanels().at(0).btn;
        QCOMPARE(btn->text(), QStringLiteral("Start Tide"));
        // Two numbers are at work: the object name carries the panel's position, 0, and the signal
        // carries the build's entry, 1. Mixing them up would start the wrong build.
        QCOMPARE(btn->objectName(), QStringLiteral("butn0"));
        QCOMPARE(btn->geometry().topLeft(), QPoint(2, 2));
        QCOMPARE(btn->width(), 150);
        btn->click();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
    }

    // Offline start in the window: the mod page lists the ".dis" files, "OK" starts the game, its
    // ordinary output shows in the memo, and its end returns to the main page.
    void modSelectionAndGameInTheWindow() {
        Window w;
        const TConfig& c = *w.config;
        TMinecraftServer b = build(QStringLiteral("Tide"));
        b.JREVersion = QStringLiteral("jre8");
        b.clVersion = 1710;
        const QString g = c.folders().AppData + QStringLiteral("/tide/.minecraft/");
        writeFile(g + QStringLiteral("mods/a.jar.dis"), "a");
        writeFile(g + QStringLiteral("mods/b.jar.dis"), "b");
        // The core is not started and no server answers, so the build has to come from a record
        // saved on disk beforehand.
        QVERIFY(c.buildFiles().SaveServerConfig(b));
        QDir().mkpath(c.folders().AppData + QStringLiteral("/java64/jre8/bin"));
        // Puts the fake game where the launcher looks for this build's Java, under the version
        // name given in the record, so that pressing start runs the script below.
        QVERIFY(
            QFile::link(QStringLiteral(TW_FAKEGAME), c.folders().AppData + QStringLiteral("/java64/jre8/bin/java")));
        // This file does not exist yet. The fake game waits for it, which keeps the game running
        // until the test has looked at the page and the memo.
        const QString go = w.path(QStringLiteral("go"));
        writeFile(w.path(QStringLiteral("script")),
                  "out:Start session dj\n\nread\nout:hello from the game\n\nwait:" + go.toUtf8() + "\nexit:0\n");
        qputenv("FAKEGAME_SCRIPT", w.path(QStringLiteral("script")).toLocal8Bit());
        // A failing QVERIFY or QCOMPARE returns from the function at once, so the variable is
        // cleared by a guard and cannot reach later tests.
        const auto unset = qScopeGuard([] { qunsetenv("FAKEGAME_SCRIPT"); });

        w.form->ShowPage(Page::SettingsPage);
        // The tick is not saved, yet it takes effect: the memo that is hidden by default is
        // visible once the game runs.
        child<QCheckBox>(*w.form, "ShowConsole")->setChecked(true);
        w.form->ShowPage(Page::MainPage);
        QTest::keyClicks(child<QLineEdit>(*w.form, "EditLogin"), QStringLiteral("sailor"));
        child<QCheckBox>(*w.form, "isOffline")->click();
        child<QPushButton>(*w.form, "btStart")->click();
        QCOMPARE(w.form->currentPage(), Page::SelectPage);
        auto* list = child<QListWidget>(*w.form, "SelectListBox");
        QCOMPARE(list->count(), 2);
        // The item is found by name, so the test does not depend on the order in which the folder
        // was listed.
        const QList<QListWidgetItem*> found = list->findItems(QStringLiteral("b.jar.dis"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        found.first()->setCheckState(Qt::Checked);
        child<QPushButton>(*w.form, "btSelectPageOk")->click();
        QCOMPARE(w.form->currentPage(), Page::StartGamePage);
        QVERIFY(child<QLabel>(*w.form, "GameMessage")->text().contains(QStringLiteral("Ваш ник sailor")));
        // The ticked mod is now there without its ".dis" ending, which is how a mod is switched
        // on.
        QVERIFY(QFile::exists(g + QStringLiteral("mods/b.jar")));

        auto* memo = child<QPlainTextEdit>(*w.form, "Memo4");
        QTRY_VERIFY(memo->toPlainText().contains(QStringLiteral("hello from the game")));
        QVERIFY(memo->isVisibleTo(w.form.get()));
        // Creating the file lets the fake game go on to its exit. The temporary QFile closes it at
        // the end of the statement.
        QFile(go).open(QIODevice::WriteOnly);
        QTRY_COMPARE(w.form->currentPage(), Page::MainPage);
        // The holds on game files are kept for the whole process, so one left behind would outlast
        // this window.
        QCOMPARE(game::BlockedGameFiles().size(), 0);
    }

    void unusableDataFolderIsShownNotFatal() {
        QTemporaryDir dir;
        QFile blocker(dir.path() + QStringLiteral("/file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TConfig::Environment env;
        env.appName = QStringLiteral("TidewrackLauncher");
        env.appPath = dir.path() + QStringLiteral("/file/");  // a folder cannot be made under a file
        env.hardwareId = QStringLiteral("X");
        env.is64Bit = 1;
        env.jvmRoots = {};
        Launcher core(env);
        TMainForm form(core);
        // Called after the form exists, so that there is a window to show the error page.
        core.reportStartProblems();
        QCOMPARE(form.currentPage(), Page::ErrorPage);
        const QString text = child<QLabel>(form, "ErrorLabel")->text();
        QVERIFY2(text.contains(dir.path() + QStringLiteral("/file/TidewrackLauncher")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("это не папка")), qPrintable(text));
        // The defaults apply all the same.
        QCOMPARE(partsOf(core).config().stored().UUID, QStringLiteral("11111"));
        // The settings page must still open with its defaults, although there is no folder to keep
        // them in.
        form.ShowPage(Page::SettingsPage);
        QCOMPARE(child<QComboBox>(form, "MaxMem")->currentText(), QStringLiteral("600m"));
    }

    void wheelScrollsEightPixelsANotchOnlyOverThePanels() {
        Window w;
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        TServerPanelsBox& box = w.form->ServerBox();
        // Six closed panels of 100 pixels overflow the area. A range above 100 leaves room for the
        // 32 pixels scrolled below, so no step is cut short at the end.
        for (int i = 0; i < 6; ++i)
            box.AddServersPanels(build(QStringLiteral("B%1").arg(i)), i, false);
        QTRY_VERIFY(box.verticalScrollBar()->maximum() > 100);
        const auto wheel = [&](QWidget* target, int notches) {
            for (int i = 0; i < notches; ++i) {
                // An angle of 120 is one notch of an ordinary wheel in Qt's units, and the minus
                // sign turns it towards the user, which scrolls down.
                QWheelEvent e(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, {}, Qt::NoScrollPhase, false);
                QApplication::sendEvent(target, &e);
            }
        };
        // Outside the panel area nothing scrolls.
        wheel(w.form->findChild<QWidget*>(QStringLiteral("ControlStrip")), 3);
        QCOMPARE(box.verticalScrollBar()->value(), 0);
        // Enter and Leave are sent by hand, so the result does not depend on where the real
        // pointer is. They switch the flag that lets the wheel scroll the panels.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), box.mapToGlobal(QPointF(10, 10)));
        QApplication::sendEvent(&box, &enter);
        QVERIFY(box.ServerBoxFocus());
        wheel(box.viewport(), 3);
        // Three notches of 8 pixels make 24; the notch over the scroll bar then brings it to 32.
        QCOMPARE(box.verticalScrollBar()->value(), 24);
        // Over the scroll bar a notch moves the same 8 pixels, not the bar's own step.
        wheel(box.verticalScrollBar(), 1);
        QCOMPARE(box.verticalScrollBar()->value(), 32);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&box, &leave);
        QVERIFY(!box.ServerBoxFocus());
        // With the pointer gone, neither the panels nor the scroll bar may react, so the value
        // stays at 32.
        wheel(box.viewport(), 3);
        wheel(box.verticalScrollBar(), 3);
        QCOMPARE(box.verticalScrollBar()->value(), 32);
    }
};

// Supplies a main() with a QApplication, which widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
