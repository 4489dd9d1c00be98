/*
 * Runs whole synchronisations of a generated build against local servers and checks the files left
 * on disk, the progress reports, the failure reason, the error log and the archives held. Most
 * tests follow one path: publish a build, lay out an older local copy, pass a list of records and
 * settings to a fresh SyncTask, wait for it to finish, then compare folder trees. The local copy
 * has to be in place before the task starts, because the task decides from it what to keep, delete
 * and fetch. The last test reaches the same synchronisation through the launcher itself, with a
 * scripted server and a recording view.
 */
#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "game/FileHolds.h"
#include "platform/AnsiCodec.h"
#include "protocol/LauncherController.h"
#include "shell/ErrorReporter.h"
#include "sync/SyncTask.h"

#include "RecordingView.h"
#include "TestHome.h"
#include "integration/sync/ScriptedHttp.h"
#include "support/PublishedBuild.h"
#include "support/ScriptedCore.h"
#include "support/Undeletable.h"

#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// One synchronisation of the build "tide" in a fresh home, run to its end.
struct Sync {
    // Declared first because the members below take their paths from it. It is also destroyed
    // last, after the task and the reporter that work inside it.
    QTemporaryDir home;
    ErrorReporter reporter{home.path() + u'/'};
    game::HeldFiles blocked;  // the game archives held, as the launcher's BlockedGameFiles
    // The three paths build on one another in declaration order, so reordering them would read a
    // string not yet initialised. The game ends up in TidewrackLauncher/tide/.minecraft under the
    // home.
    QString appData = home.filePath("TidewrackLauncher");
    QString build = appData + "/tide";
    QString game = build + "/.minecraft";
    // The reports of the latest run in the order they arrived; run() clears them first.
    QList<TaskProgress> progress;
    // Declared last so that it is destroyed first, while the reporter and the held files it refers
    // to still exist.
    std::unique_ptr<SyncTask> task;

    // Creates the whole chain of folders down to the game folder, so tests that skip
    // prepareLocal() still start from an existing, empty one.
    Sync() { QDir().mkpath(game); }

    // Settings that point at the published build and this home. The game folder carries a trailing
    // slash while appData does not. Tests that need another address or stall time change the
    // returned copy before run().
    SyncSettings settings(const PublishedBuild& b) {
        SyncSettings s;
        s.gameFolder = game + u'/';
        s.appData = appData;
        s.clientLink = b.clientLink();
        s.jreVersion = PublishedBuild::kRuntimeFolder;
        s.is64Bit = true;
        // The callback keeps a pointer to this Sync, so the settings must not be used after it is
        // gone. Only paths that isGameArchive() accepts reach the holder; for others a default
        // Status is returned and nothing is held.
        s.holdFile = [this](const QString& path) {
            return game::isGameArchive(path) ? blocked.hold(path) : platform::Status();
        };
        s.digestCacheFile = appData + "/digests.cache";
        // Two retries with pauses of a few milliseconds, so tests of failing transfers don't wait
        // long.
        s.transfer.retryPausesMs = {10, 20};
        return s;
    }

    // Returns whether the task finished within a minute, not whether it succeeded; callers check
    // state() themselves. Each call replaces the previous task, so a second run starts with new
    // lists and counters but finds the files the first one left.
    bool run(const QStringList& records, const SyncSettings& settings) {
        progress.clear();
        task = std::make_unique<SyncTask>(records, settings, reporter);
        // Connected before start(), so reports sent while the task is starting are recorded too.
        QObject::connect(task.get(), &Task::progressChanged, [this](const TaskProgress& p) { progress.append(p); });
        task->start();
        return QTest::qWaitFor([this] { return task->isFinished(); }, 60000);
    }

