// The "filelist" reply made from a build's folder on disk: what it lists, how it marks entries,
// that the launcher's reconciliation can take every record, and that digests are read once and
// again only after a file changes.
#include "ServerFixture.h"

#include "config/PathRules.h"
#include "server/BuildFileIndex.h"
#include "server/FileList.h"

#include <QThreadPool>

using namespace fixture;

namespace {

struct Record {
    QString state, md5, path, name, size;
};

QList<Record> parse(const QStringList& fields) {
    QList<Record> out;
    for (const QString& f : fields) {
        const QStringList s = commands::SplitFields(commands::kSubFieldSep, f);
        out.append({s.value(0), s.value(1), s.value(2), s.value(3), s.value(4)});
        // Five sub-fields, the last never empty: the launcher drops a record with fewer.
        if (s.size() != 5)
            out.last().state = QStringLiteral("malformed: ") + f;
    }
    return out;
}

const Record* find(const QList<Record>& records, const QString& path, const QString& name) {
    for (const Record& r : records) {
        if (r.path == path && r.name == name)
            return &r;
    }
    return nullptr;
}

// What the launcher refuses before it deletes or fetches anything: a Path or Name that could leave
// the game folder, and a runtime or assets Name that is not one plain file name.
QString unsafe(const Record& r) {
    if (r.state == QLatin1String("file") || r.state == QLatin1String("dir")) {
        const QString bare = r.name.endsWith(u'=') || r.name.endsWith(u'%') ? r.name.chopped(1) : r.name;
        if (!config::isPlainPathComponent(bare))
            return QStringLiteral("name ") + r.name;
        if (!r.path.isEmpty() && !r.path.startsWith(u'\\'))
            return QStringLiteral("path ") + r.path;
        for (const QString& part : r.path.split(u'\\', Qt::SkipEmptyParts)) {
            if (!config::isPlainPathComponent(part))
                return QStringLiteral("path ") + r.path;
        }
        return {};
    }
    if (r.state == QLatin1String("jre32") || r.state == QLatin1String("jre64") || r.state == QLatin1String("assets"))
        return config::isPlainPathComponent(r.name) ? QString() : QStringLiteral("name ") + r.name;
    return QStringLiteral("state ") + r.state;
}

}  // namespace

class TestServerFileList final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<Config> m_config;

    server::FileListSource source() const {
        const auto settings = server::loadServerSettings(m_config->dir());
        if (!settings)
            qFatal("%s", qPrintable(settings.error()));
        return server::fileListSource(settings->builds.at(0));
    }

