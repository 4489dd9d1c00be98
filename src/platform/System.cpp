/*
 * Gives the launcher one function for each operating system service it needs, with the Windows or
 * POSIX body chosen at compile time. The functions stand mostly alone, except those of a
 * self-update, which build on each other. There replaceExecutable swaps the program file,
 * openHandOver puts a few bytes into an inheritable channel, and restartAs starts the new program.
 * The new process reads the bytes with takeHandOver, given the channel's number, and clears the
 * old file with removeReplacedExecutable. The open channel is held in one file-level variable
 * without a lock, so one exists at a time and the hand-over calls must not overlap. If restartAs
 * returns, closeHandOver releases the channel.
 */
#include "platform/System.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef Q_OS_WIN
#include "platform/WindowsApi.h"
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <termios.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif
#endif

namespace platform {

#ifdef Q_OS_WIN
namespace {

std::wstring wide(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Codes with an errno counterpart go through systemErrorText, so the same failure reads the same
// on both systems. The rest get Windows' own message text.
QString windowsErrorText(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return systemErrorText(ENOENT);
        case ERROR_ACCESS_DENIED:
            return systemErrorText(EACCES);
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return systemErrorText(EBUSY);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return systemErrorText(ENOSPC);
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return systemErrorText(EEXIST);
        case ERROR_WRITE_PROTECT:
            return systemErrorText(EROFS);
        case ERROR_FILENAME_EXCED_RANGE:
            return systemErrorText(ENAMETOOLONG);
        default:
            break;
    }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast of a pointer's address; LocalFree must release it. No arguments are
    // passed for placeholders in a message, so inserts have to be ignored.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // System messages end in a line break, which trimmed() removes so the text can stand inside a
    // longer sentence. With no message for the code, the number itself is shown.
    QString words = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("ошибка %1").arg(code);
    if (text)
        LocalFree(text);
    return words;
}

// The reading end that waits for the next process, or null when no channel is open.
HANDLE handedOver = nullptr;

}  // namespace
#else
namespace {
// The descriptor that waits for the exec, or -1 when there is none; 0 cannot mean "none" because
// it is a valid descriptor.
int handedOver = -1;
}  // namespace
#endif

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QByteArray libraryFileName(const QString& path) {
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

// Expects a single path component: slash and backslash are not among the characters tested. The
// first rule that matches gives the reason, and an empty name gives none.
QString windowsNameProblem(QStringView name) {
    if (name.isEmpty())
        return {};
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c))
            return QStringLiteral("символ, недопустимый в имени файла Windows");
    }
    if (name.endsWith(u'.') || name.endsWith(u' '))
        return QStringLiteral("точка или пробел в конце имени");
    // The device names hold with any extension and with blanks before it ("con .txt").
    const QStringView stem = name.left(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.')).trimmed();
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    // The whole stem must match, so "console.txt" passes while "Aux.txt" is caught.
    bool device = devices.contains(stem.toString(), Qt::CaseInsensitive);
    // Exactly four characters with a last digit from 1 to 9: "lpt3.log" has the stem "lpt3" and is
    // a device, while "COM0" and "COM10" are ordinary names.
    if (!device && stem.size() == 4 && (stem.startsWith(u"COM", Qt::CaseInsensitive) ||
                                        stem.startsWith(u"LPT", Qt::CaseInsensitive)))
        device = stem.at(3) >= u'1' && stem.at(3) <= u'9';
    if (device)
        return QStringLiteral("имя устройства Windows");
    return {};
}

QString localNameProblem(QStringView name) {
#ifdef Q_OS_WIN
    return windowsNameProblem(name);
#else
    Q_UNUSED(name)
    return {};
#endif
}

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Neither form copies data, so both names must lie on the same volume; a move across volumes fails
// and leaves `from` where it was.
Status replaceFile(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return {};
    return fail(windowsErrorText(GetLastError()));
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return {};
    return fail(systemErrorText(errno));
#endif
}

// A missing file counts as removed, and so does a path whose parent is missing. On POSIX, ENOTDIR
// means that a parent is itself a file, so nothing can stand below it.
bool removeFileIfAny(const QString& path) {
#ifdef Q_OS_WIN
    if (DeleteFileW(wide(path).c_str()))
        return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
#else
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT || errno == ENOTDIR)
        return true;
