#pragma once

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
        config = std::make_unique<TConfig>(env);
        config->ServerHost = serverHost;
    }

    QString path(const QString& relative) const { return dir.path() + u'/' + relative; }
};
