// A listening component and a connecting one on 127.0.0.1, talking the way the launcher and the
// account server do.
#include "TransportFixtures.h"

#include "transport/Bytes.h"
#include "transport/Cipher.h"

#include <QTimer>

using namespace fixtures;
using namespace transport;

// Runs both ends of the transport in one process and one event loop, on a shared session list.
// connectPair() starts the server first, since the client needs its port, then the client, and
// hands back the handle under which the server knows the connection. Tests send from either end
// and compare what the recorders logged: events in order, both decodings of a read, and the trace.
// To show that nothing arrives twice or late, a test completes a round trip or a new connection
// and only then checks the counts.
class TestSocketPair final : public QObject {
    Q_OBJECT
private:
    TSocketSessionList m_sessions;
    std::unique_ptr<TCSocket> m_server;
    std::unique_ptr<TCSocket> m_client;
    std::unique_ptr<Recorder> m_serverEvents;
    std::unique_ptr<Recorder> m_clientEvents;

    // Starts both ends; returns the server's handle of the accepted connection (0 on failure).
    TSocketHandle connectPair(bool crypt = true, bool compress = true) {
        m_server = makeServer(m_sessions, crypt, compress);
        m_serverEvents = std::make_unique<Recorder>(*m_server);
        if (!listen(*m_server))
            return 0;
        m_client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), m_server->Port(), crypt, compress);
        m_clientEvents = std::make_unique<Recorder>(*m_client);
        // Both spies exist before the client starts, so no signal can slip past them.
        QSignalSpy accepted(m_server.get(), &TCSocket::OnAccept);
        // Without the cipher no OnKeyAccept comes, so OnConnect has to serve as the sign that the
        // client is up.
        QSignalSpy ready(m_client.get(), crypt ? &TCSocket::OnKeyAccept : &TCSocket::OnConnect);
        m_client->setActive(true);
        // The two ends may finish in either order. QSignalSpy::wait() looks only for a new
        // emission, so it is called for the accept only when none has been recorded yet; otherwise
        // it would run into the time-out.
        if (!ready.wait(5000) || (accepted.isEmpty() && !accepted.wait(5000)))
            return 0;
        return accepted.first().first().value<TSocketHandle>();
    }

    // A frame from the client to the server and one back: whatever either end had already queued
    // for the event loop has been delivered by the time both arrived.
    bool roundTrip() {
        // Taken before sending, so reads from earlier in the test do not count as the reply.
        const qsizetype serverReads = m_serverEvents->reads.size();
        const qsizetype clientReads = m_clientEvents->reads.size();
        // Socket 0 stands for the client's own connection, so this works after a restart without
        // knowing the new handle.
        if (!m_client->SendAnsiSelf("probe", 0, -1, false, false, true, true) ||
            !QTest::qWaitFor([&] { return m_serverEvents->reads.size() > serverReads; }, 5000))
            return false;
        // The server answers on the connection the probe came in by, which after a restart is not
        // the one connectPair() returned.
        const TSocketHandle from = m_serverEvents->reads.last().socket;
        return m_server->SendAnsiSelf("answer", from, -1, false, false, true, true) &&
               QTest::qWaitFor([&] { return m_clientEvents->reads.size() > clientReads; }, 5000);
    }
    bool startClientAgain() {
        // A fresh spy, so the key signal of the first connection is not taken for the new one. The
        // pair must have the cipher on, or the signal does not come.
        QSignalSpy keyed(m_client.get(), &TCSocket::OnKeyAccept);
        m_client->setActive(true);
        return keyed.wait(5000);
    }

