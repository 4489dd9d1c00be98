/*
 * Exercises the launcher's self-update end to end, both as a task run inside the test process
 * against a local web server and as a copy of the launcher binary run as a child process. Tests
 * that need a release publish it with a detached signature for a temporary installation, then
 * judge the outcome by the files on disk, the failure text, the exit code or the requests
 * received. Fake releases are shell scripts that leave a marker file, which shows what was started
 * and how. The swap script holds back until a given process ends, so the in-process success test
 * keeps one alive until it wants the swap.
 */
#include "RecordingView.h"
#include "TestHome.h"
#include "support/Nginx.h"
#include "support/PublishedBuild.h"
#include "support/ScriptedServer.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "update/LauncherUpdate.h"
#include "update/Signature.h"

#include <QDirIterator>
#include "net/TransferEngine.h"
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <zip.h>

#include <unistd.h>

using update::KeyPair;

namespace {

// Compared byte for byte after the task succeeds, to show that the running launcher's file has not
// been touched yet.
const QByteArray kOldLauncher = "#!/bin/sh\necho old launcher\n";

// The new release: a tiny program that writes its process id and arguments to `marker`.
QByteArray releaseWritingTo(const QString& marker) {
    return "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$@\" > '" + marker.toUtf8() + "'\n";
}

QByteArray zipOf(const QList<QPair<QString, QByteArray>>& entries) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("a.zip")));
    int error = 0;
    zip_t* z = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip does not copy a buffer source and reads it only in zip_close, so the bytes must stay
    // alive until then. When the vector grows, the QByteArray objects move but their heap data
    // does not, so pointers handed out earlier remain valid.
    std::vector<QByteArray> keep;
    for (const auto& [name, bytes] : entries) {
        keep.push_back(bytes);
        zip_source_t* src = zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
    }
    // The archive reaches the disk only here, so the file must not be read back any earlier.
    zip_close(z);
    return readFile(QString::fromLocal8Bit(path));
}

// Goes through a temporary file because signFile takes a path. The result is base64 text with a
// newline, the form published as a .sig file. Signing has to succeed, since the result is
// dereferenced directly.
QByteArray signatureOf(const QByteArray& bytes, const QByteArray& secretKey) {
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("f"));
    writeFile(f, bytes);
    return update::signFile(f, secretKey)->toBase64() + "\n";
}

// A web server that answers each path from a table, cutting one body off half-way after declaring
// its whole length, as a dropped connection does.
class CuttingServer final : public QObject {
public:
    // Keyed by the path exactly as it stands in the request line, for example
    // "/r/TidewrackLauncher" and "/r/TidewrackLauncher.sig". A path without an entry is answered
    // with 404, which is how tests leave out a release or its signature.
    QMap<QByteArray, QByteArray> files;
    QByteArray cut;  // the path whose body breaks off
    CuttingServer() {
        // Port 0 lets the system pick a free port; url() reads the chosen one back.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request may arrive in several pieces, so they are collected until the
                    // blank line that ends the headers.
                    m_requests[s] += s->readAll();
                    if (!m_requests[s].contains("\r\n\r\n"))
                        return;
                    // "GET /r/x HTTP/1.1" split at spaces has the path at index 1; value() gives
                    // an empty path instead of failing if there is none.
                    const QByteArray path = m_requests[s].split(' ').value(1);
                    if (!files.contains(path)) {
                        s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    } else {
                        const QByteArray body = files.value(path);
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                 "\r\nConnection: close\r\n\r\n");
                        // For the cut path a body of 60 bytes is announced as 60 but only 30 are
                        // sent before the connection closes, so the client can notice the loss
                        // only by comparing lengths.
                        s->write(path == cut ? body.left(body.size() / 2) : body);
                    }
                    // Closes only after the pending bytes are written, so whatever was queued
                    // above still goes out.
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
    // The sockets are children of m_server and live as long as it does, so no pointer is reused
    // for a later connection and one request's buffer never leaks into another's.
    QMap<QTcpSocket*, QByteArray> m_requests;
};

