/*
 * Downloads one web address into a file, with a bound on its size and on the time the server may
 * stay silent. start() opens the file and sends the request, receive() writes what arrives, and
 * done() decides whether the body is whole. Every failure goes through fail(), which removes the
 * partial file. m_finished lets only the first outcome through, so `finished` reports one result.
 */
#include "update/UpdateDownload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
constexpr int kMaxRedirects = 5;
}

UpdateDownload::UpdateDownload(QNetworkAccessManager& network,
                               const QString& address,
                               const QString& target,
                               qint64 maxBytes,
                               QObject* parent)
    : QObject(parent), m_network(network), m_address(address), m_file(target), m_maxBytes(maxBytes) {
    m_stall.setSingleShot(true);
    // The seconds are rounded up: 1500 ms is reported as 2 s, and a short limit is not shown as 0.
    connect(&m_stall, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("the server sent nothing for %1 s").arg((m_stallMs + 999) / 1000)); });
}

UpdateDownload::~UpdateDownload() {
    if (m_reply) {
        // abort() emits the reply's finished signal at once, so the connection is cut first;
        // otherwise done() would run on an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// Early failures emit `finished` before this returns, so the receiver must be connected
// beforehand.
void UpdateDownload::start() {
    const QString target = m_file.fileName();
    if (m_file.exists() && !m_file.remove()) {
        fail(QStringLiteral("work with the file ") + target + QStringLiteral(" prohibited"));
        return;
    }
    if (!m_file.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot create %1: %2").arg(target, m_file.errorString()));
        return;
    }
    const QUrl url(QString(m_address).replace(u' ', QLatin1String("%20")));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail(QStringLiteral("not a web address: %1").arg(m_address));
        return;
    }
    QNetworkRequest request(url);
    // Redirects may lead from http to https but not back.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    m_reply = m_network.get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateDownload::receive);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateDownload::done);
    m_stall.start(m_stallMs);
}

void UpdateDownload::receive() {
    if (m_finished)
        return;
    // Each arrival starts the wait afresh, so a slow transfer may take long as long as it does not
    // fall silent.
    m_stall.start(m_stallMs);
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return;  // an error page is not the file; done() reports the status
    if (!m_started) {
        m_started = true;
        // Without a Content-Length header the total is given as 0.
        Q_EMIT transferStarted(qMax<qint64>(0, m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()));
    }
    const QByteArray chunk = m_reply->readAll();
    // The bound is checked before writing. With a limit of 100 and 90 bytes received, a chunk of
    // 10 passes and one of 11 fails.
    if (m_received + chunk.size() > m_maxBytes) {
        fail(QStringLiteral("the file is larger than %1 bytes").arg(m_maxBytes));
        return;
    }
    if (m_file.write(chunk) != chunk.size()) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return;
    }
    m_received += chunk.size();
    Q_EMIT transferProgress(m_received);
}

void UpdateDownload::done() {
    if (m_finished)
        return;
    m_stall.stop();
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means that no HTTP answer came, as with a refused connection; the reply's own error
    // below explains it better.
    if (status != 0 && (status < 200 || status > 299)) {
        fail(QStringLiteral("the server answered %1 for %2").arg(status).arg(m_address));
        return;
    }
    // Takes what is still in the buffer, so that the count is final before it is compared. It may
    // itself fail, hence the second look at m_finished.
    receive();
    if (m_finished)
        return;
    // A body cut off half-way is not the file, whatever the connection reported.
    const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() != m_received) {
        fail(QStringLiteral("the transfer broke off after %1 of %2 bytes").arg(m_received).arg(declared.toLongLong()));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(m_reply->errorString());
        return;
    }
    // The file buffers its writes, so a full disk may show only here, and success must not be
    // reported before.
    if (!m_file.flush()) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return;
    }
    m_file.close();
    m_finished = true;
    m_reply->deleteLater();
    Q_EMIT finished({});
}

void UpdateDownload::fail(const QString& reason) {
    if (m_finished)
        return;
    // Set before abort() and before the signal, so that anything they call back into finds the
    // download already over.
    m_finished = true;
    m_stall.stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // What a broken transfer wrote is no file at all.
    if (m_file.isOpen())
        m_file.close();
    m_file.remove();
    Q_EMIT finished(platform::fail(reason));
}
