#pragma once

#include "config/MinecraftServer.h"
#include "protocol/BuildRecord.h"
#include "protocol/LauncherView.h"
#include "shell/ConsoleLog.h"
#include "shell/State.h"
#include "transport/TCSocket.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

class TConfig;

// The launcher's protocol logic without widgets: the account-server connection, the command
// dispatcher, login, the build list, offline mode and the timers that keep a session alive. It
// owns TState and the build list and drives a front end through LauncherView.
class LauncherController final : public QObject {
    Q_OBJECT
public:
    // Intervals of the connect, ping timers; tests shorten them.
    struct Timings {
        int connectFirst = 1000;
        int connectAfterError = 5000;
        int connectAfterClose = 10000;
        int ping = 15000;
    };

    LauncherController(TConfig& config, LauncherView& view, QObject* parent = nullptr);
    LauncherController(TConfig& config, LauncherView& view, Timings timings, QObject* parent = nullptr);

    // The socket settings and the first arming of the connect timer, as the window's creation does.
    void start();

    // The one place that shows an error: the error page, a line in "errors.log", the red text.
    void ShowError(const QString& text);
    bool SaveConsoleLog(const QString& msg, const QString& filename);
    // Shows, as one error, what the settings object could not read or write, naming files and reasons.
    void showFileErrors();

    // Control strip input.
    void setLoginText(const QString& text);
    void setPasswordText(const QString& text);
    void setNickText(const QString& text);
    void selectBuild(int index);
    void selectNickName(int index);

    // Buttons.
    void btStartClick();
    void ClientStartClick(int buildIndex);
    void isOfflineClick(bool checked);
    void AdvSmoothButton1Click();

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
    const QList<TMinecraftServer>& Servers() const { return m_servers; }
    TCSocket& Client() { return *m_client; }
    TSocketHandle vSocket() const { return m_vSocket; }
    bool dosStarted() const { return m_dosStarted; }
    void setDosStarted(bool on) { m_dosStarted = on; }
    QString ServerListBuffer() const { return m_serverListBuffer; }
    QTimer& Timer1() { return m_timer1; }
    const QTimer& PingTimer() const { return m_pingTimer; }
    // Enabled with an interval of 0 is a timer that never fires.
    bool reloginEnabled() const { return m_reloginEnabled; }
    int reloginInterval() const { return m_reloginInterval; }

Q_SIGNALS:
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
    const QList<TMinecraftServer>& shownList() const;
    void saveSettings();
    void armConnectTimer(int interval);

    TConfig& m_config;
    LauncherView& m_view;
    Timings m_timings;
    ConsoleLog m_log;
    TCSocket* m_client;
    TState m_state;
    MainStrip m_strip;
    MainStrip m_shownStrip;
    QList<TMinecraftServer> m_servers;
    QString m_serverListBuffer;
    // What became of each record of the last build list that reached the build box.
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