// A launcher installation in a temporary folder: the executable in bin/, the data home beside it,
// and the release published under the web root.
struct Install {
    QTemporaryDir dir;
    // Fresh for each installation, so a signature made with another generated pair counts as
    // foreign here.
    KeyPair key = update::generateKeyPair();
    // The space in the folder name puts the quoting of paths in the update script to the test.
    QString bin() const { return dir.filePath(QStringLiteral("my games/bin")); }
    // Ends in a slash because callers append names straight to it, as in home() + "update.sh".
    QString home() const { return dir.filePath(QStringLiteral("home")) + u'/'; }
    QString web() const { return dir.filePath(QStringLiteral("web")); }
    QString executable() const { return bin() + QStringLiteral("/TidewrackLauncher"); }
    QString appData() const { return home() + QStringLiteral("TidewrackLauncher"); }
    QString marker() const { return dir.filePath(QStringLiteral("started")); }

    Install() {
        QDir().mkpath(bin());
        QDir().mkpath(appData());
        QDir().mkpath(web());
        writeFile(executable(), kOldLauncher);
        QFile::setPermissions(executable(), QFile::permissions(executable()) | QFileDevice::ExeOwner);
    }
    // A null signature publishes the release without a .sig file, while an empty but non-null one
    // writes an empty .sig.
    void publish(const QString& name, const QByteArray& bytes, const QByteArray& signature) {
        writeFile(web() + u'/' + name, bytes);
        if (!signature.isNull())
            writeFile(web() + u'/' + name + QStringLiteral(".sig"), signature);
    }
    // Fills in everything but the process to wait for: callers that expect the script to run set
    // waitPid themselves. Size bound and transfer options keep their defaults unless a test
    // changes them.
    UpdateSetup setup(const QString& address) const {
        UpdateSetup s;
        s.address = address;
        s.executable = executable();
        s.appName = QStringLiteral("TidewrackLauncher");
        s.appPath = home();
        s.appData = appData();
        s.updateKey = QString::fromLatin1(key.publicKey.toBase64());
        // The apostrophe and spaces must come through the generated shell script as one single
        // argument; the marker file shows whether they did.
        s.arguments = {QStringLiteral("--home"), QStringLiteral("it's a home")};
        return s;
    }
    // Every file of the installation, with its bytes: what "nothing changed" compares.
    QMap<QString, QByteArray> snapshot() const {
        QMap<QString, QByteArray> out;
        for (const QString& folder : {bin(), home()}) {
            // Hidden files are included so that a leftover dot file also counts as a change. The
            // web root is left out, and so are empty folders and permissions, which this
            // comparison cannot see.
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString f = it.next();
                out.insert(f, readFile(f));
            }
        }
        return out;
    }
};

bool finishes(Task& task) {
    // Runs the event loop while waiting, which transfers in this same process need to make
    // progress. Gives false if the task has not ended within 30 seconds.
    return QTest::qWaitFor([&] { return task.isFinished(); }, 30000);
}

// What stands in for the running launcher: the script waits for it to end.
struct StandIn {
    QProcess process;
    StandIn() {
        // Without arguments cat reads its standard input until it closes, so the process lives
        // exactly as long as the test wants and needs no signal to end.
        process.start(QStringLiteral("cat"), QStringList{});
        process.waitForStarted();
    }
    ~StandIn() { end(); }
    qint64 pid() const { return process.processId(); }
    void end() {
        // The check lets a test call end() itself and the destructor call it again. Waiting also
        // reaps the child, so its process id really disappears instead of lingering as a zombie.
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            process.waitForFinished(5000);
        }
    }
};

// The launcher itself, copied into the installation's bin/ so that it is the file replaced, with a
// home whose settings point at the scripted account server and hold the release key.
struct LauncherCopy {
    // Members are destroyed in reverse order: a child still running is killed first, then the
    // server goes, and the folder it was using is removed last.
    Install in;
    ScriptedServer server;
    QByteArray original;
    QProcess process;
    int exitCode = -1;
    QString err;

