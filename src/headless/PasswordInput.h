#pragma once

#include "platform/Result.h"

#include <QString>

#include <optional>

// Where the headless front end gets the password: the environment variable TIDEWRACK_PASSWORD,
// else the terminal with echo switched off, else one line of standard input. The variable is
// removed from the launcher's environment once read, so no child (the game) inherits it; the
// password is never echoed, printed, logged or written.
//
// A self-update replaces the launcher (exec on Linux, a new process on Windows) and the new one must
// log in again with the same password, which it can no longer read from the variable or standard
// input. The old launcher puts it in a channel that only the new one inherits (an anonymous
// in-memory file, or a pipe on Windows: platform::openHandOver), and names the channel (a number,
// never the password) in TIDEWRACK_PASSWORD_FD; the new one reads it, closes it and removes the
// variable before anything else can start a child.
namespace headless {

inline constexpr char kPasswordVariable[] = "TIDEWRACK_PASSWORD";

inline constexpr char kPasswordFdVariable[] = "TIDEWRACK_PASSWORD_FD";

platform::Result<QString> readPassword();

// The password the launcher that exec'd this one handed over; nullopt when there was none. Reads
// and closes the descriptor at once (also when no password is wanted, so that no child inherits
// it) and removes the variable; a descriptor that cannot be read is a reason.
std::optional<platform::Result<QString>> takeHandedOverPassword();

// Just before exec: the password in a descriptor the exec inherits, named in the variable.
// handOverFailed() closes it again when the exec did not happen.
void handOverPassword(const QString& password);
void handOverFailed();

}  // namespace headless
