/*
 * Keeps a download in a part file beside its target, with a small text note saying which version
 * of which address the part's bytes belong to. open() resumes a part only when that note matches,
 * digestInto() runs the kept bytes through the digest, write() adds new ones, and then commit()
 * renames the part onto the target or leave() keeps or discards it. m_noteOnDisk tracks whether
 * the note file exists, so that a note is not left describing bytes it does not belong to.
 */
#include "net/private/PartFile.h"

#include "net/TransferEngine.h"
#include "platform/FileMD5.h"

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

// The flag present says that a note file could be opened, even if its content is of no use, so
// open() knows there is one to remove.
PartNote readNote(const QString& target, bool& present) {
    PartNote note;
    QFile f(partNotePath(target));
    present = f.open(QIODevice::ReadOnly);
    if (!present || f.size() > 8192)
        return note;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // Only the first equals sign splits the line: "address=a?b=1" gives the key "address" and
        // the value "a?b=1". Lines without a key and unknown keys are skipped.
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

}  // namespace parts

PartFile::PartFile(QString target) : m_target(std::move(target)) {}

QString PartFile::open(const QString& address, bool resume) {
    if (!inUse())
        return {};
    bool notePresent = false;
    const parts::PartNote note = parts::readNote(m_target, notePresent);
    if (resume && note.usable() && note.address == address) {
        const QFileInfo part(partPath(m_target));
        const qint64 have = part.size();
        // With a noted size of 1000, a part of 400 bytes is resumed and one of 1200 is started
        // over, since it cannot be the beginning of that file.
        m_resuming = have > 0 && have <= note.size && part.isFile();
        m_had = m_resuming ? have : 0;
    }
    if (m_resuming) {
        m_note = note;
        m_noteOnDisk = true;
    } else if (notePresent) {
        // Removed before the part is truncated, or the old note would vouch for the new bytes.
        QFile::remove(partNotePath(m_target));
    }
    auto f = std::make_unique<QFile>(partPath(m_target));
    // Resuming needs read access for digestInto() and must not truncate.
    const QIODevice::OpenMode mode = m_resuming ? (QIODevice::ReadWrite | QIODevice::Unbuffered)
                                                : (QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    if (!f->open(mode))
        return f->errorString();
    m_file = std::move(f);
    return {};
}

// Digests the first upTo bytes, or the whole file when upTo is negative, and returns how many it
// read, fewer if the file ends or fails first. It leaves the position after the last byte read,
// where the next write() continues.
qint64 PartFile::digestInto(platform::Md5& md5, qint64 upTo) {
    if (!m_file)
        return 0;
    m_file->seek(0);
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 read = 0;
    while (upTo < 0 || read < upTo) {
        const qint64 want = upTo < 0 ? block.size() : qMin<qint64>(block.size(), upTo - read);
        const qint64 got = m_file->read(block.data(), want);
        if (got <= 0)
            break;
        md5.add(block.constData(), got);
        read += got;
    }
    return read;
}

bool PartFile::restart() {
    m_resuming = false;
    m_had = 0;
    if (!m_file)
        return true;
    if (!m_file->resize(0))
        return false;
    // New data must start at byte 0, wherever digestInto() left the position.
    m_file->seek(0);
    return true;
}

// Without now, a usable note is only remembered, for leave() to write if the part is kept. One
// already on disk is rewritten at once, or removed if the new one is unusable, so it never
// describes the previous version.
void PartFile::noteVersion(const parts::PartNote& note, bool now) {
    if (!inUse())
        return;
    m_note = note;
    if (note.usable() && (now || m_noteOnDisk)) {
        m_noteOnDisk = parts::writeNote(m_target, note);
    } else if (m_noteOnDisk) {
        QFile::remove(partNotePath(m_target));
        m_noteOnDisk = false;
    }
}

// A write the disk can take only part of returns the part without an error (the system wrote what
// fitted), which would leave the player with "Unknown error"; writing the rest fails with the
// system's own reason (no space left, quota exceeded) in the file's error string.
bool PartFile::write(const char* data, qint64 size) {
    if (!m_file)
        return true;
    qint64 done = 0;
    while (done < size) {
        const qint64 wrote = m_file->write(data + done, size - done);
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// Returns the file concerned and the reason on failure, and two empty strings on success.
std::pair<QString, QString> PartFile::commit(bool keepPart) {
    if (!m_file)
        return {};
    if (!m_file->flush() || m_file->error() != QFileDevice::NoError)
        return {m_file->fileName(), m_file->errorString()};
    m_file->close();
    if (keepPart)
        return {};
    // QFile::rename() does not overwrite, so the old target has to go first.
    QFile::remove(m_target);
    if (!QFile::rename(partPath(m_target), m_target))
        return {m_target, QStringLiteral("rename")};
    // Removed only after the rename, so a failed one leaves part and note together.
    if (m_noteOnDisk)
        QFile::remove(partNotePath(m_target));
    return {};
}

void PartFile::leave(bool keep) {
    // Closed before the part may be deleted, as Windows does not remove a file that is open.
    if (m_file)
        m_file->close();
    if (!inUse())
        return;
    if (keep)
        keepNote();
    else
        discardPart(m_target);
}

// Notes the part's version beside it if that is not done yet: it is about to be left behind.
void PartFile::keepNote() {
    if (!m_noteOnDisk && m_note.usable())
        m_noteOnDisk = parts::writeNote(m_target, m_note);
}

}  // namespace net
