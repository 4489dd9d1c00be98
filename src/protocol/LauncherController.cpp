/*
 * Turns account server replies and front end intents into state changes, strip edits, panels,
 * further commands and signals. A first connection asks for the version, a matching version asks
 * for the build list, and a login sends the credentials, whose full reply asks for the list once
 * more. Online and offline mode share one strip and one set of panels, and the offline tick
 * decides which catalogue list they describe. Rows of the build box and entries of that list must
 * keep the same order, because a start uses the box index to pick the build.
 */
#include "protocol/LauncherController.h"

#include "platform/BuildInfo.h"
#include "protocol/SessionStart.h"
#include "shell/ErrorReporter.h"
#include "wire/Commands.h"

using commands::Reply;

namespace {

const QString kLauncherVersion = QLatin1String(buildinfo::kVersion);
const QString kNoBuildsText = QStringLiteral(
    "Сервера не запущены.<br />Либо нет загруженных на машину клиентских сборок.<br />Попробуйте повторить "
    "операцию через пару минут.");
const QString kServerRestartedText =
    QStringLiteral("Сервер перезагрузился.<br />Требуется произвести повторную авторизация через несколько минут.");

// "version" goes out with the first value; every other command built below uses the second.
constexpr int kAlgVersion = 1;
constexpr int kAlgOther = -1;

}  // namespace

