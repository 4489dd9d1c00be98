/*
 * Fetches one HTTP or HTTPS address into one local file, retrying passing failures. Each attempt
 * opens the sink first, sends the request once the file is open, and passes the reply's bytes on
 * in chunks, pausing when too much waits for the disk. Success and failure of a request both end
 * by closing the sink, and its answer decides between OnEnd, another attempt and OnError. Every
 * attempt has its own id, so signals meant for other attempts or transfers on the same sink are
 * ignored.
 */
#include "sync/TFDThread.h"

#include "sync/FileSink.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <atomic>

namespace {

// What the network side may hold before it stops reading the socket, and how much may wait for the
// disk before reading pauses: the two bound the memory of any transfer, whatever the file's size.
constexpr qint64 kReplyBuffer = 1 << 20;
constexpr qint64 kChunk = 256 * 1024;
constexpr qint64 kHighWater = 16 << 20;
// The gap between the marks keeps reading from switching on and off: it stops above 16 MiB and
// waits for a fall below 4 MiB.
constexpr qint64 kLowWater = 4 << 20;

quint64 nextId() {
    static std::atomic<quint64> id{0};
    return ++id;
}

// Decides only whether a failure is worth another attempt. HTTP error statuses are judged earlier,
// in replyFinished.
bool transientNetworkError(QNetworkReply::NetworkError e) {
    switch (e) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
    }
}

}  // namespace

// A sink passed in may serve several transfers; without one, the transfer makes its own as a
// child, which goes when it does.
TFDThread::TFDThread(QString localfilepath,
                     QString serverfilepath,
                     QNetworkAccessManager& manager,
                     FileSink* sink,
                     TransferPolicy policy,
                     QObject* parent)
    : QObject(parent),
      vLocalFilePath(std::move(localfilepath)),
      vServerFilePath(std::move(serverfilepath)),
      m_manager(manager),
      m_sink(sink ? sink : new FileSink(this)),
      m_policy(std::move(policy)) {
    connect(m_sink, &FileSink::opened, this,
            [this](quint64 id, FileSink::Opened outcome, const QString& error) { opened(id, int(outcome), error); });
    connect(m_sink, &FileSink::writeFailed, this, [this](quint64 id, const QString& error) {
        if (id != m_id || !m_writeError.isEmpty())
            return;
        // Only the first error is kept. The abort ends the reply, and replyFinished then reports
        // this text.
        m_writeError = error;
        if (m_reply)
            m_reply->abort();
    });
    connect(m_sink, &FileSink::drained, this, [this] {
        if (!m_paused)
            return;
        // Cleared first, because readyRead does nothing while it is set.
        m_paused = false;
        if (m_reply && !m_replyDone)
            m_stall.start(m_policy.stallMs);
        readyRead();
        // The reply may have ended during the pause, with its ending put off until now. If
        // readyRead has paused again, it waits for the next drain.
        if (m_replyDone && !m_paused)
            replyFinished();
    });
    connect(m_sink, &FileSink::closed, this, &TFDThread::closed);
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        // Set before the abort, which can run replyFinished at once; without the flag the stall
        // would look like a cancelled request and not be retried.
        m_stalled = true;
        if (m_reply)
            m_reply->abort();
    });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TFDThread::attempt);
}

TFDThread::~TFDThread() {
    discardReply();
    // After OnEnd or OnError there is nothing to close; before that, the file is closed as
    // unsuccessful.
    if (m_started && !m_done)
        m_sink->close(m_id, false);
}

QString TFDThread::requestAddress(const QString& address) {
    return QString(address).replace(u' ', QStringLiteral("%20"));
}

void TFDThread::start() {
    if (m_started)
        return;
    m_started = true;
    attempt();
}

void TFDThread::attempt() {
    // A new id makes late signals of the previous attempt stale. The count of attempts is
    // deliberately not reset here, or the retries would never run out.
    m_id = nextId();
    m_received = 0;
    m_startSent = false;
    m_paused = false;
    m_replyDone = false;
    m_stalled = false;
    m_writeError.clear();
    m_failure.clear();
    m_sink->open(m_id, vLocalFilePath);
}

void TFDThread::opened(quint64 id, int outcome, const QString& error) {
    if (id != m_id || m_done)
        return;
    // Neither of these two outcomes is retried, and neither goes through the sink's close.
    if (FileSink::Opened(outcome) == FileSink::Opened::DeleteRefused) {
        m_done = true;
        Q_EMIT OnError(QStringLiteral("work with the file %1 prohibited").arg(vLocalFilePath.toHtmlEscaped()));
        return;
    }
    if (FileSink::Opened(outcome) == FileSink::Opened::CreateFailed) {
        m_done = true;
        Q_EMIT OnError(describe(QStringLiteral("файл не создаётся: ") + error));
        return;
    }
    // A lone '%' becomes "%25" here, the only change to what the list spelled: sent raw it would
    // make the request line invalid.
    const QUrl url(requestAddress(vServerFilePath), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        // file:, data: and the like would copy local data instead of fetching anything.
        fail(QStringLiteral("адрес не является адресом HTTP или HTTPS"), false);
        return;
    }
    QNetworkRequest request(url);
    // The file's own bytes, never a compressed form of them: the declared length then counts them.
    request.setRawHeader("Accept-Encoding", "identity");
    // A redirect from https to http is refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    m_reply = m_manager.get(request);
    m_reply->setReadBufferSize(kReplyBuffer);
    connect(m_reply, &QNetworkReply::readyRead, this, &TFDThread::readyRead);
    connect(m_reply, &QNetworkReply::finished, this, &TFDThread::replyFinished);
    m_stall.start(m_policy.stallMs);
}

