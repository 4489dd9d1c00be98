// A TCP relay on 127.0.0.1 that delays every byte by half a round trip in each direction, as a
// player's link to a distant server does (this kernel has no netem). Optionally it cuts the first
// connection after a number of bytes from the server, as a dropped link does.
//   bench_delay_proxy UPSTREAM_PORT ROUND_TRIP_MS [CUT_AFTER_BYTES]
// Prints the port it listens on, then relays until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<Clock::time_point, std::vector<char>>> chunks;
    bool closed = false;
};

// Reads `from`, queues what came with the time it may leave, and a second thread writes it to `to`
// when that time has come. `cut` > 0 ends both sockets once that many bytes have been relayed.
void pump(int from, int to, std::chrono::microseconds delay, long long cut) {
    auto pipe = std::make_shared<Pipe>();
    std::thread writer([pipe, to, from, cut] {
        long long sent = 0;
        for (;;) {
            std::unique_lock lock(pipe->mutex);
            pipe->wake.wait(lock, [&] { return !pipe->chunks.empty() || pipe->closed; });
            if (pipe->chunks.empty()) {
                shutdown(to, SHUT_WR);
                return;
            }
            auto [due, bytes] = std::move(pipe->chunks.front());
            pipe->chunks.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(due);
            size_t n = bytes.size();
            if (cut > 0 && sent + (long long)n >= cut)
                n = size_t(cut - sent);
            size_t off = 0;
            while (off < n) {
                const ssize_t w = write(to, bytes.data() + off, n - off);
                if (w <= 0)
                    return;
                off += size_t(w);
            }
            sent += (long long)n;
            if (cut > 0 && sent >= cut) {
                shutdown(to, SHUT_RDWR);
                shutdown(from, SHUT_RDWR);
                return;
            }
        }
    });
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t r = read(from, buffer.data(), buffer.size());
        const Clock::time_point due = Clock::now() + delay;
        std::lock_guard lock(pipe->mutex);
        if (r <= 0) {
            pipe->closed = true;
            pipe->wake.notify_one();
            break;
        }
        pipe->chunks.emplace_back(due, std::vector<char>(buffer.begin(), buffer.begin() + r));
        pipe->wake.notify_one();
    }
    writer.join();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s UPSTREAM_PORT ROUND_TRIP_MS [CUT_AFTER_BYTES]\n", argv[0]);
        return 2;
    }
    const int upstream = std::atoi(argv[1]);
    const auto half = std::chrono::microseconds(std::atoi(argv[2]) * 500);
    std::atomic<long long> cutFirst{argc > 3 ? std::atoll(argv[3]) : 0};
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0)
        return 1;
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in up{};
        up.sin_family = AF_INET;
        up.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        up.sin_port = htons(uint16_t(upstream));
        if (connect(server, reinterpret_cast<sockaddr*>(&up), sizeof up) != 0) {
            close(client);
            close(server);
            continue;
        }
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const long long cut = cutFirst.exchange(0);
        std::thread([client, server, half, cut] {
            std::thread up([client, server, half] { pump(client, server, half, 0); });
            pump(server, client, half, cut);
            up.join();
            close(client);
            close(server);
        }).detach();
    }
}
