#include "sync/DigestCache.h"

#include "platform/FileMD5.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

namespace {

constexpr quint32 kMagic = 0x54574443;  // "TWDC"
constexpr quint32 kVersion = 1;

}  // namespace

DigestCache::DigestCache(QString file) : m_file(std::move(file)) {}

void DigestCache::load() {
    m_entries.clear();
    QFile f(m_file);
    if (m_file.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    const QByteArray all = f.readAll();
    // The body is followed by its own digest: a cache that was cut short or changed is not used.
    if (all.size() < 16)
        return;
    const QByteArray body = all.left(all.size() - 16);
    if (platform::md5Bytes(body) != all.right(16))
        return;
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, version = 0;
    quint64 count = 0;
    in >> magic >> version >> count;
    if (magic != kMagic || version != kVersion)
        return;
    QHash<QString, Entry> entries;
    for (quint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QString path;
        Entry e;
        in >> path >> e.stamp.size >> e.stamp.modifiedNs >> e.stamp.changedNs >> e.stamp.inode >> e.stamp.device >>
            e.hashedAtNs >> e.md5;
        if (in.status() != QDataStream::Ok || e.md5.size() != 16)
            return;
        entries.insert(path, e);
    }
    if (in.status() == QDataStream::Ok)
        m_entries = std::move(entries);
}

platform::Status DigestCache::save() const {
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << kMagic << kVersion << quint64(m_entries.size());
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            const Entry& e = it.value();
            out << it.key() << e.stamp.size << e.stamp.modifiedNs << e.stamp.changedNs << e.stamp.inode
                << e.stamp.device << e.hashedAtNs << e.md5;
        }
    }
    QSaveFile f(m_file);
    if (!f.open(QIODevice::WriteOnly))
        return platform::fail(QStringLiteral("%1: %2").arg(m_file, f.errorString()));
    f.write(body);
    f.write(platform::md5Bytes(body));
    if (!f.commit())
        return platform::fail(QStringLiteral("%1: %2").arg(m_file, f.errorString()));
    return {};
}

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
    if (raw.size() != 16) {
        m_entries.remove(path);
        return;
    }
    m_entries.insert(path, Entry{stamp, hashedAtNs, raw});
}

void DigestCache::retainUnder(const QString& folder, const QSet<QString>& kept) {
    QString prefix = folder;
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it.key().startsWith(prefix) && !kept.contains(it.key()))
            it = m_entries.erase(it);
        else
            ++it;
    }
}
