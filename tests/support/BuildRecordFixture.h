#pragma once

#include <QString>
#include <QStringList>

// The 23 sub-fields of one full build record of a "serverlist" reply, in their order, holding a
// plain build; a test sets only what it varies: BuildRecordFields{.name = "T", .online = "0"}.text().
struct BuildRecordFields {
    QString name = QStringLiteral("Tide");
    QString host = QStringLiteral("mc.example");
    QString port = QStringLiteral("25565");
    QString clientLink = QStringLiteral("http://files.example/tide");
    QString permSize = QStringLiteral("256m");
    QString maxMem = QStringLiteral("1g");
    QString need64bit = QStringLiteral("1");
    QString javaPath = QStringLiteral("java");
    QString jreVersion = QStringLiteral("jre8");
    QString internalName = QStringLiteral("tide");
    QString clVersion = QStringLiteral("1710");
    QString vanilla = QStringLiteral("False");
    QString online = QStringLiteral("2");
    QString players = QStringLiteral("a<\">b");
    QString unread14 = QStringLiteral("x");
    QString unread15 = QStringLiteral("y");
    QString description = QStringLiteral("<b>Тайд</b>");  // HTML; sent as Base64 of its UTF-8
    QString isAsset = QStringLiteral("TRUE");
    QString assetsIndex = QStringLiteral("1.7.10");
    QString mainClass = QStringLiteral("net.example.Main");
    QString tweakClass = QStringLiteral("tw.Tweak");
    QString customTweak = QStringLiteral("1");
    QString versionType = QStringLiteral("release");

    QStringList fields() const {
        const QString encoded = QString::fromLatin1(description.toUtf8().toBase64());
        return {name,       host,         port,        clientLink, permSize,   maxMem,      need64bit,  javaPath,
                jreVersion, internalName, clVersion,   vanilla,    online,     players,     unread14,   unread15,
                encoded,    isAsset,      assetsIndex, mainClass,  tweakClass, customTweak, versionType};
    }
    QString text() const { return fields().join(QStringLiteral("<:>")); }
};
