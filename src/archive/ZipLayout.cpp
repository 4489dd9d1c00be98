#include "archive/ZipLayout.h"

#include <QStringDecoder>
#include <QtEndian>

#include <optional>

namespace ziplayout {

namespace {

constexpr quint32 kEndSig = 0x06054b50;
constexpr quint32 kEnd64Sig = 0x06064b50;
constexpr quint32 kLocator64Sig = 0x07064b50;
constexpr quint32 kCentralSig = 0x02014b50;
constexpr quint32 kLocalSig = 0x04034b50;
constexpr qint64 kEndSize = 22;
constexpr qint64 kLocatorSize = 20;
constexpr qint64 kEnd64Size = 56;
constexpr qint64 kCentralSize = 46;
constexpr qint64 kLocalSize = 30;

quint16 u16(const QByteArray& b, qint64 at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}
quint32 u32(const QByteArray& b, qint64 at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
quint64 u64(const QByteArray& b, qint64 at) {
    return qFromLittleEndian<quint64>(b.constData() + at);
}

QByteArray readAt(QIODevice& file, qint64 at, qint64 size) {
    if (at < 0 || size < 0 || !file.seek(at))
        return {};
    return file.read(size);
}

platform::Failure broken(const char* what) {
    return platform::fail(QString::fromUtf8(what));
}

struct Span {
    qint64 at = 0;
    qint64 size = 0;
};

// The one gate between the numbers an archive declares and the signed positions this reader seeks
// to: a span becomes a position only when it ends at or before `end` (a position in the file),
// judged in unsigned arithmetic. A declared 2^63 or 2^64 - 1 would otherwise wrap or overflow the
// signed sums and differences that follow.
std::optional<Span> within(quint64 at, quint64 size, qint64 end) {
    const quint64 limit = quint64(qMax<qint64>(end, 0));
    if (at > limit || size > limit - at)
        return std::nullopt;
    return Span{qint64(at), qint64(size)};
}

}  // namespace

platform::Result<Layout> read(QIODevice& file) {
    const qint64 length = file.size();
    if (length < kEndSize)
        return broken("не zip-архив: нет записи конца центрального каталога");
    // The end record lies within the last 64 KiB plus its own size (its comment is at most 65535).
    const qint64 tailStart = qMax<qint64>(0, length - (kEndSize + 65535));
    const QByteArray tail = readAt(file, tailStart, length - tailStart);
    qint64 endAt = -1;
    for (qint64 i = tail.size() - kEndSize; i >= 0; --i) {
        if (u32(tail, i) == kEndSig && i + kEndSize + u16(tail, i + 20) <= tail.size()) {
            endAt = i;
            break;
        }
    }
    if (endAt < 0)
        return broken("не zip-архив: нет записи конца центрального каталога");
    if (u16(tail, endAt + 4) != 0 || u16(tail, endAt + 6) != 0)
        return broken("многотомные архивы не поддерживаются");
    quint64 count = u16(tail, endAt + 10);
    quint64 cdSize = u32(tail, endAt + 12);
    quint64 cdOffset = u32(tail, endAt + 16);
    const qint64 endPos = tailStart + endAt;
    qint64 cdEnd = endPos;  // where the directory really ends: the record after it

    if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        const QByteArray locator = readAt(file, endPos - kLocatorSize, kLocatorSize);
        if (locator.size() != kLocatorSize || u32(locator, 0) != kLocator64Sig)
            return broken("нет указателя на конец каталога zip64");
        // The zip64 record normally lies just before its locator; its declared place tells how far
        // the archive was shifted when bytes were put before it.
        qint64 recordPos = endPos - kLocatorSize - kEnd64Size;
        QByteArray record = readAt(file, recordPos, kEnd64Size);
        if (record.size() != kEnd64Size || u32(record, 0) != kEnd64Sig) {
            const std::optional<Span> declared = within(u64(locator, 8), kEnd64Size, endPos - kLocatorSize);
            if (!declared)
                return broken("неверная запись конца каталога zip64");
            recordPos = declared->at;
            record = readAt(file, recordPos, kEnd64Size);
        }
        if (record.size() != kEnd64Size || u32(record, 0) != kEnd64Sig)
            return broken("неверная запись конца каталога zip64");
        count = u64(record, 32);
        cdSize = u64(record, 40);
        cdOffset = u64(record, 48);
        cdEnd = recordPos;
    }
    if (!within(0, cdSize, cdEnd))
        return broken("центральный каталог больше архива");
    // Every directory entry takes at least 46 bytes: an archive claiming more entries than its
    // directory can hold is refused before anything is allocated for them.
    if (count > cdSize / kCentralSize)
        return broken("записей заявлено больше, чем вмещает центральный каталог");
    // The directory really ends at cdEnd; where the archive says it starts may only lie earlier,
    // by the bytes put before the archive.
    const std::optional<Span> declaredDir = within(cdOffset, cdSize, cdEnd);
    if (!declaredDir)
        return broken("смещение центрального каталога указывает мимо него");
    const qint64 cdStart = cdEnd - declaredDir->size;
    Layout layout;
    layout.shift = cdStart - declaredDir->at;

