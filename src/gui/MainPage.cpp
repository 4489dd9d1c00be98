/*
 * Builds the main page and keeps its control strip in step with the core. The widgets' signals go
 * to the Launcher, or leave as the page's own signals for the settings and about buttons, and
 * stripChanged() writes a whole MainStrip back into the widgets. The two directions meet at the
 * nickname box, which signals program changes as well as the player's, so m_applyingStrip marks
 * the time when a change must not travel back to the core.
 */
#include "gui/MainPage.h"

#include "core/Launcher.h"
#include "gui/PageParts.h"
#include "gui/ServerPanels.h"
#include "shell/MainStrip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using pageparts::button;
using pageparts::label;

TMainPage::TMainPage(Launcher& core, QWidget* parent) : QWidget(parent), m_core(core) {
    // The upper panel with the build panels, then the control strip.
    auto* upper = new QWidget(this);
    upper->setGeometry(2, 2, 649, 273);
    pageparts::skinLabel(upper, QStringLiteral("main001"), QRect(0, 0, 649, 273));
    m_serverBox = new TServerPanelsBox(upper);
    m_serverBox->setGeometry(5, 3, 637, 264);
    connect(m_serverBox, &TServerPanelsBox::startClicked, &m_core, &Launcher::startBuild);

    // The strip starts at y 275, just where the upper panel ends (2 + 273), so changing one
    // panel's height means moving the other.
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("ControlStrip"));
    strip->setGeometry(2, 275, 649, 68);
    pageparts::skinLabel(strip, QStringLiteral("main002"), QRect(0, 0, 649, 68));
    buildStrip(strip);
}

void TMainPage::buildStrip(QWidget* strip) {
    labelLogin = label(strip, QStringLiteral("Логин"), QRect(10, 11, 48, 20));
    EditLogin = new QLineEdit(strip);
    EditLogin->setObjectName(QStringLiteral("EditLogin"));
    EditLogin->setGeometry(60, 10, 130, 22);
    labelPassword = label(strip, QStringLiteral("Пароль"), QRect(10, 39, 48, 20));
    EditPassword = new QLineEdit(strip);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    EditPassword->setGeometry(60, 38, 130, 22);
    EditNickName = new QComboBox(strip);
    EditNickName->setObjectName(QStringLiteral("EditNickName"));
    EditNickName->setToolTip(QStringLiteral("Ник в игре"));
    // The box lies exactly over the password field, so what the player sees there rests on
    // passwordVisible and nickVisible of the strip model.
    EditNickName->setGeometry(60, 38, 130, 22);
    EditNickName->hide();
    labelSignedIn = label(strip, QString(), QRect(12, 23, 300, 22));
    labelSignedIn->setObjectName(QStringLiteral("SignedIn"));
    labelSignedIn->hide();

    btStart = button(strip, QStringLiteral("btStart"), QStringLiteral("Вход"), QRect(200, 38, 96, 22));
    btStart->setDefault(true);
    isOffline = new QCheckBox(QStringLiteral("Offline mode"), strip);
    isOffline->setObjectName(QStringLiteral("isOffline"));
    isOffline->setGeometry(200, 11, 120, 20);
    LabelOnline = label(strip, QStringLiteral("Online :"), QRect(440, 39, 200, 20));
    LabelOnline->setObjectName(QStringLiteral("LabelOnline"));
    // The count (and the player names of its hint) come from the server: text, never markup.
    LabelOnline->setTextFormat(Qt::PlainText);

    btSettings = button(strip, QStringLiteral("btSettings"), QStringLiteral("Настройка"), QRect(330, 10, 100, 22));
    btAbout = button(strip, QStringLiteral("btAbout"), QStringLiteral("О программе"), QRect(330, 38, 100, 22));
    AdvSmoothButton1 = button(strip, QStringLiteral("AdvSmoothButton1"), QStringLiteral("Обновить список серверов"),
                              QRect(436, 10, 206, 22));

    // textEdited fires for the player's typing but not for setText(), so stripChanged() and
    // showLogin() can fill the field without the core hearing its own text again.
    connect(EditLogin, &QLineEdit::textEdited, &m_core, &Launcher::setLoginText);
    connect(EditPassword, &QLineEdit::returnPressed, this, &TMainPage::btStartClick);
    // currentIndexChanged also fires while stripChanged() refills the box, passing through -1 and
    // 0; without the flag those steps would reach the core as choices of the player.
    connect(EditNickName, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!m_applyingStrip)
            m_core.selectNickName(i);
    });
    connect(btStart, &QPushButton::clicked, this, &TMainPage::btStartClick);
    // clicked, unlike toggled, stays silent on setChecked(), so this box needs no guard.
    connect(isOffline, &QCheckBox::clicked, &m_core, &Launcher::setOffline);
    connect(AdvSmoothButton1, &QPushButton::clicked, &m_core, &Launcher::refreshBuilds);
    connect(btSettings, &QPushButton::clicked, this, &TMainPage::settingsClicked);
    connect(btAbout, &QPushButton::clicked, this, &TMainPage::aboutClicked);
}

// Runs for the button and for Enter in the password field. The password is read from its field
// only here, while the login also goes to the core as it is typed.
void TMainPage::btStartClick() {
    m_core.login(EditLogin->text(), EditPassword->text());
}

void TMainPage::showLogin(const QString& login) {
    EditLogin->setText(login);
}

void TMainPage::stripChanged(const MainStrip& s) {
    m_applyingStrip = true;
    // setText() moves the cursor to the end, so an equal text is left alone and the player can go
    // on editing in the middle of the login.
    if (EditLogin->text() != s.loginText)
        EditLogin->setText(s.loginText);
    EditLogin->setVisible(s.loginVisible);
    labelLogin->setVisible(s.loginVisible);
    EditPassword->setVisible(s.passwordVisible);
    labelPassword->setVisible(s.passwordVisible);
    QStringList items;
    for (int i = 0; i < EditNickName->count(); ++i)
        items.append(EditNickName->itemText(i));
    // An unchanged list is not refilled. After a refill the box has picked an index by itself, so
    // the model's index has to be set after this block.
    if (items != s.nickNames) {
        EditNickName->clear();
        EditNickName->addItems(s.nickNames);
    }
    EditNickName->setCurrentIndex(s.nickIndex);
    EditNickName->setVisible(s.nickVisible);
    isOffline->setChecked(s.offlineChecked);
    isOffline->setVisible(s.offlineVisible);
    btStart->setText(s.startCaption);
    btStart->setVisible(s.startVisible);
    LabelOnline->setText(s.onlineText);
    // A tooltip decides by itself whether its text is markup; the player names are escaped and
    // kept on their own lines, so a name such as <img src=...> is shown as written.
    const QString hint = QString(s.buildHint).replace(QStringLiteral("\n\r"), QStringLiteral("\n")).trimmed();
    LabelOnline->setToolTip(
        hint.isEmpty() ? QString() : QStringLiteral("<p style='white-space:pre'>%1</p>").arg(hint.toHtmlEscaped()));
    // Once the login edits are gone the strip says who is playing.
    const bool signedIn = !s.loginVisible && !s.passwordVisible && !s.offlineChecked && !s.loginText.isEmpty();
    // The bold tag makes the label read its text as rich text, hence the escaping of the login.
    // With both edits hidden, offline unchecked and the login "Alex" the player sees "Игрок:
    // Alex"; an empty login or a checked offline box hides the label.
    labelSignedIn->setText(QStringLiteral("Игрок: <b>%1</b>").arg(s.loginText.toHtmlEscaped()));
    labelSignedIn->setVisible(signedIn);
    m_applyingStrip = false;
}
