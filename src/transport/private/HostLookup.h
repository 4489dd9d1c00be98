#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QDnsLookup;

// One asynchronous lookup of a host's IPv4 addresses: through the system resolver, or as an A query
// to a given DNS server. Any failure, the time-out included, gives the single entry "Error".
class THostLookup final : public QObject {
    Q_OBJECT
public:
    explicit THostLookup(QObject* parent = nullptr);
    ~THostLookup() override;

    // `dnsServer` empty: the system resolver. Otherwise a dotted IPv4 address (port 53).
    void start(const QString& host, const QString& dnsServer, int timeoutMs);
    void abort();

Q_SIGNALS:
    // The addresses in the answer's order, dotted; or {"Error"}. Emitted once per start.
    void finished(const QStringList& entries);

private:
    void finish(const QStringList& entries);

    int m_hostInfoId = -1;
    QPointer<QDnsLookup> m_dns;
    QTimer m_timer;
    quint64 m_generation = 0;
};
