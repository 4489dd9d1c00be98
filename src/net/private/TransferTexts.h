#pragma once

#include <QString>

// The reasons a transfer gives, in the player's language. Each is plain text; whoever shows it on
// the error page escapes it.
namespace net::texts {

QString deleteRefused(const QString& target);
QString cannotCreate(const QString& error);
QString writeFailed(const QString& file, const QString& error);
QString tooLarge(qint64 maxBytes);
QString stalled(int stallMs);
// Data came, but less than `usefulBytes` in `stallMs`.
QString trickled(qint64 usefulBytes, int stallMs);
QString shortBody(qint64 received, qint64 declared);
QString wrongRange();
QString rangeRefused();
QString rangesRefused();
QString badRanges(const QString& detail);
QString httpStatus(int status, const QString& phrase);
// libcurl's result code as the player reads it.
QString curlFailure(int code);

}  // namespace net::texts
