/*
 * Runs IniFile against real files in temporary directories. A typical test writes raw bytes, loads
 * them, changes values in memory, calls save() and compares the resulting bytes, often re-reading
 * them through a second IniFile so that nothing cached in the first can hide a loss. load() and
 * save() answer with a platform::Status that tests as true on success and carries the message on
 * failure. Text in a file without an encoding mark goes through the process-wide ANSI code page.
 */
#include "TestHome.h"

#include "config/IniFile.h"
#include "platform/AnsiCodec.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace {

// Passed to readString() as the fallback, so an absent key cannot be mistaken for one stored with
// an empty value.
const QString kMissing = QStringLiteral("<default>");

}  // namespace

// The profile on disk: a read and a write keep the file's encoding and bytes, a failed write
// leaves the old file whole, and every failure names the file and the reason.
class TestIniFileOnDisk final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function. The code page belongs to the whole process, and
    // the narrow bytes expected below are those of 1251.
    void cleanup() { platform::setAnsiCodePage(1251); }

    void saveAndLoadThroughDisk() {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.ini");
        QVERIFY(writeFile(path, "; keep me\n[s]\nk=1\n"));
        IniFile ini(path);
        QVERIFY(ini.load());
        ini.writeString("s", "name", "Вход");
        const platform::Status saved = ini.save();
        QVERIFY2(saved, qPrintable(saved.error()));
        // The new key joins the existing section and takes the file's bare LF. In 1251 each letter
        // of the value is one byte: C2 F5 EE E4.
        QCOMPARE(readFile(path), QByteArray("; keep me\n[s]\nk=1\nname=\xC2\xF5\xEE\xE4\n"));
        IniFile reread(path);
        QVERIFY(reread.load());
        QCOMPARE(reread.readString("s", "name", kMissing), QStringLiteral("Вход"));
        // A temporary file left by save() would appear as a second entry.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"x.ini"}));
    }

    // A settings file saved by Notepad as "Unicode": a write keeps it UTF-16LE with its mark, so
    // it never ends up half one encoding and half another.
    void utf16leFileIsWrittenBackAsUtf16le() {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.ini");
        QVERIFY(
            writeFile(path, utf16le(QStringLiteral("[accaunt]\r\nlogin=Игрок\r\n[application]\r\nmaxmemory=3\r\n"))));
        IniFile ini(path);
        QVERIFY(ini.load());
        QCOMPARE(ini.encoding(), IniFile::Encoding::Utf16Le);
        QCOMPARE(ini.readInteger("application", "maxmemory", 0), 3);
        // The last character has no code in 1251, so it survives only if the whole file goes out
        // as UTF-16LE.
        ini.writeString("accaunt", "login", QStringLiteral("Моряк 中"));
        ini.writeInteger("application", "CodePage", 1251);
        // Covers the third kind of write: a replaced value, a new key at the end of an existing
        // section, and here a section that must be appended first.
        ini.writeString("web", "news", QStringLiteral("http://n.test"));
        const platform::Status saved = ini.save();
        QVERIFY2(saved, qPrintable(saved.error()));
        QCOMPARE(readFile(path),
                 utf16le(QStringLiteral("[accaunt]\r\nlogin=Моряк 中\r\n[application]\r\nmaxmemory=3\r\n"
                                        "CodePage=1251\r\n[web]\r\nnews=http://n.test\r\n")));
        IniFile reread(path);
        QVERIFY(reread.load());
        QCOMPARE(reread.readString("accaunt", "login", kMissing), QStringLiteral("Моряк 中"));
    }

    // Notepad's default for years: UTF-8 with its mark. The mark must not stick to the first
    // section's name, and a write keeps the file UTF-8 with the mark.
    void utf8FileWithMarkIsWrittenBackAsUtf8() {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.ini");
        const QByteArray mark("\xEF\xBB\xBF");
        QVERIFY(writeFile(
            path, mark + QStringLiteral("[accaunt]\r\nlogin=Игрок\r\n[application]\r\nmaxmemory=3\r\n").toUtf8()));
        IniFile ini(path);
        QVERIFY(ini.load());
        QCOMPARE(ini.encoding(), IniFile::Encoding::Utf8);
        QCOMPARE(ini.sections(), QStringList({"accaunt", "application"}));
        QCOMPARE(ini.readString("accaunt", "login", kMissing), QStringLiteral("Игрок"));
        QCOMPARE(ini.readInteger("application", "maxmemory", 0), 3);
        ini.writeString("accaunt", "login", QStringLiteral("Моряк 中"));
        ini.writeString("web", "news", QStringLiteral("Новости"));
        const platform::Status saved = ini.save();
        QVERIFY2(saved, qPrintable(saved.error()));
        QCOMPARE(readFile(path), mark + QStringLiteral("[accaunt]\r\nlogin=Моряк 中\r\n[application]\r\nmaxmemory=3\r\n"
                                                       "[web]\r\nnews=Новости\r\n")
                                            .toUtf8());
        IniFile reread(path);
        QVERIFY(reread.load());
        QCOMPARE(reread.readString("accaunt", "login", kMissing), QStringLiteral("Моряк 中"));
    }

    void loadMissingFileIsEmpty() {
        QTemporaryDir dir;
        IniFile ini(dir.filePath("none.ini"));
        // A missing file counts as an empty profile, not as a failure: the status is true, the
        // error is empty and load() does not create the file.
        const platform::Status loaded = ini.load();
        QVERIFY(loaded);
        QVERIFY(loaded.error().isEmpty());
        QVERIFY(ini.sections().isEmpty());
        QVERIFY(!QFile::exists(dir.filePath("none.ini")));
    }

    void loadUnreadableNamesFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("folder.ini");
        // A directory exists at the path but cannot be read as a file, so load() must fail instead
        // of treating it as missing. This also holds for root.
        QVERIFY(QDir().mkdir(path));
        IniFile ini(path);
        const platform::Status loaded = ini.load();
        QVERIFY(!loaded);
        QVERIFY2(loaded.error().startsWith("Не удалось прочитать " + path + ": "), qPrintable(loaded.error()));
    }

    void saveFailureNamesFileAndReason() {
        QTemporaryDir dir;
        // A plain file in the place of the parent folder makes the path impossible to create,
        // whatever the user's rights.
        QVERIFY(writeFile(dir.filePath("plain"), "x"));
        const QString path = dir.filePath("plain/x.ini");
        IniFile ini(path);
        ini.writeString("s", "k", "v");
        const platform::Status saved = ini.save();
        QVERIFY(!saved);
        QCOMPARE(saved.error(), "Не удалось записать " + path + ": это не папка");
    }

    // The write fails halfway (the file size limit stands in for a full disk, and works as root):
    // the old file must be left whole and no temporary file may remain.
    void failedSaveLeavesOldFileIntact() {
        QTemporaryDir dir;
        const QString path = dir.filePath("x.ini");
        const QByteArray old = "[s]\r\nk=old\r\n";
        QVERIFY(writeFile(path, old));
        IniFile ini(path);
        QVERIFY(ini.load());
        // 4096 characters are well over the 1024 bytes allowed below, so the write is cut off
        // partway.
        ini.writeString("s", "k", QString(4096, u'n'));

        // The size limit and the signal setting apply to a whole process. A child takes them on,
        // with its own copy of the changed profile, and the test runner stays unrestricted.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Passing the limit raises SIGXFSZ, which ends the process by default. When it is
            // ignored, the write fails with an error that save() can report.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1024, 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            // _exit() leaves without running destructors, so the child's copy of dir does not
            // delete the folder the parent is about to inspect. Exit code 1 means that save()
            // reported failure.
            _exit(ini.save() ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // False if a signal killed the child, in which case the exit code would mean nothing.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
        QCOMPARE(readFile(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"x.ini"}));
    }

    void saveIntoReadOnlyFolderKeepsOldFile() {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QTemporaryDir dir;
        const QString path = dir.filePath("x.ini");
        QVERIFY(writeFile(path, "[s]\nk=old\n"));
        IniFile ini(path);
        QVERIFY(ini.load());
        ini.writeString("s", "k", "new");
        // Without the write right no entry can be created or replaced in the folder, while the
        // file in it stays readable.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        const platform::Status saved = ini.save();
        // Restored before the checks, because a failed QVERIFY returns at once and QTemporaryDir
        // must still be able to delete the contents.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!saved);
        QVERIFY2(saved.error().startsWith("Не удалось записать " + path + ": "), qPrintable(saved.error()));
        QCOMPARE(readFile(path), QByteArray("[s]\nk=old\n"));
    }
};

QTEST_GUILESS_MAIN(TestIniFileOnDisk)
#include "tst_inifile_disk.moc"
