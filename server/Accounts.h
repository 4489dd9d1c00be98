#pragma once

#include "platform/Result.h"
#include "server/Passwords.h"
#include "server/ServerSettings.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

// The operator's account commands: --add-user and --set-password. The password is read without
// echo on a terminal, else as one line of standard input (for scripts), and only its hash is stored.
namespace server::accounts {

// On a terminal: prompts on standard error, twice, without echo. Otherwise the first line of `in`.
platform::Result<QByteArray> readPassword(const QString& login, std::FILE* in = stdin);

enum class Mode { Add, SetPassword };
platform::Status write(const DatabaseSettings& database,
                       Mode mode,
                       const QString& login,
                       const QByteArray& password,
                       passwords::Cost cost = passwords::Cost::interactive());

}  // namespace server::accounts
