// Prints the transfer engine's figures side by side with curl measured in the same run on the same
// files, and their ratios (every figure the best of a few runs, curl and ours taking turns):
// - 3,000 small files from nginx on 127.0.0.1: the synchronisation's queue (look-ahead of the
//   default DownloadConnections) against curl over one reused connection and curl with 8 parallel
//   transfers;
// - 600 files of 1-30 KB through a relay of ours that adds a 20 ms round trip: the same three,
//   and the queue with the earlier default of 4 connections;
// - the same 600 files through the same relay from nginx over HTTPS with HTTP/2 (a certificate of
//   a test authority made for the run): the queue, whose fetches are then streams of one
//   connection, against curl -Z 8 over plain HTTP/1.1;
// - one 200 MiB file: throughput, processor time and the queue's peak memory against curl;
// - a 200 MiB transfer cut at half: the share of the file fetched again by the retry.
// Ours runs in a child process each time, so its processor time and peak memory are its own.
//   bench_net [RUNS] [loop|far|h2|large|resume ...]   runs per figure (default 3); the parts to run
//                                                  (default all)
#include "shell/ErrorReporter.h"
#include "sync/SyncTask.h"

#include "support/Nginx.h"
#include "support/Ports.h"
#include "support/TestPki.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace {

// The queue's connections as a player gets them: the setting's default.
const int kConnections = SyncSettings{}.connections;

using namespace bench;

// Typed as qint64 so that products such as 200 * kMiB (209,715,200) are computed in 64 bits.
constexpr qint64 kMiB = 1 << 20;

// The child: one synchronisation of the records in a file; prints wall seconds, peak memory, 1 for
// success, processor seconds.
int syncChild(const QStringList& args) {
    const QString home = args.value(0);
    const QString link = args.value(1);
    const int connections = args.value(2).toInt();
    QFile list(args.value(3));
    // An unreadable list ends the child with 2; ours() treats any exit code other than 0 as a
    // failed run.
    if (!list.open(QIODevice::ReadOnly))
        return 2;
    // Skipping empty parts keeps a final newline or a blank line in the list from becoming an
    // empty record.
    const QStringList records = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // Starting from an empty home keeps one run from finding the files of the run before. It has
    // to come before the reporter and the game folder are set up in there, and it stays outside
    // the timed span.
    QDir(home).removeRecursively();
    ErrorReporter reporter(home + u'/');
    SyncSettings s = syncSettings(home, link);
    s.connections = connections;
    s.transfer.retryPausesMs = {50, 100, 200};
    QDir().mkpath(s.gameFolder);
    SyncTask task(records, s, reporter);
    QEventLoop loop;
    // Connected before start(), so that a finish signalled while the loop runs is sure to end it.
    QObject::connect(&task, &Task::finished, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    task.start();
    // The task may already be finished when start() returns. Its signal then came before the loop
    // was running, quit() had no effect, and exec() would wait for ever.
    if (!task.isFinished())
        loop.exec();
    const double wall = double(t.nsecsElapsed()) / 1e9;
    const bool ok = task.state() == Task::State::Succeeded;
    // ours() splits the child's whole standard output at spaces and picks fields by position, so
    // their order must match there and nothing else may be printed to stdout. Messages go to
    // stderr.
    std::printf("%f %lld %d %f\n", wall, peakMemory(), ok ? 1 : 0, cpuSeconds(RUSAGE_SELF));
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(task.failReason()));
    return ok ? 0 : 1;
}

// Starts this same executable again with --sync-child, waits for it and turns its one line of
// output into a Cost. A failed synchronisation ends the whole benchmark, so a broken run never
// enters a figure.
Cost ours(const QString& home, const QString& link, int connections, const QString& recordsFile) {
    QProcess child;
    // The child's errors go straight to our stderr, which leaves only the figures in the output
    // read below.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--sync-child"), home, link, QString::number(connections), recordsFile});
    child.waitForFinished(-1);
    const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
    // value() gives an empty item for a missing field, so a child that did not start or died
    // before printing fails the comparison with "1" instead of causing an out-of-range access.
    if (child.exitCode() != 0 || out.value(2) != "1")
        qFatal("our synchronisation failed");
    // The child prints wall, peak, success, processor time, while Cost takes wall, processor time,
    // peak; hence the indices 0, 3, 1.
    return Cost{out.value(0).toDouble(), out.value(3).toDouble(), out.value(1).toLongLong()};
}

