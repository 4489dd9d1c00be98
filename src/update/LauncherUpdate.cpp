/*
 * Replaces the launcher's executable with a newer release through a chain of asynchronous steps,
 * each started by the end of the one before. Once the file proves replaceable and the release key
 * parses, the signature is fetched, then the release; a worker thread verifies it and, for a zip,
 * unpacks it. install() then leaves the swap to a detached shell script, or renames the new file
 * over the old one and restarts. The steps hand their results on through members, so one object
 * carries one update at a time. From the first fetch on, failures end in refuse(), which cleans up
 * and fails the task.
 */
#include "update/LauncherUpdate.h"

#include "platform/Platform.h"
#include "platform/System.h"
#include "archive/TUnZiper.h"
#include "update/Signature.h"
#include "update/UpdateArchive.h"
#include "update/UpdateScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QtConcurrent>


namespace {

const QString kAction = QStringLiteral("Обновление Лаунчера");
constexpr qint64 kMaxSignatureBytes = 4096;

QString escaped(const QString& reason) {
    return reason.toHtmlEscaped();
}

// The new executable keeps the old one's permissions (at least the owner's right to run it).
void takePermissions(const QString& from, const QString& to) {
    // The old mode is only widened, never narrowed: 0555 becomes 0755, and 0755 stays as it is. A
    // downloaded or unpacked file need not have the execute bit, and without it the new launcher
    // could not be started.
    QFile::setPermissions(
        to, QFile::permissions(from) | QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

}  // namespace

LauncherUpdate::LauncherUpdate(net::TransferEngine& network, UpdateSetup setup, QObject* parent)
    : Task(parent), m_network(network), m_setup(std::move(setup)) {
    // The watchers bring the workers' results back to this object's thread, so the steps that
    // follow can touch members and the task's signals without locks.
    connect(&m_verify, &QFutureWatcher<platform::Status>::finished, this,
            [this] { OnEndUpdateLauncher(m_verify.result()); });
    connect(&m_unpack, &QFutureWatcher<platform::Status>::finished, this, [this] { unpacked(m_unpack.result()); });
    // Its progress comes from the unpacking thread and is shown on this one.
    m_unziper = new TUnZiper(this);
    connect(m_unziper, &TUnZiper::OnProcessStart, this, [this](int count) {
        m_progress.entryCount = count;
        setProgress(m_progress);
    });
    connect(m_unziper, &TUnZiper::OnProcess, this, [this](int index) {
        // The index counts from 0 and the display from 1, so index 0 of 12 entries is shown as
        // entry 1.
        m_progress.entryNumber = index + 1;
        setProgress(m_progress);
    });
}

// The unpacking worker holds a bare pointer to m_unziper, a child that goes with this object, and
// a watcher does not wait for its future when destroyed. Both waits must therefore come first;
// destruction can block until the running step ends.
LauncherUpdate::~LauncherUpdate() {
    m_verify.waitForFinished();
    m_unpack.waitForFinished();
}

// It lies in the executable's own folder so that the final swap is a rename within one file
// system. With the executable /opt/tide/launcher and appName "launcher" this is
// /opt/tide/launcher.new.
QString LauncherUpdate::downloadTarget() const {
    return QFileInfo(m_setup.executable).path() + u'/' + m_setup.appName + QStringLiteral(".new");
}

QString LauncherUpdate::scriptPath() const {
    return m_setup.appPath + QStringLiteral("update.sh");
}

// With links resolved, the swap replaces the real file and not a link pointing to it.
// canonicalFilePath() is empty when the path does not resolve; the plain path is used then.
QString LauncherUpdate::runningExecutable() {
    const QString path = QCoreApplication::applicationFilePath();
    const QString real = QFileInfo(path).canonicalFilePath();
    return real.isEmpty() ? path : real;
}

bool LauncherUpdate::installedByPackage(const QString& executable) {
    return platform::installedBySystemPackage(executable);
}

// Needs no download, so it can be asked before anything is fetched. The texts of the later
// refusals are already HTML, which is why UpdateLauncher() passes them on without escaping.
platform::Status LauncherUpdate::canReplace(const QString& executable) {
    const QFileInfo info(executable);
    if (!info.isFile())
        return platform::fail(QStringLiteral("Файла лаунчера %1 нет: это не файл").arg(executable));
    // The package manager owns the file and its records; replacing it, even where the folder would
    // let root write, would leave them lying, and its next upgrade would undo the update anyway.
    if (installedByPackage(executable))
        return platform::fail(QStringLiteral("Лаунчер установлен из пакета, и его обновляет менеджер пакетов "
                                             "системы.<br />Обновите пакет лаунчера, например командой "
                                             "sudo apt update &amp;&amp; sudo apt upgrade"));
    // The folder is what counts, not the file's own write permission: putting a new file beside
    // the old one and renaming it both change the folder.
    if (!platform::folderWritable(info.path()))
        return platform::fail(QStringLiteral("Лаунчер установлен в папку %1, в которую нельзя писать, и не может "
                                             "заменить себя сам.<br />Обновите его так же, как устанавливали.")
                                  .arg(info.path().toHtmlEscaped()));
    return {};
}

void LauncherUpdate::executeTask() {
    UpdateLauncher();
}

// The update is shown as item 1 of 1, so the figures for the item and for the whole are the same.
// A total of 0 stands until the size is known.
void LauncherUpdate::progress(qint64 done, qint64 total) {
    m_progress.action = kAction;
    m_progress.item = QStringLiteral("Launcher");
    m_progress.itemNumber = 1;
    m_progress.itemCount = 1;
    m_progress.bytesDone = done;
    m_progress.bytesTotal = total;
    m_progress.itemBytesDone = done;
    m_progress.itemBytesTotal = total;
    setProgress(m_progress);
}

// The transfer is dropped before its files are removed, so it can report nothing more to this
// object. The reason goes into the page as it is: callers must escape plain text first.
void LauncherUpdate::refuse(const QString& html) {
    stopTransfer();
    QFile::remove(downloadTarget());
    if (!m_signaturePath.isEmpty())
        QFile::remove(m_signaturePath);
    emitFailed(QStringLiteral("Не удалось обновить лаунчер.<br />") + html);
}

// Checks what can be checked before a byte is fetched, then fetches the signature.
void LauncherUpdate::UpdateLauncher() {
    progress(0, 0);
    if (const platform::Status replaceable = canReplace(m_setup.executable); !replaceable) {
        // Nothing is fetched for an update that could not be installed; the text is the player's.
        emitFailed(replaceable.error());
        return;
    }
    const platform::Result<QByteArray> key = update::parsePublicKey(m_setup.updateKey);
    if (!key) {
        emitFailed(QStringLiteral("Не удалось обновить лаунчер.<br />") +
                   escaped(QStringLiteral("ключ выпусков (UpdateKey в [application]) непригоден: ") + key.error()));
        return;
    }
    // Kept for fileFetched(), which runs two transfers later. A bad key stops the update here,
    // before any traffic.
    m_publicKey = *key;
    m_signaturePath = downloadTarget() + QStringLiteral(".sig");
    fetch(m_setup.address + QStringLiteral(".sig"), m_signaturePath, kMaxSignatureBytes, false,
          [this] { signatureFetched(); });
}

// Starts one transfer and returns at once. `counted` is false for the signature, whose few bytes
// would otherwise fill the progress bar before the release itself has begun.
void LauncherUpdate::fetch(const QString& address,
                           const QString& target,
                           qint64 maxBytes,
                           bool counted,
                           std::function<void()> then) {
    auto* transfer = new TFDThread(target, address, m_network, m_setup.transfer, this);
    transfer->setMaxBytes(maxBytes);
    m_transfer = transfer;
    connect(transfer, &TFDThread::OnStart, this, [this, counted](qint64 total) {
        if (counted) {
            m_total = total;
            progress(0, total);
        }
    });
    connect(transfer, &TFDThread::OnProgress, this, [this, counted](qint64 position) {
        if (counted)
            progress(position, m_total);
    });
    connect(transfer, &TFDThread::OnEnd, this, [this, then] {
        // The finished transfer is let go before `then` runs, because `then` may call fetch()
        // again and set m_transfer. In the other order stopTransfer() would drop the new transfer
        // instead of the old one.
        stopTransfer();
        then();
    });
    connect(transfer, &TFDThread::OnError, this, [this, counted](const QString& message) {
        refuse(counted ? message
                       : escaped(QStringLiteral("the update's signature could not be fetched, so it is not "
                                                "installed")) +
                             QStringLiteral("<br />") + message);
    });
    transfer->start();
}

// This is reached from the transfer's own signals, so the object may still be on the call stack:
// deleteLater() leaves it alive until control is back in the event loop. Calling it again with no
// transfer does nothing.
void LauncherUpdate::stopTransfer() {
    if (TFDThread* transfer = m_transfer.data()) {
        m_transfer.clear();
        transfer->disconnect(this);
        transfer->deleteLater();
    }
}

// The release is fetched only once its signature is here, so a missing signature costs no large
// download.
void LauncherUpdate::signatureFetched() {
    fetch(m_setup.address, downloadTarget(), m_setup.maxBytes, true, [this] { fileFetched(); });
}

void LauncherUpdate::fileFetched() {
    QFile sig(m_signaturePath);
    // A file that cannot be opened gives empty bytes, which parseSignature() rejects for their
    // length, so it needs no branch of its own.
    const QByteArray sigBytes = sig.open(QIODevice::ReadOnly) ? sig.readAll() : QByteArray();
    sig.close();
    QFile::remove(m_signaturePath);
    // An empty path tells refuse() that there is no signature file left to remove.
    m_signaturePath.clear();
    const platform::Result<QByteArray> signature = update::parseSignature(sigBytes);
    if (!signature) {
        refuse(escaped(signature.error()));
        return;
    }
    // Hashing the whole file is the one long step; the window keeps drawing meanwhile.
    const QString file = downloadTarget();
    // The worker gets copies of the key, the signature and the path, so it shares no member with
    // this thread.
    const QByteArray key = m_publicKey;
    const QByteArray sigValue = *signature;
    m_verify.setFuture(QtConcurrent::run([file, sigValue, key] { return update::verifyFile(file, sigValue, key); }));
}

void LauncherUpdate::OnEndUpdateLauncher(const platform::Status& verified) {
    if (!verified) {
        refuse(escaped(QStringLiteral("загруженный лаунчер — не подписанный выпуск (%1)").arg(verified.error())));
        return;
    }
    // A release that is not a zip is the executable itself. m_unpacked stays empty, and both
    // install forms take that to mean the download is to be used directly.
    if (!update::isZipAddress(m_setup.address)) {
        install();
        return;
    }
    const QString name = QFileInfo(m_setup.executable).fileName();
    // The swap must never delete the launcher with nothing to put in its place.
    if (const platform::Status holds = update::archiveHoldsEntry(downloadTarget(), name); !holds) {
        refuse(escaped(holds.error()));
        return;
    }
    // The entry has to bear the running executable's file name, since that is the path unpacked()
    // looks for and install() hands on.
    m_unpacked = m_setup.appData + u'/' + name;
    m_progress.archive = QFileInfo(downloadTarget()).fileName();
    setProgress(m_progress);
    const QString archive = downloadTarget();
    const QString folder = m_setup.appData;
    TUnZiper* unziper = m_unziper;
    m_unpack.setFuture(QtConcurrent::run([unziper, archive, folder] { return unziper->UnZipFile(archive, folder); }));
}

void LauncherUpdate::unpacked(const platform::Status& result) {
    if (!result) {
        refuse(escaped(QStringLiteral("архив выпуска не распакован: ") + result.error()));
        return;
    }
    // A successful unpacking does not prove this: the entry found earlier may turn out not to be a
    // regular file.
    if (!QFileInfo(m_unpacked).isFile()) {
        refuse(
            escaped(QStringLiteral("в архиве выпуска нет %1 на верхнем уровне").arg(QFileInfo(m_unpacked).fileName())));
        return;
    }
    install();
}

void LauncherUpdate::install() {
    // The script form needs both the setup's wish and a platform that has it; otherwise the swap
    // is made in place.
    const bool script = m_setup.install == UpdateSetup::Install::Script && platform::kUpdateScriptAvailable;
    const platform::Status installed = script ? installScript(m_unpacked) : installInPlace(m_unpacked);
    if (!installed) {
        refuse(escaped(installed.error()));
        return;
    }
    emitSucceeded();
}

platform::Status LauncherUpdate::installScript(const QString& unpacked) {
    const QString script = scriptPath();
    // Permissions are set on whichever file will become the executable, while the old one is still
    // there to copy them from.
    if (unpacked.isEmpty())
        takePermissions(m_setup.executable, downloadTarget());
    else
        takePermissions(m_setup.executable, unpacked);
    update::ShellScript s;
    s.waitPid = m_setup.waitPid;
    s.executable = m_setup.executable;
    s.download = downloadTarget();
    s.unpacked = unpacked;
    s.script = script;
    s.arguments = m_setup.arguments;
    const QByteArray text = update::updateShText(s).toUtf8();
    // QSaveFile gives the script its name only on commit(), so the shell cannot be handed a
    // half-written one.
    QSaveFile file(script);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return platform::fail(
            QStringLiteral("Не удалось записать %1: %2").arg(script, platform::systemErrorText(file.errorString())));

    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kUpdatedVariable), m_setup.address);
    shell.setProcessEnvironment(env);
    shell.setWorkingDirectory(m_setup.appPath);
    shell.setProgram(QStringLiteral("/bin/sh"));
    shell.setArguments({script});
    // The shell outlives the launcher, so it must not hold on to the launcher's terminal or pipes.
    shell.setStandardInputFile(QProcess::nullDevice());
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    if (!shell.startDetached()) {
        // Without a shell to run it, the script would be left lying in the program folder.
        QFile::remove(script);
        return platform::fail(QStringLiteral("не удалось запустить %1").arg(script));
    }
    return {};
}