void TFDThread::readyRead() {
    if (!m_reply || m_paused)
        return;
    if (!m_replyDone)
        m_stall.start(m_policy.stallMs);
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        m_reply->readAll();  // an error page is not the file
        return;
    }
    if (m_reply->bytesAvailable() <= 0)
        return;
    // Sent once per attempt, with the first bytes of a good reply; an undeclared length is given
    // as 0.
    if (!m_startSent) {
        m_startSent = true;
        Q_EMIT OnStart(qMax<qint64>(0, m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()));
    }
    while (m_reply->bytesAvailable() > 0) {
        // With 600 KiB available, the loop hands over chunks of 256, 256 and 88 KiB.
        QByteArray chunk = m_sink->buffer(kChunk);
        chunk.resize(kChunk);
        const qint64 n = m_reply->read(chunk.data(), kChunk);
        if (n <= 0)
            break;
        chunk.resize(n);
        m_received += n;
        m_sink->append(m_id, std::move(chunk));
    }
    Q_EMIT OnProgress(m_received);
    if (m_sink->pending() > kHighWater) {
        // The disk is behind: leave the rest in the network buffer, which then stops the socket.
        m_paused = true;
        // Waiting for the disk must not count as silence from the server.
        m_stall.stop();
        m_sink->notifyWhenBelow(kLowWater);
    }
}

// Runs when the reply ends, and again after a drain if bytes were still held back then.
void TFDThread::replyFinished() {
    m_replyDone = true;
    m_stall.stop();
    if (!m_reply || m_done)
        return;
    readyRead();
    if (m_paused)
        return;  // the rest is written first; the drain comes back here
    // Everything needed from the reply is copied before discardReply lets go of it.
    QNetworkReply* reply = m_reply;
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const QString errorText = reply->errorString();
    const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    discardReply();

    // Write errors and stalls come first, since both abort the reply and would otherwise be
    // reported as a cancellation.
    if (!m_writeError.isEmpty()) {
        fail(QStringLiteral("запись не удалась: ") + m_writeError, false);
    } else if (m_stalled) {
        fail(QStringLiteral("нет данных %1 с").arg(m_policy.stallMs / 1000.0), true);
    } else if (status >= 300 || (status > 0 && status < 200)) {
        // A 503 is retried, a 404 is not. Status 0 means no HTTP answer came, so the network error
        // below decides.
        fail(QStringLiteral("HTTP %1 %2").arg(status).arg(phrase).trimmed(), status >= 500);
    } else if (error != QNetworkReply::NoError) {
        fail(errorText, transientNetworkError(error));
    } else if (declared.isValid() && m_received < declared.toLongLong()) {
        fail(QStringLiteral("получено %1 байт из объявленных %2").arg(m_received).arg(declared.toLongLong()), true);
    } else {
        // An empty file brings no bytes, so the start is announced here to keep OnStart ahead of
        // OnEnd.
        if (!m_startSent) {
            m_startSent = true;
            Q_EMIT OnStart(0);
        }
        m_sink->close(m_id, true);
    }
}

// Only records the failure; closed() acts on it once the sink has let go of the file. The reason
// must not be empty, as closed() recognises a failure by its text.
void TFDThread::fail(const QString& reason, bool transient) {
    m_failure = reason;
    m_failureTransient = transient;
    m_sink->close(m_id, false);
}

void TFDThread::closed(quint64 id, const QString& error, const QString& md5) {
    if (id != m_id || m_done)
        return;
    if (!m_failure.isEmpty()) {
        // With two pauses listed there are at most three attempts: the first, then one after each
        // pause.
        if (m_failureTransient && m_attempt < m_policy.retryPausesMs.size()) {
            m_retry.start(m_policy.retryPausesMs.at(m_attempt++));
            return;
        }
        finishError(m_failure);
        return;
    }
    if (!error.isEmpty()) {
        finishError(QStringLiteral("запись не удалась: ") + error);
        return;
    }
    m_done = true;
    // Stored before OnEnd, so its receivers can already read the digest.
    m_receivedMD5 = md5;
    Q_EMIT OnEnd();
}

void TFDThread::finishError(const QString& reason) {
    if (m_done)
        return;
    m_done = true;
    Q_EMIT OnError(describe(reason));
}

QString TFDThread::describe(const QString& reason) const {
    // The message is markup with its own line breaks, so paths, addresses and reasons are escaped.
    return QStringLiteral("Не удалось загрузить файл<br />%1<br />с адреса %2<br />%3")
        .arg(vLocalFilePath.toHtmlEscaped(), vServerFilePath.toHtmlEscaped(), reason.toHtmlEscaped());
}

void TFDThread::discardReply() {
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    // Disconnected before the abort, which would otherwise call replyFinished again. Deletion is
    // deferred because this can run inside one of the reply's own signals.
    reply->disconnect(this);
    if (reply->isRunning())
        reply->abort();
    reply->deleteLater();
}
