#pragma once

#include <QMap>
#include <QWidget>

class SettingsModel;
struct GameOptions;
struct PageSettings;
class QCheckBox;
class QComboBox;
class QLineEdit;

// The settings page: memory sizes, the launch switches and the game's debug options. reset() shows
// them as the settings model has them stored, values() is what the page holds now; the window
// hands that to the model to be saved.
class TSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit TSettingsPage(SettingsModel& model, QWidget* parent = nullptr);

    void reset();
    PageSettings values() const;

signals:
    void cancelClicked();
    void saveClicked();

private:
    void buildMemory(QWidget* panel);
    void buildDebug(QWidget* panel, GameOptions& game);
    void buildKeys(QWidget* panel, GameOptions& game);
    void GenerateMemoCombo();

    SettingsModel& m_model;
    QComboBox* PermMem = nullptr;
    QComboBox* MaxMem = nullptr;
    QComboBox* JavaDir = nullptr;
    QCheckBox* ConsoleDebug = nullptr;
    QCheckBox* ShowConsole = nullptr;
    QMap<QString, QCheckBox*> m_optionBoxes;
    QCheckBox* useSystemProxies = nullptr;
    QLineEdit* AppKeys = nullptr;
};
