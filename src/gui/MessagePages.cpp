/*
 * Builds two message pages, each a skin picture with text and a close button over it. Closing is
 * only passed on as closeClicked(), so the page switch is left to whoever is connected. The about
 * text is fixed at construction, while the error text is replaced by each showError().
 */
#include "gui/MessagePages.h"

#include "gui/PageParts.h"
#include "platform/BuildInfo.h"
#include "shell/Pages.h"

#include <QLabel>
#include <QPushButton>

using pageparts::button;

TAboutPage::TAboutPage(QWidget* parent) : QWidget(parent) {
    pageparts::skinLabel(this, QStringLiteral("About"), QRect(2, 2, 649, 341));
    auto* text = pageparts::label(this,
                                  QStringLiteral("<div style='font-size:20px; font-weight:600'>Tidewrack</div>"
                                                 "<div style='margin-top:6px'>Лаунчер игровой сети, версия %1</div>")
                                      .arg(QLatin1String(buildinfo::kVersion)),
                                  QRect(40, 110, 573, 80));
    text->setObjectName(QStringLiteral("AboutText"));
    text->setAlignment(Qt::AlignCenter);
    pageparts::hiddenMemo(this, QStringLiteral("AboutMemo"));
    auto* close = button(this, QStringLiteral("btAboutClose"), QStringLiteral("Закрыть"), QRect(276, 292, 100, 28));
    connect(close, &QPushButton::clicked, this, &TAboutPage::closeClicked);
}

TErrorPage::TErrorPage(QWidget* parent) : QWidget(parent) {
    pageparts::skinLabel(this, QStringLiteral("Error"), QRect(2, 2, 649, 341));
    ErrorLabel = new QLabel(this);
    ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    // Set outright rather than detected, so the markup from errorPageHtml() is read as such even
    // when it holds no tag.
    ErrorLabel->setTextFormat(Qt::RichText);
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setAlignment(Qt::AlignCenter);
    // Ends at y 274 (30 + 244), which keeps a long wrapped text clear of the button at 292.
    ErrorLabel->setGeometry(30, 30, 593, 244);
    auto* close = button(this, QStringLiteral("ErrorClose"), QStringLiteral("Закрыть"), QRect(276, 292, 100, 28));
    connect(close, &QPushButton::clicked, this, &TErrorPage::closeClicked);
}

void TErrorPage::showError(const QString& text) {
    ErrorLabel->setText(errorPageHtml(text));
}
