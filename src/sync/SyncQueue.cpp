#include "sync/SyncTask.h"

#include "archive/ArchiveExtraction.h"
#include "net/FilePatch.h"
#include "platform/FolderTree.h"
#include "platform/FileStamp.h"
#include "platform/Platform.h"
#include "shell/ErrorReporter.h"
#include "sync/DownloadList.h"
#include "sync/GameFolder.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

// The download queue of a synchronisation: its entries fetched ahead through the engine's line and
// applied in list order.
using namespace filesync;

namespace {

const QString kLoadingStatus = QStringLiteral("Загрузка");
const QString kRuntimeError32 = QStringLiteral("Не удалось произвести обновление системы.<br />Код ошибки : 3212");
const QString kRuntimeError64 = QStringLiteral("Не удалось произвести обновление системы.<br />Код ошибки : 6412");

// How many entries per connection may be fetched ahead of the one in turn.
constexpr int kAheadPerConnection = 16;

// A record's path and name, apart by a character neither may hold.
QString digestKey(const TFileCheck& e) {
    return e.Path + QChar(u'\n') + e.Name;
}

}  // namespace

void SyncTask::OnEndDownloadFileFromList() {
    m_shown.action = kLoadingStatus;
    m_shown.itemBytesDone = 0;
    show(true);
    if (m_iterator < 1) {
        startEntry();
        return;
    }
    const TFileCheck& e = m_downloadList.at(m_iterator - 1);
    // Only a game file's own name marks it as an archive to unpack in its folder; a runtime's or
    // the assets' entry names a file elsewhere.
    const bool archive = (e.State == kFile && e.Name.contains(u'+')) || e.State == kJre32 || e.State == kJre64 ||
                         e.State == kAssets;
    if (!archive) {
        unpacked();
        return;
    }
    const QString file = entryTarget(e);
    const QString into = e.State == kAssets ? m_settings.appData + QStringLiteral("/assets/")
                                            : file.left(file.lastIndexOf(u'/') + 1);
    m_extraction->ExtractArchive(file, into);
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
    m_windowTargets.remove(slot.target);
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
    keepDigests();
    // The entry in turn keeps a part worth continuing; what was fetched ahead of it goes.
    const int head = m_iterator - 1;
    QList<int> ahead;
    for (const auto& [index, slot] : m_window)
        if (index > head)
            ahead.append(index);
    for (int index : ahead)
        dropSlot(index, true);
    m_nextLaunch = m_downloadList.size();
    closeLine();
    emitFailed(reason);
}

void SyncTask::closeLine() {
    if (m_line)
        m_engine->closeLine(std::exchange(m_line, 0));
}

// The engine's worker starts the files handed to it in list order as connections come free; this
// only keeps it supplied as far as the look-ahead reaches past the entry in turn.
void SyncTask::feed() {
    const int connections = qMax(1, m_settings.connections);
    // Files fetched ahead wait on disk for their turn; a bound on how far ahead keeps their number
    // (and the slots that track them) small behind a long file in turn.
    const int horizon = qMax(0, m_iterator - 1) + kAheadPerConnection * connections;
    while (isRunning() && m_nextLaunch < m_downloadList.size() && m_nextLaunch < horizon) {
        // A file listed twice is fetched again only once the first fetch has been applied.
        QString target = entryTarget(m_downloadList.at(m_nextLaunch));
        if (m_windowTargets.contains(target))
            break;
        launch(m_nextLaunch++, std::move(target));
    }
}

