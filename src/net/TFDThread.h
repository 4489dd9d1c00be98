#pragma once

#include "net/TransferEngine.h"
#include "platform/Result.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

using net::TransferPolicy;

// One file fetched over HTTP or HTTPS by the transfer engine: the body goes straight into
// `<target>.part` on the engine's worker, nothing is held in memory, and the part becomes the
// target once it is whole (at once, or when the caller commits it). Connections are the engine's,
// so consecutive files reuse a kept-alive one.
//
// Steps: an existing target is deleted (if it cannot be: "Работа с файлом ... запрещена"); every
// blank of the address becomes "%20"; the GET writes the body, continuing a part an earlier attempt
// left of the same version of the file; OnEnd. A transient failure is tried again after the
// policy's pauses; a failed transfer ends with OnError, naming the file, the address and the reason.
// Exactly one of OnEnd and OnError is emitted, once.
class TFDThread final : public QObject {
    Q_OBJECT
public:
    TFDThread(QString localfilepath,
              QString serverfilepath,
              net::TransferEngine& engine,
              TransferPolicy policy = {},
              QObject* parent = nullptr);
    ~TFDThread() override;  // a transfer still running stops; a part that can be continued stays

    // Before start(): the whole file stays under `<target>.part` until commit().
    void setKeepPart(bool keep) { m_keepPart = keep; }
    // Before start(): a body larger than this fails the transfer.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    // Before start(): the digest the whole file must have. A continued part that ends on another
    // digest is fetched whole once more before the caller hears of it.
    void setExpectedMD5(const QString& md5) { m_expectedMD5 = md5; }

    // Before start(): the transfer waits its turn in the engine's `line`; a `held` one then tells
    // OnTurn and waits for proceed(). Another attempt (a retry, a whole fetch after a continued
    // part that did not match) takes the place the last one kept, so nothing behind it overtakes it.
    void setLine(quint64 line, bool held) {
        m_line = line;
        m_held = held;
    }

    // Before start(): a file the launcher already holds that is to be this one (listed with the
    // same digest and size). It is copied to the part instead of fetched, with the same signals; a
    // copy that fails, or whose digest is not the expected one, gives way to the fetch. Only with
    // keepPart and an expected digest.
    void setLocalSource(const QString& path) { m_localSource = path; }
    // Before start(): older copies of this file the launcher holds (its own older version, or
    // another build's file of the same name), and the listed size. A file large enough is then made
    // from the first copy and the blocks it lacks, where the server publishes a block index of
    // it; without one, or when the patch fails, it is fetched whole as usual. Only with keepPart and
    // an expected digest, and not when a part of an interrupted fetch waits to be continued.
    void setOlderCopies(const QStringList& paths, qint64 size) {
        m_olderCopies = paths;
        m_listedSize = size;
    }

    void start();
    // After OnTurn: the transfer begins.
    void proceed();
    // Stops the transfer without another word; `discard` removes its part too.
    void cancel(bool discard);
    // After OnEnd with keepPart: the part takes the target's name.
    platform::Status commit();

    bool finished() const { return m_done; }
    bool succeeded() const { return m_succeeded; }
    const QString& localFilePath() const { return vLocalFilePath; }
    const QString& serverFilePath() const { return vServerFilePath; }
    // The address as it is requested.
    static QString requestAddress(const QString& address) { return net::requestAddress(address); }
    // After OnEnd: the MD5 of the whole file, 32 upper-case hexadecimal digits.
    const QString& receivedMD5() const { return m_receivedMD5; }
    // After OnEnd: the declared size (0 when none) and whether an earlier part was continued.
    qint64 total() const { return m_total; }
    bool resumed() const { return m_resumed; }
    // After OnEnd: the file came from the local source, not over the network.
    bool copiedLocally() const { return m_copied; }
    // After OnEnd: the file was patched from an older copy; the bytes taken from it, and fetched.
    bool patched() const { return m_patched; }
    qint64 reusedBytes() const { return m_reused; }
    const QStringList& olderCopies() const { return m_olderCopies; }
    // Why a patch that was tried gave way to the whole file, for the log; empty otherwise.
    const QString& patchNote() const { return m_patchNote; }
    // The bytes of the file in hand so far.
    qint64 position() const { return m_position; }
    bool headerSeen() const { return m_startSent; }

Q_SIGNALS:
    // A held transfer's turn in its line has come.
    void OnTurn();
    // The file's whole size (0 when the server gives none), before its first byte.
    void OnStart(qint64 total);
    // Bytes of the file received so far (a continued part's bytes included).
    void OnProgress(qint64 position);
    void OnEnd();
    void OnError(const QString& msg);

private:
    void copyLocal();
    bool patchWorthTrying() const;
    void patch();
    void attempt();
    void finishedAttempt(const net::TransferOutcome& outcome);
    void succeed(const net::TransferOutcome& outcome);
    void finishError(const QString& msg);
    QString describe(const QString& reason) const;

    QString vLocalFilePath;
    QString vServerFilePath;
    net::TransferEngine& m_engine;
    TransferPolicy m_policy;
    bool m_keepPart = false;
    qint64 m_maxBytes = -1;
    QString m_expectedMD5;
    bool m_refetchedWhole = false;
    bool m_resumeAllowed = true;
    quint64 m_line = 0;
    bool m_held = false;
    bool m_placeKept = false;  // the last attempt still holds its place in the line
    net::TransferEngine::Id m_id = 0;
    bool m_running = false;
    QTimer m_retry;
    int m_attempt = 0;
    bool m_started = false;
    bool m_startSent = false;
    bool m_done = false;
    bool m_succeeded = false;
    qint64 m_total = 0;
    qint64 m_position = 0;
    bool m_resumed = false;
    bool m_noteKept = false;
    QString m_receivedMD5;
    QString m_localSource;
    bool m_copying = false;
    bool m_discardAfterCopy = false;
    bool m_copied = false;
    QStringList m_olderCopies;
    qint64 m_listedSize = -1;
    class FilePatch* m_patch = nullptr;
    bool m_patched = false;
    qint64 m_reused = 0;
    QString m_patchNote;
};
