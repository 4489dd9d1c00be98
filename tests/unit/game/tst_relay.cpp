/*
 * Checks how a chunk of the game's console output is turned into answers, some for the game and
 * some for the server. Marker lines in the chunk select the answers, and the player's identity
 * supplies their text. For the two server markers an identifier is cut out of the chunk itself,
 * and without one nothing is sent. A separate rule decides whether a chunk is ordinary output, and
 * it is broader than the markers.
 */
#include "game/ConsoleRelay.h"

#include <QTest>

using relay::Answer;

namespace {

// Three different values, so each answer shows which part of the identity it came from: the login
// marker takes the first, the session marker the second and the md5 marker the third.
const relay::Identity kWho{QStringLiteral("sailor"), QStringLiteral("sess-1"), QStringLiteral("uuid-abc")};

// An answer as one line of the table: "game:TEXT" or "server:TEXT".
QStringList shown(const QList<Answer>& answers) {
    // Putting destination and text into one string lets a single comparison cover both, along with
    // the number and order of the answers.
    QStringList out;
    for (const Answer& a : answers)
        out.append((a.to == Answer::To::Game ? QStringLiteral("game:") : QStringLiteral("server:")) + a.text);
    return out;
}

}  // namespace

class TestRelay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answers_data() {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QStringList>("answers");
        const QString check = QStringLiteral("server:checkserver<::>sailor<::>sess-1<::>uuid-abc<::>");
        const QString join = QStringLiteral("server:joinserver<::>sailor<::>sess-1<::>uuid-abc<::>");
        QTest::newRow("session") << "\r\nStart session dj\r\n" << QStringList{"game:sess-1"};
        QTest::newRow("login") << "\r\nStart game dj\n" << QStringList{"game:sailor"};
        QTest::newRow("md5") << "\r\nStart md5 dj\n" << QStringList{"game:uuid-abc"};
        // An answer with empty text is still an answer. It differs from the empty list in the rows
        // below, where nothing is sent.
        QTest::newRow("server id asks for an empty line") << "\r\nStart serverid dj\n" << QStringList{"game:"};
        QTest::newRow("check server, CR LF line") << "\r\nStart checkserver dj7f3a\r\n" << QStringList{check + "7f3a"};
        QTest::newRow("join server, LF line") << "\r\nStart joinserver dj7f3a\n" << QStringList{join + "7f3a"};
        // The chunk has the markers in a different order from the answers, so the order comes from
        // the relay's own table and not from the text.
        QTest::newRow("every game marker, answered in table order")
            << "\r\nStart serverid dj\nStart md5 dj\nStart session dj\nStart game dj\n"
            << QStringList{"game:sailor", "game:sess-1", "game:uuid-abc", "game:"};
        // The identifier is the piece after the chunk's first "dj", whatever follows it.
        QTest::newRow("session, then check server in the same chunk")
            << "\r\nStart session dj\r\nStart checkserver dj7f3a\r\n"
            << QStringList{"game:sess-1", check + "\r\nStart checkserve"};
        QTest::newRow("marker is the chunk's last text: nothing sent") << "\r\nStart checkserver dj" << QStringList{};
        // Both answers carry the same identifier, because each looks at the first "dj" of the
        // whole chunk and not at the one after its own marker.
        QTest::newRow("both server markers")
            << "\r\nStart checkserver dj7f\nStart joinserver dj9a\n"
            << QStringList{check + "7f\nStart joinserve", join + "7f\nStart joinserve"};
        QTest::newRow("letter case counts") << "\r\nstart session dj\r\nStart Session dj\r\n" << QStringList{};
        QTest::newRow("ordinary output") << "\r\n[Client thread/INFO]: Setting user: sailor\n" << QStringList{};
    }
    void answers() {
        QFETCH(QString, chunk);
        QFETCH(QStringList, answers);
        QCOMPARE(shown(relay::answersFor(chunk, kWho)), answers);
    }

    void serverId_data() {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("id");
        QTest::newRow("CR LF") << "\r\nStart joinserver dj-42ab\r\n" << true << "-42ab";
        // A piece that ends in a lone LF loses only that character, while CR LF costs two. The
        // next row shows that two characters also go when there is no line end at all.
        QTest::newRow("LF") << "\r\nStart joinserver dj-42ab\n" << true << "-42ab";
        QTest::newRow("no line end: two characters go") << "\r\nStart joinserver dj-42ab" << true << "-42";
        // The identifier is present but empty: one character was there and the cut used it up.
        // With nothing at all after "dj" the result is absent instead.
        QTest::newRow("shorter than two") << "\r\nStart joinserver djx" << true << "";
        QTest::newRow("up to the next dj") << "\r\nStart joinserver djabc dj rest\r\n" << true << "ab";
        QTest::newRow("nothing after dj") << "\r\nStart joinserver dj" << false << "";
        QTest::newRow("no dj") << "\r\nhello\r\n" << false << "";
    }
    void serverId() {
        QFETCH(QString, chunk);
        QFETCH(bool, present);
        QFETCH(QString, id);
        const std::optional<QString> got = relay::serverId(chunk);
        // Presence is compared first, so the value is read only when there is one.
        QCOMPARE(got.has_value(), present);
        if (present)
            QCOMPARE(*got, id);
    }

    void ordinary_data() {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<bool>("ordinary");
        QTest::newRow("game output") << "\r\nLoading world\n" << true;
        QTest::newRow("the start text") << "\r\nЗапуск приложения\r\n" << true;
        QTest::newRow("a marker") << "\r\nStart session dj\r\n" << false;
        // This chunk holds no complete marker and still does not count as ordinary; " dj" or
        // "Start " anywhere is enough.
        QTest::newRow("' dj' anywhere") << "\r\nplayer dj joined\n" << false;
        QTest::newRow("'Start ' anywhere") << "\r\nStart of the log\n" << false;
        QTest::newRow("'Started' is ordinary") << "\r\nStarted server\n" << true;
        QTest::newRow("'dj' without a blank") << "\r\nadjust\n" << true;
    }
    void ordinary() {
        QFETCH(QString, chunk);
        QFETCH(bool, ordinary);
        QCOMPARE(relay::isOrdinary(chunk), ordinary);
    }
};

QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