// The digests of the files this queue put in place, for the next synchronisation of any build to
// copy from. Losing them only means fetching again. A queue that ends well writes them off the UI
// thread (startEntry); a failed one, rarer and already showing its error, here.
void SyncTask::keepDigests() {
    if (m_downloadList.isEmpty())
        return;
    if (const platform::Status saved = m_cache.save(); !saved)
        m_reporter.logError(saved.error());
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

void SyncTask::launch(int index, QString target) {
    const TFileCheck& e = m_downloadList.at(index);
    Slot& slot = m_window[index];
    slot.target = target;
    m_windowTargets.insert(target);
    if (!m_line)
        m_line = m_engine->openLine(qMax(1, m_settings.connections));
    if (e.State == kFile) {
        // A build has many files in few folders: each folder is made once per synchronisation. One
        // that cannot be made fails the transfer, which says so.
        const QString folder = QDir::cleanPath(m_settings.gameFolder + u'/' + localPath(e.Path));
        if (!m_madeFolders.contains(folder) && platform::makePath(folder))
            m_madeFolders.insert(folder);
        const QString copy = heldCopy(e, target);
        startTransfer(index, target, fileAddress(m_settings.clientLink, e), false, copy,
                      copy.isEmpty() ? olderCopies(e, target) : QStringList());
        return;
    }
    if (e.State == kJre32 || e.State == kJre64) {
        // The old runtime goes before the new one is fetched, once the fetch's turn has come.
        slot.clearing = true;
        startTransfer(index, target, slashAddress(e.Path), true);
        return;
    }
    // The transfer makes the folders its file needs and reports a failure with the path; this only
    // keeps an empty assets folder where the game looks for one.
    (void)platform::makePath(m_settings.appData + QStringLiteral("/assets"));
    // Another network's launcher home, or a build folder, may hold the same archive.
    const QString copy = heldCopy(e, target);
    startTransfer(index, target, slashAddress(e.Path), false, copy, copy.isEmpty() ? olderCopies(e, target) : QStringList());
}

// A runtime's turn in the engine's line has come: its folder is cleared, so an interrupted fetch
// leaves none and the next synchronisation fetches it again. Its place in the line stays taken
// meanwhile, so with one connection nothing after it starts before it.
void SyncTask::clearRuntime(int index) {
    const bool is32 = m_downloadList.at(index).State == kJre32;
    const QString appData = m_settings.appData;
    const QString base = appData + (is32 ? QStringLiteral("/java") : QStringLiteral("/java64"));
    const QString runtime = base + u'/' + m_settings.jreVersion + u'/';
    QFuture<bool> work = QtConcurrent::run([runtime, appData] {
        // Only there for the deletion to start from; a folder that cannot be made fails the
        // deletion or the fetch right after, each with its own reason.
        (void)platform::makePath(runtime);
        return DeleteFolderTree(runtime, appData);
    });
    m_work = QFuture<void>(work);
    work.then(this, [this, is32, index](bool cleared) {
        Slot* s = slotFor(index);
        if (!s || !isRunning())
            return;
        s->clearing = false;
        if (!cleared) {
            s->failure = is32 ? kRuntimeError32 : kRuntimeError64;
            s->ended = true;
            s->clearFailed = true;
        } else {
            s->transfer->proceed();
        }
        if (m_headWaiting && index == m_iterator)
            attachHead();
    });
}

void SyncTask::startEntry() {
    if (m_iterator >= m_downloadList.size()) {
        closeLine();
        m_shown.bytesPerSecond = 0;
        m_shown.secondsLeft = m_downloadList.isEmpty() ? -1 : 0;
        show(true);
        if (m_downloadList.isEmpty()) {
            emitSucceeded();
            return;
        }
        // Written off the UI thread (the file is synced to disk), and before the success is told:
        // the next synchronisation reads it, and must find what this one put in place.
        QFuture<platform::Status> saving = QtConcurrent::run([cache = m_cache] { return cache.save(); });
        m_work = QFuture<void>(saving);
        saving.then(this, [this](const platform::Status& saved) {
            if (!saved)
                m_reporter.logError(saved.error());
            emitSucceeded();
        });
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
        launch(m_nextLaunch, entryTarget(m_downloadList.at(m_nextLaunch)));
        ++m_nextLaunch;
    }
    attachHead();
    feed();
}

// The entry in turn: what its fetch has done so far is shown now, the rest as it comes.
void SyncTask::attachHead() {
    Slot* slot = slotFor(m_iterator);
    if (!slot)
        return;
    m_headWaiting = slot->clearing;
    if (m_headWaiting)
        return;  // its runtime folder is being cleared; the fetch begins after that
    if (slot->clearFailed) {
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

// A file of another build (or one this build held under another name) with the listed digest and
// size: copied instead of fetched. Another build's folder is only read, never changed.
QString SyncTask::heldCopy(const TFileCheck& e, const QString& target) const {
    const QString digest = listedDigest(e);
    const std::optional<qint64> size = parseSize(e.size);
    if (digest.isEmpty() || !size || m_settings.verifyAll)
        return {};
    return m_cache.holderOf(digest, *size, target).value_or(QString());
}

// Files that may share most blocks with a large listed file: the assets archive it replaces; this
// build's older version of a game file, set aside by the walk, then files of the same name in other
// builds' folders.
QStringList SyncTask::olderCopies(const TFileCheck& e, const QString& target) const {
    const std::optional<qint64> size = parseSize(e.size);
    if (!size || *size < FilePatch::kMinSize || m_settings.verifyAll)
        return {};
    if (e.State == kAssets)
        return QFileInfo::exists(target) ? QStringList{target} : QStringList();
    QStringList copies;
    const QString older = target + olderVersionSuffix();
    if (QFileInfo::exists(older))
        copies.append(older);
    // The target's path below its game folder ("/mods/a.jar"), as the other builds' folders hold it.
    const QString folder = QDir::cleanPath(m_settings.gameFolder);
    if (target.startsWith(folder + u'/'))
        copies += m_cache.namesakes(target.mid(folder.size()), m_settings.gameFolder);
    return copies;
}

void SyncTask::startTransfer(int index, const QString& target, const QString& address, bool held,
                             const QString& localSource, const QStringList& olderCopies) {
    Slot* slot = slotFor(index);
    auto* transfer = new TFDThread(target, address, *m_engine, m_settings.transfer, this);
    slot->transfer = transfer;
    transfer->setKeepPart(true);
    transfer->setExpectedMD5(listedDigest(m_downloadList.at(index)));
    transfer->setLocalSource(localSource);
    if (const std::optional<qint64> size = parseSize(m_downloadList.at(index).size); size && !olderCopies.isEmpty())
        transfer->setOlderCopies(olderCopies, *size);
    transfer->setLine(m_line, held);
    const auto inTurn = [this, transfer] { return transfer == m_transfer; };
    if (held)
        connect(transfer, &TFDThread::OnTurn, this, [this, index] { clearRuntime(index); });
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
    // The older version it was patched from (or would have been) has served.
    if (!m_transfer->olderCopies().isEmpty())
        QFile::remove(m_transfer->localFilePath() + olderVersionSuffix());
    if (m_transfer->patched()) {
        ++m_shown.patchedFiles;
        m_shown.reusedBytes += m_transfer->reusedBytes();
    }
    logPatchNote();
    // What the file holds is known now: a later synchronisation of any build may copy it.
    if (const std::optional<platform::FileStamp> stamp = platform::fileStamp(m_transfer->localFilePath()))
        m_cache.store(m_transfer->localFilePath(), *stamp, m_transfer->receivedMD5(), platform::nowNs());
    if (m_transfer->copiedLocally()) {
        ++m_shown.copiedFiles;
        m_shown.copiedBytes += m_transfer->total();
    }
    // The total moves by the list's size, not by what arrived.
    m_curDownloadSize += parseSize(m_downloadList.at(m_iterator - 1).size).value_or(0);
    m_shown.bytesDone = m_curDownloadSize;
    m_shown.itemsDone = m_iterator;
    sampleRate();
    OnEndDownloadFileFromList();
}

void SyncTask::FileDownloadError(const QString& msg) {
    // The whole file's failure is what the player sees; why the patch gave way before it may
    // matter to an operator as much (a full disk, a server that sends no ranges).
    logPatchNote();
    failQueue(msg);
}

void SyncTask::logPatchNote() {
    if (m_transfer && !m_transfer->patchNote().isEmpty())
        m_reporter.logError(QStringLiteral("%1: %2").arg(m_transfer->serverFilePath(), m_transfer->patchNote()));
}

void SyncTask::emitFailedAtTurn(const QString& reason) {
    dropSlot(m_iterator, true);
    failQueue(reason);
}

