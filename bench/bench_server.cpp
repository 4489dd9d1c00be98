// The account server under load and under the attacks it was once weak to, as a child process
// (the release build) on 127.0.0.1, with figures printed side by side with the reference measured
// in the same run: Argon2id verifications per second on the server's hash threads, the ceiling of
// logins per second.
// - load: 500 launchers at once: version, serverlist, auth (full-cost hash), ping, filelist; per
//   command the median and 99th percentile of the reply time, logins per second, the server's peak
//   memory;
// - attacks: 200 simultaneous guesses at one account from 25 addresses (guesses checked), 8,000
//   logins of 36,000 characters (memory after), a flood of refusals (log lines per second), 500
//   connects in one burst (connections left without a seed), SIGTERM with 480 checks queued
//   (seconds to exit);
// - slots: for SECONDS, 512 connections from 64 addresses that never log in, ping every 10 s and
//   reconnect when closed, while a player tries to log in every few seconds (players served);
// - soak: for SECONDS, 500 launchers from 63 addresses under the server's default caps, each one
//   round after round: connect, version, serverlist, auth (an account of its own, full cost),
//   filelist, relogin, ping, disconnect; per command the median and 99th percentile, logins per
//   second, the server's peak memory and processor time, connections the caps refused, sessions
//   that logged in and got no file list (lost), the account database's integrity check after the
//   server stopped, and a launcher's login (the headless front end) on the server started again.
// - shared: 200 launchers at once logging in and then re-logging in, against 1 instance on SQLite,
//   1 on a private PostgreSQL cluster, 2 on it (the launchers split between them) and 2 behind
//   HAProxy in TCP mode with the PROXY header: logins per second and p99, re-logins per second and
//   p99, beside the hash threads' verifications per second.
// - floods: for 30 s each, 5,000 silent connections on the TLS port, 5,000 trickling a ClientHello,
//   and a churn of reconnects on the plain port, against the default caps with 4,096 descriptors,
//   while a player tries to get in every 2 s (bench_server_flood.cpp).
//   bench_server [SECONDS] [load|attacks|slots|soak|shared|floods ...]   time for slots and soak
//   (default 60); parts (default all)

#include "ServerBench.h"

using namespace serverbench;

