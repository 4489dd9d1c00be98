#pragma once

// Small helpers the benchmarks share: files of generated data, file-list records, the settings of a
// synchronisation, the processor time and peak memory of a process, the machine's load.
#include "shell/ErrorReporter.h"
#include "sync/SyncTask.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace bench {

constexpr qint64 kMiB = 1 << 20;

// Fast, repeatable filler: xorshift words; `compressible` makes every other word a small number,
// so deflate halves it, roughly as with class files and libraries.
inline QByteArray bytes(qint64 size, quint64 seed, bool compressible = false) {
    QByteArray b(size, Qt::Uninitialized);
    quint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    auto* p = reinterpret_cast<quint64*>(b.data());
    const qsizetype words = b.size() / 8;
    for (qsizetype i = 0; i < words; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        p[i] = compressible && (i & 1) ? (x & 0x0F0F) : x;
    }
    return b;
}

inline void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString md5(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
}

inline QString rec(const QString& state, const QString& digest, const QString& path, const QString& name, qint64 size) {
    return QStringList{state, digest, path, name, QString::number(size)}.join(QStringLiteral("<:>"));
}

// A synchronisation into a fresh home, as the launcher lays out its folders there.
inline SyncSettings syncSettings(const QString& home, const QString& clientLink) {
    SyncSettings s;
    s.gameFolder = home + QStringLiteral("/data/build/.minecraft/");
    s.appData = home + QStringLiteral("/data");
    s.clientLink = clientLink;
    s.jreVersion = QStringLiteral("jre8");
    s.digestCacheFile = home + QStringLiteral("/data/digests.cache");
    return s;
}

inline double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall time and processor time of a piece of work, and peak memory where a child process reports it.
struct Cost {
    double wall = 1e9;
    double cpu = 0;
    qint64 peak = 0;
};

inline void keepBest(Cost& best, const Cost& c) {
    if (c.wall < best.wall)
        best = c;
}

// Processor seconds, ours / the reference's.
inline QString cpuText(const Cost& ours, const Cost& reference) {
    return QStringLiteral("%1 / %2 s").arg(ours.cpu, 0, 'f', 2).arg(reference.cpu, 0, 'f', 2);
}

// Wall time, and the processor time it took: our own process's (all its threads), or that of the
// child processes waited for meanwhile (the reference tools). On a machine whose cores are shared,
// processor time shows what the wall time cannot: what each side costs.
inline Cost measure(const std::function<void()>& work, bool children) {
    const int who = children ? RUSAGE_CHILDREN : RUSAGE_SELF;
    const double before = cpuSeconds(who);
    Cost c;
    QElapsedTimer t;
    t.start();
    work();
    c.wall = double(t.nsecsElapsed()) / 1e9;
    c.cpu = cpuSeconds(who) - before;
    return c;
}

inline QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2) : QStringLiteral("?");
}

inline qint64 peakMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// --- a synchronisation, as the launcher runs it -------------------------------------------------

struct SyncRun {
    double seconds = 0;
    bool ok = false;
    QString error;
    TaskProgress last;  // the last progress it reported
};

inline SyncRun synchronise(const SyncSettings& s, const QStringList& records) {
    ErrorReporter reporter(s.appData + u'/');
    QDir().mkpath(s.gameFolder);
    SyncTask task(records, s, reporter);
    QEventLoop loop;
    SyncRun r;
    QObject::connect(&task, &Task::finished, &loop, &QEventLoop::quit);
    QObject::connect(&task, &Task::progressChanged, [&r](const TaskProgress& p) { r.last = p; });
    QElapsedTimer t;
    t.start();
    task.start();
    if (!task.isFinished())
        loop.exec();
    r.seconds = double(t.nsecsElapsed()) / 1e9;
    r.ok = task.state() == Task::State::Succeeded;
    r.error = task.failReason();
    return r;
}

// A delaying relay of ours in front of nginx: its port, while the process runs.
struct Relay {
    QProcess process;
    int port = 0;
    Relay(int upstream, int roundTripMs, qint64 cutAfter = 0) {
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_delay_proxy");
        QStringList args{QString::number(upstream), QString::number(roundTripMs)};
        if (cutAfter > 0)
            args << QString::number(cutAfter);
        process.start(program, args);
        if (!process.waitForReadyRead(5000))
            qFatal("the delaying relay does not start");
        port = process.readLine().trimmed().toInt();
    }
    ~Relay() {
        process.kill();
        process.waitForFinished(5000);
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); }
};

// --- the table every benchmark prints ---------------------------------------------------------

inline double seconds(const std::function<void()>& work) {
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e9;
}

inline void run(const QString& program, const QStringList& args, const QString& dir = {}) {
    QProcess p;
    if (!dir.isEmpty())
        p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        qFatal("%s failed", qPrintable(program));
}

struct Figure {
    QString name;
    QString ours;
    QString reference;
    QString ratio;
    QString target;
    QString cpu = {};  // processor seconds, ours / the reference's
};

// Whether a figure meets its target (">= 0.9x" against the ratio, "< 0.2 s" or "<= 40 MiB" against
// our own figure); empty when there is no target to check.
inline QString metText(const Figure& f) {
    const QStringList target = f.target.split(u' ', Qt::SkipEmptyParts);
    if (target.size() < 2)
        return {};
    const bool onRatio = target.at(1).endsWith(u'x');
    bool numberOk = false;
    bool figureOk = false;
    const double wanted = QString(target.at(1)).remove(u'x').toDouble(&numberOk);
    const double figure = (onRatio ? QString(f.ratio).remove(u'x') : f.ours.section(u' ', 0, 0)).toDouble(&figureOk);
    if (!numberOk || !figureOk)
        return {};
    const QString& op = target.at(0);
    const bool met = op == QLatin1String(">=")   ? figure >= wanted
                     : op == QLatin1String(">")  ? figure > wanted
                     : op == QLatin1String("<=") ? figure <= wanted
                                                 : figure < wanted;
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}

inline void print(const QList<Figure>& figures, qsizetype from = 0) {
    std::printf("%-44s %-16s %-24s %-8s %-10s %-8s %s\n", "figure", "ours", "reference (same run)", "ratio", "target",
                "met", "cpu ours / ref");
    for (const Figure& f : figures.mid(from))
        std::printf("%-44s %-16s %-24s %-8s %-10s %-8s %s\n", qPrintable(f.name), qPrintable(f.ours),
                    qPrintable(f.reference), qPrintable(f.ratio), qPrintable(f.target), qPrintable(metText(f)),
                    qPrintable(f.cpu));
    std::fflush(stdout);
}

inline QString mbps(qint64 bytes, double s) {
    return QString::number(double(bytes) / double(kMiB) / s, 'f', 0) + QStringLiteral(" MiB/s");
}

inline QString ratio(double x) {
    return QString::number(x, 'f', 2) + u'x';
}

}  // namespace bench
