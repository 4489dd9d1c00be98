// Faults injected into the whole flow: the launcher's headless front end as a child process, a
// scripted account server, the build's files served by a real nginx (behind a fault proxy of ours
// where the network is to misbehave), real files in temporary homes. Every case ends with a clear
// message, a launcher that works on the next start, and nothing lost.

#include "FaultNetwork.h"

#include "net/TFDThread.h"
#include "platform/AnsiCodec.h"
#include "sync/DigestCache.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace faults;

namespace {

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// A size-limited tmpfs on a folder, unmounted when the object goes.
struct SmallDisk {
    QString where;
    bool mounted = false;
    explicit SmallDisk(const QString& folder, const QString& size) : where(folder) {
        QDir().mkpath(folder);
        mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tidewrack-e2e", folder}) == 0;
    }
    bool resize(const QString& size) {
        return QProcess::execute("mount", {"-o", "remount,size=" + size, where}) == 0;
    }
    ~SmallDisk() {
        if (mounted)
            QProcess::execute("umount", {"-l", where});
    }
};

}  // namespace

class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The file server stops answering in the middle of the large mod: a short outage is carried by
    // the retries (and the part already fetched is continued, not fetched again); a long one ends
    // the queue naming the file, and the next synchronisation fetches only what is missing.
    void fileServerOutage_data() {
        QTest::addColumn<int>("outageMs");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("short") << 1500 << 0;
        QTest::newRow("long") << -1 << 5;
    }
    void fileServerOutage() {
        QFETCH(int, outageMs);
        QFETCH(int, exitCode);
        const qsizetype size = 4 << 20;
        Network net(size, {}, true);
        QVERIFY(net.running());
        Home home;
        net.proxy->setMode(FaultProxy::Mode::Cut, size / 3);
        net.proxy->onCut = [&] {
            net.proxy->refuse();
            net.proxy->setMode(FaultProxy::Mode::Pass);
            if (outageMs >= 0)
                QTimer::singleShot(outageMs, net.proxy.get(), [&] { net.proxy->listen(); });
        };
        const HeadlessRun::Outcome first = syncOnce(home, net.server.port());
        QCOMPARE(net.proxy->cuts(), 1);
        QVERIFY2(first.exitCode == exitCode, qPrintable(first.err));
        verifyNoDamagedFile(home, net.big);
        if (exitCode == 0) {
            QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
            // The retry continued the part: its request asked for the rest (206), not the whole.
            QStringList answers;
            for (const Network::Served& r : net.served())
                if (r.path.endsWith(kBig))
                    answers << QString::number(r.status);
            QVERIFY2(answers.contains("206"), qPrintable(answers.join(u' ')));
            return;
        }
        QVERIFY2(first.err.contains(kBig), qPrintable(first.err));
        QVERIFY2(first.err.contains(QStringLiteral("Не удалось загрузить файл")), qPrintable(first.err));
        QVERIFY(!QFile::exists(home.game("mods/" + kBig)));
        // The other files came through before the queue ended.
        QCOMPARE(readFile(home.game("mods/a.jar")), QByteArray("A-jar"));

        net.served();
        QVERIFY(net.proxy->listen());
        const HeadlessRun::Outcome second = syncOnce(home, net.server.port());
        QVERIFY2(second.exitCode == 0, qPrintable(second.err));
        QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
        // Only the large mod, and of it only what the first run had not kept (its part continued).
        QStringList fetched;
        for (const Network::Served& r : net.served())
            if (r.path.startsWith("/client/"))
                fetched << QStringLiteral("%1 %2").arg(r.path).arg(r.status);
        QCOMPARE(fetched, QStringList{"/client/mods/" + kBig + " 206"});
    }

    // A connection that goes quiet, or trickles a byte now and then, is ended by the stall limit
    // (shortened here; the launcher's is a minute) and the retry fetches the file. The transfer
    // engine itself, the way the queue drives it.
    void stallOrTrickle_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("limit");
        QTest::newRow("stall") << int(FaultProxy::Mode::Stall) << (64 << 10);
        QTest::newRow("trickle") << int(FaultProxy::Mode::Trickle) << 50;  // 20 bytes a second
    }
    void stallOrTrickle() {
        QFETCH(int, mode);
        QFETCH(int, limit);
        QTemporaryDir www;
        const QByteArray bytes = noise(512 << 10);
        PublishedBuild::write(www.filePath("x.jar"), bytes);
        Nginx nginx(www.path());
        QVERIFY(nginx.running());
        FaultProxy proxy(quint16(nginx.port()));
        proxy.setMode(FaultProxy::Mode(mode), limit, 1);
        net::TransferEngine engine;
        TransferPolicy policy;
        policy.retryPausesMs = {50};
        policy.stallMs = 1500;
        QTemporaryDir local;
        TFDThread t(local.filePath("x.jar"), proxy.url("/x.jar"), engine, policy);
        QSignalSpy end(&t, &TFDThread::OnEnd);
        QSignalSpy error(&t, &TFDThread::OnError);
        t.start();
        QVERIFY(QTest::qWaitFor([&] { return end.size() + error.size() > 0; }, 30000));
        QVERIFY2(error.isEmpty(), qPrintable(error.value(0).value(0).toString()));
        QCOMPARE(proxy.connections(), 2);
        QCOMPARE(readFile(local.filePath("x.jar")), bytes);
    }

    // The account server goes away between the session start and its file list (a restart): the
    // launcher logs in again by itself, asks for the list once more, and the synchronisation runs.
    // A server gone for good ends the run once the attempts are spent, as before the login.
    void serverGoneBeforeTheFileList_data() {
        QTest::addColumn<bool>("back");
        QTest::newRow("back at once") << true;
        QTest::newRow("gone for good") << false;
    }
    void serverGoneBeforeTheFileList() {
        QFETCH(bool, back);
        Network net(16 << 10);
        QVERIFY(net.running());
        const QString list = net.server.replies.take(QStringLiteral("filelist"));
        connect(&net.server.m_server, &TCSocket::OnRead, this, [&] {
            if (net.server.named(QStringLiteral("filelist")).isEmpty() ||
                net.server.replies.contains(QStringLiteral("filelist")))
                return;
            net.server.replies.insert(QStringLiteral("filelist"), list);
            if (back)
                net.server.drop();
            else
                QTimer::singleShot(0, &net.server, [&] { net.server.m_server.setActive(false); });
        });
        Home home;
        auto run = Sync::start(home, net.server.port(), {"--connect-attempts", "1"});
        QVERIFY2(run->finish(60000), qPrintable(QString::fromUtf8(run->process.readAllStandardError())));
        QVERIFY2(run->err.contains(QStringLiteral("Сервер перезагрузился.")), qPrintable(run->err));
        if (!back) {
            QVERIFY2(run->exitCode == 3, qPrintable(run->err));
            QVERIFY2(run->err.contains(QStringLiteral("Не удалось соединиться с сервером")), qPrintable(run->err));
            return;
        }
        QVERIFY2(run->exitCode == 0, qPrintable(run->err));
        QCOMPARE(net.server.named(QStringLiteral("auth")).size(), 2);
        QCOMPARE(net.server.named(QStringLiteral("filelist")).size(), 2);
        QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
    }

    // A file whose bytes are not the ones the list names (changed on the server) is refused: the
    // page names it, and nothing of it lands under its name.
    void tamperedOnTheServer() {
        Network net(64 << 10);
        QVERIFY(net.running());
        PublishedBuild::write(net.build.www.filePath("client/mods/" + kBig), noise(64 << 10, 99));
        Home home;
        const HeadlessRun::Outcome run = syncOnce(home, net.server.port());
        QVERIFY2(run.exitCode == 5, qPrintable(run.err));
        QVERIFY2(run.err.contains(kBig), qPrintable(run.err));
        QVERIFY(!QFile::exists(home.game("mods/" + kBig)));
        // Mended on the server, the next synchronisation completes.
        PublishedBuild::write(net.build.www.filePath("client/mods/" + kBig), net.big);
        const HeadlessRun::Outcome again = syncOnce(home, net.server.port());
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
    }

    // A launcher killed in the middle of a transfer leaves its part under the temporary name only;
    // a second launcher on the same home meanwhile says that one is running and writes nothing;
    // the next start completes the build, continuing the part.
    void killedInTheMiddleOfASynchronisation() {
        const qsizetype size = 6 << 20;
        Network net(size, QStringLiteral("location = /client/mods/%1 { limit_rate 1m; }").arg(kBig));
        QVERIFY(net.running());
        Home home;
        auto first = Sync::start(home, net.server.port());
        const QString part = home.game("mods/" + kBig + ".part");
        QVERIFY2(QTest::qWaitFor([&] { return QFileInfo(part).size() > (1 << 20); }, 60000),
                 qPrintable(QString::fromUtf8(first->process.readAllStandardError())));
        const QByteArray settings = readFile(home.settings());

        const HeadlessRun::Outcome second = syncOnce(home, net.server.port());
        QCOMPARE(second.exitCode, 8);
        QVERIFY2(second.err.contains(QStringLiteral("Лаунчер уже запущен")), qPrintable(second.err));
        QCOMPARE(net.server.named("auth").size(), 1);

        ::kill(pid_t(first->process.processId()), SIGKILL);
        QVERIFY(first->process.waitForFinished(10000));
        verifyNoDamagedFile(home, net.big);
        QVERIFY(!QFile::exists(home.game("mods/" + kBig)));
        QCOMPARE(readFile(home.settings()), settings);
        const qint64 kept = QFileInfo(part).size();
        QVERIFY(kept > 0);

        // nginx logs the killed run's request once it notices the connection gone; it must not be
        // counted with the next run's.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const Network::Served& r : net.served())
                    if (r.path.endsWith(kBig))
                        return true;
                return false;
            },
            15000));
        const HeadlessRun::Outcome next = syncOnce(home, net.server.port());
        QVERIFY2(next.exitCode == 0, qPrintable(next.err));
        QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
        QVERIFY(!QFile::exists(part));
        // Only the rest came (nginx is slow enough here for its own count to be what arrived).
        qint64 bigBytes = 0;
        QStringList answers;
        for (const Network::Served& r : net.served()) {
            if (r.path.endsWith(kBig)) {
                bigBytes += r.bytes;
                answers << QString::number(r.status);
            }
        }
        QCOMPARE(answers, QStringList{"206"});
        QVERIFY2(bigBytes <= size - kept + (64 << 10), qPrintable(QStringLiteral("%1 of %2").arg(bigBytes).arg(size)));
    }

    // The disk fills up while a file is fetched, or while an archive is unpacked: the page names
    // the file and the system's reason, no partial file has a real name, the settings are intact,
    // and once there is room the next synchronisation finishes.
    void diskFull_data() {
        QTest::addColumn<bool>("unpacking");
        QTest::newRow("download") << false;
        QTest::newRow("unpacking") << true;
    }
    void diskFull() {
        QFETCH(bool, unpacking);
        if (!runningAsRoot())
            QSKIP("a full disk is a size-limited tmpfs, which only root can mount here");
        const QByteArray zeros(6 << 20, '\0');
        const QByteArray archive = ZipWriter().file("world/region.bin", zeros).bytes();
        const QStringList records =
            unpacking ? QStringList{PublishedBuild::rec("file", PublishedBuild::md5(archive), "\\mods", "huge+.zip",
                                                        QString::number(archive.size()))}
                      : QStringList{};
        Network net(unpacking ? (64 << 10) : (6 << 20), {}, false, records);
        if (unpacking)
            PublishedBuild::write(net.build.www.filePath("client/mods/huge+.zip"), archive);
        QVERIFY(net.running());
        Home home;
        SmallDisk disk(home.path(), QStringLiteral("3m"));
        if (!disk.mounted)
            QSKIP("mount -t tmpfs failed (no mount rights in this container)");
        HeadlessRun::pointHomeAt(home.path(), net.server.port());
        HeadlessRun first(home.path(), {"--offline", "--list"});  // writes the settings' defaults
        QVERIFY(first.finish());
        const QByteArray settings = readFile(home.settings());

        const HeadlessRun::Outcome full = syncOnce(home, net.server.port());
        QVERIFY2(full.exitCode == 5, qPrintable(full.err));
        if (unpacking) {
            QVERIFY2(full.err.contains(QStringLiteral("huge+.zip")), qPrintable(full.err));
        } else {
            // Fetched ahead, the large file may take the last room while an earlier file of the list
            // is written: the page names whichever file's write the disk refused.
            static const QRegularExpression named(
                QStringLiteral("Не удалось загрузить файл\n([^\n]+)\n[\\s\\S]*запись не удалась: \\1\\.part: "));
            QVERIFY2(named.match(full.err).hasMatch(), qPrintable(full.err));
        }
        QVERIFY2(full.err.contains(unpacking ? QStringLiteral("Не удалось распаковать архив")
                                             : QStringLiteral("Не удалось загрузить файл")),
                 qPrintable(full.err));
        // The kernel's reason in the player's language; unpacking may stop before writing, on its
        // own look at the free space.
        QVERIFY2(full.err.contains(unpacking ? QStringLiteral("места на диске") : QStringLiteral("на диске нет места")),
                 qPrintable(full.err));
        QVERIFY2(!full.err.contains(QStringLiteral("Unknown error")), qPrintable(full.err));
        verifyNoDamagedFile(home, net.big);
        QVERIFY(!QFile::exists(home.game("mods/world/region.bin")));
        // Whole: every line it had is there but the account's (the login is stored), nothing set aside.
        const QByteArray after = readFile(home.settings());
        for (const QByteArray& line : settings.split('\n'))
            if (!line.startsWith("login=") && !line.startsWith("NickName=") && !line.startsWith("UUID="))
                QVERIFY2(after.contains(line), line.constData());
        QVERIFY(!QFile::exists(home.settings() + ".bad"));
        // The digest cache as the run wrote it before the disk filled up (or none): never damaged.
        const QString cache = home.path("TidewrackLauncher/digests.cache");
        DigestCache digests(cache);
        QCOMPARE(digests.load(), QString());
        QVERIFY(!QFile::exists(cache + ".bad"));

        QVERIFY(disk.resize(QStringLiteral("64m")));
        const HeadlessRun::Outcome room = syncOnce(home, net.server.port());
        QVERIFY2(room.exitCode == 0, qPrintable(room.err));
        QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
        if (unpacking)
            QCOMPARE(readFile(home.game("mods/world/region.bin")), zeros);
    }

    // A settings file that holds no settings (random bytes, text without a section) is moved aside
    // with a word to the player, and a fresh one is written; a file merely cut short is read as far
    // as it goes and kept.
    void unreadableSettings_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("setAside");
        QTest::newRow("random bytes") << noise(4096, 3) << true;
        QTest::newRow("text without a section") << QByteArray("just some words\r\nand more\r\n") << true;
        QTest::newRow("cut short") << QByteArray("[application]\r\nmaxmemory=3\r\nServerHo") << false;
        QTest::newRow("binary lines around a section")
            << (QByteArray("x\0\x01y\r\n", 6) + "[application]\r\nmaxmemory=3\r\n" + noise(64, 8)) << false;
        QTest::newRow("lone CR line ends") << QByteArray("[application]\rmaxmemory=3\r") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void unreadableSettings() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, setAside);
        Home home;
        PublishedBuild::write(home.settings(), bytes);
        HeadlessRun run(home.path(), {"--offline", "--list"});
        QVERIFY(run.finish());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QString aside = home.settings() + ".bad";
        QCOMPARE(QFile::exists(aside), setAside);
        QCOMPARE(run.err.contains(QStringLiteral("не прочитан")), setAside);
        if (setAside) {
            QVERIFY2(run.err.contains(aside), qPrintable(run.err));
            QCOMPARE(readFile(aside), bytes);
        } else {
            // Read as far as it goes: every line it had is still there, the stored value kept.
            const QByteArray now = readFile(home.settings());
            for (const QByteArray& line : bytes.split('\n'))
                QVERIFY2(now.contains(line.trimmed()), line.constData());
        }
        const QByteArray written = readFile(home.settings());
        QVERIFY(written.contains("[application]"));
        // The next start finds a file it understands: no word, nothing appended.
        HeadlessRun again(home.path(), {"--offline", "--list"});
        QVERIFY(again.finish());
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY2(!again.err.contains(QStringLiteral("не прочитан")), qPrintable(again.err));
        QCOMPARE(readFile(home.settings()), written);
        QVERIFY(!QFile::exists(home.settings() + ".bad.2"));
    }

    // A build's settings file of garbage: the build is not taken for one stored with defaults; the
    // file is moved aside with a word, and the build is stored afresh by its next synchronisation.
    // One cut short is read as far as it goes, kept where it is, and written whole again.
    void unreadableBuildSettings_data() {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("garbage") << true;
        QTest::newRow("cut short") << false;
    }
    void unreadableBuildSettings() {
        QFETCH(bool, garbage);
        Network net(16 << 10);
        QVERIFY(net.running());
        Home home;
        // A run that goes on to the game (here: prints its command) stores the build's settings.
        const HeadlessRun::Outcome stored = syncOnce(home, net.server.port(), {"--print-launch-command"});
        QVERIFY2(stored.exitCode == 0, qPrintable(stored.err));
        const QString file = home.path("TidewrackLauncher/tide/tide.ini");
        const QByteArray whole = readFile(file);
        QVERIFY(whole.contains("[tide]"));
        const QByteArray bytes = garbage ? noise(2048, 4) : whole.left(whole.indexOf("\r\nName=") + 4);
        PublishedBuild::write(file, bytes);

        HeadlessRun offline(home.path(), {"--offline", "--list"});
        QVERIFY(offline.finish());
        QVERIFY2(offline.exitCode == 0, qPrintable(offline.err));
        QCOMPARE(offline.err.contains(QStringLiteral("Файл настроек сборки")) &&
                     offline.err.contains(QStringLiteral("не прочитан")),
                 garbage);
        if (garbage) {
            QCOMPARE(readFile(file + ".bad"), bytes);
        } else {
            QVERIFY(!QFile::exists(file + ".bad"));
            QCOMPARE(readFile(file), bytes);
            QVERIFY2(offline.out.startsWith(QStringLiteral("tide\t")), qPrintable(offline.out));
        }

        const HeadlessRun::Outcome again = syncOnce(home, net.server.port(), {"--print-launch-command"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        // Whole again; a line cut in two is no line of ours, and stays as it was.
        const QByteArray rewritten = readFile(file);
        for (const QByteArray& line : whole.split('\n'))
            QVERIFY2(rewritten.contains(line), line.constData());
        QVERIFY(rewritten.startsWith(garbage ? QByteArray("[tide]") : bytes));
        HeadlessRun listed(home.path(), {"--offline", "--list"});
        QVERIFY(listed.finish());
        QVERIFY2(listed.exitCode == 0 && !listed.err.contains(QStringLiteral("не прочитан")), qPrintable(listed.err));
        QVERIFY2(listed.out.contains(QStringLiteral("Tide")), qPrintable(listed.out));
    }

    // A mod changed by hand with its modification time put back. The digest cache trusts a digest
    // only while size, modification time, change time, inode and device are what they were when it
    // was hashed, at least the settle time after the file's last change: the change time (which no
    // player can put back) or the inode (a file renamed over it) gives the change away to a plain
    // synchronisation, and --verify-all reads every file whatever the cache says.
    void tamperedLocally_data() {
        QTest::addColumn<bool>("byRename");
        QTest::addColumn<bool>("verifyAll");
        QTest::newRow("rewritten in place") << false << false;
        QTest::newRow("renamed over it") << true << false;
        QTest::newRow("rewritten, --verify-all") << false << true;
    }
    void tamperedLocally() {
        QFETCH(bool, byRename);
        QFETCH(bool, verifyAll);
        Network net(16 << 10);
        QVERIFY(net.running());
        Home home;
        QCOMPARE(syncOnce(home, net.server.port()).exitCode, 0);
        // Past the settle time, a second run hashes every file again and its digests are trusted.
        QTest::qWait(int(DigestCache::kSettleNs / 1'000'000) + 200);
        QCOMPARE(syncOnce(home, net.server.port()).exitCode, 0);
        QVERIFY(QFileInfo(home.path("TidewrackLauncher/digests.cache")).size() > 0);

        const QString mod = home.game("mods/a.jar");
        const QDateTime modified = QFileInfo(mod).lastModified().toUTC();
        const QString written = byRename ? mod + ".new" : mod;
        {
            QFile f(written);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write("X-jar"), 5);
            QVERIFY(f.flush());  // or the close would write, and stamp the file, after the time is put back
            QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        if (byRename)
            QVERIFY(::rename(QFile::encodeName(written).constData(), QFile::encodeName(mod).constData()) == 0);
        QCOMPARE(QFileInfo(mod).lastModified().toUTC(), modified);

        const HeadlessRun::Outcome run =
            syncOnce(home, net.server.port(), verifyAll ? QStringList{"--verify-all"} : QStringList{});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(readFile(mod), QByteArray("A-jar"));
    }

    // A digest cache of garbage, or one cut short, is no reason to fail: the synchronisation reads
    // the files again. What it could not read is kept aside with a line in the log, not written over.
    void damagedDigestCache_data() {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("garbage") << true;
        QTest::newRow("cut short") << false;
    }
    void damagedDigestCache() {
        QFETCH(bool, garbage);
        Network net(64 << 10);
        QVERIFY(net.running());
        Home home;
        const QString cache = home.path("TidewrackLauncher/digests.cache");
        QByteArray bytes = noise(4096, 5);
        if (!garbage) {
            QCOMPARE(syncOnce(home, net.server.port()).exitCode, 0);
            bytes = readFile(cache);
            QVERIFY(bytes.size() > 16);
            bytes.chop(bytes.size() / 3);
        }
        PublishedBuild::write(cache, bytes);
        const HeadlessRun::Outcome run = syncOnce(home, net.server.port());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
        QCOMPARE(readFile(cache + ".bad"), bytes);
        const QString log = platform::fromAnsi(readFile(home.path("log/errors.log")));  // the settings' code page
        QVERIFY2(log.contains(QStringLiteral("Кэш контрольных сумм %1 не прочитан").arg(cache)), qPrintable(log));
        // Written afresh, and read by the next run without a word.
        DigestCache fresh(cache);
        QCOMPARE(fresh.load(), QString());
        QVERIFY(QFile::exists(cache));
        const HeadlessRun::Outcome again = syncOnce(home, net.server.port());
        QVERIFY2(again.exitCode == 0, qPrintable(again.err));
        QVERIFY(!QFile::exists(cache + ".bad.2"));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
