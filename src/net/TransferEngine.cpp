#include "net/private/TransferWorker.h"

// The engine as its own thread sees it: transfers handed to the worker, and what the worker tells
// handed on to each transfer's owner in the order it happened.
namespace net {

namespace {

bool hexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

bool TransferOutcome::continuedOntoAnother(const QString& expectedMd5) const {
    return resumed && !expectedMd5.isEmpty() && md5.compare(expectedMd5, Qt::CaseInsensitive) != 0;
}

QString requestAddress(const QString& address) {
    QString out;
    out.reserve(address.size() + 16);
    const QByteArray utf8 = address.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const uchar c = uchar(utf8.at(i));
        if (c == ' ') {
            out += QStringLiteral("%20");
        } else if (c == '%') {
            const bool escape = i + 2 < utf8.size() && hexDigit(QChar(utf8.at(i + 1))) && hexDigit(QChar(utf8.at(i + 2)));
            out += escape ? QStringLiteral("%") : QStringLiteral("%25");
        } else if (c < 0x21 || c >= 0x7f) {
            out += u'%' + QString::number(c, 16).toUpper().rightJustified(2, u'0');
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// --- the engine's thread ------------------------------------------------------------------------

TransferEngine::TransferEngine(QObject* parent) : QObject(parent) {}

// libcurl's and OpenSSL's set-up and the worker thread wait for the first transfer, so a launcher's
// start-up pays for none of them before its window shows.
TransferWorker& TransferEngine::worker() {
    if (!m_worker)
        m_worker = std::make_unique<TransferWorker>(*this);
    return *m_worker;
}

TransferEngine::~TransferEngine() {
    m_worker.reset();
}

TransferEngine::Id TransferEngine::start(const TransferRequest& request, QObject* context, Listener listener) {
    const Id id = ++m_nextId;
    TransferWorker& w = worker();
    m_listeners.insert(id, Entry{context, std::move(listener), request.target});
    w.start(std::make_shared<TransferJob>(id, request, w, w.hasher()));
    return id;
}

// The worker also hears of transfers this thread knows no more of: one that ended may still hold a
// place in its line, or have left a part the caller wants gone.
void TransferEngine::cancel(Id id, bool discard) {
    const auto it = m_listeners.find(id);
    if (it == m_listeners.end() && !m_worker)
        return;
    QString target;
    if (it != m_listeners.end()) {
        target = it->target;
        m_listeners.erase(it);
    }
    worker().cancel(id, discard, std::move(target));
}

quint64 TransferEngine::openLine(int width) {
    const quint64 line = ++m_nextLine;
    worker().openLine(line, width);
    return line;
}

void TransferEngine::closeLine(quint64 line) {
    if (m_worker)
        m_worker->closeLine(line);
}

void TransferEngine::proceed(Id id) {
    if (m_worker)
        m_worker->proceed(id);
}

void TransferEngine::deliver(std::vector<Event> batch) {
    for (Event& e : batch)
        m_inbox.push_back(std::move(e));
    // One event at a time from the front: a listener that runs an event loop of its own, or hands
    // over the next batch inside it, still tells everything in the order it happened.
    const QPointer<TransferEngine> alive(this);
    while (alive && !m_inbox.empty()) {
        const Event e = std::move(m_inbox.front());
        m_inbox.pop_front();
        switch (e.kind) {
            case Event::Kind::Turn:
                deliverTurn(e.id);
                break;
            case Event::Kind::Started:
                deliverStarted(e.id, e.total, e.had);
                break;
            case Event::Kind::Progress:
                deliverProgress(e.job);
                break;
            case Event::Kind::Finished:
                deliverFinished(e.id, e.outcome);
                break;
        }
    }
}

void TransferEngine::deliverTurn(Id id) {
    const auto it = m_listeners.constFind(id);
    if (it == m_listeners.cend() || !it->context || !it->listener.turn)
        return;
    const auto turn = it->listener.turn;
    turn();
}

void TransferEngine::deliverStarted(Id id, qint64 total, qint64 had) {
    const auto it = m_listeners.constFind(id);
    if (it == m_listeners.cend() || !it->context || !it->listener.started)
        return;
    const auto started = it->listener.started;
    started(total, had);
}

void TransferEngine::deliverProgress(const std::shared_ptr<TransferJob>& job) {
    const qint64 bytes = job->takeProgress();
    const auto it = m_listeners.constFind(job->id());
    if (it == m_listeners.cend() || !it->context || !it->listener.progress)
        return;
    const auto progress = it->listener.progress;
    progress(bytes);
}

void TransferEngine::deliverFinished(Id id, const TransferOutcome& outcome) {
    const auto it = m_listeners.find(id);
    if (it == m_listeners.end())
        return;
    const Entry entry = *it;
    m_listeners.erase(it);
    if (entry.context && entry.listener.finished)
        entry.listener.finished(outcome);
}

}  // namespace net
