/*
 * Runs the launcher's news fetch and its window against local servers, from the settings file
 * through HTTP to the page on disk and the text in the browser. The feed tests share one order:
 * put a file in the web root, write the settings, build the core, start a fetch with refresh() or
 * by creating the form, wait with settle(), then check. A second server that never answers covers
 * the timeout, and two tests look only at when the browser is enabled. Each test makes its own
 * temporary home, so no page or setting carries over from one to the next.
 */
#include "TestHome.h"
#include "support/Nginx.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "gui/MainForm.h"
#include "gui/NewsPane.h"
#include "gui/Pager.h"
#include "news/News.h"
#include "news/NewsPage.h"
#include "platform/AnsiCodec.h"

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// TW_SOURCE_DIR is joined to the path by literal concatenation at compile time, so the build must
// define it as a quoted string.
QByteArray fixture(const QString& name) {
    return readFile(QStringLiteral(TW_SOURCE_DIR "/tests/fixtures/news/") + name);
}

// A web root served by nginx and a launcher home whose feed and news page point into it.
struct Site {
    QTemporaryDir root;
    // Must stay declared after root, whose path it is built from. Members are destroyed in reverse
    // order, so the server also goes away before its directory is removed.
    Nginx nginx{root.path()};
    QTemporaryDir home;

    // Writing a name a second time replaces what the server delivers under it. QVERIFY returns
    // from this helper only: a failed write is recorded, but the calling test runs on.
    void put(const QString& name, const QByteArray& bytes) { QVERIFY(writeFile(root.filePath(name), bytes)); }
    // The home's settings file names the feed and the page; the core reads it when it is built.
    void pointHome(const QString& feed, const QString& newsType = QStringLiteral("rss")) {
        const QString ini = home.filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini"));
        // Both link settings get the same address, so NewsType alone decides how it is used. The
        // two-argument arg() fills %1 and %2 in one pass, so a percent sign inside the address is
        // not taken for a placeholder.
        QVERIFY(writeFile(ini, QStringLiteral("[web]\r\nNewsType=%1\r\nRssLink=%2\r\nnews=%2\r\n")
                                   .arg(newsType, nginx.url(u'/' + feed))
                                   .toLatin1()));
    }
    QString pagePath() const { return news::newsPagePath(home.filePath(QStringLiteral("TidewrackLauncher"))); }
};

// Waits for the running fetch to end.
bool settle(News& n) {
    // A fetch that has not started looks the same as one that has ended. Call this only after
    // refresh() or the creation of the form has put the core into loading.
    if (!n.loading())
        return true;
    QSignalSpy changed(&n, &News::changed);
    // qWaitFor keeps the event loop running, which the network replies need, and gives false if
    // the fetch still runs after 15 seconds.
    return QTest::qWaitFor([&] { return !n.loading(); }, 15000);
}

// A server that takes the connection and the request and never answers.
struct SilentServer {
    QTcpServer server;
    // Keeps the accepted sockets, so a test can see that the connection arrived. They stay
    // children of the server, which deletes them with itself.
    QList<QTcpSocket*> held;
    SilentServer() {
        // Port 0 lets the system choose a free port, so parallel runs do not collide; url() reads
        // the chosen one back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied until it gives null.
            while (QTcpSocket* s = server.nextPendingConnection())
                held.append(s);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/feed").arg(server.serverPort()); }
};

}  // namespace

