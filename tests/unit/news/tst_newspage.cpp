/*
 * Follows the news from a feed's bytes to the bytes of the launcher's page. The feed tests pass
 * fixtures and short documents to parseFeed() and check either the items or the reason for
 * refusing them. The page tests check newsPageLines(), which turns items into HTML lines,
 * newsPageBytes(), which encodes such lines, and newsPagePath(), which names the file. The code
 * page is set once for the whole run, before the first test, and the expected bytes depend on it.
 */
#include "news/Feed.h"
#include "news/NewsPage.h"
#include "platform/AnsiCodec.h"

#include <QFile>
#include <QTest>

using news::NewsItem;

namespace {

// Ends the whole program if the fixture is missing. QVERIFY cannot be used here, as the function
// returns a value, and going on with an empty array would look like a feed that failed to parse.
QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(TW_SOURCE_DIR "/tests/fixtures/news/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no fixture %s", qPrintable(name));
    return f.readAll();
}

// Has to end with a slash, because the name of the background picture is put directly behind it.
const QString kSkin = QStringLiteral("http://tidewrack.example/launcher/skin/");

}  // namespace

class TestNewsPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before the other tests. Fixing the code page makes the encoded bytes the
    // same on every machine, whatever its own locale.
    void initTestCase() { platform::setAnsiCodePage(1251); }

    void pageLinesAreExactlyTheHeadAndSixPerItem() {
        const NewsItem item{QStringLiteral("T"), QStringLiteral("http://x/1"), QStringLiteral("A"),
                            QStringLiteral("<p>D</p>")};
        const QStringList lines = news::newsPageLines(kSkin, {item});
        // One line for the head and six for the single item; two items would give 13.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.at(0),
                 QStringLiteral("<html><head><style type=\"text/css\">body#shadow { line-height: 1.5em;\t"
                                "background-image:url(http://tidewrack.example/launcher/skin/fon.jpg);\t"
                                "background-repeat:no-repeat;\tbackground-attachment:fixed;\t"
                                "background-position:0px 0px;\tbackground-size: 100% 100%; }</style></head>"
                                "<body id=\"shadow\">"));
        // The link is used twice, once with itself as the text and once behind the word for
        // "more", and the description keeps its own markup.
        const QStringList expected = {
            QStringLiteral("<br /><FONT color=\"#0000A0\" size=\"14\"><B>T</B></FONT>"),
            QStringLiteral("<br /><a href=\"http://x/1\" target=\"_blank\">http://x/1</a>"),
            QStringLiteral("<br />A<br />"),
            QStringLiteral("<br /><p>D</p>"),
            QStringLiteral("<br /><a href=\"http://x/1\" target=\"_blank\">Подробнее</a>"),
            QStringLiteral("<br /><hr><br />"),
        };
        QCOMPARE(lines.mid(1), expected);
    }

    void fileIsAnsiWithCrLfAfterEveryLine() {
        const QByteArray bytes = news::newsPageBytes({QStringLiteral("Подробнее"), QStringLiteral("b")});
        // Nine Cyrillic letters become nine bytes, one each in windows-1251, where UTF-8 would
        // need eighteen. The last line gets its CR LF as well.
        QCOMPARE(bytes, QByteArray("\xCF\xEE\xE4\xF0\xEE\xE1\xED\xE5\xE5\r\nb\r\n"));
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    }

    void charactersOutsideTheCodePageBecomeReferences() {
        // Lost to "?" they could never be shown again; as references the page renders them.
        const QByteArray bytes = news::newsPageBytes({QStringLiteral("潮 и 🌊")});
        // и exists in windows-1251 and stays a single byte, E8. The other two become decimal
        // references to their code points: U+6F6E is 28526 and U+1F30A is 127754. The wave takes
        // two UTF-16 units, which have to be joined into one reference, not written as two.
        QCOMPARE(bytes, QByteArray("&#28526; \xE8 &#127754;\r\n"));
    }

    void pagePathFollowsTheSeparatorRule_data() {
        QTest::addColumn<QString>("appData");
        QTest::addColumn<QString>("path");
        // In the source each backslash is written twice, so the folder really holds one backslash,
        // then two in a row. Both the change to forward slashes and the removal of the doubled one
        // show in the result.
        QTest::newRow("doubled backslash")
            << QStringLiteral("C:\\Games\\\\Launcher") << QStringLiteral("C:/Games/Launcher/news.html");
        QTest::newRow("plain backslashes")
            << QStringLiteral("C:\\Games\\Launcher") << QStringLiteral("C:/Games/Launcher/news.html");
        QTest::newRow("linux folder") << QStringLiteral("/home/sam/.local/share/TidewrackLauncher/TidewrackLauncher")
                                      << QStringLiteral(
                                             "/home/sam/.local/share/TidewrackLauncher/TidewrackLauncher/news.html");
        QTest::newRow("doubled slash") << QStringLiteral("/srv//tw") << QStringLiteral("/srv/tw/news.html");
        // The folder already ends in a separator, so the file name must not be set off by a second
        // one.
        QTest::newRow("trailing backslash")
            << QStringLiteral("C:\\Launcher\\") << QStringLiteral("C:/Launcher/news.html");
    }
    void pagePathFollowsTheSeparatorRule() {
        QFETCH(QString, appData);
        QFETCH(QString, path);
        QCOMPARE(news::newsPagePath(appData), path);
    }

    void feedsAsPeoplePublishThem_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QList<NewsItem>>("items");
        // The second item has no author and expects an empty one: the first item's author must not
        // carry over. Descriptions keep their tags, while the & in the title is the plain
        // character.
        QTest::newRow("rss 2.0, html in descriptions")
            << QStringLiteral("joomla-rss2.xml")
            << QList<NewsItem>{{QStringLiteral("Открыт сервер «Штиль»"),
                                QStringLiteral("http://tidewrack.example/ru/news/12-shtil"),
                                QStringLiteral("admin@tidewrack.example (Смотритель)"),
                                QStringLiteral("<p>Новый сервер <strong>Штиль</strong> открыт для всех.</p><p><img "
                                               "src=\"http://tidewrack.example/images/shtil.jpg\" alt=\"\" /></p>")},
                               {QStringLiteral("Профилактика & обновление"),
                                QStringLiteral("http://tidewrack.example/ru/news/11-maintenance"), QString(),
                                QStringLiteral("<p>Сервера будут недоступны с 3:00 до 5:00.</p>")}};
        // The expected texts are Unicode, so the parser has to follow the feed's own encoding;
        // read as UTF-8, the Cyrillic bytes would not give these letters.
        QTest::newRow("windows-1251, dc:creator")
            << QStringLiteral("wordpress-1251.xml")
            << QList<NewsItem>{{QStringLiteral("Ещё одна неделя"),
                                QStringLiteral("http://blog.tidewrack.example/?p=204"), QStringLiteral("Капитан"),
                                QStringLiteral("Чиним причал. Ждите новостей…")}};
        QTest::newRow("rss 1.0 rdf, latin-1")
            << QStringLiteral("slashdot-rdf.xml")
            << QList<NewsItem>{
                   {QStringLiteral("Café opens at the harbour"), QStringLiteral("http://news.example.org/story/1"),
                    QStringLiteral("mira"), QStringLiteral("A café <i>by the sea</i>. Price: 5 £")},
                   {QStringLiteral("Tides tonight"), QStringLiteral("http://news.example.org/story/2"),
                    QStringLiteral("jon"), QStringLiteral("High water at 23:10.")}};
        QTest::newRow("atom") << QStringLiteral("github-atom.xml")
                              << QList<NewsItem>{
                                     {QStringLiteral("v5.0.2.9"),
                                      QStringLiteral("https://github.com/tidewrack/launcher/releases/tag/v5.0.2.9"),
                                      QStringLiteral("mira"), QStringLiteral("<p>Fixes <b>the news</b> page.</p>")},
                                     {QStringLiteral("5 &lt; 6: tides"),
                                      QStringLiteral("https://github.com/tidewrack/launcher/releases/tag/v5.0.2.8"),
                                      QStringLiteral("tidewrack"),
                                      QStringLiteral("<p>First <em>signed</em> release.</p>")}};
        // A channel with nothing in it is a success with an empty list, not an error.
        QTest::newRow("channel without items") << QStringLiteral("empty-channel.xml") << QList<NewsItem>{};
    }
    void feedsAsPeoplePublishThem() {
        QFETCH(QString, file);
        QFETCH(QList<NewsItem>, items);
        const platform::Result<QList<NewsItem>> parsed = news::parseFeed(fixture(file));
        // Must come before the items are reached through parsed, which has a list to offer only on
        // success.
        QVERIFY2(parsed.ok(), qPrintable(parsed.error()));
        // A wrong count ends the test here, so the loop below never reads past the end of the
        // shorter list.
        QCOMPARE(parsed->size(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            QCOMPARE(parsed->at(i).title, items.at(i).title);
            QCOMPARE(parsed->at(i).link, items.at(i).link);
            QCOMPARE(parsed->at(i).author, items.at(i).author);
            QCOMPARE(parsed->at(i).description, items.at(i).description);
        }
    }

    void channelWithoutItemsGivesTheHeadLineAlone() {
        const auto parsed = news::parseFeed(fixture(QStringLiteral("empty-channel.xml")));
        QVERIFY(parsed.ok());
        // The page is still a valid list of one line: the head is written even when there is no
        // news to follow it.
        QCOMPARE(news::newsPageLines(kSkin, *parsed), QStringList{news::newsHeadLine(kSkin)});
    }

    void unreadableFeedsSayWhy_data() {
        QTest::addColumn<QByteArray>("document");
        // A piece of text the error has to contain, not the whole message. The Russian words here
        // mean "line" and "nesting", so those rows check that the message names the place or the
        // cause.
        QTest::addColumn<QString>("reason");
        QTest::newRow("malformed") << fixture(QStringLiteral("malformed.xml")) << QStringLiteral("строка");
        QTest::newRow("not xml") << QByteArray("<html><body>502 Bad Gateway") << QStringLiteral("строка");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("");
        // The item lies directly under rss, outside any channel, and must not be taken for news.
        QTest::newRow("no channel") << QByteArray("<?xml version=\"1.0\"?><rss version=\"2.0\"><item/></rss>")
                                    << QStringLiteral("channel");
        QTest::newRow("unknown encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?><rss><channel/></rss>")
            << QStringLiteral("");
        // Five thousand elements are opened and none is closed. The expected reason is the
        // nesting, not the missing end tags, so the parser has to stop at a depth limit before it
        // reaches the end of the document.
        QByteArray deep = "<rss><channel>";
        for (int i = 0; i < 5000; ++i)
            deep += "<a>";
        QTest::newRow("nested too deep") << deep << QStringLiteral("вложенность");
        // Each level multiplies the one below by 16, so one &d; opens into 4096 copies of a and
        // the eight in the title into 32768. A document of a few hundred bytes would grow far
        // beyond its size, and the parser has to refuse it.
        QTest::newRow("entity expansion bomb")
            << QByteArray(
                   "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                   "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                   "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                   "<rss><channel><item><title>&d;&d;&d;&d;&d;&d;&d;&d;</title></item></channel></rss>")
            << QStringLiteral("");
    }
    void unreadableFeedsSayWhy() {
        QFETCH(QByteArray, document);
        QFETCH(QString, reason);
        const auto parsed = news::parseFeed(document);
        QVERIFY(!parsed.ok());
        // Checked apart from the text below, so that a failure without any message is reported as
        // such.
        QVERIFY2(!parsed.error().isEmpty(), "a failure names its reason");
        QVERIFY2(parsed.error().contains(reason), qPrintable(parsed.error()));
    }

    void leadingBlankLinesBeforeTheDeclarationAreAccepted() {
        // XML allows its declaration only at the very start of a document, so a strict reader
        // stops at these blanks; parseFeed() has to cope with them itself.
        const auto parsed = news::parseFeed("\n\n  " + fixture(QStringLiteral("empty-channel.xml")));
        QVERIFY2(parsed.ok(), qPrintable(parsed.error()));
    }

    void missingItemElementsAreEmpty() {
        const auto parsed = news::parseFeed("<rss><channel><item><title>Only</title></item></channel></rss>");
        QVERIFY(parsed.ok());
        QCOMPARE(parsed->size(), 1);
        // The parentheses are needed: without them the commas inside the braces would split the
        // item into several macro arguments. Absent elements give empty strings and do not make
        // the item or the feed fail.
        QCOMPARE(parsed->at(0), (NewsItem{QStringLiteral("Only"), {}, {}, {}}));
    }
};

QTEST_GUILESS_MAIN(TestNewsPage)
#include "tst_newspage.moc"
