/*
 * Checks how TConfig finds Java runtimes and how the memorylists functions choose the memory sizes
 * on offer. The runtime tests lay out fake files under a temporary home and then construct
 * TConfig, which searches at once; JREList() gives the paths found and stored().JREPathId the
 * selected position. The search has separate tests for Windows and for other systems. The memory
 * tests need no files: they pass a flag, a path or a stored position and compare the answer.
 */
#include "TestHome.h"

#include "config/MemoryLists.h"
#include "config/TConfig.h"

#include <QFile>
#include <QTest>

namespace {

// A test that needs stored settings must write this file before it constructs TConfig, because the
// constructor reads it.
QString settingsFile(const QTemporaryDir& home) {
    return home.filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini"));
}

#ifndef Q_OS_WIN
// jvm/ holds b-jdk and a-jdk with a java each, "default" linking to a-jdk, a folder without java
// and a hidden runtime; home-jdk lies outside the root.
void makeRuntimes(const QTemporaryDir& home) {
    // b-jdk is created before a-jdk although the tests expect a-jdk first, so the order has to
    // come from the search. The readme only serves to create a folder without bin/java.
    for (const char* name : {"jvm/b-jdk/bin/java", "jvm/a-jdk/bin/java", "jvm/.hidden-jdk/bin/java",
                             "home-jdk/bin/java", "jvm/no-java/lib/readme"})
        QVERIFY(writeFile(home.filePath(name), "#!/bin/sh\n"));
    // The link makes one runtime reachable by two paths; the expected lists name it once, as
    // a-jdk.
    QVERIFY(QFile::link(home.filePath("jvm/a-jdk"), home.filePath("jvm/default")));
}
#endif

}  // namespace

class TestJava final : public QObject {
    Q_OBJECT
private Q_SLOTS:
#ifdef Q_OS_WIN
    // The runtimes of the Java installers by major version, the 64-bit program files first, then
    // JAVA_HOME's before them; only javaw.exe counts.
    void windowsRuntimesFound() {
        QTemporaryDir home;
        for (const char* name : {"pf64/Java/jre8/bin/javaw.exe", "pf64/Java/jre7/bin/javaw.exe",
                                 "pf/Java/jre6/bin/javaw.exe", "pf/Java/jre10/bin/javaw.exe",
                                 "pf/Java/jre9/bin/java.exe", "jh/bin/javaw.exe"})
            QVERIFY(writeFile(home.filePath(name), "MZ"));
        TConfig::Environment env = testEnvironment(home);
        // The order of the roots carries over to the result: jre7 and jre8 from pf64 come before
        // jre6 from pf, although 6 is the lowest number.
        env.jvmRoots = {home.filePath("pf64"), home.filePath("pf")};
        env.javaHome = home.filePath("jh");
        const TConfig config(env);
        QStringList found;
        for (const QString& path : config.JREList())
            found << QDir(home.path()).relativeFilePath(path);
        // jre7 precedes jre8 though it was created after it. The list leaves out jre10, which has
        // a javaw.exe, and jre9, which has only java.exe.
        QCOMPARE(found, (QStringList{"jh/bin/javaw.exe", "pf64/Java/jre7/bin/javaw.exe", "pf64/Java/jre8/bin/javaw.exe",
                                     "pf/Java/jre6/bin/javaw.exe"}));
    }
#else
    void runtimesFoundInOrderOnce_data() {
        QTest::addColumn<QString>("javaHome");  // relative to the home; empty: not set
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no JAVA_HOME") << QString() << QStringList({"jvm/a-jdk/bin/java", "jvm/b-jdk/bin/java"});
        // The trailing slash checks that JAVA_HOME may be given with one.
        QTest::newRow("JAVA_HOME first") << "home-jdk/"
                                         << QStringList(
                                                {"home-jdk/bin/java", "jvm/a-jdk/bin/java", "jvm/b-jdk/bin/java"});
        // b-jdk moves to the front and is not repeated at its usual place after a-jdk.
        QTest::newRow("JAVA_HOME inside the root is listed once")
            << "jvm/b-jdk" << QStringList({"jvm/b-jdk/bin/java", "jvm/a-jdk/bin/java"});
        QTest::newRow("JAVA_HOME without java")
            << "jvm/no-java" << QStringList({"jvm/a-jdk/bin/java", "jvm/b-jdk/bin/java"});
    }
    void runtimesFoundInOrderOnce() {
        QFETCH(QString, javaHome);
        QFETCH(QStringList, expected);
        QTemporaryDir home;
        makeRuntimes(home);
        TConfig::Environment env = testEnvironment(home);
        if (!javaHome.isEmpty())
            env.javaHome = home.filePath(javaHome);
        const TConfig config(env);
        QStringList found;
        // Paths are compared relative to the home, whose temporary name differs from run to run.
        for (const QString& path : config.JREList())
            found << QDir(home.path()).relativeFilePath(path);
        QCOMPARE(found, expected);
    }

