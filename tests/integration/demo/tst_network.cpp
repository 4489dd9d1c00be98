// The demo network as demo/prepare leaves it: the account server starts with its configuration,
// lists the demo build and its files, and nginx serves exactly those files, the runtime and assets
// archives whose digests the list gives, the feed and the pictures, and nothing else of the folder.
#include "DemoNetwork.h"

#include "config/IniFile.h"
#include "net/TransferEngine.h"
#include "integration/server/ServerFixture.h"
#include "protocol/BuildRecord.h"
#include "sync/FileList.h"

#include <QImage>
#include <QXmlStreamReader>

#include <zip.h>

using namespace demo;

namespace {

// The defaults, status 0 and an empty body, are also what get() returns when its wait runs out, so
// a comparison with 200 fails on a request that had no answer.
struct Http {
    int status = 0;
    QByteArray body;
};

// Makes one transfer look synchronous: it starts the request, runs the event loop until the
// listener has filled in the result, and gives up after 30 seconds. Each call has an engine of its
// own, so no state passes from one request to the next.
Http get(const QString& url) {
    net::TransferEngine engine;
    net::TransferRequest request;
    request.address = net::requestAddress(url);
    Http h;
    bool finished = false;
    QObject context;
    net::TransferEngine::Listener listener;
    // The callback writes into this function's locals by reference, so it is only valid while
    // get() is still waiting below.
    listener.finished = [&](const net::TransferOutcome& outcome) {
        h.status = outcome.status;
        h.body = outcome.body;
        finished = true;
    };
    engine.start(request, &context, std::move(listener));
    // qWaitFor processes events while it waits; a plain sleep would keep back a callback that is
    // delivered through this thread's event loop.
    if (!QTest::qWaitFor([&] { return finished; }, 30000))
        return {};
    return h;
}

// One record of the file list, its pieces in the order they are sent. For a "file" the path is a
// folder below the build, written with backslashes; for the runtime and the assets it is a whole
// web address. The size stays text, so the tests compare it with QString::number of a length.
struct Record {
    QString state, md5, path, name, size;
};

QList<Record> records(const QStringList& fields) {
    QList<Record> out;
    // The first field is not a record and is skipped, so a reply of nine fields gives eight
    // records and a reply with nothing after the first gives an empty list.
    for (const QString& f : fields.mid(1)) {
        const QStringList s = f.split(QStringLiteral("<:>"));
        // value() gives an empty string for a piece that is not there, so a short record shows up
        // as a failed comparison and not as an index out of range.
        out.append({s.value(0), s.value(1), s.value(2), s.value(3), s.value(4)});
    }
    return out;
}

// An archive held in memory, opened with libzip; closed when it goes.
struct Archive {
    // Null when the bytes could not be opened as an archive; callers check it before they ask for
    // any entry.
    zip_t* z = nullptr;
    explicit Archive(const QByteArray& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        // The 0 tells libzip not to free the buffer, and it makes no copy of it either: the byte
        // array must stay alive and unchanged for as long as this object does.
        zip_source_t* src = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        z = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
        zip_error_fini(&error);
        // A successful open takes over the source, and zip_close releases it later. Only after a
        // failed open does it still belong to this constructor; freeing it in both cases would
        // free it twice.
        if (!z)
            zip_source_free(src);
    }
    ~Archive() {
        if (z)
            zip_close(z);
    }
    // A copy would hold the same handle and close it a second time.
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // The entry's Unix mode, 0 when it has none.
    quint32 mode(zip_uint64_t index) const {
        // The upper 16 bits of the attributes are a Unix mode only when the entry says it was made
        // on Unix, hence the check of the system. For example 0x81ED0000 shifted right by 16 is
        // 0x81ED, octal 0100755: a regular file with rwxr-xr-x.
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        return zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX
                   ? attributes >> 16
                   : 0;
    }
};

// An archive's entry: its bytes and its Unix mode (0 when it has none).
struct ZipEntry {
    // True only when the whole entry was read. The mode is filled in before the reading, so it can
    // be set while this is still false.
    bool found = false;
    QByteArray bytes;
    quint32 mode = 0;
};

ZipEntry zipEntry(const QByteArray& bytes, const QString& name) {
    ZipEntry e;
    const Archive archive(bytes);
    if (!archive.z)
        return e;
    const zip_int64_t index = zip_name_locate(archive.z, name.toUtf8().constData(), 0);
    if (index < 0)
        return e;
    e.mode = archive.mode(zip_uint64_t(index));
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.z, zip_uint64_t(index), 0, &st) == 0) {
        if (zip_file_t* f = zip_fopen_index(archive.z, zip_uint64_t(index), 0)) {
            e.bytes.resize(qsizetype(st.size));
            // The buffer has the entry's unpacked size, and one read must fill it completely; a
            // short read or the -1 of an error leaves the entry as not found.
            e.found = zip_fread(f, e.bytes.data(), st.size) == zip_int64_t(st.size);
            zip_fclose(f);
        }
    }
    return e;
}

