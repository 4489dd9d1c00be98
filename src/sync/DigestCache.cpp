/*
 * Maps each path to a file stamp, a hashing time and a raw MD5, and answers by path for a walk or
 * by digest for finding a copy. load() replaces the whole map from the file, store() and
 * retainUnder() change it, and save() writes it back followed by an MD5 of the body. The index by
 * digest is built only when holderOf() needs it; after that store() keeps it in step, while load()
 * and retainUnder() mark it stale.
 */
#include "sync/DigestCache.h"

#include "platform/FileMD5.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

namespace {

constexpr quint32 kMagic = 0x54574443;  // "TWDC"
// Has to change with the record layout, because load() drops a file of another version instead of
// misreading its fields.
constexpr quint32 kVersion = 1;

}  // namespace

DigestCache::DigestCache(QString file) : m_file(std::move(file)) {}

QString DigestCache::load() {
    m_entries.clear();
    m_byDigestStale = true;
    m_keepFile = false;
    QFile f(m_file);
    if (m_file.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    f.close();
    if (all.isEmpty())
        return {};
    // The body is followed by its own digest: a cache that was cut short or changed is not used.
    const QByteArray body = all.left(all.size() - 16);
    if (all.size() < 16 || platform::md5Bytes(body) != all.right(16))
        return setAside(QStringLiteral("он повреждён"));
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, version = 0;
    quint64 count = 0;
    in >> magic >> version >> count;
    if (magic != kMagic)
        return setAside(QStringLiteral("это не кэш лаунчера"));
    if (version != kVersion)
        return {};
    // Records collect in a local hash first, so one that breaks half-way leaves the cache empty,
    // not partly filled.
    QHash<QString, Entry> entries;
    // The count comes from the file, so the stream status also ends the loop when the data runs
    // out before the count does.
    for (quint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString path;
        Entry e;
        in >> path >> e.stamp.size >> e.stamp.modifiedNs >> e.stamp.changedNs >> e.stamp.inode >> e.stamp.device >>
            e.hashedAtNs >> e.md5;
        if (in.status() != QDataStream::Ok || e.md5.size() != 16)
            return setAside(QStringLiteral("он повреждён"));
        entries.insert(path, e);
    }
    // Catches a body that ends inside the count: the loop then runs zero times and reports nothing
    // itself.
    if (in.status() != QDataStream::Ok)
        return setAside(QStringLiteral("он повреждён"));
    m_entries = std::move(entries);
    m_byDigestStale = true;
    return {};
}

QString DigestCache::setAside(const QString& why) {
    QString aside = m_file + QStringLiteral(".bad");
    // Tries ".bad", then ".bad.2" up to ".bad.99", so earlier damaged files are kept.
    for (int n = 2; QFile::exists(aside) && n < 100; ++n)
        aside = m_file + QStringLiteral(".bad.%1").arg(n);
    QFile f(m_file);
    // The name is checked again because the loop also ends when all of them are taken.
    if (QFile::exists(aside) || !f.rename(aside)) {
        // From now on save() refuses to write, until another load() clears the flag.
        m_keepFile = true;
        return QStringLiteral("Кэш контрольных сумм %1 не прочитан: %2. Отложить его не удалось, поэтому он не "
                              "будет перезаписан; файлы сборки проверяются заново")
            .arg(m_file, why);
    }
    return QStringLiteral("Кэш контрольных сумм %1 не прочитан: %2. Он сохранён как %3; файлы сборки проверяются "
                          "заново")
        .arg(m_file, why, aside);
}

platform::Status DigestCache::save() const {
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        // Pinned to the same stream version as in load(), so a newer Qt does not change the
        // encoding.
        out.setVersion(QDataStream::Qt_6_0);
        out << kMagic << kVersion << quint64(m_entries.size());
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            const Entry& e = it.value();
            // The field order has to match the reads in load() exactly, since nothing in the
            // stream names the fields.
            out << it.key() << e.stamp.size << e.stamp.modifiedNs << e.stamp.changedNs << e.stamp.inode
                << e.stamp.device << e.hashedAtNs << e.md5;
        }
    }
    if (m_keepFile)
        return platform::fail(QStringLiteral("%1: a damaged cache that could not be moved aside is kept").arg(m_file));
    QSaveFile f(m_file);
    if (!f.open(QIODevice::WriteOnly))
        return platform::fail(QStringLiteral("%1: %2").arg(m_file, f.errorString()));
    f.write(body);
    f.write(platform::md5Bytes(body));
    // The results of the writes above need no check: QSaveFile remembers a write error, and
    // commit() then fails and leaves the old file in place.
    if (!f.commit())
        return platform::fail(QStringLiteral("%1: %2").arg(m_file, f.errorString()));
    return {};
}

