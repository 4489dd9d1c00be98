// The component against a peer written by hand, which decides where each read begins and ends and
// sends what no well-behaved server would.
#include "TransportFixtures.h"

#include "transport/Bytes.h"
#include "transport/Cipher.h"
#include "transport/ZText.h"

#include <sys/socket.h>

using namespace fixtures;
using namespace transport;

namespace {

// Drives a connecting component against a hand-worked server, and a listening one against a bare
// QTcpSocket, to check seed, framing, key choice, size bounds, re-entrant handlers and closes. A
// typical test connects, writes a seed and frames in chosen pieces, then compares what the
// recorder logged: events in order, the two decodings of each read, and the trace. The seed must
// go ahead of any frame, because the keys come from it. Where nothing more may arrive, tests send
// something new and check that it comes next.
QByteArray utf16le(const QByteArray& ascii) {
    QByteArray out;
    for (const char c : ascii)
        out.append(c).append('\0');
    return out;
}

}  // namespace

// Each test builds its own server, client and recorder through connectClient(), and cleanup()
// tears them down.
class TestRawPeer final : public QObject {
    Q_OBJECT
private:
    TSocketSessionList m_sessions;
    std::unique_ptr<RawServer> m_raw;
    std::unique_ptr<TCSocket> m_client;
    std::unique_ptr<Recorder> m_events;

    // A keyed connection to the raw server, band 1 unless told otherwise; false on failure.
    bool connectClient(bool compress = true,
                       int selector = 8,
                       const TCSocketLimits& limits = shortLimits(),
                       const std::function<void()>& beforeStart = {}) {
        m_raw = std::make_unique<RawServer>();
        if (!m_raw->listen())
            return false;
        m_client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), m_raw->port(), true, compress);
        m_client->setLimits(limits);
        // Made before the start, so it sees the Start event, and before beforeStart() runs, so its
        // slots come ahead of the test's own: Qt calls slots in the order they were connected.
        m_events = std::make_unique<Recorder>(*m_client);
        // The callback reads through m_events, so it must not run once cleanup() has reset the
        // recorder.
        m_raw->clientRead = [this] { return m_events->bytesRead(); };
        if (beforeStart)
            beforeStart();
        m_client->setActive(true);
        if (!m_raw->waitForPeer())
            return false;
        // Comes after the peer is known: key texts are built from both port numbers, and the
        // client's is settled only by connecting.
        m_raw->useSelector(selector);
        return true;
    }
    bool keyed() {
        // Exactly one: after a second start on the same recorder the count would be 2, so this
        // serves the first connection only.
        return QTest::qWaitFor([this] { return m_events->count("KeyAccept") == 1; }, 3000);
    }
    // Starts the client again on a new connection to the raw server and waits for `message` on it:
    // whatever the old connection still had to deliver would have come before.
    bool reconnectAndRead(const QByteArray& message) {
        const QPointer<QTcpSocket> old = m_raw->peer;
        // Counted before the restart, so a late frame of the old connection would raise the count
        // too, become the last read and fail the comparison with `message`.
        const qsizetype reads = m_events->reads.size();
        m_client->setActive(true);
        if (!QTest::qWaitFor([&] { return m_raw->peer && m_raw->peer != old; }, 5000))
            return false;
        m_raw->peer->write(m_raw->seed() + m_raw->frame(message));
        return QTest::qWaitFor([&] { return m_events->reads.size() > reads; }, 5000) &&
               m_events->reads.last().value2 == message;
    }

