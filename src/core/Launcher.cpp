/*
 * Passes a front end's calls on to the subsystems held by LauncherParts and answers its questions
 * from their current state. Intents go mostly to the controller, the mod selection to the game
 * session and log lines to the reporter. The switches set before the start are stored in the parts
 * and read when a synchronisation or self-update begins or ends. The signals are not emitted here:
 * LauncherParts connects or emits them on this object.
 */
#include "core/Launcher.h"

#include "core/private/LauncherParts.h"

// The parts connect to this object's signals while they are built. The pointer d is set once that
// is done, so no method here may be called from their constructor.
Launcher::Launcher(const TConfig::Environment& environment, ControllerTimings timings, QObject* parent)
    : QObject(parent), d(std::make_unique<LauncherParts>(*this, environment, timings)) {}

// Defined here because unique_ptr needs the complete LauncherParts to delete it, and the public
// header just declares that class.
Launcher::~Launcher() = default;

// --- before the start ----------------------------------------------------------------------

void Launcher::attach(LauncherView& view) {
    // Also connects the reporter's errors to the view, so it has to come before start(). A second
    // call would add a second connection and show each error twice.
    d->attach(view);
}

void Launcher::setVerifyAll(bool on) {
    // Joined by "or" with the stored VerifyAll, so false here does not switch off the setting in
    // the file.
    d->m_verifyAll = on;
}

void Launcher::setSyncOnly(bool on) {
    d->m_syncOnly = on;
}

void Launcher::setTransferPolicy(const TransferPolicy& policy) {
    // Copied into each synchronisation or update as it is created; one already running keeps its
    // policy.
    d->m_transferPolicy = policy;
}

void Launcher::setUpdateInstall(UpdateSetup::Install install) {
    d->m_updateInstall = install;
}

void Launcher::setUpdateHandOver(std::function<void()> beforeExec, std::function<void()> execFailed) {
    d->m_beforeExec = std::move(beforeExec);
    d->m_execFailed = std::move(execFailed);
}

void Launcher::start() {
    reportStartProblems();
    d->controller().start();
}

void Launcher::reportStartProblems() {
    // Problems met while reading or writing the settings are the player's to see; a stored value
    // that was refused (and kept in the file) is the operator's, and went to the log as it was met.
    d->reporter().showHeldFileProblems();
}

// --- intents --------------------------------------------------------------------------------

void Launcher::login(const QString& user, const QString& password) {
    d->controller().login(user, password);
}

void Launcher::startBuild(int index) {
    d->controller().startBuild(index);
}

void Launcher::refreshBuilds() {
    d->controller().refreshBuilds();
}

void Launcher::setOffline(bool on) {
    d->controller().setOffline(on);
}

void Launcher::setLoginText(const QString& text) {
    d->controller().setLoginText(text);
}

void Launcher::setNickText(const QString& text) {
    d->controller().setNickText(text);
}

void Launcher::selectNickName(int index) {
    d->controller().selectNickName(index);
}

void Launcher::chooseMods(const QList<bool>& checked) {
    d->game().btSelectPageOkClick(checked);
}

void Launcher::logError(const QString& text) {
    d->reporter().logError(text);
}

// --- what a front end asks ------------------------------------------------------------------

bool Launcher::signedIn() const {
    return d->controller().state().Auth;
}

bool Launcher::loginSent() const {
    return !d->controller().state().Password.isEmpty();
}

bool Launcher::synchronising() const {
    // The task object stays after its end until the next file list replaces it, so its existence
    // alone does not mean that it runs.
    const SyncTask* sync = d->synchronisation();
    return sync && sync->isRunning();
}

bool Launcher::gameRunning() const {
    return d->game().dosStarted();
}

bool Launcher::updateStarted() const {
    return d->update() != nullptr;
}

QList<Launcher::OfferedBuild> Launcher::publishedBuilds() const {
    const BuildCatalogue& catalogue = d->controller().catalogue();
    const QList<buildrecord::Kind>& kinds = catalogue.publishedKinds();
    const QList<TMinecraftServer>& builds = catalogue.Servers();
    // Placeholders and builds the launcher refuses to start are not offered.
    QList<OfferedBuild> offered;
    // Both lists run in parallel and the loop ends with the shorter. The entry's own index is
    // kept: with a placeholder at 0 and builds at 1 and 2, the result holds two entries with the
    // indexes 1 and 2, which startBuild() expects.
    for (int i = 0; i < kinds.size() && i < builds.size(); ++i)
        if (kinds.at(i) == buildrecord::Kind::Build)
            offered.append({i, builds.at(i)});
    return offered;
}

const QList<TMinecraftServer>& Launcher::offlineBuilds() const {
    return d->controller().catalogue().offline();
}

game::LaunchCommand Launcher::launchCommand() const {
    return d->game().launchCommand();
}

QString Launcher::accountServer() const {
    const StoredSettings& stored = d->config().stored();
    return QStringLiteral("%1:%2").arg(stored.ServerHost).arg(stored.ServerPort);
}

QString Launcher::skinFolder() const {
    return d->config().folders().SkinLocalPath;
}

QString Launcher::settingsFile() const {
    return d->config().folders().ConfigFileName;
}

News& Launcher::news() {
    return d->news();
}

SettingsModel& Launcher::settingsPage() {
    return d->settingsPage();
}
