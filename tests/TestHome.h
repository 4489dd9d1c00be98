#pragma once

#include "config/TConfig.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

// A launcher home in a temporary folder with a settings object built on it, as the process start
// builds one: the folders follow the name "TidewrackLauncher" and no Java is found.
struct TestHome {
    QTemporaryDir dir;
    std::unique_ptr<TConfig> config;

    explicit TestHome(int is64Bit = 1, const QString& serverHost = QStringLiteral("127.0.0.1")) {
        TConfig::Environment env;
        env.appName = QStringLiteral("TidewrackLauncher");
        env.appPath = dir.path() + u'/';
        env.hardwareId = QStringLiteral("306C3-2100800-7FFAFBBF1A2B3C4D");
        env.is64Bit = is64Bit;
        env.jvmRoots = {dir.path() + QStringLiteral("/no-jvm")};
        config = std::make_unique<TConfig>(env);
        config->ServerHost = serverHost;
    }

    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }
};
