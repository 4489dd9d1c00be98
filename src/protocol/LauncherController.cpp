#include "protocol/LauncherController.h"

#include "config/PathRules.h"
#include "config/TConfig.h"
#include "platform/AnsiCodec.h"
#include "platform/BuildInfo.h"
#include "platform/Platform.h"
#include "protocol/BuildRecord.h"
#include "protocol/Commands.h"
#include "shell/ErrorReporter.h"

using commands::Reply;

namespace {

const QString kLauncherVersion = QLatin1String(buildinfo::kVersion);
const QString kNoBuildsText = QStringLiteral(
    "Сервера не запущены.<br />Либо нет загруженных на машину клиентских сборок.<br />Попробуйте повторить "
    "операцию через пару минут.");
const QString kServerRestartedText =
    QStringLiteral("Сервер перезагрузился.<br />Требуется произвести повторную авторизация через несколько минут.");
const QString kLoginCaption = QStringLiteral("Вход");
const QString kStartCaption = QStringLiteral("Старт");
const QString kOfflineText = QStringLiteral("Offline mode");

constexpr int kAlgVersion = 1;
constexpr int kAlgOther = -1;

}  // namespace

// Pushes the control strip to the view once, when a handler that changed it is done.
class LauncherController::StripUpdate final {
public:
    explicit StripUpdate(LauncherController& c) : m_c(c) {}
    ~StripUpdate() {
        if (!(m_c.m_strip == m_c.m_shownStrip)) {
            m_c.m_shownStrip = m_c.m_strip;
            m_c.m_view->stripChanged(m_c.m_strip);
        }
    }

private:
    LauncherController& m_c;
};

LauncherController::LauncherController(TConfig& config, ErrorReporter& reporter, Timings timings, QObject* parent)
    : QObject(parent),
      m_config(config),
      m_reporter(reporter),
      m_view(&noView()),
      m_timings(timings),
      m_client(new TCSocket(this)) {
    // The component as the window holds it: a client with cipher and compression on.
    m_client->setPort(20506);
    m_client->setOption(1);
    m_client->setCrypt(true);
    m_client->setCompress(true);
    m_client->setSockType(0);
    connect(m_client, &TCSocket::OnRead, this, &LauncherController::ClientRead);
    connect(m_client, &TCSocket::OnErrorConnect, this, &LauncherController::ClientErrorConnect);
    connect(m_client, &TCSocket::OnClose, this, &LauncherController::ClientClose);
    connect(m_client, &TCSocket::OnChangeLog, this, &LauncherController::ClientChangeLog);

    m_timer1.setInterval(m_timings.connectFirst);
    connect(&m_timer1, &QTimer::timeout, this, &LauncherController::Timer1Timer);
    connect(&m_reloginTimer, &QTimer::timeout, this, &LauncherController::ReLoginTimerTimer);
    m_pingTimer.setInterval(m_timings.ping);
    connect(&m_pingTimer, &QTimer::timeout, this, &LauncherController::PingTimerTimer);

    m_strip.loginText = config.Login;
    m_strip.nickText = config.NickName.isEmpty() ? config.Login : config.NickName;
    m_state.NickName = m_strip.nickText;
    m_shownStrip = m_strip;
}

void LauncherController::setView(LauncherView& view) {
    m_view = &view;
    m_shownStrip = m_strip;
    m_view->stripChanged(m_strip);
}

void LauncherController::start() {
    m_client->setIP(m_config.ServerHost);
    m_client->setPort(m_config.ServerPort);
    m_client->setDnsServer(m_config.DnsServer);
    TCSocketTls tls;
    tls.on = m_config.ServerTLS;
    tls.pin = m_config.ServerTLSPin;
    m_client->setTls(tls);
    connect(m_client, &TCSocket::OnKeyAccept, this, &LauncherController::ClientConnect, Qt::UniqueConnection);
    m_view->stripChanged(m_strip);
    armConnectTimer(m_timings.connectFirst);
}

void LauncherController::armConnectTimer(int interval) {
    m_timer1.setInterval(interval);
    m_timer1.start();
}

