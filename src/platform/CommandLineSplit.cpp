/*
 * Splits a command line into arguments in one pass over its characters.
 */
#include "platform/CommandLineSplit.h"

namespace platform {

QStringList splitCommandLine(const QString& line) {
    QStringList args;
    QString current;
    // Separate from current being empty, because "" opens an argument without characters.
    bool inArgument = false;
    bool quoted = false;
    for (const QChar c : line) {
        if (!quoted && (c == u' ' || c == u'\t')) {
            if (inArgument)
                args.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == u'"')
            quoted = !quoted;
        else
            current += c;
    }
    // Adds the last argument, even if its quote was left open.
    if (inArgument)
        args.append(current);
    return args;
}

}  // namespace platform
