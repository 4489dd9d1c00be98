// Prints the console relay's latency: from the moment the game prints "Start session dj" to the
// moment the session line arrives on the game's standard input, median and 99th percentile over
// 1,000 handshakes, measured by the helper child itself. Beside it, in the same run, the same
// handshake answered the way the original read the console: a poll every 100 ms (100 handshakes,
// which take that long).
//   bench_relay
#include "config/TConfig.h"
#include "game/ConsoleRelay.h"
#include "game/GameSession.h"
#include "shell/ErrorReporter.h"
#include "shell/State.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

const QString kFakeGame = QStringLiteral(TW_BENCH_FAKEGAME);

struct Figures {
    int count = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    bool ok = false;
};

// The helper's closing line: "bench:N MEDIAN_US P99_US MAX_US".
Figures parse(const QString& output) {
    Figures f;
    const qsizetype at = output.lastIndexOf(QStringLiteral("bench:"));
    if (at < 0)
        return f;
    const QStringList v = output.mid(at + 6).trimmed().split(u' ');
    if (v.size() < 4)
        return f;
    f.count = v.at(0).toInt();
    f.medianMs = v.at(1).toDouble() / 1000.0;
    f.p99Ms = v.at(2).toDouble() / 1000.0;
    f.maxMs = v.at(3).toDouble() / 1000.0;
    f.ok = true;
    return f;
}

// The launcher's own path: the game session's runner and relay, reading on events.
Figures eventDriven(int handshakes) {
    QTemporaryDir home;
    TConfig::Environment env;
    env.appName = QStringLiteral("TidewrackLauncher");
    env.appPath = home.path() + u'/';
    env.hardwareId = QStringLiteral("BENCH");
    env.is64Bit = 1;
    env.jvmRoots = {};
    const TConfig config(env);
    ErrorReporter reporter(env.appPath);
    TState state;
    state.Login = QStringLiteral("sailor");
    state.session = QStringLiteral("0123456789abcdef0123456789abcdef");
    game::LaunchSettings launch;
    launch.AppData = config.folders().AppData;
    GameSession session(config.buildFiles(), launch, reporter, state);
    QString output;
    QObject::connect(&session.CMDos1(), &TMDos::output, [&output](int, const QString& text, bool) { output += text; });
    QEventLoop loop;
    QObject::connect(&session.CMDos1(), &TMDos::OnClose, &loop, &QEventLoop::quit);
    session.CMDos1().cmd(kFakeGame, QStringLiteral(" bench:%1").arg(handshakes), home.path());
    loop.exec();
    return parse(output);
}

// The original's way: whatever the pipe holds is looked at every 100 ms.
Figures polled(int handshakes) {
    QProcess p;
    p.start(kFakeGame, {QStringLiteral("bench:%1").arg(handshakes)});
    p.waitForStarted();
    QString output;
    QTimer poll;
    poll.setInterval(100);
    QEventLoop loop;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QString chunk = QStringLiteral("\r\n") + QString::fromUtf8(p.readAllStandardOutput());
        output += chunk;
        for (const relay::Answer& a : relay::answersFor(chunk, {QStringLiteral("sailor"), QStringLiteral("s"), {}}))
            if (a.to == relay::Answer::To::Game)
                p.write((a.text + QStringLiteral("\r\n")).toUtf8());
    });
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    output += QString::fromUtf8(p.readAllStandardOutput());
    return parse(output);
}

void row(const char* name, const Figures& f) {
    if (!f.ok) {
        std::printf("  %-30s  failed\n", name);
        return;
    }
    std::printf("  %-30s %6d %10.3f %10.3f %10.3f\n", name, f.count, f.medianMs, f.p99Ms, f.maxMs);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::printf("console relay: \"Start session dj\" printed -> session line on the game's stdin (ms)\n");
    std::printf("  %-30s %6s %10s %10s %10s\n", "", "count", "median", "p99", "max");
    const Figures ours = eventDriven(1000);
    row("launcher (event-driven)", ours);
    std::fflush(stdout);
    row("reference: 100 ms poll", polled(100));
    std::printf("  target: median under 2 ms, p99 under 5 ms (%s)\n",
                ours.ok && ours.medianMs < 2 && ours.p99Ms < 5 ? "met" : "NOT met");
    return 0;
}
