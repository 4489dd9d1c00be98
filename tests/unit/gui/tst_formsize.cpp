/*
 * Checks how a window's placement is kept: snapping to the edges of the work area, bringing a
 * stored rectangle back onto the desktop, and saving and loading it through an ini file. The first
 * tables test the pure calculations with made-up screens, so they do not depend on the display.
 * The later tests attach the component to real windows, and the last two go through the main
 * window, its settings file and a simulated drag. A component has to be created on a window and
 * given its file name before its settings are loaded.
 */
#include "TestHome.h"

#include "core/Launcher.h"
#include "config/IniFile.h"
#include "gui/FormSize.h"
#include "gui/MainForm.h"
#include "gui/Pager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

using formsize::magnetPosition;
using formsize::restoredRect;

class TestFormSize : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void magnetSnapsToTheWorkArea_data() {
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QPoint>("proposed");
        QTest::addColumn<QPoint>("placed");
        // A 1920x1080 screen, the main window 655x373, a distance of 32.
        const QRect bottomBar(0, 0, 1920, 1040);
        // Snapping needs a gap smaller than the distance: 31 snaps and 32 does not. The same limit
        // holds for the right and bottom edges below.
        QTest::newRow("left edge at 20 snaps to 0") << bottomBar << QPoint(20, 300) << QPoint(0, 300);
        QTest::newRow("left at 31 snaps") << bottomBar << QPoint(31, 300) << QPoint(0, 300);
        QTest::newRow("left at 32 stays") << bottomBar << QPoint(32, 300) << QPoint(32, 300);
        QTest::newRow("beyond the left edge") << bottomBar << QPoint(-400, 300) << QPoint(0, 300);
        // The window is 655 wide, so 1234 puts its right edge at 1889, 31 short of 1920, and the
        // flush position is 1920 - 655 = 1265. At 1233 the gap is exactly 32 and the window stays.
        QTest::newRow("right edge within 32 goes flush") << bottomBar << QPoint(1234, 300) << QPoint(1265, 300);
        QTest::newRow("right edge 32 away stays") << bottomBar << QPoint(1233, 300) << QPoint(1233, 300);
        // A position past an edge is pulled back however far away it is, so with the magnet the
        // window cannot be placed on a neighbouring monitor.
        QTest::newRow("onto a monitor to the right") << bottomBar << QPoint(2500, 300) << QPoint(1265, 300);
        QTest::newRow("top within 32") << bottomBar << QPoint(500, 10) << QPoint(500, 0);
        // The work area ends at 1040, not at the screen's 1080. 636 + 373 = 1009 leaves 31, so the
        // top goes to 1040 - 373 = 667.
        QTest::newRow("bottom edge near the taskbar") << bottomBar << QPoint(500, 636) << QPoint(500, 667);
        QTest::newRow("bottom 32 away stays") << bottomBar << QPoint(500, 635) << QPoint(500, 635);
        QTest::newRow("below the taskbar") << bottomBar << QPoint(500, 900) << QPoint(500, 667);
        QTest::newRow("corner") << bottomBar << QPoint(1900, 1000) << QPoint(1265, 667);
        QTest::newRow("taskbar on the left") << QRect(60, 0, 1860, 1080) << QPoint(70, 300) << QPoint(60, 300);
        QTest::newRow("taskbar on top") << QRect(0, 40, 1920, 1040) << QPoint(500, 50) << QPoint(500, 40);
        // The right edge is measured from the work area's own width: 1190 + 655 = 1845 is 15 short
        // of 1860, and 1860 - 655 = 1205.
        QTest::newRow("taskbar on the right") << QRect(0, 0, 1860, 1080) << QPoint(1190, 300) << QPoint(1205, 300);
        QTest::newRow("middle stays") << bottomBar << QPoint(600, 400) << QPoint(600, 400);
    }
    void magnetSnapsToTheWorkArea() {
        QFETCH(QRect, workArea);
        QFETCH(QPoint, proposed);
        QFETCH(QPoint, placed);
        QCOMPARE(magnetPosition(proposed, QSize(655, 373), workArea, 32), placed);
    }

    void storedPlacementComesBackOnTheDesktop_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QRect>("restored");
        QTest::newRow("inside stays") << QRect(100, 100, 655, 373) << false << QRect(100, 100, 655, 373);
        // 2645 + 655 = 3300 is 100 more than the desktop's 3200, so the window moves left by that
        // amount and keeps its size.
        QTest::newRow("100 beyond the right edge") << QRect(2645, 100, 655, 373) << false << QRect(2545, 100, 655, 373);
        // A window that cannot fit keeps its size and is aligned to the left edge, so its top-left
        // corner stays reachable. The row for a window that is too tall does the same with the
        // top.
        QTest::newRow("wider than the desktop overflows right")
            << QRect(300, 100, 3500, 373) << false << QRect(0, 100, 3500, 373);
        QTest::newRow("left of the desktop") << QRect(-50, 100, 655, 373) << false << QRect(0, 100, 655, 373);
        QTest::newRow("below the desktop") << QRect(100, 900, 655, 373) << false << QRect(100, 707, 655, 373);
        QTest::newRow("above the desktop") << QRect(100, -20, 655, 373) << false << QRect(100, 0, 655, 373);
        QTest::newRow("taller than the desktop overflows down")
            << QRect(100, 50, 655, 1500) << false << QRect(100, 0, 655, 1500);
        QTest::newRow("on the second monitor") << QRect(2000, 100, 655, 373) << false << QRect(2000, 100, 655, 373);
        QTest::newRow("beyond the second monitor") << QRect(3000, 100, 655, 373) << false << QRect(2545, 100, 655, 373);
        // A maximized window gets the full rectangle of the monitor that holds its centre. Here
        // the centre is at about 1800 + 327 = 2127, past 1920, although the left edge is still on
        // the first monitor.
        QTest::newRow("maximized, centre on the second monitor")
            << QRect(1800, 100, 655, 373) << true << QRect(1920, 0, 1280, 1024);
        QTest::newRow("maximized, centre on the first monitor")
            << QRect(1000, 100, 655, 373) << true << QRect(0, 0, 1920, 1080);
        // The centre is (2250, 1050). The second monitor is only 1024 high, so the point lies on
        // neither one; it is some 26 pixels below the second and over 300 to the right of the
        // first.
        QTest::newRow("maximized, centre below the second monitor goes to the nearest")
            << QRect(2200, 1000, 100, 100) << true << QRect(1920, 0, 1280, 1024);
        QTest::newRow("maximized, off the desktop on the right")
            << QRect(5000, 100, 655, 373) << true << QRect(1920, 0, 1280, 1024);
    }
    void storedPlacementComesBackOnTheDesktop() {
        QFETCH(QRect, stored);
        QFETCH(bool, maximized);
        QFETCH(QRect, restored);
        // Two monitors side by side; the desktop spans both.
        const QList<QRect> monitors = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        // The desktop is the bounding rectangle of both monitors, so it also covers the strip
        // below the shorter second one. Windows that are not maximized are kept inside this
        // rectangle, not inside one monitor.
        QCOMPARE(restoredRect(stored, maximized, QRect(0, 0, 3200, 1080), monitors), restored);
    }

    void sectionNameAddsUserAndMachine_data() {
        QTest::addColumn<bool>("user");
        QTest::addColumn<bool>("machine");
        QTest::addColumn<QString>("section");
        QTest::newRow("key only") << false << false << QStringLiteral("MainForm");
        QTest::newRow("user") << true << false << QStringLiteral("MainForm-sam");
        QTest::newRow("machine") << false << true << QStringLiteral("MainForm-deck");
        QTest::newRow("user then machine") << true << true << QStringLiteral("MainForm-sam-deck");
    }
    void sectionNameAddsUserAndMachine() {
        QFETCH(bool, user);
        QFETCH(bool, machine);
        QFETCH(QString, section);
        QCOMPARE(formsize::sectionName(QStringLiteral("MainForm"), user, machine, QStringLiteral("sam"),
                                       QStringLiteral("deck")),
                 section);
    }

    void constructionRefusesWhatIsNotAFormAndASecondOne() {
        QWidget window;
        // Declared after its parent, so it is destroyed first. In the other order the parent would
        // try to delete a child that lives on the stack.
        QWidget inner(&window);
        QObject plain;
        const auto notAForm = TFormSize::Create(&inner);
        QVERIFY(!notAForm.ok());
        QCOMPARE(notAForm.error(), QStringLiteral("Control parent must be a form!"));
        QCOMPARE(TFormSize::Create(&plain).error(), QStringLiteral("Control parent must be a form!"));
        QCOMPARE(TFormSize::Create(nullptr).error(), QStringLiteral("Control parent must be a form!"));

        // The name has to be set before Create, because the component takes its default section
        // key from it.
        window.setObjectName(QStringLiteral("Probe"));
        const auto first = TFormSize::Create(&window);
        QVERIFY(first.ok());
        TFormSize* f = *first;
        QCOMPARE(f->SaveKey, QStringLiteral("Probe"));
        QCOMPARE(f->SaveName, QStringLiteral(".\\FORM.INI"));
        QVERIFY(f->SavePosition && f->SaveSize && !f->SaveUser && !f->SaveMachine && !f->Magnet && !f->DragAlways);
        QCOMPARE(f->MagnetDistance, 32);
        QCOMPARE(f->Location, TFormSize::plIniFile);
        QCOMPARE(f->Version(), QStringLiteral("1.3.1.5"));
        // One window holds at most one component. The second attempt reports an error, and the
        // lookup below still finds the first.
        QCOMPARE(TFormSize::Create(&window).error(), QStringLiteral("The form already contains a TFormSize component"));
        QCOMPARE(TFormSize::of(&window), f);
    }

    void placementIsSavedOnCloseAndRestored() {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("place.ini"));
        // The foreign section is there to prove that saving adds to the file instead of replacing
        // it.
        QVERIFY(writeFile(ini, "[other]\r\nkeep=1\r\n"));
        {
            // The block ends the window's life before the file is read, and a new window can then
            // reuse the same name and therefore the same section.
            QWidget window;
            window.setObjectName(QStringLiteral("Probe"));
            TFormSize* f = *TFormSize::Create(&window);
            f->SaveName = ini;
            window.setGeometry(40, 50, 300, 200);
            window.show();
            // Set again after show, so the expected numbers hold even if showing the window moved
            // or resized it.
            window.setGeometry(40, 50, 300, 200);
            window.close();
        }
        IniFile file(ini);
        QVERIFY(file.load());
        QCOMPARE(file.readString(QStringLiteral("other"), QStringLiteral("keep"), {}), QStringLiteral("1"));
        QCOMPARE(file.readInteger(QStringLiteral("Probe"), QStringLiteral("Left"), -1), 40);
        QCOMPARE(file.readInteger(QStringLiteral("Probe"), QStringLiteral("Top"), -1), 50);
        // Right and Bottom are stored as position plus size, 40 + 300 and 50 + 200. QRect::right()
        // would give 339, one less, so the two must not be mixed.
        QCOMPARE(file.readInteger(QStringLiteral("Probe"), QStringLiteral("Right"), -1), 340);
        QCOMPARE(file.readInteger(QStringLiteral("Probe"), QStringLiteral("Bottom"), -1), 250);
        QCOMPARE(file.readString(QStringLiteral("Probe"), QStringLiteral("Maximized"), {}), QStringLiteral("0"));

        QWidget again;
        again.setObjectName(QStringLiteral("Probe"));
        // Deliberately different from the stored placement, so the final comparison can succeed
        // only if the file was read.
        again.setGeometry(0, 0, 10, 10);
        TFormSize* f = *TFormSize::Create(&again);
        f->SaveName = ini;
        f->Loaded();
        QCOMPARE(again.geometry(), QRect(40, 50, 300, 200));
    }

    void missingKeysKeepTheDesignedPlacement() {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("place.ini"));
        QVERIFY(writeFile(ini, "[Probe]\r\nLeft=70\r\n"));
        QWidget window;
        window.setObjectName(QStringLiteral("Probe"));
        window.setGeometry(10, 20, 200, 100);
        TFormSize* f = *TFormSize::Create(&window);
        f->SaveName = ini;
        // Top is missing from the file and is taken from the window, 20. The stored Left moves the
        // window to 70, and the size stays 200 by 100 instead of being worked out from the edges.
        f->SaveSize = false;  // the size then follows the window's own
        f->Loaded();
        QCOMPARE(window.geometry(), QRect(70, 20, 200, 100));
        // Without any switch, Loaded does nothing; LoadFormSettings restores regardless.
        window.setGeometry(10, 20, 200, 100);
        f->SavePosition = false;
        f->Loaded();
        QCOMPARE(window.geometry(), QRect(10, 20, 200, 100));
        // The window's own right edge is 10 + 200 = 210. With Left at 70 that leaves a width of
        // 210 - 70 = 140.
        f->LoadFormSettings();
        // Size on: the missing Right is the window's own right edge, so only the left edge moves.
        QCOMPARE(window.geometry(), QRect(70, 20, 140, 100));
        // The forced load must leave both switches off, or a later Loaded would start to restore
        // on its own.
        QVERIFY(!f->SavePosition && !f->SaveSize);
    }

    void mainWindowKeepsItsPlaceInTheSettingsFile() {
        QTemporaryDir home;
        Launcher core(testEnvironment(home));
        QPoint left;
        {
            TMainForm form(core);
            TFormSize& f = form.FormSize1();
            QVERIFY(f.Magnet);
            QCOMPARE(f.MagnetDistance, 32);
            QCOMPARE(f.SaveKey, QStringLiteral("MainForm"));
            QCOMPARE(f.SaveName, core.settingsFile());
            form.move(20, 30);
            // Read back from the window instead of assuming (20, 30), because the position may be
            // adjusted on the way. The checks below compare the file with where the window really
            // was.
            left = form.pos();
            // Replaced before the click, so that closing the form cannot end the test process.
            form.exitProcess = [](int) {};
            QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("btClose")), Qt::LeftButton);
        }
        IniFile ini(core.settingsFile());
        QVERIFY(ini.load());
        QCOMPARE(ini.readInteger(QStringLiteral("MainForm"), QStringLiteral("Left"), -1), left.x());
        // The width of the main window, 655, is added to the left edge, as the magnet rows above
        // also assume.
        QCOMPARE(ini.readInteger(QStringLiteral("MainForm"), QStringLiteral("Right"), -1), left.x() + 655);
        // The settings object's own keys are still there.
        QVERIFY(ini.hasKey(QStringLiteral("accaunt"), QStringLiteral("UUID")));
        // A second form on the same launcher reads the settings file that the first one wrote,
        // with no explicit load in the test.
        TMainForm again(core);
        QCOMPARE(again.pos(), left);
    }

    void draggingTheWindowMeetsTheMagnet() {
        QTemporaryDir home;
        Launcher core(testEnvironment(home));
        TMainForm form(core);
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        // A start 100 pixels from both edges is well outside the magnet's reach of 32, so any
        // snapping must come from the drag.
        form.move(work.left() + 100, work.top() + 100);
        TPager& pager = form.Pager();
        const QPoint grip(590, 12);
        QTest::mousePress(&pager, Qt::LeftButton, {}, grip);
        // Towards the top-left corner, ending 20 pixels short of it: the window goes flush.
        QMouseEvent move(QEvent::MouseMove, QPointF(grip - QPoint(80, 80)), QPointF(), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(&pager, &move);
        QTest::mouseRelease(&pager, Qt::LeftButton, {}, grip);
        QCOMPARE(form.pos(), work.topLeft());
    }
};

// Unlike the tests without a display, these create widgets and need a full QApplication, which
// this main provides.
QTEST_MAIN(TestFormSize)
#include "tst_formsize.moc"