// Fetches the same files with the curl program. The list goes into a config file as pairs of url
// and output lines: for the entry far/s3/o3.dat, the url is link/far/s3/o3.dat and the output is
// out/far/s3/o3.dat. Writing that file and clearing the output folder happen before measure(), so
// neither is part of the cost.
Cost curl(const QString& link, const QStringList& relative, const QString& out, const QString& work, int parallel) {
    QString config;
    for (const QString& r : relative)
        config += QStringLiteral("url = \"%1/%2\"\noutput = \"%3/%2\"\n").arg(link, r, out);
    writeFile(work + QStringLiteral("/curl.cfg"), config.toUtf8());
    // Each run writes into a fresh tree; --create-dirs below makes curl create the folders again.
    QDir(out).removeRecursively();
    // With -f an HTTP error gives a non-zero exit code; without it curl would save the error page
    // as the file and the run would pass as a success.
    QStringList args{QStringLiteral("-s"), QStringLiteral("--no-progress-meter"), QStringLiteral("-f"),
                     QStringLiteral("--create-dirs")};
    // Without --parallel curl takes the URLs one after another and can reuse its connection, which
    // is the single-connection reference.
    if (parallel > 1)
        args << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QString::number(parallel);
    args << QStringLiteral("-K") << work + QStringLiteral("/curl.cfg");
    return measure(
        [&] {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QStringLiteral("curl"), args);
            if (!p.waitForFinished(-1) || p.exitCode() != 0)
                qFatal("curl failed");
        },
        true);
}

// One row of the printed table, with its cells already formatted as text. `met` is shown only when
// `target` is not empty, so a row without a target is there for information.
struct Figure {
    QString name, ours, reference, ratio, target, cpu;
    bool met = true;
};

// The header and the rows use the same column widths, so a change to one format string has to be
// made in the other too.
void print(const QList<Figure>& figures) {
    std::printf("%-46s %-14s %-26s %-8s %-10s %-5s %s\n", "figure", "ours", "reference (same run)", "ratio", "target",
                "met", "cpu ours / ref");
    for (const Figure& f : figures)
        std::printf("%-46s %-14s %-26s %-8s %-10s %-5s %s\n", qPrintable(f.name), qPrintable(f.ours),
                    qPrintable(f.reference), qPrintable(f.ratio), qPrintable(f.target),
                    f.target.isEmpty() ? "" : (f.met ? "yes" : "NO"), qPrintable(f.cpu));
    // Writes the finished table out before the next part starts; a later qFatal() aborts the
    // process and could lose text still in the buffer.
    std::fflush(stdout);
}

// Rounded to whole files: 3,000 files in 1.6 s print as "1875 files/s".
QString perSecond(int files, double s) {
    return QString::number(double(files) / s, 'f', 0) + QStringLiteral(" files/s");
}

// Ours against a curl run over the same `files` files: the ratio is curl's time over ours.
Figure against(const QString& name, int files, const Cost& mine, const QString& tool, const Cost& reference,
               const QString& target = {}, double wanted = 0) {
    // Above 1 means ours was quicker: curl at 3.0 s against ours at 2.0 s gives 1.50x.
    const double ratio = reference.wall / mine.wall;
    // `target` is only the printed text and `wanted` is the number compared, so the two must be
    // changed together. The comparison uses the unrounded ratio: 0.996 prints as 1.00x but misses
    // a target of 1.0.
    return {name, perSecond(files, mine.wall), tool + perSecond(files, reference.wall),
            QString::number(ratio, 'f', 2) + u'x', target, cpuText(mine, reference), ratio >= wanted};
}

// A list of `count` small files under client/<folder>: records (file) and the relative paths.
struct SmallSet {
    QStringList records;
    // Paths with forward slashes below /client, such as small/s3/o3.dat; curl() appends them to
    // both the link and its output folder.
    QStringList relative;
    qint64 bytes = 0;
};

