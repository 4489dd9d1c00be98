/*
 * Reads an operator's password and stores its hash for one account. readPassword() takes a plain
 * line when input is not a terminal, and otherwise asks twice with echo off. write() checks the
 * login and password and computes the hash before it opens an AccountStore of its own, so refused
 * input never reaches the database.
 */
#include "server/Accounts.h"

#include "server/AccountStore.h"

#include <termios.h>
#include <unistd.h>

namespace server::accounts {

namespace {

// One line without its line end; fails at the end of the input without a line.
platform::Result<QByteArray> readLine(std::FILE* in) {
    QByteArray line;
    for (;;) {
        const int c = std::fgetc(in);
        if (c == EOF) {
            // Input that ends without a newline still yields its last line; only an end with
            // nothing read fails.
            if (line.isEmpty())
                return platform::fail(QStringLiteral("no password on standard input"));
            break;
        }
        if (c == '\n')
            break;
        line.append(char(c));
        if (line.size() > 4096)
            return platform::fail(QStringLiteral("the password line is too long"));
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

platform::Result<QByteArray> askWithoutEcho(const QByteArray& prompt, std::FILE* in) {
    const int fd = fileno(in);
    termios saved{};
    if (tcgetattr(fd, &saved) != 0)
        return platform::fail(QStringLiteral("cannot read the terminal's settings"));
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // With ECHO off, ECHONL still shows the Enter key's newline, so later output starts on a fresh
    // line.
    quiet.c_lflag |= ECHONL;
    std::fputs(prompt.constData(), stderr);
    std::fflush(stderr);
    if (tcsetattr(fd, TCSAFLUSH, &quiet) != 0)
        return platform::fail(QStringLiteral("cannot switch the terminal's echo off"));
    auto line = readLine(in);
    // Restored before the result is looked at, so a failed read also gives the terminal its echo
    // back.
    tcsetattr(fd, TCSAFLUSH, &saved);
    return line;
}

}  // namespace

platform::Result<QByteArray> readPassword(const QString& login, std::FILE* in) {
    if (!isatty(fileno(in)))
        return readLine(in);
    auto first = askWithoutEcho("Password for " + login.toUtf8() + ": ", in);
    if (!first)
        return first;
    auto second = askWithoutEcho("The same password again: ", in);
    if (!second)
        return second;
    if (*first != *second)
        return platform::fail(QStringLiteral("the two passwords differ"));
    return first;
}

platform::Status write(const DatabaseSettings& database,
                       Mode mode,
                       const QString& login,
                       const QByteArray& password,
                       passwords::Cost cost) {
    if (!isValidLogin(login))
        return platform::fail(QStringLiteral("a login is 1 to 32 letters, digits, '_', '-' or '.'"));
    // Latin-1 maps each byte to one character, so a byte above 127 reaches the check as a
    // character above 127.
    if (!passwords::isAcceptable(QString::fromLatin1(password)))
        return platform::fail(
            QStringLiteral("a password is 1 to 128 printable 7-bit characters (the launcher sends no others)"));
    const auto hash = passwords::hash(password, cost);
    if (!hash)
        return platform::fail(hash.error());
    AccountStore store;
    if (auto s = store.open(database); !s)
        return s;
    // Add fails if the login exists in any letter case; SetPassword fails if no row matches the
    // login exactly.
    return mode == Mode::Add ? store.addAccount(login, *hash) : store.setPassword(login, *hash);
}

}  // namespace server::accounts
