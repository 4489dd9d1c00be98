/*
 * Holds the sessions of the open sockets in one list behind one mutex, and hands out the handles
 * that identify them. Lookups scan from the front and, where one entry is wanted, take the first
 * match. Adding, replacing and deleting follow one pattern: change the list and read the count
 * under the lock, release it, then call notify, so that a handler may use the list itself. Entries
 * are separate heap objects, so their addresses survive growth of the list and deletion of their
 * neighbours.
 */
#include "transport/SocketSession.h"

#include <QDateTime>
#include <QLocale>
#include <QMutexLocker>

#include <atomic>
#include <exception>

TSocketHandle NewSocketHandle() {
    // Starts at 1 because 0 stands for "no socket" in queries and lookups.
    static std::atomic<TSocketHandle> next{1};
    // Relaxed order is enough: the handles must differ, but they order no other memory between
    // threads.
    return next.fetch_add(1, std::memory_order_relaxed);
}

// The values tested here mean "not asked", and algtype 1 is one of them: a query with nothing but
// algtype 1 has no criterion and finds nothing.
bool TSessionQuery::anyCriterion() const {
    return Socket != 0 || !Loc.isEmpty() || !CryptIn.isEmpty() || !CryptOut.isEmpty() || !CryptInC.isEmpty() ||
           !CryptOutC.isEmpty() || algtype != 1 || Option >= 0 || SocketType >= 0;
}

// An unset criterion passes, and those that are set must all hold. An empty query would match
// every session, so Find and firstMatch ask anyCriterion first.
bool TSessionQuery::matches(const TSocketSession& s) const {
    return (Socket == 0 || s.Socket == Socket) && (Loc.isEmpty() || s.Loc == Loc) &&
           (CryptIn.isEmpty() || s.CryptIn == CryptIn) && (CryptOut.isEmpty() || s.CryptOut == CryptOut) &&
           (CryptInC.isEmpty() || s.CryptInC == CryptInC) && (CryptOutC.isEmpty() || s.CryptOutC == CryptOutC) &&
           (algtype == 1 || s.algtype == algtype) && (Option < 0 || s.Option == Option) &&
           (SocketType < 0 || s.SocketType == SocketType);
}

TSocketSessionList::TSocketSessionList(QObject* parent) : QObject(parent) {}

TSocketSessionList::~TSocketSessionList() = default;

TSocketSessionList& TSocketSessionList::global() {
    // Built on the first call, and as a QObject it belongs to the thread that makes that call.
    static TSocketSessionList list;
    return list;
}

// Stores a copy, so later changes to the argument do not reach the list. The returned pointer is
// good until that entry is deleted, and reading through it takes no lock.
PSocketSession TSocketSessionList::Add(const TSocketSession& session) {
    PSocketSession added = nullptr;
    int count = 0;
    {
        QMutexLocker locker(&m_lock);
        m_items.push_back(std::make_unique<TSocketSession>(session));
        added = m_items.back().get();
        // Read under the lock, so it is the number right after this change even if another thread
        // adds an entry before the handler runs.
        count = int(m_items.size());
    }
    notify(count);
    return added;
}

PSocketSession TSocketSessionList::Add(TSocketHandle Socket,
                                       const QByteArray& Loc,
                                       const QByteArray& CryptIn,
                                       const QByteArray& CryptOut,
                                       const QByteArray& CryptInC,
                                       const QByteArray& CryptOutC,
                                       qint32 algtype,
                                       qint32 Option,
                                       qint32 SocketType,
                                       bool IsSendWait,
                                       bool IsRecvWait,
                                       const QString& IP) {
    TSocketSession s;
    s.Socket = Socket;
    s.IP = IP;
    // Date and time come from one reading of the clock; two readings around midnight could pair
    // the old date with the new time.
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale = QLocale::system();
    s.ConTime = locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                locale.toString(now.time(), QLocale::LongFormat);
    s.Loc = Loc;
    s.CryptIn = CryptIn;
    s.CryptOut = CryptOut;
    s.CryptInC = CryptInC;
    s.CryptOutC = CryptOutC;
    s.algtype = algtype;
    s.Option = Option;
    s.SocketType = SocketType;
    s.IsSendWait = IsSendWait;
    s.IsRecivWait = IsRecvWait;
    return Add(s);
}

// The indexes hold only until the list next changes: after deleting entry 0, the session found at
// 2 sits at 1.
IntegerArray TSocketSessionList::Find(const TSessionQuery& query) const {
    IntegerArray found;
    if (!query.anyCriterion())
        return found;
    QMutexLocker locker(&m_lock);
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (query.matches(*m_items[i]))
            found.append(int(i));
    }
    return found;
}

TSocketSession TSocketSessionList::ItemOf(const TSessionQuery& query) const {
    QMutexLocker locker(&m_lock);
    const PSocketSession first = firstMatch(query);
    // The copy is made while the lock is still held; without a match a default-constructed session
    // is returned.
    return first ? *first : TSocketSession{};
}

