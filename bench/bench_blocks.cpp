// The block patch of a 200 MiB file beside one md5sum pass over the new file, in the same run on the
// same data: planning (the window slid over the old file) plus assembling (the reused pieces copied
// into the part, every byte digested) for
// - three places of 1 MiB each changed in place,
// - the first byte removed (every block shifted by one),
// and, for the operator's side, the writing of the index itself. The fetched ranges are written
// into the part before the clock starts, as the transfers would have left them. Every figure is
// the best of a few runs, md5sum and ours taking turns, all reading from the page cache.
//   bench_blocks [RUNS]   runs per figure (default 3)
#include "blocks/BlockIndex.h"
#include "blocks/BlockPatch.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace bench;

namespace {

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kSize = 200 * kMiB;

void md5sum(const QString& path) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("md5sum"), {path});
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        qFatal("md5sum failed");
}

// The part as the transfers leave it: as long as the new file, the fetched ranges in place.
void writePart(const QString& part, const QByteArray& newBytes, const blocks::Plan& plan) {
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(newBytes.size()))
        qFatal("cannot make %s", qPrintable(part));
    for (const blocks::Range& r : plan.missing) {
        if (!f.seek(r.begin) || f.write(newBytes.constData() + r.begin, r.end - r.begin) != r.end - r.begin)
            qFatal("cannot write %s", qPrintable(part));
    }
}

struct Case {
    const char* name;
    QByteArray newBytes;
};

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int runs = qMax(1, app.arguments().value(1, QStringLiteral("3")).toInt());
    if (QStandardPaths::findExecutable(QStringLiteral("md5sum")).isEmpty())
        qFatal("md5sum is needed for the reference figures");

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/tw-bench-blocks-XXXXXX"));
    std::printf("machine: %s, %d logical CPUs, %s\n", qPrintable(QSysInfo::prettyProductName()),
                QThread::idealThreadCount(), qPrintable(QSysInfo::currentCpuArchitecture()));
    std::printf("runs per figure: %d (best taken); load average at the start: %s\n\n", runs, qPrintable(loadAverage()));
    std::fflush(stdout);

    const QByteArray oldBytes = bytes(kSize, 1);
    const QString target = work.filePath(QStringLiteral("game.jar"));
    const QString part = target + QStringLiteral(".part");
    const QString published = work.filePath(QStringLiteral("published.jar"));
    writeFile(target, oldBytes);

    QByteArray changed = oldBytes;
    for (const qint64 at : {20 * kMiB, 100 * kMiB, 170 * kMiB})
        changed.replace(at, kMiB, bytes(kMiB, at));
    const Case cases[] = {{"3 x 1 MiB changed", changed}, {"first byte removed", oldBytes.mid(1)}};

    std::printf("%-22s %10s %10s %10s %10s %8s %12s %14s\n", "200 MiB file", "plan", "assemble", "patch", "md5sum",
                "ratio", "fetched", "cpu ours/md5");
    for (const Case& c : cases) {
        writeFile(published, c.newBytes);
        const blocks::BlockIndex index = blocks::indexFile(published).value();
        Cost reference, plan, both;
        QString fetched;
        for (int r = 0; r < runs; ++r) {
            keepBest(reference, measure([&] { md5sum(published); }, true));
            blocks::Plan made;
            const Cost planned = measure(
                [&] {
                    const auto p = blocks::planPatch(index, target);
                    if (!p)
                        qFatal("%s", qPrintable(p.error()));
                    made = *p;
                },
                false);
            writePart(part, c.newBytes, made);
            const Cost assembled = measure(
                [&] {
                    const auto digest = blocks::assemble(made, target, part);
                    if (!digest || *digest != index.md5)
                        qFatal("the patch did not give the new file: %s", qPrintable(digest.error()));
                },
                false);
            const Cost total{planned.wall + assembled.wall, planned.cpu + assembled.cpu, 0};
            if (total.wall < both.wall) {
                both = total;
                plan = planned;
            }
            fetched = QStringLiteral("%1 KiB").arg(made.missingBytes / 1024);
        }
        std::printf("%-22s %9.3fs %9.3fs %9.3fs %9.3fs %7.2fx %12s %14s\n", c.name, plan.wall, both.wall - plan.wall,
                    both.wall, reference.wall, both.wall / reference.wall, qPrintable(fetched),
                    qPrintable(cpuText(both, reference)));
        std::fflush(stdout);
    }

    Cost indexing, reference;
    for (int r = 0; r < runs; ++r) {
        keepBest(reference, measure([&] { md5sum(published); }, true));
        keepBest(indexing,
                 measure(
                     [&] {
                         if (const auto s = blocks::writeIndexFile(published, blocks::indexPathFor(published)); !s)
                             qFatal("%s", qPrintable(s.error()));
                     },
                     false));
    }
    std::printf("%-22s %9s %10s %9.3fs %9.3fs %7.2fx %12s %14s\n", "writing its index", "", "", indexing.wall,
                reference.wall, indexing.wall / reference.wall, "", qPrintable(cpuText(indexing, reference)));
    std::printf("\nload average at the end: %s\n", qPrintable(loadAverage()));
    return 0;
}