#endif
    // The direct call failed for another reason, so Qt gets a second try. exists() follows links
    // and is false for a dangling one, which is why isSymLink() is asked as well.
    const QFileInfo existing(path);
    return !(existing.exists() || existing.isSymLink()) || QFile::remove(path);
}

// Call it straight after the failed call: the error is a single per-thread value that any later
// system call may overwrite.
QString lastErrorText() {
#ifdef Q_OS_WIN
    return windowsErrorText(GetLastError());
#else
    return systemErrorText(errno);
#endif
}

QString userName() {
#ifdef Q_OS_WIN
    wchar_t name[257];
    DWORD size = DWORD(std::size(name));
    // On success the size includes the terminating null, hence size - 1; a size of 1 would be an
    // empty name and falls through to the environment variable.
    if (GetUserNameW(name, &size) && size > 1)
        return QString::fromWCharArray(name, int(size - 1));
    return qEnvironmentVariable("USERNAME");
#else
    // getpwuid returns storage that a later call may overwrite, so the name is copied into a
    // QString at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
#endif
}

std::unique_ptr<QSettings> userSettingsStore(const QString& key) {
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\") + key, QSettings::NativeFormat);
#else
    // The key serves as the organization name here, with its backslashes turned round:
    // "Software\Tidewrack" is passed as "Software/Tidewrack". The copy is needed because replace()
    // changes the string in place.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString(key).replace(u'\\', u'/'));
#endif
}

bool isTerminal(Stream stream) {
#ifdef Q_OS_WIN
    const HANDLE h = GetStdHandle(stream == Stream::Input ? STD_INPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so a pipe or file fails here and counts as
    // no terminal.
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
#else
    return ::isatty(stream == Stream::Input ? STDIN_FILENO : STDERR_FILENO) != 0;
#endif
}

void attachParentConsole() {
#ifdef Q_OS_WIN
    // Lines are written as they are, as on Linux: text mode would turn the game's own CR LF into
    // CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A stream that is redirected already (a pipe, a file) is kept as it is.
    const auto missing = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return !h || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
    };
    // All three are asked before attaching, so the answers describe the streams as this process
    // received them.
    const bool noOut = missing(STD_OUTPUT_HANDLE), noErr = missing(STD_ERROR_HANDLE), noIn = missing(STD_INPUT_HANDLE);
    // Attaching fails when the parent has no console or this process already has one; the streams
    // then stay as they are.
    if (!(noOut || noErr || noIn) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // Unbuffered, so that each piece of text shows in the prompt's window at once instead of
    // waiting for a full buffer.
    if (noOut && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (noErr && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    if (noIn)
        (void)std::freopen("CONIN$", "r", stdin);  // no console input: the password then comes from the variable
#endif
}

QStringList commandLineArguments(int argc, char* argv[]) {
    QStringList args;
#ifdef Q_OS_WIN
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    int count = 0;
    // The result is one block holding both the pointers and the strings, so a single LocalFree
    // releases it. Word 0 is the program and is skipped, as argv[0] is in the other form; if
    // splitting fails the list is empty.
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words) {
        for (int i = 1; i < count; ++i)
            args.append(QString::fromWCharArray(words[i]));
        LocalFree(words);
    }
#else
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
#endif
    return args;
}

#ifdef Q_OS_WIN
struct EchoOff::Saved {
    DWORD mode = 0;
};

// When standard input is no console, reading the mode fails, m_active stays false and the object
// does nothing. Only the echo bit is cleared, so line editing goes on working.
EchoOff::EchoOff() : m_saved(std::make_unique<Saved>()) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(in, &m_saved->mode))
        return;
    m_active = SetConsoleMode(in, m_saved->mode & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
}

// Restores the saved mode only if the constructor really changed it; otherwise m_saved may hold no
// mode that was ever read.
EchoOff::~EchoOff() {
    if (!m_active)
        return;
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), m_saved->mode);
    // The typed line's end was not echoed either.
    std::fputc('\n', stderr);
}
#else
struct EchoOff::Saved {
    termios mode{};
};

