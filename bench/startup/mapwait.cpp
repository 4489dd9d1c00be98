// Starts a program and reports when the X server maps its first top-level window, the moment
// xdotool or xwininfo would first see it as viewable, then its memory a second later:
//   bench_mapwait PROGRAM [ARGS...]  ->  "MAP_MS VMHWM_KIB VMRSS_KIB" on stdout
// The map is caught as an event (SubstructureNotify on the root window) rather than by polling
// with xdotool, so the figure has no polling step in it and the measurement costs the machine
// nothing while the program starts. Only windows carrying the child's _NET_WM_PID count.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

long windowPid(Display* d, Window w, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = long(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

long statusKib(pid_t pid, const char* field) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            value = std::strtol(line + n + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const Window root = DefaultRootWindow(d);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    double mapped = -1;
    const int fd = ConnectionNumber(d);
    while (mapped < 0) {
        while (XPending(d) && mapped < 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify && windowPid(d, e.xmap.window, pidAtom) == long(child))
                mapped = nowMs() - start;
        }
        if (mapped >= 0)
            break;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "%s ended before it showed a window\n", argv[1]);
            return 1;
        }
        if (nowMs() - start > 30000) {
            std::fprintf(stderr, "%s showed no window in 30 s\n", argv[1]);
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
    usleep(1000 * 1000);
    const long hwm = statusKib(child, "VmHWM");
    const long rss = statusKib(child, "VmRSS");
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::printf("%.1f %ld %ld\n", mapped, hwm, rss);
    XCloseDisplay(d);
    return 0;
}
