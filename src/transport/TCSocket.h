#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class TSocketSessionList;

// Identifies one socket of a TCSocket for the life of the process: never 0, never reused, so a
// late event can never be mistaken for a newer connection that got the same OS descriptor.
using TSocketHandle = quint32;

// The launcher's own TCP component: connects to the account server (Option bit 0 set) or listens
// and accepts (clear), exchanges the key seed, and sends and receives enciphered, compressed frames.
// Lives on the thread that created it (the UI thread); every event is a signal emitted there.
class TCSocket : public QObject {
    Q_OBJECT
public:
    // `sessions` is the process-wide session list; nullptr uses TSocketSessionList::global().
    explicit TCSocket(QObject* parent = nullptr, TSocketSessionList* sessions = nullptr);
    ~TCSocket() override;

    QString IP() const;
    void setIP(const QString& ip);
    int Port() const;
    void setPort(int port);
    int Option() const;
    void setOption(int option);
    bool Crypt() const;
    void setCrypt(bool on);
    bool Compress() const;
    void setCompress(bool on);
    int SockType() const;
    void setSockType(int type);
    bool Active() const;
    // true starts the component (lookup and connect, or bind and listen); false closes its socket.
    void setActive(bool active);
    // Optional text, owned by the caller, to which every trace line and CR LF are appended.
    void setLogStream(QString* stream);
    // Empty: the system resolver. Otherwise the DNS server asked for the host's A records.
    QString DnsServer() const;
    void setDnsServer(const QString& server);

    // The socket that this component connected or listens on; 0 while it has none.
    TSocketHandle ServSock() const;

    // Encodes `value` (text in the ANSI code page) with the keys of the session of `socket` (of
    // ServSock when 0) and queues it for writing. Returns false when that socket has no session.
    bool SendAnsiSelf(const QByteArray& value, TSocketHandle socket, int algtype, bool nocrypt, bool noCompress,
                      bool isAnsi, bool isSelf);
    bool SendAnsi(const QByteArray& value, TSocketHandle socket, int algtype, bool nocrypt, bool noCompress,
                  bool isAnsi);
    void FCloseSocket(TSocketHandle socket);
    void Log(const QString& value);

Q_SIGNALS:
    void OnStart(TCSocket* sender);
    void OnConnect(TSocketHandle socket);
    void OnListenStart();
    void OnStarted(TCSocket* sender);
    void OnErrorConnect(const QString& value);
    void OnAccept(TSocketHandle socket);
    void OnKeyAccept(TSocketHandle socket);
    void OnRead(TSocketHandle socket, const QByteArray& value, const QByteArray& value2);
    void OnClose(TSocketHandle socket);
    void OnChangeLog(const QString& value);
    void OnChange(int count);
};
