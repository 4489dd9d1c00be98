#pragma once

#include <QString>

namespace config {

// What became of a settings file that holds what no settings file holds.
struct SetAside {
    QString notice;         // for the player; empty when the file was fine or missing
    bool writable = true;   // false: the file could not be moved aside and must not be written over
};

// A settings file of binary bytes (a torn write, a disk error, another program's file under our
// name) or of text without a single section would be read as empty, and every save would append
// the defaults to it for ever. Such a file is moved to "<path>.bad" (".bad.2", ... when that is
// taken) so that the next save starts a fresh file while the player keeps the bytes. A file that is
// merely cut short still has its sections and is read as far as it goes; it is left where it is.
// `what` names the file for the player ("Файл настроек").
SetAside setAsideUnreadable(const QString& path, const QString& what);

}  // namespace config
