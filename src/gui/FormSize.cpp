/*
 * Remembers where a window stood, brings it back onto the present desktop and lets it be dragged
 * and snapped to the work area. The formsize functions hold the arithmetic; TFormSize feeds them
 * the window and the screens, and keeps the edges in a Store opened afresh for each load or save.
 * An event filter on the window starts the saving when it closes and turns mouse moves into calls
 * of moveOwner.
 */
#include "gui/FormSize.h"

#include "config/IniFile.h"
#include "platform/System.h"

#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QSysInfo>
#include <QWidget>

#include <climits>
#include <memory>


namespace formsize {

// In a work area 1920 wide starting at 0, with a window 655 wide and a distance of 32, x = 20
// becomes 0 and x = 1240 becomes 1265, since 1240 + 655 passes 1888; x = 32 stays.
QPoint magnetPosition(QPoint proposed, QSize size, const QRect& workArea, int distance) {
    const int minX = workArea.left();
    const int minY = workArea.top();
    const int W = workArea.left() + workArea.width();
    const int H = workArea.top() + workArea.height();
    int x = proposed.x();
    int y = proposed.y();
    if (x < minX + distance)
        x = minX;
    if (y < minY + distance)
        y = minY;
    if (y + size.height() > H - distance)
        y = H - size.height();
    if (x + size.width() > W - distance)
        x = W - size.width();
    return {x, y};
}

// Compares squared distances to the rectangles, 0 for a point inside. On a tie the monitor listed
// first wins; an empty list gives an invalid QRect, which restoredRect checks for.
QRect nearestMonitor(QPoint point, const QList<QRect>& monitors) {
    QRect best;
    qint64 bestDistance = LLONG_MAX;
    for (const QRect& m : monitors) {
        const qint64 dx = point.x() < m.left() ? m.left() - point.x() : qMax(0, point.x() - m.right());
        const qint64 dy = point.y() < m.top() ? m.top() - point.y() : qMax(0, point.y() - m.bottom());
        const qint64 d = dx * dx + dy * dy;
        if (d < bestDistance) {
            bestDistance = d;
            best = m;
        }
    }
    return best;
}

// On a desktop 1920 wide starting at 0, a window 655 wide stored at 1800 moves left by 535 to
// 1265.
QRect restoredRect(QRect r, bool maximized, const QRect& desktop, const QList<QRect>& monitors) {
    const int right = desktop.left() + desktop.width();
    const int bottom = desktop.top() + desktop.height();
    // Edges as stored: Right and Bottom are one past the last pixel, as the window's bounds are.
    if (!maximized && r.left() + r.width() > right)
        r.moveLeft(r.left() - (r.left() + r.width() - right));
    // Has to follow the right edge's shift: a window wider than the desktop has just been pushed
    // out on the left, and this brings its left edge back.
    if (r.left() < desktop.left())
        r.moveLeft(desktop.left());
    if (!maximized && r.top() + r.height() > bottom)
        r.moveTop(r.top() - (r.top() + r.height() - bottom));
    if (r.top() < desktop.top())
        r.moveTop(desktop.top());
    if (maximized) {
        const QPoint centre((r.left() + r.left() + r.width()) / 2, (r.top() + r.top() + r.height()) / 2);
        const QRect monitor = nearestMonitor(centre, monitors);
        if (monitor.isValid())
            r = monitor;
    }
    return r;
}

QString sectionName(const QString& saveKey,
                    bool saveUser,
                    bool saveMachine,
                    const QString& user,
                    const QString& machine) {
    // The names were read into buffers of 512 characters.
    QString name = saveKey;
    if (saveUser)
        name += u'-' + user.left(511);
    if (saveMachine)
        name += u'-' + machine.left(511);
    return name;
}

}  // namespace formsize

