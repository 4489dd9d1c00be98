#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// HAProxy's PROXY protocol header, versions 1 (text) and 2 (binary), as a balancer in TCP mode
// writes it at the start of the connection it opens to a listening server: the player's own
// address and port and the address and port the player connected to. The cipher's keys come from
// those two ports, so a listening side behind a balancer needs them.
namespace transport {

// Version 1 is one line of at most this many bytes, CR LF included.
inline constexpr qsizetype kProxyHeaderV1Max = 107;
// Version 2: 16 fixed bytes and the declared rest. A balancer adds extensions only when told to;
// a few hundred bytes hold every one it sends. Longer is refused rather than waited for.
inline constexpr qsizetype kProxyHeaderV2Max = 1024;

struct TProxyHeader {
    enum class Status { Incomplete, Complete, Invalid };
    Status status = Status::Incomplete;
    int version = 0;
    qsizetype length = 0;  // bytes the header takes at the front of the stream
    // LOCAL (version 2), UNKNOWN (version 1) or an unspecified family: the balancer speaks for
    // itself (a health check), and the connection's own ends stand.
    bool local = false;
    QHostAddress source;
    int sourcePort = 0;
    QHostAddress destination;
    int destinationPort = 0;
    QString error;  // why it is Invalid
};

// Reads the header at the front of `bytes`. Incomplete while what arrived could still become a
// valid header within the bounds above; Invalid as soon as it cannot.
TProxyHeader ParseProxyHeader(const QByteArray& bytes);

// Whether `bytes` (at least one byte) open the way either version's header opens: what a peer
// that is not trusted to send one may not send either.
bool LooksLikeProxyHeader(const QByteArray& bytes);

// The address as the throttles and the log name it: an IPv4 address mapped into IPv6 as IPv4.
QString ProxyAddressText(const QHostAddress& address);

}  // namespace transport
