#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

// The page shown while the game runs: its message panel and, when asked for, its console.
class TGameStartPage final : public QWidget {
    Q_OBJECT
public:
    explicit TGameStartPage(QWidget* parent = nullptr);

    void showGameMessage(const QString& html);
    void showConsole(const QString& chunk, bool visible);
    // Puts the message in the middle of its panel, as each showing of the page does.
    void centreMessage();

private:
    QWidget* m_gameMessagePanel = nullptr;
    QLabel* m_gameMessage = nullptr;
    QPlainTextEdit* Memo4 = nullptr;
};