// --- settings --------------------------------------------------------------------------------

void LauncherController::saveSettings() {
    if (const platform::Status saved = m_config.Save(); !saved)
        m_reporter.ShowFileErrors({saved.error()});
}

// --- control strip input -------------------------------------------------------------------

void LauncherController::setLoginText(const QString& text) {
    m_strip.loginText = text;
    m_shownStrip.loginText = text;
}

void LauncherController::setNickText(const QString& text) {
    m_strip.nickText = text;
    m_shownStrip.nickText = text;
}

void LauncherController::selectBuild(int index) {
    StripUpdate update(*this);
    m_strip.buildIndex = index;
    m_strip.buildBoxText = index >= 0 && index < m_strip.buildBox.size() ? m_strip.buildBox.at(index) : QString();
    ServerListChange();
}

void LauncherController::selectNickName(int index) {
    StripUpdate update(*this);
    m_strip.nickIndex = index;
    m_strip.nickText = index >= 0 && index < m_strip.nickNames.size() ? m_strip.nickNames.at(index) : QString();
    ServerListChange();
}

// --- commands ------------------------------------------------------------------------------

void LauncherController::SendCommand(const QString& text, int algtype) {
    if (m_vSocket == 0)
        return;
    m_client->SendAnsiSelf(platform::toAnsi(text), m_vSocket, algtype, false, false, true, true);
}

void LauncherController::sendAuth(const QString& command) {
    SendCommand(commands::join(command, {m_state.Login, m_state.Password, m_config.HardwareId}), kAlgOther);
}

void LauncherController::ClientConnect(TSocketHandle socket) {
    m_vSocket = socket;
    if (!m_state.Version)
        SendCommand(QStringLiteral("version"), kAlgVersion);
    else if (!m_state.ServerList)
        SendCommand(QStringLiteral("serverlist"), kAlgOther);
    else if (!m_state.Password.isEmpty())
        sendAuth(QStringLiteral("auth"));
}

void LauncherController::ClientRead(TSocketHandle, const QByteArray& first, const QByteArray& second) {
    // Each packet arrives deciphered with both key pairs; only the "version" reply uses the first.
    const QString text = first.contains("version") ? platform::fromAnsi(first) : platform::fromAnsi(second);
    const QStringList f = commands::SplitFields(commands::kFieldSep, text);
    if (f.isEmpty())
        return;
    const QString& name = f.first();
    StripUpdate update(*this);
    if (name == QLatin1String("version")) {
        versionReply(f);
    } else if (name == QLatin1String("auth")) {
        authReply(f);
    } else if (name == QLatin1String("serverlist")) {
        serverListReply(f);
    } else if (name == QLatin1String("filelist")) {
        Q_EMIT fileListReceived(f.mid(1));
    } else if (name == QLatin1String("joinserver") || name == QLatin1String("checkserver") ||
               name == QLatin1String("jserver") || name == QLatin1String("cserver")) {
        if (f.size() > 1)
            Q_EMIT consoleLineReceived(f.at(1));
    } else if (name == QLatin1String("pong")) {
        sendAuth(QStringLiteral("relogin"));
    } else if (name == QLatin1String("serveronline")) {
        serverOnlineReply(f);
    }
}