// Writes the files below www/client and builds the matching records from the same data, so
// checksum and size in a record agree with what nginx serves. The same arguments give the same
// names and sizes.
SmallSet smallFiles(const QString& www, const QString& folder, int count, int minKiB, int maxKiB, quint64 seed) {
    SmallSet set;
    set.records.append(rec(QStringLiteral("dir"), {}, {}, folder, 0));
    // The thirty folders s0 to s29 are the ones that i % 30 picks for the files below.
    for (int d = 0; d < 30; ++d)
        set.records.append(rec(QStringLiteral("dir"), {}, {}, QStringLiteral("s%1").arg(d), 0));
    for (int i = 0; i < count; ++i) {
        // Spreads the sizes evenly without random numbers. For 1 to 15 KiB the remainders of i *
        // 7919 by 15 run 0, 14, 13 and so on, so the sizes are 1, 15, 14 KiB, and every 15 files
        // in a row use each size once. For 3,000 files the product stays below 24 million, well
        // within an int.
        const qint64 size = (minKiB + (i * 7919) % (maxKiB - minKiB + 1)) * 1024;
        // Every file gets a seed of its own. The sets start at 100 and 9000, so their seeds (100
        // to 3099 and 9000 to 9599) do not overlap.
        const QByteArray data = bytes(size, seed + quint64(i));
        const QString sub = QStringLiteral("%1/s%2").arg(folder).arg(i % 30);
        const QString name = QStringLiteral("o%1.dat").arg(i);
        writeFile(www + QStringLiteral("/client/") + sub + u'/' + name, data);
        // Records name the folder with backslashes and a leading one: far/s3 becomes \far\s3.
        // replace() changes its string in place, so it works on a copy; `sub` is needed with
        // slashes for the relative path.
        set.records.append(
            rec(QStringLiteral("file"), md5(data), u'\\' + QString(sub).replace(u'/', u'\\'), name, data.size()));
        set.relative.append(sub + u'/' + name);
        set.bytes += data.size();
    }
    return set;
}

