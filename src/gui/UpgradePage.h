#pragma once

#include <QWidget>

struct TaskProgress;
class QLabel;
class QProgressBar;
class QTableWidget;

// The page a running task is watched on: a grid of what it is doing and a bar for the file in flight.
class TUpgradePage final : public QWidget {
    Q_OBJECT
public:
    explicit TUpgradePage(QWidget* parent = nullptr);

    void showProgress(const TaskProgress& progress);

private:
    QTableWidget* ProcessLogGrid = nullptr;
    QProgressBar* StepProgress = nullptr;
    QLabel* LocalCopies = nullptr;
};