// The settling time is 3 s: a file changed at second 10 and hashed at 12 is refused (10 > 9), one
// hashed at 13 is accepted (10 > 10 is false).
std::optional<QString> DigestCache::lookup(const QString& path, const platform::FileStamp& stamp) const {
    const auto it = m_entries.constFind(path);
    if (it == m_entries.cend() || !(it->stamp == stamp))
        return std::nullopt;
    // Hashed within the settling time of its last change: a later write may have kept every figure.
    if (it->stamp.changedNs > it->hashedAtNs - kSettleNs)
        return std::nullopt;
    return QString::fromLatin1(it->md5.toHex().toUpper());
}

void DigestCache::store(const QString& path, const platform::FileStamp& stamp, const QString& md5, qint64 hashedAtNs) {
    const QByteArray raw = QByteArray::fromHex(md5.toLatin1());
    // The index by digest follows each change, so that a queue storing every file it puts in place
    // and asking before each fetch never remakes it (that would cost the square of a build's files).
    if (const auto old = m_entries.constFind(path); old != m_entries.cend() && !m_byDigestStale)
        m_byDigest.remove(old->md5, path);
    // An unusable digest also removes the older entry, so the path counts as unknown and is hashed
    // again.
    if (raw.size() != 16) {
        m_entries.remove(path);
        return;
    }
    m_entries.insert(path, Entry{stamp, hashedAtNs, raw});
    if (!m_byDigestStale)
        m_byDigest.insert(raw, path);
}

std::optional<QString> DigestCache::holderOf(const QString& md5, qint64 size, const QString& except) const {
    const QByteArray raw = QByteArray::fromHex(md5.toLatin1());
    if (raw.size() != 16)
        return std::nullopt;
    if (m_byDigestStale) {
        m_byDigest.clear();
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            m_byDigest.insert(it->md5, it.key());
        m_byDigestStale = false;
    }
    // Equal keys lie next to each other in a QMultiHash, so the loop visits every path with this
    // digest and stops at the first other key.
    for (auto it = m_byDigest.constFind(raw); it != m_byDigest.cend() && it.key() == raw; ++it) {
        const QString& path = it.value();
        const auto entry = m_entries.constFind(path);
        if (path == except || entry == m_entries.cend() || entry->stamp.size != size)
            continue;
        const platform::FileStamp& known = entry->stamp;
        // The file as it is now, not as it was hashed: one written or replaced since is no copy.
        // The settling time does not apply: unlike the walk, the caller checks the copy's digest.
        if (const std::optional<platform::FileStamp> now = platform::fileStamp(path); now && *now == known)
            return path;
    }
    return std::nullopt;
}

QStringList DigestCache::namesakes(const QString& tail, const QString& exceptUnder) const {
    constexpr qsizetype kEnough = 4;
    // The closing slash keeps "/games/one" from also excluding files under "/games/one2".
    const QString folder = exceptUnder.endsWith(u'/') ? exceptUnder : exceptUnder + u'/';
    QStringList found;
    // Hash order is unspecified, so which matches are returned when there are more than four is
    // not fixed.
    for (auto it = m_entries.cbegin(); it != m_entries.cend() && found.size() < kEnough; ++it) {
        if (it.key().endsWith(tail) && !it.key().startsWith(folder))
            found.append(it.key());
    }
    return found;
}

void DigestCache::retainUnder(const QString& folder, const QSet<QString>& kept) {
    QString prefix = folder;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.key().startsWith(prefix) && !kept.contains(it.key())) {
            // erase() returns the next valid iterator, so the loop advances only when nothing is
            // removed.
            it = m_entries.erase(it);
            m_byDigestStale = true;
        }
        else
            ++it;
    }
}
