#include "headless/PasswordInput.h"

#include <cstdio>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace headless {

namespace {

// One line of standard input without its line end; nothing when the input ended first.
std::optional<QString> readLine() {
    std::string line;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(char(c));
    if (c == EOF && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString text = QString::fromUtf8(line.data(), qsizetype(line.size()));
    // Overwrite the copy we are done with; the QString is the one that lives on.
    std::fill(line.begin(), line.end(), '\0');
    return text;
}

// Echo off on the terminal for as long as the object lives, whatever path leaves the function.
class EchoOff final {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

}  // namespace

platform::Result<QString> readPassword() {
    if (qEnvironmentVariableIsSet(kPasswordVariable)) {
        const QString password = qEnvironmentVariable(kPasswordVariable);
        qunsetenv(kPasswordVariable);
        if (password.isEmpty())
            return platform::fail(QStringLiteral("%1 is empty").arg(QLatin1String(kPasswordVariable)));
        return password;
    }
    std::optional<QString> line;
    if (isatty(STDIN_FILENO)) {
        std::fputs("Пароль: ", stderr);
        std::fflush(stderr);
        const EchoOff quiet;
        line = readLine();
    } else {
        line = readLine();
    }
    if (!line || line->isEmpty())
        return platform::fail(
            QStringLiteral("no password given (set %1 or type it)").arg(QLatin1String(kPasswordVariable)));
    return *line;
}

}  // namespace headless