    void storedPathSelectsRuntime_data() {
        QTest::addColumn<QString>("stored");  // relative to the home
        QTest::addColumn<int>("expected");
        // Positions count from 0 in the found list: a-jdk is 0 and b-jdk is 1.
        QTest::newRow("exact") << "jvm/b-jdk/bin/java" << 1;
        // The match ignores letter case even where the file system does not.
        QTest::newRow("differs in letter case only") << "JVM/B-JDK/BIN/JAVA" << 1;
        QTest::newRow("not found") << "jvm/c-jdk/bin/java" << 0;
    }
    void storedPathSelectsRuntime() {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        QTemporaryDir home;
        makeRuntimes(home);
        // Position 5 lies outside the two runtimes, so a result of 1 can come only from matching
        // jrepath. With no match the selection falls back to 0, the first runtime.
        QVERIFY(writeFile(settingsFile(home),
                          "[application]\r\njrepathid=5\r\njrepath=" + home.filePath(stored).toUtf8() + "\r\n"));
        const TConfig config(testEnvironment(home));
        QCOMPARE(config.stored().JREPathId, expected);
    }
#endif

    void noRuntimeKeepsLoadedPosition() {
        QTemporaryDir home;
        QVERIFY(writeFile(settingsFile(home), "[application]\r\njrepathid=5\r\n"));
        const TConfig config(testEnvironment(home));
        // With nothing found the list holds one entry, a message instead of a path. The stored
        // position is left at 5 although the list has no such entry.
        QCOMPARE(config.JREList(), QStringList({QStringLiteral("Требуется установить JRE")}));
        QCOMPARE(config.stored().JREPathId, 5);
    }

    void memoryLists_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<QStringList>("perm");
        QTest::addColumn<QStringList>("max");
        // Each short list is the beginning of its large one, so a position that exists in both
        // names the same size: 7 is "1g" in either maximum list.
        QTest::newRow("short") << false << QStringList({"128m", "256m"})
                               << QStringList({"512m", "600m", "700m", "800m", "900m", "1000m", "1024m", "1g"});
        QTest::newRow("large") << true << QStringList({"128m", "256m", "512m", "1g", "2g"})
                               << QStringList({"512m", "600m", "700m", "800m", "900m", "1000m", "1024m", "1g", "2g",
                                               "3g", "4g", "5g", "6g", "7g", "8g", "16g"});
    }
    void memoryLists() {
        QFETCH(bool, large);
        QFETCH(QStringList, perm);
        QFETCH(QStringList, max);
        QCOMPARE(memorylists::permSizes(large), perm);
        QCOMPARE(memorylists::maxMemSizes(large), max);
    }

    // Large sizes need a 64-bit system and a Java path outside the 32-bit program files. The "no
    // Java found" text is not such a path, so there the system alone decides.
    void largeSizesRule_data() {
        QTest::addColumn<QString>("javaPath");
        QTest::addColumn<bool>("is64Bit");
        QTest::addColumn<bool>("expected");
        QTest::newRow("64-bit, runtime found") << "/usr/lib/jvm/jdk/bin/java" << true << true;
        QTest::newRow("64-bit, no runtime") << TConfig::noJavaFoundText() << true << true;
        QTest::newRow("64-bit, 32-bit program files")
            << "C:\\Program Files (x86)\\Java\\jre7\\bin\\javaw.exe" << true << false;
        QTest::newRow("32-bit") << "/usr/lib/jvm/jdk/bin/java" << false << false;
        QTest::newRow("32-bit, no runtime") << TConfig::noJavaFoundText() << false << false;
    }
    void largeSizesRule() {
        QFETCH(QString, javaPath);
        QFETCH(bool, is64Bit);
        QFETCH(bool, expected);
        QCOMPARE(memorylists::offersLargeSizes(javaPath, is64Bit), expected);
    }

    void shownEntry_data() {
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("entry");
        QTest::newRow("first start") << false << 1 << 1 << "600m";
        // The short list has 8 entries, so 12 is brought down to the last position, 7. The large
        // list has 16, and there 12 is valid and names "6g".
        QTest::newRow("12 with the short list shows 1g") << false << 12 << 7 << "1g";
        QTest::newRow("12 with the large list") << true << 12 << 12 << "6g";
        QTest::newRow("15 with the short list") << false << 15 << 7 << "1g";
        // A negative position goes to the end of the list, not to the start: -1 becomes 15 of 16.
        QTest::newRow("negative shows the last") << true << -1 << 15 << "16g";
        QTest::newRow("last of the short list") << false << 7 << 7 << "1g";
    }
    void shownEntry() {
        QFETCH(bool, large);
        QFETCH(int, stored);
        QFETCH(int, position);
        QFETCH(QString, entry);
        const QStringList list = memorylists::maxMemSizes(large);
        QCOMPARE(memorylists::shownPosition(stored, int(list.size())), position);
        QCOMPARE(memorylists::entryAt(list, stored), entry);
    }

    void permSizeOutsideShortList() {
        // The short list has two entries, so 4 is shown as position 1. In the large list 4 is its
        // last entry, "2g".
        QCOMPARE(memorylists::entryAt(memorylists::permSizes(false), 4), QStringLiteral("256m"));
        QCOMPARE(memorylists::entryAt(memorylists::permSizes(false), 1), QStringLiteral("256m"));
        QCOMPARE(memorylists::entryAt(memorylists::permSizes(true), 4), QStringLiteral("2g"));
    }

    void emptyListShowsNothing() {
        // An empty list has no last entry to fall back to; -1 and an empty string take its place.
        QCOMPARE(memorylists::shownPosition(0, 0), -1);
        QCOMPARE(memorylists::entryAt({}, 0), QString());
    }
};

QTEST_GUILESS_MAIN(TestJava)
#include "tst_java.moc"
