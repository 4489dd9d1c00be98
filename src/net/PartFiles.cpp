#include "net/private/PartFiles.h"

#include "net/TransferEngine.h"

#include <QFileInfo>
#include <QList>


namespace net {

QString partPath(const QString& target) {
    return target + QStringLiteral(".part");
}

QString partNotePath(const QString& target) {
    return target + QStringLiteral(".part.meta");
}

void discardPart(const QString& target) {
    QFile::remove(partPath(target));
    QFile::remove(partNotePath(target));
}

namespace parts {

PartNote readNote(const QString& target, bool& present) {
    PartNote note;
    QFile f(partNotePath(target));
    present = f.open(QIODevice::ReadOnly);
    if (!present || f.size() > 8192)
        return note;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "address")
            note.address = QString::fromUtf8(value);
        else if (key == "size")
            note.size = value.toLongLong();
        else if (key == "etag")
            note.etag = value;
        else if (key == "last-modified")
            note.lastModified = value;
    }
    return note;
}

bool writeNote(const QString& target, const PartNote& note) {
    QFile f(partNotePath(target));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text = "address=" + note.address.toUtf8() + "\nsize=" + QByteArray::number(note.size) +
                            "\netag=" + note.etag + "\nlast-modified=" + note.lastModified + "\n";
    return f.write(text) == text.size();
}

// A write the disk can take only part of returns the part without an error (the system wrote what
// fitted), which would leave the player with "Unknown error"; writing the rest fails with the
// system's own reason (no space left, quota exceeded) in the file's error string.
bool writeWhole(QFile& file, const char* data, qint64 size) {
    qint64 done = 0;
    while (done < size) {
        const qint64 wrote = file.write(data + done, size - done);
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

}  // namespace parts
}  // namespace net
