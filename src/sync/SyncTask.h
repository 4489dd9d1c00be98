#pragma once

#include "shell/Task.h"
#include "sync/DigestCache.h"
#include "sync/FileList.h"
#include "sync/TFDThread.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class ArchiveExtraction;
class ErrorReporter;
class FileSink;
class QNetworkAccessManager;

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
};

// The synchronisation of one build's game folder with the file list the account server sent for
// it: the list is read (and refused whole if any record is unsafe), the folder is walked and what
// the list does not account for is deleted, the download list is formed, and its entries are
// fetched one at a time in list order, each archive unpacked and each game archive held after its
// fetch. It succeeds after the last entry; it fails with the error page's text when a stale file or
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
    void startTransfer(const QString& target, const QString& address);
    void unpacked();
    void FileDownloadStart(qint64 max);
    void FileDownloadProgress(qint64 position);
    void FileDownloadEnd();
    // The digest the fetched file must have, from the file list; empty when the entry names none.
    QString listedDigest(const TFileCheck& e) const;
    void FileDownloadError(const QString& msg);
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

    std::unique_ptr<QNetworkAccessManager> m_network;
    FileSink* m_sink = nullptr;
    ArchiveExtraction* m_extraction = nullptr;
    QPointer<TFDThread> m_transfer;
    QFuture<void> m_work;

    TaskProgress m_shown;
    QElapsedTimer m_lastShown;
    QTimer m_flush;
    QTimer m_rateTick;
    QElapsedTimer m_clock;
    QList<QPair<qint64, qint64>> m_samples;  // (ms, bytes done) of the last seconds
};
