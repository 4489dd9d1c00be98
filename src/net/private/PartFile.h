#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

namespace platform {
class Md5;
}

// The files a transfer leaves on disk: its part and, beside it, the note of the server's version the
// part belongs to. Used on the engine's worker only.
namespace net {

namespace parts {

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

}  // namespace parts

// The part one transfer writes into `<target>.part`, and its note. A transfer kept in memory (no
// target) has none: then every call is a no-op that succeeds.
class PartFile {
public:
    explicit PartFile(QString target = {});

    bool inUse() const { return !m_target.isEmpty(); }
    const QString& target() const { return m_target; }

    // Opens the part: to continue it when `resume` allows, a part lies there and its note says it
    // is of `address`'s version and no longer than that version; otherwise empty (a stale note
    // goes). Returns the system's reason when it cannot be opened.
    QString open(const QString& address, bool resume);
    bool resuming() const { return m_resuming; }  // a Range is to be asked for
    qint64 had() const { return m_had; }          // bytes of the part before this answer
    const parts::PartNote& note() const { return m_note; }
    bool noteOnDisk() const { return m_noteOnDisk; }

    // The answer continues the part: its bytes (all of them when `upTo` is -1) go into `md5`, and
    // the file stands after the bytes read. Returns the number read.
    qint64 digestInto(platform::Md5& md5, qint64 upTo);
    bool seek(qint64 position) { return m_file && m_file->seek(position); }
    // The answer is the whole file after all: the part is emptied.
    bool restart();
    // The answer's version. Its note goes down now when `now` or when one already lies beside the
    // part (it must not speak of the old version); otherwise only if the part is left behind.
    void noteVersion(const parts::PartNote& note, bool now);

    // Writes all of `data`; on failure the system's reason is in errorText().
    bool write(const char* data, qint64 size);
    QString errorText() const { return m_file ? m_file->errorString() : QString(); }
    QString fileName() const { return m_file ? m_file->fileName() : m_target; }

    // The body is whole: the part is flushed and closed and, unless `keepPart`, renamed over the
    // target with its note removed. Returns the failing file's name and reason, empty when done.
    std::pair<QString, QString> commit(bool keepPart);
    // The transfer ends without a whole file: the part stays with its note for a later attempt
    // (`keep`), or both go.
    void leave(bool keep);

private:
    void keepNote();

    QString m_target;
    std::unique_ptr<QFile> m_file;
    parts::PartNote m_note;  // the part continued, or the answer's version
    bool m_resuming = false;
    qint64 m_had = 0;
    bool m_noteOnDisk = false;
};

}  // namespace net