    // Reduces the reports to the sequence of steps by dropping immediate repeats. An action that
    // returns after another one is listed again: A, A, B, A gives A, B, A.
    QStringList actions() const {
        QStringList out;
        for (const TaskProgress& p : progress)
            if (out.isEmpty() || out.last() != p.action)
                out.append(p.action);
        return out;
    }
    // As actions(), but reports without an item are skipped before the comparison. An item
    // interrupted by such reports therefore still counts once: a.jar, nothing, a.jar gives a
    // single a.jar.
    QStringList items() const {
        QStringList out;
        for (const TaskProgress& p : progress)
            if (!p.item.isEmpty() && (out.isEmpty() || out.last() != p.item))
                out.append(p.item);
        return out;
    }
    QStringList archives() const {
        QStringList out;
        for (const TaskProgress& p : progress)
            if (!p.archive.isEmpty() && (out.isEmpty() || out.last() != p.archive))
                out.append(p.archive);
        return out;
    }
    // A log that cannot be opened reads as an empty string, so comparing with QString() also
    // accepts a log that was never created. The bytes are decoded with the platform's ANSI codec,
    // which the Cyrillic messages need.
    QString errorsLog() const {
        QFile f(home.filePath("log/errors.log"));
        return f.open(QIODevice::ReadOnly) ? platform::fromAnsi(f.readAll()) : QString();
    }
    // Covers the entire home rather than just the game folder, so a before and after comparison
    // also notices files that appear beside it.
    QStringList all() const { return PublishedBuild::tree(home.path()); }
};

}  // namespace

// Each test builds its own server and home, so none depends on files left by another. A slot whose
// name ends in _data supplies the rows for the slot of the same name, which runs once for each
// row.
class TestSyncTask : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void synchronisesAGeneratedBuild() {
        PublishedBuild b;
        QVERIFY(b.running());
        Sync s;
        // Gives the task an older installation to work on, so one run has to keep, replace, delete
        // and fetch files.
        PublishedBuild::prepareLocal(s.game, s.appData);
        QVERIFY(s.run(b.records, s.settings(b)));
        QVERIFY2(s.task->state() == Task::State::Succeeded, qPrintable(s.task->failReason()));

        QCOMPARE(PublishedBuild::tree(s.build), PublishedBuild::expectedGame());
        // The runtime lies beside the build folder under appData, together with other files, so
        // its entries are looked up one by one instead of comparing the whole tree.
        const QStringList data = PublishedBuild::tree(s.appData);
        for (const QString& p : PublishedBuild::expectedRuntime())
            QVERIFY2(data.contains(p), qPrintable(p));
        // Files of the old runtime must not survive among those of the new one.
        QVERIFY(!data.contains("java64/jre8/old.txt"));
        QVERIFY(QFileInfo(s.appData + "/java64/jre8/bin/java").isExecutable());
        QCOMPARE(readFile(s.game + "/mods/b.jar"), QByteArray("B-jar new"));
        // The player's own version of this file stays, whereas b.jar above was replaced by the
        // published one.
        QCOMPARE(readFile(s.game + "/config/options.txt"), QByteArray("mine"));
        QCOMPARE(readFile(s.game + "/my files/name with blanks.txt"), QByteArray("blanks"));

