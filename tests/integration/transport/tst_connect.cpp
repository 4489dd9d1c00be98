// How a connecting component finds its server: the address list, passes over it, the five-attempt
// rule, the connect time-out and both kinds of host lookup.
#include "DnsMasq.h"
#include "TransportFixtures.h"

#include <QDnsLookup>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace fixtures;

namespace {

const QString kListening = QStringLiteral("127.0.55.1");
// Refusing too; an address of its own, since dnsmasq varies the order only of unshared records.
const QString kMixedRefusing = QStringLiteral("127.0.56.1");
const QStringList kRefusing{QStringLiteral("127.0.54.1"), QStringLiteral("127.0.54.2"), QStringLiteral("127.0.54.3"),
                            QStringLiteral("127.0.54.4"), QStringLiteral("127.0.54.5")};

// A listener whose accept queue is full: further connects are neither accepted nor refused.
class SilentHost final {
public:
    SilentHost() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_fd, 0) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        // Fills the queue.
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(m_filler, reinterpret_cast<sockaddr*>(&a), len) != 0)
            m_port = 0;
    }
    ~SilentHost() {
        ::close(m_filler);
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_filler = -1;
    int m_port = 0;
};

}  // namespace

class TestConnect final : public QObject {
    Q_OBJECT
private:
    TSocketSessionList m_sessions;
    DnsMasq m_dns;
    QString m_dnsProblem;

    // Runs one start of a client and returns its recorder once the start has ended.
    std::unique_ptr<Recorder> runStart(TCSocket& client) {
        auto events = std::make_unique<Recorder>(client);
        QSignalSpy started(&client, &TCSocket::OnStarted);
        client.setActive(true);
        if (!started.wait(15000))
            return nullptr;
        return events;
    }

private Q_SLOTS:
    void initTestCase() {
        QList<std::pair<QString, QString>> records;
        for (const QString& a : kRefusing)
            records.append({QStringLiteral("five.tw.test"), a});
        records.append({QStringLiteral("two.tw.test"), kRefusing[0]});
        records.append({QStringLiteral("two.tw.test"), kRefusing[1]});
        records.append({QStringLiteral("mixed.tw.test"), kMixedRefusing});
        records.append({QStringLiteral("mixed.tw.test"), kListening});
        m_dnsProblem = m_dns.start(records);
    }
    void cleanupTestCase() { m_dns.stop(); }
    void cleanup() { QCOMPARE(m_sessions.Count(), 0); }

