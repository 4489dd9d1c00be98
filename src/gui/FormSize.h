#pragma once

#include "platform/Result.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

class QWidget;

// The rules of the window's placement memory, apart from any window so that they can be checked
// case by case.
namespace formsize {

// The magnet: a window proposed at `proposed` snaps flush to an edge of the work area when it comes
// within `distance` of it, and cannot pass beyond it. Left and top are tested first, then bottom
// and right.
QPoint magnetPosition(QPoint proposed, QSize size, const QRect& workArea, int distance);

// A stored placement brought back onto the desktop (the rectangle spanning every monitor): right,
// then left, then bottom, then top, keeping the size; the right and bottom rules only for a window
// that is not maximized. A maximized one then takes the bounds of the monitor nearest to the
// rectangle's centre.
QRect restoredRect(QRect stored, bool maximized, const QRect& desktop, const QList<QRect>& monitors);

// The monitor holding the point, or the one closest to it.
QRect nearestMonitor(QPoint point, const QList<QRect>& monitors);

// SaveKey, then "-" and the user's login name when asked, then "-" and the computer's name.
QString sectionName(const QString& saveKey,
                    bool saveUser,
                    bool saveMachine,
                    const QString& user,
                    const QString& machine);

}  // namespace formsize

// The placement memory a window owns: it brings back the window's position, size and maximized
// state from a settings file, saves them when the window closes, and, while the window is dragged,
// snaps it to the edges of the primary screen's work area. A window holds at most one.
class TFormSize final : public QObject {
    Q_OBJECT
public:
    enum TPersistLocation { plIniFile, plRegistry };

    // Refuses an owner that is not a window ("Control parent must be a form!") and a second one on
    // the same window ("The form already contains a TFormSize component").
    static platform::Result<TFormSize*> Create(QObject* owner);
    // The placement memory of a window, if it has one.
    static TFormSize* of(QWidget* form);

    // After the owner's own settings are in place: restores the placement when SavePosition or
    // SaveSize is on.
    void Loaded();
    // Restore and save now, whatever SavePosition and SaveSize say.
    void LoadFormSettings();
    platform::Status SaveFormSettings();

    // Moves the owner to `proposed`, through the magnet when it is on: the window's own dragging
    // goes this way.
    void moveOwner(QPoint proposed);

    // Properties, with the defaults of a new component.
    bool SavePosition = true;
    bool SaveSize = true;
    QString SaveName = QStringLiteral(".\\FORM.INI");  // relative to the current folder
    QString SaveKey;                                   // the owner's name
    bool SaveUser = false;
    bool SaveMachine = false;
    TPersistLocation Location = plIniFile;
    bool Magnet = false;
    int MagnetDistance = 32;
    bool DragAlways = false;
    QString Version() const { return QStringLiteral("1.3.1.5"); }

    // Where a placement that could not be saved is told; nothing by default.
    std::function<void(const QString&)> onProblem;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit TFormSize(QWidget* owner);

    QString section() const;
    void restore();
    platform::Status save();

    QWidget* m_owner;
    // DragAlways: where the press started, relative to the window.
    bool m_dragging = false;
    QPoint m_dragOffset;
};