// The view begins as noView(), so replies can draw before setView() without a null check. The
// catalogue reads m_settings.builds, not the parameter, which has been moved from by then; this
// relies on m_settings being declared before m_catalogue.
LauncherController::LauncherController(ControllerSettings settings,
                                       ErrorReporter& reporter,
                                       Timings timings,
                                       QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_reporter(reporter),
      m_view(&noView()),
      m_connection(new AccountConnection(timings, this)),
      m_catalogue(m_settings.builds, reporter) {
    AccountConnection* c = m_connection;
    connect(c, &AccountConnection::connecting, this, &LauncherController::connecting);
    connect(c, &AccountConnection::activated, this, [this] { m_view->ShowPage(Page::MainPage); });
    connect(c, &AccountConnection::connected, this, &LauncherController::connected);
    connect(c, &AccountConnection::connectionFailed, this, &LauncherController::failed);
    connect(c, &AccountConnection::connectionClosed, this, &LauncherController::closed);
    connect(c, &AccountConnection::transportLog, this, [this](const QString& line) { m_view->appendTransportLog(line); });
    connect(c, &AccountConnection::versionReceived, this, &LauncherController::versionReply);
    connect(c, &AccountConnection::authReceived, this, &LauncherController::authReply);
    connect(c, &AccountConnection::serverListReceived, this, &LauncherController::serverListReply);
    connect(c, &AccountConnection::serverOnlineReceived, this, &LauncherController::serverOnlineReply);
    connect(c, &AccountConnection::fileListReceived, this, &LauncherController::fileListReceived);
    connect(c, &AccountConnection::consoleLineReceived, this, &LauncherController::consoleLineReceived);
    // A relogin carries the same three values as the first "auth", taken from m_state at the time
    // the signal arrives, so the held password must stay there after a login.
    connect(c, &AccountConnection::reloginDue, this, [this] { sendAuth(QStringLiteral("relogin")); });
    connect(c, &AccountConnection::pingDue, this,
            [this] { SendCommand(commands::join(QStringLiteral("ping"), {m_state.Login}), kAlgOther); });

    MainStrip& strip = m_strip.edit();
    strip.loginText = m_settings.login;
    strip.nickText = m_settings.nickName.isEmpty() ? m_settings.login : m_settings.nickName;
}

// The strip model has its own view to draw on, so both must be told.
void LauncherController::setView(LauncherView& view) {
    m_view = &view;
    m_strip.setView(view);
}

void LauncherController::start() {
    m_connection->start(m_settings.host, m_settings.port, m_settings.dnsServer, m_settings.tls);
    m_strip.redraw();
}

// --- control strip input -------------------------------------------------------------------

void LauncherController::setLoginText(const QString& text) {
    m_strip.typedLogin(text);
}

void LauncherController::setNickText(const QString& text) {
    m_strip.typedNick(text);
}

void LauncherController::selectBuild(int index) {
    StripModel::Batch batch(m_strip);
    m_strip.selectBuild(index);
    followBuilds();
}

void LauncherController::selectNickName(int index) {
    StripModel::Batch batch(m_strip);
    m_strip.selectNickName(index);
    followBuilds();
}

// Hands the strip the list now on display. Call it after the offline tick, the box or the
// catalogue has changed, since it reads the tick to choose between the disk builds and the
// published ones.
void LauncherController::followBuilds() {
    m_strip.followBuilds(m_catalogue.shown(m_strip.strip().offlineChecked));
}

// --- the connection and its replies -------------------------------------------------------

void LauncherController::SendCommand(const QString& text, int algtype) {
    m_connection->send(text, algtype);
}

void LauncherController::sendAuth(const QString& command) {
    SendCommand(commands::join(command, {m_state.Login, m_state.Password, m_settings.hardwareId}), kAlgOther);
}

// Sends at most one command per connection, the first step not yet done. Version and ServerList
// are not reset here, so a reconnect after both goes straight to "auth" with the held password, or
// sends nothing if there is none.
void LauncherController::connected() {
    if (!m_state.Version)
        SendCommand(QStringLiteral("version"), kAlgVersion);
    else if (!m_state.ServerList)
        SendCommand(QStringLiteral("serverlist"), kAlgOther);
    else if (!m_state.Password.isEmpty())
        sendAuth(QStringLiteral("auth"));
}

void LauncherController::versionReply(const QStringList& fields) {
    const Reply r(fields);
    // Set before the fields are checked: even an incomplete reply counts, and the next connection
    // moves on to the list.
    m_state.Version = true;
    const auto protect = r.at(3);
    // A missing field 3 counts as protected, the same as "1"; a "0" turns it off.
    m_state.protect = !protect || *protect == QLatin1String("1");
    const auto version = r.at(1);
    if (!version)
        return;
    // The comparison is plain equality, so a newer and an older version both lead to the upgrade
    // page, and no build list is requested. Without an address in field 2 the page still appears,
    // but no update is requested.
    if (*version == kLauncherVersion) {
        SendCommand(QStringLiteral("serverlist"), kAlgOther);
        return;
    }
    Q_EMIT versionMismatch(*version);
    m_view->ShowPage(Page::UpgradePage);
    const auto address = r.at(2);
    if (!address)
        return;
    Q_EMIT updateRequested(*address);
}

void LauncherController::authReply(const QStringList& fields) {
    // Cleared for a refusal as well as a success, because closed() treats a pending login
    // differently from an idle connection.
    m_authPending = false;
    StripModel::Batch batch(m_strip);
    const Reply r(fields);
    // Up to three fields is a refusal with its message in field 1, and it leaves Auth as it was.
    // From four fields on, positions 1 and 2 must exist, which is why they are dereferenced below
    // without a test.
    if (r.count() <= 3) {
        if (const auto message = r.at(1)) {
            m_reporter.ShowError(*message);
            Q_EMIT loginRefused(*message);
        }
        return;
    }
    m_state.session = *r.at(1);
    m_state.md5 = *r.at(2);
    // Must come before showSignedIn(), which passes this flag on to the strip.
    m_state.isAdmin = false;
    // Offline mode uses the identifier the last login received.
    m_settings.uuid = m_state.md5;
    Q_EMIT uuidReceived(m_state.md5);
    showSignedIn(true);
    Q_EMIT loginSucceeded();

    // A missing or unreadable interval still leaves the player signed in, but the relogin timer
    // stops and the nicknames and the new list request are skipped.
    const auto interval = r.intAt(3);
    m_connection->keepAlive(interval);
    if (!interval)
        return;

    const auto nickList = r.at(4);
    if (!nickList)
        return;
    MainStrip& strip = m_strip.edit();
    strip.nickNames.clear();
    for (const QString& piece : commands::SplitFields(commands::kSubFieldSep, *nickList))
        strip.nickNames.append(commands::fromBase64Utf8(piece));
    // The first nickname is chosen; with none the index is -1 and value(0) yields an empty text.
    strip.nickIndex = strip.nickNames.isEmpty() ? -1 : 0;
    strip.nickText = strip.nickNames.value(0);

    // Online, the reply rebuilds the panels, this time with Auth true.
    SendCommand(QStringLiteral("serverlist"), kAlgOther);
    // Activating the connection switched to the main page, so a login during a running session
    // goes back to the start page.
    if (m_dosStarted)
        m_view->ShowPage(Page::StartGamePage);
}

void LauncherController::serverListReply(const QStringList& fields) {
    StripModel::Batch batch(m_strip);
    m_state.ServerList = true;
    // While offline mode shows the builds on disk, a late list only replaces the published
    // builds, which come back when offline mode is switched off; the panels and the build box
    // keep describing the builds that a start would use.
    const bool offline = m_strip.strip().offlineChecked;
    if (!offline) {
        m_view->ClearServersPanels();
        m_strip.clearBuildBox();
    }
    // The catalogue must be replaced before the box is filled, since listPublishedBuilds() reads
    // the new records from it. A list cut short by a malformed record is still shown up to that
    // point, but the strip does not follow it.
    const bool whole = m_catalogue.replace(fields);
    if (!offline)
        listPublishedBuilds();
    if (whole)
        followBuilds();
    Q_EMIT buildListChanged();
}

void LauncherController::listPublishedBuilds() {
    // The published list as its replacement left it: records after a malformed one were never
    // listed, and placeholders and refused builds have a name in the box but no panel.
    const QList<buildrecord::Kind>& kinds = m_catalogue.publishedKinds();
    // The loop runs over the kinds because they can be fewer than the server slots. Kinds of
    // Build, Placeholder, Build give box rows 0, 1 and 2 but panels only for 0 and 2; the row of
    // the placeholder keeps the later indexes in step with the catalogue.
    for (int i = 0; i < kinds.size(); ++i) {
        const TMinecraftServer& b = m_catalogue.Servers().at(i);
        m_strip.edit().buildBox.append(b.Name);
        if (kinds.at(i) == buildrecord::Kind::Build)
            m_view->AddServersPanels(b, i, m_state.Auth);
    }
}

void LauncherController::serverOnlineReply(const QStringList& fields) {
    StripModel::Batch batch(m_strip);
    m_state.ServerList = true;
    // A malformed reply returns without refreshing the strip, although counts read before the bad
    // record are already stored. A different number of builds requests a new list and still
    // refreshes the strip with the present one.
    switch (m_catalogue.updateOnline(fields)) {
    case BuildCatalogue::OnlineUpdate::Malformed:
        return;
    case BuildCatalogue::OnlineUpdate::OtherBuilds:
        SendCommand(QStringLiteral("serverlist"), kAlgOther);
        break;
    case BuildCatalogue::OnlineUpdate::Updated:
        break;
    }
    followBuilds();
}

void LauncherController::closed() {
    // The account server closes a connection on which nobody has logged in once it has been idle
    // for a short while (its guard against held slots). A player still reading the page or typing
    // has lost nothing: no error page, and the login connects again.
    if (m_state.Version && m_state.ServerList && !m_state.Auth && !m_authPending) {
        m_connection->stayClosed();
        m_closedBeforeLogin = true;
        Q_EMIT closedBeforeLogin();
        return;
    }
    // From here the connect timer is left alone, so the connection can come back by itself and
    // connected() can send the held password again.
    m_authPending = false;
    StripModel::Batch batch(m_strip);
    m_reporter.ShowError(kServerRestartedText);
    showSignedIn(false);
    m_strip.edit().buildBoxVisible = false;
    Q_EMIT connectionClosed();
}

void LauncherController::failed(const QString& text) {
    // The player reads the launcher's language; the log keeps the transport's own word. A refused
    // TLS certificate arrives already worded for the player and must not be hidden behind the
    // general "no connection".
    const QString reason =
        text == QLatin1String("Error Connection") ? QStringLiteral("Нет соединения с сервером") : text;
    m_reporter.ShowError(
        reason + QStringLiteral(".<BR />Попробуйте запустить лаунчер через 5 минут<BR />"
                                "или обратитесь к администратору"),
        text);
    Q_EMIT connectionFailed(text);
}

// Keeps Auth and the strip in step for logins and lost connections. Offline mode sets Auth itself
// and uses showOfflineMode() for the strip.
void LauncherController::showSignedIn(bool signedIn) {
    m_state.Auth = signedIn;
    m_strip.showSignedIn(signedIn, m_state.isAdmin);
}

// --- login, session start, offline mode -------------------------------------------------------

void LauncherController::login(const QString& user, const QString& password) {
    StripModel::Batch batch(m_strip);
    m_strip.edit().loginText = user;
    const MainStrip& strip = m_strip.strip();
    if (strip.buildIndex < 0) {
        if (!strip.buildBox.isEmpty())
            selectBuild(0);
        else
            m_reporter.ShowError(kNoBuildsText);
    }
    // Tested a second time because selectBuild(0) may have set the index in between.
    if (strip.buildIndex < 0)
        return;
    // This must come before the Auth test: offline mode sets Auth to true, so in the other order
    // the press would go to sessionStart().
    if (strip.offlineChecked) {
        const QList<TMinecraftServer>& local = m_catalogue.offline();
        if (strip.buildIndex < local.size())
            Q_EMIT offlineGameRequested(sessionOf(local.at(strip.buildIndex), strip, m_state));
        return;
    }
    // The first press only signs in; a later one, with Auth set, starts the session. The
    // credentials are stored before anything is sent, because sendAuth() and, after a reconnect,
    // connected() read them from m_state.
    if (!m_state.Auth) {
        m_state.Login = user;
        m_state.Password = password;
        m_authPending = true;
        if (m_closedBeforeLogin) {
            // Connected again, the held password goes out as "auth" (connected()).
            m_closedBeforeLogin = false;
            m_connection->reconnect();
            return;
        }
        sendAuth(QStringLiteral("auth"));
        return;
    }
    sessionStart();
}

void LauncherController::startBuild(int buildIndex) {
    StripModel::Batch batch(m_strip);
    if (buildIndex < 0 || buildIndex >= m_strip.strip().buildBox.size())
        return;
    selectBuild(buildIndex);
    sessionStart();
}

void LauncherController::sessionStart() {
    const MainStrip& strip = m_strip.strip();
    const QList<TMinecraftServer>& list = m_catalogue.shown(strip.offlineChecked);
    // The index comes from the box, so it is checked against the list too; -1 means no build is
    // chosen.
    if (strip.buildIndex < 0 || strip.buildIndex >= list.size())
        return;
    const TMinecraftServer b = list.at(strip.buildIndex);
    const std::optional<QString> folder = prepareBuildFolder(b, m_settings.builds.GamePath(), m_reporter);
    if (!folder)
        return;
    SessionState session = sessionOf(b, strip, m_state);
    session.gameFolder = *folder;
    // Hidden only once the folder is ready, so that a failed preparation leaves the controls as
    // they were for another try.
    m_strip.edit().startVisible = false;
    m_strip.edit().buildBoxVisible = false;
    Q_EMIT accountToRemember(strip.loginText, strip.nickText);
    if (strip.offlineChecked) {
        Q_EMIT offlineGameRequested(session);
    } else {
        // The request goes out before the signal, so whoever handles sessionStarted can count on
        // the file list having been asked for.
        SendCommand(commands::join(QStringLiteral("filelist"), {strip.buildBoxText}), kAlgOther);
        Q_EMIT sessionStarted(session);
    }
}

void LauncherController::setOffline(bool checked) {
    StripModel::Batch batch(m_strip);
    MainStrip& strip = m_strip.edit();
    // Set first, as followBuilds() below picks its list by this tick.
    strip.offlineChecked = checked;
    m_view->ClearServersPanels();
    m_strip.clearBuildBox();
    m_strip.showOfflineMode(checked);
    if (checked) {
        m_state.session = QStringLiteral("11111");
        // The identifier of the last login, or the one from the settings if none was received.
        m_state.md5 = m_settings.uuid;
        m_state.Auth = true;
        m_connection->stopKeepAlive();
        const QList<TMinecraftServer>& local = m_catalogue.loadOffline();
        // Box row, panel index and list entry are the same number here, which a later start
        // depends on.
        for (qsizetype i = 0; i < local.size(); ++i) {
            strip.buildBox.append(local.at(i).Name);
            m_view->AddServersPanels(local.at(i), int(i), m_state.Auth);
        }
        if (!local.isEmpty())
            strip.buildIndex = 0;
    } else {
        // The offline sign-in does not carry over. Auth is cleared before the panels are built,
        // since each panel is given its value, and the next login has to send "auth" again.
        m_state.Auth = false;
        listPublishedBuilds();
    }
    followBuilds();
    Q_EMIT buildListChanged();
}

void LauncherController::endGameSession() {
    StripModel::Batch batch(m_strip);
    // Cleared whether or not someone is signed in; otherwise the next full login reply would bring
    // up the start page with no game running.
    m_dosStarted = false;
    // A connection lost during the game has brought the login button back; it stays.
    if (m_state.Auth) {
        m_strip.edit().startVisible = false;
        m_strip.edit().buildBoxVisible = false;
    }
}

void LauncherController::refreshBuilds() {
    // The box and panels change only when the reply reaches serverListReply().
    SendCommand(QStringLiteral("serverlist"), kAlgOther);
}

void LauncherController::rememberOfflineMods(const QString& internalName, const QString& selectedMods) {
    m_catalogue.rememberMods(internalName, selectedMods);
}
