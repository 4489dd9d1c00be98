/*
 * Builds the settings form from fixed pixel geometry and moves its state to and from the settings
 * model. Values travel two ways: memory sizes, the Java choice and the launch switches are filled
 * in by reset() and collected by values(), while the debug boxes, the proxy box and the free-form
 * key line write straight into the model's run options on each change. The memory lists depend on
 * the selected Java entry, so they are rebuilt after it is set.
 */
#include "gui/SettingsPage.h"

#include "config/MemoryLists.h"
#include "config/SettingsTable.h"
#include "core/SettingsModel.h"
#include "game/GameOptions.h"
#include "gui/PageParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

using pageparts::button;
using pageparts::label;

// Leaves the combo boxes empty, so reset() has to run before the page shows stored values. The
// page keeps references to the model and its run options, and both must outlive it. The two
// buttons only pass their clicks on as signals; nothing is saved or restored here.
TSettingsPage::TSettingsPage(SettingsModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    GameOptions& game = model.runOptions();
    pageparts::skinLabel(this, QStringLiteral("Settings"), QRect(2, 2, 649, 341));

    auto* panel = new QGroupBox(QStringLiteral("Настройка"), this);
    panel->setObjectName(QStringLiteral("SettingsPanel"));
    panel->setGeometry(14, 8, 625, 329);
    buildMemory(panel);
    buildDebug(panel, game);
    buildKeys(panel, game);

    auto* cancel =
        button(panel, QStringLiteral("btSettingsCancel"), QStringLiteral("Отмена"), QRect(404, 290, 100, 28));
    auto* save = button(panel, QStringLiteral("btSettingsSave"), QStringLiteral("Сохранить"), QRect(512, 290, 100, 28));
    save->setProperty("primary", true);
    connect(cancel, &QPushButton::clicked, this, &TSettingsPage::cancelClicked);
    connect(save, &QPushButton::clicked, this, &TSettingsPage::saveClicked);
}

void TSettingsPage::buildMemory(QWidget* panel) {
    auto* memory = new QGroupBox(QStringLiteral("Выделение памяти :"), panel);
    memory->setGeometry(12, 26, 320, 96);
    label(memory, QStringLiteral("PermSize"), QRect(14, 30, 110, 24));
    PermMem = new QComboBox(memory);
    PermMem->setObjectName(QStringLiteral("PermMem"));
    PermMem->setGeometry(130, 30, 176, 24);
    label(memory, QStringLiteral("Максимально"), QRect(14, 62, 110, 24));
    MaxMem = new QComboBox(memory);
    MaxMem->setObjectName(QStringLiteral("MaxMem"));
    MaxMem->setGeometry(130, 62, 176, 24);

    auto* java = new QGroupBox(QStringLiteral("Путь к JAVA приложению :"), panel);
    java->setGeometry(12, 130, 320, 60);
    // Hidden, and placed where the debug group goes, so showing it would make the two overlap. The
    // combo inside still matters: it holds the runtime list that values() returns and the text
    // that decides which memory sizes are offered.
    java->hide();
    JavaDir = new QComboBox(java);
    JavaDir->setObjectName(QStringLiteral("JavaDir"));
    JavaDir->setGeometry(14, 26, 292, 24);
    connect(JavaDir, &QComboBox::currentIndexChanged, this, &TSettingsPage::GenerateMemoCombo);
}

void TSettingsPage::buildDebug(QWidget* panel, GameOptions& game) {
    auto* debug = new QGroupBox(QStringLiteral("Дебаг настройки :"), panel);
    debug->setGeometry(12, 130, 320, 78);
    ConsoleDebug = new QCheckBox(QStringLiteral("Дебаг консоли"), debug);
    ConsoleDebug->setObjectName(QStringLiteral("ConsoleDebug"));
    ConsoleDebug->setGeometry(14, 26, 300, 20);
    ShowConsole = new QCheckBox(QStringLiteral("Отображение окна консоли (будет пустым)"), debug);
    ShowConsole->setObjectName(QStringLiteral("ShowConsole"));
    ShowConsole->setGeometry(14, 50, 300, 20);
    // Never stored: the game reads these as the boxes stand, "Отмена" included.
    connect(ConsoleDebug, &QCheckBox::toggled, this, [&game](bool on) { game.ConsoleDebug = on; });
    connect(ShowConsole, &QCheckBox::toggled, this, [&game](bool on) { game.ShowConsole = on; });
}

