#pragma once

#include "platform/Result.h"
#include "transport/Packet.h"
#include "transport/SocketHandle.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class QHostAddress;
class QTcpSocket;
class TListener;
class QTimer;
class THostLookup;
class TSocketSessionList;

// Bounds a component holds its peers to, and its time-outs. The defaults are the protocol's
// (transport/ProtocolConstants.h); tests shorten them.
struct TCSocketLimits {
    transport::TFrameLimits frames;
    int connectTimeoutMs = transport::kConnectTimeoutMs;
    int lookupTimeoutMs = transport::kLookupTimeoutMs;
    // Listening: connections the system completes before they are accepted. When 500 launchers
    // reconnect at once after a restart, a short queue loses some for good: the system has
    // completed them, so they wait for the seed that never comes.
    int listenBacklog = 1024;
};

// Transport security around the same seed, frames and keys (not part of the original component).
// Off, the component speaks plain TCP, byte for byte as it always has.
struct TCSocketTls {
    bool on = false;
    // Connecting: the SHA-256 of the server's certificate (hexadecimal; colons, blanks and letter
    // case do not matter) that is trusted whoever signed it. Empty: the system's certificate store
    // must vouch for the certificate and it must name the host connected to.
    QString pin;
    // Listening: PEM files of the certificate (its chain after it) and of its private key.
    QString certificateFile;
    QString keyFile;
};

// Listening behind a balancer in TCP mode (not part of the original component): connections from
// these peers open with a PROXY protocol header (version 1 or 2), and the keys, the seed and the
// peer's address come from the player's connection it describes instead of the balancer's own. A
// peer listed here without a valid header within `headerTimeoutMs`, or a peer not listed that
// opens with one, is refused. Empty: off, every connection as it always was. Not with TLS: the
// header would have to come before the handshake, and a balancer in front terminates TLS itself.
struct TCSocketProxyProtocol {
    QList<QPair<QHostAddress, int>> trustedPeers;  // addresses and prefix lengths
    int headerTimeoutMs = 30000;
};

// The launcher's own TCP component: connects to the account server (Option bit 0 set) or listens
// and accepts (clear), exchanges the key seed, and sends and receives enciphered, compressed frames.
// Lives on the thread that created it (the UI thread); every event is a signal emitted there. An
// exception thrown by a handler ends that handler only: it is traced ("Handler failed : " with the
// event's name and the exception's text) and the component goes on.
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
    // ServSock when 0) and queues it for writing. Returns false when that socket has no session, or
    // no stream to write to (a listening socket).
    bool SendAnsiSelf(const QByteArray& value,
                      TSocketHandle socket,
                      int algtype,
                      bool nocrypt,
                      bool noCompress,
                      bool isAnsi,
                      bool isSelf);
    bool SendAnsi(const QByteArray& value,
                  TSocketHandle socket,
                  int algtype,
                  bool nocrypt,
                  bool noCompress,
                  bool isAnsi);
    void FCloseSocket(TSocketHandle socket);
    void Log(const QString& value);

    // Not part of the original component.
    TCSocketLimits Limits() const;
    void setLimits(const TCSocketLimits& limits);
    TSocketSessionList* Sessions() const;
    TCSocketTls Tls() const;
    void setTls(const TCSocketTls& tls);
    TCSocketProxyProtocol ProxyProtocol() const;
    void setProxyProtocol(const TCSocketProxyProtocol& proxy);
    // The open connections: the connected socket of a client, the accepted ones of a server.
    QList<TSocketHandle> Connections() const;
    // Bytes queued for `socket` that the peer has not taken yet; 0 for a socket without a stream.
    // A server watches it so that a peer which never reads cannot make it hold replies without end.
    qint64 PendingBytes(TSocketHandle socket) const;
    // Listening: the times accepting paused because the process was out of file descriptors.
    qint64 AcceptPauses() const;

