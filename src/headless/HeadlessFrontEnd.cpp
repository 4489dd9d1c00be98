#include "headless/HeadlessFrontEnd.h"

#include "core/Launcher.h"
#include "headless/PasswordInput.h"
#include "platform/BuildInfo.h"
#include "shell/PlainText.h"
#include "shell/ProgressText.h"

#include "platform/System.h"

#include <QCoreApplication>

#include <cstdio>


using namespace headless;

namespace {

void write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A field of a tab-separated line: one line, no tabs.
QString field(QString text) {
    for (QChar& c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    return text.simplified();
}

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd(Launcher& core, const CommandLine& options, QObject* parent)
    : QObject(parent), m_core(core), m_options(options), m_terminal(platform::isTerminal(platform::Stream::Error)) {
    connect(&core, &Launcher::connecting, this, [this] { status(QStringLiteral("Соединение с сервером…")); });
    connect(&core, &Launcher::connectionFailed, this, &HeadlessFrontEnd::connectionFailed);
    connect(&core, &Launcher::buildListChanged, this, &HeadlessFrontEnd::buildListChanged);
    connect(&core, &Launcher::loginSucceeded, this, [this] {
        status(QStringLiteral("Вход выполнен"));
        if (!m_options.list && m_options.build.isEmpty())
            finish(kDone);
    });
    connect(&core, &Launcher::sessionStarted, this, [this] { m_sessionStarted = true; });
    connect(&core, &Launcher::synchronised, this, [this](const TMinecraftServer& build) {
        // A log of the run, which has one line per file, learns here what came from files held.
        const QString held = fromHeldText(m_pending);
        status(QStringLiteral("Сборка «%1» синхронизирована").arg(field(build.Name)) +
               (held.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(held)));
        // Otherwise the mod selection and the game follow, as offline.
        if (m_options.syncOnly)
            finish(kDone);
    });
    connect(&core, &Launcher::synchronisationFailed, this, [this] { finish(kSynchronisation); });
    connect(&core, &Launcher::loginRefused, this, [this] { finish(kLoginRefused); });
    // Another version: the same verified update as the window's, swapped in place, after which the
    // new launcher goes on in this process with the same arguments.
    core.setUpdateInstall(UpdateSetup::Install::InPlace);
    // The new launcher logs in again, so it gets the password; no other child ever sees it.
    core.setUpdateHandOver([this] { handOverPassword(m_password); }, [] { handOverFailed(); });
    connect(&core, &Launcher::versionMismatch, this, [this](const QString& version) {
        status(QStringLiteral("Сервер работает с другой версией лаунчера (%1, у нас %2); обновление…")
                   .arg(field(version), QLatin1String(buildinfo::kVersion)));
        // The update starts right after this signal when the server names an address.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_core.updateStarted())
                    finish(kSelfUpdate, QStringLiteral("Сервер не назвал адрес новой версии."));
            },
            Qt::QueuedConnection);
    });
    connect(&core, &Launcher::updateFailed, this, [this] { finish(kSelfUpdate); });

    // The game: its ordinary output is the data, the runner's start and end lines are status.
    connect(&core, &Launcher::gameStatus, this, &HeadlessFrontEnd::status);
    connect(&core, &Launcher::gameOutput, this, [this](const QString& text, bool) {
        if (m_lineOpen) {
            write(stderr, QStringLiteral("\n"));
            m_lineOpen = false;
        }
        write(stdout, text);
    });
    connect(&core, &Launcher::gameFinished, this, &HeadlessFrontEnd::gameFinished);
}

void HeadlessFrontEnd::start() {
    m_core.attach(*this);
    if (m_options.offline && !m_options.build.isEmpty()) {
        startOfflineGame();
        return;
    }
    if (m_options.offline) {
        m_core.reportStartProblems();
        m_core.setOffline(true);
        printBuilds(m_core.offlineBuilds(), false);
        finish(kDone);
        return;
    }
    if (!m_options.login.isEmpty()) {
        const platform::Result<QString> password = m_handedOver ? *m_handedOver : readPassword();
        m_handedOver.reset();
        if (!password) {
            finish(kUsage, password.error());
            return;
        }
        m_password = *password;
    }
    m_core.start();
}