// The lock covers the search, not the use of the result: the caller must make sure that the entry
// is not deleted or changed meanwhile. ItemOf gives a copy instead.
PSocketSession TSocketSessionList::PItemOf(const TSessionQuery& query) const {
    QMutexLocker locker(&m_lock);
    return firstMatch(query);
}

// Takes no lock itself; the caller must hold m_lock.
PSocketSession TSocketSessionList::firstMatch(const TSessionQuery& query) const {
    if (!query.anyCriterion())
        return nullptr;
    for (const auto& item : m_items) {
        if (query.matches(*item))
            return item.get();
    }
    return nullptr;
}

TSocketSession TSocketSessionList::Get(int index) const {
    QMutexLocker locker(&m_lock);
    // An index that went stale after a deletion may lie past the end, and gives a default session.
    if (index < 0 || size_t(index) >= m_items.size())
        return {};
    return *m_items[size_t(index)];
}

// Replaces the whole entry, its Socket included. An index out of range changes nothing and
// notifies no one.
void TSocketSessionList::Put(int index, const TSocketSession& session) {
    int count = 0;
    {
        QMutexLocker locker(&m_lock);
        if (index < 0 || size_t(index) >= m_items.size())
            return;
        // Assigned in place, so that a pointer from PItemOf keeps pointing at this entry.
        *m_items[size_t(index)] = session;
        count = int(m_items.size());
    }
    // Sent although the count is the same, so handlers must not take each call for an added or
    // removed entry.
    notify(count);
}

void TSocketSessionList::Delete(int index) {
    // Declared outside the locked block, so the session is destroyed after the lock is released
    // and the handlers have run.
    std::unique_ptr<TSocketSession> removed;
    int count = 0;
    {
        QMutexLocker locker(&m_lock);
        if (index < 0 || size_t(index) >= m_items.size())
            return;
        // The move leaves an empty slot that scans would dereference; the erase must close it
        // under the same lock.
        removed = std::move(m_items[size_t(index)]);
        m_items.erase(m_items.begin() + index);
        count = int(m_items.size());
    }
    notify(count);
}

int TSocketSessionList::Count() const {
    QMutexLocker locker(&m_lock);
    return int(m_items.size());
}

// Takes no lock itself; the caller must hold m_lock. Handle 0 is refused, so an entry without a
// socket is not found by it.
qsizetype TSocketSessionList::firstIndexOf(TSocketHandle socket) const {
    if (socket == 0)
        return -1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Socket == socket)
            return qsizetype(i);
    }
    return -1;
}

TSocketSession TSocketSessionList::ItemOfSocket(TSocketHandle socket) const {
    QMutexLocker locker(&m_lock);
    const qsizetype i = firstIndexOf(socket);
    return i < 0 ? TSocketSession{} : *m_items[size_t(i)];
}

// Search and removal share one lock, so the index cannot shift in between as it could with Find
// followed by Delete. If two threads delete the same socket, one gets true and the other false.
bool TSocketSessionList::DeleteSocket(TSocketHandle socket) {
    std::unique_ptr<TSocketSession> removed;
    int count = 0;
    {
        QMutexLocker locker(&m_lock);
        const qsizetype i = firstIndexOf(socket);
        if (i < 0)
            return false;
        removed = std::move(m_items[size_t(i)]);
        m_items.erase(m_items.begin() + i);
        count = int(m_items.size());
    }
    notify(count);
    return true;
}

// The change runs with the lock held, so it must be short: other users of the list wait for it. No
// handler is told, unlike after Put.
bool TSocketSessionList::UpdateSocket(TSocketHandle socket, const std::function<void(TSocketSession&)>& change) {
    QMutexLocker locker(&m_lock);
    const qsizetype i = firstIndexOf(socket);
    if (i < 0)
        return false;
    change(*m_items[size_t(i)]);
    return true;
}

void TSocketSessionList::setOnChange(FSessionChange handler) {
    QMutexLocker locker(&m_lock);
    m_onChange = std::move(handler);
}

FSessionChange TSocketSessionList::OnChange() const {
    QMutexLocker locker(&m_lock);
    return m_onChange;
}

void TSocketSessionList::notify(int count) {
    // Works on a copy taken under the lock, so the handler runs unlocked and may be replaced
    // meanwhile; the call under way keeps the old one. It runs on the thread that made the change.
    FSessionChange handler = OnChange();
    if (handler) {
        // A failing handler must not undo or block the change it was told about; what it threw is
        // passed on, so that it shows in the owner's trace instead of vanishing.
        try {
            handler(count);
        } catch (const std::exception& e) {
            emit handlerFailed(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            emit handlerFailed(QStringLiteral("unknown exception"));
        }
    }
    // Goes out after the handler, also when there is none or it threw.
    emit countChanged(count);
}
