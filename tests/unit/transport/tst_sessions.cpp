// The session list's query by example and its change notifications.
#include "transport/SocketSession.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

namespace {

// The four key fields are built from loc with a different prefix each, so records with different
// locs differ in every key: loc "a" gives CryptIn "ina" and CryptOutC "outCa". Data is not set
// here, which lets the tests below expect it to be empty until they write it.
TSocketSession record(TSocketHandle socket, const QByteArray& loc, qint32 algtype, qint32 option, qint32 type) {
    TSocketSession s;
    s.Socket = socket;
    s.Loc = loc;
    s.CryptIn = "in" + loc;
    s.CryptOut = "out" + loc;
    s.CryptInC = "inC" + loc;
    s.CryptOutC = "outC" + loc;
    s.algtype = algtype;
    s.Option = option;
    s.SocketType = type;
    return s;
}

}  // namespace

// Each test that changes a list builds its own, so the tests share no records and can run in any
// order.
class TestSessions final : public QObject {
    Q_OBJECT
private:
    // 0: socket 7 client; 1: socket 9 listening; 2: socket 7 again; 3: socket 11 accepted, band 5.
    void fill(TSocketSessionList& list) {
        // The positions matter: find_data() lists its expected results as indices into this order.
        // Socket 7 stands at 0 and 2 on purpose, to tell "every match" from "first match".
        list.Add(record(7, "a", 1, 1, 0));
        list.Add(record(9, "b", 1, 0, 0));
        list.Add(record(7, "c", 1, 1, 0));
        list.Add(record(11, "d", 5, -1, -1));
    }

private Q_SLOTS:
    // A row with 0, empty texts, algtype 1, option -1 and socketType -1 sets no criterion. Each
    // other row moves one or two of these values away from neutral, and indices names the records
    // of fill() that must match.
    void find_data() {
        QTest::addColumn<TSocketHandle>("socket");
        QTest::addColumn<QByteArray>("loc");
        QTest::addColumn<QByteArray>("cryptIn");
        QTest::addColumn<QByteArray>("cryptOutC");
        QTest::addColumn<qint32>("algtype");
        QTest::addColumn<qint32>("option");
        QTest::addColumn<qint32>("socketType");
        QTest::addColumn<IntegerArray>("indices");
        // A query with nothing set gives an empty result, not the whole list.
        QTest::newRow("no criterion matches nothing")
            << 0u << QByteArray() << QByteArray() << QByteArray() << 1 << -1 << -1 << IntegerArray{};
        QTest::newRow("socket gives every record in order")
            << 7u << QByteArray() << QByteArray() << QByteArray() << 1 << -1 << -1 << IntegerArray{0, 2};
        // Record 3 has algtype 5 and is still found by its socket while the query says 1, so 1
        // stands for "not asked".
        QTest::newRow("algtype 1 does not filter")
            << 11u << QByteArray() << QByteArray() << QByteArray() << 1 << -1 << -1 << IntegerArray{3};
        QTest::newRow("algtype 5 alone") << 0u << QByteArray() << QByteArray() << QByteArray() << 5 << -1 << -1
                                         << IntegerArray{3};
        // The neutral value here is -1, so 0 is a real criterion, and record 1 is the one stored
        // with Option 0.
        QTest::newRow("option 0 is a criterion")
            << 0u << QByteArray() << QByteArray() << QByteArray() << 1 << 0 << -1 << IntegerArray{1};
        QTest::newRow("socket type 0") << 0u << QByteArray() << QByteArray() << QByteArray() << 1 << -1 << 0
                                       << IntegerArray{0, 1, 2};
        QTest::newRow("loc exact") << 0u << QByteArray("c") << QByteArray() << QByteArray() << 1 << -1 << -1
                                   << IntegerArray{2};
        QTest::newRow("loc is case-sensitive")
            << 0u << QByteArray("C") << QByteArray() << QByteArray() << 1 << -1 << -1 << IntegerArray{};
        QTest::newRow("key") << 0u << QByteArray() << QByteArray("ina") << QByteArray() << 1 << -1 << -1
                             << IntegerArray{0};
        // Socket 7 fits records 0 and 2, but "outCb" belongs to record 1. Joining the criteria
        // with "or" would give 0, 1 and 2 instead of nothing.
        QTest::newRow("all criteria must hold")
            << 7u << QByteArray() << QByteArray() << QByteArray("outCb") << 1 << -1 << -1 << IntegerArray{};
        QTest::newRow("unknown socket") << 99u << QByteArray() << QByteArray() << QByteArray() << 1 << -1 << -1
                                        << IntegerArray{};
    }
    // Runs once per row and holds the three lookups to the same answer: Find gives all indices,
    // ItemOf and PItemOf the record at the first of them.
    void find() {
        QFETCH(TSocketHandle, socket);
        QFETCH(QByteArray, loc);
        QFETCH(QByteArray, cryptIn);
        QFETCH(QByteArray, cryptOutC);
        QFETCH(qint32, algtype);
        QFETCH(qint32, option);
        QFETCH(qint32, socketType);
        QFETCH(IntegerArray, indices);
        TSocketSessionList list;
        fill(list);
        const TSessionQuery query{.Socket = socket,
                                  .Loc = loc,
                                  .CryptIn = cryptIn,
                                  .CryptOutC = cryptOutC,
                                  .algtype = algtype,
                                  .Option = option,
                                  .SocketType = socketType};
        QCOMPARE(list.Find(query), indices);
        const TSocketSession first = list.ItemOf(query);
        const PSocketSession p = list.PItemOf(query);
        if (indices.isEmpty()) {
            // Without a match ItemOf still returns a record, one with Socket 0 and an empty Loc,
            // while PItemOf returns null. A caller has to test for these before using the result.
            QCOMPARE(first.Socket, 0u);
            QVERIFY(first.Loc.isEmpty());
            QCOMPARE(p, nullptr);
        } else {
            // Loc is compared because it is unique in fill(). Socket would not do: 7 is the same
            // in records 0 and 2, so a wrong pick would go unnoticed.
            QCOMPARE(first.Loc, list.Get(indices.first()).Loc);
            QVERIFY(p);
            QCOMPARE(p->Loc, first.Loc);
        }
    }

