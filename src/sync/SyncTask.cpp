#include "sync/SyncTask.h"

#include "platform/Platform.h"
#include "shell/ErrorReporter.h"
#include "archive/ArchiveExtraction.h"
#include "sync/DownloadList.h"
#include "platform/FolderTree.h"
#include "sync/GameFolder.h"
#include "net/FilePatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

using namespace filesync;

namespace {

const QString kListStatus = QStringLiteral("Обработка списка файлов");
const QString kFoldersStatus = QStringLiteral("Подготовка каталогов");
const QString kFormingStatus = QStringLiteral("Формирование списка загрузки");

// Progress that only moves a count is shown at most this often; what changes the step is shown at once.
constexpr qint64 kShowEveryMs = 100;
// The window over which the transfer rate is measured.
constexpr qint64 kRateWindowMs = 5000;

// A large older version of a listed file is kept under another name for the fetch to patch from.
bool setAside(const QString& path) {
    const QString older = path + olderVersionSuffix();
    QFile::remove(older);
    return QFile::rename(path, older);
}

}  // namespace

struct SyncTask::ScanOutcome {
    ScanResult scan;
    QString cacheNotice;  // the digest cache was damaged and has been set aside
};

SyncTask::SyncTask(QStringList records, SyncSettings settings, ErrorReporter& reporter, QObject* parent)
    : Task(parent),
      m_records(std::move(records)),
      m_settings(std::move(settings)),
      m_reporter(reporter),
      m_cache(m_settings.digestCacheFile) {
    m_flush.setSingleShot(true);
    connect(&m_flush, &QTimer::timeout, this, [this] { show(true); });
    // Progress comes only with bytes; while none arrive (a stall, a retry's pause) the speed and the
    // time left would stand at their last values. A tick lets them fall as the transfer slows.
    m_rateTick.setInterval(1000);
    connect(&m_rateTick, &QTimer::timeout, this, [this] {
        sampleRate();
        show(true);
    });
}

SyncTask::~SyncTask() {
    // Work off the UI thread uses the cache and the folders; it finishes before they go.
    m_work.waitForFinished();
    closeLine();
    // A fetch still running stops; a part that can be continued stays for the next time.
    for (auto& [index, slot] : m_window)
        delete slot.transfer;
}

// --- progress ---------------------------------------------------------------------------------

void SyncTask::status(const QString& action) {
    m_shown.action = action;
    show(true);
}

void SyncTask::show(bool now) {
    if (!isRunning())
        return;
    if (!now && m_lastShown.isValid() && m_lastShown.elapsed() < kShowEveryMs) {
        if (!m_flush.isActive())
            m_flush.start(int(kShowEveryMs));
        return;
    }
    m_flush.stop();
    m_lastShown.start();
    setProgress(m_shown);
}

void SyncTask::sampleRate() {
    const qint64 now = m_clock.elapsed();
    m_samples.append({now, m_shown.bytesDone});
    while (m_samples.size() > 2 && now - m_samples.first().first > kRateWindowMs)
        m_samples.removeFirst();
    const qint64 spanMs = now - m_samples.first().first;
    const qint64 moved = m_shown.bytesDone - m_samples.first().second;
    if (spanMs < 200 || moved <= 0) {
        m_shown.bytesPerSecond = 0;
        m_shown.secondsLeft = -1;
        return;
    }
    m_shown.bytesPerSecond = double(moved) * 1000.0 / double(spanMs);
    const qint64 left = qMax<qint64>(0, m_shown.bytesTotal - m_shown.bytesDone);
    m_shown.secondsLeft = qint64(double(left) / m_shown.bytesPerSecond + 0.5);
}

// --- reconciliation ---------------------------------------------------------------------------

void SyncTask::executeTask() {
    m_clock.start();
    status(kListStatus);
    const platform::Result<ATFileCheck> list = parseFileList(
        m_records, [this](int n, int i) { status(kListStatus + QStringLiteral(" (%1/%2)").arg(n).arg(i)); });
    if (!list) {
        // Refused before anything is deleted or fetched.
        emitFailed(list.error());
        return;
    }
    m_fileList = *list;
    prepareFolders();
}

void SyncTask::prepareFolders() {
    status(kFoldersStatus);
    ScanOptions options;
    options.checkAndHold = true;
    options.acceptDisabled = false;
    options.cache = &m_cache;
    options.verifyAll = m_settings.verifyAll;
    options.threads = m_settings.hashThreads;
    const QString root = m_settings.gameFolder;
    const ATFileCheck list = m_fileList;
    DigestCache* cache = &m_cache;
    QFuture<ScanOutcome> work = QtConcurrent::run([root, list, options, cache] {
        QString notice = cache->load();
        return ScanOutcome{ScanGameFolder(root, list, QString(), options), std::move(notice)};
    });
    m_work = QFuture<void>(work);
    work.then(this, [this](const ScanOutcome& outcome) { holdAndDelete(outcome); });
}


