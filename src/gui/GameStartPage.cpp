/*
 * Lays out the page of a running game: a message in HTML above, and below it a memo that collects
 * the game's output.
 */
#include "gui/GameStartPage.h"

#include "gui/PageParts.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>

TGameStartPage::TGameStartPage(QWidget* parent) : QWidget(parent) {
    m_gameMessagePanel = new QWidget(this);
    m_gameMessagePanel->setGeometry(2, 2, 649, 99);
    pageparts::skinLabel(m_gameMessagePanel, QStringLiteral("GameStart"), QRect(0, 0, 649, 99));
    m_gameMessage = pageparts::label(m_gameMessagePanel, QStringLiteral("Игра запущена!"), QRect(0, 0, 649, 99));
    m_gameMessage->setObjectName(QStringLiteral("GameMessage"));
    m_gameMessage->setAlignment(Qt::AlignCenter);
    m_gameMessage->setTextFormat(Qt::RichText);
    m_gameMessage->setWordWrap(true);
    Memo4 = pageparts::hiddenMemo(this, QStringLiteral("Memo4"));
    Memo4->setGeometry(2, 104, 649, 237);
}

void TGameStartPage::showGameMessage(const QString& html) {
    // Done for the first message only. Qt does not apply a style sheet again when a property
    // changes, so the label is unpolished and polished.
    if (!m_gameMessage->property("gameHtml").toBool()) {
        m_gameMessage->setProperty("gameHtml", true);
        m_gameMessage->style()->unpolish(m_gameMessage);
        m_gameMessage->style()->polish(m_gameMessage);
    }
    m_gameMessage->setText(html);
}

void TGameStartPage::showConsole(const QString& chunk, bool visible) {
    Memo4->setVisible(visible);
    QString text = chunk;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.remove(u'\r');
    // appendPlainText starts a new line itself; a break kept at the end would add an empty one.
    if (text.endsWith(u'\n'))
        text.chop(1);
    Memo4->appendPlainText(text);
}

void TGameStartPage::centreMessage() {
    // Only y changes: a label 60 high in a panel of 99 goes to 19.5, rounded to 20.
    m_gameMessage->move(m_gameMessage->x(), qRound(m_gameMessagePanel->height() / 2.0 - m_gameMessage->height() / 2.0));
}
