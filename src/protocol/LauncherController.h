#pragma once

#include "config/MinecraftServer.h"
#include "protocol/BuildRecord.h"
#include "shell/LauncherView.h"
#include "shell/State.h"
#include "transport/TCSocket.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class ErrorReporter;
class TConfig;

// Intervals of the connect and ping timers. The headless front end connects at once.
struct ControllerTimings {
    int connectFirst = 1000;
    int connectAfterError = 5000;
    int connectAfterClose = 10000;
    int ping = 15000;
};

// The launcher's protocol logic without widgets: the account-server connection, the command
// dispatcher, login, the build list, offline mode and the timers that keep a session alive. It
// owns TState and the build list, reports errors through the error reporter and drives a front
// end through LauncherView. Front ends call its intents; the composition root connects its
// signals to the subsystems that follow a session start.
class LauncherController final : public QObject {
    Q_OBJECT
public:
    using Timings = ControllerTimings;

    LauncherController(TConfig& config, ErrorReporter& reporter, Timings timings = {}, QObject* parent = nullptr);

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

    // Sends nothing while not connected; the command is built as Unicode and sent in the ANSI code page.
    void SendCommand(const QString& text, int algtype);

    // Socket and timer handlers.
    void ClientConnect(TSocketHandle socket);
    void ClientRead(TSocketHandle socket, const QByteArray& first, const QByteArray& second);
    void ClientClose(TSocketHandle socket);
    void ClientErrorConnect(const QString& text);
    void ClientChangeLog(const QString& line);
    void Timer1Timer();
    void ReLoginTimerTimer();
    void PingTimerTimer();

    const TState& state() const { return m_state; }
    const MainStrip& strip() const { return m_strip; }
    // The published builds, and what became of each record of the list that reached the build box
    // (records after a malformed one are missing from the second).
    const QList<TMinecraftServer>& Servers() const { return m_servers; }
    const QList<buildrecord::Kind>& publishedKinds() const { return m_publishedKinds; }
    // The builds the build box lists now: the published ones, or those on disk while offline.
    const QList<TMinecraftServer>& shownList() const;
    TSocketHandle vSocket() const { return m_vSocket; }
    bool dosStarted() const { return m_dosStarted; }
    void setDosStarted(bool on) { m_dosStarted = on; }
    // The game session is over: no session in progress, and the start button and the build box
    // stay hidden while someone is signed in.
    void endGameSession();
    QString ServerListBuffer() const { return m_serverListBuffer; }
    const QTimer& PingTimer() const { return m_pingTimer; }
    // Enabled with an interval of 0 is a timer that never fires.
    bool reloginEnabled() const { return m_reloginEnabled; }
    int reloginInterval() const { return m_reloginInterval; }

Q_SIGNALS:
    // The connect timer has activated the socket component.
    void connecting();
    void connectionFailed(const QString& text);
    void connectionClosed();
    // The server runs another launcher version than ours; the self-update follows when it names
    // an address.
    void versionMismatch(const QString& version);
    void loginSucceeded();
    void loginRefused(const QString& message);
    // The build box was filled anew (a build list, or offline mode switched).
    void buildListChanged();
    // Online session start: "filelist" has been sent for this build.
    void sessionStarted(const TMinecraftServer& build);
    void fileListReceived(const QStringList& records);
    void consoleLineReceived(const QString& line);
    void updateRequested(const QString& address);
    void offlineGameRequested(const TMinecraftServer& build);

private:
    class StripUpdate;

    void sendAuth(const QString& command);
    void versionReply(const QStringList& f);
    void authReply(const QStringList& f);
    void serverListReply(const QStringList& f);
    void serverOnlineReply(const QStringList& f);
    void ServerListChange();
    bool sessionStart();
    // The control strip of a signed-in player (login, or offline mode on) or of one who is not.
    void showSignedIn(bool signedIn);
    void saveSettings();
    void armConnectTimer(int interval);

    TConfig& m_config;
    ErrorReporter& m_reporter;
    LauncherView* m_view;
    Timings m_timings;
    TCSocket* m_client;
    TState m_state;
    MainStrip m_strip;
    MainStrip m_shownStrip;
    QList<TMinecraftServer> m_servers;
    QString m_serverListBuffer;
    QList<buildrecord::Kind> m_publishedKinds;
    TSocketHandle m_vSocket = 0;
    TSocketHandle m_lastClosed = 0;
    bool m_dosStarted = false;
    QTimer m_timer1;
    QTimer m_reloginTimer;
    QTimer m_pingTimer;
    bool m_reloginEnabled = false;
    int m_reloginInterval = 0;
};
