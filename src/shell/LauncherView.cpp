/*
 * Supplies a LauncherView that ignores every call, as one shared static object, so a holder's
 * pointer is valid before a real front end replaces it.
 */
#include "shell/LauncherView.h"

namespace {

class NoView final : public LauncherView {
public:
    void ShowPage(Page) override {}
    void showError(const QString&) override {}
    void showProgress(const TaskProgress&) override {}
    void stripChanged(const MainStrip&) override {}
    void ClearServersPanels() override {}
    void AddServersPanels(const TMinecraftServer&, int, bool) override {}
    void appendTransportLog(const QString&) override {}
};

}  // namespace

LauncherView& noView() {
    static NoView view;
    return view;
}
