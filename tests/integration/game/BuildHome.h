#pragma once

#include "RecordingView.h"
#include "TestHome.h"

#include "core/Launcher.h"
#include "core/private/LauncherParts.h"
#include "game/GameSession.h"
#include "protocol/LauncherController.h"

#include <QTemporaryDir>

// A launcher home (its settings file holding `stored` before the core reads it), its core attached
// to a recording view, and one build "Tide" (folder "tide") to be stored on disk and started
// offline. The game session is reached through the core's test seam.
struct BuildHome {
    QTemporaryDir dir;
    RecordingView view;
    Launcher core;
    const TConfig& config;
    GameSession& game;
    TMinecraftServer build;

    BuildHome(const QString& jreVersion,
              const QString& mainClass,
              LauncherController::Timings timings = {},
              const StoredValues& stored = {})
        : core(testEnvironment(dir, stored), timings), config(partsOf(core).config()), game(partsOf(core).game()) {
        core.attach(view);
        build.Name = QStringLiteral("Tide");
        build.internalName = QStringLiteral("tide");
        build.JREVersion = jreVersion;
        build.clVersion = 1710;
        build.assetsIndex = QStringLiteral("1.7.10");
        build.MainClass = mainClass;
    }

    QString R() const { return config.folders().AppData + QStringLiteral("/tide/"); }
    QString G() const { return R() + QStringLiteral(".minecraft/"); }

    // A session of the build as its start would make it; the protection switch is the account
    // server's, which no test of a game alone has.
    SessionState session(bool offline, bool protect, const QString& login = {}) const {
        SessionState s;
        s.build = build;
        s.gameFolder = G();
        s.login = login;
        s.nickName = login;
        s.offline = offline;
        s.protect = protect;
        return s;
    }

    // Offline mode on with the build stored on disk, its start asked for with this login. False
    // when the build could not be stored or is not the one build on disk. Protected, the start
    // gets the session a server with protection on would have given.
    [[nodiscard]] bool startOffline(const QString& login, bool protect = false) {
        if (!config.buildFiles().SaveServerConfig(build))
            return false;
        core.setOffline(true);
        if (core.offlineBuilds().size() != 1)
            return false;
        if (protect) {
            core.setLoginText(login);
            partsOf(core).ShowModSelection(session(true, true, login));
        } else {
            core.login(login, QString());
        }
        return true;
    }
};
