#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The few widgets every page is made of, placed by absolute geometry as the window has always been.
namespace pageparts {

QPushButton* button(QWidget* parent, const QString& name, const QString& caption, const QRect& geometry);
QLabel* label(QWidget* parent, const QString& text, const QRect& geometry);
// The original window's log memos: kept, hidden, so that a page looks as it always has to a test.
QPlainTextEdit* hiddenMemo(QWidget* parent, const QString& name);
// The label a skin picture is shown in, under everything else of its parent. The window finds it
// by skinName() when the page is first shown, so a page needs no hold on the skins.
QLabel* skinLabel(QWidget* parent, const QString& skinName, const QRect& rect);
QString skinName(const QLabel* label);

}  // namespace pageparts