// No entry of the archive is a symbolic link: the launcher refuses an archive that holds one.
bool holdsLinks(const QByteArray& bytes) {
    const Archive archive(bytes);
    // An archive that cannot be opened counts as holding links, so the caller's check fails
    // instead of passing on unreadable bytes.
    if (!archive.z)
        return true;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive.z, 0); ++i)
        if ((archive.mode(zip_uint64_t(i)) & 0170000) == 0120000)
            return true;
    return false;
}

}  // namespace

// All the tests share one network, with nginx and the account server running from the first test
// to the last. Qt Test runs the slots in the order they are declared, so the test that prepares
// the folder again comes after those that check what the first preparation wrote.
class TestDemoNetwork final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<DemoNetwork> m_net;

    // A new connection taken through the version exchange and then the login. It gives null at the
    // first step that goes wrong, so each test has to check the pointer before using it.
    std::unique_ptr<fixture::Client> loggedIn() {
        auto c = std::make_unique<fixture::Client>();
        if (!c->connectTo(m_net->serverPort()))
            return nullptr;
        c->send(QStringLiteral("version"));
        if (c->fields(QStringLiteral("version")).value(1) != QLatin1String("5.0.2.8"))
            return nullptr;
        if (c->login(kLogin, kPassword).size() != 5)
            return nullptr;
        return c;
    }

