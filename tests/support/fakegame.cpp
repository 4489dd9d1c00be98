// A stand-in for the game's console side, for the runner, relay and start tests and the relay
// benchmark. It runs a list of steps, taken from its arguments, or, when FAKEGAME_SCRIPT names a
// file, from that file one step per line (so that it can stand in for the Java runtime, whose
// arguments are the game's parameter string):
//   out:TEXT, err:TEXT   write TEXT to stdout / stderr in one write; \n \r \t \\ \xHH escapes
//   read                 read one line of stdin and print "got:LINE" with CR shown as <CR>
//   readq                read one line of stdin and print nothing
//   wait:PATH            wait until PATH exists;  touch:PATH  create PATH
//   exit:N               exit with N (4294967295 is -1);  crash  end by SIGSEGV;  hang  never end
//   lock:PATH            ask for an exclusive flock on PATH and print "lock:granted" or "lock:refused"
//   args, env:NAME, cwd  print "arg:A" per argument, "env:NAME=VALUE", "cwd:PATH"
//   bench:N              N handshakes: print "Start session dj", time until the answer line arrives;
//                        then print "bench:N MEDIAN_US P99_US MAX_US"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

void writeAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::exit(98);
        }
        done += size_t(n);
    }
}

// One line from stdin, read byte by byte so that nothing beyond it is taken; false at the end.
bool readLine(std::string& line) {
    line.clear();
    char c;
    for (;;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !line.empty();
        if (c == '\n')
            return true;
        line += c;
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string after(const std::string& step, size_t prefix) {
    return step.substr(prefix);
}

void bench(int count) {
    using clock = std::chrono::steady_clock;
    std::vector<long long> us;
    us.reserve(size_t(count));
    std::string line;
    for (int i = 0; i < count; ++i) {
        const auto t0 = clock::now();
        writeAll(1, "Start session dj\n");
        if (!readLine(line))
            std::exit(97);
        us.push_back(std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    const auto at = [&us](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    writeAll(1, "bench:" + std::to_string(count) + " " + std::to_string(at(0.5)) + " " + std::to_string(at(0.99)) +
                    " " + std::to_string(us.back()) + "\n");
}

void run(const std::string& step, int argc, char** argv) {
    if (step.rfind("out:", 0) == 0) {
        writeAll(1, unescape(after(step, 4)));
    } else if (step.rfind("err:", 0) == 0) {
        writeAll(2, unescape(after(step, 4)));
    } else if (step == "read") {
        std::string line;
        readLine(line);
        std::string shown;
        for (const char c : line)
            shown += c == '\r' ? std::string("<CR>") : std::string(1, c);
        writeAll(1, "got:" + shown + "\n");
    } else if (step == "readq") {
        std::string line;
        readLine(line);
    } else if (step.rfind("wait:", 0) == 0) {
        const std::string path = after(step, 5);
        for (int i = 0; !exists(path); ++i) {
            if (i > 60000)
                std::exit(99);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else if (step.rfind("touch:", 0) == 0) {
        std::ofstream(after(step, 6)).put('\n');
    } else if (step.rfind("exit:", 0) == 0) {
        std::exit(int(std::strtoll(after(step, 5).c_str(), nullptr, 10)));
    } else if (step == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    } else if (step == "hang") {
        for (;;)
            ::pause();
    } else if (step.rfind("lock:", 0) == 0) {
        const int fd = ::open(after(step, 5).c_str(), O_RDONLY);
        const bool granted = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        writeAll(1, granted ? "lock:granted\n" : "lock:refused\n");
    } else if (step == "args") {
        for (int i = 1; i < argc; ++i)
            writeAll(1, std::string("arg:") + argv[i] + "\n");
    } else if (step.rfind("env:", 0) == 0) {
        const char* v = std::getenv(after(step, 4).c_str());
        writeAll(1, "env:" + after(step, 4) + "=" + (v ? v : "") + "\n");
    } else if (step == "cwd") {
        char buf[4096];
        writeAll(1, std::string("cwd:") + (::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
    } else if (step.rfind("bench:", 0) == 0) {
        bench(std::atoi(after(step, 6).c_str()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> steps;
    if (const char* script = std::getenv("FAKEGAME_SCRIPT")) {
        std::ifstream in(script);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                steps.push_back(line);
    } else {
        for (int i = 1; i < argc; ++i)
            steps.emplace_back(argv[i]);
    }
    for (const std::string& step : steps)
        run(step, argc, argv);
    return 0;
}
