/*
 * Resolves a host name to IPv4 address strings, through the system resolver or a given DNS server,
 * and reports the outcome with `finished`. Each start() cancels the lookup before it and takes a
 * new generation number, which its callbacks carry; abort() advances the number, so late answers
 * are ignored. Answer, failure and time-out all end in finish(), and the first to get there
 * silences the others.
 */
#include "transport/private/HostLookup.h"

#include <QDnsLookup>
#include <QHostInfo>

namespace {

const QStringList kFailed{QStringLiteral("Error")};

}  // namespace

THostLookup::THostLookup(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(kFailed); });
}

THostLookup::~THostLookup() {
    abort();
}

void THostLookup::start(const QString& host, const QString& dnsServer, int timeoutMs) {
    abort();
    const quint64 generation = ++m_generation;
    m_timer.start(timeoutMs);

    if (dnsServer.isEmpty()) {
        m_hostInfoId = QHostInfo::lookupHost(host, this, [this, generation](const QHostInfo& info) {
            if (generation != m_generation)
                return;
            m_hostInfoId = -1;
            if (info.error() != QHostInfo::NoError) {
                finish(kFailed);
                return;
            }
            QStringList entries;
            for (const QHostAddress& a : info.addresses()) {
                if (a.protocol() == QAbstractSocket::IPv4Protocol)
                    entries.append(a.toString());
            }
            // A name that resolves to IPv6 addresses alone ends here with an empty list, not with
            // the "Error" entry of a failure.
            finish(entries);
        });
        return;
    }

    const QHostAddress server(dnsServer);
    if (server.protocol() != QAbstractSocket::IPv4Protocol) {
        // Reported from the event loop, as every other outcome, so the caller never sees
        // `finished` from inside start().
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation)
                    finish(kFailed);
            },
            Qt::QueuedConnection);
        return;
    }
    auto* dns = new QDnsLookup(QDnsLookup::A, host, server, this);
    m_dns = dns;
    connect(dns, &QDnsLookup::finished, this, [this, dns, generation] {
        // Comes before the generation check so that an aborted lookup's object is freed too.
        dns->deleteLater();
        if (generation != m_generation)
            return;
        m_dns = nullptr;
        if (dns->error() != QDnsLookup::NoError) {
            finish(kFailed);
            return;
        }
        QStringList entries;
        for (const QDnsHostAddressRecord& r : dns->hostAddressRecords()) {
            if (r.value().protocol() == QAbstractSocket::IPv4Protocol)
                entries.append(r.value().toString());
        }
        finish(entries);
    });
    dns->lookup();
}

void THostLookup::abort() {
    ++m_generation;
    m_timer.stop();
    if (m_hostInfoId >= 0) {
        QHostInfo::abortHostLookup(m_hostInfoId);
        m_hostInfoId = -1;
    }
    if (m_dns) {
        // Its finished() still arrives; the generation check makes it a no-op.
        m_dns->abort();
        m_dns = nullptr;
    }
}

void THostLookup::finish(const QStringList& entries) {
    // Must precede the signal: a slot may call start() again, and an abort() after the emit would
    // cancel that new lookup.
    abort();
    emit finished(entries);
}
