/*
 * Provides a fixture for testing a whole file synchronisation against a local web server. The
 * constructor writes the published files, starts nginx on their folder and then builds the
 * records, since digests and sizes are read back from the files and links come from the server.
 * The static helpers lay out the player's folders, list what a run left there and give the lists
 * to compare with. The constructor's contents, prepareLocal() and the expected lists are tied
 * together, so a change to one usually means changing the others.
 */
#pragma once

#include "support/BuildRecordFixture.h"
#include "support/Nginx.h"
#include "support/ZipWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A generated build as the network publishes it: its files in a folder served by a real nginx on
// 127.0.0.1, and the file list the account server sends for it, with every kind of entry and
// marker: files to fetch, to replace and to keep, "=" and "%" entries, an optional mod, a "+"
// archive, a name with blanks, kept and looked-into folders, the 64-bit runtime and the assets.
// prepareLocal() puts the player's side in the state before a synchronisation.
class PublishedBuild final {
public:
    // Used for the build record alone: the runtime archive, prepareLocal() and expectedRuntime()
    // spell "jre8" out, so a new value has to be carried over to them by hand.
    static constexpr const char* kRuntimeFolder = "jre8";

    PublishedBuild() {
        put("client/mods/a.jar", "A-jar");
        put("client/mods/b.jar", "B-jar new");
        put("client/mods/c.jar", "C-jar");
        put("client/mods/opt.jar.dis", "optional mod");
        // Unpacking happens beside the archive, not in a folder named after it: "pack/x.txt" is
        // expected as mods/pack/x.txt and "y.cfg" as mods/y.cfg.
        put("client/mods/pack+.zip",
            ZipWriter().folder("pack").file("pack/x.txt", "from pack").file("y.cfg", "y").bytes());
        put("client/config/user.cfg%", "server user cfg");
        put("client/my files/name with blanks.txt", "blanks");
        ZipWriter jre;
        // The java entry is spelled out to get mode 0100755; file() would store it as 0100644,
        // without the execute bit.
        jre.folder("jre8")
            .entry({"jre8/bin/java", "#!/bin/sh\necho java\n", false, 0100755})
            .file("jre8/lib/rt.jar", "runtime classes");
        put("jre64.zip", jre.bytes());
        put("assets.zip", ZipWriter().file("indexes/1.7.10.json", "{}").file("objects/ab/abcd", "object").bytes());
        nginx = std::make_unique<Nginx>(www.path());
        // Must come after the puts and the server start. The runtime record mixes two sources: its
        // digest is that of rt.jar inside the archive, its size that of the archive itself, while
        // the assets record takes both from the zip. The "options.txt=" record carries a digest
        // that does not fit the player's file and has no published file behind it, so the file
        // survives only if the "=" entry is left alone. No jre32.zip is published either.
        records = {
            rec("dir", "", "", "mods", "0"),
            rec("dir", "", "", "config", "0"),
            rec("dir", "", "", "my files", "0"),
            rec("dir", "", "", "saves=", "0"),
            fileRec("\\mods", "a.jar", "client/mods/a.jar"),
            fileRec("\\mods", "b.jar", "client/mods/b.jar"),
            fileRec("\\mods", "c.jar", "client/mods/c.jar"),
            fileRec("\\mods", "opt.jar.dis", "client/mods/opt.jar.dis"),
            fileRec("\\mods", "pack+.zip", "client/mods/pack+.zip"),
            rec("file", md5("whatever"), "\\config", "options.txt=", "4"),
            fileRec("\\config", "user.cfg%", "client/config/user.cfg%"),
            fileRec("\\my files", "name with blanks.txt", "client/my files/name with blanks.txt"),
            rec("jre64", md5("runtime classes"), url("/jre64.zip"), "rt.jar", size("jre64.zip")),
            rec("jre32", md5("runtime classes"), url("/jre32.zip"), "rt.jar", "1"),
            rec("assets", md5(read("assets.zip")), url("/assets.zip"), "assets.zip", size("assets.zip")),
        };
    }

    // The constructor builds the records without looking at this, so check it before relying on a
    // link.
    bool running() const { return nginx->running(); }
    // The record of the entry with this name.
    QString record(const QString& name) const {
        // The name is compared whole, markers included: "options.txt=" is found, "options.txt" is
        // not. The first match wins, so "rt.jar" gives the jre64 record and not the jre32 one.
        for (const QString& r : records)
            if (r.section(QStringLiteral("<:>"), 3, 3) == name)
                return r;
        qFatal("no record %s", qPrintable(name));
    }
    QString url(const QString& path) const { return nginx->url(path); }
    QString clientLink() const { return nginx->url("/client"); }
    // The build's record of the build list, pointing at the published files.
    QString buildRecord(const QString& name = QStringLiteral("Tide")) const {
        return BuildRecordFields{.name = name,
                                 .clientLink = clientLink(),
                                 .jreVersion = QLatin1String(kRuntimeFolder),
                                 .internalName = QStringLiteral("tide"),
                                 .vanilla = QStringLiteral("0"),
                                 .online = QStringLiteral("3"),
                                 .players = QStringLiteral("anna"),
                                 .unread14 = {},
                                 .unread15 = {},
                                 .description = QStringLiteral("Tide"),
                                 .isAsset = QStringLiteral("1"),
                                 .mainClass = QStringLiteral("net.minecraft.client.main.Main"),
                                 .tweakClass = {},
                                 .customTweak = QStringLiteral("0")}
            .text();
    }

