#pragma once

#include <QList>
#include <QString>

#include <optional>

// The game's console protocol: the game prints marker texts on its standard output and the
// launcher answers on the game's standard input, or forwards a server identifier with the
// player's session to the account server. Markers are searched anywhere in a chunk (exact letter
// case); the tests are independent, so a chunk holding several markers gets every answer, in the
// order of the table.
namespace relay {

// The session values at the moment a marker arrives.
struct Identity {
    QString Login;
    QString session;
    QString md5;
};

struct Answer {
    enum class To { Game, Server };
    To to;
    QString text;  // a line for the game (without its line end), or a command for the account server

    bool operator==(const Answer&) const = default;
};

// The answers one chunk asks for, in table order:
//   "Start game dj"        -> Login to the game
//   "Start session dj"     -> session to the game
//   "Start md5 dj"         -> md5 to the game
//   "Start serverid dj"    -> an empty line to the game
//   "Start checkserver dj" -> "checkserver<::>Login<::>session<::>md5<::>id" to the server
//   "Start joinserver dj"  -> "joinserver<::>..." likewise
// A server marker whose chunk yields no identifier sends nothing.
QList<Answer> answersFor(const QString& chunk, const Identity& who);

// The server identifier of a chunk: piece 1 of the chunk cut at every "dj" (the text after the
// first "dj" up to the next one or the end), less the line end the game's line carries: CR LF,
// or a lone LF as a game on this platform prints it; a piece that ends in neither loses its last
// two characters, as the protocol always assumed CR LF there (empty when shorter). Nothing when
// the chunk has no piece 1.
std::optional<QString> serverId(const QString& chunk);

// Ordinary game output: a chunk that mentions neither " dj" nor "Start " anywhere. Only such
// chunks go to the build's console log and make the console memo visible.
bool isOrdinary(const QString& chunk);

}  // namespace relay