Q_SIGNALS:
    void OnStart(TCSocket* sender);
    void OnConnect(TSocketHandle socket);
    void OnListenStart();
    void OnStarted(TCSocket* sender);
    void OnErrorConnect(const QString& value);
    // Not part of the original component. Listening: a connection was taken from the system, before
    // its TLS handshake or its balancer's PROXY header and before anything is sent to it. `address`
    // is the peer's; `addressToCome`: it is a balancer's, whose header will name the player. A
    // server that counts its connections counts them from here: every way out of the handshake or
    // the header wait (OnAccept follows, or OnClose) tells it. A handler may close the connection.
    void OnIncoming(TSocketHandle socket, const QString& address, bool addressToCome);
    // Not part of the original component. Listening with TLS: the connection's ClientHello has
    // arrived whole and its handshake starts; until then the peer has not shown it is one.
    void OnHandshakeStart(TSocketHandle socket);
    void OnAccept(TSocketHandle socket);
    void OnKeyAccept(TSocketHandle socket);
    void OnRead(TSocketHandle socket, const QByteArray& value, const QByteArray& value2);
    void OnClose(TSocketHandle socket);
    void OnChangeLog(const QString& value);
    void OnChange(int count);

private:
    struct Connection;
    struct Event;

    void runStart(quint64 generation);
    void startClient();
    void startServer(quint64 generation);
    void beginPasses(const QStringList& entries);
    void tryNext();
    void endPass();
    void connectAttempt(const QHostAddress& address);
    void attemptFailed(quint64 serial);
    void attemptConnected(quint64 serial);
    void attemptSecured(quint64 serial);
    bool pinMatches(const QByteArray& certificateDer) const;
    platform::Status loadTlsConfiguration();
    void releaseAttempt();
    void startFailed();
    void acceptOne(qintptr descriptor);
    bool takeHello(TSocketHandle handle);
    void startHandshake(TSocketHandle handle);
    void admit(TSocketHandle handle);
    void readProxyHeader(TSocketHandle handle);
    void refuse(TSocketHandle handle, const QString& why);
    void watch(TSocketHandle handle, QTcpSocket* socket);
    Connection* connection(TSocketHandle handle) const;
    void pump(TSocketHandle handle);
    void readChunk(TSocketHandle handle);
    void takeChunk(TSocketHandle handle, const QByteArray& chunk);
    void dispatch(TSocketHandle handle, Event& event);
    void closeByPeer(TSocketHandle handle);
    bool isTracing() const;
    template <typename F>
    void guarded(const char* event, F&& f);
    void traceHandlerFailure(const char* event, const QString& what);
    void traceConnected(int localPort);

    TSocketSessionList* m_sessions;
    QString m_ip;
    int m_port = 0;
    int m_option = 0;
    bool m_crypt = false;
    bool m_compress = false;
    int m_sockType = 0;
    bool m_active = false;
    QString* m_logStream = nullptr;
    QString m_dnsServer;
    TCSocketLimits m_limits;
    TCSocketTls m_tls;
    TCSocketProxyProtocol m_proxy;
    QString m_tlsPeerName;          // the host name the certificate must carry, before the lookup replaced it
    QString m_tlsFailure;           // why the last secured attempt failed, for the player
    bool m_attemptReached = false;  // the secured attempt's TCP connection is up

    TSocketHandle m_servSock = 0;
    QPointer<TListener> m_listener;
    // Listening with TLS: the certificate and key, read at the start. Made only then: even an empty
    // configuration loads and initialises the TLS library, which a plain connection never needs.
    std::optional<QSslConfiguration> m_tlsServer;
    std::map<TSocketHandle, std::unique_ptr<Connection>> m_connections;

    // The start procedure in progress. Every asynchronous step checks its generation, so a step
    // that completes after setActive(false) or a newer start does nothing.
    quint64 m_startGeneration = 0;
    THostLookup* m_lookup = nullptr;
    QStringList m_entries;
    int m_entryIndex = 0;
    int m_attemptsThisPass = 0;
    int m_failedAttempts = 0;
    QPointer<QTcpSocket> m_attempt;
    quint64 m_attemptSerial = 0;
    QTimer* m_attemptTimer = nullptr;
};
