#pragma once

#include "platform/Result.h"

#include <QFuture>
#include <QObject>
#include <QString>

class ErrorReporter;

// The operation ExtractArchive: one archive unpacked off the UI thread by a TUnZiper, its progress
// delivered on the UI thread in the grid's terms, a failure written to "errors.log" as "UnZip error "
// and the reason and not passed on: the caller goes on as after a success. Used by the download
// queue and by the self-update.
class ArchiveExtraction final : public QObject {
    Q_OBJECT
public:
    explicit ArchiveExtraction(ErrorReporter& reporter, QObject* parent = nullptr);
    // Waits for an unpacking still running.
    ~ArchiveExtraction() override;

    // Starts unpacking `zipFile` into `folder`; `finished` follows.
    void ExtractArchive(const QString& zipFile, const QString& folder);
    bool isRunning() const { return m_running; }
    // The last archive, and why it failed: its reason, and whether the disk was full.
    const QString& archive() const { return m_archive; }
    const QString& failure() const { return m_failure; }
    bool outOfSpace() const { return m_outOfSpace; }

Q_SIGNALS:
    // The archive's file name, at once ("zipfilename" row); cleared again by ZipEnd.
    void ZipFileName(const QString& name);
    // The number of entries ("TotalUnZip").
    void ZipStart(int count);
    // The index (from 0) of the entry unpacked last ("zip" row).
    void ZipProgress(int index);
    // After the last entry: both rows cleared. Not sent after a failure, so the rows keep the
    // archive's name and the last index.
    void ZipEnd();
    // `ok` false after a failure, which has been logged.
    void finished(bool ok);

private:
    void done(const platform::Status& result, bool outOfSpace);

    ErrorReporter& m_reporter;
    QFuture<void> m_future;
    bool m_running = false;
    QString m_archive;
    QString m_failure;
    bool m_outOfSpace = false;
};