// Without a terminal tcgetattr fails and the object stays inactive. ECHONL still echoes the line
// end while ECHO is off, so this destructor need not print one. TCSAFLUSH drops input typed but
// not yet read, here and again on restoring.
EchoOff::EchoOff() : m_saved(std::make_unique<Saved>()) {
    if (tcgetattr(STDIN_FILENO, &m_saved->mode) != 0)
        return;
    termios quiet = m_saved->mode;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

EchoOff::~EchoOff() {
    if (m_active)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved->mode);
}
#endif

// Writes all the bytes before any reader exists, then leaves the reading side open for the child.
// A channel still open from an earlier call is closed first. On failure nothing stays open and the
// result is empty.
QString openHandOver(const QByteArray& bytes) {
    closeHandOver();
#ifdef Q_OS_WIN
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // Nobody reads yet, so a write larger than the pipe's buffer would block for good. The
    // requested size therefore exceeds the content: 100 bytes ask for 4196.
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, DWORD(bytes.size() + 4096)))
        return {};
    // Only the reading end is inherited, and only by the process restartAs starts.
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    DWORD wrote = 0;
    const bool whole = WriteFile(writeEnd, bytes.constData(), DWORD(bytes.size()), &wrote, nullptr) &&
                       wrote == DWORD(bytes.size());
    // With the last writing end closed, the reader gets the bytes and then the end of the data; an
    // open one would keep it waiting.
    CloseHandle(writeEnd);
    if (!whole) {
        CloseHandle(readEnd);
        return {};
    }
    handedOver = readEnd;
    // An inherited handle has the same value in the child, so the number alone is enough to find
    // it there.
    return QString::number(quintptr(readEnd));
#else
    int fd = -1;
#ifdef Q_OS_LINUX
    // Created close-on-exec, so a program started meanwhile does not inherit it; the flag is
    // cleared once the content is complete. The position must go back to the start after writing,
    // because the child shares it and would otherwise read nothing.
    fd = memfd_create("tidewrack-handover", MFD_CLOEXEC);
    if (fd >= 0) {
        qsizetype done = 0;
        // write() may take only part of the bytes, so the loop goes on from where the last call
        // stopped.
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0) {
                ::close(fd);
                return {};
            }
            done += n;
        }
        ::lseek(fd, 0, SEEK_SET);
    }
