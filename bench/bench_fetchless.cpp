// Prints what the launcher saves by fetching only bytes it does not hold, side by side with the
// fetch of everything (and one MD5 pass) measured in the same run:
// - shared: a second build sharing 80 % of its 3,000 files with a build the player holds, its
//   synchronisation against the same synchronisation into a fresh home (loopback);
// - patch: a 200 MiB archive with 1 MiB changed in each of three places, and the same archive
//   with its first byte removed, made from the older version (index, ranges, assembly, all of it)
//   against md5sum of the file;
// - far: the first patch through a 20 ms round trip at 50 Mbit/s, against fetching the file whole
//   through the same link.
// Every figure is the best of a few runs.
//   bench_fetchless [RUNS] [shared|patch|far ...]   runs per figure (default 3); parts (default all)
#include "blocks/BlockIndex.h"
#include "net/TFDThread.h"
#include "net/TransferEngine.h"

#include "support/Nginx.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

namespace {

using namespace bench;

// The bytes nginx sent since the log was last emptied.
qint64 sentBytes(const QString& log) {
    qint64 n = 0;
    for (const NginxLogged& l : readTimedLog(log))
        n += l.bytes;
    return n;
}

void emptyLog(const QString& log) {
    QFile::resize(log, 0);
}

void publish(const QString& path, const QByteArray& bytes) {
    writeFile(path, bytes);
    if (!blocks::writeIndexFile(path, path + QLatin1String(blocks::kIndexSuffix)).ok())
        qFatal("cannot index %s", qPrintable(path));
}

// One file fetched as the synchronisation fetches it, made from `older` where that is given.
struct Fetch {
    bool ok = false;
    bool patched = false;
    QString error;
};
// `digest` is the file's MD5, computed before the clock starts.
Fetch fetch(net::TransferEngine& engine, const QString& address, const QString& target, const QString& digest,
            qint64 size, const QString& older) {
    TFDThread transfer(target, address, engine);
    transfer.setKeepPart(true);
    transfer.setExpectedMD5(digest);
    if (!older.isEmpty())
        transfer.setOlderCopies({older}, size);
    QEventLoop loop;
    Fetch f;
    QObject::connect(&transfer, &TFDThread::OnEnd, &loop, &QEventLoop::quit);
    QObject::connect(&transfer, &TFDThread::OnError, &loop, [&](const QString& msg) {
        f.error = msg;
        loop.quit();
    });
    transfer.start();
    loop.exec();
    if (!f.error.isEmpty())
        return f;
    if (const platform::Status committed = transfer.commit(); !committed) {
        f.error = committed.error();
        return f;
    }
    f.ok = transfer.receivedMD5() == digest;
    f.patched = transfer.patched();
    if (!f.ok)
        f.error = QStringLiteral("the file's digest is not the expected one");
    return f;
}

QString percent(qint64 part, qint64 whole) {
    return QString::number(100.0 * double(part) / double(whole), 'f', 2) + u'%';
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int runs = qMax(1, args.value(0, QStringLiteral("3")).toInt());
    const QStringList parts = args.size() > 1 ? args.mid(1) : QStringList{"shared", "patch", "far"};
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/tw-bench-XXXXXX"));
    std::printf("machine: %s, %d logical CPUs\n", qPrintable(QSysInfo::prettyProductName()), QThread::idealThreadCount());
    std::printf("runs per figure: %d (best taken); load average at the start: %s\n\n", runs, qPrintable(loadAverage()));
    std::fflush(stdout);
    QList<Figure> figures;
    qsizetype shown = 0;
    const QString www = work.filePath(QStringLiteral("www"));
    const QString log = work.filePath(QStringLiteral("access.log"));

    // --- a second build sharing 80 % of its files ------------------------------------------------
    if (parts.contains(QLatin1String("shared"))) {
        QStringList tide, reef;
        qint64 reefBytes = 0;
        for (const QString& build : {QStringLiteral("tide"), QStringLiteral("reef")}) {
            QStringList& records = build == u"tide" ? tide : reef;
            for (int d = 0; d < 30; ++d)
                records.append(rec(QStringLiteral("dir"), {}, {}, QStringLiteral("d%1").arg(d), 0));
            for (int i = 0; i < 3000; ++i) {
                // Every fifth file of the second build is its own; the others are the first's.
                const bool own = build == u"reef" && i % 5 == 0;
                const QByteArray data = bytes(8 * 1024 + (i * 7919 % 64) * 1024, quint64(i) + (own ? 100000 : 0));
                const QString folder = QStringLiteral("d%1").arg(i % 30);
                const QString name = QStringLiteral("f%1.jar").arg(i);
                writeFile(www + u'/' + build + u'/' + folder + u'/' + name, data);
                records.append(rec(QStringLiteral("file"), md5(data), u'\\' + folder, name, data.size()));
                if (build == u"reef")
                    reefBytes += data.size();
            }
        }
        Nginx nginx(www, QStringLiteral("access_log %1 timed;").arg(log));
        if (!nginx.running())
            qFatal("nginx does not start: %s", qPrintable(nginx.errors()));
        const QString home = work.filePath(QStringLiteral("home"));
        SyncSettings tideSettings = syncSettings(home, nginx.url(QStringLiteral("/tide")));
        tideSettings.gameFolder = home + QStringLiteral("/data/tide/");
        SyncSettings reefSettings = syncSettings(home, nginx.url(QStringLiteral("/reef")));
        reefSettings.gameFolder = home + QStringLiteral("/data/reef/");
        const SyncRun held = synchronise(tideSettings, tide);
        if (!held.ok)
            qFatal("the first build does not synchronise: %s", qPrintable(held.error));
        const QByteArray cache = readAll(tideSettings.digestCacheFile);
        Cost everything, shared;
        qint64 sharedSent = 0;
        for (int r = 0; r < runs; ++r) {
            const QString fresh = work.filePath(QStringLiteral("fresh"));
            QDir(fresh).removeRecursively();
            SyncRun all;
            keepBest(everything, measure([&] { all = synchronise(syncSettings(fresh, reefSettings.clientLink), reef); }, false));
            QDir(reefSettings.gameFolder).removeRecursively();
            writeFile(reefSettings.digestCacheFile, cache);
            emptyLog(log);
            SyncRun second;
            const Cost c = measure([&] { second = synchronise(reefSettings, reef); }, false);
            if (!all.ok || !second.ok)
                qFatal("the second build does not synchronise: %s%s", qPrintable(all.error), qPrintable(second.error));
            if (c.wall < shared.wall)
                sharedSent = sentBytes(log);
            keepBest(shared, c);
        }
        QDir(work.filePath(QStringLiteral("fresh"))).removeRecursively();
        QDir(home).removeRecursively();
        figures.append({QStringLiteral("second build sharing 80 %: bytes fetched"), percent(sharedSent, reefBytes),
                        QStringLiteral("all ") + QString::number(reefBytes / kMiB) + QStringLiteral(" MiB"), QString(),
                        QStringLiteral("<= 21 %")});
        figures.append({QStringLiteral("second build sharing 80 %: time"), QString::number(shared.wall, 'f', 2) + QStringLiteral(" s"),
                        QStringLiteral("fetch all ") + QString::number(everything.wall, 'f', 2) + QStringLiteral(" s"),
                        ratio(shared.wall / everything.wall), QStringLiteral("<= 0.4x"), cpuText(shared, everything)});
        print(figures, shown);
        shown = figures.size();
    }

    // --- a large archive patched from its older version -----------------------------------------
    const QByteArray v1 = bytes(200 * kMiB, 11);
    QByteArray v2 = v1;
    for (const qint64 at : {20 * kMiB, 100 * kMiB + 12345, 180 * kMiB + 777})
        v2.replace(at, kMiB, bytes(kMiB, quint64(at)));
    const QByteArray shifted = v1.mid(1);
    const auto patchFigures = [&](const QString& label, const QByteArray& from, const QByteArray& to, const QString& extra,
                                  bool far) {
        QDir(www).removeRecursively();
        publish(www + QStringLiteral("/client/big.pak"), to);
        Nginx nginx(www, QStringLiteral("access_log %1 timed; %2").arg(log, extra));
        if (!nginx.running())
            qFatal("nginx does not start: %s", qPrintable(nginx.errors()));
        std::unique_ptr<Relay> relay;
        if (far)
            relay = std::make_unique<Relay>(QUrl(nginx.url()).port(), 20);
        const QString address = far ? relay->url(QStringLiteral("/client/big.pak")) : nginx.url(QStringLiteral("/client/big.pak"));
        const QString older = work.filePath(QStringLiteral("older.pak"));
        const QString target = work.filePath(QStringLiteral("game/big.pak"));
        QDir().mkpath(work.filePath(QStringLiteral("game")));
        // As in a synchronisation: the walk that found the file old read it (so the page cache holds
        // it) and set it aside, so the patched file takes a free name.
        writeFile(older, from);
        Cost reference, ours;
        qint64 sent = 0;
        net::TransferEngine engine;
        const QString digest = md5(to);
        for (int r = 0; r < (far ? 1 : runs); ++r) {
            if (far) {
                QFile::remove(target);
                keepBest(reference, measure([&] {
                    const Fetch f = fetch(engine, address, target, digest, to.size(), QString());
                    if (!f.ok)
                        qFatal("the whole fetch failed: %s", qPrintable(f.error));
                }, false));
            } else {
                keepBest(reference, measure([&] { run(QStringLiteral("md5sum"), {older}); }, true));
            }
            emptyLog(log);
            QFile::remove(target);
            Fetch f;
            const Cost c = measure([&] { f = fetch(engine, address, target, digest, to.size(), older); }, false);
            if (!f.ok || !f.patched)
                qFatal("the patch failed: %s", qPrintable(f.error.isEmpty() ? QStringLiteral("fetched whole") : f.error));
            if (c.wall < ours.wall)
                sent = sentBytes(log);
            keepBest(ours, c);
        }
        if (!far)
            figures.append({label + QStringLiteral(": bytes fetched"), percent(sent, to.size()),
                            QStringLiteral("all ") + QString::number(to.size() / kMiB) + QStringLiteral(" MiB"), QString(),
                            QStringLiteral("<= 3 %")});
        figures.append({label + QStringLiteral(": time"), QString::number(ours.wall, 'f', 3) + QStringLiteral(" s"),
                        (far ? QStringLiteral("whole ") : QStringLiteral("md5sum ")) + QString::number(reference.wall, 'f', 3) +
                            QStringLiteral(" s"),
                        ratio(ours.wall / reference.wall), far ? QStringLiteral("<= 0.2x") : QStringLiteral("<= 1.5x"),
                        cpuText(ours, reference)});
        print(figures, shown);
        shown = figures.size();
    };
    if (parts.contains(QLatin1String("patch"))) {
        patchFigures(QStringLiteral("200 MiB, 1 MiB changed in 3 places"), v1, v2, QString(), false);
        patchFigures(QStringLiteral("200 MiB, first byte removed"), v1, shifted, QString(), false);
    }
    if (parts.contains(QLatin1String("far")))
        patchFigures(QStringLiteral("the same at 20 ms and 50 Mbit/s"), v1, v2, QStringLiteral("limit_rate 6250k;"), true);

    std::printf("\nload average at the end: %s\n\n", qPrintable(loadAverage()));
    print(figures);
    return 0;
}
