#include "headless/PasswordInput.h"

#include "platform/System.h"

#include <algorithm>
#include <cstdio>
#include <string>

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

}  // namespace

void handOverPassword(const QString& password) {
    if (password.isEmpty())
        return;
    QByteArray bytes = password.toUtf8();
    const QString channel = platform::openHandOver(bytes);
    bytes.fill('\0');
    if (channel.isEmpty())
        return;  // the new launcher asks for the password as at any start
    // From here until the new launcher starts no other child is started.
    qputenv(kPasswordFdVariable, channel.toLatin1());
}

void handOverFailed() {
    platform::closeHandOver();
    qunsetenv(kPasswordFdVariable);
}

std::optional<platform::Result<QString>> takeHandedOverPassword() {
    if (!qEnvironmentVariableIsSet(kPasswordFdVariable))
        return std::nullopt;
    const QString channel = qEnvironmentVariable(kPasswordFdVariable);
    qunsetenv(kPasswordFdVariable);
    const platform::Failure unreadable =
        platform::fail(QStringLiteral("Пароль, переданный обновлённому лаунчеру, не читается (%1).")
                           .arg(QLatin1String(kPasswordFdVariable)));
    std::optional<QByteArray> bytes = platform::takeHandOver(channel);
    if (!bytes)
        return platform::Result<QString>(unreadable);
    const QString password = QString::fromUtf8(*bytes);
    bytes->fill('\0');
    if (password.isEmpty())
        return platform::Result<QString>(unreadable);
    return platform::Result<QString>(password);
}

platform::Result<QString> readPassword() {
    if (qEnvironmentVariableIsSet(kPasswordVariable)) {
        const QString password = qEnvironmentVariable(kPasswordVariable);
        qunsetenv(kPasswordVariable);
        if (password.isEmpty())
            return platform::fail(QStringLiteral("%1 is empty").arg(QLatin1String(kPasswordVariable)));
        return password;
    }
    std::optional<QString> line;
    if (platform::isTerminal(platform::Stream::Input)) {
        std::fputs("Пароль: ", stderr);
        std::fflush(stderr);
        const platform::EchoOff quiet;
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
