// A connection that goes quiet, and one that trickles a few bytes now and then, through the
// launcher itself with its own stall limit (a minute, which no setting changes): the transfer is
// ended by the limit, the retry fetches the file again on a new connection, and the build is
// complete. The two launchers (two homes, two networks) run at once, so the minute is waited once.
// The transfer engine with a shortened limit is tested in the fault suite.

#include "FaultNetwork.h"

#include <QTest>

using namespace faults;

class TestStall final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stalledAndTrickledThroughTheLauncher() {
        const qsizetype size = 256 << 10;
        Network quiet(size, {}, true);
        Network trickling(size, {}, true);
        QVERIFY(quiet.running() && trickling.running());
        // Nothing of the answer; and its head, then 10 bytes a second: 600 in the minute, under the
        // useful 1 KiB.
        quiet.proxy->setModeFor(kBig, FaultProxy::Mode::Stall, 0, 1);
        trickling.proxy->setModeFor(kBig, FaultProxy::Mode::Trickle, 100, 1);
        Home a;
        Home b;
        auto first = Sync::start(a, quiet.server.port());
        auto second = Sync::start(b, trickling.server.port());
        QVERIFY(first->finish(180000));
        QVERIFY(second->finish(180000));
        for (const auto& [run, net, home] : {std::tie(*first, quiet, a), std::tie(*second, trickling, b)}) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            QCOMPARE(readFile(home.game("mods/" + kBig)), net.big);
            QVERIFY(!QFile::exists(home.game("mods/" + kBig + ".part")));
            // Asked for once on the connection that went quiet, then again on another one.
            QList<int> asked;
            for (const FaultProxy::Request& r : net.proxy->requests())
                if (r.path.endsWith(kBig))
                    asked << r.connection;
            QVERIFY2(asked.size() == 2 && asked[0] != asked[1],
                     qPrintable(QStringLiteral("%1 requests").arg(asked.size())));
        }
    }
};

QTEST_GUILESS_MAIN(TestStall)
#include "tst_stall.moc"
