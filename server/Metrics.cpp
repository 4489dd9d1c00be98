/*
 * Keeps counters, gauges and per-command duration histograms in memory and serves them as text
 * over a minimal HTTP responder. Callers feed the maps through count(), set(), observe() and
 * gauge(); a scrape arrives from the listener as a descriptor, becomes a socket in onConnection(),
 * and is answered with what text() renders from those maps. Each socket carries its own request
 * state as dynamic properties, and its destruction gives back its place in m_clients. No locks are
 * taken, so calls belong on this object's thread.
 */
#include "server/Metrics.h"

#include "transport/Listener.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace server {

namespace {

// Upper bounds in seconds: a relogin is a few milliseconds, a login the password hash's tenth of a
// second and more when checks queue.
constexpr std::array<double, 12> kBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

// A request line and headers never need more; a peer that sends more is not a scraper.
constexpr qint64 kMaxRequestBytes = 8192;
constexpr int kRequestTimeoutMs = 5000;
// Scrapers come one at a time; a queue past this only holds a flood.
constexpr int kBacklog = 64;

struct CounterInfo {
    const char* name;
    const char* help;
    QStringList series;  // labelled series, all shown from the first scrape; none: the name alone
};

const QStringList kCaps{QStringLiteral("address"), QStringLiteral("connections"), QStringLiteral("not_logged_in"),
                        QStringLiteral("metrics")};

// text() walks this table, so a counter raised under a name or series that is not here is stored
// but not shown. kCaps must stay above it: statics of one source file are initialised from top to
// bottom, and the refused series are built from kCaps.
const CounterInfo kCounters[] = {
    {"tidewrack_connections_accepted_total", "Connections accepted (after their TLS handshake or PROXY header).", {}},
    {"tidewrack_connections_refused_total",
     "Connections refused by a cap: per address, in all, not logged in, the metrics address's own.",
     [] {
         QStringList series;
         for (const QString& cap : kCaps)
             series << Metrics::refusedBy(cap);
         return series;
     }()},
    {"tidewrack_connections_closed_for_room_total", "Connections not logged in closed to make room for a newcomer.", {}},
    {"tidewrack_accept_pauses_total", "Times accepting paused because the process was out of file descriptors.", {}},
    {"tidewrack_logins_succeeded_total", "Logins that succeeded.", {}},
    {"tidewrack_logins_refused_total", "Logins refused: wrong login or password, disabled account, server fault.", {}},
    {"tidewrack_logins_paused_total", "Logins refused unchecked during a failed-login pause.", {}},
    {"tidewrack_relogins_total", "Re-logins answered ok.", {}},
    {"tidewrack_database_errors_total", "Database statements that failed.", {}},
};

// Twelve significant digits print a bound as it is written above: 0.0025 stays 0.0025, and 5 has
// no decimals.
QString number(double v) {
    return QString::number(v, 'g', 12);
}

}  // namespace

Metrics::Metrics(QObject* parent) : QObject(parent), m_listener(new TListener(this)) {
    connect(m_listener, &TListener::accepted, this, &Metrics::onConnection);
}

// The port is narrowed to 16 bits, so the caller must have checked its range, as parseListen()
// does.
platform::Status Metrics::listen(const QString& address, int port) {
    return m_listener->listen(QHostAddress(address), quint16(port), kBacklog);
}

int Metrics::port() const {
    return m_listener->port();
}

qint64 Metrics::acceptPauses() const {
    return m_listener->pauses();
}

QString Metrics::refusedBy(const QString& cap) {
    return QStringLiteral("tidewrack_connections_refused_total{cap=\"%1\"}").arg(cap);
}

// Buckets are cumulative, as the format asks: 0.03 s raises the seven from 0.05 to 5, while 7 s
// raises none and shows only in the count, which text() prints as +Inf. A command seen for the
// first time gets a zeroed histogram. kBounds and Histogram::buckets must keep the same length.
void Metrics::observe(const QString& command, double seconds) {
    Histogram& h = m_histograms[command];
    for (size_t i = 0; i < kBounds.size(); ++i) {
        if (seconds <= kBounds[i])
            ++h.buckets[i];
    }
    ++h.count;
    h.sum += seconds;
}