namespace {

// The two places a placement can live: a settings file, or the user's part of the system's own
// settings store (the registry on Windows) under the key SaveName.
class Store {
public:
    virtual ~Store() = default;
    virtual int readInteger(const QString& key, int fallback) const = 0;
    virtual bool readBool(const QString& key, bool fallback) const = 0;
    virtual void writeInteger(const QString& key, int value) = 0;
    virtual void writeBool(const QString& key, bool value) = 0;
    virtual platform::Status save() = 0;
};

class IniStore final : public Store {
public:
    // Backslashes in SaveName become '/', and a relative name is taken from the current folder.
    // Members are initialised in the order of their declaration, so m_ini must stay above
    // m_loaded, whose value comes from loading it.
    IniStore(const QString& saveName, QString section)
        : m_ini(QDir::current().absoluteFilePath(QString(saveName).replace(u'\\', u'/'))),
          m_section(std::move(section)),
          m_loaded(m_ini.load()) {}
    int readInteger(const QString& key, int fallback) const override {
        return m_ini.readInteger(m_section, key, fallback);
    }
    bool readBool(const QString& key, bool fallback) const override { return m_ini.readBool(m_section, key, fallback); }
    void writeInteger(const QString& key, int value) override { m_ini.writeInteger(m_section, key, value); }
    void writeBool(const QString& key, bool value) override { m_ini.writeBool(m_section, key, value); }
    platform::Status save() override {
        // Writing over a file we could not read would drop the rest of it.
        if (!m_loaded)
            return m_loaded;
        return m_ini.save();
    }

private:
    IniFile m_ini;
    QString m_section;
    platform::Status m_loaded;
};

class SystemStore final : public Store {
public:
    SystemStore(const QString& saveName, const QString& section)
        : m_store(platform::userSettingsStore(saveName)), m_settings(*m_store) {
        m_settings.beginGroup(section);
    }
    int readInteger(const QString& key, int fallback) const override {
        // A missing key and a text that is not a number both leave ok false and give the fallback.
        bool ok = false;
        const int v = m_settings.value(key).toInt(&ok);
        return ok ? v : fallback;
    }
    bool readBool(const QString& key, bool fallback) const override {
        return readInteger(key, fallback ? 1 : 0) != 0;
    }
    void writeInteger(const QString& key, int value) override {
        m_settings.setValue(key, value);
    }
    void writeBool(const QString& key, bool value) override {
        m_settings.setValue(key, value ? 1 : 0);
    }
    platform::Status save() override {
        // setValue returns no result and may hold the change back; sync writes it out, so that
        // status can show a failure.
        m_settings.sync();
        if (m_settings.status() != QSettings::NoError)
            return platform::fail(QStringLiteral("cannot write the placement to %1").arg(m_settings.fileName()));
        return {};
    }

private:
    std::unique_ptr<QSettings> m_store;
    // Refers to the object m_store owns, so it must stay declared after it.
    QSettings& m_settings;
};

std::unique_ptr<Store> openStore(TFormSize::TPersistLocation location,
                                 const QString& saveName,
                                 const QString& section) {
    if (location == TFormSize::plRegistry)
        return std::make_unique<SystemStore>(saveName, section);
    return std::make_unique<IniStore>(saveName, section);
}

}  // namespace

// The window becomes the component's parent and deletes it, so the caller must not.
platform::Result<TFormSize*> TFormSize::Create(QObject* owner) {
    auto* form = qobject_cast<QWidget*>(owner);
    if (!form || !form->isWindow())
        return platform::fail(QStringLiteral("Control parent must be a form!"));
    if (of(form))
        return platform::fail(QStringLiteral("The form already contains a TFormSize component"));
    return new TFormSize(form);
}

