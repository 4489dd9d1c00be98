#pragma once

#include "shell/Task.h"
#include "sync/DigestCache.h"
#include "sync/FileList.h"
#include "net/TFDThread.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class ArchiveExtraction;
class ErrorReporter;

// What a synchronisation needs to know of the settings and the session's build.
struct SyncSettings {
    QString gameFolder;  // CurGamePath
    QString appData;     // the data folder, no trailing '/'
    QString clientLink;  // the session build's ClientLink
    QString jreVersion;  // the session build's JREVersion
    bool is64Bit = true;
    bool verifyAll = false;  // hash every file, whatever the digest cache knows
    // Holds a game archive (BlockFile): the walk's verified archives and each fetched file pass
    // through it; it decides which paths it holds, and its failure is logged, not fatal.
    std::function<platform::Status(const QString& path)> holdFile;
    QString digestCacheFile;
    TransferPolicy transfer;
    int hashThreads = 0;  // 0: one per core
    // The transfers' engine (the launcher's own, so connections outlive one synchronisation);
    // nullptr: the task makes one of its own.
    net::TransferEngine* engine = nullptr;
    // Files fetched at once: the one in turn and those after it in list order (1: one at a time).
    int connections = 8;
};

// The synchronisation of one build's game folder with the file list the account server sent for
// it: the list is read (and refused whole if any record is unsafe), the folder is walked and what
// the list does not account for is deleted, the download list is formed, and its entries are
// applied one at a time in list order, each archive unpacked and each game archive held after its
// fetch. While one file is fetched, the next `connections` - 1 of the list are fetched beside it
// into their parts; what the player sees (the file in turn, the counts, the bar, the unpacking)
// still follows the list one entry at a time, and a failure ends the queue at the entry it
// belongs to, removing what was fetched ahead. It succeeds after the last entry; it fails with the error page's text when a stale file or
// folder cannot be deleted (every failure logged, the last one the reason), when a runtime folder
// cannot be cleared (3212 / 6412) or when a transfer fails. Unpacking failures are only logged.
//
// Hashing, deleting, unpacking and writing run off the UI thread; everything the player sees
// (statuses, fetches, unpacking, holds) happens on it, in the order of the steps.
class SyncTask final : public Task {
    Q_OBJECT
public:
    SyncTask(QStringList records, SyncSettings settings, ErrorReporter& reporter, QObject* parent = nullptr);
    ~SyncTask() override;

    const ATFileCheck& FileList() const { return m_fileList; }
    const ATFileCheck& DownloadList() const { return m_downloadList; }
    qint64 DownloadSize() const { return m_downloadSize; }
    qint64 CurDownloadSize() const { return m_curDownloadSize; }
    int DiwnloadIterator() const { return m_iterator; }

protected:
    void executeTask() override;

private:
    struct ScanOutcome;

    void prepareFolders();
    void holdAndDelete(const ScanOutcome& scan);
    void deletionDone(const QStringList& failures);
    void formDownloadList();
    void OnEndDownloadFileFromList();
    void startEntry();
    // Hands the entries after the one in turn to the engine's line, up to the look-ahead.
    void feed();
    void launch(int index, QString target);
    void clearRuntime(int index);
    void startTransfer(int index, const QString& target, const QString& address, bool held,
                       const QString& localSource = {}, const QStringList& olderCopies = {});
    QString heldCopy(const TFileCheck& e, const QString& target) const;
    QStringList olderCopies(const TFileCheck& e, const QString& target) const;
    void keepDigests();
    void closeLine();
    void attachHead();
    void emitFailedAtTurn(const QString& reason);
    QString entryTarget(const TFileCheck& e) const;
    // Ends the queue: what was fetched ahead and not applied goes.
    void failQueue(const QString& reason);
    void unpacked();
    void FileDownloadStart(qint64 max);
    void FileDownloadProgress(qint64 position);
    void FileDownloadEnd();
    // The digest the fetched file must have, from the file list; empty when the entry names none.
    QString listedDigest(const TFileCheck& e) const;
    void FileDownloadError(const QString& msg);
    // Why a patch of the file in turn gave way to the whole file, into the error log.
    void logPatchNote();
    void holdFile(const QString& path);

    void status(const QString& action);
    void show(bool now);
    void sampleRate();

    QStringList m_records;
    SyncSettings m_settings;
    ErrorReporter& m_reporter;
    DigestCache m_cache;

    ATFileCheck m_fileList;
    ATFileCheck m_downloadList;
    qint64 m_downloadSize = 0;
    qint64 m_curDownloadSize = 0;
    int m_iterator = 0;

    // One entry of the download list whose fetch has begun and which is not yet applied.
    struct Slot {
        QString target;
        TFDThread* transfer = nullptr;  // owned
        QString failure;                // the fetch's (or the runtime folder's) error, told at its turn
        bool ended = false;
        bool clearing = false;     // a runtime whose folder is not cleared yet: its fetch waits
        bool clearFailed = false;  // the runtime's folder could not be cleared
    };
    Slot* slotFor(int index);
    void dropSlot(int index, bool discard);

    mutable QHash<QString, QString> m_fileDigests;  // a file record's digest by path and name, first record first

    std::unique_ptr<net::TransferEngine> m_ownEngine;
    net::TransferEngine* m_engine = nullptr;
    ArchiveExtraction* m_extraction = nullptr;
    std::map<int, Slot> m_window;  // by list index: stable while others come and go
    QSet<QString> m_windowTargets;  // the targets of m_window's entries
    QSet<QString> m_madeFolders;    // game folders made during this synchronisation
    quint64 m_line = 0;             // the engine's line the entries wait in
    int m_nextLaunch = 0;
    TFDThread* m_transfer = nullptr;  // the fetch of the entry in turn
    bool m_headWaiting = false;       // the entry in turn waits for its runtime folder to be cleared
    QFuture<void> m_work;

    TaskProgress m_shown;
    QElapsedTimer m_lastShown;
    QTimer m_flush;
    QTimer m_rateTick;
    QElapsedTimer m_clock;
    QList<QPair<qint64, qint64>> m_samples;  // (ms, bytes done) of the last seconds
};
