#pragma once

#include "platform/Result.h"

#include <QString>

// Where the headless front end gets the password: the environment variable TIDEWRACK_PASSWORD,
// else the terminal with echo switched off, else one line of standard input. The variable is
// removed from the launcher's environment once read, so no child (the game) inherits it; the
// password is never echoed, printed, logged or written.
namespace headless {

inline constexpr char kPasswordVariable[] = "TIDEWRACK_PASSWORD";

platform::Result<QString> readPassword();

}  // namespace headless