// The same name given again replaces the gauge. `read` is called inside text(), so whatever it
// captures must live as long as scrapes can come.
void Metrics::gauge(const QString& name, const QString& help, std::function<double()> read) {
    m_gauges[name] = Gauge{help, std::move(read)};
}

QString Metrics::text() const {
    QString out;
    for (const CounterInfo& c : kCounters) {
        const QString name = QLatin1String(c.name);
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 counter\n").arg(name, QLatin1String(c.help));
        for (const QString& series : c.series.isEmpty() ? QStringList{name} : c.series) {
            // find() rather than operator[], which would insert and is not allowed in a const
            // method; a series not raised yet prints 0.
            const auto it = m_counters.find(series);
            out += QStringLiteral("%1 %2\n").arg(series).arg(it == m_counters.end() ? 0 : it->second);
        }
    }
    for (const auto& [name, g] : m_gauges)
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n%1 %3\n").arg(name, g.help, number(g.read()));
    const QString h = QStringLiteral("tidewrack_command_duration_seconds");
    out += QStringLiteral("# HELP %1 Time from a command's arrival to its answer, by command.\n# TYPE %1 histogram\n")
               .arg(h);
    for (const auto& [command, hist] : m_histograms) {
        for (size_t i = 0; i < kBounds.size(); ++i)
            out += QStringLiteral("%1_bucket{command=\"%2\",le=\"%3\"} %4\n")
                       .arg(h, command, number(kBounds[i]))
                       .arg(hist.buckets[i]);
        out += QStringLiteral("%1_bucket{command=\"%2\",le=\"+Inf\"} %3\n").arg(h, command).arg(hist.count);
        out += QStringLiteral("%1_sum{command=\"%2\"} %3\n").arg(h, command, number(hist.sum));
        out += QStringLiteral("%1_count{command=\"%2\"} %3\n").arg(h, command).arg(hist.count);
    }
    return out;
}

void Metrics::onConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!TListener::adopt(socket, descriptor)) {
        delete socket;
        return;
    }
    // Refused before the place is taken and before the destroyed handler is attached, so a ninth
    // scraper leaves m_clients as it was.
    if (m_clients >= kMaxClients) {
        count(refusedBy(QStringLiteral("metrics")));
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++m_clients;
    connect(socket, &QObject::destroyed, this, [this] { --m_clients; });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Each way out deletes the socket, and with it the scraper's place.
    QTimer::singleShot(kRequestTimeoutMs, socket, [socket] {
        // The time runs from the connection, not from the last byte, so a request sent in a
        // trickle ends here too. With the socket as its context, the timer does nothing once the
        // socket is gone.
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket->property("answered").toBool())
            return;
        // A request may come in pieces: what came earlier is kept on the socket, and the blank
        // line is looked for in the whole.
        QByteArray seen = socket->property("request").toByteArray() + socket->readAll();
        if (seen.size() > kMaxRequestBytes) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket->setProperty("request", seen);
        if (!seen.contains("\r\n\r\n") && !seen.contains("\n\n"))
            return;
        socket->setProperty("answered", true);
        // "GET /metrics HTTP/1.1" gives "GET" and "/metrics". value() returns an empty array for a
        // missing part, so a short line gets an error status instead of an out-of-range read.
        const QList<QByteArray> line = seen.left(seen.indexOf('\n')).trimmed().split(' ');
        QByteArray status = "200 OK";
        QByteArray body;
        if (line.value(0) != "GET")
            status = "405 Method Not Allowed";
        else if (line.value(1) != "/metrics")
            status = "404 Not Found";
        else {
            // Runs before text(), so that the figures it sets are already in this answer.
            if (beforeScrape)
                beforeScrape();
            body = text().toUtf8();
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n" +
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      body);
        // Closes once the pending bytes are written; the disconnected signal then deletes the
        // socket.
        socket->disconnectFromHost();
    });
}

}  // namespace server
