#pragma once

#include "platform/Result.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One HTTP GET streamed straight into a file, as the download worker of the synchronisation does
// it: an existing target is deleted first, blanks in the address are sent as "%20", the bytes go to
// the file as they arrive, and the transfer counts as complete only when the whole declared body
// has been written. A transfer that breaks, stalls, answers with an error status or grows past the
// size bound ends with the reason and leaves no file behind.
class UpdateDownload final : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultStallMs = 30000;

    UpdateDownload(QNetworkAccessManager& network,
                   const QString& address,
                   const QString& target,
                   qint64 maxBytes,
                   QObject* parent = nullptr);
    ~UpdateDownload() override;

    void setStallTimeout(int milliseconds) { m_stallMs = milliseconds; }
    void start();

Q_SIGNALS:
    // The expected total (0 when the server does not say), then the bytes written so far.
    void transferStarted(qint64 total);
    void transferProgress(qint64 received);
    // Exactly once.
    void finished(const platform::Status& result);

private:
    void receive();
    void done();
    void fail(const QString& reason);

    QNetworkAccessManager& m_network;
    QString m_address;
    QFile m_file;
    qint64 m_maxBytes;
    int m_stallMs = kDefaultStallMs;
    QPointer<QNetworkReply> m_reply;
    QTimer m_stall;
    qint64 m_received = 0;
    bool m_started = false;
    bool m_finished = false;
};