namespace {

void load() {
    const double reference = referenceVerifications(2);
    Served served(kNoPause, QStringLiteral("sailor"));
    Child& server = served.server;
    if (!served.started) {
        std::printf("load: the server did not start: %s\n", qPrintable(server.process.readAllStandardError()));
        return;
    }
    const int count = 500;
    Peers peers = connectAll(server.port, count);
    std::printf("500 launchers on 127.0.0.1 (the server's hash threads: 2, accounts at full cost)\n");
    std::printf("  %-12s %8s %10s %10s\n", "command", "replies", "p50 ms", "p99 ms");
    const auto show = [&](const char* name, const std::vector<double>& t) {
        std::printf("  %-12s %8zu %10.1f %10.1f\n", name, t.size(), percentile(t, 0.5), percentile(t, 0.99));
    };
    show("version", round(peers, [](int) { return QStringLiteral("version"); }));
    show("serverlist", round(peers, [](int) { return QStringLiteral("serverlist"); }));
    QElapsedTimer logins;
    logins.start();
    const auto auth =
        round(peers, [](int) { return QStringLiteral("auth<::>sailor<::>%1<::>0123ABCD").arg(kPassword); });
    const double loginRate = double(auth.size()) / (logins.elapsed() / 1000.0);
    show("auth", auth);
    show("ping", round(peers, [](int) { return QStringLiteral("ping<::>sailor"); }));
    show("relogin",
         round(peers, [](int) { return QStringLiteral("relogin<::>sailor<::>%1<::>0123ABCD").arg(kPassword); }));
    show("filelist", round(peers, [](int) { return QStringLiteral("filelist<::>Tide"); }));
    std::printf("\n  %-44s %12s %28s %8s\n", "figure", "ours", "reference (same run)", "ratio");
    std::printf("  %-44s %10.1f/s %20.1f/s verify %7.2fx\n", "logins per second, 500 at once", loginRate, reference,
                loginRate / reference);
    std::printf("  %-44s %9.0f MiB\n", "server peak memory (VmHWM)", server.memory("VmHWM:"));
    server.stop();
}

void attacks() {
    std::printf("Faults measured before the fix, measured again\n");
    std::printf("  %-58s %s\n", "attack", "now");
    {
        Served served(kOpen, QStringLiteral("sailor"));
        Child& server = served.server;
        Peers peers = connectAll(server.port, 200, [](int i) { return QStringLiteral("127.0.1.%1").arg(i / 8 + 1); });
        round(peers, [](int i) { return QStringLiteral("auth<::>sailor<::>guess-%1<::>0123ABCD").arg(i); });
        int checked = 0;
        for (auto& p : peers)
            checked += !p->replies.isEmpty() && p->replies.last().contains(server::texts::wrongLogin()) ? 1 : 0;
        Client owner;
        owner.connectTo(server.port);
        const bool accepted = owner.login(QStringLiteral("sailor")).size() == 5;
        std::printf("  %-58s %d checked (cap 50), right one %s (was 199, accepted)\n",
                    "200 simultaneous guesses at one login from 25 addresses", checked,
                    accepted ? "accepted" : "paused");
        server.stop();
    }
    {
        Served served(kOpen);
        Child& server = served.server;
        const double before = server.memory("VmRSS:");
        Peers peers = connectAll(server.port, 8);
        for (int batch = 0; batch < 1000; ++batch) {
            round(peers, [batch](int i) {
                return QStringLiteral("auth<::>%1%2<::>pw<::>0")
                    .arg(QString(36000, QLatin1Char('x')))
                    .arg(batch * 8 + i);
            });
        }
        std::printf("  %-58s %.0f -> %.0f MiB (was 21 -> 603 MiB)\n", "8,000 logins of 36,000 characters, one address",
                    before, server.memory("VmRSS:"));
        server.readLog();
        const int lines = int(server.log.count(QLatin1Char('\n')));
        std::printf("  %-58s %d lines for 8,000 refusals\n", "  ...their log lines", lines);
        server.stop();
    }
    {
        Served served(kOpen);
        Child& server = served.server;
        Peers peers = connectAll(server.port, 1);
        QElapsedTimer t;
        t.start();
        int sent = 0;
        while (t.elapsed() < 5000 && !peers.front()->closed()) {
            QByteArray batch;
            for (int i = 0; i < 100; ++i)
                batch += peers.front()->frame(QStringLiteral("auth<::>bad login %1<::>pw<::>0").arg(sent++));
            peers.front()->write(batch);
            (void)peers.front()->waitReplies(sent, 30000);
        }
        server.readLog();
        const double seconds = t.elapsed() / 1000.0;
        std::printf("  %-58s %.1f lines/s for %.0f refusals/s (was 1,768 lines/s)\n", "refused logins from one address",
                    server.log.count(QLatin1Char('\n')) / seconds, sent / seconds);
        server.stop();
    }
    {
        Served served(kOpen);
        Child& server = served.server;
        Peers peers = connectAll(server.port, 500);
        const auto hung =
            std::count_if(peers.begin(), peers.end(), [](const auto& p) { return p->keys.CryptIn.isEmpty(); });
        std::printf("  %-58s %ld without a seed (was 28)\n", "500 connects in one burst", long(hung));
        server.stop();
    }
    {
        Served served(kNoPause);
        Child& server = served.server;
        Peers peers = connectAll(server.port, 480);
        for (size_t i = 0; i < peers.size(); ++i)
            peers[i]->send(QStringLiteral("auth<::>ghost%1<::>guess<::>0").arg(i));
        QTest::qWait(1000);
        std::printf("  %-58s %.2f s (was 40 s)\n", "SIGTERM with 480 logins queued: exit after", server.stop());
    }
}

void holdPlaces(int seconds) {
    Served served(QStringLiteral("MaxConnectionsPerAddress=8\n"), QStringLiteral("sailor"));
    Child& server = served.server;
    std::printf(
        "Slot holding for %d s: 512 connections from 64 addresses that never log in, ping every 10 s\n"
        "and reconnect when closed; a player logs in every %d s\n",
        seconds, std::max(1, seconds / 17));
    Peers holders = connectAll(server.port, 512, [](int i) { return QStringLiteral("127.0.4.%1").arg(i / 8 + 1); });
    int playersIn = 0;
    int tried = 0;
    int reconnects = 0;
    QElapsedTimer t;
    t.start();
    qint64 nextPing = 0;
    qint64 nextPlayer = 2000;
    while (t.elapsed() < seconds * 1000) {
        QTest::qWait(200);
        for (size_t i = 0; i < holders.size(); ++i) {
            if (holders[i]->closed()) {
                holders[i] = std::make_unique<RawPeer>();
                holders[i]->start(server.port, QStringLiteral("127.0.4.%1").arg(i / 8 + 1));
                ++reconnects;
            } else if (holders[i]->keys.CryptIn.isEmpty() && holders[i]->socket.bytesAvailable() >= 4) {
                holders[i]->takeSeed();
            }
        }
        if (t.elapsed() >= nextPing) {
            nextPing += 10000;
            for (auto& h : holders) {
                if (!h->keys.CryptIn.isEmpty())
                    h->send(QStringLiteral("ping<::>x"));
            }
        }
        if (t.elapsed() >= nextPlayer && tried < 17) {
            nextPlayer += std::max(1, seconds / 17) * 1000;
            ++tried;
            Client player;
            playersIn += player.connectTo(server.port) && player.login(QStringLiteral("sailor")).size() == 5 ? 1 : 0;
        }
    }
    std::printf("  players logged in: %d of %d (was 0 of 17); holders closed and reconnected: %d\n", playersIn, tried,
                reconnects);
    server.stop();
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    server::passwords::init();
    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("flood-peers"))
        return floodPeers(args.mid(1));
    bool ok = false;
    const int seconds = args.value(0).toInt(&ok);
    QStringList parts = ok ? args.mid(1) : args;
    if (parts.isEmpty())
        parts = {"load", "attacks", "slots", "soak", "shared", "floods"};
    double load1 = 0;
    getloadavg(&load1, 1);
    std::printf("Account server benchmark; load average at the start: %.2f\n\n", load1);
    if (parts.contains("load")) {
        load();
        std::printf("\n");
    }
    if (parts.contains("attacks")) {
        attacks();
        std::printf("\n");
    }
    if (parts.contains("slots")) {
        holdPlaces(ok && seconds > 0 ? seconds : 60);
        std::printf("\n");
    }
    if (parts.contains("soak")) {
        soak(ok && seconds > 0 ? seconds : 60, {}, "the server's default caps (512 connections, 128 not logged in, 8 per address)");
        std::printf("\n");
        soak(ok && seconds > 0 ? seconds : 60, kNoPause, "the caps opened (2,000)");
    }
    if (parts.contains("shared")) {
        shared();
        std::printf("\n");
    }
    if (parts.contains("floods")) {
        floods(30);
        std::printf("\n");
    }
    getloadavg(&load1, 1);
    std::printf("load average at the end: %.2f\n", load1);
    return 0;
}