#else
    int ends[2];
    if (::pipe(ends) == 0) {
        // Nobody reads until the exec, so the bytes have to fit into the pipe's buffer. A short
        // write counts as failure, and the reading end is then closed too.
        const bool whole = ::write(ends[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::close(ends[1]);
        if (whole)
            fd = ends[0];
        else
            ::close(ends[0]);
    }
#endif
    if (fd < 0)
        return {};
    // Inherited by the exec that follows, by nothing started before it.
    ::fcntl(fd, F_SETFD, 0);
    handedOver = fd;
    return QString::number(fd);
#endif
}

// May be called at any time, also twice. Resetting the variable matters because a closed number
// can be reused, and a second close would then hit something unrelated.
void closeHandOver() {
#ifdef Q_OS_WIN
    if (handedOver)
        CloseHandle(handedOver);
    handedOver = nullptr;
#else
    if (handedOver >= 0)
        ::close(handedOver);
    handedOver = -1;
#endif
}

// Empties the channel and closes it, so a number can be taken once. No value means that the number
// was refused, in which case nothing is closed; an empty array means that the channel was accepted
// but gave no bytes.
std::optional<QByteArray> takeHandOver(const QString& number) {
    bool ok = false;
    QByteArray bytes;
    char buffer[256];
#ifdef Q_OS_WIN
    const quintptr value = number.toULongLong(&ok);
    const HANDLE h = reinterpret_cast<HANDLE>(value);
    // The standard streams are never the hand-over.
    if (!ok || !value || h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
        h == GetStdHandle(STD_ERROR_HANDLE) || GetFileType(h) != FILE_TYPE_PIPE)
        return std::nullopt;
    DWORD n = 0;
    // ReadFile fails once the pipe is drained and its writer closed, which ends the loop normally.
    // The size is checked before each read of up to 256 bytes, so the result can exceed 65536 by
    // at most 255.
    while (bytes.size() < 65536 && ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, qsizetype(n));
    CloseHandle(h);
    // When the same process opened and took the channel, the variable is cleared so that
    // closeHandOver does not close the handle again.
    if (handedOver == h)
        handedOver = nullptr;
#else
    const int fd = number.toInt(&ok);
    // F_GETFD changes nothing and fails on a descriptor that is not open, which makes it a
    // harmless test.
    if (!ok || fd <= STDERR_FILENO || ::fcntl(fd, F_GETFD) < 0)
        return std::nullopt;
    ssize_t n;
    while (bytes.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    if (handedOver == fd)
        handedOver = -1;
#endif
    std::fill(std::begin(buffer), std::end(buffer), '\0');
    return bytes;
}

QString javaProgramName() {
#ifdef Q_OS_WIN
    return QStringLiteral("javaw.exe");
#else
    return QStringLiteral("java");
#endif
}

QChar classPathSeparator() {
#ifdef Q_OS_WIN
    return u';';
#else
    return u':';
#endif
}

QStringList defaultJavaRoots() {
#ifdef Q_OS_WIN
    // The 64-bit program-files folder first, then the one this process sees.
    QStringList roots;
    const QString pf64 = qEnvironmentVariable("ProgramW6432");
    if (!pf64.isEmpty())
        roots << QDir::fromNativeSeparators(pf64);
    const QString pf = programFilesFolder();
    // In a 64-bit process both normally name the same folder; the comparison ignores case, as
    // Windows paths do, so it is listed once.
    if (!roots.contains(pf, Qt::CaseInsensitive))
        roots << pf;
    return roots;
#else
    return {QStringLiteral("/usr/lib/jvm")};
#endif
}

// Only builds paths, JAVA_HOME's first, without checking that the programs exist. A runtime
// reached both through JAVA_HOME and a root appears twice.
QStringList javaCandidates(const QString& javaHome, const QStringList& roots) {
    QStringList out;
    const QString program = QStringLiteral("/bin/") + javaProgramName();
    if (!javaHome.isEmpty()) {
        QString home = QDir::fromNativeSeparators(javaHome);
        // Trailing slashes go so that the joined path has no double one: "C:\Java\jre8\" gives
        // "C:/Java/jre8/bin/javaw.exe". The size check keeps a lone "/" from becoming empty.
        while (home.size() > 1 && home.endsWith(u'/'))
            home.chop(1);
        out << home + program;
    }
    for (const QString& root : roots) {
        if (root.isEmpty())
            continue;
#ifdef Q_OS_WIN
        // The runtimes of the Java installers of their day, by major version.
        const QString base = root.endsWith(u'/') ? root : root + u'/';
        // Four candidates for each root, such as "C:/Program Files/Java/jre8/bin/javaw.exe".
        for (int n = 6; n <= 9; ++n)
            out << base + QStringLiteral("Java/jre%1").arg(n) + program;
#else
        const QDir dir(root);
        // Each subfolder is taken as one runtime, in name order; a missing root simply lists
        // nothing.
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            out << dir.filePath(name) + program;
#endif
    }
    return out;
}

QString replacedExecutablePath(const QString& executable) {
    return executable + QStringLiteral(".old");
}

Status replaceExecutable(const QString& replacement, const QString& executable) {
#ifdef Q_OS_WIN
    const QString aside = replacedExecutablePath(executable);
    // A leftover from an update whose old launcher could not be removed goes first.
    if (!removeFileIfAny(aside))
        return fail(QStringLiteral("%1: %2").arg(nativePath(aside), lastErrorText()));
    // Windows lets a running program's file be renamed, not written over or deleted.
    if (const Status moved = replaceFile(executable, aside); !moved)
        return fail(QStringLiteral("%1: %2").arg(nativePath(executable), moved.error()));
    if (const Status placed = replaceFile(replacement, executable); !placed) {
        // Without this step no program would stand under the launcher's name, and the player could
        // not start it again.
        const Status back = replaceFile(aside, executable);
        Q_UNUSED(back)  // the reason the player sees is the first one
        return fail(QStringLiteral("%1: %2").arg(nativePath(executable), placed.error()));
    }
    return {};
#else
    // The rename swaps only the directory entry; the running process keeps its old file until it
    // ends, so nothing has to be moved aside.
    return replaceFile(replacement, executable);
#endif
}

// Blocks the calling thread while it waits. A `waitMs` of 0 still makes one attempt, since the
// deadline is checked after trying; -1 would make a QDeadlineTimer that never expires.
bool removeReplacedExecutable(const QString& executable, int waitMs) {
    const QString aside = replacedExecutablePath(executable);
    if (!QFileInfo::exists(aside))
        return true;
    // The old launcher is ending while the new one starts: its file is free a moment later.
    QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (removeFileIfAny(aside))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

// Judges by the path's text alone; cleanPath resolves ".." but follows no links. The added slash
// keeps "/usrdata/x" from matching "/usr": "/usr/bin/x" is true, "/usr/local/bin/x" false.
bool installedBySystemPackage(const QString& executable) {
#ifdef Q_OS_WIN
    Q_UNUSED(executable)
    return false;
#else
    const QString path = QDir::cleanPath(executable);
    const auto below = [&path](const QString& folder) { return path.startsWith(folder + u'/'); };
    return below(QStringLiteral("/usr")) && !below(QStringLiteral("/usr/local"));
#endif
}

bool folderWritable(const QString& folder) {
#ifdef Q_OS_WIN
    // A file made and removed again is the one answer that holds for every kind of permission.
    const QString probe = folder + QStringLiteral("/.tidewrack-write-test");
    // FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle closes, and CREATE_ALWAYS lets
    // the test work even if a file of that name exists.
    const HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
#else
    // Creating or renaming an entry needs write permission on the folder, and reaching it needs
    // search permission (X_OK).
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#endif
}

QString quoteWindowsArgument(const QString& argument) {
    // An argument without blanks or quotes goes unchanged, backslashes included. An empty one must
    // be quoted, or it would vanish from the command line.
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[ \t\n\v\"]"))))
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        // What a backslash means depends on what follows the run, so the run is only counted until
        // the next other character or the end.
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: one backslash
        // and a quote become three backslashes and a quote. Before any other character the run is
        // written as it stood.
        if (c == u'"')
            out += QString(backslashes * 2 + 1, u'\\');
        else
            out += QString(backslashes, u'\\');
        backslashes = 0;
        out += c;
    }
    out += QString(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

Status restartAs(const QString& executable, const QStringList& arguments) {
    // Neither execv nor TerminateProcess writes out the C streams' buffers, so pending output
    // would be lost without this.
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    QString line = quoteWindowsArgument(nativePath(executable));
    for (const QString& a : arguments)
        line += u' ' + quoteWindowsArgument(a);
    std::wstring program = wide(executable);
    // CreateProcessW may write into its command line, so it gets this string's own modifiable
    // buffer.
    std::wstring commandLine = line.toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The new launcher writes where this one did (a script's pipes, the prompt's console).
    const auto inheritable = [](DWORD which) {
        HANDLE copy = nullptr;
        const HANDLE h = GetStdHandle(which);
        if (h && h != INVALID_HANDLE_VALUE)
            DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
        return copy;
    };
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    if (startup.hStdInput || startup.hStdOutput || startup.hStdError)
        startup.dwFlags |= STARTF_USESTDHANDLES;
    PROCESS_INFORMATION info{};
    // Handles are inherited so that the password's channel (and the console's streams) reach it.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        return fail(lastErrorText());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // Ended the way exec leaves the old image behind: nothing of this process runs on.
    TerminateProcess(GetCurrentProcess(), 0);
    return fail(lastErrorText());
#else
    // The first word is both the file to run and the new program's argv[0]. Arguments use the
    // local 8-bit encoding because commandLineArguments decodes them with fromLocal8Bit.
    std::vector<QByteArray> words{QFile::encodeName(executable)};
    for (const QString& a : arguments)
        words.push_back(a.toLocal8Bit());
    // These pointers lead into the byte arrays of `words`, which must stay alive and unchanged
    // until execv.
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(words.front().constData(), argv.data());
    // Reached only when execv failed, since on success it does not return.
    return fail(systemErrorText(errno));
#endif
}

}  // namespace platform
