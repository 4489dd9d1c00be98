#pragma once

#include <QMap>
#include <QWidget>

class LauncherController;
class TConfig;
struct GameOptions;
class QCheckBox;
class QComboBox;
class QLineEdit;

// The settings page: memory sizes, the launch switches and the game's debug options, read from the
// settings object by reset() and written back by store(); saving to disk is the window's.
class TSettingsPage final : public QWidget {
    Q_OBJECT
public:
    TSettingsPage(TConfig& config, LauncherController& controller, GameOptions& game, QWidget* parent = nullptr);

    void reset();
    void store();

signals:
    void cancelClicked();
    void saveClicked();

private:
    void buildMemory(QWidget* panel);
    void buildDebug(QWidget* panel, GameOptions& game);
    void buildKeys(QWidget* panel, GameOptions& game);
    void GenerateMemoCombo();

    TConfig& m_config;
    LauncherController& m_controller;
    QComboBox* PermMem = nullptr;
    QComboBox* MaxMem = nullptr;
    QComboBox* JavaDir = nullptr;
    QCheckBox* ConsoleDebug = nullptr;
    QCheckBox* ShowConsole = nullptr;
    QMap<QString, QCheckBox*> m_optionBoxes;
    QCheckBox* useSystemProxies = nullptr;
    QLineEdit* AppKeys = nullptr;
};
