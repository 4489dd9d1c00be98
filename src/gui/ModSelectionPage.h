#pragma once

#include <QList>
#include <QWidget>

class QListWidget;
class QPushButton;

// The choice of a build's optional mods, made before the game starts.
class TModSelectionPage final : public QWidget {
    Q_OBJECT
public:
    explicit TModSelectionPage(QWidget* parent = nullptr);

    void showModSelection(const QStringList& mods, const QList<bool>& checked);

signals:
    // One flag per mod shown, in order.
    void chosen(const QList<bool>& checked);

private:
    QListWidget* SelectListBox = nullptr;
    QPushButton* btSelectPageOk = nullptr;
};