    // The player's game folder and data folder before the synchronisation.
    static void prepareLocal(const QString& game, const QString& appData) {
        // The old and new b.jar are both 9 bytes long, so only the digest tells them apart. c.jar
        // already equals the published file, and a.jar is absent and has to be fetched. opt.jar is
        // the optional mod under its switched-on name, while the list has it as opt.jar.dis. The
        // junk folder, stray.txt and .hidden are in no record and are expected to go.
        for (const auto& [path, content] :
             std::initializer_list<std::pair<const char*, const char*>>{{"mods/b.jar", "B-jar old"},
                                                                        {"mods/c.jar", "C-jar"},
                                                                        {"mods/opt.jar", "switched on"},
                                                                        {"config/options.txt", "mine"},
                                                                        {"config/user.cfg", "user local"},
                                                                        {"saves/w/level.dat", "world"},
                                                                        {"junk/deep/file", "j"},
                                                                        {"stray.txt", "s"},
                                                                        {".hidden", "h"}})
            write(game + u'/' + path, content);
        // Absent from expectedRuntime(), so a runtime that is merely unpacked over the old folder
        // fails the comparison.
        write(appData + "/java64/jre8/old.txt", "old runtime");
    }

    // The game folder as the synchronisation leaves it (folders end in '/').
    static QStringList expectedGame() {
        // Paths start at the folder holding .minecraft, so tree() must be given that parent. The
        // entries stand in the order tree() sorts them, '+' coming before '/' in the two "pack"
        // names.
        return {".minecraft/",
                ".minecraft/config/",
                ".minecraft/config/options.txt",
                ".minecraft/config/user.cfg",
                ".minecraft/config/user.cfg%",
                ".minecraft/mods/",
                ".minecraft/mods/a.jar",
                ".minecraft/mods/b.jar",
                ".minecraft/mods/c.jar",
                ".minecraft/mods/opt.jar.dis",
                ".minecraft/mods/pack+.zip",
                ".minecraft/mods/pack/",
                ".minecraft/mods/pack/x.txt",
                ".minecraft/mods/y.cfg",
                ".minecraft/my files/",
                ".minecraft/my files/name with blanks.txt",
                ".minecraft/saves/",
                ".minecraft/saves/w/",
                ".minecraft/saves/w/level.dat"};
    }
    // What a second synchronisation with the same list leaves: the files unpacked from the "+"
    // archive are not listed, and the archive is not fetched again.
    static QStringList expectedGameAfterSecondRun() {
        QStringList t = expectedGame();
        // removeAll() matches whole strings, so dropping the folder does not drop the file in it;
        // each path needs its own line.
        t.removeAll(".minecraft/mods/pack/");
        t.removeAll(".minecraft/mods/pack/x.txt");
        t.removeAll(".minecraft/mods/y.cfg");
        return t;
    }
    static QStringList expectedRuntime() {
        // Relative to the data folder. java64 stands before assets here, unlike in tree()'s sorted
        // result, so sort this list before comparing the two.
        return {"java64/jre.zip",
                "java64/jre8/",
                "java64/jre8/bin/",
                "java64/jre8/bin/java",
                "java64/jre8/lib/",
                "java64/jre8/lib/rt.jar",
                "assets.zip",
                "assets/",
                "assets/indexes/",
                "assets/indexes/1.7.10.json",
                "assets/objects/",
                "assets/objects/ab/",
                "assets/objects/ab/abcd"};
    }

    // Every file and folder under `root`, relative, folders ending in '/', sorted.
    static QStringList tree(const QString& root) {
        QStringList out;
        // Without the Hidden flag the walk would skip .minecraft itself, and a leftover .hidden
        // would go unnoticed.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out.append(QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? "/" : ""));
        }
        // QDirIterator promises no order, so sorting is what makes two listings comparable.
        out.sort();
        return out;
    }

    static QString md5(const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
    }
    static QString rec(const QString& state,
                       const QString& md5,
                       const QString& path,
                       const QString& name,
                       const QString& size) {
        // record() relies on this order, in which the name is field 3 counted from 0.
        return QStringList{state, md5, path, name, size}.join(QStringLiteral("<:>"));
    }
    static void write(const QString& path, const QByteArray& bytes) {
        // Cuts off the last part, so "client/mods/a.jar" creates "client/mods" with its parents.
        QDir().mkpath(path.section(u'/', 0, -2));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
    }

    // Declared before nginx, so that the server is destroyed first and its folder is removed
    // afterwards.
    QTemporaryDir www;
    std::unique_ptr<Nginx> nginx;
    QStringList records;

private:
    void put(const QString& path, const QByteArray& bytes) { write(www.filePath(path), bytes); }
    QByteArray read(const QString& path) const {
        QFile f(www.filePath(path));
        // A mistyped path does not stop the test here: the record then gets the digest of no
        // bytes, and size() gives 0.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString size(const QString& path) const { return QString::number(QFileInfo(www.filePath(path)).size()); }
    QString fileRec(const QString& path, const QString& name, const QString& served) const {
        // `path` is the player's side, with a backslash, and `served` the file under the web root;
        // both name the same file and must be kept in step.
        return rec("file", md5(read(served)), path, name, size(served));
    }
};
