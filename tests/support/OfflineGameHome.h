#pragma once

#include "TestHome.h"
#include "support/HeadlessRun.h"

#include "config/TConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// A home whose data folder holds the build "Tide" (folder "tide", runtime "jre8"), its runtime's
// java being the helper child TW_FAKEGAME; the launcher runs headless on it as a script would.
struct OfflineGameHome {
    QTemporaryDir dir;
    QString appData;

    // `selectedMods` is the build's stored mod choice; `mods` are written into its mods folder.
    explicit OfflineGameHome(const QString& selectedMods = {},
                             const QList<std::pair<QString, QByteArray>>& mods = {}) {
        const TConfig config(testEnvironment(dir));
        appData = config.folders().AppData;
        TMinecraftServer b;
        b.Name = QStringLiteral("Tide");
        b.internalName = QStringLiteral("tide");
        b.JREVersion = QStringLiteral("jre8");
        b.clVersion = 1710;
        b.assetsIndex = QStringLiteral("1.7.10");
        b.SelectedMods = selectedMods;
        if (!config.buildFiles().SaveServerConfig(b))
            qFatal("build not saved");
        for (const auto& [name, bytes] : mods)
            writeFile(G() + QStringLiteral("mods/") + name, bytes);
        QDir().mkpath(appData + QStringLiteral("/java64/jre8/bin"));
        QFile::link(QStringLiteral(TW_FAKEGAME), appData + QStringLiteral("/java64/jre8/bin/java"));
    }

    QString G() const { return appData + QStringLiteral("/tide/.minecraft/"); }

    // The launcher with these arguments, the helper child playing `script`; a launcher still running
    // after `timeoutMs` is killed.
    HeadlessRun::Outcome run(const QStringList& args, const QStringList& script = {}, int timeoutMs = 30000) {
        const QString file = dir.filePath(QStringLiteral("script"));
        writeFile(file, script.join(u'\n').toUtf8() + '\n');
        HeadlessRun r(dir.path(), args, {{QStringLiteral("FAKEGAME_SCRIPT"), file}});
        if (!r.finish(timeoutMs)) {
            r.process.kill();
            r.process.waitForFinished(5000);
        }
        return r.outcome();
    }
};
