#pragma once

#include <QObject>
#include <QString>

// Where a long piece of work stands, in the few figures every front end can show: what it does
// now, on which item, how many items and bytes of how many, and, while an archive is unpacked, its
// entries. A field that does not apply stays empty or 0; totals of 0 mean "not known yet".
struct TaskProgress {
    QString action;             // the current action ("Загрузка")
    QString item;               // the file being worked on
    qint64 itemNumber = 0;      // the item being worked on, counted from 1
    qint64 itemCount = 0;       // items in all
    qint64 itemsDone = 0;       // items finished
    qint64 bytesDone = 0;       // bytes of all items done so far
    qint64 bytesTotal = 0;      // bytes of all items
    qint64 itemBytesDone = 0;   // bytes of the current item
    qint64 itemBytesTotal = 0;  // its expected size
    double bytesPerSecond = 0;  // recent transfer rate; 0 when nothing is moving
    qint64 secondsLeft = -1;    // for the whole work at that rate; -1 when not known
    QString archive;            // the archive being unpacked
    qint64 entryNumber = 0;     // the entry unpacked last, counted from 1
    qint64 entryCount = 0;      // entries of that archive
    qint64 copiedFiles = 0;     // items done that came from files already held, not the network
    qint64 copiedBytes = 0;     // their bytes
    qint64 patchedFiles = 0;    // items done that were made from an older copy and the blocks it lacked
    qint64 reusedBytes = 0;     // the bytes taken from the older copies

    bool operator==(const TaskProgress&) const = default;
};

// Long work (a synchronisation, the game, a self-update) as a small state machine: it is started
// once, reports progress, and finishes exactly once, with success or with a reason. The reason is
// the system's own error text (HTML with "<br />" breaks); the composition root shows it through
// the error reporter, so a task never needs a front end.
class Task : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Running, Succeeded, Failed };

    using QObject::QObject;

    // Runs the work; a task that was started before does nothing.
    void start();

    State state() const { return m_state; }
    bool isRunning() const { return m_state == State::Running; }
    bool isFinished() const { return m_state == State::Succeeded || m_state == State::Failed; }
    const QString& failReason() const { return m_failReason; }
    const TaskProgress& progress() const { return m_progress; }

Q_SIGNALS:
    void started();
    void progressChanged(const TaskProgress& progress);
    // Exactly one of the two, once.
    void succeeded();
    void failed(const QString& reason);
    // After either of them.
    void finished();

protected:
    virtual void executeTask() = 0;

    void setProgress(const TaskProgress& progress);
    // The first finish counts; later calls are ignored, so a late callback cannot finish twice.
    void emitSucceeded();
    void emitFailed(const QString& reason);

private:
    State m_state = State::Idle;
    QString m_failReason;
    TaskProgress m_progress;
};
