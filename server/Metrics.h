#pragma once

#include "platform/Result.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <map>

// The instance's figures in the Prometheus text format, on plain HTTP (GET /metrics) at an address
// of their own, so that one scraper watches every instance. Counters only grow; gauges are read
// when scraped. The answer holds numbers only: nothing a peer sent reaches it.
class TListener;

namespace server {

class Metrics final : public QObject {
    Q_OBJECT
public:
    explicit Metrics(QObject* parent = nullptr);

    // Scrapers served at once: one or two are what a network runs. More are closed at once, so that
    // a flood on this address cannot take the descriptors the players' connections need.
    static constexpr int kMaxClients = 8;

    // Starts serving; fails with the reason when the address cannot be taken.
    platform::Status listen(const QString& address, int port);
    int port() const;
    // Times this address paused accepting, out of file descriptors.
    qint64 acceptPauses() const;

    // The series of the connections refused by one cap ("address", "connections", "not_logged_in",
    // "metrics").
    static QString refusedBy(const QString& cap);

    void count(const QString& name, qint64 by = 1) { m_counters[name] += by; }
    void set(const QString& name, qint64 value) { m_counters[name] = value; }
    // Runs before every scrape: for figures kept elsewhere.
    std::function<void()> beforeScrape;
    // The time a command took, into its histogram.
    void observe(const QString& command, double seconds);
    // Read at every scrape.
    void gauge(const QString& name, const QString& help, std::function<double()> read);

    QString text() const;

private:
    struct Histogram {
        std::array<qint64, 12> buckets{};
        qint64 count = 0;
        double sum = 0;
    };
    struct Gauge {
        QString help;
        std::function<double()> read;
    };
    void onConnection(qintptr descriptor);

    TListener* m_listener;
    int m_clients = 0;
    std::map<QString, qint64> m_counters;
    std::map<QString, Histogram> m_histograms;
    std::map<QString, Gauge> m_gauges;
};

}  // namespace server