void LauncherController::versionReply(const QStringList& fields) {
    const Reply r(fields);
    m_state.Version = true;
    const auto protect = r.at(3);
    m_config.useprotect = !protect || *protect == QLatin1String("1");
    const auto version = r.at(1);
    if (!version)
        return;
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
    const Reply r(fields);
    if (r.count() <= 3) {
        if (const auto message = r.at(1)) {
            m_reporter.ShowError(*message);
            Q_EMIT loginRefused(*message);
        }
        return;
    }
    m_state.session = *r.at(1);
    m_state.md5 = *r.at(2);
    m_state.isAdmin = false;
    m_config.UUID = m_state.md5;
    saveSettings();
    showSignedIn(true);
    Q_EMIT loginSucceeded();

    m_reloginTimer.stop();
    m_reloginEnabled = false;
    const auto interval = r.intAt(3);
    if (!interval)
        return;
    // An interval of 0 (or less) leaves the timer enabled but silent: a QTimer of 0 ms would fire
    // on every pass of the event loop.
    m_reloginInterval = *interval;
    m_reloginEnabled = true;
    if (m_reloginInterval > 0)
        m_reloginTimer.start(m_reloginInterval);
    m_pingTimer.start(m_timings.ping);

    const auto nickList = r.at(4);
    if (!nickList)
        return;
    m_strip.nickNames.clear();
    for (const QString& piece : commands::SplitFields(commands::kSubFieldSep, *nickList))
        m_strip.nickNames.append(commands::fromBase64Utf8(piece));
    m_strip.nickIndex = m_strip.nickNames.isEmpty() ? -1 : 0;
    m_strip.nickText = m_strip.nickNames.value(0);

    SendCommand(QStringLiteral("serverlist"), kAlgOther);
    if (m_dosStarted)
        m_view->ShowPage(Page::StartGamePage);
}

void LauncherController::serverListReply(const QStringList& fields) {
    m_state.ServerList = true;
    const bool offline = m_strip.offlineChecked;
    // While offline mode shows the builds on disk, a late list only replaces the published
    // builds, which come back when offline mode is switched off; the panels and the build box
    // keep describing the builds that a start would use.
    if (!offline) {
        m_view->ClearServersPanels();
        m_strip.buildBox.clear();
        m_strip.buildIndex = -1;
        m_strip.buildBoxText.clear();
    }
    m_servers = QList<TMinecraftServer>(fields.size() - 1);
    m_publishedKinds.clear();
    for (qsizetype i = 1; i < fields.size(); ++i) {
        const buildrecord::Parsed p = buildrecord::parse(fields.at(i), m_config.GamePath);
        m_servers[i - 1] = p.server;
        if (p.kind == buildrecord::Kind::Malformed) {
            m_reporter.logError(QStringLiteral("serverlist: build record %1 ends the list: %2").arg(i).arg(p.problem));
            Q_EMIT buildListChanged();
            return;
        }
        if (p.kind == buildrecord::Kind::Refused)
            m_reporter.logError(QStringLiteral("serverlist: build \"%1\" refused: %2").arg(p.server.Name, p.problem));
        m_publishedKinds.append(p.kind);
        if (offline)
            continue;
        if (p.kind == buildrecord::Kind::Build)
            m_view->AddServersPanels(p.server, int(i - 1), m_state.Auth);
        m_strip.buildBox.append(p.server.Name);
    }
    ServerListChange();
    Q_EMIT buildListChanged();
}

void LauncherController::serverOnlineReply(const QStringList& fields) {
    m_state.ServerList = true;
    if (m_servers.size() != fields.size() - 1) {
        SendCommand(QStringLiteral("serverlist"), kAlgOther);
    } else {
        for (qsizetype i = 1; i < fields.size(); ++i) {
            const Reply rec(commands::SplitFields(commands::kSubFieldSep, fields.at(i)));
            const auto name = rec.at(0);
            if (!name)
                return;
            for (TMinecraftServer& s : m_servers) {
                if (s.Name != *name)
                    continue;
                const auto count = rec.at(1);
                if (!count)
                    return;
                s.OnlineCount = *count;
                if (rec.count() > 2) {
                    s.UsersList.clear();
                    for (const QString& u : commands::SplitFields(commands::kListSep, *rec.at(2)))
                        s.UsersList += u + QStringLiteral("\n\r");
                }
            }
        }
    }
    ServerListChange();
}

// --- connection events and timers ------------------------------------------------------------

void LauncherController::ClientClose(TSocketHandle socket) {
    // A socket closed with an error may be reported twice; the second report changes nothing.
    if (socket != 0 && socket == m_lastClosed)
        return;
    m_lastClosed = socket;
    StripUpdate update(*this);
    armConnectTimer(m_timings.connectAfterClose);
    m_reporter.ShowError(kServerRestartedText);
    showSignedIn(false);
    m_strip.buildBoxVisible = false;
    m_pingTimer.stop();
    m_vSocket = 0;
    Q_EMIT connectionClosed();
}

