#include "sync/SyncTask.h"

#include "platform/Platform.h"
#include "shell/ErrorReporter.h"
#include "archive/ArchiveExtraction.h"
#include "sync/DownloadList.h"
#include "platform/FolderTree.h"
#include "sync/GameFolder.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

using namespace filesync;

namespace {

const QString kListStatus = QStringLiteral("Обработка списка файлов");
const QString kFoldersStatus = QStringLiteral("Подготовка каталогов");
const QString kFormingStatus = QStringLiteral("Формирование списка загрузки");
const QString kLoadingStatus = QStringLiteral("Загрузка");
const QString kRuntimeError32 = QStringLiteral("Не удалось произвести обновление системы.<br />Код ошибки : 3212");
const QString kRuntimeError64 = QStringLiteral("Не удалось произвести обновление системы.<br />Код ошибки : 6412");

// Progress that only moves a count is shown at most this often; what changes the step is shown at once.
constexpr qint64 kShowEveryMs = 100;
// How many entries per connection may be fetched ahead of the one in turn.
constexpr int kAheadPerConnection = 16;
// The window over which the transfer rate is measured.
constexpr qint64 kRateWindowMs = 5000;

// A record's path and name, apart by a character neither may hold.
QString digestKey(const TFileCheck& e) {
    return e.Path + QChar(u'\n') + e.Name;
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
    QFuture<QStringList> work = QtConcurrent::run([root, appData, stale] {
        // Every stale entry is tried, so every failure is known; the error page shows the last.
        QStringList failures;
        for (const TFileCheck& e : stale) {
            const QString p = gameFilePath(root, e.Path, e.Name);
            if (e.State == kDir) {
                if (!DeleteFolderTree(p, appData))
                    failures.append(QStringLiteral("Error delete dir<br />") + p.toHtmlEscaped());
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

// --- the queue --------------------------------------------------------------------------------

void SyncTask::OnEndDownloadFileFromList() {
    m_shown.action = kLoadingStatus;
    m_shown.itemBytesDone = 0;
    show(true);
    if (m_iterator < 1) {
        startEntry();
        return;
    }
    const TFileCheck& e = m_downloadList.at(m_iterator - 1);
    const QString appData = m_settings.appData;
    // Only a game file's own name marks it as an archive to unpack in its folder; a runtime's or
    // the assets' entry names a file elsewhere.
    if (e.State == kFile && e.Name.contains(u'+')) {
        const QString archive = gameFilePath(m_settings.gameFolder, e.Path, e.Name);
        m_extraction->ExtractArchive(archive, archive.left(archive.lastIndexOf(u'/') + 1));
    } else if (e.State == kJre32) {
        m_extraction->ExtractArchive(appData + QStringLiteral("/java/jre.zip"), appData + QStringLiteral("/java/"));
    } else if (e.State == kJre64) {
        m_extraction->ExtractArchive(appData + QStringLiteral("/java64/jre.zip"), appData + QStringLiteral("/java64/"));
    } else if (e.State == kAssets) {
        m_extraction->ExtractArchive(appData + u'/' + e.Name, appData + QStringLiteral("/assets/"));
    } else {
        unpacked();
    }
}

void SyncTask::unpacked() {
    if (m_extraction->outOfSpace()) {
        // Passed over like other unpacking failures, a full disk would leave the archive whole
        // and its content missing, and every later synchronisation would take the build for
        // complete. The archive goes, so that the next one fetches and unpacks it again.
        QFile::remove(m_extraction->archive());
        failQueue(QStringLiteral("Не удалось распаковать архив<br />%1<br />%2")
                      .arg(m_extraction->archive().toHtmlEscaped(), m_extraction->failure().toHtmlEscaped()));
        return;
    }
    const TFileCheck& e = m_downloadList.at(m_iterator - 1);
    // A runtime's or the assets' Path is an address: there is no game file to hold for them.
    if (e.State == kFile)
        holdFile(gameFilePath(m_settings.gameFolder, e.Path, e.Name));
    dropSlot(m_iterator - 1, false);
    startEntry();
}

SyncTask::Slot* SyncTask::slotFor(int index) {
    const auto it = m_window.find(index);
    return it == m_window.end() ? nullptr : &it->second;
}

void SyncTask::dropSlot(int index, bool discard) {
    const auto it = m_window.find(index);
    if (it == m_window.end())
        return;
    Slot slot = it->second;
    m_window.erase(it);
    if (m_transfer == slot.transfer)
        m_transfer = nullptr;
    if (slot.transfer) {
        if (discard)
            slot.transfer->cancel(true);
        slot.transfer->disconnect(this);
        slot.transfer->deleteLater();
    } else if (discard && !slot.target.isEmpty()) {
        net::discardPart(slot.target);
    }
}

void SyncTask::failQueue(const QString& reason) {
    m_rateTick.stop();
    // The entry in turn keeps a part worth continuing; what was fetched ahead of it goes.
    const int head = m_iterator - 1;
    QList<int> ahead;
    for (const auto& [index, slot] : m_window)
        if (index > head)
            ahead.append(index);
    for (int index : ahead)
        dropSlot(index, true);
    m_nextLaunch = m_downloadList.size();
    emitFailed(reason);
}

void SyncTask::fillWindow() {
    const int connections = qMax(1, m_settings.connections);
    // Files fetched ahead wait on disk for their turn; a bound on how far ahead keeps their number
    // (and the slots that track them) small behind a long file in turn.
    const int horizon = qMax(0, m_iterator - 1) + kAheadPerConnection * connections;
    while (isRunning() && m_nextLaunch < m_downloadList.size() && m_nextLaunch < horizon) {
        int fetching = 0;
        for (const auto& [index, slot] : m_window)
            fetching += slot.ended ? 0 : 1;
        if (fetching >= connections)
            break;
        // A file listed twice is fetched again only once the first fetch has been applied.
        const QString target = entryTarget(m_downloadList.at(m_nextLaunch));
        bool busy = false;
        for (const auto& [index, slot] : m_window)
            busy = busy || slot.target == target;
        if (busy)
            break;
        launch(m_nextLaunch++);
    }
}

QString SyncTask::entryTarget(const TFileCheck& e) const {
    const QString appData = m_settings.appData;
    if (e.State == kFile)
        return gameFilePath(m_settings.gameFolder, e.Path, e.Name);
    if (e.State == kJre32)
        return appData + QStringLiteral("/java/jre.zip");
    if (e.State == kJre64)
        return appData + QStringLiteral("/java64/jre.zip");
    return appData + u'/' + e.Name;  // "assets"
}

void SyncTask::launch(int index) {
    const TFileCheck e = m_downloadList.at(index);
    const QString target = entryTarget(e);
    Slot& slot = m_window[index];
    slot.index = index;
    slot.target = target;
    const QString appData = m_settings.appData;
    if (e.State == kFile) {
        const QString folder = QDir::cleanPath(m_settings.gameFolder + u'/' + localPath(e.Path));
        (void)platform::makePath(folder);  // a folder that cannot be made fails the transfer, which says so
        startTransfer(index, target, fileAddress(m_settings.clientLink, e));
        return;
    }
    if (e.State == kJre32 || e.State == kJre64) {
        const bool is32 = e.State == kJre32;
        const QString base = appData + (is32 ? QStringLiteral("/java") : QStringLiteral("/java64"));
        const QString runtime = base + u'/' + m_settings.jreVersion + u'/';
        // The old runtime goes before the new one is fetched, so an interrupted fetch leaves none
        // and the next synchronisation fetches it again.
        QFuture<bool> work = QtConcurrent::run([runtime, appData] {
            // Only there for the deletion to start from; a folder that cannot be made fails the
            // deletion or the fetch right after, each with its own reason.
            (void)platform::makePath(runtime);
            return DeleteFolderTree(runtime, appData);
        });
        m_work = QFuture<void>(work);
        work.then(this, [this, is32, index, target, e](bool cleared) {
            Slot* s = slotFor(index);
            if (!s || !isRunning())
                return;
            if (!cleared) {
                s->failure = is32 ? kRuntimeError32 : kRuntimeError64;
                s->ended = true;
                if (m_headWaiting && index == m_iterator)
                    attachHead();
                return;
            }
            startTransfer(index, target, slashAddress(e.Path));
        });
        return;
    }
    // The transfer makes the folders its file needs and reports a failure with the path; this only
    // keeps an empty assets folder where the game looks for one.
    (void)platform::makePath(appData + QStringLiteral("/assets"));
    startTransfer(index, target, slashAddress(e.Path));
}

void SyncTask::startEntry() {
    if (m_iterator >= m_downloadList.size()) {
        m_shown.bytesPerSecond = 0;
        m_shown.secondsLeft = m_downloadList.isEmpty() ? -1 : 0;
        show(true);
        emitSucceeded();
        return;
    }
    const TFileCheck e = m_downloadList.at(m_iterator);
    m_shown.item = e.Name;
    m_shown.itemNumber = m_iterator + 1;
    m_shown.itemCount = m_downloadList.size();
    m_shown.itemBytesTotal = parseSize(e.size).value_or(0);
    if (e.State == kJre32)
        m_shown.item = QStringLiteral("Lib32.jar");
    else if (e.State == kJre64)
        m_shown.item = QStringLiteral("Lib64.jar");
    show(true);
    // The entry in turn is within the look-ahead from the entry before it, so it has begun by now
    // unless the look-ahead waits for a file listed twice.
    if (m_nextLaunch <= m_iterator) {
        m_nextLaunch = m_iterator;
        launch(m_nextLaunch++);
    }
    attachHead();
    fillWindow();
}

// The entry in turn: what its fetch has done so far is shown now, the rest as it comes.
void SyncTask::attachHead() {
    Slot* slot = slotFor(m_iterator);
    if (!slot)
        return;
    m_headWaiting = !slot->transfer && !slot->ended;
    if (m_headWaiting)
        return;  // its runtime folder is being cleared; the fetch begins after that
    if (!slot->transfer) {
        emitFailedAtTurn(slot->failure);
        return;
    }
    ++m_iterator;
    m_transfer = slot->transfer;
    m_rateTick.start();
    if (m_transfer->headerSeen()) {
        FileDownloadStart(m_transfer->total());
        if (m_transfer->position() > 0)
            FileDownloadProgress(m_transfer->position());
    }
    if (!slot->ended)
        return;
    if (slot->failure.isEmpty())
        FileDownloadEnd();
    else
        FileDownloadError(slot->failure);
}

void SyncTask::startTransfer(int index, const QString& target, const QString& address) {
    Slot* slot = slotFor(index);
    auto* transfer = new TFDThread(target, address, *m_engine, m_settings.transfer, this);
    slot->transfer = transfer;
    transfer->setKeepPart(true);
    transfer->setExpectedMD5(listedDigest(m_downloadList.at(index)));
    const auto inTurn = [this, transfer] { return transfer == m_transfer; };
    connect(transfer, &TFDThread::OnStart, this, [this, inTurn](qint64 total) {
        if (inTurn())
            FileDownloadStart(total);
    });
    connect(transfer, &TFDThread::OnProgress, this, [this, inTurn](qint64 position) {
        if (inTurn())
            FileDownloadProgress(position);
    });
    connect(transfer, &TFDThread::OnEnd, this, [this, index, inTurn] {
        if (Slot* s = slotFor(index))
            s->ended = true;
        if (inTurn())
            FileDownloadEnd();
        else
            fillWindow();  // a connection is free for the next file of the list
    });
    connect(transfer, &TFDThread::OnError, this, [this, index, inTurn](const QString& msg) {
        if (Slot* s = slotFor(index)) {
            s->ended = true;
            s->failure = msg;
        }
        if (inTurn())
            FileDownloadError(msg);
    });
    transfer->start();
    if (m_headWaiting && index == m_iterator)
        attachHead();
}

void SyncTask::FileDownloadStart(qint64 max) {
    m_shown.itemBytesDone = 0;
    m_shown.itemBytesTotal = max;
    show(true);
}

void SyncTask::FileDownloadProgress(qint64 position) {
    m_shown.itemBytesDone = position;
    m_shown.bytesDone = m_curDownloadSize + position;
    sampleRate();
    show(false);
}

QString SyncTask::listedDigest(const TFileCheck& e) const {
    if (e.State == kFile) {
        // A path listed twice is checked against the record that decides for it in the walk: the
        // first in list order. Looked up by name: a scan of the list per file would make a large
        // build's queue quadratic.
        if (m_fileDigests.isEmpty()) {
            m_fileDigests.reserve(m_fileList.size());
            for (const TFileCheck& listed : m_fileList)
                if (listed.State == kFile && !m_fileDigests.contains(digestKey(listed)))
                    m_fileDigests.insert(digestKey(listed), listed.MD5);
        }
        const auto found = m_fileDigests.constFind(digestKey(e));
        return found == m_fileDigests.cend() ? e.MD5 : *found;
    }
    // The download list carries no digest for the assets archive; the file list does.
    if (e.State == kAssets) {
        for (const TFileCheck& listed : m_fileList)
            if (listed.State == kAssets && listed.Name == e.Name && listed.Path == e.Path)
                return listed.MD5;
    }
    return {};  // a runtime's digest is that of a file inside its archive
}

void SyncTask::FileDownloadEnd() {
    m_rateTick.stop();
    // What the game will run must be what the account server listed: the address is plain HTTP
    // more often than not, and the list's digests came over the enciphered connection. Letter case
    // is not looked at here, so a list with lower-case digests still works (it fetches every time).
    const TFileCheck& e = m_downloadList.at(m_iterator - 1);
    const QString expected = listedDigest(e);
    if (!expected.isEmpty() && m_transfer->receivedMD5().compare(expected, Qt::CaseInsensitive) != 0) {
        const QString file = m_transfer->localFilePath();
        const QString got = m_transfer->receivedMD5();
        dropSlot(m_iterator - 1, true);
        failQueue(QStringLiteral("Файл загружен с ошибкой:<br />%1<br />MD5 %2, а в списке файлов %3.")
                      .arg(file.toHtmlEscaped(), got, expected.toHtmlEscaped()));
        return;
    }
    // The whole file takes its name only now, in the list's order.
    if (const platform::Status committed = m_transfer->commit(); !committed) {
        failQueue(committed.error());
        return;
    }
    // The total moves by the list's size, not by what arrived.
    m_curDownloadSize += parseSize(m_downloadList.at(m_iterator - 1).size).value_or(0);
    m_shown.bytesDone = m_curDownloadSize;
    m_shown.itemsDone = m_iterator;
    sampleRate();
    OnEndDownloadFileFromList();
}

void SyncTask::FileDownloadError(const QString& msg) {
    failQueue(msg);
}

void SyncTask::emitFailedAtTurn(const QString& reason) {
    dropSlot(m_iterator, true);
    failQueue(reason);
}

void SyncTask::holdFile(const QString& path) {
    if (!m_settings.holdFile)
        return;
    if (const platform::Status held = m_settings.holdFile(path); !held)
        m_reporter.logError(QStringLiteral("Файл игры не удержан: ") + held.error());
}
