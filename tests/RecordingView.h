/*
 * Test double for the launcher's view that stores each call's arguments in public fields for a
 * test to read. Pages, progress, log lines and console chunks pile up in call order, while the
 * strip, mod selection, game message and error text hold the latest value.
 */
#pragma once

#include "shell/LauncherView.h"

#include <QList>
#include <QPair>

// A front end that only remembers what the logic asked it to show.
class RecordingView final : public LauncherView {
public:
    struct Panel {
        TMinecraftServer build;
        int buildIndex;
        bool withStart;
    };

    void ShowPage(Page page) override {
        current = page;
        pages.append(page);
    }
    void showError(const QString& text) override {
        // An error also lands in pages and current; errorText then stays set when another page is
        // shown.
        ShowPage(Page::ErrorPage);
        errorText = text;
    }
    void showProgress(const TaskProgress& p) override { progress.append(p); }
    void stripChanged(const MainStrip& s) override { strip = s; }
    // Unlike the other lists this one is emptied, so panels holds what was added since the last
    // clear.
    void ClearServersPanels() override { panels.clear(); }
    void AddServersPanels(const TMinecraftServer& b, int buildIndex, bool withStart) override {
        panels.append({b, buildIndex, withStart});
    }
    void appendTransportLog(const QString& line) override { transportLog.append(line); }
    void showModSelection(const QStringList& m, const QList<bool>& c) override {
        mods = m;
        checked = c;
    }
    void showGameMessage(const QString& html) override { gameMessage = html; }
    void showConsole(const QString& chunk, bool visible) override { console.append({chunk, visible}); }

    // Equals MainPage before any call too; pages being empty tells that nothing was shown yet.
    Page current = Page::MainPage;
    QList<Page> pages;
    QString errorText;
    QList<TaskProgress> progress;
    MainStrip strip;
    QList<Panel> panels;
    QStringList transportLog;
    QStringList mods;
    QList<bool> checked;
    QString gameMessage;
    struct ConsoleChunk {
        QString chunk;
        bool visible;
    };
    QList<ConsoleChunk> console;
};
