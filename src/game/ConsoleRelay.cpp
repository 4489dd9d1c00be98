/*
 * Works out the replies to one chunk of game output but sends nothing: the caller delivers the
 * returned list in order. The tests all look at the same chunk, and a server command also needs an
 * identifier cut from it. Nothing is remembered between calls, so each chunk is judged alone.
 */
#include "game/ConsoleRelay.h"

#include "wire/Commands.h"

namespace relay {

std::optional<QString> serverId(const QString& chunk) {
    const QStringList pieces = commands::SplitFields(QStringLiteral("dj"), chunk);
    if (pieces.size() < 2)
        return std::nullopt;
    QString id = pieces.at(1);
    // CR LF is tested first because it also ends in LF: "42\r\n" and "42\n" both give "42", while
    // "4217" without a line end loses "17".
    if (id.endsWith(QLatin1String("\r\n")) || !id.endsWith(u'\n'))
        id.chop(qMin<qsizetype>(2, id.size()));
    else
        id.chop(1);
    return id;
}

QList<Answer> answersFor(const QString& chunk, const Identity& who) {
    QList<Answer> out;
    const auto game = [&](const char* marker, const QString& line) {
        if (chunk.contains(QLatin1String(marker)))
            out.append({Answer::To::Game, line});
    };
    game("Start game dj", who.Login);
    game("Start session dj", who.session);
    game("Start md5 dj", who.md5);
    game("Start serverid dj", QString());
    const auto server = [&](const char* marker, const QString& command) {
        if (!chunk.contains(QLatin1String(marker)))
            return;
        if (const std::optional<QString> id = serverId(chunk))
            out.append({Answer::To::Server, commands::join(command, {who.Login, who.session, who.md5, *id})});
    };
    server("Start checkserver dj", QStringLiteral("checkserver"));
    server("Start joinserver dj", QStringLiteral("joinserver"));
    return out;
}

bool isOrdinary(const QString& chunk) {
    return !chunk.contains(QLatin1String(" dj")) && !chunk.contains(QLatin1String("Start "));
}

}  // namespace relay
