/*
 * Keeps the control strip in two copies: m_strip is the wanted state, m_shown what the view is
 * known to display. Most methods only edit m_strip, and push sends it when the copies differ, so
 * several edits cost one redraw. The view starts as noView, so m_view can be used before a front
 * end is attached.
 */
#include "shell/StripModel.h"

#include "shell/LauncherView.h"

namespace {

const QString kLoginCaption = QStringLiteral("Вход");
const QString kStartCaption = QStringLiteral("Старт");
const QString kOfflineText = QStringLiteral("Offline mode");

}  // namespace

StripModel::StripModel() : m_view(&noView()) {}

// A new view has received nothing yet, so it is drawn without comparing. Only its address is kept:
// the view must outlive its use here.
void StripModel::setView(LauncherView& view) {
    m_view = &view;
    redraw();
}

void StripModel::redraw() {
    // Recorded before the call, so a push made from inside stripChanged finds no difference and
    // does not recurse.
    m_shown = m_strip;
    m_view->stripChanged(m_strip);
}

void StripModel::push() {
    if (!(m_strip == m_shown))
        redraw();
}

// The edit already displays what was typed; writing both copies keeps push from sending it back
// for that alone.
void StripModel::typedLogin(const QString& text) {
    m_strip.loginText = text;
    m_shown.loginText = text;
}

void StripModel::typedNick(const QString& text) {
    m_strip.nickText = text;
    m_shown.nickText = text;
}

// The index is stored even when out of range; only the text falls back to empty.
void StripModel::selectBuild(int index) {
    m_strip.buildIndex = index;
    m_strip.buildBoxText = index >= 0 && index < m_strip.buildBox.size() ? m_strip.buildBox.at(index) : QString();
}

void StripModel::selectNickName(int index) {
    m_strip.nickIndex = index;
    m_strip.nickText = index >= 0 && index < m_strip.nickNames.size() ? m_strip.nickNames.at(index) : QString();
}

void StripModel::clearBuildBox() {
    m_strip.buildBox.clear();
    m_strip.buildIndex = -1;
    m_strip.buildBoxText.clear();
}

void StripModel::showSignedIn(bool signedIn, bool isAdmin) {
    m_strip.loginVisible = !signedIn;
    m_strip.passwordVisible = !signedIn;
    m_strip.nickVisible = signedIn && isAdmin;
    m_strip.startCaption = signedIn ? kStartCaption : kLoginCaption;
    m_strip.startVisible = !signedIn;
    // Signing in clears the offline choice, while signing out leaves it as it was.
    if (signedIn)
        m_strip.offlineChecked = false;
    m_strip.offlineVisible = !signedIn;
}

// Does not set offlineChecked, which followBuilds reads to choose its branch.
void StripModel::showOfflineMode(bool on) {
    m_strip.startCaption = on ? kStartCaption : kLoginCaption;
    m_strip.startVisible = !on;
    m_strip.passwordVisible = !on;
}

void StripModel::followBuilds(const QList<TMinecraftServer>& list) {
    // An index must fit both lists: with three records and one box entry, only 0 is valid.
    const auto valid = [&](int i) { return i >= 0 && i < list.size() && i < m_strip.buildBox.size(); };
    if (m_strip.offlineChecked) {
        m_strip.onlineText = kOfflineText;
        m_strip.buildHint.clear();
        if (!list.isEmpty() && !valid(m_strip.buildIndex))
            m_strip.buildIndex = 0;
        if (list.isEmpty()) {
            m_strip.buildIndex = -1;
            m_strip.buildBoxText.clear();
        }
    } else if (!list.isEmpty()) {
        // A list whose first record was malformed fills no entry of the build box: nothing can be
        // chosen then, and the login button says so instead of logging in for no build.
        if (!valid(m_strip.buildIndex))
            m_strip.buildIndex = valid(0) ? 0 : -1;
        if (!valid(m_strip.buildIndex))
            return;
        const TMinecraftServer& b = list.at(m_strip.buildIndex);
        m_strip.onlineText = QStringLiteral("Online : ") + b.OnlineCount;
        m_strip.buildHint = b.UsersList;
    }
    // Still needed here: offline, the index may have become 0 while buildBox is empty.
    if (m_strip.buildIndex >= 0 && m_strip.buildIndex < m_strip.buildBox.size())
        m_strip.buildBoxText = m_strip.buildBox.at(m_strip.buildIndex);
}