    LauncherCopy() {
        // QFile::copy refuses to overwrite, so the placeholder written by Install has to go first.
        QFile::remove(in.executable());
        QFile::copy(QStringLiteral(TW_LAUNCHER), in.executable());
        // Kept to prove, after a refused update, that the executable is still the same file
        // content.
        original = readFile(in.executable());
        writeFile(in.appData() + QStringLiteral("/TidewrackLauncher.ini"),
                  QStringLiteral("[web]\r\nRssLink=http://127.0.0.1:1/feed\r\n"
                                 "[application]\r\nServerHost=127.0.0.1\r\nServerPort=%1\r\nUpdateKey=%2\r\n")
                      .arg(server.port())
                      .arg(QString::fromLatin1(in.key.publicKey.toBase64()))
                      .toLatin1());
    }
    void announce(const QString& address) {
        server.replies.insert(QStringLiteral("version"), QStringLiteral("version<::>9.9.9.9<::>") + address);
    }
    void start(const QStringList& args, const QMap<QString, QString>& variables = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Order matters here. The password is dropped before the caller's variables are applied,
        // so a test can supply its own but never inherits one. The settings after the loop win
        // over the caller's.
        env.remove(QStringLiteral("TIDEWRACK_PASSWORD"));
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            env.insert(it.key(), it.value());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        // If inherited, this mark would make the launcher refuse the update, as
        // launcherStartedByAnUpdateDoesNotUpdateAgain shows.
        env.remove(QString::fromLatin1(LauncherUpdate::kUpdatedVariable));
        process.setProcessEnvironment(env);
        process.start(in.executable(), args);
    }
    bool finish() {
        // A process that has already ended will not emit finished again, so waiting for it would
        // only run into the timeout.
        if (process.state() != QProcess::NotRunning) {
            // The spy's wait runs the event loop, so the servers living in this process can answer
            // the child. A blocking wait on the process would leave its requests unanswered.
            QSignalSpy done(&process, &QProcess::finished);
            if (!done.wait(60000))
                return false;
        }
        // A crash is reported as -1, so it cannot pass for a regular exit code.
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        err = QString::fromUtf8(process.readAllStandardError());
        return true;
    }
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// the one it is named after. Tests share no state through members; each builds its own
// installation or home, so they can run alone or in any order.
class TestUpdate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo::exists(Nginx::program()), "nginx is installed by scripts/setup"); }

    void signedReleaseIsSwappedInByTheScript_data() {
        QTest::addColumn<bool>("zip");
        QTest::newRow("executable") << false;
        QTest::newRow("zip archive") << true;
    }
    void signedReleaseIsSwappedInByTheScript() {
        QFETCH(bool, zip);
        Install in;
        const QByteArray release = releaseWritingTo(in.marker());
        const QString name = zip ? QStringLiteral("TidewrackLauncher.zip") : QStringLiteral("TidewrackLauncher");
        const QByteArray file =
            zip ? zipOf({{QStringLiteral("TidewrackLauncher"), release}, {QStringLiteral("notes/readme.txt"), "hello"}})
                : release;
        // The signature covers the file as downloaded. For the archive row that is the zip itself,
        // not the program inside it.
        in.publish(name, file, signatureOf(file, in.key.secretKey));
        Nginx nginx(in.web());
        QVERIFY(nginx.running());
        StandIn launcher;
        UpdateSetup setup = in.setup(nginx.url(u'/' + name));
        setup.waitPid = launcher.pid();
        // Declared before the task that uses it, so it is destroyed after it.
        net::TransferEngine network;
        LauncherUpdate task(network, setup);
        QList<TaskProgress> progress;
        connect(&task, &Task::progressChanged, this, [&](const TaskProgress& p) { progress.append(p); });
        task.start();
        QVERIFY(finishes(task));
        QVERIFY2(task.state() == Task::State::Succeeded, qPrintable(task.failReason()));
        QCOMPARE(progress.first().action, QStringLiteral("Обновление Лаунчера"));
        // Progress counts downloaded bytes, so for the archive row the last value is the size of
        // the zip and not of the unpacked files.
        QCOMPARE(progress.last().bytesDone, qint64(file.size()));
        QVERIFY(QFileInfo::exists(task.scriptPath()));
        QCOMPARE(task.scriptPath(), in.home() + QStringLiteral("update.sh"));
        // The launcher still runs: its executable is still the old one.
        QCOMPARE(readFile(in.executable()), kOldLauncher);

        // Success of the task means only that the script has been prepared. The swap follows once
        // this process is gone.
        launcher.end();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(in.marker()), 15000);
        // Waited for separately, because the new program can write its marker before the script
        // has removed itself.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(task.scriptPath()), 5000);
        QCOMPARE(readFile(in.executable()), release);
        QVERIFY(QFileInfo(in.executable()).isExecutable());
        QVERIFY(!QFileInfo::exists(task.downloadTarget()));
        QVERIFY(!QFileInfo::exists(task.downloadTarget() + QStringLiteral(".sig")));
        // The shell creates the marker before printf fills it, so the file may exist while still
        // empty; hence the repeated comparison.
        QTRY_COMPARE(readFile(in.marker()).split('\n').mid(1, 2), (QList<QByteArray>{"--home", "it's a home"}));
        if (zip) {
            QVERIFY(!QFileInfo::exists(in.appData() + QStringLiteral("/TidewrackLauncher")));
            QCOMPARE(readFile(in.appData() + QStringLiteral("/notes/readme.txt")), QByteArray("hello"));
        }
    }

    // kind selects the damage done in the test body, and reason is a fragment that the failure
    // text must contain, so a release refused for the wrong cause does not pass.
    void refusedReleasesChangeNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unsigned") << QStringLiteral("unsigned") << QStringLiteral("signature could not be fetched");
        QTest::newRow("signed with another key")
            << QStringLiteral("other key") << QStringLiteral("не подписанный выпуск");
        QTest::newRow("tampered after signing")
            << QStringLiteral("tampered") << QStringLiteral("не подписанный выпуск");
        QTest::newRow("signature file is a web page") << QStringLiteral("garbage") << QStringLiteral("подпись");
        QTest::newRow("cut off half-way") << QStringLiteral("cut") << QStringLiteral("Не удалось загрузить файл");
        QTest::newRow("release missing") << QStringLiteral("missing") << QStringLiteral("HTTP 404");
        QTest::newRow("archive without the launcher")
            << QStringLiteral("empty zip") << QStringLiteral("в архиве выпуска нет");
        QTest::newRow("archive escaping its folder")
            << QStringLiteral("evil zip") << QStringLiteral("выводит за пределы папки");
        QTest::newRow("larger than the bound") << QStringLiteral("large") << QStringLiteral("файл больше");
        QTest::newRow("archive with damaged entry names")
            << QStringLiteral("damaged names zip")
            << QStringLiteral("TidewrackLauncher.new повреждён: имена файлов в нём испорчены");
    }
    void refusedReleasesChangeNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        Install in;
        CuttingServer web;
        const QByteArray release = releaseWritingTo(in.marker());
        // The three kinds ending in "zip" are served under a .zip path, the others as a bare
        // executable.
        const bool zip = kind.endsWith(QLatin1String("zip"));
        QByteArray file = release;
        if (kind == QLatin1String("empty zip"))
            file = zipOf({{QStringLiteral("other-program"), release}});
        if (kind == QLatin1String("evil zip"))
            file = zipOf({{QStringLiteral("TidewrackLauncher"), release}, {QStringLiteral("../../escaped"), "x"}});
        if (kind == QLatin1String("damaged names zip")) {
            // Flagged UTF-8, control bytes in the name, the real name in the Unicode path field.
            ZipWriter::Entry damaged{"notes/\x01\x02.txt", "x", false};
            damaged.extra = ZipWriter::unicodePathField(damaged.name, QStringLiteral("notes/Вход.txt").toUtf8());
            file = ZipWriter().file("TidewrackLauncher", release, false).entry(damaged).bytes();
        }
        const QByteArray path = zip ? "/r/TidewrackLauncher.zip" : "/r/TidewrackLauncher";
        // Signed before the "tampered" branch appends its line, so that signature no longer fits
        // the served bytes. The zip kinds carry a valid signature and must therefore be refused
        // for their content.
        QByteArray signature = signatureOf(file, in.key.secretKey);
        if (kind == QLatin1String("other key"))
            signature = signatureOf(file, update::generateKeyPair().secretKey);
        if (kind == QLatin1String("garbage"))
            signature = "<html><body>Welcome to nginx!</body></html>";
        if (kind == QLatin1String("tampered"))
            file += "echo and something else\n";
        if (kind != QLatin1String("missing"))
            web.files.insert(path, file);
        if (kind != QLatin1String("unsigned"))
            web.files.insert(path + ".sig", signature);
        // Only the release breaks off; its .sig file is still served whole.
        if (kind == QLatin1String("cut"))
            web.cut = path;
        // Must be taken before the task starts. Comparing it afterwards catches changed files as
        // well as a partial download or signature left behind in bin/ or the home.
        const QMap<QString, QByteArray> before = in.snapshot();

        StandIn launcher;
        UpdateSetup setup = in.setup(web.url(QString::fromLatin1(path)));
        setup.waitPid = launcher.pid();
        // The release's first line, "#!/bin/sh" with its newline, already takes 10 bytes, so the
        // whole file is certain to exceed the bound.
        if (kind == QLatin1String("large"))
            setup.maxBytes = 10;
        // One attempt: a cut-off body would otherwise be fetched again after growing pauses.
        setup.transfer.retryPausesMs = {};
        net::TransferEngine network;
        LauncherUpdate task(network, setup);
        task.start();
        QVERIFY(finishes(task));
        QCOMPARE(task.state(), Task::State::Failed);
        QVERIFY2(task.failReason().contains(reason), qPrintable(task.failReason()));
        QVERIFY(task.failReason().startsWith(QStringLiteral("Не удалось обновить лаунчер.<br />")));
        QCOMPARE(in.snapshot(), before);
        QVERIFY(!QFileInfo::exists(task.scriptPath()));
        // Unpacked below home/TidewrackLauncher, the entry "../../escaped" would land right here
        // in the temporary folder, which the snapshot does not cover.
        QVERIFY(!QFileInfo::exists(in.dir.filePath(QStringLiteral("escaped"))));
    }

    void checksBeforeAnyDownload_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no release key") << QStringLiteral("no key") << QStringLiteral("UpdateKey");
        QTest::newRow("key of the wrong size") << QStringLiteral("short key") << QStringLiteral("UpdateKey");
        QTest::newRow("executable not where it runs from") << QStringLiteral("gone") << QStringLiteral("не файл");
        QTest::newRow("folder that cannot take a new file")
            << QStringLiteral("read-only") << QStringLiteral("нельзя писать");
        // A program of the system's own, installed by its package manager, stands in for the
        // packaged launcher: refused also for root, who could write into /usr/bin.
        QTest::newRow("launcher installed from a package")
            << QStringLiteral("package") << QStringLiteral("обновляет менеджер пакетов");
    }
    void checksBeforeAnyDownload() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // Permission bits do not hold root back, so the row could not produce the refusal it
        // expects.
        if (kind == QLatin1String("read-only") && ::geteuid() == 0)
            QSKIP("root may write into any folder");
        Install in;
        UpdateSetup setup = in.setup(QStringLiteral("http://127.0.0.1:1/never"));
        if (kind == QLatin1String("no key"))
            setup.updateKey.clear();
        if (kind == QLatin1String("short key"))
            setup.updateKey = QStringLiteral("c2hvcnQ=");
        if (kind == QLatin1String("gone"))
            setup.executable = in.bin() + QStringLiteral("/moved-away");
        // Without the write bit the folder can still be entered and listed, but no new file can be
        // created in it.
        if (kind == QLatin1String("read-only"))
            QFile::setPermissions(in.bin(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Resolves symbolic links, so the task is given the real location of the program.
        if (kind == QLatin1String("package"))
            setup.executable = QFileInfo(QStringLiteral("/usr/bin/env")).canonicalFilePath();
        net::TransferEngine network;
        LauncherUpdate task(network, setup);
        // No event loop runs between this call and the check below, so the task has to reach
        // Failed inside start() itself.
        task.start();
        // Refused at once: no transfer was ever started.
        QCOMPARE(task.state(), Task::State::Failed);
        QVERIFY2(task.failReason().contains(reason), qPrintable(task.failReason()));
        // Gives back the write permission so that the temporary folder can be emptied and removed.
        QFile::setPermissions(in.bin(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void packagedLauncherIsLeftToThePackageManager_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("packaged");
        QTest::newRow("the package's place") << QStringLiteral("/usr/bin/tidewrack-launcher") << true;
        QTest::newRow("another folder of the system") << QStringLiteral("/usr/games/tidewrack-launcher") << true;
        QTest::newRow("the administrator's own") << QStringLiteral("/usr/local/bin/TidewrackLauncher") << false;
        // A plain prefix test would take this for /usr/local and answer false. With the dots
        // resolved the path is /usr/bin/TidewrackLauncher, which counts as packaged.
        QTest::newRow("dots back into the system") << QStringLiteral("/usr/local/../bin/TidewrackLauncher") << true;
        // Guards the folder boundary: matching on "/usr" without the following slash would wrongly
        // include /usr2.
        QTest::newRow("a name that only starts like it") << QStringLiteral("/usr2/bin/TidewrackLauncher") << false;
        QTest::newRow("a folder of its own") << QStringLiteral("/opt/tidewrack/TidewrackLauncher") << false;
        QTest::newRow("the player's home")
            << QStringLiteral("/home/p/.local/share/TidewrackLauncher/TidewrackLauncher") << false;
    }
    void packagedLauncherIsLeftToThePackageManager() {
        QFETCH(QString, executable);
        QFETCH(bool, packaged);
        // The answer depends on the path; the test creates none of the files named in the rows.
        QCOMPARE(LauncherUpdate::installedByPackage(executable), packaged);
    }

    void windowReplacesAndRestartsItself() {
        LauncherCopy l;
        const QByteArray release = releaseWritingTo(l.in.marker());
        l.in.publish(QStringLiteral("TidewrackLauncher"), release, signatureOf(release, l.in.key.secretKey));
        Nginx nginx(l.in.web());
        QVERIFY(nginx.running());
        l.announce(nginx.url(QStringLiteral("/TidewrackLauncher")));
        const QStringList args = {QStringLiteral("--home"), l.in.home()};
        l.start(args);
        QVERIFY(l.finish());
        QCOMPARE(l.exitCode, 0);
        // The old launcher must leave for the update before it goes on to ask for the server list.
        QVERIFY(l.server.named(QStringLiteral("serverlist")).isEmpty());
        // The script swaps the executable once the launcher has gone and starts the new one.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(l.in.marker()), 20000);
        QTRY_COMPARE(readFile(l.in.marker()).split('\n').mid(1, 2),
                     (QList<QByteArray>{"--home", l.in.home().toUtf8()}));
        QCOMPARE(readFile(l.in.executable()), release);
        QTRY_VERIFY(!QFileInfo::exists(l.in.home() + QStringLiteral("update.sh")));
    }

    void headlessBecomesTheNewLauncherInTheSameProcess() {
        LauncherCopy l;
        const QByteArray release = releaseWritingTo(l.in.marker());
        l.in.publish(QStringLiteral("TidewrackLauncher"), release, signatureOf(release, l.in.key.secretKey));
        Nginx nginx(l.in.web());
        QVERIFY(nginx.running());
        l.announce(nginx.url(QStringLiteral("/TidewrackLauncher")));
        const QStringList args = {QStringLiteral("--headless"), QStringLiteral("--home"), l.in.home(),
                                  QStringLiteral("--list")};
        l.start(args);
        // Read while the child is running, because QProcess reports 0 once it has ended.
        const qint64 pid = l.process.processId();
        // Since the new program takes over the same process, this waits for it as well. The exit
        // code is then the release's own, and the marker can be read without polling.
        QVERIFY(l.finish());
        QCOMPARE(l.exitCode, 0);
        QVERIFY2(l.err.contains(QStringLiteral("9.9.9.9")), qPrintable(l.err));
        QVERIFY2(l.err.contains(QStringLiteral("Обновление Лаунчера 1/1 Launcher")), qPrintable(l.err));
        // The new program ran as the same process, with the same arguments.
        const QList<QByteArray> marker = readFile(l.in.marker()).split('\n');
        QCOMPARE(marker.value(0), QByteArray::number(pid));
        QCOMPARE(marker.mid(1, 4), (QList<QByteArray>{"--headless", "--home", l.in.home().toUtf8(), "--list"}));
        QCOMPARE(readFile(l.in.executable()), release);
        QVERIFY(!QFileInfo::exists(l.in.bin() + QStringLiteral("/TidewrackLauncher.new")));
        // The headless path replaces the executable itself, so no script may be left in the home.
        QVERIFY(!QFileInfo::exists(l.in.home() + QStringLiteral("update.sh")));
    }

    // A script that logs in with TIDEWRACK_PASSWORD sees the new launcher carry on: it logs in with
    // the same password (handed over to the exec only), lists and synchronises the build.
    void headlessUpdateCarriesOnWithThePassword() {
        LauncherCopy l;
        PublishedBuild build;
        QVERIFY(build.running());
        // Sets up the server's answers for the published build, which the launcher needs after the
        // update to log in and fetch the file list.
        l.server.answerAsNetwork(build.buildRecord(), build.records);
        // The release is this launcher itself, signed with the installation's key.
        const QByteArray release = readFile(QStringLiteral(TW_LAUNCHER));
        l.in.publish(QStringLiteral("TidewrackLauncher"), release, signatureOf(release, l.in.key.secretKey));
        Nginx nginx(l.in.web());
        QVERIFY(nginx.running());
        l.announce(nginx.url(QStringLiteral("/TidewrackLauncher")));
        // Once the old launcher has heard of another version, the server runs the new one's.
        connect(&l.server.m_server, &TCSocket::OnRead, this, [&l] {
            if (!l.server.named(QStringLiteral("version")).isEmpty())
                l.server.replies.insert(QStringLiteral("version"),
                                        QStringLiteral("version<::>5.0.2.8<::>http://u/new<::>1"));
        });
        l.start({QStringLiteral("--headless"), QStringLiteral("--home"), l.in.home(), QStringLiteral("--login"),
                 QStringLiteral("sailor"), QStringLiteral("--build"), QStringLiteral("tide"),
                 QStringLiteral("--sync-only")},
                {{QStringLiteral("TIDEWRACK_PASSWORD"), QStringLiteral("s3cret pass")}});
        // With standard input closed, any attempt to read from it meets the end of input at once
        // instead of hanging the test.
        l.process.closeWriteChannel();
        QVERIFY(l.finish());
        QVERIFY2(l.exitCode == 0, qPrintable(l.err));
        QVERIFY2(l.err.contains(QStringLiteral("9.9.9.9")), qPrintable(l.err));
        // The installed and the published launcher have the same bytes, so comparing files could
        // not show the restart. Two version requests do: one from before the update and one from
        // after it.
        QCOMPARE(l.server.named(QStringLiteral("version")).size(), 2);
        const QStringList auth = l.server.named(QStringLiteral("auth"));
        // A single login shows that the old launcher updated before logging in and left that to
        // the new one.
        QCOMPARE(auth.size(), 1);
        QVERIFY2(auth.first().contains(QStringLiteral("<::>s3cret pass<::>")), qPrintable(auth.first()));
        // The build is requested as "tide" on the command line but goes to the server as "Tide",
        // while its local folder is the lower-case one checked below.
        QCOMPARE(l.server.named(QStringLiteral("filelist")), QStringList{QStringLiteral("filelist<::>Tide")});
        QVERIFY2(l.err.contains(QStringLiteral("Сборка «Tide» синхронизирована")), qPrintable(l.err));
        QCOMPARE(PublishedBuild::tree(l.in.appData() + QStringLiteral("/tide"))
                     .contains(QStringLiteral(".minecraft/mods/a.jar")),
                 true);
    }

    void headlessWithoutAnAddressEndsWithSeven() {
        LauncherCopy l;
        // The reply stops after the version field, so an update is due but there is nowhere to
        // fetch it from.
        l.server.replies.insert(QStringLiteral("version"), QStringLiteral("version<::>9.9.9.9"));
        l.start({QStringLiteral("--headless"), QStringLiteral("--home"), l.in.home(), QStringLiteral("--list")});
        QVERIFY(l.finish());
        QCOMPARE(l.exitCode, 7);
        QVERIFY2(l.err.contains(QStringLiteral("адрес")), qPrintable(l.err));
        QCOMPARE(readFile(l.in.executable()), l.original);
    }

    void launcherStartedByAnUpdateDoesNotUpdateAgain() {
        // A release that still differs from what the server announces would otherwise replace
        // itself at every start.
        QTemporaryDir home;
        // Has to be set before the Launcher is constructed. The check after construction shows
        // that the mark is consumed by then, so programs started later from this process do not
        // inherit it.
        qputenv(LauncherUpdate::kUpdatedVariable, "http://u/TidewrackLauncher");
        Launcher core(testEnvironment(home));
        QVERIFY(qEnvironmentVariableIsEmpty(LauncherUpdate::kUpdatedVariable));
        RecordingView view;
        core.attach(view);
        QSignalSpy failed(&core, &Launcher::updateFailed);
        // Emits the controller's signal directly, so the test needs neither a server nor a version
        // reply. The refusal must be complete by the time this statement returns, since no event
        // loop runs before the checks.
        Q_EMIT partsOf(core).controller().updateRequested(QStringLiteral("http://u/TidewrackLauncher"));
        QCOMPARE(failed.size(), 1);
        QVERIFY(!core.updateStarted());
        QCOMPARE(view.current, Page::ErrorPage);
        QVERIFY2(view.errorText.contains(QStringLiteral("снова")), qPrintable(view.errorText));
    }

    void headlessRefusesABadReleaseWithSeven() {
        LauncherCopy l;
        const QByteArray release = releaseWritingTo(l.in.marker());
        // The installation's settings hold the public key of in.key, so a signature from a newly
        // generated pair cannot match it.
        l.in.publish(QStringLiteral("TidewrackLauncher"), release,
                     signatureOf(release, update::generateKeyPair().secretKey));
        Nginx nginx(l.in.web());
        QVERIFY(nginx.running());
        l.announce(nginx.url(QStringLiteral("/TidewrackLauncher")));
        l.start({QStringLiteral("--headless"), QStringLiteral("--home"), l.in.home(), QStringLiteral("--list")});
        QVERIFY(l.finish());
        QCOMPARE(l.exitCode, 7);
        QVERIFY2(l.err.contains(QStringLiteral("не подписанный выпуск")), qPrintable(l.err));
        QCOMPARE(readFile(l.in.executable()), l.original);
        // No marker means the refused program was not run, in addition to not being installed.
        QVERIFY(!QFileInfo::exists(l.in.marker()));
        QVERIFY(!QFileInfo::exists(l.in.bin() + QStringLiteral("/TidewrackLauncher.new")));
    }
};

// Runs on a QCoreApplication, so the test process itself needs no display; launchers started as
// children get the offscreen platform from LauncherCopy::start.
QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
