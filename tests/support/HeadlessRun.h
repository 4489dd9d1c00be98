#pragma once

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <functional>

// The launcher's headless front end as a script runs it: a child process with no display and no
// platform plugin chosen, its output collected while the test's own event loop keeps serving
// whatever the test started (a scripted account server, nginx). Needs TW_LAUNCHER.
struct HeadlessRun {
    QProcess process;
    int exitCode = -1;  // -1 when it crashed or did not end in time
    QString out;
    QString err;

    // `environment` adds variables (a null value removes one); `input` is its standard input;
    // `inChild` runs in the child before the launcher is executed (a terminal as its stderr).
    HeadlessRun(const QString& home,
                const QStringList& args,
                const QMap<QString, QString>& environment = {},
                const QByteArray& input = {},
                const std::function<void()>& inChild = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TIDEWRACK_PASSWORD"})
            env.remove(QLatin1String(name));
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        process.setProcessEnvironment(env);
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start(QStringLiteral(TW_LAUNCHER),
                      QStringList{QStringLiteral("--headless"), QStringLiteral("--home"), home} + args);
        process.write(input);
        process.closeWriteChannel();
    }

    bool finish(int timeoutMs = 90000) {
        if (process.state() != QProcess::NotRunning) {
            QSignalSpy done(&process, &QProcess::finished);
            if (!done.wait(timeoutMs))
                return false;
        }
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        out = QString::fromUtf8(process.readAllStandardOutput());
        err = QString::fromUtf8(process.readAllStandardError());
        return true;
    }

    // What a finished run left, for tests that keep only that.
    struct Outcome {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Outcome outcome() const { return {exitCode, out, err}; }

    // A home whose settings point the launcher at an account server on 127.0.0.1.
    static bool pointHomeAt(const QString& home, int port) {
        QDir().mkpath(home + QStringLiteral("/TidewrackLauncher"));
        QFile ini(home + QStringLiteral("/TidewrackLauncher/TidewrackLauncher.ini"));
        return ini.open(QIODevice::WriteOnly) &&
               ini.write(
                   QStringLiteral("[application]\r\nServerHost=127.0.0.1\r\nServerPort=%1\r\n").arg(port).toLatin1()) >
                   0;
    }
};
