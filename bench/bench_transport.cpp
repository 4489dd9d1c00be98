// Prints the transport's figures: command round trips per second between two components over
// 127.0.0.1, and the codec's throughput on command-sized messages beside bare zlib in the same run.
//   bench_transport [SECONDS]   time per measurement, default 2
#include "transport/Packet.h"
#include "transport/SocketSession.h"
#include "transport/TCSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTimer>

#include <zlib.h>

#include <cstdio>

using namespace transport;

namespace {

// Commands the launcher sends and replies it reads, with varied fields: 40 to 300 bytes.
QList<QByteArray> commandSizedMessages() {
    // The fixed seed makes each run draw the same messages, so figures from two runs compare like
    // with like.
    QRandomGenerator rng(2024);
    // bounded() excludes its upper limit, hence the + 1: word(4, 16) gives 4 to 16 letters, and
    // word(32, 32) exactly 32.
    auto word = [&rng](int min, int max) {
        QByteArray w;
        const int n = min + int(rng.bounded(max - min + 1));
        for (int i = 0; i < n; ++i)
            w.append(char('a' + rng.bounded(26)));
        return w;
    };
    QList<QByteArray> out;
    for (int i = 0; i < 512; ++i) {
        // The four kinds alternate, so the 512 messages hold 128 of each, and a measurement that
        // makes whole passes over the list keeps that mix.
        switch (i % 4) {
            case 0:
                out << "auth<::>" + word(4, 16) + "<::>" + word(8, 20) + "<::>" + word(16, 16).toUpper();
                break;
            case 1:
                out << "ping<::>" + word(4, 16);
                break;
            case 2:
                out << "joinserver<::>" + word(4, 16) + "<::>" + word(32, 32) + "<::>" + word(32, 32) + "<::>" +
                           word(8, 40);
                break;
            // The longest kind: 14 bytes of prefix, up to 3 digits, and three records of at most
            // 73 bytes each, so no more than 236 bytes.
            default: {
                QByteArray reply = "serverlist<::>" + QByteArray::number(i);
                for (int j = 0; j < 3; ++j)
                    reply += "<::>" + word(5, 12) + "<:>" + word(10, 30) + "<:>1.7.10<:>" + word(6, 12);
                out << reply;
            }
        }
    }
    return out;
}

// Both figures count a message once per round trip and at its plain size, before compression. A
// megabyte is 1,000,000 bytes here.
struct Rate {
    double messagesPerSecond;
    double megabytesPerSecond;
};

// Runs whole passes over the list until the time is up. The clock is read between passes rather
// than per message, which keeps the timer's cost out of the figure but lets the last pass overrun
// the deadline.
template <typename F>
Rate measure(const QList<QByteArray>& messages, double seconds, F&& roundTrip) {
    qint64 count = 0;
    qint64 bytes = 0;
    QElapsedTimer t;
    t.start();
    while (t.nsecsElapsed() < qint64(seconds * 1e9)) {
        for (const QByteArray& m : messages) {
            roundTrip(m);
            bytes += m.size();
        }
        count += messages.size();
    }
    // Divides by the time really taken, overrun included, not by the time asked for.
    const double s = double(t.nsecsElapsed()) / 1e9;
    return {double(count) / s, double(bytes) / s / 1e6};
}

volatile qsizetype g_sink = 0;  // keeps the work from being optimised away

Rate benchCodec(const QList<QByteArray>& messages, double seconds) {
    // The two ends derive their keys from the same numbers in opposite order, so what the client
    // enciphers with CryptOutC is read with the server's CryptInC.
    const TKeySet client = DeriveKeys(8108, 50123, 8);
    const TKeySet server = DeriveKeys(50123, 8108, 8);
    QByteArray buffer;
    return measure(messages, seconds, [&](const QByteArray& m) {
        const QByteArray wire = EncodeMessage(m, client.CryptOutC, true, true, true, true);
        const TFrames frames = ReadFrames(buffer, wire);
        // Each call passes in one complete encoded message and takes the first payload back;
        // first() needs a list that is not empty. Decoding is given both key pairs, so its cost is
        // part of the figure, and value2 is the text counted below.
        const TResult<TDecoded> d = DecodeMessage(frames.payloads.first(), server.CryptIn, server.CryptInC, true, true);
        g_sink = g_sink + d->value2.size();
    });
}

// Bare zlib as a caller would write it: one-shot compress2/uncompress per message.
Rate benchZlibOneShot(const QList<QByteArray>& messages, double seconds) {
    // compressBound gives the worst-case packed size for 4096 bytes of input. The generated
    // messages are far shorter, so both buffers suffice, and they are allocated once, outside the
    // timed loop.
    QByteArray packed(int(compressBound(4096)), Qt::Uninitialized);
    QByteArray unpacked(4096, Qt::Uninitialized);
    return measure(messages, seconds, [&](const QByteArray& m) {
        // zlib reads this as the buffer's capacity and overwrites it with the packed length, so it
        // has to be set again for each message. The size passed to uncompress works the same way.
        uLongf packedSize = uLongf(packed.size());
        compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(m.constData()),
                  uLong(m.size()), Z_DEFAULT_COMPRESSION);
        uLongf size = uLongf(unpacked.size());
        uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &size, reinterpret_cast<const Bytef*>(packed.constData()),
                   packedSize);
        g_sink = g_sink + qsizetype(size);
    });
}

