#include "TestHome.h"
#include "support/PublishedBuild.h"
#include "support/ScriptedCore.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "gui/MainForm.h"
#include "protocol/LauncherController.h"
#include "shell/ProgressText.h"
#include "sync/SyncTask.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

// The window through a whole synchronisation: the upgrade page while it runs, the grid's rows as
// the queue leaves them, the main page after it.
class TestWindowSync : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void synchronisesOnTheUpgradePage() {
        PublishedBuild b;
        QVERIFY(b.running());
        ScriptedCore c(ScriptedCore::quickTimings(), ScriptedCore::View::OwnFrontEnd);
        c.server.answerAsNetwork(b.buildRecord(), b.records);
        ScriptedServer& server = c.server;
        const QTemporaryDir& home = c.home;
        Launcher& core = c.core;
        TMainForm form(core);
        // The upgrade page is built when the synchronisation first shows it.
        QVERIFY(!form.findChild<QTableWidget*>("ProcessLogGrid"));
        const auto cell = [&form](int row) {
            return form.findChild<QTableWidget*>("ProcessLogGrid")->item(row, 1)->text();
        };

        Page pageWhileRunning = Page::MainPage;
        QString firstAction;
        connect(&partsOf(core).controller(), &LauncherController::fileListReceived, this, [&] {
            pageWhileRunning = form.currentPage();
            firstAction = cell(0);
        });
        QSignalSpy synchronised(&core, &Launcher::synchronised);
        core.start();
        QTRY_VERIFY(!server.received.isEmpty());
        core.login("sailor", "secret");
        QTRY_VERIFY(core.signedIn());
        PublishedBuild::prepareLocal(home.filePath("TidewrackLauncher/tide/.minecraft"),
                                     home.filePath("TidewrackLauncher"));
        core.startBuild(0);
        QTRY_COMPARE_WITH_TIMEOUT(synchronised.size(), 1, 60000);

        QCOMPARE(pageWhileRunning, Page::UpgradePage);
        // The list is read at once; the folder walk runs off the UI thread.
        QCOMPARE(firstAction, QStringLiteral("Подготовка каталогов"));
        // The mod selection follows.
        QCOMPARE(form.currentPage(), Page::SelectPage);
        const SyncTask* task = partsOf(core).synchronisation();
        QCOMPARE(cell(0), QStringLiteral("Загрузка"));
        QCOMPARE(cell(2), QStringLiteral("8/8"));
        const QString total = FormatSize(quint64(task->DownloadSize()));
        QCOMPARE(cell(4), total + u'/' + total);
        QCOMPARE(cell(5), QStringLiteral("assets.zip"));
        // The last archive was unpacked whole: both unpacking rows are cleared.
        QCOMPARE(cell(7), QString());
        QCOMPARE(cell(8), QString());
        QCOMPARE(form.findChild<QProgressBar*>("StepProgress")->value(), 0);
        // Beside the game folder, the build's own settings file, which the mod selection writes.
        QCOMPARE(PublishedBuild::tree(home.filePath("TidewrackLauncher/tide")),
                 PublishedBuild::expectedGame() + QStringList{"tide.ini"});
    }
};

QTEST_MAIN(TestWindowSync)
#include "tst_window_sync.moc"
