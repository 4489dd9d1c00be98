#pragma once

#include "platform/FileStamp.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Digests of files computed before, so that a folder walk reads only what changed. A digest is
// reused when the file's size, modification time, change time, inode and device are those it had
// when it was hashed, and when it was hashed clearly after its last change: a write in the same
// clock tick as the hashing could otherwise leave all five figures as they were.
//
// The cache is a single file in the data folder, written atomically; one that is missing, damaged
// or of another version is an empty cache, which only means hashing again. Not thread-safe: the
// walk asks and stores from one thread.
class DigestCache final {
public:
    explicit DigestCache(QString file = {});

    const QString& file() const { return m_file; }

    // Reads the file; a missing or damaged one leaves the cache empty. A damaged one (or another
    // program's file under its name) is moved to "<file>.bad" (".bad.2", ... when that is taken)
    // before anything writes over it, and the returned notice says so; a file that cannot be moved
    // aside is never written over. A cache of another version is simply replaced.
    QString load();
    // Writes every entry; the old file stays whole if writing fails.
    platform::Status save() const;

    // The digest (32 upper-case hex digits) known for a file with this stamp, or nothing.
    std::optional<QString> lookup(const QString& path, const platform::FileStamp& stamp) const;
    // `hashedAtNs` is when the stamp was taken, before the file was read.
    void store(const QString& path, const platform::FileStamp& stamp, const QString& md5, qint64 hashedAtNs);
    // A file other than `except` known to hold `md5` (32 hex digits) in `size` bytes whose stamp
    // is still the one it had when hashed: a copy the launcher already holds, in another build's
    // folder for instance, to be copied instead of fetched. Nothing when none is known or every
    // one known has changed since. Only for a caller that checks what it copies: a write in the
    // same clock tick as the hashing may have left the stamp as it was.
    std::optional<QString> holderOf(const QString& md5, qint64 size, const QString& except = {}) const;
    // Files known under another folder than `exceptUnder` whose path ends with `tail` ("/mods/a.jar"):
    // the same file of other builds, in whatever version they hold (a few at most).
    QStringList namesakes(const QString& tail, const QString& exceptUnder) const;
    // Drops what is known about files under `folder` that are not in `kept`: they are gone.
    void retainUnder(const QString& folder, const QSet<QString>& kept);

    qsizetype size() const { return m_entries.size(); }

    // How long before the hashing a file's last change must lie for its digest to be trusted; covers
    // the clock tick and the coarsest file time (2 s) of the file systems a game folder may live on.
    static constexpr qint64 kSettleNs = 3'000'000'000;

private:
    QString setAside(const QString& why);

    struct Entry {
        platform::FileStamp stamp;
        qint64 hashedAtNs = 0;
        QByteArray md5;  // 16 raw bytes
    };

    QString m_file;
    QHash<QString, Entry> m_entries;
    // The paths by digest, made at the first holderOf after the entries changed.
    mutable QMultiHash<QByteArray, QString> m_byDigest;
    mutable bool m_byDigestStale = true;
    bool m_keepFile = false;  // a damaged file that could not be moved aside
};
