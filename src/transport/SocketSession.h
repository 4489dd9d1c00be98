#pragma once

#include "transport/SocketHandle.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// One record per open socket of the socket components: its keys and receive buffer. Plain data,
// copied by value.
struct TSocketSession {
    TSocketHandle Socket = 0;
    QString IP;       // the peer's address when the session was added
    QString ConTime;  // when the session was added, in the system's short date and long time format
    std::array<quint8, 16> SoketAddres{};  // kept for the record's shape; nothing sets or reads it
    QByteArray Loc;                        // label: the Out key text of selector 0 at the time of adding
    QByteArray CryptIn;
    QByteArray CryptOut;
    QByteArray CryptInC;
    QByteArray CryptOutC;
    QByteArray Data;  // bytes received and not yet consumed by the frame reassembly
    qint32 algtype = 0;
    qint32 PaketSize = 0;  // kept for the record's shape; nothing sets or reads it
    qint32 PaketNeed = 0;  // kept for the record's shape; nothing sets or reads it
    qint32 Option = 0;
    qint32 SocketType = 0;
    // Kept for the record's shape: the event loop now gives the ordering these flags stood for.
    bool IsSendWait = false;
    bool IsRecivWait = false;
};
using PSocketSession = TSocketSession*;

// The criteria of a query by example over the session list. A criterion counts only when set: Socket
// not 0, a text not empty, algtype not 1, Option and SocketType 0 or more; a record matches when
// every counting criterion equals its field (texts compared exactly).
struct TSessionQuery {
    // Every member has an initializer, so a query names only its criteria: {.Socket = s}.
    TSocketHandle Socket = 0;
    QByteArray Loc{};
    QByteArray CryptIn{};
    QByteArray CryptOut{};
    QByteArray CryptInC{};
    QByteArray CryptOutC{};
    qint32 algtype = 1;
    qint32 Option = -1;
    qint32 SocketType = -1;

    bool anyCriterion() const;
    bool matches(const TSocketSession& s) const;
};

using IntegerArray = QList<int>;
using FSessionChange = std::function<void(int count)>;

// The list of sessions of every socket component in the process, behind one lock. Components find
// their sessions by socket; everything else is for inspection and for the other end's tooling.
class TSocketSessionList final : public QObject {
    Q_OBJECT
public:
    explicit TSocketSessionList(QObject* parent = nullptr);
    ~TSocketSessionList() override;

    // The list shared by every component that is not given its own; created on first use.
    static TSocketSessionList& global();

    PSocketSession Add(const TSocketSession& session);
    // ConTime is now and Data empty. `IP` is the peer's address: handles are not OS sockets, so the
    // list cannot ask the system for it and the component passes it in.
    PSocketSession Add(TSocketHandle Socket,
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
                       const QString& IP = QString());

    // Query by example (TSessionQuery). No criterion set matches nothing.
    IntegerArray Find(const TSessionQuery& query) const;
    // A copy of the first match; an empty record (Socket 0) when none.
    TSocketSession ItemOf(const TSessionQuery& query) const;
    // The first match itself, nullptr when none. The pointer stays valid until that record is
    // deleted and is read without the lock: only the thread that owns the socket may use it.
    PSocketSession PItemOf(const TSessionQuery& query) const;

    // Index out of range: Get gives an empty record, Put and Delete do nothing.
    TSocketSession Get(int index) const;
    void Put(int index, const TSocketSession& session);
    void Delete(int index);
    int Count() const;

    // The component's own look-ups: the first session of a socket, as Find by socket alone.
    TSocketSession ItemOfSocket(TSocketHandle socket) const;
    // Removes the first session of the socket; false when it has none.
    bool DeleteSocket(TSocketHandle socket);
    // Runs `change` on the first session of the socket under the lock; false when it has none. A
    // record's fields changing is not a change of the list: no OnChange. `change` must not call
    // back into the list.
    bool UpdateSocket(TSocketHandle socket, const std::function<void(TSocketSession&)>& change);

    // Called after every Add, Put and Delete with the count then, on the changing thread, outside
    // the lock; an exception it throws leaves the change in place and is announced by handlerFailed.
    void setOnChange(FSessionChange handler);
    FSessionChange OnChange() const;

Q_SIGNALS:
    // Emitted with every OnChange call, for the components that re-announce it.
    void countChanged(int count);
    // The OnChange handler threw; `what` is its message.
    void handlerFailed(const QString& what);

private:
    qsizetype firstIndexOf(TSocketHandle socket) const;           // caller holds the lock
    PSocketSession firstMatch(const TSessionQuery& query) const;  // caller holds the lock
    void notify(int count);

    mutable QMutex m_lock;
    std::vector<std::unique_ptr<TSocketSession>> m_items;
    FSessionChange m_onChange;
};