private Q_SLOTS:
    void cleanup() {
        // The recorders were built on the components and go first. A test may leave some of these
        // pointers empty, as resetting a null pointer does nothing.
        m_clientEvents.reset();
        m_serverEvents.reset();
        m_client.reset();
        m_server.reset();
        QCOMPARE(m_sessions.Count(), 0);  // a destroyed component leaves no session behind
    }

    void exchangeBothWays_data() {
        QTest::addColumn<bool>("crypt");
        QTest::addColumn<bool>("compress");
        QTest::newRow("cipher and compression") << true << true;
        QTest::newRow("compression only") << false << true;
        QTest::newRow("cipher only") << true << false;
        QTest::newRow("plain frames") << false << false;
    }
    void exchangeBothWays() {
        QFETCH(bool, crypt);
        QFETCH(bool, compress);
        const TSocketHandle accepted = connectPair(crypt, compress);
        QVERIFY(accepted);
        const TSocketHandle client = m_client->ServSock();
        QVERIFY(client && client != accepted);

        if (crypt) {
            // The Out keys of one side are the In keys of the other, in both bands.
            const TSocketSession c = m_sessions.ItemOfSocket(client);
            const TSocketSession s = m_sessions.ItemOfSocket(accepted);
            QCOMPARE(c.CryptOut, s.CryptIn);
            QCOMPARE(c.CryptIn, s.CryptOut);
            QCOMPARE(c.CryptOutC, s.CryptInC);
            QCOMPARE(c.CryptInC, s.CryptOutC);
            QCOMPARE(c.algtype, s.algtype);
            QCOMPARE(s.Option, -1);
            QCOMPARE(s.SocketType, -1);
        }

        // "version" goes with algtype 1, everything else with -1; socket 0 means the own socket.
        QVERIFY(m_client->SendAnsiSelf("version", 0, 1, false, false, true, true));
        QVERIFY(m_client->SendAnsiSelf("serverlist", client, -1, false, false, true, true));
        QTRY_COMPARE(m_serverEvents->reads.size(), 2);
        QCOMPARE(m_serverEvents->reads[0].socket, accepted);
        QCOMPARE(m_serverEvents->reads[0].value, QByteArray("version"));
        // With the cipher, a message sent with algtype -1 has to be looked for in value2; without
        // it there is nothing to decipher and value holds the text. algtype 1 reads in value
        // either way.
        if (crypt)
            QCOMPARE(m_serverEvents->reads[1].value2, QByteArray("serverlist"));
        else
            QCOMPARE(m_serverEvents->reads[1].value, QByteArray("serverlist"));

        QVERIFY(m_server->SendAnsiSelf("version<::>5.0.2.8", accepted, 1, false, false, true, true));
        QVERIFY(m_server->SendAnsiSelf("serverlist<::>0", accepted, -1, false, false, true, true));
        QTRY_COMPARE(m_clientEvents->reads.size(), 2);
        QCOMPARE(m_clientEvents->reads[0].value, QByteArray("version<::>5.0.2.8"));
        QCOMPARE(crypt ? m_clientEvents->reads[1].value2 : m_clientEvents->reads[1].value,
                 QByteArray("serverlist<::>0"));

        // KeyAccept belongs to the connecting side with the cipher on; the server's list below has
        // none in any row.
        const QStringList clientOrder = crypt ? QStringList{"Start", "Connect", "Started", "KeyAccept", "Read", "Read"}
                                              : QStringList{"Start", "Connect", "Started", "Read", "Read"};
        QCOMPARE(m_clientEvents->events, clientOrder);
        QCOMPARE(m_serverEvents->events, (QStringList{"Start", "ListenStart", "Started", "Accept", "Read", "Read"}));
        QCOMPARE(m_sessions.Count(), 3);  // listening, accepted, connected
    }

    void traceHasItsTextsButNoSecret() {
        QString clientStream;
        QString serverStream;
        const TSocketHandle accepted = connectPair();
        QVERIFY(accepted);
        // The streams are set only now, so they hold lines from here on, while the recorders have
        // the trace from before each component started.
        m_client->setLogStream(&clientStream);
        m_server->setLogStream(&serverStream);
        const QByteArray command("auth<::>player<::>pa55word<::>0123ABCD");
        QVERIFY(m_client->SendAnsiSelf(command, 0, -1, false, false, true, true));
        QTRY_COMPARE(m_serverEvents->reads.size(), 1);
        QVERIFY(m_server->SendAnsiSelf("auth<::>sess10n<::>7", accepted, -1, false, false, true, true));
        QTRY_COMPARE(m_clientEvents->reads.size(), 1);

        for (const char* text : {"Init Socket", " hostname : ", " hostaddr : ", "Connected to IP : ",
                                 "        on port : ", "     local port : ", "Recieve from address : ",
                                 "   receive socket = ", "   Msg = ", "   Length = ", "Send HEX = "})
            QVERIFY2(m_clientEvents->traced(text) > 0, text);
        QCOMPARE(m_clientEvents->traced("Connected to IP : "), 2);  // at connect and at the seed
        for (const char* text : {"Bind IP : ", "Listen Port : ", "Accept socket port : ", "    Remote Address : ",
                                 "Send HEX = ", "Recieve from address : "})
            QVERIFY2(m_serverEvents->traced(text) > 0, text);
        QCOMPARE(m_serverEvents->traced("              port : "), 2);
        // The stream gets the same lines, each ended by CR LF.
        QVERIFY(clientStream.endsWith("\r\n"));
        QVERIFY(clientStream.contains("Send HEX = 73 65 6C 66 31 "));

        const TSocketSession c = m_sessions.ItemOfSocket(m_client->ServSock());
        const QString all = m_clientEvents->trace.join('\n') + m_serverEvents->trace.join('\n');
        const int serverPort = m_server->Port();
        int localPort = 0;
        // The local port is taken from the trace itself. The prefix is 18 characters long: five
        // blanks, ten for the words and three for the separator. Without such a line localPort
        // stays 0 and the test fails below.
        for (const QString& line : std::as_const(m_clientEvents->trace)) {
            if (line.startsWith("     local port : "))
                localPort = line.mid(18).toInt();
        }
        QVERIFY(localPort > 0);
        // The server's keys need no entries of their own: they are the same four with In and Out
        // exchanged. An empty entry would fail the test, since every string contains the empty
        // one.
        QList<QByteArray> secrets{c.CryptIn, c.CryptOut, c.CryptInC, c.CryptOutC, c.Loc, "pa55word", "sess10n"};
        // A session holds a band 5 pair besides the pair for its own selector; selector 0 gives
        // the key texts of the former.
        for (const int selector : {0, c.algtype}) {
            secrets << BuildInKeyText(selector, serverPort, localPort)
                    << BuildOutKeyText(selector, serverPort, localPort);
        }
        for (const QByteArray& secret : std::as_const(secrets)) {
            // Searched for as text and then as a hex dump. Four bytes are enough for the dump: one
            // of the whole secret would contain them too.
            QVERIFY2(!all.contains(QString::fromLatin1(secret)), secret.constData());
            QVERIFY2(!all.contains(HexDump(secret.left(4))), secret.constData());
        }
        // The encoded payload is the message too, for anyone who reads the ports off the trace.
        const QByteArray sent = EncodeMessage(command, c.CryptOutC, true, true, true, true);
        QVERIFY(!all.contains(HexDump(sent.mid(9, 4))));
    }

    void peerClosesOrderly() {
        const TSocketHandle accepted = connectPair();
        QVERIFY(accepted);
        QSignalSpy serverClosed(m_server.get(), &TCSocket::OnClose);
        QSignalSpy clientClosed(m_client.get(), &TCSocket::OnClose);
        const TSocketHandle client = m_client->ServSock();
        // No event loop runs between this call and the checks after it, so the client has to be
        // fully stopped when setActive() returns; the server learns of it later, from its socket.
        m_client->setActive(false);
        QCOMPARE(clientClosed.size(), 1);  // our own close is announced at once
        QCOMPARE(clientClosed.first().first().value<TSocketHandle>(), client);
        QVERIFY(!m_client->Active());
        QCOMPARE(m_client->ServSock(), 0u);
        QVERIFY(serverClosed.wait(3000));
        QCOMPARE(serverClosed.first().first().value<TSocketHandle>(), accepted);
        QCOMPARE(m_serverEvents->traced(" Close socket port : "), 1);
        QCOMPARE(m_serverEvents->traced("           Address : "), 1);
        QVERIFY(m_server->Active());
        // Neither end announces its close twice: a new connection's round trip comes after
        // anything the old one had left.
        QVERIFY(startClientAgain());
        QVERIFY(roundTrip());
        QCOMPARE(serverClosed.size(), 1);
        QCOMPARE(clientClosed.size(), 1);
        QCOMPARE(m_sessions.Count(), 3);  // the listening socket's and the new connection's ends
    }

    void serverDropsClientWhichStartsAgain() {
        const TSocketHandle accepted = connectPair();
        QVERIFY(accepted);
        const TSocketHandle first = m_client->ServSock();
        QSignalSpy clientClosed(m_client.get(), &TCSocket::OnClose);
        m_server->FCloseSocket(accepted);
        QVERIFY(clientClosed.wait(3000));
        QVERIFY(!m_client->Active());
        // The old handle must be dead: sending on it fails, and the list answers with an entry
        // whose Socket is 0.
        QVERIFY(!m_client->SendAnsiSelf("ping", first, -1, false, false, true, true));
        QCOMPARE(m_sessions.ItemOfSocket(first).Socket, 0u);

        // A new start: a new socket and handle, and the seed is expected again.
        QSignalSpy keyed(m_client.get(), &TCSocket::OnKeyAccept);
        m_client->setActive(true);
        QVERIFY(keyed.wait(3000));
        // Has to hold even if the system gives out the same descriptor number again; otherwise
        // code still holding the old handle could send on the new connection.
        QVERIFY(m_client->ServSock() != first);
        QVERIFY(m_client->SendAnsiSelf("ping<::>player", 0, -1, false, false, true, true));
        QTRY_COMPARE(m_serverEvents->reads.size(), 1);
        QCOMPARE(m_serverEvents->reads[0].value2, QByteArray("ping<::>player"));
        // The new connection's seed and frame came after anything the dropped one had left.
        QCOMPARE(clientClosed.size(), 1);
    }

    void activeTwiceStartsOnce() {
        m_server = makeServer(m_sessions);
        m_serverEvents = std::make_unique<Recorder>(*m_server);
        QVERIFY(listen(*m_server));
        m_client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), m_server->Port());
        m_clientEvents = std::make_unique<Recorder>(*m_client);
        QSignalSpy keyed(m_client.get(), &TCSocket::OnKeyAccept);
        m_client->setActive(true);
        // Both calls come before the event loop runs, so the second finds the first start still
        // pending, not a running client.
        m_client->setActive(true);
        QVERIFY(keyed.wait(3000));
        // A second start would have connected alongside the first, before its round trip ends.
        QVERIFY(roundTrip());
        QCOMPARE(m_clientEvents->count("Start"), 1);
        QCOMPARE(m_clientEvents->count("Connect"), 1);
        QCOMPARE(m_server->Connections().size(), 1);
    }

    void stoppingServerClosesItsConnections() {
        const TSocketHandle accepted = connectPair();
        QVERIFY(accepted);
        const TSocketHandle listening = m_server->ServSock();
        QSignalSpy clientClosed(m_client.get(), &TCSocket::OnClose);
        m_server->setActive(false);
        // One Close for the accepted connection and one for the listening socket, both announced
        // inside setActive().
        QCOMPARE(m_serverEvents->count("Close"), 2);
        QVERIFY(m_server->Connections().isEmpty());
        QCOMPARE(m_sessions.ItemOfSocket(listening).Socket, 0u);
        QVERIFY(clientClosed.wait(3000));
    }

    void reentrantHandlerKeepsOrder() {
        const TSocketHandle accepted = connectPair();
        QVERIFY(accepted);
        // -1 tells a handler that never ran from one that saw no reads.
        int readsSeenAfterNestedLoop = -1;
        bool bothWaiting = false;
        bool nested = false;
        connect(m_client.get(), &TCSocket::OnRead, this, [&](TSocketHandle, const QByteArray&, const QByteArray& v2) {
            if (v2 != "one" || nested)
                return;
            nested = true;
            // Meanwhile the server sends two more frames, in reads of their own.
            QTimer::singleShot(10, m_server.get(),
                               [&] { m_server->SendAnsiSelf("two", accepted, -1, false, false, true, true); });
            QTimer::singleShot(60, m_server.get(),
                               [&] { m_server->SendAnsiSelf("three", accepted, -1, false, false, true, true); });
            // The loop spins until both frames have reached the client and wait in its socket.
            const QPointer<QTcpSocket> socket = socketOf(*m_client);
            // Counts frames left unread in the client's socket, so it also shows that the
            // component takes nothing from the socket while a handler runs.
            bothWaiting = QTest::qWaitFor([&] { return socket && framesWaiting(*socket) == 2; }, 5000);
            // The expected 1 is the read of "one" itself, logged by the recorder, whose slot was
            // connected first.
            readsSeenAfterNestedLoop = int(m_clientEvents->reads.size());
        });
        QVERIFY(m_server->SendAnsiSelf("one", accepted, -1, false, false, true, true));
        QTRY_COMPARE(m_clientEvents->reads.size(), 3);
        QVERIFY(bothWaiting);
        QCOMPARE(readsSeenAfterNestedLoop, 1);  // nothing overtook the handler still running
        QCOMPARE(m_clientEvents->values2(), (QList<QByteArray>{"one", "two", "three"}));
    }

    // A handler that throws loses its own work only: the failure is traced and later events come.
    void throwingHandlerIsTracedAndDeliveryGoesOn() {
        const TSocketHandle accepted = connectPair();
        QVERIFY(accepted);
        QString stream;
        m_client->setLogStream(&stream);
        // The recorder's slot runs first, so even the messages that make this one throw are
        // logged, and reads grows to 3.
        connect(m_client.get(), &TCSocket::OnRead, this, [](TSocketHandle, const QByteArray&, const QByteArray& v2) {
            // A std::exception is traced with its what() text; anything else, such as the int
            // below, as an unknown exception.
            if (v2 == "bad")
                throw std::runtime_error("reply without its field");
            if (v2 == "worse")
                throw 42;
        });
        for (const char* message : {"bad", "worse", "good"})
            QVERIFY(m_server->SendAnsiSelf(message, accepted, -1, false, false, true, true));
        QTRY_COMPARE(m_clientEvents->reads.size(), 3);
        QCOMPARE(m_clientEvents->values2(), (QList<QByteArray>{"bad", "worse", "good"}));
        QCOMPARE(m_clientEvents->traced("Handler failed : OnRead : reply without its field"), 1);
        QCOMPARE(m_clientEvents->traced("Handler failed : OnRead : unknown exception"), 1);

        // A trace handler that throws cannot trace through itself: its failure goes to the stream.
        connect(m_client.get(), &TCSocket::OnChangeLog, this, [](const QString& line) {
            if (line.startsWith("Send HEX"))
                throw std::runtime_error("trace sink full");
        });
        // The throw happens within this call, yet the send reports success and the frame reaches
        // the server. The stream is checked without running the event loop, so the failure must be
        // written before SendAnsiSelf() returns.
        QVERIFY(m_client->SendAnsiSelf("ping", 0, -1, false, false, true, true));
        QVERIFY(stream.contains("Handler failed : OnChangeLog : trace sink full\r\n"));
        QTRY_COMPARE(m_serverEvents->reads.size(), 1);
    }

    void onChangeFollowsTheList() {
        m_server = startServer(m_sessions);
        QVERIFY(m_server);
        // Made after the server has started, so the listening socket's own entry is not counted:
        // the two changes are the accepted and the connected session.
        QSignalSpy changes(m_server.get(), &TCSocket::OnChange);
        m_client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), m_server->Port());
        m_client->setActive(true);
        QTRY_COMPARE(m_sessions.Count(), 3);
        QTRY_COMPARE(changes.size(), 2);
        // One session goes with the client's own close, the other when the server notices it, so
        // the count falls from 3 to 1. The last signal has to carry the final count.
        m_client->setActive(false);
        QTRY_COMPARE(m_sessions.Count(), 1);
        QCOMPARE(changes.last().first().toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSocketPair)
#include "tst_socket_pair.moc"