    void closedPortGivesUpAfterFiveAttempts() {
        auto client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), closedPort());
        auto events = std::make_unique<Recorder>(*client);
        QSignalSpy started(client.get(), &TCSocket::OnStarted);
        client->setActive(true);
        QVERIFY(events->events.isEmpty());  // the start runs from the event loop, not inside the write
        QVERIFY(started.wait(10000));
        QCOMPARE(events->events, (QStringList{"Start", "ErrorConnect:Error Connection", "Started"}));
        QCOMPARE(events->traced("Server not found 1"), 5);
        QCOMPARE(events->traced("Error Connection"), 1);
        QVERIFY(!client->Active());
        QCOMPARE(client->ServSock(), 0u);
        QCOMPARE(client->IP(), QStringLiteral("127.0.0.1"));
    }

    void anyAddressNeverReachesThisHost_data() {
        QTest::addColumn<QString>("ip");
        QTest::newRow("empty") << QString();
        QTest::newRow("INADDR_ANY") << QStringLiteral("INADDR_ANY");
        QTest::newRow("ANY ADDR") << QStringLiteral("ANY ADDR");
        QTest::newRow("0.0.0.0") << QStringLiteral("0.0.0.0");
    }
    void anyAddressNeverReachesThisHost() {
        QFETCH(QString, ip);
        // A server on the port, which Linux would reach through 0.0.0.0.
        auto server = startServer(m_sessions);
        QVERIFY(server);
        auto client = makeClient(m_sessions, ip, server->Port());
        auto events = runStart(*client);
        QVERIFY(events);
        QCOMPARE(events->traced("Server not found 1"), 5);
        QCOMPARE(events->count("ErrorConnect:Error Connection"), 1);
        QCOMPARE(events->count("Connect"), 0);
        QCOMPARE(client->IP(), QStringLiteral("0.0.0.0"));
    }

    void silentHostTimesOut() {
        SilentHost silent;
        QVERIFY(silent.port());
        auto client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), silent.port());
        auto events = runStart(*client);
        QVERIFY(events);
        QCOMPARE(events->traced("Server not found 1"), 5);
        QCOMPARE(events->count("ErrorConnect:Error Connection"), 1);
        QVERIFY(!client->Active());
    }

    void stopDuringAttemptsIsQuiet() {
        SilentHost silent;
        QVERIFY(silent.port());
        auto client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), silent.port());
        Recorder events(*client);
        client->setActive(true);
        QTRY_COMPARE(events.count("Start"), 1);
        client->setActive(false);
        // A witness started after the stop runs every attempt against the same host with the same
        // time-out: any attempt the stopped one had left would have ended before the witness's last.
        auto witness = makeClient(m_sessions, QStringLiteral("127.0.0.1"), silent.port());
        auto witnessed = runStart(*witness);
        QVERIFY(witnessed);
        QCOMPARE(witnessed->count("ErrorConnect:Error Connection"), 1);
        QCOMPARE(events.events, QStringList{"Start"});
        QCOMPARE(events.traced("Server not found"), 0);
        QVERIFY(!client->Active());
    }

    void serverThatCannotListenSaysSo() {
        auto first = startServer(m_sessions);
        QVERIFY(first);
        auto second = makeServer(m_sessions);
        second->setPort(first->Port());
        auto events = runStart(*second);
        QVERIFY(events);
        QCOMPARE(events->events, (QStringList{"Start", "Started"}));
        QCOMPARE(events->traced("Listen failed : "), 1);
        QVERIFY(!second->Active());
        QCOMPARE(second->ServSock(), 0u);
        QCOMPARE(m_sessions.Count(), 1);  // the first server's only
    }

    void datagramSocketsAreRefused() {
        auto client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), closedPort());
        client->setSockType(2);
        Recorder events(*client);
        client->setActive(true);
        QTRY_VERIFY(events.traced("Unsupported socket type : 2") == 1);
        QCOMPARE(events.events, QStringList{"Start"});
        QVERIFY(!client->Active());
    }

    void systemResolver() {
        auto server = startServer(m_sessions);
        QVERIFY(server);
        auto client = makeClient(m_sessions, QStringLiteral("localhost"), server->Port());
        auto events = runStart(*client);
        QVERIFY(events);
        QCOMPARE(events->count("Connect"), 1);
        QCOMPARE(client->IP(), QStringLiteral("127.0.0.1"));  // kept: a later start skips the lookup
        client.reset();
    }

    void unreachableDnsServerIsALookupFailure() {
        auto client = makeClient(m_sessions, QStringLiteral("play.tw.test"), closedPort());
        client->setDnsServer(QStringLiteral("127.0.53.9"));
        auto events = runStart(*client);
        QVERIFY(events);
        QCOMPARE(events->traced("Server not found 1"), 5);
        QCOMPARE(events->count("ErrorConnect:Error Connection"), 1);
    }

    void hostWithSeveralRefusingAddresses_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("passTrace");
        QTest::addColumn<int>("passes");
        QTest::newRow("five addresses: one pass")
            << QStringLiteral("five.tw.test") << QStringLiteral("Server not found 5") << 1;
        QTest::newRow("two addresses: three passes")
            << QStringLiteral("two.tw.test") << QStringLiteral("Server not found 2") << 3;
        // The failed lookup's "Error" counts as one failed attempt per pass.
        QTest::newRow("unknown name") << QStringLiteral("nothere.tw.test") << QStringLiteral("Server not found 1") << 5;
    }
    void hostWithSeveralRefusingAddresses() {
        QFETCH(QString, host);
        QFETCH(QString, passTrace);
        QFETCH(int, passes);
        if (!m_dnsProblem.isEmpty())
            QSKIP(qPrintable(m_dnsProblem));
        auto client = makeClient(m_sessions, host, closedPort());
        client->setDnsServer(QLatin1String(DnsMasq::kAddress));
        auto events = runStart(*client);
        QVERIFY(events);
        QCOMPARE(events->traced(passTrace), passes);
        QCOMPARE(events->traced("Server not found"), passes);
        QCOMPARE(events->events, (QStringList{"Start", "ErrorConnect:Error Connection", "Started"}));
        // An address that was tried is kept; the failure entry is not, so the name is looked up again.
        if (host.startsWith("nothere"))
            QCOMPARE(client->IP(), host);
        else
            QVERIFY2(kRefusing.contains(client->IP()), qPrintable(client->IP()));
    }

    void secondAddressTriedInTheSamePass() {
        if (!m_dnsProblem.isEmpty())
            QSKIP(qPrintable(m_dnsProblem));
        auto server = startServer(m_sessions, true, true, kListening);
        QVERIFY(server);
        // dnsmasq varies the order of a name's records between answers: start until the answer
        // the component got had the refusing address first.
        const QString host = QStringLiteral("mixed.tw.test");
        for (int attempt = 0; attempt < 8; ++attempt) {
            const int queriesBefore = m_dns.queries(host);
            auto client = makeClient(m_sessions, host, server->Port());
            client->setDnsServer(QLatin1String(DnsMasq::kAddress));
            auto events = runStart(*client);
            QVERIFY(events);
            QTRY_COMPARE(m_dns.queries(host), queriesBefore + 1);
            QTRY_COMPARE(m_dns.lastAnswer(host).size(), 2);
            QCOMPARE(events->count("Connect"), 1);
            QCOMPARE(events->traced("Server not found"), 0);
            QCOMPARE(client->IP(), kListening);
            if (m_dns.lastAnswer(host).first() == kMixedRefusing) {
                QTRY_COMPARE(events->count("KeyAccept"), 1);
                return;
            }
        }
        QFAIL("dnsmasq never put the refusing address first");
    }
};

QTEST_GUILESS_MAIN(TestConnect)
#include "tst_connect.moc"