void TSettingsPage::buildKeys(QWidget* panel, GameOptions& game) {
    auto* keys = new QGroupBox(QStringLiteral("Дополнительные ключи запуска"), panel);
    keys->setGeometry(344, 26, 268, 252);
    // Running top edge of the next row. With three switches they sit at 26, 50 and 74, the proxy
    // box at 98 and the key line at 126. Seven switches still fit the 252 px group, as the line
    // then ends at 246; an eighth would push it to 270.
    int y = 26;
    // The launch switches as the settings table orders and names them on this page.
    for (const settings::Setting* o : settings::pageSwitches()) {
        auto* box = new QCheckBox(QLatin1String(o->caption), keys);
        box->setObjectName(QLatin1String(o->key));
        box->setChecked(true);
        box->setGeometry(14, y, 246, 20);
        // The settings key ties a box to its stored value: reset() looks it up and values() writes
        // it back under the same key.
        m_optionBoxes.insert(QLatin1String(o->key), box);
        y += 24;
    }
    useSystemProxies = new QCheckBox(QStringLiteral("useSystemProxies"), keys);
    useSystemProxies->setObjectName(QStringLiteral("useSystemProxies"));
    useSystemProxies->setGeometry(14, y, 246, 20);
    y += 28;
    label(keys, QStringLiteral("Строкой"), QRect(14, y, 60, 24));
    AppKeys = new QLineEdit(keys);
    AppKeys->setObjectName(QStringLiteral("AppKeys"));
    AppKeys->setGeometry(78, y, 176, 24);
    // Never stored either, as the two debug boxes.
    connect(useSystemProxies, &QCheckBox::toggled, this, [&game](bool on) { game.useSystemProxies = on; });
    connect(AppKeys, &QLineEdit::textChanged, this, [&game](const QString& text) { game.AppKeys = text; });
}

// Leaves the debug boxes, the proxy box and the key line as they stand.
void TSettingsPage::reset() {
    const PageSettings stored = m_model.stored();
    {
        // Clearing and refilling the combo changes its index, which would rebuild the memory lists
        // from a half-filled state. The explicit call at the end does it once, after the Java
        // entry is selected.
        const QSignalBlocker block(JavaDir);
        JavaDir->clear();
        JavaDir->addItems(stored.javaRuntimes);
        JavaDir->setCurrentIndex(stored.javaIndex);
    }
    m_model.resetAccount();
    for (auto it = m_optionBoxes.cbegin(); it != m_optionBoxes.cend(); ++it)
        it.value()->setChecked(stored.switches.value(it.key()));
    GenerateMemoCombo();
}

PageSettings TSettingsPage::values() const {
    PageSettings v;
    for (int i = 0; i < JavaDir->count(); ++i)
        v.javaRuntimes.append(JavaDir->itemText(i));
    // This and the two memory values are list positions, not sizes or paths; -1 means nothing is
    // selected.
    v.javaIndex = JavaDir->currentIndex();
    v.permSize = PermMem->currentIndex();
    v.maxMemory = MaxMem->currentIndex();
    for (auto it = m_optionBoxes.cbegin(); it != m_optionBoxes.cend(); ++it)
        v.switches.insert(it.key(), it.value()->isChecked());
    return v;
}

// Selects from the stored positions, not from what the combos showed, so an unsaved memory choice
// is lost on a rebuild.
void TSettingsPage::GenerateMemoCombo() {
    const PageSettings stored = m_model.stored();
    const bool large = memorylists::offersLargeSizes(JavaDir->currentText(), m_model.is64Bit());
    PermMem->clear();
    PermMem->addItems(memorylists::permSizes(large));
    MaxMem->clear();
    MaxMem->addItems(memorylists::maxMemSizes(large));
    // Needs the refilled list, because the position is worked out against its current length.
    PermMem->setCurrentIndex(memorylists::shownPosition(stored.permSize, PermMem->count()));
    MaxMem->setCurrentIndex(memorylists::shownPosition(stored.maxMemory, MaxMem->count()));
}
