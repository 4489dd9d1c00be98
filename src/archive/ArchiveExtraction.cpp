#include "archive/ArchiveExtraction.h"

#include "shell/ErrorReporter.h"
#include "archive/TUnZiper.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

ArchiveExtraction::ArchiveExtraction(ErrorReporter& reporter, QObject* parent)
    : QObject(parent), m_reporter(reporter) {}

ArchiveExtraction::~ArchiveExtraction() {
    m_future.waitForFinished();
}

void ArchiveExtraction::ExtractArchive(const QString& zipFile, const QString& folder) {
    m_running = true;
    Q_EMIT ZipFileName(QFileInfo(zipFile).fileName());
    m_future = QtConcurrent::run([this, zipFile, folder] {
        // The unpacker lives on this worker thread; its signals reach the UI thread queued, in the
        // order they were sent, and before the outcome, which is queued last.
        TUnZiper unzipper;
        connect(&unzipper, &TUnZiper::OnProcessStart, this, &ArchiveExtraction::ZipStart);
        connect(&unzipper, &TUnZiper::OnProcess, this, &ArchiveExtraction::ZipProgress);
        connect(&unzipper, &TUnZiper::OnProcessEnd, this, [this](int) { Q_EMIT ZipEnd(); });
        const platform::Status result = unzipper.UnZipFile(zipFile, folder);
        QMetaObject::invokeMethod(
            this, [this, result] { done(result); }, Qt::QueuedConnection);
    });
}

void ArchiveExtraction::done(const platform::Status& result) {
    m_running = false;
    if (!result)
        m_reporter.logError(QStringLiteral("UnZip error ") + result.error());
    Q_EMIT finished(result.ok());
}