    // The same change is made twice, first to the result of ItemOf, which must leave the list
    // alone, then through PItemOf, which must reach record 1.
    void itemOfIsACopyPItemOfTheRecord() {
        TSocketSessionList list;
        fill(list);
        TSocketSession copy = list.ItemOf({.Socket = 9});
        copy.Data = "changed";
        QVERIFY(list.Get(1).Data.isEmpty());
        list.PItemOf({.Socket = 9})->Data = "changed";
        QCOMPARE(list.Get(1).Data, QByteArray("changed"));
    }

    void addFillsTheRecord() {
        TSocketSessionList list;
        // The arguments are positional and several share a type, so each text has its own value
        // and the two flags differ; a swapped pair would show in the checks. ConTime is not passed
        // in, yet must be filled.
        const PSocketSession p = list.Add(5, "loc", "i", "o", "ic", "oc", 3, 1, 0, false, true, "127.0.0.1");
        QCOMPARE(p->Socket, 5u);
        QCOMPARE(p->IP, QStringLiteral("127.0.0.1"));
        QVERIFY(!p->ConTime.isEmpty());
        QCOMPARE(p->CryptOutC, QByteArray("oc"));
        QCOMPARE(p->algtype, 3);
        QVERIFY(p->IsRecivWait);
        QVERIFY(p->Data.isEmpty());
    }

    void onChangeCounts() {
        TSocketSessionList list;
        QList<int> counts;
        list.setOnChange([&](int count) { counts.append(count); });
        list.Add(record(1, "a", 1, 1, 0));
        list.Add(record(2, "b", 1, 1, 0));
        list.Delete(0);
        // The handler gets the count after the change: 1 and 2 for the two additions, then 1 once
        // a record is gone.
        QCOMPARE(counts, (QList<int>{1, 2, 1}));
        // Replacing a record keeps the count at 1 but still calls the handler, which makes this
        // the fourth call.
        list.Put(0, record(3, "c", 1, 1, 0));
        QCOMPARE(counts.last(), 1);
        QCOMPARE(list.Get(0).Socket, 3u);
        // Out of range: nothing changes and nobody is told.
        list.Delete(5);
        list.Put(-1, record(4, "d", 1, 1, 0));
        QCOMPARE(counts.size(), 4);
        // Reading past the end gives an empty record with Socket 0 rather than failing.
        QCOMPARE(list.Get(5).Socket, 0u);
    }

    void failingHandlerDoesNotUndoTheChange() {
        TSocketSessionList list;
        list.setOnChange([](int) { throw std::runtime_error("handler failed"); });
        // Both spies are attached before the record is added, since a spy records just the signals
        // sent after it was made.
        QSignalSpy failed(&list, &TSocketSessionList::handlerFailed);
        QSignalSpy changed(&list, &TSocketSessionList::countChanged);
        list.Add(record(1, "a", 1, 1, 0));
        QCOMPARE(list.Count(), 1);
        // The change is still announced, and what the handler threw is not lost.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("handler failed"));
    }

    // The handler calls back into the list while Add is still running. Holding a non-recursive
    // lock during the call would hang here, and calling before the record is stored would give 0.
    void handlerMayReadTheList() {
        TSocketSessionList list;
        int seen = -1;
        list.setOnChange([&](int) { seen = list.Count(); });
        list.Add(record(1, "a", 1, 1, 0));
        QCOMPARE(seen, 1);
    }

    void socketHelpersTouchOnlyTheFirstRecord() {
        TSocketSessionList list;
        fill(list);
        QVERIFY(list.UpdateSocket(7, [](TSocketSession& s) { s.Data = "x"; }));
        QCOMPARE(list.Get(0).Data, QByteArray("x"));
        QVERIFY(list.Get(2).Data.isEmpty());
        QVERIFY(list.DeleteSocket(7));
        // Deleting record 0 moves the later ones down by one, so the second record of socket 7
        // goes from index 2 to 1. Indices kept from before a deletion are no longer valid.
        QCOMPARE(list.Find({.Socket = 7}), IntegerArray{1});
        QVERIFY(!list.DeleteSocket(99));
        QVERIFY(!list.UpdateSocket(99, [](TSocketSession&) {}));
    }

    void globalIsOneList() { QCOMPARE(&TSocketSessionList::global(), &TSocketSessionList::global()); }
};

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