class TestNews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other tests and skips them all if it fails, so a machine
    // without nginx gives one clear message instead of many timeouts.
    void initTestCase() { QVERIFY2(QFileInfo::exists(Nginx::program()), "nginx is installed by scripts/setup"); }

    void servedFeedBecomesTheLocalPage() {
        Site site;
        QVERIFY(site.nginx.running());
        site.put(QStringLiteral("feed.xml"), fixture(QStringLiteral("joomla-rss2.xml")));
        site.pointHome(QStringLiteral("feed.xml"));
        Launcher core(testEnvironment(site.home));
        News& n = core.news();
        // A fresh home has no page yet, so the path stays empty until the first fetch has written
        // one.
        QVERIFY(n.pagePath().isEmpty());
        n.refresh();
        QVERIFY(settle(n));
        QCOMPARE(n.notice(), QString());
        QCOMPARE(n.pagePath(), site.pagePath());
        const QString page = platform::fromAnsi(readFile(site.pagePath()));
        // The page has 13 line breaks here. The empty channel in refreshRebuildsThePageEachTime
        // gives 1, and this feed adds six pairs to that.
        QCOMPARE(page.count(QStringLiteral("\r\n")), 1 + 2 * 6);
        QVERIFY(page.contains(QStringLiteral("<B>Открыт сервер «Штиль»</B>")));
        QVERIFY(page.contains(QStringLiteral("<br /><p>Новый сервер <strong>Штиль</strong>")));
        // The page names its background picture by the skin folder from the settings, so the
        // expected text is built from the same stored value.
        QVERIFY(page.contains(partsOf(core).config().stored().SkinPath + QStringLiteral("fon.jpg")));
    }

    void windows1251FeedKeepsItsCyrillic() {
        Site site;
        site.put(QStringLiteral("w.xml"), fixture(QStringLiteral("wordpress-1251.xml")));
        site.pointHome(QStringLiteral("w.xml"));
        Launcher core(testEnvironment(site.home));
        core.news().refresh();
        QVERIFY(settle(core.news()));
        QCOMPARE(core.news().notice(), QString());
        // The raw bytes are compared with text encoded as code page 1251, so a page written as
        // UTF-8 or with lost letters would fail even if it could still be decoded somehow.
        const QByteArray bytes = readFile(site.pagePath());
        QVERIFY(bytes.contains(platform::toAnsi(QStringLiteral("<B>Ещё одна неделя</B>"), 1251)));
        QVERIFY(bytes.contains(platform::toAnsi(QStringLiteral("<br />Капитан<br />"), 1251)));
    }

    // Three ways for a fetch to fail: a body that does not parse, a file the server does not have,
    // and a feed repeated 100 times against a limit of 4096 bytes.
    void feedThatFailsKeepsThePreviousPage_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("maxBytes");
        QTest::newRow("malformed") << QStringLiteral("feed.xml") << fixture(QStringLiteral("malformed.xml"))
                                   << News::kDefaultMaxBytes;
        QTest::newRow("missing") << QStringLiteral("gone.xml") << QByteArray() << News::kDefaultMaxBytes;
        QTest::newRow("past the size bound")
            << QStringLiteral("feed.xml") << fixture(QStringLiteral("joomla-rss2.xml")).repeated(100) << qint64(4096);
    }
    void feedThatFailsKeepsThePreviousPage() {
        QFETCH(QString, file);
        QFETCH(QByteArray, body);
        QFETCH(qint64, maxBytes);
        Site site;
        site.put(QStringLiteral("feed.xml"), fixture(QStringLiteral("joomla-rss2.xml")));
        site.pointHome(QStringLiteral("feed.xml"));
        {
            // An earlier run wrote the page.
            Launcher first(testEnvironment(site.home));
            // This core lives in its own block, so it is destroyed before the second one opens the
            // same home.
            first.news().refresh();
            QVERIFY(settle(first.news()));
            QCOMPARE(first.news().notice(), QString());
        }
        const QByteArray before = readFile(site.pagePath());

        QFile::remove(site.root.filePath(QStringLiteral("feed.xml")));
        // The "missing" row has an empty body, so nothing is put back. With feed.xml removed
        // above, the server has no file to deliver at the configured address.
        if (!body.isEmpty())
            site.put(file, body);
        Launcher core(testEnvironment(site.home));
        News& n = core.news();
        n.setMaxBytes(maxBytes);
        // The new core offers the page from the earlier run before any fetch. That is the state
        // the failure must leave alone.
        QCOMPARE(n.pagePath(), site.pagePath());
        const int serial = n.pageSerial();
        n.refresh();
        QVERIFY(settle(n));
        QVERIFY2(n.notice().startsWith(QStringLiteral("Не удалось обновить новости: ")), qPrintable(n.notice()));
        QCOMPARE(n.pagePath(), site.pagePath());
        // The path, the serial and the bytes are checked apart: a page rewritten with the same
        // content would pass the byte comparison but could still show up as a new serial.
        QCOMPARE(n.pageSerial(), serial);
        QCOMPARE(readFile(site.pagePath()), before);
    }

    void silentServerDoesNotHoldUpTheWindow() {
        SilentServer silent;
        QTemporaryDir home;
        QVERIFY(writeFile(home.filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini")),
                          QStringLiteral("[web]\r\nRssLink=%1\r\n").arg(silent.url()).toLatin1()));
        Launcher core(testEnvironment(home));
        // Set before the form exists, because creating the form starts the fetch. The 1.5 seconds
        // must also outlast the checks below that expect loading to be still true.
        core.news().setTimeout(1500);
        TMainForm form(core);  // its creation asks for the news
        // The window was built while the request is still unanswered, and the event loop runs on.
        QVERIFY(core.news().loading());
        QVERIFY(!form.NewsPane().noticeLabel()->isHidden());
        QCOMPARE(form.NewsPane().noticeLabel()->text(), QStringLiteral("Загрузка новостей…"));
        // Shows that the request really waits on the server, and not on a connection that was
        // never made.
        QTRY_VERIFY_WITH_TIMEOUT(!silent.held.isEmpty(), 5000);
        bool ticked = false;
        // A timer can fire only if the event loop is free, so this would time out if the fetch
        // blocked the thread.
        QTimer::singleShot(10, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(core.news().loading());
        // The deadline ends the wait, and the page area says why.
        QTRY_VERIFY_WITH_TIMEOUT(!core.news().loading(), 10000);
        QVERIFY(core.news().notice().contains(QStringLiteral("не ответил")));
        QCOMPARE(form.NewsPane().noticeLabel()->text(), core.news().notice());
    }

    void otherNewsTypeShowsTheNewsLinkPage() {
        Site site;
        // The bytes are windows-1251 as the meta tag says, and they must come out as the Cyrillic
        // word checked below.
        site.put(QStringLiteral("rsslauncher"),
                 "<html><head><meta charset=\"windows-1251\"></head><body><p>\xcf\xf0\xe8\xe2\xe5\xf2</p>"
                 "<a href=\"/ru/news/1\">more</a></body></html>");
        site.pointHome(QStringLiteral("rsslauncher"), QStringLiteral("RSS"));  // not exactly "rss"
        Launcher core(testEnvironment(site.home));
        TMainForm form(core);
        QVERIFY(settle(core.news()));
        QCOMPARE(core.news().notice(), QString());
        // With this type the linked page is shown directly, and no local page file is written.
        QVERIFY(!QFileInfo::exists(site.pagePath()));
        TNewsBrowser* browser = form.NewsPane().NewsWb();
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Привет")));
        QList<QUrl> opened;
        browser->openExternal = [&](const QUrl& u) { opened.append(u); };
        // The link has no host. It must be completed from the address of the page it stands on,
        // which gives the nginx address expected below.
        Q_EMIT browser->anchorClicked(QUrl(QStringLiteral("/ru/news/1")));
        QCOMPARE(opened, QList<QUrl>{QUrl(site.nginx.url(QStringLiteral("/ru/news/1")))});
    }

    void windowShowsThePageAndOpensOnlyWebLinks() {
        Site site;
        site.put(QStringLiteral("feed.xml"), fixture(QStringLiteral("github-atom.xml")));
        site.pointHome(QStringLiteral("feed.xml"));
        Launcher core(testEnvironment(site.home));
        TMainForm form(core);
        QVERIFY(settle(core.news()));
        TNewsBrowser* browser = form.NewsPane().NewsWb();
        QTRY_VERIFY(browser->toPlainText().contains(QStringLiteral("Fixes the news page.")));
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Подробнее")));
        QVERIFY(form.NewsPane().noticeLabel()->isHidden());

        QList<QUrl> opened;
        browser->openExternal = [&](const QUrl& u) { opened.append(u); };
        // Seven links are clicked and two may open. The file, javascript, ftp, relative and mailto
        // links must be dropped without reaching the hook.
        for (const char* link :
             {"https://github.com/tidewrack/launcher/releases/tag/v5.0.2.9", "http://x.example/a", "file:///etc/passwd",
              "javascript:alert(1)", "ftp://x.example/f", "news.html", "mailto:a@b.example"})
            Q_EMIT browser->anchorClicked(QUrl(QString::fromLatin1(link)));
        QCOMPARE(opened,
                 (QList<QUrl>{QUrl(QStringLiteral("https://github.com/tidewrack/launcher/releases/tag/v5.0.2.9")),
                              QUrl(QStringLiteral("http://x.example/a"))}));
        // The page's pictures, style sheets and frames are never fetched by the browser itself; a
        // picture stands as an empty pixel.
        const QUrl local(QStringLiteral("file:///etc/hostname"));
        QCOMPARE(browser->loadResource(QTextDocument::ImageResource, local).value<QImage>().size(), QSize(1, 1));
        QVERIFY(!browser->loadResource(QTextDocument::StyleSheetResource, local).isValid());
        QVERIFY(!browser->loadResource(QTextDocument::HtmlResource, local).isValid());
    }

    void browserIsDisabledWhileTheSettingsPageIsCurrent() {
        QTemporaryDir home;
        Launcher core(testEnvironment(home));
        TMainForm form(core);
        QWidget* browser = form.NewsPane().NewsWb();
        QVERIFY(browser->isEnabled());
        // The buttons are found by object name, so renaming a widget breaks this lookup rather
        // than the build.
        QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("btSettings")), Qt::LeftButton);
        QCOMPARE(form.currentPage(), Page::SettingsPage);
        QVERIFY(!browser->isEnabled());
        // A look at the news tab meanwhile does not make it usable.
        form.Pager().stack()->setCurrentWidget(form.page(Page::AdvNews));
        QVERIFY(!browser->isEnabled());
        QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("btSettingsCancel")), Qt::LeftButton);
        QVERIFY(browser->isEnabled());
        // Cancel and save leave the settings page by different buttons, so each must enable the
        // browser again.
        QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("btSettings")), Qt::LeftButton);
        QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("btSettingsSave")), Qt::LeftButton);
        QVERIFY(browser->isEnabled());
    }

    // The news page built for the first time under its tab while the settings are open.
    void browserBuiltUnderTheSettingsIsDisabled() {
        QTemporaryDir home;
        Launcher core(testEnvironment(home));
        TMainForm form(core);
        QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("btSettings")), Qt::LeftButton);
        // Guards the point of the test: if the page already existed, the switch below would not go
        // through its first construction.
        QVERIFY(!form.isPageBuilt(Page::AdvNews));
        form.Pager().stack()->setCurrentWidget(form.page(Page::AdvNews));
        QVERIFY(!form.NewsPane().NewsWb()->isEnabled());
        QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("btSettingsCancel")), Qt::LeftButton);
        QVERIFY(form.NewsPane().NewsWb()->isEnabled());
    }

    void refreshRebuildsThePageEachTime() {
        Site site;
        site.put(QStringLiteral("feed.xml"), fixture(QStringLiteral("empty-channel.xml")));
        site.pointHome(QStringLiteral("feed.xml"));
        Launcher core(testEnvironment(site.home));
        TMainForm form(core);
        QVERIFY(settle(core.news()));
        // A channel without entries still gives a valid page with a single line break, which is
        // the base for the count of 13 after the second fetch.
        QCOMPARE(readFile(site.pagePath()).count("\r\n"), 1);
        site.put(QStringLiteral("feed.xml"), fixture(QStringLiteral("slashdot-rdf.xml")));
        Q_EMIT form.NewsPane().NewsWb()->refreshRequested();  // "Обновить"
        // Relies on the signal having started the fetch before it returns; otherwise settle()
        // would see no loading and the old page would be read.
        QVERIFY(settle(core.news()));
        QCOMPARE(readFile(site.pagePath()).count("\r\n"), 1 + 2 * 6);
        QTRY_VERIFY(form.NewsPane().NewsWb()->toPlainText().contains(QStringLiteral("Tides tonight")));
    }
};

// The tests create real widgets, so they need the main function that sets up a QApplication. The
// generated moc file is included below because the Q_OBJECT class is defined in this source.
QTEST_MAIN(TestNews)
#include "tst_news.moc"