private Q_SLOTS:
    void initTestCase() {
        m_net = std::make_unique<DemoNetwork>();
        // The order matters: the server is started on the folder that the preparation writes, so
        // it can only come second.
        QVERIFY2(m_net->prepareAndServe(), qPrintable(m_net->error()));
        QVERIFY2(m_net->startServer(), qPrintable(m_net->error()));
    }
    void cleanupTestCase() { m_net.reset(); }

    void preparationFillsInThePortAndKeepsOnlyAHash() {
        for (const char* file : {"server.ini", "nginx/nginx.conf", "rss.xml"}) {
            const QByteArray text = demo::readAll(m_net->path(QString::fromLatin1(file)));
            QVERIFY2(!text.isEmpty(), file);
            // Any "@" counts as a placeholder left over, so these three files cannot hold one for
            // another reason, such as a mail address.
            QVERIFY2(!text.contains('@'), file);  // every placeholder replaced
        }
        const QByteArray clientLink = QStringLiteral("ClientLink=%1/tide").arg(m_net->web()).toLatin1();
        QVERIFY(demo::readAll(m_net->path("server.ini")).contains(clientLink));
        QVERIFY(demo::readAll(m_net->path("nginx/nginx.conf"))
                    .contains(QStringLiteral("listen 127.0.0.1:%1;").arg(m_net->httpPort()).toLatin1()));
        // The database is searched as raw bytes and not through queries, so the password would be
        // found in whatever table or column of this file it stood as plain text.
        const QByteArray database = demo::readAll(m_net->path("accounts.sqlite"));
        QVERIFY(database.contains("$argon2id$"));
        QVERIFY(!database.contains(kPassword.toLatin1()));
    }

    void serverListsTheDemoBuild() {
        auto c = loggedIn();
        QVERIFY(c);
        c->send(QStringLiteral("serverlist"));
        const QStringList fields = c->fields(QStringLiteral("serverlist"));
        // The reply's first field and one for each of the two builds.
        QCOMPARE(fields.size(), 3);
        const buildrecord::Parsed tide = buildrecord::parse(fields.at(1), QStringLiteral("/home/"));
        QCOMPARE(tide.kind, buildrecord::Kind::Build);
        QCOMPARE(tide.server.Name, QStringLiteral("Tide"));
        QCOMPARE(tide.server.internalName, QStringLiteral("tide"));
        QCOMPARE(tide.server.JREVersion, QStringLiteral("jre17"));
        QCOMPARE(tide.server.clVersion, 1710);
        QCOMPARE(tide.server.MainClass, QStringLiteral("tidewrack.demo.DemoGame"));
        QCOMPARE(tide.server.ClientLink, m_net->web() + QStringLiteral("/tide"));
        QVERIFY(tide.server.isAsset);
        QVERIFY(tide.server.description.contains(QStringLiteral("Демо-сборка")));
        // The second build shares most of the first's files.
        const buildrecord::Parsed reef = buildrecord::parse(fields.at(2), QStringLiteral("/home/"));
        QCOMPARE(reef.server.Name, QStringLiteral("Reef"));
        QCOMPARE(reef.server.ClientLink, m_net->web() + QStringLiteral("/reef"));
    }

    // Every record leads to a file nginx serves with the listed size and digest.
    void fileListIsWhatNginxServes() {
        auto c = loggedIn();
        QVERIFY(c);
        c->send(QStringLiteral("filelist<::>Tide"));
        const QStringList reply = c->fields(QStringLiteral("filelist"), 30000);
        // The launcher takes the list as it is: no record refused, none lost.
        const auto accepted = filesync::parseFileList(reply.mid(1));
        QVERIFY2(accepted, qPrintable(accepted ? QString() : accepted.error()));
        // One field of the reply is not a record, hence the one less.
        QCOMPARE(accepted->size(), reply.size() - 1);
        const QList<Record> list = records(reply);
        QStringList files, dirs;
        for (const Record& r : list) {
            if (r.state == QLatin1String("dir")) {
                dirs << r.name;
            } else if (r.state == QLatin1String("file")) {
                // A file at the build's root has an empty path and becomes "\ocean.pak"; one in a
                // folder has the path "\bin" and becomes "\bin\tidewrack-demo.jar". For the
                // download the same path turns into "/tide/bin/tidewrack-demo.jar".
                files << QString(r.path + u'\\' + r.name);
                if (r.name.contains(u'='))
                    continue;  // never fetched
                const Http h =
                    get(m_net->web() + QStringLiteral("/tide") + QString(r.path).replace(u'\\', u'/') + u'/' + r.name);
                QVERIFY2(h.status == 200, qPrintable(r.name));
                QCOMPARE(fixture::md5(h.body), r.md5);
                QCOMPARE(QString::number(h.body.size()), r.size);
            }
        }
        // Both comparisons are exact, order included, and the names carry their marks ("=", "+",
        // ".dis") as the server sends them. A file added to the demo build has to be added here
        // too.
        QCOMPARE(dirs, (QStringList{"bin", "config", "mods", "resourcepacks=", "screenshots="}));
        QCOMPARE(files, (QStringList{"\\ocean.pak", "\\resourcepacks+.zip", "\\tide.jpg", "\\bin\\tidewrack-demo.jar",
                                     "\\config\\options.txt=", "\\mods\\compass-1.0.jar", "\\mods\\gulls-1.0.jar.dis",
                                     "\\mods\\lanterns-1.0.jar.dis"}));

        // The runtime: its check file's digest, a top folder named like JREVersion, a java the
        // launcher unpacks as a program, no links.
        const Record runtime = list.value(list.size() - 2);
        // The two archives close the list, the runtime before the assets. value() gives an empty
        // record when the list is too short, so this line fails first and last() below is not
        // reached on an empty list.
        QCOMPARE(runtime.state, QStringLiteral("jre64"));
        QCOMPARE(runtime.name, QStringLiteral("modules"));
        QCOMPARE(runtime.path, m_net->web() + QStringLiteral("/files/jre17-linux-x64.zip"));
        const Http jre = get(runtime.path);
        QCOMPARE(jre.status, 200);
        // The runtime's record describes two things: the size is that of the whole archive, the
        // digest that of the one file lib/modules inside it.
        QCOMPARE(QString::number(jre.body.size()), runtime.size);
        const ZipEntry modules = zipEntry(jre.body, QStringLiteral("jre17/lib/modules"));
        QVERIFY(modules.found);
        QCOMPARE(fixture::md5(modules.bytes), runtime.md5);
        // 0100 is the owner's execute bit: 0755 has it, 0644 does not. A missing entry has mode 0
        // and fails here as well.
        QVERIFY(zipEntry(jre.body, QStringLiteral("jre17/bin/java")).mode & 0100);
        QVERIFY(!holdsLinks(jre.body));

        const Record assets = list.last();
        QCOMPARE(assets.state, QStringLiteral("assets"));
        QCOMPARE(assets.name, QStringLiteral("assets-1.7.10.zip"));
        const Http archive = get(assets.path);
        QCOMPARE(archive.status, 200);
        // Unlike the runtime's, this digest covers the archive itself.
        QCOMPARE(fixture::md5(archive.body), assets.md5);
        QVERIFY(zipEntry(archive.body, QStringLiteral("indexes/1.7.10.json")).found);

        // The "+" archive unpacks into the kept resource pack folder.
        const Http pack = get(m_net->web() + QStringLiteral("/tide/resourcepacks+.zip"));
        QVERIFY(zipEntry(pack.body, QStringLiteral("resourcepacks/TidewrackDemo/pack.mcmeta")).found);
    }

    void feedAndPicturesAreServed() {
        const Http feed = get(m_net->web() + QStringLiteral("/rss.xml"));
        QCOMPARE(feed.status, 200);
        QXmlStreamReader xml(feed.body);
        QStringList links;
        int items = 0;
        // Links count only once the first item has begun, which leaves out the channel's own link
        // in front of the items. Two items must therefore give exactly two links.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("item"))
                ++items;
            else if (items > 0 && xml.name() == QLatin1String("link"))
                links << xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(items, 2);
        QCOMPARE(links.size(), 2);
        for (const QString& link : std::as_const(links)) {
            QVERIFY2(link.startsWith(m_net->web()), qPrintable(link));
            QCOMPARE(get(link).status, 200);
        }

        // A failed download or bytes that are no JPEG give a null image, whose size is 0 by 0, so
        // this one comparison covers the fetching, the decoding and the dimensions.
        const QImage banner = QImage::fromData(get(m_net->web() + QStringLiteral("/tide/tide.jpg")).body, "JPEG");
        QCOMPARE(banner.size(), QSize(637, 358));
        // The news page's background, where the launcher's skin address points.
        const QImage background =
            QImage::fromData(get(m_net->web() + QStringLiteral("/launcher/skin/fon.jpg")).body, "JPEG");
        QVERIFY(!background.isNull());
    }

    // Beside the published files the network's folder holds the accounts and the configuration.
    void nothingElseOfTheFolderIsServed_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("accounts") << "/accounts.sqlite";
        QTest::newRow("settings") << "/server.ini";
        QTest::newRow("nginx config") << "/nginx/nginx.conf";
        QTest::newRow("parent step") << "/../server.ini";
        QTest::newRow("listing") << "/tide/";
    }
    void nothingElseOfTheFolderIsServed() {
        QFETCH(QString, path);
        const int status = get(m_net->web() + path).status;
        // A request that ran out of time has status 0 and fails here, so silence is not taken for
        // a refusal.
        QVERIFY2(status == 403 || status == 404 || status == 400, qPrintable(QString::number(status)));
    }

    // A second start prepares the same folder again: the account stays, with this start's password.
    void secondPreparationKeepsTheAccount() {
        // The same port keeps the written configuration in step with the nginx and the server that
        // are still running; the login below goes through that server without a restart.
        QVERIFY2(m_net->prepare(m_net->httpPort()), qPrintable(m_net->error()));
        auto c = loggedIn();
        QVERIFY(c);
    }

    // The launcher's settings file is pointed at the network and keeps everything else.
    void pointingAHomeKeepsTheRestOfItsSettings() {
        QTemporaryDir home;
        const QString ini = home.filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini"));
        // ServerPort holds an old value that has to be replaced, while the login, maxmemory and
        // the comment line have to survive.
        QVERIFY(fixture::writeFile(ini,
                                   "[accaunt]\r\nlogin=anna\r\n[application]\r\nServerPort=1\r\nmaxmemory=7\r\n"
                                   "; a comment\r\n"));
        QVERIFY(m_net->pointHome(home.path()));
        IniFile file(ini);
        QVERIFY(file.load());
        QCOMPARE(file.readString("accaunt", "login", {}), QStringLiteral("anna"));
        QCOMPARE(file.readInteger("application", "ServerPort", 0), m_net->serverPort());
        QCOMPARE(file.readString("application", "ServerHost", {}), QStringLiteral("127.0.0.1"));
        QCOMPARE(file.readInteger("application", "maxmemory", 0), 7);
        QCOMPARE(file.readString("web", "RssLink", {}), m_net->web() + QStringLiteral("/rss.xml"));
        QCOMPARE(file.readString("application", "WebSite", {}), m_net->web());
        // Read as raw bytes, since the values read above say nothing about comments or about the
        // line endings.
        QVERIFY(demo::readAll(ini).contains("; a comment\r\n"));

        // A home without a settings file gets the demo login, where the existing "anna" above was
        // left alone.
        QTemporaryDir fresh;
        QVERIFY(m_net->pointHome(fresh.path()));
        IniFile first(fresh.filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini")));
        QVERIFY(first.load());
        QCOMPARE(first.readString("accaunt", "login", {}), kLogin);
    }
};

QTEST_GUILESS_MAIN(TestDemoNetwork)
#include "tst_network.moc"
