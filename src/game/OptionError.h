#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Today's Java runtimes refuse options that the command line still carries for old ones
// (-XX:+UseConcMarkSweepGC, -XX:PermSize=... on OpenJDK 17): the JVM prints "Unrecognized VM
// option 'NAME'" and ends at once. This turns such an end into an error page that names the
// option and where on the settings page it comes from.
namespace game {

// A game that ends this soon after its start with the message in its output ended because of it.
inline constexpr int kQuickEndSeconds = 20;

// The error text for the first option the JVM refused, given what the game printed, the arguments
// it was started with and the free-text options; nothing when the output holds no refusal.
std::optional<QString> unrecognizedOptionError(const QString& output,
                                               const QStringList& arguments,
                                               const QString& appKeys);

}  // namespace game