TFormSize* TFormSize::of(QWidget* form) {
    return form ? form->findChild<TFormSize*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TFormSize::TFormSize(QWidget* owner) : QObject(owner), m_owner(owner) {
    // Taken once, so the window needs its object name before Create, or SaveKey must be set by
    // hand; restore does nothing while it is empty.
    SaveKey = owner->objectName();
    // Sees the window's closing (to save) and, with DragAlways, presses on its surface.
    owner->installEventFilter(this);
}

QString TFormSize::section() const {
    return formsize::sectionName(SaveKey, SaveUser, SaveMachine, platform::userName(), QSysInfo::machineHostName());
}

void TFormSize::Loaded() {
    if (SavePosition || SaveSize)
        restore();
}

void TFormSize::LoadFormSettings() {
    const bool position = SavePosition;
    const bool size = SaveSize;
    // restore reads these two flags, so they are switched on for the call and the earlier choice
    // is put back after it.
    SavePosition = SaveSize = true;
    restore();
    SavePosition = position;
    SaveSize = size;
}

platform::Status TFormSize::SaveFormSettings() {
    const bool position = SavePosition;
    const bool size = SaveSize;
    SavePosition = SaveSize = true;
    const platform::Status saved = save();
    SavePosition = position;
    SaveSize = size;
    return saved;
}

void TFormSize::restore() {
    if (SaveName.isEmpty() || SaveKey.isEmpty())
        return;
    const bool magnet = Magnet;
    Magnet = false;
    const std::unique_ptr<Store> store = openStore(Location, SaveName, section());

    const QRect now = m_owner->geometry();
    int left = now.left();
    int top = now.top();
    if (SavePosition) {
        left = store->readInteger(QStringLiteral("Left"), left);
        top = store->readInteger(QStringLiteral("Top"), top);
    }
    // With SaveSize off, the size stays as it is and the far edges follow the restored corner.
    int right = left + now.width();
    int bottom = top + now.height();
    if (SaveSize) {
        right = store->readInteger(QStringLiteral("Right"), now.left() + now.width());
        bottom = store->readInteger(QStringLiteral("Bottom"), now.top() + now.height());
    }
    const bool maximized = store->readBool(QStringLiteral("Maximized"), m_owner->isMaximized());

    QList<QRect> monitors;
    for (const QScreen* s : QGuiApplication::screens())
        monitors.append(s->geometry());
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect desktop = primary ? primary->virtualGeometry() : QRect();
    QRect r(QPoint(left, top), QSize(right - left, bottom - top));
    if (desktop.isValid())
        r = formsize::restoredRect(r, maximized, desktop, monitors);
    // The geometry goes first: for a maximized window r is normally the bounds of a monitor, which
    // puts the window there before it is maximized.
    m_owner->setGeometry(r);
    if (maximized)
        m_owner->setWindowState(m_owner->windowState() | Qt::WindowMaximized);
    Magnet = magnet;
}

platform::Status TFormSize::save() {
    const std::unique_ptr<Store> store = openStore(Location, SaveName, section());
    const QRect r = m_owner->geometry();
    if (SavePosition) {
        store->writeInteger(QStringLiteral("Left"), r.left());
        store->writeInteger(QStringLiteral("Top"), r.top());
    }
    if (SaveSize) {
        // Not r.right(), which is one less: restore takes the width as Right - Left, so 100 and
        // 755 bring back 655, where 754 would lose a pixel at each round.
        store->writeInteger(QStringLiteral("Right"), r.left() + r.width());
        store->writeInteger(QStringLiteral("Bottom"), r.top() + r.height());
        store->writeBool(QStringLiteral("Maximized"), m_owner->isMaximized());
    }
    return store->save();
}

void TFormSize::moveOwner(QPoint proposed) {
    if (Magnet) {
        // move() places the frame, so the magnet is given the frame's size; without a primary
        // screen the window moves unsnapped.
        if (const QScreen* primary = QGuiApplication::primaryScreen())
            proposed = formsize::magnetPosition(proposed, m_owner->frameGeometry().size(), primary->availableGeometry(),
                                                MagnetDistance);
    }
    m_owner->move(proposed);
}

bool TFormSize::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_owner)
        return false;
    switch (event->type()) {
        case QEvent::Close:
            // The event is passed on whatever comes of the saving: a failed write is told to
            // onProblem but does not hold up the closing.
            if (SavePosition) {
                if (const platform::Status saved = save(); !saved && onProblem)
                    onProblem(saved.error());
            }
            break;
        case QEvent::MouseButtonPress:
            if (DragAlways) {
                m_dragging = true;
                // A press at (500, 400) on a window at (450, 380) gives the offset (50, 20); a
                // pointer at (600, 400) then proposes (550, 380).
                m_dragOffset = static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_owner->pos();
                return true;
            }
            break;
        case QEvent::MouseMove:
            if (DragAlways && m_dragging) {
                // Reckoned from the pointer and the fixed offset, not from where the window now
                // stands, so a snapped window comes loose once the pointer has gone far enough.
                moveOwner(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_dragOffset);
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            // Cleared whatever DragAlways says, so that switching it off in mid-drag leaves no
            // drag behind.
            m_dragging = false;
            break;
        default:
            break;
    }
    return false;
}
