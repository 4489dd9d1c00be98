/*
 * Checks the state rules of Task, the base for work that reports progress and ends in success or
 * failure. ManualTask does no work and makes the base's finishing and progress calls public, so a
 * test can make them early, late or twice and count the signals through spies connected before the
 * start. A finish is final: the first one fixes the state and the reason, and what comes later is
 * ignored.
 */
#include "shell/Task.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// A task whose work the test finishes by hand, to see what a late or repeated finish does.
class ManualTask final : public Task {
public:
    int runs = 0;
    using Task::emitFailed;
    using Task::emitSucceeded;
    using Task::setProgress;

protected:
    // Returns without finishing, so the task stays running until the test emits a result.
    void executeTask() override { ++runs; }
};

}  // namespace

class TestTask : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void finishesExactlyOnce_data() {
        QTest::addColumn<bool>("succeedFirst");
        QTest::newRow("success then failure") << true;
        QTest::newRow("failure then success") << false;
    }
    void finishesExactlyOnce() {
        QFETCH(bool, succeedFirst);
        ManualTask task;
        QSignalSpy succeeded(&task, &Task::succeeded);
        QSignalSpy failed(&task, &Task::failed);
        QSignalSpy finished(&task, &Task::finished);
        task.start();
        task.start();  // a second start does not run the work again
        QCOMPARE(task.runs, 1);
        QVERIFY(task.isRunning());
        if (succeedFirst) {
            task.emitSucceeded();
            task.emitFailed(QStringLiteral("late"));
        } else {
            task.emitFailed(QStringLiteral("disk full"));
            // Neither call may change the outcome: the reason stays "disk full", not "again".
            task.emitSucceeded();
            task.emitFailed(QStringLiteral("again"));
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(succeeded.size(), succeedFirst ? 1 : 0);
        QCOMPARE(failed.size(), succeedFirst ? 0 : 1);
        QCOMPARE(task.state(), succeedFirst ? Task::State::Succeeded : Task::State::Failed);
        QCOMPARE(task.failReason(), succeedFirst ? QString() : QStringLiteral("disk full"));
    }

    void progressOnlyWhileRunningAndOnlyWhenChanged() {
        ManualTask task;
        QSignalSpy progress(&task, &Task::progressChanged);
        TaskProgress p;
        p.action = QStringLiteral("Загрузка");
        task.setProgress(p);  // not started
        task.start();
        task.setProgress(p);
        task.setProgress(p);  // the same figures again
        p.itemNumber = 1;
        task.setProgress(p);
        task.emitSucceeded();
        p.itemNumber = 2;
        task.setProgress(p);  // after the finish
        // One signal for the first figures and one for item 1. Had the call before the start been
        // stored, the first one after it would have been a repeat and sent nothing.
        QCOMPARE(progress.size(), 2);
        QCOMPARE(task.progress().itemNumber, 1);
    }
};

QTEST_GUILESS_MAIN(TestTask)
#include "tst_task.moc"
