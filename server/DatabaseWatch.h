#pragma once

#include <QObject>
#include <QTimer>

namespace server {

class AccountStore;
class ServerLog;

// Notices that the database was lost and reconnects after growing pauses (1, 2, 4 ... 30 s). Until
// then the store fails at once, so that logins are refused rather than left waiting.
class DatabaseWatch final : public QObject {
    Q_OBJECT
public:
    DatabaseWatch(AccountStore& store, ServerLog& log, QObject* parent = nullptr);

    // After anything that used the database: starts the reconnection when it was lost.
    void check();

private:
    void reconnect();

    AccountStore& m_store;
    ServerLog& m_log;
    QTimer m_timer;
    int m_pauseS = 0;
};

}  // namespace server
