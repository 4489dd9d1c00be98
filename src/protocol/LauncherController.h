#pragma once

#include "config/MinecraftServer.h"
#include "protocol/AccountConnection.h"
#include "protocol/BuildCatalogue.h"
#include "shell/LauncherView.h"
#include "shell/SessionState.h"
#include "shell/State.h"
#include "shell/StripModel.h"

#include <QObject>
#include <QStringList>

class ErrorReporter;

// What the controller needs of the settings and the installation, handed over as values by the
// settings' owner.
struct ControllerSettings {
    // The account server.
    QString host;
    int port = 0;
    QString dnsServer;
    TCSocketTls tls;
    // The machine identifier every login carries.
    QString hardwareId;
    // The login and nickname the control strip starts with, and the account identifier offline
    // mode uses until a login receives another.
    QString login;
    QString nickName;
    QString uuid;
    // The per-build files; every build's folder lies under their folder.
    BuildFiles builds;
};

// The client side of the account protocol without widgets: what each reply means for the player
// (version check, login, the build list, offline mode) and the intents of a front end. The parts
// it stands on each do one job: the connection (socket and timers), the build catalogue, the
// control strip's model and the session start's checks. It owns TState, reports errors through the
// error reporter and drives a front end through LauncherView; the composition root connects its
// signals to the subsystems that follow a session start.
class LauncherController final : public QObject {
    Q_OBJECT
public:
    using Timings = ControllerTimings;

    LauncherController(ControllerSettings settings,
                       ErrorReporter& reporter,
                       Timings timings = {},
                       QObject* parent = nullptr);

    // The front end that shows the strip, the pages and the panels; until one is set nothing is drawn.
    void setView(LauncherView& view);
    // The socket settings and the first arming of the connect timer, as the window's creation does.
    void start();

    // Intents of a front end.
    // The login button: with no build chosen the first is taken (or the "no builds" error shown);
    // offline it starts the chosen build's game; before login it sends "auth" with these texts;
    // after it, starts a session for the chosen build.
    void login(const QString& user, const QString& password);
    // A build panel's start button: `index` is the build's entry in the build box.
    void startBuild(int index);
    void refreshBuilds();
    void setOffline(bool on);

    // Control strip input.
    void setLoginText(const QString& text);
    void setNickText(const QString& text);
    void selectBuild(int index);
    void selectNickName(int index);

    // A command of the game session for the account server; lost while not connected.
    void SendCommand(const QString& text, int algtype);

    const TState& state() const { return m_state; }
    const MainStrip& strip() const { return m_strip.strip(); }
    const BuildCatalogue& catalogue() const { return m_catalogue; }
    bool dosStarted() const { return m_dosStarted; }
    void setDosStarted(bool on) { m_dosStarted = on; }
    // The game session is over: no session in progress, and the start button and the build box
    // stay hidden while someone is signed in.
    void endGameSession();
    // The mods an offline game of a build on disk was started with, for the list offline mode shows.
    void rememberOfflineMods(const QString& internalName, const QString& selectedMods);

Q_SIGNALS:
    // The connect timer has activated the socket component.
    void connecting();
    void connectionFailed(const QString& text);
    void connectionClosed();
    // The server closed an idle connection before anyone logged in; nothing is shown for it.
    void closedBeforeLogin();
    // The server runs another launcher version than ours; the self-update follows when it names
    // an address.
    void versionMismatch(const QString& version);
    void loginSucceeded();
    void loginRefused(const QString& message);
    // The build box was filled anew (a build list, or offline mode switched).
    void buildListChanged();
    // Online session start: "filelist" has been sent for the session's build.
    void sessionStarted(const SessionState& session);
    void fileListReceived(const QStringList& records);
    void consoleLineReceived(const QString& line);
    void updateRequested(const QString& address);
    // Offline start: the build's mod selection, with no synchronisation before it.
    void offlineGameRequested(const SessionState& session);
    // What the settings file keeps of a login: the texts a session started with, and the account
    // identifier a login received. The composition root stores them; the controller writes no
    // settings itself.
    void accountToRemember(const QString& login, const QString& nickName);
    void uuidReceived(const QString& uuid);

private:
    void connected();
    void closed();
    void failed(const QString& text);
    void sendAuth(const QString& command);
    void versionReply(const QStringList& f);
    void authReply(const QStringList& f);
    void serverListReply(const QStringList& f);
    void serverOnlineReply(const QStringList& f);
    // Fills the cleared build box and panels with the published builds (inside a strip batch).
    void listPublishedBuilds();
    void sessionStart();
    void showSignedIn(bool signedIn);
    void followBuilds();

    ControllerSettings m_settings;
    ErrorReporter& m_reporter;
    LauncherView* m_view;
    AccountConnection* m_connection;
    BuildCatalogue m_catalogue;
    StripModel m_strip;
    TState m_state;
    // "auth" sent for the player's login and not yet answered.
    bool m_authPending = false;
    // The server closed the connection before anyone logged in; the next login connects again.
    bool m_closedBeforeLogin = false;
    bool m_dosStarted = false;
};
