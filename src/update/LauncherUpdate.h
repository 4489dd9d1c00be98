#pragma once

#include "platform/Result.h"
#include "shell/Task.h"
#include "net/TFDThread.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class TUnZiper;

// Where the update comes from and what it replaces. Paths use '/'.
struct UpdateSetup {
    QString address;        // the new launcher file, as the account server named it
    QString executable;     // the running executable's real path: the file replaced
    QString appName;        // the executable's name without extension (AppName)
    QString appPath;        // AppPath, ending with '/': the update script goes there
    QString appData;        // the data folder: an archive is unpacked there
    QString updateKey;      // the UpdateKey setting: the release key in Base64
    QStringList arguments;  // the launcher's own arguments, for the new one
    qint64 waitPid = 0;     // the process the script waits for: the launcher itself
    // The window leaves a script that swaps the executable once the launcher has ended; the headless
    // front end swaps it itself and becomes the new launcher in the same process.
    enum class Install { Script, InPlace };
    Install install = Install::Script;
    // In place only: run just before the new launcher takes over the process, and when it did not
    // start after all. The headless front end hands the password over this way.
    std::function<void()> beforeExec;
    std::function<void()> execFailed;
    qint64 maxBytes = qint64(512) * 1024 * 1024;
    TransferPolicy transfer;  // the synchronisation's retries and stall time
};

// The self-update: the new launcher file and its signature are fetched, the signature is checked
// against the release key, an archive is unpacked, and only then is the executable swapped. Any
// failure on the way leaves the running launcher, its executable and its folder as they were, and
// writes no script; the reason is the task's failure.
class LauncherUpdate final : public Task {
    Q_OBJECT
public:
    LauncherUpdate(net::TransferEngine& network, UpdateSetup setup, QObject* parent = nullptr);
    ~LauncherUpdate() override;

    // The download target: the executable's folder, AppName + ".new".
    QString downloadTarget() const;
    // The script's path (AppPath + "update.sh"), written on success in the Script form.
    QString scriptPath() const;

    // The running executable's real path, links resolved.
    static QString runningExecutable();
    // Whether this process may replace the file: its folder must take a new file and a rename, and
    // no package manager may own it.
    static platform::Status canReplace(const QString& executable);
    // Whether the executable lies where only the system's package manager installs programs: below
    // /usr, but not in /usr/local, which is the administrator's own.
    static bool installedByPackage(const QString& executable);

    // The variable a launcher started by an update finds in its environment.
    static constexpr char kUpdatedVariable[] = "TIDEWRACK_UPDATED";

protected:
    void executeTask() override;

private:
    void UpdateLauncher();
    // One file through the launcher's transfer engine; `then` runs once it is whole.
    void fetch(const QString& address,
               const QString& target,
               qint64 maxBytes,
               bool counted,
               std::function<void()> then);
    void stopTransfer();
    void signatureFetched();
    void fileFetched();
    void OnEndUpdateLauncher(const platform::Status& verified);
    void unpacked(const platform::Status& result);
    void install();
    platform::Status installScript(const QString& unpacked);
    platform::Status installInPlace(const QString& unpacked);
    // Fails the task with `html` (the reason, already in the error page's HTML), removing what was
    // fetched.
    void refuse(const QString& html);
    void progress(qint64 done, qint64 total);

    net::TransferEngine& m_network;
    UpdateSetup m_setup;
    QByteArray m_publicKey;
    QString m_signaturePath;
    QPointer<TFDThread> m_transfer;
    QFutureWatcher<platform::Status> m_verify;
    QFutureWatcher<platform::Status> m_unpack;
    TUnZiper* m_unziper = nullptr;
    QString m_unpacked;  // zip: the executable unpacked into the data folder
    qint64 m_total = 0;
    TaskProgress m_progress;
};
