#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The files a transfer leaves on disk: its part and, beside it, the note of the server's version the
// part belongs to. Used on the engine's worker only.
namespace net::parts {

// What identifies the server's version of a part.
struct PartNote {
    QString address;
    qint64 size = -1;
    QByteArray etag;
    QByteArray lastModified;

    bool usable() const { return size > 0 && (!strongEtag().isEmpty() || !lastModified.isEmpty()); }
    // A weak ETag may not guard a range.
    QByteArray strongEtag() const { return etag.startsWith("W/") ? QByteArray() : etag; }
    QByteArray ifRange() const { return strongEtag().isEmpty() ? lastModified : strongEtag(); }
};

// `present`: whether a note lies there at all, usable or not.
PartNote readNote(const QString& target, bool& present);
bool writeNote(const QString& target, const PartNote& note);

// Writes all of `data`, or fails with the system's reason in the file's error string.
bool writeWhole(QFile& file, const char* data, qint64 size);

}  // namespace net::parts