void LauncherController::showSignedIn(bool signedIn) {
    m_strip.loginVisible = !signedIn;
    m_strip.passwordVisible = !signedIn;
    m_strip.nickVisible = signedIn && m_state.isAdmin;
    m_strip.startCaption = signedIn ? kStartCaption : kLoginCaption;
    m_strip.startVisible = !signedIn;
    m_state.Auth = signedIn;
    if (signedIn)
        m_strip.offlineChecked = false;
    m_strip.offlineVisible = !signedIn;
}

void LauncherController::ClientErrorConnect(const QString& text) {
    armConnectTimer(m_timings.connectAfterError);
    m_vSocket = 0;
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

void LauncherController::ClientChangeLog(const QString& line) {
    m_view->appendTransportLog(line);
}

void LauncherController::Timer1Timer() {
    m_timer1.stop();
    Q_EMIT connecting();
    m_client->setActive(true);
    m_view->ShowPage(Page::MainPage);
}

void LauncherController::ReLoginTimerTimer() {
    sendAuth(QStringLiteral("relogin"));
}

void LauncherController::PingTimerTimer() {
    SendCommand(commands::join(QStringLiteral("ping"), {m_state.Login}), kAlgOther);
}

// --- login, build list, offline mode ---------------------------------------------------------

const QList<TMinecraftServer>& LauncherController::shownList() const {
    return m_strip.offlineChecked ? m_config.LocalList : m_servers;
}

void LauncherController::ServerListChange() {
    const QList<TMinecraftServer>& list = shownList();
    const auto valid = [&](int i) { return i >= 0 && i < list.size() && i < m_strip.buildBox.size(); };
    if (m_strip.offlineChecked) {
        m_strip.onlineText = kOfflineText;
        m_strip.buildHint.clear();
        if (!list.isEmpty() && !valid(m_strip.buildIndex))
            m_strip.buildIndex = 0;
        if (list.isEmpty()) {
            m_strip.buildIndex = -1;
            m_strip.buildBoxText.clear();
        }
    } else if (!list.isEmpty()) {
        // A list whose first record was malformed fills no entry of the build box: nothing can be
        // chosen then, and the login button says so instead of logging in for no build.
        if (!valid(m_strip.buildIndex))
            m_strip.buildIndex = valid(0) ? 0 : -1;
        if (!valid(m_strip.buildIndex))
            return;
        const TMinecraftServer& b = list.at(m_strip.buildIndex);
        m_strip.onlineText = QStringLiteral("Online : ") + b.OnlineCount;
        m_strip.buildHint = b.UsersList;
    }
    if (m_strip.buildIndex >= 0 && m_strip.buildIndex < m_strip.buildBox.size())
        m_strip.buildBoxText = m_strip.buildBox.at(m_strip.buildIndex);
}

void LauncherController::login(const QString& user, const QString& password) {
    StripUpdate update(*this);
    m_strip.loginText = user;
    if (m_strip.buildIndex < 0) {
        if (!m_strip.buildBox.isEmpty())
            selectBuild(0);
        else
            m_reporter.ShowError(kNoBuildsText);
    }
    if (m_strip.buildIndex < 0)
        return;
    if (m_strip.offlineChecked) {
        if (m_strip.buildIndex < m_config.LocalList.size())
            Q_EMIT offlineGameRequested(m_config.LocalList.at(m_strip.buildIndex));
        return;
    }
    if (!m_state.Auth) {
        m_state.Login = user;
        m_state.Password = password;
        sendAuth(QStringLiteral("auth"));
        return;
    }
    sessionStart();
}

void LauncherController::startBuild(int buildIndex) {
    StripUpdate update(*this);
    if (buildIndex < 0 || buildIndex >= m_strip.buildBox.size())
        return;
    selectBuild(buildIndex);
    if (!sessionStart())
        return;
    if (m_strip.offlineChecked)
        Q_EMIT offlineGameRequested(m_config.CurServer);
}

bool LauncherController::sessionStart() {
    const QList<TMinecraftServer>& list = shownList();
    if (m_strip.buildIndex < 0 || m_strip.buildIndex >= list.size())
        return false;
    const TMinecraftServer b = list.at(m_strip.buildIndex);
    if (config::unsafeFolderField(b)) {
        m_reporter.ShowError(
            QStringLiteral("Сборку «%1» нельзя запустить:<br />её имя папки или среды Java недопустимо.")
                .arg(b.Name.toHtmlEscaped()));
        return false;
    }
    m_config.Login = m_strip.loginText;
    m_config.NickName = m_strip.nickText;
    m_config.CurGamePath = m_config.GamePath + b.internalName + QStringLiteral("/.minecraft/");
    m_config.CurServer = b;
    m_config.isvanila = b.isvanila;
    if (const platform::Status made = platform::makePath(m_config.CurGamePath); !made) {
        m_reporter.ShowError(QStringLiteral("Не удалось создать папку сборки:<br />%1: %2")
                                 .arg(m_config.CurGamePath.toHtmlEscaped(), made.error().toHtmlEscaped()));
        return false;
    }
    m_strip.startVisible = false;
    m_strip.buildBoxVisible = false;
    m_state.NickName = m_state.isAdmin ? m_strip.nickText : m_strip.loginText;
    saveSettings();
    if (!m_strip.offlineChecked) {
        SendCommand(commands::join(QStringLiteral("filelist"), {m_strip.buildBoxText}), kAlgOther);
        Q_EMIT sessionStarted(b);
    }
    return true;
}

void LauncherController::setOffline(bool checked) {
    StripUpdate update(*this);
    m_strip.offlineChecked = checked;
    m_view->ClearServersPanels();
    if (checked) {
        m_state.session = QStringLiteral("11111");
        m_state.md5 = m_config.UUID;
        m_state.Auth = true;
        m_strip.startCaption = kStartCaption;
        m_strip.startVisible = false;
        m_reloginTimer.stop();
        m_reloginEnabled = false;
        m_pingTimer.stop();
        m_strip.passwordVisible = false;
        m_serverListBuffer = m_strip.buildBox.join(u'\n');
        m_strip.buildBox.clear();
        m_strip.buildIndex = -1;
        m_strip.buildBoxText.clear();
        // A build whose file cannot be read is left out rather than started with invented values;
        // the player learns which and why.
        m_reporter.ShowFileErrors(m_config.LoadConfigs());
        for (qsizetype i = 0; i < m_config.LocalList.size(); ++i) {
            const TMinecraftServer& b = m_config.LocalList.at(i);
            m_strip.buildBox.append(b.Name);
            m_view->AddServersPanels(b, int(i), m_state.Auth);
        }
        if (!m_config.LocalList.isEmpty())
            m_strip.buildIndex = 0;
    } else {
        m_strip.startCaption = kLoginCaption;
        m_strip.startVisible = true;
        m_state.Auth = false;
        m_strip.passwordVisible = true;
        m_strip.buildBox.clear();
        m_strip.buildIndex = -1;
        m_strip.buildBoxText.clear();
        // The published list as its replacement left it: records after a malformed one were never
        // listed, and placeholders and refused builds have no panel.
        for (int i = 0; i < m_publishedKinds.size(); ++i) {
            const TMinecraftServer& b = m_servers.at(i);
            m_strip.buildBox.append(b.Name);
            if (m_publishedKinds.at(i) == buildrecord::Kind::Build)
                m_view->AddServersPanels(b, i, m_state.Auth);
        }
    }
    ServerListChange();
    Q_EMIT buildListChanged();
}

void LauncherController::endGameSession() {
    StripUpdate update(*this);
    m_dosStarted = false;
    // A connection lost during the game has brought the login button back; it stays.
    if (m_state.Auth) {
        m_strip.startVisible = false;
        m_strip.buildBoxVisible = false;
    }
}

void LauncherController::refreshBuilds() {
    SendCommand(QStringLiteral("serverlist"), kAlgOther);
}