platform::Status LauncherUpdate::installInPlace(const QString& unpacked) {
    const QString target = downloadTarget();
    if (!unpacked.isEmpty()) {
        // The archive has served; its executable goes beside the old one so the swap is one rename.
        QFile::remove(target);
        // QFile::copy() does not overwrite, so the archive, which has the same path, had to be
        // removed first.
        if (!QFile::copy(unpacked, target))
            return platform::fail(QStringLiteral("не удалось скопировать %1 в %2").arg(unpacked, target));
        QFile::remove(unpacked);
    }
    // This must come before the swap, after which the old file's mode can no longer be read at
    // this path.
    takePermissions(m_setup.executable, target);
    // The running launcher keeps the file it was started from; only its name is given up.
    if (const platform::Status swapped = platform::replaceExecutable(target, m_setup.executable); !swapped)
        return platform::fail(QStringLiteral("не удалось заменить %1: %2").arg(m_setup.executable, swapped.error()));

    // On Linux the new launcher takes over this process, so a script waiting on it keeps waiting
    // on one; on Windows it is a new process and this one ends.
    qputenv(kUpdatedVariable, m_setup.address.toUtf8());
    if (m_setup.beforeExec)
        m_setup.beforeExec();
    // On success the in-place form does not come back from here to report it; whatever returns is
    // treated as a failed start, and execFailed undoes what beforeExec prepared.
    const platform::Status started = platform::restartAs(m_setup.executable, m_setup.arguments);
    if (m_setup.execFailed)
        m_setup.execFailed();
    return platform::fail(
        QStringLiteral("новый лаунчер %1 не запустился: %2").arg(m_setup.executable, started.error()));
}