    const QByteArray cd = readAt(file, cdStart, declaredDir->size);
    if (cd.size() != declaredDir->size)
        return broken("центральный каталог обрезан");
    qint64 at = 0;
    layout.entries.reserve(qsizetype(count));
    for (quint64 i = 0; i < count; ++i) {
        if (at + kCentralSize > cd.size() || u32(cd, at) != kCentralSig)
            return broken("неверный заголовок файла в центральном каталоге");
        Entry e;
        e.flags = u16(cd, at + 8);
        e.crc = u32(cd, at + 16);
        const quint32 compressed = u32(cd, at + 20);
        const quint32 uncompressed = u32(cd, at + 24);
        const qint64 nameLen = u16(cd, at + 28);
        const qint64 extraLen = u16(cd, at + 30);
        const qint64 commentLen = u16(cd, at + 32);
        e.localOffset = u32(cd, at + 42);
        const qint64 extraAt = at + kCentralSize + nameLen;
        if (extraAt + extraLen + commentLen > cd.size())
            return broken("запись центрального каталога выходит за его пределы");
        e.name = cd.mid(at + kCentralSize, nameLen);
        if (e.localOffset == 0xFFFFFFFF) {
            // The zip64 extra field lists the 64-bit values in a fixed order, each only when its
            // 32-bit field holds the marker.
            bool found = false;
            for (qint64 x = extraAt; x + 4 <= extraAt + extraLen;) {
                const quint16 id = u16(cd, x);
                const quint16 len = u16(cd, x + 2);
                if (x + 4 + len > extraAt + extraLen)
                    break;
                if (id == 0x0001) {
                    qint64 field = x + 4;
                    field += (uncompressed == 0xFFFFFFFF ? 8 : 0) + (compressed == 0xFFFFFFFF ? 8 : 0);
                    if (field + 8 <= x + 4 + len) {
                        e.localOffset = u64(cd, field);
                        found = true;
                    }
                    break;
                }
                x += 4 + len;
            }
            if (!found)
                return broken("в поле zip64 нет смещения локального заголовка");
        }
        // Checked here, so that checkLocalHeader can add the shift without overflow.
        if (!within(e.localOffset, kLocalSize, length - layout.shift))
            return broken("локальный заголовок файла лежит за пределами архива");
        layout.entries.append(e);
        at = extraAt + extraLen + commentLen;
    }
    return layout;
}

bool nameDamaged(const Entry& entry) {
    if (!(entry.flags & 0x0800))
        return false;
    for (const char c : entry.name)
        if (quint8(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
            return true;
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Decoded only for the decoder's verdict; the text itself is not needed.
    (void)QString(utf8(entry.name));
    return utf8.hasError();
}

platform::Status checkNames(const Layout& layout, const QString& archive) {
    for (const Entry& e : layout.entries)
        if (nameDamaged(e))
            return platform::fail(QStringLiteral("Архив %1 повреждён: имена файлов в нём испорчены (имя помечено как "
                                                 "UTF-8, но содержит управляющие байты или байты не в UTF-8).")
                                      .arg(archive));
    return {};
}

platform::Status checkLocalHeader(QIODevice& file, const Layout& layout, int index) {
    const Entry& e = layout.entries.at(index);
    const QByteArray h = readAt(file, layout.shift + qint64(e.localOffset), kLocalSize);
    if (h.size() != kLocalSize || u32(h, 0) != kLocalSig)
        return broken("неверная сигнатура локального заголовка");
    // Without a data descriptor the local header carries the CRC itself, and it must be the same.
    const quint16 flags = u16(h, 6);
    if (!(flags & 0x0008) && u32(h, 14) != e.crc)
        return broken("CRC локального заголовка не совпадает с центральным каталогом");
    return {};
}

}  // namespace ziplayout