private Q_SLOTS:
    void cleanup() {
        // The recorder was built on the client, so it goes first. The client must be gone before
        // the count, since its destruction has to remove its session.
        m_events.reset();
        m_client.reset();
        m_raw.reset();
        QCOMPARE(m_sessions.Count(), 0);
    }

    void seedAndFrameInOneRead() {
        QVERIFY(connectClient());
        m_raw->send(m_raw->seed() + m_raw->frame("serverlist<::>1"));
        QTRY_COMPARE(m_events->reads.size(), 1);
        QCOMPARE(m_events->events, (QStringList{"Start", "Connect", "Started", "KeyAccept", "Read"}));
        // Decoded with the keys of the seed: the band 1 pair reads it, the band 5 pair does not.
        QCOMPARE(m_events->reads[0].value2, QByteArray("serverlist<::>1"));
        QVERIFY(m_events->reads[0].value != "serverlist<::>1");
        // algtype in the session record is the seed's selector, here 8; it is not the 1 or -1 that
        // a single message is sent with.
        QCOMPARE(m_sessions.ItemOfSocket(m_client->ServSock()).algtype, 8);
    }

    void seedSplitOverReads() {
        QVERIFY(connectClient());
        const QByteArray seed = m_raw->seed();
        m_raw->send(seed.left(2));
        QCOMPARE(m_events->count("KeyAccept"), 0);
        QCOMPARE(m_events->reads.size(), 0);
        m_raw->send(seed.mid(2) + m_raw->frame("ping"));
        QTRY_COMPARE(m_events->reads.size(), 1);
        QCOMPARE(m_events->count("KeyAccept"), 1);
        QCOMPARE(m_events->reads[0].value2, QByteArray("ping"));
    }

    void framesSplitAndJoined() {
        QVERIFY(connectClient());
        m_raw->send(m_raw->seed());
        QVERIFY(keyed());
        const QByteArray a = m_raw->frame("alpha<::>1");
        // The frame opens with the 5-byte marker self1 and a 4-byte length. This cut leaves the
        // marker and one length byte; the next piece brings the other three and two payload bytes.
        // Only the last piece may cause a read.
        m_raw->send(a.left(6));
        m_raw->send(a.mid(6, 5));
        QCOMPARE(m_events->reads.size(), 0);
        m_raw->send(a.mid(11));
        QTRY_COMPARE(m_events->reads.size(), 1);
        // Two whole frames and the first three bytes of a third. Those three wait in the buffer
        // and are not handed out, unlike a first read that holds only part of a marker.
        m_raw->send(m_raw->frame("bravo") + m_raw->frame("charlie") + m_raw->frame("delta").left(3));
        QTRY_COMPARE(m_events->reads.size(), 3);
        // Encoding the same text again must give the same bytes, because this tail completes a
        // head cut from an earlier call.
        m_raw->send(m_raw->frame("delta").mid(3));
        QTRY_COMPARE(m_events->reads.size(), 4);
        QCOMPARE(m_events->values2(), (QList<QByteArray>{"alpha<::>1", "bravo", "charlie", "delta"}));
        QCOMPARE(m_events->count("Close"), 0);
    }

    void firstReadWithPartOfTheMarkerGoesOutUnframed() {
        QVERIFY(connectClient());
        m_raw->send(m_raw->seed());
        QVERIFY(keyed());
        const QByteArray f = m_raw->frame("version<::>5.0.2.8", 1);
        // Three bytes cannot be told for a frame yet, so they go out undecoded in both values.
        // They still count towards the frame: the next read decodes it whole.
        m_raw->send(f.left(3));
        QTRY_COMPARE(m_events->reads.size(), 1);
        QCOMPARE(m_events->reads[0].value, QByteArray("sel"));
        QCOMPARE(m_events->reads[0].value2, QByteArray("sel"));
        m_raw->send(f.mid(3));
        QTRY_COMPARE(m_events->reads.size(), 2);
        QCOMPARE(m_events->reads[1].value, QByteArray("version<::>5.0.2.8"));
    }

    // A handler that spins the event loop sees nothing of its connection overtake it: what arrives
    // meanwhile is delivered after it returns, in arrival order, the close last.
    void nestedLoopInOnConnect() {
        QStringList seenInside;
        QVERIFY(connectClient(true, 8, shortLimits(), [&] {
            connect(m_client.get(), &TCSocket::OnConnect, this, [&] {
                QVERIFY(m_raw->waitForPeer());
                m_raw->useSelector(8);
                m_raw->sendUnread(m_raw->seed() + m_raw->frame("one"));
                seenInside = m_events->events;
            });
        }));
        // The handler above runs after the recorder's own OnConnect slot.
        QTRY_COMPARE(m_events->reads.size(), 1);
        QCOMPARE(seenInside, (QStringList{"Start", "Connect"}));
        QCOMPARE(m_events->events, (QStringList{"Start", "Connect", "Started", "KeyAccept", "Read"}));
    }

    void peerCloseDuringNestedLoop() {
        QVERIFY(connectClient());
        QStringList seenInside;
        bool endSeen = false;
        connect(m_client.get(), &TCSocket::OnRead, this, [&](TSocketHandle, const QByteArray&, const QByteArray& v2) {
            if (v2 != "one")
                return;
            m_raw->peer->write(m_raw->frame("two"));
            m_raw->peer->disconnectFromHost();
            // The loop spins until the frame and the close have both reached the client's socket.
            const QPointer<QTcpSocket> socket = socketOf(*m_client);
            // A deleted socket counts as ended too; the QPointer turns null instead of dangling
            // while the loop runs.
            endSeen = QTest::qWaitFor(
                [&] { return !socket || socket->state() == QAbstractSocket::UnconnectedState; }, 5000);
            seenInside = m_events->events;
        });
        m_raw->send(m_raw->seed() + m_raw->frame("one"));
        QTRY_COMPARE(m_events->count("Close"), 1);
        QVERIFY(endSeen);
        // mid(3) drops Start, Connect and Started. The Read is the one for "one", logged by the
        // recorder's slot before this handler ran.
        QCOMPARE(seenInside.mid(3), (QStringList{"KeyAccept", "Read"}));
        QCOMPARE(m_events->events.mid(3), (QStringList{"KeyAccept", "Read", "Read", "Close"}));
        QCOMPARE(m_events->values2(), (QList<QByteArray>{"one", "two"}));
    }

    void keySelection_data() {
        QTest::addColumn<int>("selector");
        QTest::addColumn<int>("algtype");
        QTest::addColumn<bool>("inValue");
        QTest::addColumn<bool>("inValue2");
        // Both values of a read carry the same message, deciphered with the session's two In keys:
        // value with CryptIn, value2 with CryptInC. Of the algtypes tried here, 1 enciphers for
        // the first; -1, 0 and 2 go with the other.
        QTest::newRow("band 2, algtype 1 reads in value") << 60 << 1 << true << false;
        QTest::newRow("band 2, algtype -1 reads in value2") << 60 << -1 << false << true;
        QTest::newRow("band 2, algtype 0") << 60 << 0 << false << true;
        QTest::newRow("band 2, algtype 2") << 60 << 2 << false << true;
        // Selectors 255 and 0 both fall in band 5, where the two In keys are equal, so the message
        // can be read in both values whatever the algtype.
        QTest::newRow("fifth band: both pairs agree") << 255 << 1 << true << true;
        QTest::newRow("fifth band 0, algtype -1") << 0 << -1 << true << true;
    }
    void keySelection() {
        QFETCH(int, selector);
        QFETCH(int, algtype);
        QFETCH(bool, inValue);
        QFETCH(bool, inValue2);
        QVERIFY(connectClient(true, selector));
        m_raw->send(m_raw->seed() + m_raw->frame("version", algtype));
        QTRY_COMPARE(m_events->reads.size(), 1);
        QCOMPARE(m_events->reads[0].value == "version", inValue);
        QCOMPARE(m_events->reads[0].value2 == "version", inValue2);
        const TSocketSession s = m_sessions.ItemOfSocket(m_client->ServSock());
        QCOMPARE(s.CryptInC == s.CryptIn, KeyBandOf(selector) == 5);
    }

    void wideFrame() {
        QVERIFY(connectClient(false));
        const QByteArray body = Encipher(Encipher("version", m_raw->keys.CryptOut), m_raw->keys.CryptOut);
        // The payload in UTF-16LE, one byte short: the last unit is completed with 0x00.
        QByteArray payload = utf16le(body);
        // A body of n bytes widens to 2n, and the chop leaves 2n - 1. The length field counts
        // bytes, not characters, so the client gets an odd length.
        payload.chop(1);
        m_raw->send(m_raw->seed() + "self2" + IntToBytes4(qint32(payload.size())) + payload);
        QTRY_COMPARE(m_events->reads.size(), 1);
        QCOMPARE(m_events->reads[0].value, QByteArray("version"));
    }

    void closeFromInsideOnRead_data() {
        QTest::addColumn<bool>("viaActive");
        QTest::newRow("FCloseSocket") << false;
        QTest::newRow("Active false") << true;
    }
    void closeFromInsideOnRead() {
        QFETCH(bool, viaActive);
        QVERIFY(connectClient());
        // Connected after the recorder, so the Read is logged before the Close this handler
        // causes. It stays connected and closes the new connection on "again" too, which is why
        // the event slice below ends at the second Start.
        connect(m_client.get(), &TCSocket::OnRead, this, [&](TSocketHandle h) {
            if (viaActive)
                m_client->setActive(false);
            else
                m_client->FCloseSocket(h);
        });
        m_raw->send(m_raw->seed() + m_raw->frame("one") + m_raw->frame("two") + m_raw->frame("three"));
        QTRY_COMPARE(m_events->count("Close"), 1);
        QVERIFY(!m_client->Active());
        // The two frames behind the close are never delivered: the next read is a new connection's.
        QVERIFY(reconnectAndRead("again"));
        QCOMPARE(m_events->values2(), (QList<QByteArray>{"one", "again"}));
        QCOMPARE(m_events->events.mid(3, 4), (QStringList{"KeyAccept", "Read", "Close", "Start"}));
    }

    void bounds_data() {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("traceLine");
        // Limits of the test: frames up to 1024 bytes, buffer 1033, messages up to 4096.
        const QByteArray good = "ping";
        // 1025 is the first length past the limit of 1024. Only the header is sent, so the
        // decision has to come from the declared length, without waiting for the payload.
        QTest::newRow("declared length past the bound")
            << QList<QByteArray>{"self1" + IntToBytes4(1025)} << 0 << true
            << "Connection closed : declared frame length out of bounds 1025";
        QTest::newRow("negative declared length") << QList<QByteArray>{"self1" + IntToBytes4(-5)} << 0 << true
                                                  << "Connection closed : declared frame length out of bounds -5";
        // The first 600 bytes fit within 1033; the second read makes 1200. Bytes without a marker
        // are handed out as they come, including the read that breaks the bound, hence 2
        // delivered.
        QTest::newRow("buffer grows without a frame")
            << QList<QByteArray>{QByteArray(600, 'j'), QByteArray(600, 'j')} << 2 << true
            << "Connection closed : receive buffer past the bound without a frame 1200";
        // BOMB and DAMAGED are tokens that bounds() replaces by real bytes. The frame put behind
        // the bomb is not delivered, hence 0.
        QTest::newRow("inflate bomb") << QList<QByteArray>{QByteArray("BOMB")} << 0 << true
                                      << "Connection closed : message inflates past the bound 4096";
        QTest::newRow("damaged stream loses its frame only")
            << QList<QByteArray>{QByteArray("DAMAGED")} << 1 << false << "Frame lost : damaged zlib stream";
    }
    void bounds() {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(int, delivered);
        QFETCH(bool, closes);
        QFETCH(QString, traceLine);
        TCSocketLimits limits = shortLimits();
        limits.frames.maxFrameLength = 1024;
        // One largest frame with its header: 1024 + 9 = 1033.
        limits.frames.maxReceiveBuffer = 1033;
        limits.frames.maxInflatedSize = 4096;
        QVERIFY(connectClient(true, 8, limits));
        m_raw->send(m_raw->seed());
        QVERIFY(keyed());
        for (QByteArray read : reads) {
            if (read == "BOMB") {
                // About 500 compressed bytes that inflate to 512 KiB.
                const QByteArray bomb = ZCompressText(QByteArray(1 << 19, 'A'));
                read = "self1" + IntToBytes4(qint32(bomb.size())) + bomb + m_raw->frame("after");
            } else if (read == "DAMAGED") {
                QByteArray broken = ZCompressText("not what it seems");
                // A zlib stream ends with its checksum, so one flipped bit in the last byte leaves
                // the compressed data intact but makes the check fail.
                broken[broken.size() - 1] = char(broken[broken.size() - 1] ^ 1);
                read = "self1" + IntToBytes4(qint32(broken.size())) + broken + m_raw->frame("after");
            }
            m_raw->send(read);
        }
        if (closes) {
            QTRY_COMPARE(m_events->count("Close"), 1);
            QVERIFY(!m_client->Active());
            QCOMPARE(m_sessions.Count(), 0);
            // Nothing of the closed connection comes after its close: a new connection's frame is next.
            QVERIFY(reconnectAndRead("again"));
        } else {
            // Still open: a frame sent after the damaged one is the next thing delivered.
            m_raw->send(m_raw->frame("still open"));
            QTRY_COMPARE(m_events->reads.size(), delivered + 1);
            // A row that stays open must deliver at least one read, or this index would be -1.
            QCOMPARE(m_events->reads.at(delivered - 1).value2, QByteArray("after"));
            QCOMPARE(m_events->count("Close"), 0);
        }
        // Holds for both branches: the row's own reads plus one, which is "again" on the new
        // connection or "still open" on the old one.
        QCOMPARE(m_events->reads.size(), delivered + 1);
        QVERIFY2(m_events->trace.contains(traceLine), qPrintable(m_events->trace.join('\n')));
    }

    void peerResetClosesOnce() {
        QVERIFY(connectClient());
        m_raw->send(m_raw->seed());
        QVERIFY(keyed());
        // Linger 0: the close becomes a reset.
        const linger lin{1, 0};
        QCOMPARE(::setsockopt(int(m_raw->peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lin, sizeof lin), 0);
        m_raw->peer->abort();
        QTRY_COMPARE(m_events->count("Close"), 1);
        QVERIFY(!m_client->Active());
        QCOMPARE(m_client->ServSock(), 0u);
        // A reset announced twice would come before a new connection's first frame.
        QVERIFY(reconnectAndRead("again"));
        QCOMPARE(m_events->count("Close"), 1);
    }

    void peerClosesRightAfterAFrame() {
        QVERIFY(connectClient());
        // The close follows right behind, so the data and the end of the stream can reach the
        // client together; the frame must still come before the Close.
        m_raw->peer->write(m_raw->seed() + m_raw->frame("bye"));
        m_raw->peer->disconnectFromHost();
        QTRY_COMPARE(m_events->count("Close"), 1);
        QCOMPARE(m_events->events.mid(3), (QStringList{"KeyAccept", "Read", "Close"}));
        QCOMPARE(m_events->traced(" Close socket port : "), 1);
    }
};

