/*
 * Makes the plain widgets that pages are built from, each owned by the parent it is given.
 * skinLabel() stores the picture's name on the label as a dynamic property, and skinName() reads
 * it back.
 */
#include "gui/PageParts.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVariant>

namespace pageparts {

namespace {
const char* const kSkinProperty = "skinName";
}

QPushButton* button(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel* label(QWidget* parent, const QString& text, const QRect& geometry) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

QPlainTextEdit* hiddenMemo(QWidget* parent, const QString& name) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setReadOnly(true);
    // Past 5000 blocks the oldest are dropped, so a long log cannot grow without end.
    m->setMaximumBlockCount(5000);
    m->hide();
    return m;
}

QLabel* skinLabel(QWidget* parent, const QString& skinName, const QRect& rect) {
    auto* l = new QLabel(parent);
    l->setObjectName(QStringLiteral("Skin") + skinName);
    l->setProperty(kSkinProperty, skinName);
    l->setGeometry(rect);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Goes beneath the siblings made so far; later ones are stacked above it anyway.
    l->lower();
    return l;
}

// Gives an empty string for a label that skinLabel() did not make.
QString skinName(const QLabel* label) {
    return label->property(kSkinProperty).toString();
}

}  // namespace pageparts
