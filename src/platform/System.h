#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

class QSettings;

// The operating system's own calls that the rest of the launcher needs, one function each, with
// the Linux and the Windows form side by side here and nowhere else.
namespace platform {

// A path for the standard library's file functions. On Windows it goes through UTF-16, never
// through the ANSI code page, which cannot spell every name a player's folder may have.
std::filesystem::path fsPath(const QString& path);

// A path for a C library that takes file names as bytes: UTF-8 on Windows (where libzip reads
// them so), the file system's encoding elsewhere.
QByteArray libraryFileName(const QString& path);

// Why Windows cannot hold a file or folder of this one name, empty when it can: a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension: "aux.txt" opens the device), a
// trailing dot or blank (dropped, so the name turns into another), or a character Windows reserves
// (< > : " | ? * and control characters). Pure, so that Linux tests it as well.
QString windowsNameProblem(QStringView name);
// The same rule where the files are Windows'; empty elsewhere, where any such name is a plain file.
QString localNameProblem(QStringView name);
// Whether the file system takes two names that differ only in letter case for one file.
#ifdef Q_OS_WIN
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr bool kNamesIgnoreCase = false;
#endif

// The path as the system writes it to a player or a child: backslashes on Windows.
QString nativePath(const QString& path);

// Puts the file `from` under the name `to` in one step, replacing a file standing there
// (rename(2); MoveFileEx with replacement on Windows). Fails with the reason in the player's words.
Status replaceFile(const QString& from, const QString& to);

// Removes a file in one call where the system has one; true also when nothing was there.
bool removeFileIfAny(const QString& path);

// The last system call's error (errno, or GetLastError on Windows) in the player's words.
QString lastErrorText();

// The account the launcher runs under.
QString userName();

// The user's part of the system's own settings store under a key such as "Software\Tidewrack":
// the registry (HKEY_CURRENT_USER) on Windows, the desktop's per-user settings files elsewhere.
std::unique_ptr<QSettings> userSettingsStore(const QString& key);

enum class Stream { Input, Error };
// Whether the stream is a terminal (a console on Windows) rather than a pipe or a file.
bool isTerminal(Stream stream);

// A Windows program built for the desktop has no console: the headless front end writes to the
// console of the command prompt that started it, when there is one and its output is not
// redirected already, in binary mode (lines end as the launcher wrote them). Nothing to do
// elsewhere.
void attachParentConsole();

// The arguments after the program's name, as the player typed them (on Windows from the UTF-16
// command line: argv is in the ANSI code page there).
QStringList commandLineArguments(int argc, char* argv[]);

// Echo of the terminal (console) switched off while the object lives, for a password typed in.
class EchoOff final {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct Saved;  // the terminal's (console's) mode before, to put back
    std::unique_ptr<Saved> m_saved;
    bool m_active = false;
};

// A few secret bytes handed to the one child that replaces this launcher after a self-update:
// an anonymous in-memory file (Linux) or pipe (elsewhere) that only that child inherits. open
// returns the channel's number (text for an environment variable), empty when none could be made;
// close drops it again when the child did not start.
QString openHandOver(const QByteArray& bytes);
void closeHandOver();
// Reads and closes the channel the number names; nothing when it is not one of ours (a standard
// stream, not open, unreadable).
std::optional<QByteArray> takeHandOver(const QString& number);

// Java on this system: the program that starts the game without a console window of its own,
// the separator of class-path entries, and where the settings page looks for installed runtimes
// (`roots` and JAVA_HOME).
QString javaProgramName();
QChar classPathSeparator();
QStringList defaultJavaRoots();
QStringList javaCandidates(const QString& javaHome, const QStringList& roots);

// The self-update's swap: `replacement` takes the place of the running `executable`. On Windows
// the running file cannot be written over, so it is renamed aside first (executable + ".old"),
// and put back when the replacement cannot be moved in.
Status replaceExecutable(const QString& replacement, const QString& executable);
// The name a replaced executable was renamed to (Windows); removeReplacedExecutable deletes it,
// trying for up to `waitMs` while the old launcher is still ending.
QString replacedExecutablePath(const QString& executable);
bool removeReplacedExecutable(const QString& executable, int waitMs);
// Runs `executable` with `arguments` in place of this launcher: exec on Linux (the same process,
// so whoever waits on it keeps waiting), a new process on Windows after which this one ends.
// Returns only when that failed, with the reason.
Status restartAs(const QString& executable, const QStringList& arguments);

// Whether the system's package manager owns the executable (Linux: below /usr, not /usr/local).
bool installedBySystemPackage(const QString& executable);
// Whether this process may create and rename files in the folder.
bool folderWritable(const QString& folder);
// Whether a script can finish the swap after the launcher ends (update.sh on Linux). Windows has
// no safe form of it: the update renames the running file aside and starts the new one itself.
#ifdef Q_OS_WIN
inline constexpr bool kUpdateScriptAvailable = false;
#else
inline constexpr bool kUpdateScriptAvailable = true;
#endif

// Quotes one argument the way Windows programs split their command line (backslashes before a
// quote doubled, the quote escaped). Exposed for tests; used for the Windows restart.
QString quoteWindowsArgument(const QString& argument);

}  // namespace platform