void HeadlessFrontEnd::buildListChanged() {
    if (m_finished)
        return;
    if (!m_options.login.isEmpty() && !m_core.signedIn()) {
        if (m_loginSent)
            return;
        m_loginSent = true;
        status(QStringLiteral("Вход…"));
        m_core.login(m_options.login, m_password);
        // With no build to choose the core has shown why and sent nothing.
        if (!m_core.loginSent())
            finish(kLoginRefused);
        return;
    }
    if (m_options.list) {
        QList<TMinecraftServer> builds;
        for (const Launcher::OfferedBuild& offered : m_core.publishedBuilds())
            builds.append(offered.build);
        printBuilds(builds, true);
        finish(kDone);
        return;
    }
    // Online only: offline mode marks the player signed in too, and starts its build on its own.
    if (!m_options.build.isEmpty() && !m_options.offline && m_core.signedIn())
        startRequestedBuild();
}

void HeadlessFrontEnd::startRequestedBuild() {
    if (m_buildStarted)
        return;
    m_buildStarted = true;
    const QList<Launcher::OfferedBuild> builds = m_core.publishedBuilds();
    const Launcher::OfferedBuild* found = nullptr;
    // The name as --list prints it first, then the folder name.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (const Launcher::OfferedBuild& offered : builds) {
            const TMinecraftServer& b = offered.build;
            const bool same = pass == 0 ? (b.Name == m_options.build || field(b.Name) == m_options.build)
                                        : b.internalName == m_options.build;
            if (same) {
                found = &offered;
                break;
            }
        }
    }
    if (!found) {
        finish(kUsage,
               QStringLiteral("Сборка «%1» не найдена; --list показывает доступные.").arg(field(m_options.build)));
        return;
    }
    status(QStringLiteral("Синхронизация сборки «%1»…").arg(field(found->build.Name)));
    m_core.startBuild(found->index);
    // A build the launcher refuses to start has been explained through the reporter.
    if (!m_sessionStarted)
        finish(kSynchronisation);
}

void HeadlessFrontEnd::startOfflineGame() {
    m_core.reportStartProblems();
    if (!m_options.login.isEmpty())
        m_core.setLoginText(m_options.login);
    m_core.setOffline(true);
    const QList<TMinecraftServer>& builds = m_core.offlineBuilds();
    int index = -1;
    for (int i = 0; i < builds.size() && index < 0; ++i)
        if (builds.at(i).Name == m_options.build)
            index = i;
    for (int i = 0; i < builds.size() && index < 0; ++i)
        if (builds.at(i).internalName == m_options.build)
            index = i;
    if (index < 0) {
        finish(kGameStart, QStringLiteral("На диске нет сборки «%1»; --offline --list покажет, какие есть.")
                               .arg(field(m_options.build)));
        return;
    }
    status(QStringLiteral("Сборка %1").arg(field(builds.at(index).Name)));
    m_core.startBuild(index);
    // A build that cannot be started has been refused with its reason before any mod page.
    if (!m_core.gameRunning() && !m_finished)
        finish(kGameStart);
}

void HeadlessFrontEnd::showModSelection(const QStringList& mods, const QList<bool>& checked) {
    if (m_finished)
        return;
    if (m_options.printLaunchCommand) {
        printLaunchCommand();
        return;
    }
    QList<bool> chosen = checked;
    if (m_options.modsGiven) {
        chosen = QList<bool>(mods.size(), false);
        for (const QString& name : m_options.mods) {
            qsizetype found = -1;
            for (qsizetype i = 0; i < mods.size() && found < 0; ++i)
                if (mods.at(i).compare(name, Qt::CaseInsensitive) == 0 ||
                    mods.at(i).compare(name + QStringLiteral(".dis"), Qt::CaseInsensitive) == 0)
                    found = i;
            if (found < 0) {
                finish(kUsage,
                       QStringLiteral("У сборки нет дополнительного мода «%1»; есть: %2")
                           .arg(field(name), mods.isEmpty() ? QStringLiteral("—") : mods.join(QStringLiteral(", "))));
                return;
            }
            chosen[found] = true;
        }
    }
    QStringList on;
    for (qsizetype i = 0; i < mods.size(); ++i)
        if (chosen.value(i))
            on.append(mods.at(i));
    if (!mods.isEmpty())
        status(QStringLiteral("Дополнительные моды: %1")
                   .arg(on.isEmpty() ? QStringLiteral("нет") : on.join(QStringLiteral(", "))));
    // The page's "OK", once the handler that showed the page has returned.
    QMetaObject::invokeMethod(
        this, [this, chosen] { m_core.chooseMods(chosen); }, Qt::QueuedConnection);
}

