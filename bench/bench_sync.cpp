// Prints the synchronisation's figures side by side with the reference tools measured in the same
// run on the same data, and their ratios:
// - verification: the folder walk with digests over a generated tree of about 1 GiB in about 3,000
//   files, without a digest cache, against one md5sum process over the same files; then again with
//   the cache the first walk left;
// - download: the queue fetching one 200 MiB file, and 3,000 small files, from nginx on 127.0.0.1,
//   against one curl process fetching the same list over one reused connection; the queue's peak
//   memory during the large file (measured in a process of its own);
// - extraction: a 100 MiB runtime-like archive and a 3,000-entry assets archive, against unzip -o -q.
// Every figure is the best of a few runs, reference and ours taking turns.
//   bench_sync [RUNS] [verify|download|extract ...]   runs per figure (default 3); the parts to run
//                                                    (default all)
#include "platform/FileMD5.h"
#include "shell/ErrorReporter.h"
#include "sync/DigestCache.h"
#include "sync/GameFolder.h"
#include "sync/SyncTask.h"
#include "archive/TUnZiper.h"

#include "support/Nginx.h"

#include "BenchSupport.h"
#include "support/ZipWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

#include <sys/resource.h>

namespace {

using namespace bench;

// --- the synchronisation, as the launcher runs it ---------------------------------------------

SyncRun synchronise(const QString& home, const QString& clientLink, const QStringList& records) {
    // Builds the settings and hands over to the overload that takes them. The large download's
    // child process and the small downloads in main both come through here.
    return synchronise(syncSettings(home, clientLink), records);
}


// The child process of the large download: prints its time and its peak memory.
int downloadChild(const QStringList& args) {
    // Order of arguments as main passes them: home, link, then one argument per record.
    const QString home = args.value(0);
    const QString link = args.value(1);
    const QStringList records = args.mid(2);
    // The home is the same in every run, so what the last run fetched is removed, or there would
    // be nothing left to download. This happens before synchronise() and stays out of its time.
    QDir(home + QStringLiteral("/data")).removeRecursively();
    const SyncRun r = synchronise(home, link, records);
    // main splits this line at the spaces and reads the fields by position: seconds, peak memory,
    // 1 or 0 for success, processor seconds. Change both ends together.
    std::printf("%f %lld %d %f\n", r.seconds, peakMemory(), r.ok ? 1 : 0, cpuSeconds(RUSAGE_SELF));
    if (!r.ok)
        std::fprintf(stderr, "%s\n", qPrintable(r.error));
    return r.ok ? 0 : 1;
}

}  // namespace

