#pragma once

#include "core/CommandLine.h"
#include "platform/Result.h"
#include "shell/LauncherView.h"

#include <QElapsedTimer>
#include <QObject>

#include <optional>

class Launcher;

namespace headless {

// One exit code per class of failure, so a calling script can tell them apart.
enum ExitCode : int {
    kDone = 0,
    kUsage = 2,
    kConnection = 3,
    kLoginRefused = 4,
    kSynchronisation = 5,
    kGameStart = 6,
    kSelfUpdate = 7,
    kAlreadyRunning = 8,
};

}  // namespace headless

// The console front end: the same core as the window, driven by the command line. Status lines
// and errors (as plain text) go to stderr, data to stdout; the event loop ends with one exit code.
// It needs no display and no Qt Gui.
class HeadlessFrontEnd final : public QObject, public LauncherView {
    Q_OBJECT
public:
    HeadlessFrontEnd(Launcher& core, const CommandLine& options, QObject* parent = nullptr);

    // The password the launcher that exec'd this one handed over (headless/PasswordInput.h), used
    // instead of asking for one.
    void setHandedOverPassword(std::optional<platform::Result<QString>> password) {
        m_handedOver = std::move(password);
    }
    // Begins the work; the application's event loop ends with the exit code.
    void start();

    // LauncherView
    void ShowPage(Page) override {}
    void showError(const QString& text) override;
    void showProgress(const TaskProgress& progress) override;
    void stripChanged(const MainStrip&) override {}
    void ClearServersPanels() override {}
    void AddServersPanels(const TMinecraftServer&, int, bool) override {}
    void appendTransportLog(const QString&) override {}
    void showModSelection(const QStringList& mods, const QList<bool>& checked) override;

private:
    // --offline --build NAME: the build stored on disk, its mods and its game.
    void startOfflineGame();
    void printLaunchCommand();
    void gameFinished(bool ran, quint32 exitValue);
    void buildListChanged();
    void startRequestedBuild();
    void connectionFailed();
    void printBuilds(const QList<TMinecraftServer>& builds, bool online);
    void drawProgress();
    void status(const QString& line);
    void finish(int code, const QString& message = {});

    Launcher& m_core;
    CommandLine m_options;
    QString m_password;
    std::optional<platform::Result<QString>> m_handedOver;
    int m_failedConnections = 0;
    bool m_loginSent = false;
    bool m_buildStarted = false;
    bool m_sessionStarted = false;
    bool m_finished = false;
    // The progress line on a terminal is rewritten in place; elsewhere each item gets one line.
    bool m_terminal = false;
    bool m_lineOpen = false;
    QString m_lastItem;
    QString m_lastAction;
    QElapsedTimer m_lastDraw;
    TaskProgress m_pending;  // the last state the task reported
    bool m_drawPending = false;
};
