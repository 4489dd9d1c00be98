/*
 * Runs one unpacking at a time on a pool thread and brings its outcome back to this object's
 * thread. The worker touches no members: it posts the result to `done`, which alone records it, so
 * the fields need no lock.
 */
#include "archive/ArchiveExtraction.h"

#include "shell/ErrorReporter.h"
#include "archive/TUnZiper.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

ArchiveExtraction::ArchiveExtraction(ErrorReporter& reporter, QObject* parent)
    : QObject(parent), m_reporter(reporter) {}

ArchiveExtraction::~ArchiveExtraction() {
    // The worker captures `this`, so the object must outlive it.
    m_future.waitForFinished();
}

// Call it again only after `finished`: the fields and the future describe a single run.
void ArchiveExtraction::ExtractArchive(const QString& zipFile, const QString& folder) {
    m_running = true;
    m_archive = zipFile;
    m_failure.clear();
    m_outOfSpace = false;
    Q_EMIT ZipFileName(QFileInfo(zipFile).fileName());
    m_future = QtConcurrent::run([this, zipFile, folder] {
        // The unpacker lives on this worker thread; its signals reach the UI thread queued, in the
        // order they were sent, and before the outcome, which is queued last.
        TUnZiper unzipper;
        connect(&unzipper, &TUnZiper::OnProcessStart, this, &ArchiveExtraction::ZipStart);
        connect(&unzipper, &TUnZiper::OnProcess, this, &ArchiveExtraction::ZipProgress);
        connect(&unzipper, &TUnZiper::OnProcessEnd, this, [this](int) { Q_EMIT ZipEnd(); });
        const platform::Status result = unzipper.UnZipFile(zipFile, folder);
        // Copied out now, because the unpacker is gone when `done` runs.
        const bool outOfSpace = unzipper.outOfSpace();
        QMetaObject::invokeMethod(
            this, [this, result, outOfSpace] { done(result, outOfSpace); }, Qt::QueuedConnection);
    });
}

void ArchiveExtraction::done(const platform::Status& result, bool outOfSpace) {
    m_running = false;
    if (!result) {
        m_failure = result.error();
        m_outOfSpace = outOfSpace;
        m_reporter.logError(QStringLiteral("UnZip error ") + result.error());
    }
    // Comes last, so a slot finds the failure recorded and may start the next archive.
    Q_EMIT finished(result.ok());
}