// One record per line, as syncChild() splits them. Returns the path so that the caller can hand it
// on to ours().
QString saveRecords(const QString& path, const QStringList& records) {
    writeFile(path, records.join(u'\n').toUtf8());
    return path;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // The child has to branch off before anything else: past this point the program would build
    // the test files and print its heading into the output the parent parses.
    if (args.value(0) == QLatin1String("--sync-child"))
        return syncChild(args.mid(1));
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
        qFatal("curl is needed: scripts/setup --dev");
    // curl and our child inherit this environment. A proxy set by the user would put another hop
    // between them and 127.0.0.1.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    // toInt() gives 0 for a missing or non-numeric argument, so these, zero and negative numbers
    // all lead to 3 runs.
    const int runs = qMax(1, args.value(0).toInt() > 0 ? args.value(0).toInt() : 3);
    const QStringList parts =
        args.size() > 1 ? args.mid(1) : QStringList{"loop", "far", "h2", "large", "resume"};
    QTemporaryDir work;
    const QString www = work.filePath(QStringLiteral("www"));
    const QString home = work.filePath(QStringLiteral("home"));
    const QString out = work.filePath(QStringLiteral("curl"));
    std::printf("transfer engine against curl; runs per figure: %d (best taken); load average at the start: %s\n",
                runs, qPrintable(loadAverage()));

    const SmallSet loopSet = smallFiles(www, QStringLiteral("small"), 3000, 1, 15, 100);
    const SmallSet farSet = smallFiles(www, QStringLiteral("far"), 600, 1, 30, 9000);
    // Kept in memory because its checksum and size go into the records, and its size is the base
    // of the share in the resume part. The throughput figure below has the 200 written in, so it
    // must follow a change here.
    const QByteArray large = bytes(200 * kMiB, 7);
    writeFile(www + QStringLiteral("/client/big/large.bin"), large);
    const QStringList largeRecords{rec(QStringLiteral("dir"), {}, {}, QStringLiteral("big"), 0),
                                   rec(QStringLiteral("file"), md5(large), QStringLiteral("\\big"),
                                       QStringLiteral("large.bin"), large.size())};
    // Declared before nginx, as is `work`, so that the Nginx object is destroyed before either
    // folder is removed.
    QTemporaryDir logs;
    const QString accessLog = logs.filePath(QStringLiteral("access.log"));
    // The resume part reads the fourth space-separated field of these lines as the bytes sent, so
    // it depends on the layout of the `timed` format.
    Nginx nginx(www, QStringLiteral("access_log %1 timed;").arg(accessLog));
    if (!nginx.running())
        qFatal("nginx does not start: %s", qPrintable(nginx.errors()));
    const QString link = nginx.url(QStringLiteral("/client"));
    QList<Figure> figures;

    // --- loopback, 3,000 small files --------------------------------------------------------
    if (parts.contains(QLatin1String("loop"))) {
        const QString list = saveRecords(work.filePath(QStringLiteral("loop.txt")), loopSet.records);
        Cost one, eight, mine;
        for (int r = 0; r < runs; ++r) {
            keepBest(one, curl(link, loopSet.relative, out, work.path(), 1));
            keepBest(eight, curl(link, loopSet.relative, out, work.path(), 8));
            keepBest(mine, ours(home, link, kConnections, list));
        }
        // Whole MiB by integer division: 3,000 files averaging 8 KiB are 24,000 KiB, shown as 23.
        const QString name = QStringLiteral("loopback: 3,000 files (%1 MiB)").arg(loopSet.bytes / kMiB);
        figures.append(against(name + QStringLiteral(", vs one connection"), 3000, mine, QStringLiteral("curl "), one,
                               QStringLiteral(">= 1.0x"), 1.0));
        figures.append(against(name + QStringLiteral(", vs 8 parallel"), 3000, mine, QStringLiteral("curl -Z 8 "), eight,
                               QStringLiteral(">= 0.8x"), 0.8));
        print(figures);
    }

    // --- 20 ms round trip, 600 files of 1-30 KB ---------------------------------------------
    if (parts.contains(QLatin1String("far"))) {
        Relay relay(nginx.port(), 20);
        const QString far = relay.url(QStringLiteral("/client"));
        const QString list = saveRecords(work.filePath(QStringLiteral("far.txt")), farSet.records);
        Cost one, eight, mine, mine4;
        for (int r = 0; r < runs; ++r) {
            keepBest(one, curl(far, farSet.relative, out, work.path(), 1));
            keepBest(eight, curl(far, farSet.relative, out, work.path(), 8));
            keepBest(mine, ours(home, far, kConnections, list));
            keepBest(mine4, ours(home, far, 4, list));
        }
        // Divided as a double to keep one decimal: 600 files averaging 15.5 KiB are 9,300 KiB,
        // shown as 9.1.
        const QString name = QStringLiteral("20 ms round trip: 600 files (%1 MiB)").arg(double(farSet.bytes) / kMiB, 0, 'f', 1);
        figures.clear();
        figures.append(against(name + QStringLiteral(", vs one conn."), 600, mine, QStringLiteral("curl "), one,
                               QStringLiteral(">= 3x"), 3.0));
        figures.append(against(name + QStringLiteral(", vs 8 parallel"), 600, mine, QStringLiteral("curl -Z 8 "), eight,
                               QStringLiteral(">= 0.9x"), 0.9));
        // No target is passed, so the row is printed for comparison only and its "met" cell stays
        // blank.
        figures.append(against(QStringLiteral("  the earlier default, DownloadConnections=4"), 600, mine4,
                               QStringLiteral("curl -Z 8 "), eight));
        print(figures);
    }

    // --- the same over HTTPS and HTTP/2 ---------------------------------------------------
    if (parts.contains(QLatin1String("h2"))) {
        TestPki pki;
        if (!pki.make())
            qFatal("no test certificates: %s", qPrintable(pki.error()));
        // The port has to be known before nginx starts, since it is written into the configuration
        // and then given to the relay.
        const int tlsPort = closedPort();
        Nginx secure(www, QStringLiteral("listen 127.0.0.1:%1 ssl http2; ssl_certificate %2; ssl_certificate_key %3;")
                              .arg(tlsPort)
                              .arg(pki.serverCertificate(), pki.serverKey()));
        if (!secure.running())
            qFatal("nginx with TLS does not start: %s", qPrintable(secure.errors()));
        // Both sides get a relay with the same delay, so the round trip does not favour either of
        // them.
        Relay plain(nginx.port(), 20);
        Relay tls(tlsPort, 20);
        const QString far = plain.url(QStringLiteral("/client"));
        const QString farTls = QStringLiteral("https://127.0.0.1:%1/client").arg(tls.port);
        const QString list = saveRecords(work.filePath(QStringLiteral("h2.txt")), farSet.records);
        qputenv("SSL_CERT_FILE", QFile::encodeName(pki.caFile()));  // the child trusts the test authority
        Cost eight, mine;
        for (int r = 0; r < runs; ++r) {
            keepBest(eight, curl(far, farSet.relative, out, work.path(), 8));
            keepBest(mine, ours(home, farTls, kConnections, list));
        }
        // Children started by the later parts inherit the environment too; from here on they run
        // without the test authority.
        qunsetenv("SSL_CERT_FILE");
        figures.clear();
        figures.append(against(QStringLiteral("20 ms, 600 files, HTTP/2 vs HTTP/1.1"), 600, mine,
                               QStringLiteral("curl -Z 8 "), eight, QStringLiteral(">= 1.2x"), 1.2));
        print(figures);
    }

    // --- one 200 MiB file -------------------------------------------------------------------
    if (parts.contains(QLatin1String("large"))) {
        const QString list = saveRecords(work.filePath(QStringLiteral("large.txt")), largeRecords);
        Cost reference, mine;
        qint64 peak = 0;
        for (int r = 0; r < runs; ++r) {
            keepBest(reference, curl(link, {QStringLiteral("big/large.bin")}, out, work.path(), 1));
            const Cost c = ours(home, link, kConnections, list);
            // The highest peak of all the runs is kept apart from the best run, because the memory
            // limit has to hold for the worst of them.
            peak = qMax(peak, c.peak);
            keepBest(mine, c);
        }
        const auto mbps = [](double s) -> QString { return QString::number(200.0 / s, 'f', 0) + QStringLiteral(" MiB/s"); };
        figures.clear();
        figures.append({QStringLiteral("one 200 MiB file"), mbps(mine.wall), QStringLiteral("curl ") + mbps(reference.wall),
                        QString::number(reference.wall / mine.wall, 'f', 2) + u'x', QStringLiteral(">= 1.0x"),
                        cpuText(mine, reference), reference.wall / mine.wall >= 1.0});
        // Here the ratio is ours over curl, the reverse of the speed rows, so lower is better:
        // 0.24 s against 0.20 s is 1.20x. The floor of 0.001 avoids a division by zero when curl's
        // time is measured as 0; the target is tested by multiplying and needs no floor.
        figures.append({QStringLiteral("  processor time"), QString::number(mine.cpu, 'f', 2) + QStringLiteral(" s"),
                        QStringLiteral("curl ") + QString::number(reference.cpu, 'f', 2) + QStringLiteral(" s"),
                        QString::number(mine.cpu / qMax(0.001, reference.cpu), 'f', 2) + u'x', QStringLiteral("<= 1.5x"),
                        QString(), mine.cpu <= 1.5 * reference.cpu});
        figures.append({QStringLiteral("  peak memory of the launcher's process"),
                        QString::number(double(peak) / kMiB, 'f', 0) + QStringLiteral(" MiB"), QString(), QString(),
                        QStringLiteral("< 100 MiB"), QString(), peak < 100 * kMiB});
        print(figures);
    }

    // --- a 200 MiB transfer cut at half -----------------------------------------------------
    if (parts.contains(QLatin1String("resume"))) {
        // Writes the list again, so that this part also works when "large" was not among the parts
        // to run.
        const QString list = saveRecords(work.filePath(QStringLiteral("large.txt")), largeRecords);
        // Empties the log of the requests made by the earlier parts, which would otherwise be
        // counted as fetched again. nginx opens its log for appending, so its next line lands at
        // the start of the emptied file.
        QFile::resize(accessLog, 0);
        Relay relay(nginx.port(), 0, 100 * kMiB);
        // Run once, since the result is a count of bytes and not a time. ours() ends the program
        // if the synchronisation fails, so going on from here means that it succeeded in spite of
        // the cut.
        const Cost c = ours(home, relay.url(QStringLiteral("/client")), kConnections, list);
        Q_UNUSED(c)
        // nginx counts what it sent; the cut request sent at least the half the relay passed on.
        QFile f(accessLog);
        f.open(QIODevice::ReadOnly);
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        qint64 again = 0;
        for (qsizetype i = 1; i < lines.size(); ++i)
            again += lines.at(i).section(u' ', 3, 3).toLongLong();
        // A retry that sends just the missing 100 MiB gives 0.5, shown as 50.0 %; one that starts
        // from the beginning gives about 100 % and misses the target.
        const double share = double(again) / double(large.size());
        figures.clear();
        // At least two requests are required because with a single one nothing was fetched again,
        // and a share of 0 would meet the target without any retry having taken place.
        figures.append({QStringLiteral("resume: 200 MiB cut at half, fetched again"),
                        QString::number(share * 100, 'f', 1) + QStringLiteral(" %"),
                        QStringLiteral("%1 requests").arg(lines.size()), QString(), QStringLiteral("<= 55 %"), QString(),
                        lines.size() >= 2 && share <= 0.55});
        print(figures);
    }
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    // The exit code is 0 even when a target is missed; that shows only as "NO" in the tables.
    return 0;
}