private Q_SLOTS:
    void init() {
        m_config = std::make_unique<Config>();
        QVERIFY(m_config->write());
    }

    void everyFileAndFolderWithItsMarkers() {
        server::DigestCache cache;
        const auto scan = server::scanFileList(source(), cache);
        QVERIFY2(scan, qPrintable(scan.error()));
        const QList<Record> records = parse(scan->records);
        for (const Record& r : records)
            QVERIFY2(unsafe(r).isEmpty(), qPrintable(unsafe(r)));

        const Record* jar = find(records, QStringLiteral("\\bin"), QStringLiteral("minecraft.jar"));
        QVERIFY(jar);
        QCOMPARE(jar->state, QStringLiteral("file"));
        QCOMPARE(jar->md5, md5("jar bytes"));  // upper case: the launcher compares exactly
        QCOMPARE(jar->size, QStringLiteral("9"));
        QVERIFY(find(records, QStringLiteral("\\mods"), QStringLiteral("extra.jar.dis")));
        QVERIFY(find(records, QStringLiteral("\\mods"), QStringLiteral("always.jar")));
        // Kept by name at any depth, and by path.
        QCOMPARE(find(records, QStringLiteral("\\config"), QStringLiteral("options.txt="))->md5, md5("fov:70"));
        QCOMPARE(find(records, QStringLiteral("\\config"), QStringLiteral("forge.cfg%"))->md5, md5("forge settings"));
        QVERIFY(!find(records, QStringLiteral("\\config"), QStringLiteral("options.txt")));

        QStringList folders;
        for (const Record& r : records) {
            if (r.state == QLatin1String("dir"))
                folders << r.path + u'\\' + r.name;
        }
        QCOMPARE(folders, (QStringList{"\\bin", "\\config", "\\mods", "\\saves", "\\screenshots="}));
        // A kept folder is not looked into, as the launcher does not look into it either.
        QVERIFY(!find(records, QStringLiteral("\\screenshots"), QStringLiteral("one.png")));

        const Record& runtime = records.at(records.size() - 2);
        QCOMPARE(runtime.state, QStringLiteral("jre64"));
        QCOMPARE(runtime.md5, md5(kRuntimeCheck));  // the check file inside the archive
        QCOMPARE(runtime.path, QStringLiteral("http://127.0.0.1:1/files/jre8-64.zip"));
        QCOMPARE(runtime.name, QStringLiteral("rt.jar"));
        QCOMPARE(runtime.size.toLongLong(), QFileInfo(m_config->path(QStringLiteral("files/jre8-64.zip"))).size());
        const Record& assets = records.last();
        QCOMPARE(assets.state, QStringLiteral("assets"));
        QCOMPARE(assets.md5, md5(kAssets));
        QCOMPARE(assets.path, QStringLiteral("http://127.0.0.1:1/files/assets-1.7.10.zip"));
        QCOMPARE(assets.name, QStringLiteral("assets-1.7.10.zip"));
        QCOMPARE(assets.size, QString::number(kAssets.size()));
    }

    void namesThatCannotTravelAreLeftOutAndSaidSo_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Cyrillic") << QStringLiteral("карта.dat");
        QTest::newRow("separator") << QStringLiteral("a<:>b.txt");
        QTest::newRow("backslash") << QStringLiteral("a\\b.txt");
        QTest::newRow("marker") << QStringLiteral("a=b.txt");
        QTest::newRow("line break") << QStringLiteral("a\nb.txt");
    }
    void namesThatCannotTravelAreLeftOutAndSaidSo() {
        QFETCH(QString, name);
        const QString path = m_config->path(QStringLiteral("builds/tide/mods/") + name);
        QVERIFY(writeFile(path, "x"));
        server::DigestCache cache;
        const auto scan = server::scanFileList(source(), cache);
        QVERIFY2(scan, qPrintable(scan.error()));
        QCOMPARE(scan->skipped.size(), 1);
        QVERIFY(scan->skipped.at(0).startsWith(QStringLiteral("mods/")));
        for (const Record& r : parse(scan->records))
            QVERIFY2(unsafe(r).isEmpty(), qPrintable(unsafe(r)));
    }

    // The launcher would fetch an index as a game file, or delete it from the player's folder as
    // stale; one being written meanwhile carries a name of the same ending.
    void blockIndexesAreNeverListed() {
        const QString game = m_config->path(QStringLiteral("builds/tide"));
        QVERIFY(writeFile(game + QStringLiteral("/mods/always.jar.blocks"), "TWBI"));
        QVERIFY(writeFile(game + QStringLiteral("/mods/always.jar.0badcafe.blocks"), ""));
        QVERIFY(writeFile(game + QStringLiteral("/.blocks"), ""));
        QVERIFY(QDir().mkpath(game + QStringLiteral("/maps.blocks")));  // a folder is a folder
        server::DigestCache cache;
        const auto scan = server::scanFileList(source(), cache);
        QVERIFY2(scan, qPrintable(scan.error()));
        QStringList names;
        for (const Record& r : parse(scan->records)) {
            names << r.path + u'\\' + r.name;
            QVERIFY2(r.state != QLatin1String("file") || !r.name.endsWith(QLatin1String(".blocks")),
                     qPrintable(r.name));
        }
        QVERIFY(names.contains(QStringLiteral("\\maps.blocks")));
        QVERIFY(names.contains(QStringLiteral("\\mods\\always.jar")));
        QVERIFY(scan->skipped.isEmpty());

        // What gets an index: the files fetched under their own name (not the kept ones, not a
        // runtime archive), with what the list says of them.
        QStringList published;
        for (const server::PublishedFile& f : scan->files) {
            published << f.shown;
            QCOMPARE(f.size, QFileInfo(f.path).size());
        }
        QCOMPARE(published, (QStringList{"bin/minecraft.jar", "mods/always.jar", "mods/extra.jar.dis",
                                         m_config->path(QStringLiteral("files/assets-1.7.10.zip"))}));
        QCOMPARE(scan->files.at(1).md5, md5("always-on mod"));
        const auto withoutDigests = server::publishedFiles(source());
        QVERIFY2(withoutDigests, qPrintable(withoutDigests.error()));
        QCOMPARE(withoutDigests->size(), scan->files.size());
        QVERIFY(withoutDigests->at(1).md5.isEmpty());
        QCOMPARE(withoutDigests->at(1).path, scan->files.at(1).path);
    }

    void linksAreNotFollowed() {
        QVERIFY(QFile::link(QStringLiteral("/etc"), m_config->path(QStringLiteral("builds/tide/etc"))));
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), m_config->path(QStringLiteral("builds/tide/host"))));
        server::DigestCache cache;
        const auto scan = server::scanFileList(source(), cache);
        QVERIFY2(scan, qPrintable(scan.error()));
        QCOMPARE(scan->skipped.size(), 2);
        QVERIFY(!scan->records.join(QString()).contains(QStringLiteral("hostname")));
    }

    void unreadableRuntimeGivesNoListAtAll() {
        // A list without the runtime would not be wrong enough to notice; none at all is.
        QVERIFY(
            writeZip(m_config->path(QStringLiteral("files/jre8-64.zip")), {{QStringLiteral("jre8/bin/java"), "j"}}));
        server::DigestCache cache;
        const auto scan = server::scanFileList(source(), cache);
        QVERIFY(!scan);
        QVERIFY(scan.error().contains(QStringLiteral("jre8/lib/rt.jar")));
    }

    void digestsAreReadOnceAndAgainWhenAFileChanges() {
        QThreadPool pool;
        server::BuildFileIndex index(source(), pool);
        const auto ask = [&index] {
            QStringList fields;
            bool done = false;
            index.request([&](const platform::Result<QStringList>& r) {
                fields = r ? *r : QStringList{QStringLiteral("failed: ") + r.error()};
                done = true;
            });
            return QTest::qWaitFor([&] { return done; }, 5000) ? fields : QStringList{QStringLiteral("timed out")};
        };
        const QStringList first = ask();
        const int files = 7;  // five game files (the kept folder is not walked), the runtime check, the assets
        QCOMPARE(index.digestsComputed(), files);
        QCOMPARE(ask(), first);
        QCOMPARE(index.digestsComputed(), files);  // nothing read again

        // Same size, other content, a later time: the one file is read again.
        const QString jar = m_config->path(QStringLiteral("builds/tide/bin/minecraft.jar"));
        QVERIFY(writeFile(jar, "JAR BYTES"));
        QFile f(jar);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        f.close();
        const QList<Record> records = parse(ask());
        QCOMPARE(index.digestsComputed(), files + 1);
        QCOMPARE(find(records, QStringLiteral("\\bin"), QStringLiteral("minecraft.jar"))->md5, md5("JAR BYTES"));

        // A new file appears, a deleted one goes.
        QVERIFY(writeFile(m_config->path(QStringLiteral("builds/tide/mods/new.jar")), "new"));
        QVERIFY(QFile::remove(m_config->path(QStringLiteral("builds/tide/mods/always.jar"))));
        const QList<Record> after = parse(ask());
        QVERIFY(find(after, QStringLiteral("\\mods"), QStringLiteral("new.jar")));
        QVERIFY(!find(after, QStringLiteral("\\mods"), QStringLiteral("always.jar")));
        QCOMPARE(index.digestsComputed(), files + 2);
    }

    void requestsDuringAScanShareTheNextOne() {
        QThreadPool pool;
        server::BuildFileIndex index(source(), pool);
        int answered = 0;
        for (int i = 0; i < 5; ++i)
            index.request([&](const platform::Result<QStringList>& r) { answered += r ? 1 : 100; });
        QTRY_COMPARE(answered, 5);
        // The first request starts a scan, the four behind it share one more: each file read once.
        QCOMPARE(index.digestsComputed(), 7);
    }

    void theServerAnswersWithTheChangedList() {
        QVERIFY(m_config->addAccount(QStringLiteral("sailor")));
        Server server(*m_config);
        QVERIFY2(server.ok(), qPrintable(server.error));
        Client c;
        QVERIFY(c.connectTo(server.port()));
        QCOMPARE(c.login(QStringLiteral("sailor")).size(), 5);
        c.send(QStringLiteral("filelist<::>Tide"));
        const QList<Record> before = parse(c.fields(QStringLiteral("filelist")).mid(1));
        QCOMPARE(find(before, QStringLiteral("\\mods"), QStringLiteral("always.jar"))->md5, md5("always-on mod"));

        QVERIFY(writeFile(m_config->path(QStringLiteral("builds/tide/mods/always.jar")), "always-on mod, v2"));
        c.send(QStringLiteral("filelist<::>Tide"));
        const QList<Record> after = parse(c.fields(QStringLiteral("filelist")).mid(1));
        QCOMPARE(after.size(), before.size());
        QCOMPARE(find(after, QStringLiteral("\\mods"), QStringLiteral("always.jar"))->md5, md5("always-on mod, v2"));
        QCOMPARE(find(after, QStringLiteral("\\mods"), QStringLiteral("always.jar"))->size, QStringLiteral("17"));
    }
};

QTEST_GUILESS_MAIN(TestServerFileList)
#include "tst_filelist.moc"
