#pragma once

#include <QWidget>

class Launcher;
class TServerPanelsBox;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct MainStrip;

// The first page: the build panels above the control strip. The strip shows what the core's strip
// model says and turns the player's input into the core's intents.
class TMainPage final : public QWidget {
    Q_OBJECT
public:
    TMainPage(Launcher& core, QWidget* parent = nullptr);

    TServerPanelsBox& serverBox() { return *m_serverBox; }
    void stripChanged(const MainStrip& strip);
    // The login as the settings file keeps it, put back when the settings are reset.
    void showLogin(const QString& login);

signals:
    void settingsClicked();
    void aboutClicked();

private:
    void buildStrip(QWidget* strip);
    void btStartClick();

    Launcher& m_core;
    TServerPanelsBox* m_serverBox = nullptr;
    bool m_applyingStrip = false;

    QLineEdit* EditLogin = nullptr;
    QLineEdit* EditPassword = nullptr;
    QComboBox* EditNickName = nullptr;
    QCheckBox* isOffline = nullptr;
    QLabel* LabelOnline = nullptr;
    QPushButton* btStart = nullptr;
    QPushButton* btSettings = nullptr;
    QPushButton* btAbout = nullptr;
    QPushButton* AdvSmoothButton1 = nullptr;
    QLabel* labelLogin = nullptr;
    QLabel* labelPassword = nullptr;
    QLabel* labelSignedIn = nullptr;
};
