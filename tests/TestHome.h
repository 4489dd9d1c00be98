#pragma once

#include "config/IniFile.h"
#include "config/TConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A launcher home inside a temporary folder, with no Java search outside it.
// What a settings object told of its problems, kept for the test to look at.
struct KeptProblems final : platform::Problems {
    QStringList files;
    QStringList notices;
    void fileProblem(const QString& reason) override { files << reason; }
    void notice(const QString& text) override { notices << text; }
};

inline TConfig::Environment testEnvironment(const QTemporaryDir& home, platform::Problems* problems = nullptr) {
    TConfig::Environment env;
    env.problems = problems;
    env.appName = QStringLiteral("TidewrackLauncher");
    env.appPath = home.path() + u'/';
    env.hardwareId = QStringLiteral("TEST-HARDWARE-ID");
    env.is64Bit = 1;
    env.jvmRoots = {home.filePath(QStringLiteral("jvm"))};
    return env;
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The settings file of a launcher home.
inline QString settingsPath(const QTemporaryDir& home) {
    return home.filePath(QStringLiteral("TidewrackLauncher/TidewrackLauncher.ini"));
}

// Values stored in a home's settings file before a launcher reads it, as an operator would store
// them: the file's other lines stay as they are. Keys of section "application" unless named
// "section/key".
using StoredValues = QList<std::pair<QString, QString>>;
inline bool storeSettings(const QTemporaryDir& home, const StoredValues& values) {
    const QString path = settingsPath(home);
    QDir().mkpath(path.section(u'/', 0, -2));
    IniFile ini(path);
    if (!ini.load())
        return false;
    for (const auto& [name, value] : values) {
        const bool sectioned = name.contains(u'/');
        ini.writeString(sectioned ? name.section(u'/', 0, 0) : QStringLiteral("application"), name.section(u'/', -1),
                        value);
    }
    return ini.save().ok();
}

// A home whose settings file holds these values before the launcher reads it.
inline TConfig::Environment testEnvironment(const QTemporaryDir& home, const StoredValues& stored) {
    if (!storeSettings(home, stored))
        qFatal("the test's settings could not be stored");
    return testEnvironment(home);
}

// A file as Notepad saves it as "Unicode": the UTF-16LE byte-order mark, then UTF-16LE.
inline QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

// A launcher home in a temporary folder with a settings object built on it, as the process start
// builds one.
struct TestHome {
    QTemporaryDir dir;
    std::unique_ptr<TConfig> config;

    explicit TestHome(int is64Bit = 1, const QString& serverHost = QStringLiteral("127.0.0.1")) {
        TConfig::Environment env = testEnvironment(dir);
        env.is64Bit = is64Bit;
        storeSettings(dir, {{QStringLiteral("ServerHost"), serverHost}});
        config = std::make_unique<TConfig>(env);
    }

    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }
};
