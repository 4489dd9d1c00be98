#pragma once

// What the fault tests share: a published build with one large mod served by a real nginx (behind
// a fault proxy of ours when the network is to misbehave), a scripted account server answering for
// it, a launcher home, and the launcher's headless front end synchronising the build.

#include "FaultProxy.h"
#include "TestHome.h"
#include "support/HeadlessRun.h"
#include "support/PublishedBuild.h"
#include "support/ScriptedServer.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>

namespace faults {

inline const QString kBig = QStringLiteral("big.jar");

// Bytes that do not compress, so that nginx's and the network's figures are the file's own.
inline QByteArray noise(qsizetype size, quint32 seed = 7) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// The published build plus one large mod, its files reached through `link` (nginx itself or a
// fault proxy in front of it); nginx logs every request so that a test can see what was fetched.
struct Network {
    PublishedBuild build;
    ScriptedServer server;
    QTemporaryDir logs;
    std::unique_ptr<Nginx> nginx;  // the build's own, with a log and the test's locations
    std::unique_ptr<FaultProxy> proxy;
    QByteArray big;

    explicit Network(qsizetype bigSize, const QString& nginxExtra = {}, bool withProxy = false,
                     const QStringList& extraRecords = {}) {
        big = noise(bigSize);
        PublishedBuild::write(build.www.filePath("client/mods/" + kBig), big);
        nginx = std::make_unique<Nginx>(build.www.path(),
                                        QStringLiteral("access_log %1 timed; %2").arg(logs.filePath("access.log"), nginxExtra));
        if (withProxy)
            proxy = std::make_unique<FaultProxy>(quint16(nginx->port()));
        QStringList records;
        for (QString r : build.records) {
            // The build's own nginx goes with the build object; ours serves the same folder.
            r.replace(build.url(QString()), nginx->url(QString()));
            records << r;
        }
        records << PublishedBuild::rec("file", PublishedBuild::md5(big), "\\mods", kBig, QString::number(big.size()));
        records << extraRecords;
        BuildRecordFields fields;
        fields.name = QStringLiteral("Tide");
        fields.clientLink = (proxy ? proxy->url("/client") : nginx->url("/client"));
        fields.jreVersion = QLatin1String(PublishedBuild::kRuntimeFolder);
        fields.internalName = QStringLiteral("tide");
        fields.vanilla = QStringLiteral("0");
        fields.online = QStringLiteral("3");
        fields.isAsset = QStringLiteral("1");
        fields.customTweak = QStringLiteral("0");
        fields.tweakClass.clear();
        server.answerAsNetwork(fields.text(), records);
    }
    bool running() const { return nginx->running() && (!proxy || proxy->listening()); }
    // What nginx answered since the log was last read: path, status, bytes sent.
    struct Served {
        QString path;
        int status = 0;
        qint64 bytes = 0;
    };
    QList<Served> served() {
        QList<Served> out;
        const QList<QByteArray> lines = readFile(logs.filePath("access.log")).split('\n');
        for (qsizetype i = m_seen; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].split(' ');
            if (f.size() >= 6)
                out.append({QString::fromUtf8(f[5]), f[2].toInt(), f[3].toLongLong()});
        }
        m_seen = qMax<qsizetype>(0, lines.size() - 1);
        return out;
    }
    qsizetype m_seen = 0;
};

struct Home {
    QTemporaryDir dir;
    QString path(const QString& relative = {}) const {
        return relative.isEmpty() ? dir.path() : dir.filePath(relative);
    }
    QString game(const QString& relative) const { return path("TidewrackLauncher/tide/.minecraft/" + relative); }
    QString settings() const { return path("TidewrackLauncher/TidewrackLauncher.ini"); }
};

// A synchronisation of the build with the password in the environment; with --print-launch-command
// it goes on to the game's start (printed, not run), which stores the build's settings.
struct Sync : HeadlessRun {
    Sync(const Home& home, const QStringList& more)
        : HeadlessRun(home.path(),
                      QStringList{"--login", "sailor", "--build", "tide"} +
                          (more.contains("--print-launch-command") ? more : QStringList{"--sync-only"} + more),
                      {{QStringLiteral("TIDEWRACK_PASSWORD"), QStringLiteral("secret")}}) {}
    static std::unique_ptr<Sync> start(const Home& home, int port, const QStringList& more = {}) {
        if (!QFile::exists(home.settings()))
            HeadlessRun::pointHomeAt(home.path(), port);
        return std::make_unique<Sync>(home, more);
    }
};

inline HeadlessRun::Outcome syncOnce(const Home& home, int port, const QStringList& more = {}) {
    auto run = Sync::start(home, port, more);
    if (!run->finish(120000)) {
        run->process.kill();
        run->process.waitForFinished(5000);
        return {-1, {}, QString::fromUtf8(run->process.readAllStandardError())};
    }
    return run->outcome();
}

// No file of the game folder holds other bytes than the list says under its real name: the big
// mod is either missing or whole.
inline void verifyNoDamagedFile(const Home& home, const QByteArray& big) {
    if (QFile::exists(home.game("mods/" + kBig)))
        QVERIFY2(readFile(home.game("mods/" + kBig)) == big, "a damaged file under the real name");
}

}  // namespace faults