// Bare zlib at its fastest for small messages: one deflate and one inflate stream, reset per message.
Rate benchZlibReused(const QList<QByteArray>& messages, double seconds) {
    // Zeroed streams have null allocator fields, which makes zlib use its default allocator.
    z_stream d{};
    z_stream i{};
    deflateInit(&d, Z_DEFAULT_COMPRESSION);
    inflateInit(&i);
    QByteArray packed(int(compressBound(4096)), Qt::Uninitialized);
    QByteArray unpacked(4096, Qt::Uninitialized);
    const Rate rate = measure(messages, seconds, [&](const QByteArray& m) {
        // A reset keeps the stream's allocated state and clears its totals. That saves the set-up
        // and tear-down compress2 does on each call, and makes total_out below the length of this
        // message alone.
        deflateReset(&d);
        d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.constData()));
        d.avail_in = uInt(m.size());
        d.next_out = reinterpret_cast<Bytef*>(packed.data());
        d.avail_out = uInt(packed.size());
        // With the whole input present and an output buffer of worst-case size, one Z_FINISH call
        // completes the stream.
        deflate(&d, Z_FINISH);
        inflateReset(&i);
        i.next_in = reinterpret_cast<Bytef*>(packed.data());
        i.avail_in = uInt(d.total_out);
        i.next_out = reinterpret_cast<Bytef*>(unpacked.data());
        i.avail_out = uInt(unpacked.size());
        inflate(&i, Z_FINISH);
        g_sink = g_sink + qsizetype(i.total_out);
    });
    deflateEnd(&d);
    inflateEnd(&i);
    return rate;
}

