#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (systemd's stop) and SIGINT (Ctrl+C) end the event loop instead of the process, so the
// server ends its sessions and closes its connections on the way out.
class StopSignals final : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

Q_SIGNALS:
    void stopRequested(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};
