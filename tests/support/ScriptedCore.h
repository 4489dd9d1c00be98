#pragma once

#include "RecordingView.h"
#include "TestHome.h"
#include "support/ScriptedServer.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "protocol/LauncherController.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The core on a fresh home, pointed at a scripted account server. The server is declared before
// the core and the view, so that the core and its connection go first.
struct ScriptedCore {
    enum class View { Recording, OwnFrontEnd };

    QTemporaryDir home;
    ScriptedServer server;
    RecordingView view;  // attached unless a front end of the test's own attaches itself
    Launcher core;

    // `stored`: what the home's settings file holds besides the server's address.
    explicit ScriptedCore(LauncherController::Timings timings = quickTimings(),
                          View front = View::Recording,
                          const StoredValues& stored = {})
        : core(environmentFor(home, server, stored), timings) {
        if (front == View::Recording)
            core.attach(view);
    }

    // The home's settings point at the server before the core reads them.
    static TConfig::Environment environmentFor(const QTemporaryDir& home,
                                               const ScriptedServer& server,
                                               const StoredValues& stored) {
        if (!server.pointAt(home))
            qFatal("the launcher's settings could not be pointed at the scripted server");
        return testEnvironment(home, stored);
    }

    // Connects at once and again soon after an error or a close; pings seldom enough that no ping
    // stands in a test's way.
    static LauncherController::Timings quickTimings() {
        LauncherController::Timings t;
        t.connectFirst = 10;
        t.connectAfterError = 100;
        t.connectAfterClose = 100;
        t.ping = 60000;
        return t;
    }

    // The subsystems, through the core's test seam.
    LauncherController& controller() { return partsOf(core).controller(); }
    TConfig& config() { return partsOf(core).config(); }

    // A round trip on the account connection, the proof that something did not happen: the core's
    // commands reach the server in the order they were sent, and the server's replies reach the
    // core in the order they were sent. So when the probe's answer is back, every command the core
    // sent before the probe has arrived, and every reply the server sent before the answer has been
    // handled. The probe is taken off the server's list, which keeps the core's own commands only.
    [[nodiscard]] bool roundTrip() {
        const QString marker = QStringLiteral("probe-%1").arg(++m_probes);
        const QString probe = QStringLiteral("ping<::>") + marker;
        QSignalSpy answered(&controller(), &LauncherController::consoleLineReceived);
        controller().SendCommand(probe, -1);
        if (!QTest::qWaitFor([&] { return server.received.contains(probe); }, 5000))
            return false;
        server.received.removeAll(probe);
        // A "jserver" reply is handed on as a console line, which no running game takes here.
        server.send(QStringLiteral("jserver<::>") + marker);
        return QTest::qWaitFor([&] { return !answered.isEmpty() && answered.last().value(0).toString() == marker; },
                               5000);
    }

private:
    int m_probes = 0;
};
