/*
 * Shows mods as a list of check boxes and answers OK with their states. showModSelection() fills
 * the list and the OK handler reads it back from the top, so row order alone ties a flag to its
 * mod.
 */
#include "gui/ModSelectionPage.h"

#include "gui/PageParts.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

TModSelectionPage::TModSelectionPage(QWidget* parent) : QWidget(parent) {
    // The status page is never built; its picture serves the mod selection.
    pageparts::skinLabel(this, QStringLiteral("Status"), QRect(2, 2, 649, 341));
    auto* title = pageparts::label(this, QStringLiteral("Дополнительные моды"), QRect(40, 14, 573, 24));
    title->setObjectName(QStringLiteral("SelectTitle"));
    SelectListBox = new QListWidget(this);
    SelectListBox->setObjectName(QStringLiteral("SelectListBox"));
    SelectListBox->setGeometry(40, 42, 573, 236);
    btSelectPageOk =
        pageparts::button(this, QStringLiteral("btSelectPageOk"), QStringLiteral("OK"), QRect(276, 292, 100, 28));
    btSelectPageOk->setProperty("primary", true);
    connect(btSelectPageOk, &QPushButton::clicked, this, [this] {
        // Two rows with only the first ticked give true, false; an empty list gives an empty
        // answer.
        QList<bool> checked;
        for (int i = 0; i < SelectListBox->count(); ++i)
            checked.append(SelectListBox->item(i)->checkState() == Qt::Checked);
        emit chosen(checked);
    });
}

void TModSelectionPage::showModSelection(const QStringList& mods, const QList<bool>& checked) {
    SelectListBox->clear();
    for (qsizetype i = 0; i < mods.size(); ++i) {
        auto* item = new QListWidgetItem(mods.at(i), SelectListBox);
        // Without the selectable flag a row can be ticked but not highlighted.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // value() yields false past the end: three mods with one flag leave the last two unticked.
        item->setCheckState(checked.value(i) ? Qt::Checked : Qt::Unchecked);
    }
}
