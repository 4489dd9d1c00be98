#pragma once

// Small helpers the benchmarks share: files of generated data, file-list records, the settings of a
// synchronisation, the processor time and peak memory of a process, the machine's load.
#include "sync/SyncTask.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/resource.h>

namespace bench {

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

}  // namespace bench
