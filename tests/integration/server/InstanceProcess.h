#pragma once

#include <QDebug>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// tidewrack-server (TW_SERVER) as a child process on the configuration folder `dir`, its standard
// error merged into its output. Returns its port once it says it listens, -1 when it does not.
inline int startInstanceProcess(QProcess& p, const QString& dir) {
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(TW_SERVER), {QStringLiteral("--config"), dir});
    QString seen;
    (void)QTest::qWaitFor(
        [&] {
            seen += QString::fromUtf8(p.readAll());
            return p.state() == QProcess::NotRunning || listening.match(seen).hasMatch();
        },
        20000);
    const auto m = listening.match(seen);
    if (!m.hasMatch())
        qWarning().noquote() << seen;
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
