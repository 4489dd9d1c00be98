#pragma once

#include "config/MinecraftServer.h"
#include "shell/MainStrip.h"

#include <QList>

class LauncherView;

// What the main page's control strip shows, owned by the core and drawn by the front end. Changes
// are made inside a Batch, which hands the strip to the view once, when the batch ends, and only
// when it differs from what the view last got.
class StripModel final {
public:
    StripModel();

    // The view that draws the strip; it gets the current strip at once.
    void setView(LauncherView& view);
    // Hands the strip to the view again even when nothing changed (the connection's start).
    void redraw();

    const MainStrip& strip() const { return m_strip; }
    // Only inside a Batch: what is changed there reaches the view when the batch ends.
    MainStrip& edit() { return m_strip; }

    class Batch final {
    public:
        explicit Batch(StripModel& model) : m_model(model) {}
        ~Batch() { m_model.push(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        StripModel& m_model;
    };

    // Text the player typed into the strip: the view shows it already, so it is not handed back.
    void typedLogin(const QString& text);
    void typedNick(const QString& text);

    void selectBuild(int index);
    void selectNickName(int index);
    void clearBuildBox();
    // The strip of a signed-in player (login, or offline mode on) or of one who is not; the nick
    // box only for an administrator.
    void showSignedIn(bool signedIn, bool isAdmin);
    // Offline mode switched: its start button starts a build on disk and needs no password; switched
    // off, the button logs in again.
    void showOfflineMode(bool on);
    // The online count, the players' hint and a valid choice for the builds the box lists now.
    void followBuilds(const QList<TMinecraftServer>& list);

private:
    void push();

    LauncherView* m_view;
    MainStrip m_strip;
    MainStrip m_shown;
};
