/*
 * Sets up a throwaway launcher home and gives byte-exact file reading and writing, so tests can
 * compare what lands on disk.
 */
#pragma once

#include "config/TConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A launcher home inside a temporary folder, with no Java search outside it.
inline TConfig::Environment testEnvironment(const QTemporaryDir& home) {
    TConfig::Environment env;
    env.appName = QStringLiteral("TidewrackLauncher");
    env.appPath = home.path() + u'/';
    env.hardwareId = QStringLiteral("TEST-HARDWARE-ID");
    env.is64Bit = 1;
    env.jvmRoots = {home.filePath(QStringLiteral("jvm"))};
    return env;
}

// An unopenable file gives a marker text, which keeps it apart from an empty file in a comparison.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    // Opening for writing makes no folders, so the parent comes first: "a/b.ini" cut at its last
    // slash gives "a".
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
