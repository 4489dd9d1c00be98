/*
 * Shows a running task as a grid of labelled values, a bar for the current file and a line about
 * data reused from local copies. The constructor builds all widgets and fills the cells once;
 * showProgress then only rewrites texts and bar values, taking everything from the progress it is
 * given and keeping nothing between calls.
 */
#include "gui/UpgradePage.h"

#include "gui/PageParts.h"
#include "gui/SkinArt.h"
#include "shell/ProgressText.h"
#include "shell/Task.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>

#include <iterator>
#include <limits>

TUpgradePage::TUpgradePage(QWidget* parent) : QWidget(parent) {
    // Created first, so the widgets made after it stack above the picture.
    pageparts::skinLabel(this, QStringLiteral("Upgrade"), QRect(2, 2, 649, 341));

    // Column 0 holds the fixed row labels, column 1 what the running task reports.
    static const char* const kRowLabels[] = {
        "Текущее действие",     "- Файлов",    "(всего/загружено)",   "- Информации",
        "MB (всего/загружено)", "Загружается", "Скорость / осталось", "- Распаковка",
        "(всего/текущий)"};
    ProcessLogGrid = new QTableWidget(int(std::size(kRowLabels)), 2, this);
    ProcessLogGrid->setObjectName(QStringLiteral("ProcessLogGrid"));
    // Nine rows of 23 pixels take 207, which fits the height of 220 without scrolling.
    ProcessLogGrid->setGeometry(40, 40, 573, 220);
    ProcessLogGrid->horizontalHeader()->hide();
    ProcessLogGrid->verticalHeader()->hide();
    ProcessLogGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ProcessLogGrid->setSelectionMode(QAbstractItemView::NoSelection);
    ProcessLogGrid->setFocusPolicy(Qt::NoFocus);
    ProcessLogGrid->setColumnWidth(0, 190);
    ProcessLogGrid->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < ProcessLogGrid->rowCount(); ++row) {
        auto* label = new QTableWidgetItem(QString::fromUtf8(kRowLabels[row]));
        label->setForeground(QColor(skincolors::kBrassLight));
        ProcessLogGrid->setItem(row, 0, label);
        // item() returns null for a cell never set, and showProgress writes to column 1 without
        // checking.
        ProcessLogGrid->setItem(row, 1, new QTableWidgetItem);
        ProcessLogGrid->setRowHeight(row, 23);
    }
    StepProgress = new QProgressBar(this);
    StepProgress->setObjectName(QStringLiteral("StepProgress"));
    StepProgress->setGeometry(40, 276, 573, 18);
    StepProgress->setTextVisible(false);
    StepProgress->setValue(0);
    // Below the bar, once any file came from a copy the launcher already held.
    LocalCopies = pageparts::label(this, QString(), QRect(40, 300, 573, 20));
    LocalCopies->setObjectName(QStringLiteral("LocalCopies"));
    LocalCopies->hide();
}

void TUpgradePage::showProgress(const TaskProgress& p) {
    // Total comes first, as the row labels say: 10 files with 3 loaded gives "10/3". An unknown
    // total leaves the cell empty.
    const auto pair = [](qint64 total, qint64 current) {
        return total > 0 ? QStringLiteral("%1/%2").arg(total).arg(current) : QString();
    };
    QString rate = rateText(p.bytesPerSecond);
    // The slash appears only when both speed and remaining time are known.
    if (const QString left = durationText(p.secondsLeft); !left.isEmpty())
        rate += (rate.isEmpty() ? QString() : QStringLiteral(" / ")) + left;
    // The entry unpacked last, counted from 0 as the original's row did ("120/119" at the end);
    // empty until the first entry is out.
    const QString entry =
        p.entryNumber > 0 ? QStringLiteral("%1/%2").arg(p.entryCount).arg(p.entryNumber - 1) : QString();
    // One value per entry of kRowLabels, in the same order; the loop below runs to the row count,
    // so a new label needs a value here too. The two empty ones belong to heading rows.
    const QString values[] = {p.action,
                              {},
                              pair(p.itemCount, p.itemNumber),
                              {},
                              p.bytesTotal > 0 || p.bytesDone > 0
                                  ? FormatSize(quint64(p.bytesTotal)) + u'/' + FormatSize(quint64(p.bytesDone))
                                  : QString(),
                              p.item,
                              rate,
                              p.archive,
                              entry};
    for (int row = 0; row < ProcessLogGrid->rowCount(); ++row)
        ProcessLogGrid->item(row, 1)->setText(values[row]);
    // The bar follows the file in flight, as far as its size is known; a byte count past 2 GiB is
    // scaled to the bar's range.
    const qint64 total = qMax<qint64>(p.itemBytesTotal, 0);
    // QProgressBar counts in int. A 3 GiB file shifted by 10 gives a maximum of 3145728, and 1 GiB
    // done gives 1048576, still a third.
    const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
    // Set before the value, because setValue ignores numbers outside the range. An unknown size
    // makes the maximum 0, which Qt shows as a busy bar.
    StepProgress->setMaximum(int(total >> shift));
    StepProgress->setValue(int(qBound<qint64>(0, p.itemBytesDone, total) >> shift));
    QStringList held;
    if (const QString copies = copiesText(p); !copies.isEmpty())
        held << QStringLiteral("Из локальных копий: ") + copies;
    if (const QString patches = patchesText(p); !patches.isEmpty())
        held << QStringLiteral("Обновлено по блокам: ") + patches;
    LocalCopies->setText(held.join(u'\n'));
    // Hidden again as soon as a progress report has neither text.
    LocalCopies->setVisible(!held.isEmpty());
}
