#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A port on 127.0.0.1 that refuses: just released by a listener of our own, for the connection
// that must fail. 0 when no listener could be had.
inline int closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    const int port = probe.serverPort();
    probe.close();
    return port;
}