// Each part generates its data, measures the reference and our code in turn, keeps the best of
// each and appends rows to `figures`. With --download-child the same program does a single
// download instead.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Looked at before anything else, so a child neither checks for the tools nor prints the
    // machine lines, which would spoil the output its parent parses.
    if (args.value(0) == QLatin1String("--download-child"))
        return downloadChild(args.mid(1));
    // Without an argument this gives 3; "0" or a word gives 1, as toInt() yields 0 and qMax lifts
    // it. Parts are read from the second argument on, so naming a part needs a count before it.
    const int runs = qMax(1, args.value(0, QStringLiteral("3")).toInt());
    const QStringList parts = args.size() > 1 ? args.mid(1) : QStringList{"verify", "download", "extract"};
    // All three tools are required whichever parts were chosen.
    for (const char* tool : {"md5sum", "curl", "unzip"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            qFatal("%s is needed for the reference figures (scripts/setup --dev)", tool);

    // Every generated file goes beneath this folder, which is removed when main returns.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/tw-bench-XXXXXX"));
    std::printf("machine: %s, %d logical CPUs, %s\n", qPrintable(QSysInfo::prettyProductName()),
                QThread::idealThreadCount(), qPrintable(QSysInfo::currentCpuArchitecture()));
    std::printf("runs per figure: %d (best taken); load average at the start: %s\n\n", runs, qPrintable(loadAverage()));
    std::fflush(stdout);
    QList<Figure> figures;
    qsizetype shown = 0;  // figures printed as their part ended; all of them again at the end

    // --- verification ------------------------------------------------------------------------
    if (parts.contains(QLatin1String("verify"))) {
        const QString tree = work.filePath(QStringLiteral("tree"));
        ATFileCheck list;
        QStringList paths;
        qint64 treeBytes = 0;
        {
            // 3,000 files: many small, some of a few MiB, a few large, about 1 GiB in all.
            for (int i = 0; i < 3000; ++i) {
                // The multiplication spreads the sizes without a random source, so every run
                // builds the same tree. For i = 1, 7919 % 192 is 47, which gives 64 + 47 = 111
                // KiB.
                qint64 size = 64 * 1024 + (i * 7919 % 192) * 1024;  // 64-256 KiB
                if (i % 10 == 0)
                    size = kMiB + (i * 104729 % 1024) * 1024;  // 1-2 MiB
                // Has to come last: a multiple of 150 is also a multiple of 10, and this size
                // replaces the one above. It leaves 20 files of 20 MiB and 280 of 1-2 MiB.
                if (i % 150 == 0)
                    size = 20 * kMiB;  // 20 MiB
                const QString folder = QStringLiteral("/d%1").arg(i % 40);
                const QString name = QStringLiteral("f%1.bin").arg(i);
                const QByteArray data = bytes(size, quint64(i));
                writeFile(tree + folder + u'/' + name, data);
                // The list names folders with a leading backslash: file 47 lies in "/d7" on disk
                // and is listed as f47.bin in "\d7".
                list.append(
                    TFileCheck{name, u'\\' + folder.mid(1), md5(data), QStringLiteral("file"), QString::number(size)});
                paths.append(tree + folder + u'/' + name);
                treeBytes += size;
            }
            // The folders are entries of their own, with no digest and size 0.
            for (int d = 0; d < 40; ++d)
                list.append(
                    TFileCheck{QStringLiteral("d%1").arg(d), {}, {}, QStringLiteral("dir"), QStringLiteral("0")});
            // Digests are trusted only once a file has settled; a real folder has long settled.
            QThread::msleep(DigestCache::kSettleNs / 1000000 + 200);
        }
        run(QStringLiteral("md5sum"), paths);  // both read from the page cache
        Cost md5sum, cold, warm;
        const QString cacheFile = work.filePath(QStringLiteral("digests.cache"));
        // The order within a run matters: the cold walk saves the cache file that the warm walk
        // then loads.
        for (int r = 0; r < runs; ++r) {
            // The last argument of measure() is true where the work is done by a child process, as
            // here, and false where this process does it.
            keepBest(md5sum, measure([&] { run(QStringLiteral("md5sum"), paths); }, true));
            // Without this, the second run's cold walk would load the digests saved by the first.
            QFile::remove(cacheFile);
            DigestCache coldCache(cacheFile);
            filesync::ScanOptions options;
            options.cache = &coldCache;
            filesync::ScanResult result;
            keepBest(cold, measure(
                               [&] {
                                   // Loading and saving the cache are part of the measured time,
                                   // in the cold walk as in the warm one.
                                   coldCache.load();
                                   result = ScanGameFolder(tree, list, QString(), options);
                                   (void)coldCache.save();
                               },
                               false));
            // The list was made from the very files just written, so any stale entry means a wrong
            // walk, and its time would be no figure worth printing.
            if (!result.stale.isEmpty())
                qFatal("the walk found %lld stale entries", qlonglong(result.stale.size()));
            // A new object, so that whatever digests it has come from the file on disk and not
            // from the cold walk's memory.
            DigestCache warmCache(cacheFile);
            options.cache = &warmCache;
            keepBest(warm, measure(
                               [&] {
                                   warmCache.load();
                                   result = ScanGameFolder(tree, list, QString(), options);
                                   (void)warmCache.save();
                               },
                               false));
        }
        // Ratios are reference time over ours, so above 1 means ours is faster: 1.8 s for md5sum
        // against 1.0 s gives 1.8. The target beside it is text to print; main does not compare
        // against it.
        figures.append({QStringLiteral("verify 1 GiB in 3,000 files, no cache"), mbps(treeBytes, cold.wall),
                        QStringLiteral("md5sum ") + mbps(treeBytes, md5sum.wall), ratio(md5sum.wall / cold.wall),
                        QStringLiteral(">= 1.6x"), cpuText(cold, md5sum)});
        // Given in seconds, not as a rate, because with cached digests the walk need not read the
        // files' contents.
        figures.append({QStringLiteral("verify the same tree again, with the cache"),
                        QString::number(warm.wall, 'f', 3) + QStringLiteral(" s"),
                        QStringLiteral("md5sum ") + QString::number(md5sum.wall, 'f', 3) + QStringLiteral(" s"),
                        ratio(md5sum.wall / warm.wall), QStringLiteral("< 0.2 s"), cpuText(warm, md5sum)});
        print(figures, shown);
        shown = figures.size();
        // Frees about 1 GiB of disk before the next part writes its own data.
        QDir(tree).removeRecursively();
    }

    // --- download ----------------------------------------------------------------------------
    if (parts.contains(QLatin1String("download"))) {
        const QString www = work.filePath(QStringLiteral("www"));
        const QByteArray large = bytes(200 * kMiB, 7);
        writeFile(www + QStringLiteral("/client/big/large.bin"), large);
        // The parent folder "small" is listed first, then s0 to s29 below it, then the files.
        QStringList smallRecords{rec(QStringLiteral("dir"), {}, {}, QStringLiteral("small"), 0)};
        for (int d = 0; d < 30; ++d)
            smallRecords.append(rec(QStringLiteral("dir"), {}, {}, QStringLiteral("s%1").arg(d), 0));
        QStringList smallRelative;
        qint64 smallBytes = 0;
        for (int i = 0; i < 3000; ++i) {
            // Sizes run from 1 to 15 KiB: i = 1 gives 7919 % 15 = 14, so 15 KiB.
            const QByteArray data = bytes(1024 + (i * 7919 % 15) * 1024, quint64(i + 100));
            const QString folder = QStringLiteral("small/s%1").arg(i % 30);
            const QString name = QStringLiteral("o%1.dat").arg(i);
            writeFile(www + QStringLiteral("/client/") + folder + u'/' + name, data);
            // A record's folder has a leading backslash and backslashes inside, so "small/s5"
            // becomes "\small\s5". replace() changes its string in place, hence the copy; the form
            // with slashes is still needed for curl's list.
            smallRecords.append(rec(QStringLiteral("file"), md5(data), u'\\' + QString(folder).replace(u'/', u'\\'),
                                    name, data.size()));
            smallRelative.append(folder + u'/' + name);
            smallBytes += data.size();
        }
        Nginx nginx(www);
        if (!nginx.running())
            qFatal("nginx does not start: %s", qPrintable(nginx.errors()));
        const QString link = nginx.url(QStringLiteral("/client"));
        const QStringList largeRecords{rec(QStringLiteral("dir"), {}, {}, QStringLiteral("big"), 0),
                                       rec(QStringLiteral("file"), md5(large), QStringLiteral("\\big"),
                                           QStringLiteral("large.bin"), large.size())};
        // Writes one url and output pair per file into a config, so a single curl process fetches
        // the whole list. Preparing the config and clearing the old output happen outside the
        // measured call. With -f an HTTP error counts as a failure and does not save the error
        // page as the file.
        const auto curlList = [&](const QStringList& relative, const QString& out) {
            QString config;
            for (const QString& r : relative)
                config += QStringLiteral("url = \"%1/%2\"\noutput = \"%3/%2\"\n").arg(link, r, out);
            writeFile(work.filePath(QStringLiteral("curl.cfg")), config.toUtf8());
            QDir(out).removeRecursively();
            return measure(
                [&] {
                    run(QStringLiteral("curl"),
                        {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("--create-dirs"),
                         QStringLiteral("-K"), work.filePath(QStringLiteral("curl.cfg"))});
                },
                true);
        };
        Cost curlLarge, oursLarge, curlSmall, oursSmall;
        qint64 peak = 0;
        const QString home = work.filePath(QStringLiteral("home"));
        for (int r = 0; r < runs; ++r) {
            keepBest(curlLarge, curlList({QStringLiteral("big/large.bin")}, work.filePath(QStringLiteral("curl"))));
            // Run in a process of its own because peak memory covers a process's whole life, and
            // this one already holds the 200 MiB of `large`.
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        QStringList{QStringLiteral("--download-child"), home, link} + largeRecords);
            // No time limit: a slow download is a result to be measured, not an error.
            child.waitForFinished(-1);
            const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
            if (child.exitCode() != 0 || out.value(2) != "1")
                qFatal("the large download failed: %s", child.readAllStandardError().constData());
            // Uses the times the child measured itself, so starting the process does not count
            // against the queue.
            keepBest(oursLarge, Cost{out.value(0).toDouble(), out.value(3).toDouble()});
            // The highest peak of all runs is kept, unlike the times, where the best one counts.
            peak = qMax(peak, out.value(1).toLongLong());

            keepBest(curlSmall, curlList(smallRelative, work.filePath(QStringLiteral("curl"))));
            // The child has just filled this folder with the large file; the small downloads start
            // from an empty one, and clearing it is not timed.
            QDir(home + QStringLiteral("/data")).removeRecursively();
            SyncRun ours;
            // The outcome is taken out by reference so that it can be checked after the timing.
            keepBest(oursSmall, measure([&] { ours = synchronise(home, link, smallRecords); }, false));
            if (!ours.ok)
                qFatal("the small downloads failed: %s", qPrintable(ours.error));
        }
        QDir(work.filePath(QStringLiteral("curl"))).removeRecursively();
        QDir(home).removeRecursively();
        figures.append({QStringLiteral("download one 200 MiB file"), mbps(large.size(), oursLarge.wall),
                        QStringLiteral("curl ") + mbps(large.size(), curlLarge.wall),
                        ratio(curlLarge.wall / oursLarge.wall), QStringLiteral(">= 0.9x"),
                        cpuText(oursLarge, curlLarge)});
        // Both sides fetch the same 3,000 files, so files per second compare as directly as the
        // times. The MiB in the label are rounded down.
        figures.append(
            {QStringLiteral("download 3,000 small files (%1 MiB)").arg(smallBytes / kMiB),
             QString::number(3000 / oursSmall.wall, 'f', 0) + QStringLiteral(" files/s"),
             QStringLiteral("curl ") + QString::number(3000 / curlSmall.wall, 'f', 0) + QStringLiteral(" files/s"),
             ratio(curlSmall.wall / oursSmall.wall), QStringLiteral(">= 1.0x"), cpuText(oursSmall, curlSmall)});
        // No reference, ratio or processor text here: curl's memory is not measured.
        figures.append({QStringLiteral("peak memory during the 200 MiB download"),
                        QString::number(double(peak) / double(kMiB), 'f', 0) + QStringLiteral(" MiB"), QString(),
                        QString(), QStringLiteral("< 100 MiB")});
        print(figures, shown);
        shown = figures.size();
    }

    // --- extraction --------------------------------------------------------------------------
    if (parts.contains(QLatin1String("extract"))) {
        // A runtime: one large library archive, some native libraries, many small class-like files.
        ZipWriter runtime;
        // Counts the unpacked size for the label: 56 MiB, 30 files of 1 MiB and about 24 MiB of
        // small ones, so the label says 110 MiB.
        qint64 runtimeBytes = 0;
        runtime.file("jre8/lib/rt.jar", bytes(56 * kMiB, 1, true));
        runtimeBytes += 56 * kMiB;
        for (int i = 0; i < 30; ++i) {
            runtime.file(QStringLiteral("jre8/lib/amd64/lib%1.so").arg(i).toUtf8(), bytes(kMiB, quint64(i + 10), true));
            runtimeBytes += kMiB;
        }
        for (int i = 0; i < 900; ++i) {
            // From 8 to 47 KiB: i = 1 gives 7919 % 40 = 39, so 47 KiB.
            const qint64 size = 8 * 1024 + (i * 7919 % 40) * 1024;
            runtime.file(QStringLiteral("jre8/lib/classes/p%1/C%2.class").arg(i % 25).arg(i).toUtf8(),
                         bytes(size, quint64(i + 50), true));
            runtimeBytes += size;
        }
        writeFile(work.filePath(QStringLiteral("jre.zip")), runtime.bytes());
        ZipWriter assets;
        // The folder is i % 256 as two hex digits, so entry 255 goes to objects/ff and entry 256
        // to objects/00 again. Sizes run from 2 to 31 KiB.
        for (int i = 0; i < 3000; ++i)
            assets.file(QStringLiteral("objects/%1/a%2.ogg").arg(i % 256, 2, 16, QChar(u'0')).arg(i).toUtf8(),
                        bytes(2048 + (i * 7919 % 30) * 1024, quint64(i + 5000)));
        writeFile(work.filePath(QStringLiteral("assets.zip")), assets.bytes());

        for (const auto& [name, label] :
             {std::pair<const char*, QString>{
                  "jre.zip", QStringLiteral("extract a %1 MiB runtime-like archive").arg(runtimeBytes / kMiB)},
              std::pair<const char*, QString>{"assets.zip", QStringLiteral("extract a 3,000-entry assets archive")}}) {
            const QString archive = work.filePath(QString::fromLatin1(name));
            const QString out = work.filePath(QStringLiteral("out"));
            Cost unzip, ours;
            for (int r = 0; r < runs; ++r) {
                // Each extraction starts with an empty folder, so neither side has files to
                // overwrite, and the clearing stays outside both timings.
                QDir(out).removeRecursively();
                QDir().mkpath(out);
                keepBest(unzip, measure(
                                    [&] {
                                        run(QStringLiteral("unzip"), {QStringLiteral("-o"), QStringLiteral("-q"),
                                                                      archive, QStringLiteral("-d"), out});
                                    },
                                    true));
                QDir(out).removeRecursively();
                QDir().mkpath(out);
                platform::Status done;
                // `done` is set inside the timed call and checked after it, so a failed extraction
                // ends the program and never becomes a figure.
                keepBest(ours, measure([&] { done = TUnZiper().UnZipFile(archive, out); }, false));
                if (!done)
                    qFatal("unpacking failed: %s", qPrintable(done.error()));
            }
            QDir(out).removeRecursively();
            figures.append({label, QString::number(ours.wall, 'f', 3) + QStringLiteral(" s"),
                            QStringLiteral("unzip ") + QString::number(unzip.wall, 'f', 3) + QStringLiteral(" s"),
                            ratio(unzip.wall / ours.wall), QStringLiteral(">= 0.9x"), cpuText(ours, unzip)});
        }
        print(figures, shown);
        shown = figures.size();
    }
    std::printf("\nload average at the end: %s\n\n", qPrintable(loadAverage()));
    // Called without a start index, this prints the rows of all parts together once more.
    print(figures);
    return 0;
}
