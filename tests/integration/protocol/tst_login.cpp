/*
 * Drives the launcher's login protocol against a scripted account server and checks three sides:
 * the commands the server received, the controller's state, and what a recording view was told to
 * show. A Session bundles the core, server, view and temporary home. Tests change the scripted
 * replies first, then call connect() or ready(), then login(), because a reply set after its
 * command has arrived comes too late. Replies arrive through the event loop, so their effects are
 * awaited with the QTRY macros. Checks that something was not sent come after a wait or a round
 * trip, when it would have had time to show up.
 */
#include "RecordingView.h"
#include "TestHome.h"
#include "support/BuildRecordFixture.h"
#include "support/Ports.h"
#include "support/ScriptedCore.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "platform/AnsiCodec.h"
#include "protocol/LauncherController.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// Nicknames travel as Base64 of their UTF-8 bytes, which keeps Cyrillic names within the 7-bit
// text that the wire can carry.
QString b64(const QString& s) {
    return QString::fromLatin1(s.toUtf8().toBase64());
}

// Builds one entry of a serverlist reply. In the default player list the three characters <">
// separate the names, so it stands for two players, anna and bob.
QString record(const QString& name,
               const QString& internalName,
               const QString& online = QStringLiteral("3"),
               const QString& players = QStringLiteral("anna<\">bob")) {
    return BuildRecordFields{.name = name,
                             .clientLink = "http://127.0.0.1:1/" + internalName,
                             .internalName = internalName,
                             .online = online,
                             .players = players,
                             .description = "<b>" + name + "</b>"}
        .text();
}

// The cipher carries 7-bit text only, so passwords (like every command) are ASCII on the wire.
const QString kPassword = QStringLiteral("Pw-Secret-42");

// The core on a fresh home, its view recording, pointed at the scripted account server, which
// answers the version check and the build list.
struct Session : ScriptedCore {
    // These references point into the base class part, which is built first, and save each test
    // the way through partsOf(core).
    LauncherController& controller;
    const TConfig& config;
    QTemporaryDir& dir;

    explicit Session(LauncherController::Timings t = fastTimings(), const StoredValues& stored = {})
        : ScriptedCore(t, View::Recording, stored),
          controller(partsOf(core).controller()),
          config(partsOf(core).config()),
          dir(home) {
        // The version given here equals the launcher's own, so the default session goes on to the
        // build list. Any other text starts the update instead, as anotherVersionStartsTheUpdate
        // shows.
        server.replies.insert(QStringLiteral("version"), QStringLiteral("version<::>5.0.2.8<::>http://u/new.exe"));
        server.replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist<::>") + record("Tide", "tide") +
                                                                "<::>" + record("Wreck", "wreck"));
    }

    static LauncherController::Timings fastTimings() { return quickTimings(); }

    // Pings often enough to be seen on the wire within a test.
    static LauncherController::Timings pingingTimings() {
        LauncherController::Timings t = fastTimings();
        // Shorter than the waits of the tests, so several pings arrive before a QTRY check gives
        // up.
        t.ping = 40;
        return t;
    }

    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }

    // Connected: the version check has reached the server.
    void connect() {
        // Returns as soon as the first command has arrived, so the build list may not be there
        // yet. Use ready() where a test needs the builds.
        core.start();
        QTRY_VERIFY(!server.received.isEmpty());
    }

    // Connected, version checked, build list shown.
    void ready() {
        connect();
        // Expects the two builds of the default list. A test whose list yields another number of
        // panels must call connect() and wait for its own condition.
        QTRY_COMPARE(view.panels.size(), 2);
    }

    void login(const QString& authReply) {
        // The reply is scripted before the command goes out. Calling this again replaces the reply
        // for later logins too, including the automatic one after a reconnect.
        server.replies.insert(QStringLiteral("auth"), authReply);
        controller.login(QStringLiteral("sailor"), kPassword);
    }
};

// Five fields: the command, the session, the account identifier, the relogin interval and the
// nicknames, which are split by <:> inside their field. An interval of 60000 is long enough that
// no timed relogin disturbs a test.
const QString kAuthOk = QStringLiteral("auth<::>sess-1<::>uuid-abc<::>60000<::>") + b64("Моряк") + "<:>" + b64("Boss");

}  // namespace