void SyncTask::holdAndDelete(const ScanOutcome& outcome) {
    // Costs the player nothing but time: the log has it, the page does not.
    if (!outcome.cacheNotice.isEmpty())
        m_reporter.logError(outcome.cacheNotice);
    // The walk keeps the listed game archives held, in its order, before anything is deleted.
    for (const QString& path : outcome.scan.kept)
        holdFile(path);
    const QString root = m_settings.gameFolder;
    const QString appData = m_settings.appData;
    const ATFileCheck stale = outcome.scan.stale;
    const QSet<QString> older = outcome.scan.olderVersions;
    QFuture<QStringList> work = QtConcurrent::run([root, appData, stale, older] {
        // Every stale entry is tried, so every failure is known; the error page shows the last.
        QStringList failures;
        for (const TFileCheck& e : stale) {
            const QString p = gameFilePath(root, e.Path, e.Name);
            if (e.State == kDir) {
                if (!DeleteFolderTree(p, appData))
                    failures.append(QStringLiteral("Error delete dir<br />") + p.toHtmlEscaped());
            } else if (older.contains(p) && QFileInfo(p).size() >= FilePatch::kMinSize && setAside(p)) {
                continue;
            } else if (!QFile::remove(p)) {
                failures.append(QStringLiteral("Error delete file<br />") + p.toHtmlEscaped());
            }
        }
        return failures;
    });
    m_work = QFuture<void>(work);
    work.then(this, [this](const QStringList& failures) { deletionDone(failures); });
}

void SyncTask::deletionDone(const QStringList& failures) {
    if (!failures.isEmpty()) {
        for (qsizetype i = 0; i + 1 < failures.size(); ++i)
            m_reporter.logError(failures.at(i));
        emitFailed(failures.last());
        return;
    }
    formDownloadList();
}

void SyncTask::formDownloadList() {
    status(kFormingStatus);
    m_downloadList.clear();
    m_downloadSize = 0;
    m_curDownloadSize = 0;
    const QString root = m_settings.gameFolder;
    const ATFileCheck list = m_fileList;
    const QString jreVersion = m_settings.jreVersion;
    DigestCache* cache = &m_cache;
    const bool verifyAll = m_settings.verifyAll;
    RuntimePlaces places;
    places.appData = m_settings.appData;
    places.is64Bit = m_settings.is64Bit;
    places.digest = [cache, verifyAll](const QString& path) { return cachedFileMD5(path, cache, verifyAll); };
    QFuture<DownloadPlan> work = QtConcurrent::run([root, list, jreVersion, places, cache] {
        DownloadPlan plan = BuildDownloadList(root, list, jreVersion, places);
        // Losing the cache only means hashing again next time.
        (void)cache->save();
        return plan;
    });
    m_work = QFuture<void>(work);
    work.then(this, [this](const DownloadPlan& plan) {
        m_downloadList = plan.entries;
        m_downloadSize = plan.DownloadSize;
        m_iterator = 0;
        m_shown.itemCount = m_downloadList.size();
        m_shown.bytesTotal = m_downloadSize;
        m_engine = m_settings.engine;
        if (!m_engine) {
            m_ownEngine = std::make_unique<net::TransferEngine>();
            m_engine = m_ownEngine.get();
        }
        m_nextLaunch = 0;
        m_extraction = new ArchiveExtraction(m_reporter, this);
        connect(m_extraction, &ArchiveExtraction::ZipFileName, this, [this](const QString& name) {
            m_shown.archive = name;
            show(true);
        });
        connect(m_extraction, &ArchiveExtraction::ZipStart, this, [this](int count) {
            m_shown.entryCount = count;
            m_shown.entryNumber = 0;
            show(true);
        });
        connect(m_extraction, &ArchiveExtraction::ZipProgress, this, [this](int index) {
            m_shown.entryNumber = index + 1;
            show(false);
        });
        connect(m_extraction, &ArchiveExtraction::ZipEnd, this, [this] {
            m_shown.archive.clear();
            m_shown.entryCount = 0;
            m_shown.entryNumber = 0;
            show(true);
        });
        connect(m_extraction, &ArchiveExtraction::finished, this, &SyncTask::unpacked);
        OnEndDownloadFileFromList();
    });
}

void SyncTask::holdFile(const QString& path) {
    if (!m_settings.holdFile)
        return;
    if (const platform::Status held = m_settings.holdFile(path); !held)
        m_reporter.logError(QStringLiteral("Файл игры не удержан: ") + held.error());
}
