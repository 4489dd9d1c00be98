#pragma once

#include <QWidget>

class QLabel;

// The two pages that only say something and are closed back to the main page.

class TAboutPage final : public QWidget {
    Q_OBJECT
public:
    explicit TAboutPage(QWidget* parent = nullptr);

signals:
    void closeClicked();
};

class TErrorPage final : public QWidget {
    Q_OBJECT
public:
    explicit TErrorPage(QWidget* parent = nullptr);

    // The text may hold "<br />" breaks; anything else in it is shown as written.
    void showError(const QString& text);

signals:
    void closeClicked();

private:
    QLabel* ErrorLabel = nullptr;
};