        // The steps in order; the list's statuses give the count first.
        const QStringList actions = s.actions();
        // The list has 15 records. Entry 0 is the step without a count, entries 1 to 15 count the
        // records, and entry 16 is therefore the first step after the list.
        QCOMPARE(actions.first(), QStringLiteral("Обработка списка файлов"));
        QCOMPARE(actions.at(1), QStringLiteral("Обработка списка файлов (15/1)"));
        QCOMPARE(actions.at(15), QStringLiteral("Обработка списка файлов (15/15)"));
        // Compares the whole remainder, so an additional step after the transfers would fail here
        // as well.
        QCOMPARE(actions.mid(16), (QStringList{"Подготовка каталогов", "Формирование списка загрузки", "Загрузка"}));
        // One fetch at a time, in list order; the runtime shows as Lib64.jar.
        QCOMPARE(s.items(), (QStringList{"a.jar", "b.jar", "opt.jar.dis", "pack+.zip", "user.cfg%",
                                         "name with blanks.txt", "Lib64.jar", "assets.zip"}));
        QCOMPARE(s.archives(), (QStringList{"pack+.zip", "jre.zip", "assets.zip"}));
        const TaskProgress& last = s.progress.last();
        // Eight matches the eight names expected from items() above.
        QCOMPARE(last.itemsDone, 8);
        QCOMPARE(last.itemCount, 8);
        QCOMPARE(last.bytesDone, last.bytesTotal);
        // The task's own byte counters must agree with those in the last report.
        QCOMPARE(s.task->CurDownloadSize(), s.task->DownloadSize());
        QVERIFY(last.archive.isEmpty());
        // The kept and the fetched game archives are held; a "+" zip and a disabled mod are not.
        QStringList held = s.blocked.paths();
        // Sorted because the order in which archives are held is not part of what is checked.
        held.sort();
        QCOMPARE(held, (QStringList{s.game + "/mods/a.jar", s.game + "/mods/b.jar", s.game + "/mods/c.jar"}));
        QCOMPARE(s.errorsLog(), QString());