class TestLogin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartChecksVersionThenListsBuilds() {
        Session s;
        s.ready();
        // The order matters: the builds are requested only after the version reply has been
        // accepted.
        QCOMPARE(s.server.received.value(0), QStringLiteral("version"));
        QCOMPARE(s.server.received.value(1), QStringLiteral("serverlist"));
        QVERIFY(s.controller.state().Version);
        QVERIFY(s.controller.state().ServerList);
        QVERIFY(s.controller.state().protect);
        // The first build is the selected one, so the online text and the player hint below are
        // those of Tide.
        QCOMPARE(s.view.strip.buildBox, (QStringList{"Tide", "Wreck"}));
        QCOMPARE(s.view.strip.onlineText, QStringLiteral("Online : 3"));
        QCOMPARE(s.view.strip.buildHint, QStringLiteral("anna\n\rbob\n\r"));
        // Before login the panels carry no start button.
        QVERIFY(!s.view.panels.at(0).withStart);
        QCOMPARE(s.view.panels.at(1).build.description, QStringLiteral("<b>Wreck</b>"));
    }

    void protectionSwitch_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("useprotect");
        QTest::newRow("two fields") << "version<::>5.0.2.8" << true;
        QTest::newRow("three fields") << "version<::>5.0.2.8<::>http://u" << true;
        QTest::newRow("switch 1") << "version<::>5.0.2.8<::>http://u<::>1" << true;
        QTest::newRow("switch 0") << "version<::>5.0.2.8<::>http://u<::>0" << false;
        QTest::newRow("switch empty") << "version<::>5.0.2.8<::>http://u<::><::>x" << false;
    }
    void protectionSwitch() {
        QFETCH(QString, reply);
        QFETCH(bool, useprotect);
        Session s;
        // Overrides the default reply before ready() connects, since the version check is the
        // first command sent.
        s.server.replies.insert(QStringLiteral("version"), reply);
        s.ready();
        QCOMPARE(s.controller.state().protect, useprotect);
    }

    // The second row differs from the launcher's version only by a blank at the end. The
    // comparison is by exact text, with no trimming.
    void anotherVersionStartsTheUpdate_data() {
        QTest::addColumn<QString>("version");
        QTest::newRow("newer") << "5.0.2.9";
        QTest::newRow("trailing blank") << "5.0.2.8 ";
    }
    void anotherVersionStartsTheUpdate() {
        QFETCH(QString, version);
        Session s;
        s.server.replies.insert(QStringLiteral("version"), "version<::>" + version + "<::>http://u/new.exe");
        // The spy must exist before the connection is made, or the signal could pass unseen.
        QSignalSpy update(&s.controller, &LauncherController::updateRequested);
        s.connect();
        QTRY_COMPARE(update.size(), 1);
        QCOMPARE(update.at(0).at(0).toString(), QStringLiteral("http://u/new.exe"));
        QVERIFY(s.view.pages.contains(Page::UpgradePage));
        // This home holds no release key, so the update stops before fetching anything, and says why.
        QCOMPARE(s.view.current, Page::ErrorPage);
        QVERIFY2(s.view.errorText.contains(QStringLiteral("UpdateKey")), qPrintable(s.view.errorText));
        // An absence proves something only after the server had time to receive more, so the round
        // trip comes before the check that no build list was requested.
        QVERIFY(s.roundTrip());
        QVERIFY(s.server.named("serverlist").isEmpty());
    }

    void versionReplyWithoutVersionRequestsNothing() {
        Session s;
        // A reply of one field carries no version to compare. The check counts as done, but
        // neither the build list nor an update follows.
        s.server.replies.insert(QStringLiteral("version"), QStringLiteral("version"));
        s.connect();
        QTRY_VERIFY(s.controller.state().Version);
        QVERIFY(s.roundTrip());
        QCOMPARE(s.server.received, QStringList{"version"});
        QCOMPARE(s.view.current, Page::MainPage);
    }

    void loginSucceeds() {
        Session s(Session::pingingTimings());
        s.ready();
        s.login(kAuthOk);
        QTRY_VERIFY(s.controller.state().Auth);
        // Pins the wire format: login, password, then the hardware identifier from the settings,
        // in this order.
        QCOMPARE(s.server.named("auth").value(0),
                 QStringLiteral("auth<::>sailor<::>") + kPassword + "<::>" + s.config.HardwareId());
        QCOMPARE(s.controller.state().session, QStringLiteral("sess-1"));
        QCOMPARE(s.controller.state().md5, QStringLiteral("uuid-abc"));
        // The identifier from the reply is held in the controller's state and also stored, so a
        // later offline start can use it.
        QCOMPARE(s.config.stored().UUID, QStringLiteral("uuid-abc"));
        QVERIFY(!s.view.strip.loginVisible);
        QVERIFY(!s.view.strip.passwordVisible);
        QVERIFY(!s.view.strip.startVisible);
        QCOMPARE(s.view.strip.startCaption, QStringLiteral("Старт"));
        QVERIFY(!s.view.strip.offlineVisible);
        // The nicknames arrive decoded from Base64 and in the order of the reply, with the first
        // one selected.
        QCOMPARE(s.view.strip.nickNames, (QStringList{"Моряк", "Boss"}));
        QCOMPARE(s.view.strip.nickIndex, 0);
        // The session is kept alive with pings naming the player.
        QTRY_VERIFY(!s.server.named("ping").isEmpty());
        QCOMPARE(s.server.named("ping").at(0), QStringLiteral("ping<::>sailor"));
        // The build list is asked for again and its panels now carry start buttons.
        QTRY_COMPARE(s.server.named("serverlist").size(), 2);
        QTRY_VERIFY(!s.view.panels.isEmpty() && s.view.panels.at(0).withStart);
        // Reads the file itself, because the value in memory would look right even if it had never
        // been written.
        QFile ini(s.config.folders().ConfigFileName);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("UUID=uuid-abc"));
    }

    // With two or three fields the reply is a refusal and its second field is the message for the
    // player. From four fields on it is a success, as the next test shows.
    void loginRefused_data() {
        QTest::addColumn<QString>("reply");
        QTest::newRow("two fields") << "auth<::>Wrong password";
        QTest::newRow("three fields") << "auth<::>Wrong password<::>x";
    }
    void loginRefused() {
        QFETCH(QString, reply);
        Session s;
        s.ready();
        s.login(reply);
        QTRY_COMPARE(s.view.current, Page::ErrorPage);
        QVERIFY(s.view.errorText.contains(QStringLiteral("Wrong password")));
        QVERIFY(!s.controller.state().Auth);
        // The login controls must remain, so that the player can correct the password and try
        // again.
        QVERIFY(s.view.strip.loginVisible);
        QVERIFY(s.view.strip.startVisible);
    }

    void successWithoutNicknamesStartsTimersOnly() {
        Session s(Session::pingingTimings());
        s.ready();
        // Four fields, with no nicknames. This is enough to be logged in, but the build list is
        // not requested again, so its count stays at one.
        s.login(QStringLiteral("auth<::>sess<::>id<::>0"));
        QTRY_VERIFY(s.controller.state().Auth);
        // The pings run; interval 0 never renews the session however many of them have passed.
        QTRY_VERIFY(s.server.named("ping").size() >= 3);
        QVERIFY(s.server.named("relogin").isEmpty());
        QCOMPARE(s.server.named("serverlist").size(), 1);
    }

    void reloginFollowsTheServersInterval() {
        Session s;
        s.ready();
        // With an interval of 30 two relogins must arrive within the five seconds that QTRY_VERIFY
        // waits by default. Two are needed to show that the timer repeats.
        s.login(QStringLiteral("auth<::>sess<::>id<::>30"));
        QTRY_VERIFY(s.server.named("relogin").size() >= 2);
        QCOMPARE(s.server.named("relogin").at(0),
                 QStringLiteral("relogin<::>sailor<::>Pw-Secret-42<::>") + s.config.HardwareId());
    }

    void pongSendsReloginAtOnce() {
        Session s;
        s.ready();
        s.login(kAuthOk);
        QTRY_VERIFY(s.controller.state().Auth);
        // The login gave an interval of 60000, so the single relogin seen below can only come from
        // this pong.
        s.server.send(QStringLiteral("pong"));
        QTRY_COMPARE(s.server.named("relogin").size(), 1);
        QCOMPARE(s.server.named("relogin").at(0),
                 QStringLiteral("relogin<::>sailor<::>Pw-Secret-42<::>") + s.config.HardwareId());
    }

    void pingCarriesTheLogin() {
        LauncherController::Timings t = Session::fastTimings();
        t.ping = 50;
        Session s(t);
        s.ready();
        s.login(kAuthOk);
        QTRY_VERIFY(s.server.named("ping").size() >= 2);
        QCOMPARE(s.server.named("ping").at(0), QStringLiteral("ping<::>sailor"));
    }

    void replyNamesAreCaseSensitive() {
        Session s;
        s.ready();
        // Differs from a successful reply by the capital A alone. The reply must be ignored,
        // without an error page.
        s.login(QStringLiteral("Auth<::>sess<::>id<::>0<::>"));
        QVERIFY(s.roundTrip());
        QVERIFY(!s.controller.state().Auth);
        QCOMPARE(s.view.current, Page::MainPage);
    }

    void onlineCounts() {
        Session s;
        s.ready();
        // A record fewer than the builds held: the whole list is asked for again, no count changes.
        s.server.send(QStringLiteral("serveronline<::>Tide<:>9"));
        QTRY_COMPARE(s.server.named("serverlist").size(), 2);
        // Tide still shows 3, not the 9 just sent: a message with one record for two builds is not
        // applied even in part.
        QCOMPARE(s.controller.catalogue().Servers().at(0).OnlineCount, QStringLiteral("3"));
        // Matched by name, not position; a record without players keeps the previous list.
        s.server.send(QStringLiteral("serveronline<::>Wreck<:>1<:>zoe<::>Tide<:>7"));
        // Tide is the second record of the message but the first build held, so matching by
        // position would give it the count of Wreck.
        QTRY_COMPARE(s.controller.catalogue().Servers().at(0).OnlineCount, QStringLiteral("7"));
        // Tide came without players and keeps anna and bob, while Wreck gets the new list with
        // zoe.
        QCOMPARE(s.controller.catalogue().Servers().at(0).UsersList, QStringLiteral("anna\n\rbob\n\r"));
        QCOMPARE(s.controller.catalogue().Servers().at(1).UsersList, QStringLiteral("zoe\n\r"));
        QCOMPARE(s.view.strip.onlineText, QStringLiteral("Online : 7"));
    }

    void placeholderHasAnEntryButNoPanel() {
        Session s;
        s.server.replies.insert(QStringLiteral("serverlist"),
                                QStringLiteral("serverlist<::>Server not started<::>") + record("Tide", "tide"));
        s.connect();
        QTRY_COMPARE(s.view.strip.buildBox.size(), 2);
        // The box and the panels count differently here: the placeholder is entry 0 of the box, so
        // the only panel has to carry build index 1.
        QCOMPARE(s.view.panels.size(), 1);
        QCOMPARE(s.view.panels.at(0).buildIndex, 1);
    }

    void malformedRecordEndsTheList() {
        Session s;
        // The middle record has three parts only, too few for a build. Reading stops there, so
        // Late is missing as well although its own record is complete.
        s.server.replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist<::>") +
                                                                  record("Tide", "tide") + "<::>Broken<:>h<:>port<::>" +
                                                                  record("Late", "late"));
        s.connect();
        QTRY_COMPARE(s.view.panels.size(), 1);
        QVERIFY(s.roundTrip());
        QCOMPARE(s.view.strip.buildBox, QStringList{"Tide"});
        // The online display is not refreshed by a list that ended early.
        QCOMPARE(s.view.strip.onlineText, QStringLiteral("Online :"));
    }

    void loginButtonWithoutSelectionTakesTheFirstBuild() {
        Session s;
        s.ready();
        // Index -1 means that nothing is selected. The login must choose entry 0 itself rather
        // than fail.
        s.controller.selectBuild(-1);
        s.login(kAuthOk);
        QCOMPARE(s.view.strip.buildIndex, 0);
        QTRY_COMPARE(s.server.named("auth").size(), 1);
    }

    void loginButtonWithoutBuildsShowsTheError() {
        Session s;
        // A reply with no records still marks the list as received. That is how the test knows the
        // list is empty and not just late.
        s.server.replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist"));
        s.connect();
        QTRY_VERIFY(s.controller.state().ServerList);
        s.login(kAuthOk);
        // Checked without waiting: the refusal is decided locally, before any command is sent.
        QCOMPARE(s.view.current, Page::ErrorPage);
        QVERIFY(s.view.errorText.contains(QStringLiteral("Сервера не запущены.")));
        QVERIFY(s.roundTrip());
        QVERIFY(s.server.named("auth").isEmpty());
    }

    // The first record malformed: the build box stays empty although the list has records, and a
    // later online count must not make an entry that does not exist the choice.
    void loginWithOnlyAMalformedListShowsNoBuilds() {
        Session s;
        s.server.replies.insert(QStringLiteral("serverlist"),
                                QStringLiteral("serverlist<::>Broken<:>h<:>port<::>") + record("Tide", "tide"));
        s.connect();
        QTRY_COMPARE(s.controller.catalogue().Servers().size(), 2);
        // The catalogue still holds both records, so a message with two records is applied and the
        // list is not requested again.
        s.server.send(QStringLiteral("serveronline<::>Broken<:>1<::>Tide<:>2"));
        QTRY_COMPARE(s.controller.catalogue().Servers().at(0).OnlineCount, QStringLiteral("1"));
        // The box is checked after the count has arrived, which is the moment when a choice could
        // wrongly be made.
        QVERIFY(s.view.strip.buildBox.isEmpty());
        s.login(kAuthOk);
        QCOMPARE(s.view.current, Page::ErrorPage);
        QVERIFY(s.view.errorText.contains(QStringLiteral("Сервера не запущены.")));
        QVERIFY(s.roundTrip());
        QVERIFY(s.server.named("auth").isEmpty());
    }

    void panelStartSendsFilelistForItsBuild() {
        Session s;
        // The placeholder shifts the numbering: the box holds the placeholder, Tide and Wreck as
        // 0, 1 and 2, while the panels hold Tide and Wreck as 0 and 1.
        s.server.replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist<::>Server not started<::>") +
                                                                  record("Tide", "tide") + "<::>" +
                                                                  record("Wreck", "wreck"));
        s.connect();
        s.login(kAuthOk);
        QTRY_VERIFY(s.view.panels.size() == 2 && s.view.panels.at(1).withStart);
        QSignalSpy started(&s.core, &Launcher::sessionStarted);
        // Panel 1 shows "Wreck", entry 2 of the build box.
        s.core.startBuild(s.view.panels.at(1).buildIndex);
        // The build is named on the wire by its display name, while the game folder below uses its
        // internal name.
        QTRY_COMPARE(s.server.named("filelist"), QStringList{"filelist<::>Wreck"});
        QCOMPARE(started.size(), 1);
        const auto session = started.first().at(0).value<SessionState>();
        QCOMPARE(session.build.Name, QStringLiteral("Wreck"));
        QCOMPARE(session.gameFolder, s.config.folders().GamePath + "wreck/.minecraft/");
        // Starting a build also creates its game folder, so later steps can rely on it being
        // there.
        QVERIFY(QFileInfo(session.gameFolder).isDir());
        QVERIFY(!session.offline);
        QVERIFY(session.protect);
        QCOMPARE(session.login, QStringLiteral("sailor"));
        QCOMPARE(session.nickName, QStringLiteral("sailor"));  // the login, not the nickname box
        QCOMPARE(s.config.stored().Login, QStringLiteral("sailor"));
        QVERIFY(!s.view.strip.startVisible);
    }

    void unsafeBuildFolderIsRefused() {
        Session s;
        // An internal name of two dots would lead from the games folder up to its parent. Such a
        // build keeps its entry in the box but gets no panel.
        s.server.replies.insert(QStringLiteral("serverlist"), QStringLiteral("serverlist<::>") + record("Evil", "..") +
                                                                  "<::>" + record("Tide", "tide"));
        s.connect();
        QTRY_COMPARE(s.view.strip.buildBox.size(), 2);
        QCOMPARE(s.view.panels.size(), 1);
        QCOMPARE(s.view.panels.at(0).build.Name, QStringLiteral("Tide"));
        s.login(kAuthOk);
        QTRY_VERIFY(s.controller.state().Auth);
        s.controller.selectBuild(0);
        // Already logged in, so the same button now means start. The refusal has to hold here too,
        // since the entry can still be selected without a panel.
        s.controller.login(QStringLiteral("sailor"), kPassword);
        QCOMPARE(s.view.current, Page::ErrorPage);
        QVERIFY(s.roundTrip());
        QVERIFY(s.server.named("filelist").isEmpty());
        // Checks the disk as well: the folder must not have been created before the refusal.
        QVERIFY(!QFileInfo::exists(s.config.folders().GamePath + "../.minecraft"));
    }

    void commandsWhileDisconnectedAreLost() {
        Session s;
        // Sent before start(), so there is no connection yet. Commands are not queued: the server
        // later sees only the two that the normal start sends.
        s.controller.SendCommand(QStringLiteral("serverlist"), -1);
        s.controller.refreshBuilds();
        s.ready();
        QCOMPARE(s.server.received, (QStringList{"version", "serverlist"}));
    }

    void closeShowsErrorAndReauthenticates() {
        Session s;
        s.ready();
        s.login(kAuthOk);
        QTRY_VERIFY(s.controller.state().Auth);
        s.server.drop();
        QTRY_COMPARE(s.view.current, Page::ErrorPage);
        QVERIFY(s.view.errorText.contains(QStringLiteral("Сервер перезагрузился.")));
        QVERIFY(!s.controller.state().Auth);
        QVERIFY(s.view.strip.loginVisible);
        QCOMPARE(s.view.strip.startCaption, QStringLiteral("Вход"));
        // Reconnected: no version check, straight to a login with the password held in memory.
        QTRY_VERIFY(s.controller.state().Auth);
        QCOMPARE(s.server.named("version").size(), 1);
        // Two logins but a single version check: the one by the player and the automatic one after
        // the reconnect.
        QCOMPARE(s.server.named("auth").size(), 2);
        QCOMPARE(s.view.current, Page::MainPage);
    }

    void idleCloseBeforeLoginWaitsQuietlyForTheLogin() {
        Session s;
        s.ready();
        // Remembers how many pages were shown so far, so that the last check looks only at what
        // followed the closed connection.
        const qsizetype pagesBefore = s.view.pages.size();
        // Created after the first connection was accepted, so the count of one below stands for
        // the reconnect alone.
        QSignalSpy accepted(&s.server.m_server, &TCSocket::OnAccept);
        // The server's guard against held slots: a connection nobody logged in on is closed.
        QSignalSpy quiet(&s.controller, &LauncherController::closedBeforeLogin);
        s.server.drop();
        // Waits until the controller has noticed the close. Logging in earlier could still use the
        // old connection.
        QVERIFY(quiet.wait());
        // Logging in connects again and sends the password held for it, with no version check.
        s.login(kAuthOk);
        QTRY_VERIFY(s.controller.state().Auth);
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(s.server.named("version").size(), 1);
        QCOMPARE(s.server.named("auth").size(), 1);
        // The player never saw an error page for it.
        QVERIFY2(!s.view.pages.mid(pagesBefore).contains(Page::ErrorPage), qPrintable(s.view.errorText));
        QVERIFY(s.view.errorText.isEmpty());
    }

    void failedConnectionShowsErrorAndRetries() {
        // Built without Session, because this test needs a port where nobody listens instead of
        // the scripted server.
        QTemporaryDir dir;
        RecordingView view;
        Launcher core(testEnvironment(dir, {{QStringLiteral("ServerHost"), QStringLiteral("127.0.0.1")},
                                            {QStringLiteral("ServerPort"), QString::number(closedPort())}}),
                      Session::fastTimings());
        core.attach(view);
        QSignalSpy failed(&partsOf(core).controller(), &LauncherController::connectionFailed);
        core.start();
        QTRY_COMPARE_WITH_TIMEOUT(view.current, Page::ErrorPage, 20000);
        // Marks where the error page appeared, so that the main page shown at the start is not
        // mistaken for the return to it.
        const qsizetype errorAt = view.pages.lastIndexOf(Page::ErrorPage);
        QVERIFY(view.errorText.contains(
            QStringLiteral("Нет соединения с сервером.<BR />Попробуйте запустить лаунчер через 5 минут")));
        QFile log(dir.filePath(QStringLiteral("log/errors.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        // The log has the transport's text, not the advice of the page.
        QVERIFY(logged.contains(" Error Connection\n\r"));
        QVERIFY(!logged.contains("Попробуйте"));
        // The timer brings the main page back and tries again.
        QTRY_VERIFY(view.pages.mid(errorAt).contains(Page::MainPage));
        QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 2, 20000);
    }

    void offlineModeAndBack() {
        // The account identifier an earlier login left in the settings file.
        Session s(Session::fastTimings(), {{QStringLiteral("accaunt/UUID"), QStringLiteral("stored-uuid")}});
        s.ready();
        // One build stored on disk.
        TMinecraftServer local;
        local.Name = QStringLiteral("Local Tide");
        local.internalName = QStringLiteral("ltide");
        local.JREVersion = QStringLiteral("jre8");
        QVERIFY(QDir().mkpath(s.config.folders().GamePath + "ltide"));
        // Offline mode builds its list from such files on disk, so this one must be written before
        // the switch.
        QVERIFY(s.config.buildFiles().SaveServerConfig(local));

        s.controller.setOffline(true);
        QVERIFY(s.controller.state().Auth);
        // Offline there is no server to give a session, so a fixed text takes its place, and the
        // account identifier comes from the settings.
        QCOMPARE(s.controller.state().session, QStringLiteral("11111"));
        QCOMPARE(s.controller.state().md5, QStringLiteral("stored-uuid"));
        QCOMPARE(s.view.strip.buildBox, QStringList{"Local Tide"});
        QCOMPARE(s.view.strip.onlineText, QStringLiteral("Offline mode"));
        QVERIFY(!s.view.strip.passwordVisible);
        QCOMPARE(s.view.panels.size(), 1);
        QVERIFY(s.view.panels.at(0).withStart);

        s.controller.setOffline(false);
        QVERIFY(!s.controller.state().Auth);
        // Checked straight after the switch without waiting, so the online builds come back from
        // what the core still holds and not from a new reply.
        QCOMPARE(s.view.strip.buildBox, (QStringList{"Tide", "Wreck"}));
        QCOMPARE(s.view.panels.size(), 2);
        // Going back online also drops the login that offline mode had granted, so the start
        // buttons disappear again.
        QVERIFY(!s.view.panels.at(0).withStart);
        QVERIFY(s.view.strip.passwordVisible);
        QVERIFY(s.view.strip.startVisible);
        QCOMPARE(s.view.strip.startCaption, QStringLiteral("Вход"));
    }

    void offlineShowsUnreadableBuildFiles() {
        Session s;
        s.ready();
        QVERIFY(writeFile(s.config.buildFiles().serverConfigPath("good"), "[good]\r\nName=Good\r\n"));
        // A build file that opens but cannot be read: the process's own memory file.
        QVERIFY(QDir().mkpath(s.config.folders().GamePath + "broken"));
        // On Linux this file can be opened, but reading it from the start fails because nothing is
        // mapped at address 0. The folder is made first because a link needs an existing parent.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), s.config.buildFiles().serverConfigPath("broken")));
        s.controller.setOffline(true);
        QCOMPARE(s.view.current, Page::ErrorPage);
        QVERIFY2(s.view.errorText.contains(QStringLiteral("Сборка в папке «broken» пропущена: Не удалось прочитать")),
                 qPrintable(s.view.errorText));
        // One unreadable build is reported and skipped, and the readable one is still offered.
        QCOMPARE(s.view.strip.buildBox, QStringList{"Good"});
    }

    void offlineWithNothingOnDisk() {
        Session s;
        s.ready();
        s.controller.setOffline(true);
        QVERIFY(s.view.strip.buildBox.isEmpty());
        // An empty box has no selection, so the index must be -1 and not 0.
        QCOMPARE(s.view.strip.buildIndex, -1);
        QVERIFY(s.view.panels.isEmpty());
        QCOMPARE(s.view.strip.onlineText, QStringLiteral("Offline mode"));
    }

    // A stored value the launcher cannot use is logged once for the operator and kept in the file.
    void refusedStoredValueIsLoggedNotShown() {
        QTemporaryDir dir;
        // 99999 lies above the highest port, 65535, and the other value is not hexadecimal, so
        // both are refused.
        QVERIFY(writeFile(dir.filePath("TidewrackLauncher/TidewrackLauncher.ini"),
                          "[application]\r\nServerPort=99999\r\nGameUUID=NOT-HEX\r\n"));
        RecordingView view;
        Launcher core(testEnvironment(dir));
        core.attach(view);
        core.reportStartProblems();
        // The default port takes the place of the refused one in memory only; the file is checked
        // at the end and keeps what the user wrote.
        QCOMPARE(partsOf(core).config().stored().ServerPort, 8108);
        QCOMPARE(view.current, Page::MainPage);
        const QByteArray log = readFile(dir.filePath("log/errors.log"));
        // Each log entry ends with a line feed and a carriage return in this order, so two endings
        // mean one entry for each refused value.
        QCOMPARE(log.count("\n\r"), 2);
        QVERIFY2(log.contains("ServerPort \"99999\" is not a port"), log.constData());
        QVERIFY2(log.contains("GameUUID is not 32 lower-case hexadecimal digits"), log.constData());
        const QByteArray ini = readFile(dir.filePath("TidewrackLauncher/TidewrackLauncher.ini"));
        QVERIFY(ini.contains("ServerPort=99999\r\n") && ini.contains("GameUUID=NOT-HEX\r\n"));
    }

    void passwordNeverReachesADisk() {
        LauncherController::Timings t = Session::fastTimings();
        Session s(t);
        s.ready();
        s.login(kAuthOk);
        QTRY_VERIFY(s.controller.state().Auth);
        // Takes the password through its second use, the relogin, after the first login. The build
        // start and the log line then add more writing to disk before the search.
        s.server.send(QStringLiteral("pong"));
        QTRY_COMPARE(s.server.named("relogin").size(), 1);
        s.controller.startBuild(0);
        QTRY_COMPARE(s.server.named("filelist").size(), 1);
        partsOf(s.core).reporter().logError(QStringLiteral("a line"));

        // Searches for the password as UTF-8, in the ANSI code page and as Base64. The short
        // prefix also finds a copy that was cut off or split.
        const QList<QByteArray> forms = {kPassword.toUtf8(), platform::toAnsi(kPassword), kPassword.toUtf8().toBase64(),
                                         QByteArray("Pw-")};
        int files = 0;
        // Hidden files and subfolders are included, so that settings, logs and build folders under
        // the home are all searched.
        QDirIterator it(s.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            for (const QByteArray& form : forms)
                QVERIFY2(!bytes.contains(form), qPrintable(f.fileName()));
            ++files;
        }
        // Keeps the test from passing on an empty folder, where the loop above would have checked
        // nothing.
        QVERIFY(files >= 2);  // at least the settings file and errors.log
        // The transport log shown to the view is kept in memory and not on disk, so it is searched
        // separately.
        for (const QString& line : s.view.transportLog)
            QVERIFY2(!line.contains(QStringLiteral("Pw-")), qPrintable(line));
    }
};

// The view only records, so no widgets are needed and the tests run without a display.
QTEST_GUILESS_MAIN(TestLogin)
#include "tst_login.moc"