// One client, one server, one event loop: the client sends a command, the server answers, the
// client's handler sends the next command on the answer.
double benchRoundTrips(double seconds) {
    // Declared before both sockets, which hold its address, so that it is destroyed after them.
    TSocketSessionList sessions;
    TCSocket server(nullptr, &sessions);
    server.setOption(0);
    server.setIP(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system pick a free port; the client asks for it through server.Port() once
    // the server is listening.
    server.setPort(0);
    server.setCrypt(true);
    server.setCompress(true);
    QObject::connect(&server, &TCSocket::OnRead, &server,
                     [&](TSocketHandle socket, const QByteArray&, const QByteArray& value2) {
                         // mid(8) drops the 8 characters of "ping<::>", so "ping<::>player" is
                         // answered with "pong<::>player".
                         server.SendAnsiSelf("pong<::>" + value2.mid(8), socket, -1, false, false, true, true);
                     });
    QEventLoop listening;
    QObject::connect(&server, &TCSocket::OnStarted, &listening, &QEventLoop::quit);
    server.setActive(true);
    listening.exec();
    if (!server.Active())
        return 0;

    TCSocket client(nullptr, &sessions);
    client.setOption(1);
    client.setIP(QStringLiteral("127.0.0.1"));
    client.setPort(server.Port());
    client.setCrypt(true);
    client.setCompress(true);
    qint64 trips = 0;
    bool running = true;
    QElapsedTimer t;
    QEventLoop loop;
    // The clock starts when the keys are accepted, so connecting and the key exchange stay out of
    // the rate. This first command sets the exchange going.
    QObject::connect(&client, &TCSocket::OnKeyAccept, &client, [&] {
        t.start();
        client.SendAnsiSelf("ping<::>player", 0, -1, false, false, true, true);
    });
    // One command is under way at a time, so the figure reflects latency, not how much the link
    // could carry in parallel.
    QObject::connect(&client, &TCSocket::OnRead, &client, [&] {
        ++trips;
        if (running)
            client.SendAnsiSelf("ping<::>player", 0, -1, false, false, true, true);
        else
            loop.quit();
    });
    // Only lowers the flag. The loop ends on the next answer, so the last trip is counted whole
    // and its time is included.
    QTimer::singleShot(int(seconds * 1000), &client, [&] { running = false; });
    client.setActive(true);
    loop.exec();
    return double(trips) / (double(t.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 2.0;
    const QList<QByteArray> messages = commandSizedMessages();
    qsizetype total = 0;
    for (const QByteArray& m : messages)
        total += m.size();

    std::printf("Transport benchmark (%.1f s per figure)\n\n", seconds);
    std::printf("Round trips between two TCSockets over 127.0.0.1 (cipher and compression on):\n");
    std::printf("  %10.0f round trips/s\n\n", benchRoundTrips(seconds));

    std::printf("Codec on %d command-sized messages (%lld to %lld bytes, average %lld):\n", int(messages.size()),
                qlonglong(std::min_element(messages.begin(), messages.end(),
                                           [](auto& a, auto& b) { return a.size() < b.size(); })
                              ->size()),
                qlonglong(std::max_element(messages.begin(), messages.end(),
                                           [](auto& a, auto& b) { return a.size() < b.size(); })
                              ->size()),
                qlonglong(total / messages.size()));
    const Rate oneShot = benchZlibOneShot(messages, seconds);
    const Rate reused = benchZlibReused(messages, seconds);
    const Rate codec = benchCodec(messages, seconds);
    std::printf("  %-48s %12s %10s\n", "", "messages/s", "MB/s");
    std::printf("  %-48s %12.0f %10.1f\n", "codec: encode, reassemble, decode with both pairs", codec.messagesPerSecond,
                codec.megabytesPerSecond);
    std::printf("  %-48s %12.0f %10.1f\n", "bare zlib, streams reused: deflate + inflate", reused.messagesPerSecond,
                reused.megabytesPerSecond);
    std::printf("  %-48s %12.0f %10.1f\n", "bare zlib, one-shot compress2 + uncompress", oneShot.messagesPerSecond,
                oneShot.megabytesPerSecond);
    // Measured against the faster bare zlib: the codec's own streams are reused too.
    const double ratio = codec.messagesPerSecond / std::max(reused.messagesPerSecond, oneShot.messagesPerSecond);
    // A missed target is a figure to read, not a failure: the runner goes on to the next benchmark.
    std::printf("  codec / fastest bare zlib message rate: %.2f (target: at least 0.50, %s)\n", ratio,
                ratio >= 0.5 ? "met" : "NOT met");
    return 0;
}