void HeadlessFrontEnd::printLaunchCommand() {
    const game::LaunchCommand c = m_core.launchCommand();
    QString text = c.program + u'\n' + c.params + u'\n';
    for (const QString& a : c.arguments)
        text += a + u'\n';
    write(stdout, text);
    finish(kDone);
}

void HeadlessFrontEnd::gameFinished(bool ran, quint32 exitValue) {
    // The exit status of a process holds 8 bits. A terminal shows no exit status, so a crash
    // (a signal shows as 128 and its number) gets a line of its own.
    if (ran) {
        if (exitValue != 0)
            status(QStringLiteral("Игра завершилась с ошибкой (код %1).").arg(exitValue));
        finish(int(qMin<quint32>(exitValue, 255)));
    }
    else
        finish(kGameStart);
}

void HeadlessFrontEnd::printBuilds(const QList<TMinecraftServer>& builds, bool online) {
    for (const TMinecraftServer& b : builds) {
        const QString online_ = online ? field(b.OnlineCount) : QStringLiteral("-");
        write(stdout,
              QStringLiteral("%1\t%2\t%3\t%4\n")
                  .arg(field(b.Name), QString::number(b.clVersion), online_.isEmpty() ? QStringLiteral("0") : online_,
                       field(htmlToPlainText(b.description))));
    }
}

void HeadlessFrontEnd::connectionFailed() {
    // The attempts are those of reaching the server for the next step. A synchronisation or a
    // game under way does not need the server until it is back (a restart), so meanwhile the
    // launcher goes on trying, as the window does, and logs in again by itself.
    if (m_core.synchronising() || m_core.gameRunning())
        return;
    if (++m_failedConnections < m_options.connectAttempts)
        return;
    finish(kConnection, QStringLiteral("Не удалось соединиться с сервером %1 (попыток: %2).")
                            .arg(m_core.accountServer())
                            .arg(m_failedConnections));
}

void HeadlessFrontEnd::showError(const QString& text) {
    status(htmlToPlainText(text));
}

void HeadlessFrontEnd::showProgress(const TaskProgress& p) {
    m_pending = p;
    if (!m_terminal) {
        // One plain line per file, so a log of the run reads top to bottom.
        if (p.item.isEmpty() || p.item == m_lastItem)
            return;
        m_lastItem = p.item;
        QString line = QStringLiteral("%1 %2/%3 %4").arg(p.action).arg(p.itemNumber).arg(p.itemCount).arg(p.item);
        if (p.itemBytesTotal > 0)
            line += QStringLiteral(" (%1)").arg(FormatSize(quint64(p.itemBytesTotal)).trimmed());
        write(stderr, line + u'\n');
        return;
    }
    // A terminal gets one line rewritten in place: at once when the step or the file changes,
    // otherwise (a count in the step's text, bytes) a few times a second at most. A state held back
    // is drawn before the next status line, so the line ends on the task's last state.
    const QString step = p.action.section(QStringLiteral(" ("), 0, 0);
    const bool changed = step != m_lastAction || p.item != m_lastItem;
    if (!changed && m_lastDraw.isValid() && m_lastDraw.elapsed() < 100) {
        m_drawPending = true;
        return;
    }
    m_lastAction = step;
    m_lastItem = p.item;
    drawProgress();
}

void HeadlessFrontEnd::drawProgress() {
    m_drawPending = false;
    m_lastDraw.start();
    write(stderr, QStringLiteral("\r\x1b[K") + progressLine(m_pending));
    m_lineOpen = true;
}

void HeadlessFrontEnd::status(const QString& line) {
    if (m_drawPending)
        drawProgress();
    if (m_lineOpen) {
        write(stderr, QStringLiteral("\n"));
        m_lineOpen = false;
    }
    write(stderr, line + u'\n');
}

void HeadlessFrontEnd::finish(int code, const QString& message) {
    if (m_finished)
        return;
    m_finished = true;
    if (!message.isEmpty())
        status(message);
    // Queued: the work may end before the event loop has started.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}
