#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class FileSink;
class QNetworkAccessManager;

// How hard one transfer tries. A transient failure (connection refused or reset, a time-out, an
// HTTP 5xx answer, a body cut short) is tried again after a growing pause; a transfer that receives
// nothing for `stallMs` counts as failed.
struct TransferPolicy {
    QList<int> retryPausesMs = {1000, 3000, 9000};  // one pause per further attempt
    int stallMs = 60000;
};

// One file fetched over HTTP or HTTPS: the body goes straight into the target file (written off the
// UI thread by a FileSink), nothing is held in memory. The network side lives on the UI thread and
// shares the caller's QNetworkAccessManager, so consecutive files reuse one kept-alive connection.
//
// Steps: an existing target is deleted (if it cannot be: "work with the file ... prohibited") and
// created anew; every blank of the address becomes "%20" (nothing else is escaped by us); the GET
// writes the body into the file; the file is closed; OnEnd. A failed transfer closes and removes the
// partly written target and ends with OnError, naming the file and the reason, so the next
// synchronisation fetches it again. Exactly one of OnEnd and OnError is emitted, once.
class TFDThread final : public QObject {
    Q_OBJECT
public:
    // Without a sink of the caller's the transfer writes through one of its own.
    TFDThread(QString localfilepath,
              QString serverfilepath,
              QNetworkAccessManager& manager,
              FileSink* sink = nullptr,
              TransferPolicy policy = {},
              QObject* parent = nullptr);
    ~TFDThread() override;

    void start();

    const QString& localFilePath() const { return vLocalFilePath; }
    // The address as it is requested: every blank replaced by "%20".
    static QString requestAddress(const QString& address);
    // After OnEnd: the MD5 of the file as written, 32 upper-case hexadecimal digits.
    const QString& receivedMD5() const { return m_receivedMD5; }

Q_SIGNALS:
    // The body's declared length (0 when the server gives none), before its first byte.
    void OnStart(qint64 total);
    // Bytes of the body received so far in this attempt.
    void OnProgress(qint64 position);
    void OnEnd();
    void OnError(const QString& msg);

private:
    void attempt();
    void opened(quint64 id, int outcome, const QString& error);
    void readyRead();
    void replyFinished();
    void closed(quint64 id, const QString& error, const QString& md5);
    void fail(const QString& reason, bool transient);
    void finishError(const QString& reason);
    QString describe(const QString& reason) const;
    void discardReply();

    QString vLocalFilePath;
    QString vServerFilePath;
    QString m_receivedMD5;
    QNetworkAccessManager& m_manager;
    FileSink* m_sink;
    TransferPolicy m_policy;
    QPointer<QNetworkReply> m_reply;
    QTimer m_stall;
    QTimer m_retry;
    quint64 m_id = 0;
    int m_attempt = 0;
    qint64 m_received = 0;
    bool m_started = false;
    bool m_startSent = false;
    bool m_paused = false;
    bool m_replyDone = false;
    bool m_stalled = false;
    bool m_done = false;
    QString m_writeError;
    QString m_failure;
    bool m_failureTransient = false;
};