// The listening component against a client written by hand.
class TestRawClient final : public QObject {
    Q_OBJECT
private:
    TSocketSessionList m_sessions;

private Q_SLOTS:
    void seedIsExactlyFourBytes() {
        auto server = startServer(m_sessions);
        QVERIFY(server);
        QTcpSocket raw;
        raw.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), quint16(server->Port()));
        QVERIFY(raw.waitForConnected(3000));
        // The server answers the first thing it reads with a frame: the seed is all that comes
        // before that frame.
        connect(server.get(), &TCSocket::OnRead, server.get(), [&](TSocketHandle h) {
            server->SendAnsiSelf("answer", h, -1, false, false, true, true);
        });
        QTRY_COMPARE(raw.bytesAvailable(), qint64(4));
        // Not a frame, yet it is handed to OnRead as a first read, which is enough to trigger the
        // answer.
        raw.write("hello");
        QTRY_VERIFY(raw.bytesAvailable() >= 4 + kFrameHeaderSize);
        const QByteArray seed = raw.read(4);
        // The seed can be worked out from the client's port alone, so the test rebuilds it from
        // its own local port.
        QCOMPARE(seed, BuildSeedPacket(raw.localPort(), SeedSelector(raw.localPort())));
        // peek() leaves the marker in place, since framesWaiting() still has to find the whole
        // frame in the socket.
        QVERIFY(raw.peek(4).startsWith("self"));
        QTRY_COMPARE(framesWaiting(raw), 1);
    }

    void hostileClientCostsOnlyItsConnection() {
        auto server = startServer(m_sessions);
        QVERIFY(server);
        TCSocketLimits limits;
        limits.frames.maxReceiveBuffer = 4096;
        server->setLimits(limits);
        Recorder events(*server);
        QTcpSocket raw;
        raw.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), quint16(server->Port()));
        QVERIFY(raw.waitForConnected(3000));
        raw.write(QByteArray(10000, 'j'));
        QTRY_COMPARE(events.count("Close"), 1);
        QVERIFY(events.trace.join('\n').contains("receive buffer past the bound"));
        QTRY_COMPARE(raw.state(), QAbstractSocket::UnconnectedState);
        // Only the accepted connection ends; the listening socket stays, and the ordinary client
        // below still gets its keys.
        QVERIFY(server->Active());

        auto client = makeClient(m_sessions, QStringLiteral("127.0.0.1"), server->Port());
        QSignalSpy keyed(client.get(), &TCSocket::OnKeyAccept);
        client->setActive(true);
        QVERIFY(keyed.wait(3000));
    }
};

// The QTEST_MAIN macros run one class, so this runs both in turn with the same arguments. Or-ing
// the results keeps a failure of either, as qExec() returns 0 only when nothing failed.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        TestRawPeer t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        TestRawClient t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}
#include "tst_raw_peer.moc"