        // Again with the same list: nothing is fetched, and what the "+" archive brought goes.
        s.blocked.release();
        // run() creates a new SyncTask, so the download list checked below belongs to this second
        // pass alone.
        QVERIFY(s.run(b.records, s.settings(b)));
        QVERIFY2(s.task->state() == Task::State::Succeeded, qPrintable(s.task->failReason()));
        QVERIFY(s.task->DownloadList().isEmpty());
        QCOMPARE(PublishedBuild::tree(s.build), PublishedBuild::expectedGameAfterSecondRun());
    }

    // A game archive another program holds for itself is not held, the log says which, and the
    // synchronisation goes on.
    void aFileThatCannotBeHeldIsSkippedAndLogged() {
        PublishedBuild b;
        Sync s;
        PublishedBuild::prepareLocal(s.game, s.appData);
        // An flock belongs to the open file description, so a lock taken through this descriptor
        // conflicts with the launcher's own even within one process. The descriptor has to stay
        // open until the run has ended, since closing it drops the lock.
        const int fd = ::open(QFile::encodeName(s.game + "/mods/c.jar").constData(), O_RDONLY | O_CLOEXEC);
        // Also catches a failed open: flock() on -1 returns -1, and the test stops before proving
        // nothing.
        QCOMPARE(::flock(fd, LOCK_EX), 0);
        QVERIFY(s.run(b.records, s.settings(b)));
        ::close(fd);
        QVERIFY2(s.task->state() == Task::State::Succeeded, qPrintable(s.task->failReason()));
        QVERIFY2(s.errorsLog().contains(QStringLiteral("Файл игры не удержан: ") + s.game + "/mods/c.jar"),
                 qPrintable(s.errorsLog()));
        QStringList held = s.blocked.paths();
        held.sort();
        // c.jar is missing from the held set only; the other two archives are held as usual.
        QCOMPARE(held, (QStringList{s.game + "/mods/a.jar", s.game + "/mods/b.jar"}));
    }

    // With no records every local file counts as stale, so the task succeeds and leaves the game
    // folder without entries. That makes an unexpected empty list destructive, which the launcher
    // test below relies on.
    void anEmptyListEmptiesTheGameFolder() {
        PublishedBuild b;
        Sync s;
        PublishedBuild::prepareLocal(s.game, s.appData);
        QVERIFY(s.run({}, s.settings(b)));
        QCOMPARE(s.task->state(), Task::State::Succeeded);
        QCOMPARE(PublishedBuild::tree(s.game), QStringList{});
    }

    // Each row adds one record that refuses the whole list: nothing is deleted, nothing fetched.
    void aRefusedListTouchesNothing_data() {
        QTest::addColumn<QString>("record");
        // The rows use a well-formed digest, so the defect each row is named after is the reason
        // for the refusal.
        const QString md5 = PublishedBuild::md5("x");
        QTest::newRow("parent step") << PublishedBuild::rec("file", md5, "\\..\\..\\..", "evil.jar", "1");
        QTest::newRow("absolute path") << PublishedBuild::rec("file", md5, "/tmp", "evil.jar", "1");
        QTest::newRow("separator in a name") << PublishedBuild::rec("file", md5, "\\mods", "..\\..\\evil.jar", "1");
        // Nothing has to answer at this address, because the record must be refused before a
        // connection is tried.
        QTest::newRow("runtime name with folders")
            << PublishedBuild::rec("jre64", md5, "http://127.0.0.1:1/j.zip", "../../evil", "1");
        QTest::newRow("malformed size") << PublishedBuild::rec("file", md5, "\\mods", "a.jar", "ten");
        // Written out by hand because rec() takes five values. This record has kind, digest,
        // folder and name but lacks the size.
        QTest::newRow("four sub-fields") << QStringLiteral("file<:>%1<:>\\mods<:>a.jar").arg(md5);
    }
    void aRefusedListTouchesNothing() {
        QFETCH(QString, record);
        PublishedBuild b;
        Sync s;
        PublishedBuild::prepareLocal(s.game, s.appData);
        // Taken after prepareLocal(), so the comparison at the end covers exactly what the task
        // did.
        const QStringList before = s.all();
        // The bad record comes last, after 15 valid ones, which is why the reason names record 16.
        // Nothing may have happened for the valid ones by then, so the whole list has to be
        // checked before the first file is touched.
        QVERIFY(s.run(b.records + QStringList{record}, s.settings(b)));
        QCOMPARE(s.task->state(), Task::State::Failed);
        QVERIFY2(s.task->failReason().startsWith(QStringLiteral("Список файлов сборки отклонён.<br />Запись 16: ")),
                 qPrintable(s.task->failReason()));
        QCOMPARE(s.all(), before);
        QCOMPARE(s.blocked.size(), 0);
    }

    // Two stale entries resist deletion, one a plain file and one deep inside a folder. The task
    // must still delete what it can, log both failures and stop before it works out what to
    // download.
    void staleEntriesThatStayStopBeforeAnyFetch() {
        PublishedBuild b;
        Sync s;
        PublishedBuild::prepareLocal(s.game, s.appData);
        Undeletable file(s.game + "/stray.txt");
        Undeletable inFolder(s.game + "/junk/deep/file");
        if (!file.ok() || !inFolder.ok())
            QSKIP("cannot make a file undeletable here");
        QVERIFY(s.run(b.records, s.settings(b)));
        QCOMPARE(s.task->state(), Task::State::Failed);
        const QString fileError = QStringLiteral("Error delete file<br />") + s.game + "/stray.txt";
        // The folder's error names the top folder junk, not the file inside that blocks it.
        const QString dirError = QStringLiteral("Error delete dir<br />") + s.game + "/junk";
        // Every failure is logged, the last one in walk order is the reason shown.
        QVERIFY2(s.task->failReason() == fileError || s.task->failReason() == dirError,
                 qPrintable(s.task->failReason()));
        // Either error may be the reason shown, depending on walk order, so the log is searched
        // for whichever one was not.
        QVERIFY2(s.errorsLog().contains(fileError == s.task->failReason() ? dirError : fileError),
                 qPrintable(s.errorsLog()));
        // The others went; nothing was fetched.
        QVERIFY(!QFileInfo::exists(s.game + "/.hidden"));
        // A listed file that was not there before: had any fetch begun, it would exist.
        QVERIFY(!QFileInfo::exists(s.game + "/mods/a.jar"));
        QVERIFY(!s.actions().contains(QStringLiteral("Формирование списка загрузки")));
    }

    // The runtime is the seventh of eight items fetched, after "name with blanks.txt" and before
    // assets.zip. A leftover that cannot be deleted fails that item alone, so the files fetched
    // earlier remain.
    void aRuntimeFolderThatCannotBeClearedStopsTheQueue() {
        PublishedBuild b;
        Sync s;
        PublishedBuild::prepareLocal(s.game, s.appData);
        Undeletable old(s.appData + "/java64/jre8/old.txt");
        if (!old.ok())
            QSKIP("cannot make a file undeletable here");
        QVERIFY(s.run(b.records, s.settings(b)));
        QCOMPARE(s.task->failReason(),
                 QStringLiteral("Не удалось произвести обновление системы.<br />Код ошибки : 6412"));
        // What came before the runtime in the list was fetched, nothing after it.
        QVERIFY(QFileInfo::exists(s.game + "/my files/name with blanks.txt"));
        // The old folder is cleared before the archive is requested, so no runtime archive may be
        // left either.
        QVERIFY(!QFileInfo::exists(s.appData + "/java64/jre.zip"));
        QVERIFY(!QFileInfo::exists(s.appData + "/assets.zip"));
    }

    void aFailedTransferStopsTheQueueAndNamesTheFile() {
        PublishedBuild b;
        Sync s;
        const QString md5 = PublishedBuild::md5("x");
        // The missing file stands between two good ones, so the test sees both what was fetched
        // before the failure and what must not be fetched after it. Its digest does not matter,
        // since a 404 brings no file to check.
        const QStringList records = {PublishedBuild::rec("dir", "", "", "mods", "0"), b.record("a.jar"),
                                     PublishedBuild::rec("file", md5, "\\mods", "missing.jar", "1"), b.record("b.jar")};
        QVERIFY(s.run(records, s.settings(b)));
        QCOMPARE(s.task->state(), Task::State::Failed);
        QVERIFY2(s.task->failReason().contains(s.game + "/mods/missing.jar"), qPrintable(s.task->failReason()));
        QVERIFY2(s.task->failReason().contains("HTTP 404"), qPrintable(s.task->failReason()));
        QCOMPARE(PublishedBuild::tree(s.game), (QStringList{"mods/", "mods/a.jar"}));
    }

    // What arrives must be what the list's digest says: a file changed on its way (or on the file
    // server) is removed and stops the synchronisation before the game could run it. The digest's
    // letter case is not what decides.
    void aFetchedFileMustMatchItsListedDigest_data() {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("matches") << PublishedBuild::md5("A-jar") << true;
        QTest::newRow("matches in lower case") << PublishedBuild::md5("A-jar").toLower() << true;
        QTest::newRow("another file's digest") << PublishedBuild::md5("tampered") << false;
    }
    void aFetchedFileMustMatchItsListedDigest() {
        QFETCH(QString, listed);
        QFETCH(bool, accepted);
        PublishedBuild b;
        Sync s;
        // b.jar follows the file under test, so in the mismatching row its absence shows that the
        // queue stopped as well.
        const QStringList records = {PublishedBuild::rec("dir", "", "", "mods", "0"),
                                     PublishedBuild::rec("file", listed, "\\mods", "a.jar", "5"), b.record("b.jar")};
        QVERIFY(s.run(records, s.settings(b)));
        if (accepted) {
            QVERIFY2(s.task->state() == Task::State::Succeeded, qPrintable(s.task->failReason()));
            QCOMPARE(PublishedBuild::tree(s.game), (QStringList{"mods/", "mods/a.jar", "mods/b.jar"}));
            return;
        }
        QCOMPARE(s.task->state(), Task::State::Failed);
        QVERIFY2(s.task->failReason().contains(s.game + "/mods/a.jar"), qPrintable(s.task->failReason()));
        // The reason includes the digest of what arrived. In this row the listed digest is that of
        // "tampered", so the text can only come from the received bytes.
        QVERIFY2(s.task->failReason().contains(PublishedBuild::md5("A-jar")), qPrintable(s.task->failReason()));
        QCOMPARE(PublishedBuild::tree(s.game), (QStringList{"mods/"}));
    }

    // While no byte arrives the speed shown falls, instead of standing at its last value until the
    // stalled transfer is given up and tried again.
    void aStallingTransferShowsItsSpeedFalling() {
        using A = ScriptedHttp::Answer;
        const QByteArray body(200000, 'r');
        // The first answer sends half the body and then goes quiet; the second, for the retry,
        // sends all of it.
        ScriptedHttp server({A{200, body, ScriptedHttp::Ending::TrickleThenStall}, A{200, body}});
        PublishedBuild b;
        Sync s;
        SyncSettings settings = s.settings(b);
        settings.clientLink = server.url(QStringLiteral("/client"));
        // Long enough for several reports to arrive while no byte does, which the count of at
        // least three below needs.
        settings.transfer.stallMs = 4000;
        const QStringList records = {
            PublishedBuild::rec("dir", "", "", "mods", "0"),
            PublishedBuild::rec("file", PublishedBuild::md5(body), "\\mods", "big.jar", QString::number(body.size()))};
        QVERIFY(s.run(records, settings));
        QVERIFY2(s.task->state() == Task::State::Succeeded, qPrintable(s.task->failReason()));
        QCOMPARE(server.requests(), 2);
        // The first attempt's reports once half the body was there and nothing more came.
        QList<double> stalled;
        // A drop in the byte count marks the start of the second attempt. For counts 60000,
        // 100000, 100000, 0 the loop collects both reports at 100000, half of the 200000 bytes,
        // and stops at the 0.
        qint64 last = 0;
        for (const TaskProgress& p : s.progress) {
            if (p.itemBytesDone < last)
                break;  // the second attempt
            last = p.itemBytesDone;
            if (p.itemBytesDone == body.size() / 2)
                stalled.append(p.bytesPerSecond);
        }
        QVERIFY2(stalled.size() >= 3, qPrintable(QString::number(stalled.size())));
        QVERIFY(stalled.first() > 0);
        // The speed may stand still between two reports but must not rise, and by the last one it
        // must be below half its first value.
        for (qsizetype i = 1; i < stalled.size(); ++i)
            QVERIFY(stalled.at(i) <= stalled.at(i - 1));
        QVERIFY(stalled.last() < stalled.first() / 2);
    }

    void aTamperedAssetsArchiveIsRefused() {
        PublishedBuild b;
        Sync s;
        // For the assets record the third value is a full address, not a folder as for a file. The
        // digest belongs to other content, so the archive must go before anything is unpacked from
        // it.
        const QStringList records = {PublishedBuild::rec("assets", PublishedBuild::md5("something else"),
                                                         b.url("/assets.zip"), "assets.zip", "10")};
        QVERIFY(s.run(records, s.settings(b)));
        QCOMPARE(s.task->state(), Task::State::Failed);
        QVERIFY(!QFileInfo::exists(s.appData + "/assets.zip"));
        QVERIFY(!QFileInfo::exists(s.appData + "/assets/indexes/1.7.10.json"));
    }

    void aBrokenArchiveIsLoggedAndTheQueueGoesOn() {
        PublishedBuild b;
        PublishedBuild::write(b.www.filePath("client/mods/broken+.zip"), "not a zip at all");
        Sync s;
        // Digest and size (16 bytes) match the published text, so the file passes the check on
        // arrival and fails only when it is unpacked. a.jar comes after it to show that the queue
        // continues.
        const QStringList records = {
            PublishedBuild::rec("dir", "", "", "mods", "0"),
            PublishedBuild::rec("file", PublishedBuild::md5("not a zip at all"), "\\mods", "broken+.zip", "16"),
            b.record("a.jar")};
        QVERIFY(s.run(records, s.settings(b)));
        QVERIFY2(s.task->state() == Task::State::Succeeded, qPrintable(s.task->failReason()));
        QVERIFY2(s.errorsLog().contains("UnZip error " + s.game + "/mods/broken+.zip"), qPrintable(s.errorsLog()));
        // The broken archive itself stays in the folder, because it is a listed file that arrived
        // intact.
        QCOMPARE(PublishedBuild::tree(s.game), (QStringList{"mods/", "mods/a.jar", "mods/broken+.zip"}));
        // The grid keeps the archive's name after a failure.
        QCOMPARE(s.progress.last().archive, QStringLiteral("broken+.zip"));
    }

    // The composition root starts the synchronisation for the session it started, and only then.
    void theLauncherSynchronisesTheSessionsBuild() {
        PublishedBuild b;
        ScriptedCore c;
        c.server.answerAsNetwork(b.buildRecord(), b.records);
        ScriptedServer& server = c.server;
        const QTemporaryDir& home = c.home;
        Launcher& core = c.core;
        const RecordingView& view = c.view;
        // Attached before start(), so the count of one covers the launcher's whole life in this
        // test.
        QSignalSpy synchronised(&core, &Launcher::synchronised);
        core.start();
        // Signing in happens in stages driven by the event loop: a first message to the server, a
        // panel, the login, then a panel that offers the start. Each wait is needed because the
        // next call depends on the stage before it.
        QTRY_VERIFY(!server.received.isEmpty());
        QTRY_COMPARE(view.panels.size(), 1);
        core.login("sailor", "secret");
        QTRY_VERIFY(core.signedIn());
        QTRY_VERIFY(view.panels.value(0).withStart);
        // The older installation must be in place before startBuild(), which leads to the
        // synchronisation.
        PublishedBuild::prepareLocal(home.filePath("TidewrackLauncher/tide/.minecraft"),
                                     home.filePath("TidewrackLauncher"));
        core.startBuild(0);
        QTRY_COMPARE_WITH_TIMEOUT(synchronised.size(), 1, 60000);
        QCOMPARE(synchronised.at(0).at(0).value<TMinecraftServer>().Name, QStringLiteral("Tide"));
        // Exactly one list was requested, and under the name as the server spells it; the folder
        // on disk is the lower-case tide.
        QCOMPARE(server.named("filelist"), QStringList{"filelist<::>Tide"});
        QVERIFY(view.pages.contains(Page::UpgradePage));
        // The mod selection follows.
        QCOMPARE(view.current, Page::SelectPage);
        QVERIFY(!view.progress.isEmpty());
        // Beside the game folder, the build's own settings file, which the mod selection writes.
        QCOMPARE(PublishedBuild::tree(home.filePath("TidewrackLauncher/tide")),
                 PublishedBuild::expectedGame() + QStringList{"tide.ini"});
        QCOMPARE(partsOf(core).synchronisation()->FileList().size(), b.records.size());
        QCOMPARE(game::BlockedGameFiles().size(), 3);

        // A list the launcher did not ask for starts nothing.
        SyncTask* first = partsOf(core).synchronisation();
        // This list is empty. If the launcher acted on it, the game folder would be emptied, so
        // a.jar still being there shows that it was ignored.
        server.send("filelist<::>");
        // Waiting for the log entry makes sure the message has been handled before the next checks
        // look for its effects.
        QTRY_VERIFY(platform::fromAnsi(readFile(home.filePath("log/errors.log"))).contains("ignored"));
        QCOMPARE(partsOf(core).synchronisation(), first);
        QVERIFY(QFileInfo::exists(home.filePath("TidewrackLauncher/tide/.minecraft/mods/a.jar")));

        // The next session start lets the held archives go.
        core.startBuild(0);
        // Checked without waiting, so the archives must be released within startBuild() itself.
        QCOMPARE(game::BlockedGameFiles().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncTask)
#include "tst_synctask.moc"
