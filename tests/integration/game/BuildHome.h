#pragma once

#include "RecordingView.h"
#include "TestHome.h"

#include "core/Launcher.h"
#include "game/GameSession.h"
#include "protocol/LauncherController.h"

#include <QTemporaryDir>

// A launcher home, its core attached to a recording view, and one build "Tide" (folder "tide") to
// be stored on disk and started offline.
struct BuildHome {
    QTemporaryDir dir;
    RecordingView view;
    Launcher core;
    TConfig& config;
    GameSession& game;
    TMinecraftServer build;

    BuildHome(const QString& jreVersion, const QString& mainClass, LauncherController::Timings timings = {})
        : core(testEnvironment(dir), timings), config(core.config()), game(core.game()) {
        core.attach(view);
        build.Name = QStringLiteral("Tide");
        build.internalName = QStringLiteral("tide");
        build.JREVersion = jreVersion;
        build.clVersion = 1710;
        build.assetsIndex = QStringLiteral("1.7.10");
        build.MainClass = mainClass;
    }

    QString R() const { return config.AppData + QStringLiteral("/tide/"); }
    QString G() const { return R() + QStringLiteral(".minecraft/"); }

    // Offline mode on with the build stored on disk, its start asked for with this login. False
    // when the build could not be stored or is not the one build on disk.
    [[nodiscard]] bool startOffline(const QString& login) {
        if (!config.SaveServerConfig(build))
            return false;
        core.controller().setOffline(true);
        if (config.LocalList.size() != 1)
            return false;
        core.controller().login(login, QString());
        return true;
    }
};
