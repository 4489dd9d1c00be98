#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <optional>

// Writes zip archives byte by byte, so that a test can build both ordinary archives and hostile ones
// whose names, kinds or declared sizes lie. Entries are stored or deflated; nothing is validated.
class ZipWriter final {
public:
    struct Entry {
        QByteArray name;
        QByteArray data;
        bool deflate = false;
        quint32 unixMode = 0100644;  // a folder: 040755, a link: 0120777 (its data is the target)
        qint64 declaredSize = -1;    // -1: the real size
        quint16 flags = 0x0800;      // UTF-8 names
        QByteArray extra = {};       // extra fields written after the name, in both headers
        // Where the directory says the local header is, given in a zip64 extra field behind the
        // 32-bit marker; nothing: the real place in the 32-bit field.
        std::optional<quint64> declaredOffset = {};
    };

    // Zip64 end records (record, locator, then the plain record holding only markers); each number
    // left empty is the real one.
    struct Zip64End {
        std::optional<quint64> directorySize;
        std::optional<quint64> directoryOffset;
        std::optional<quint64> recordOffset;  // where the locator says the zip64 record lies
    };

    ZipWriter& file(const QByteArray& name, const QByteArray& data, bool deflate = true) {
        m_entries.append(Entry{name, data, deflate});
        return *this;
    }
    ZipWriter& folder(const QByteArray& name) {
        Entry e{name.endsWith('/') ? name : name + '/', {}, false, 040755};
        m_entries.append(e);
        return *this;
    }
    ZipWriter& link(const QByteArray& name, const QByteArray& target) {
        m_entries.append(Entry{name, target, false, 0120777});
        return *this;
    }
    ZipWriter& entry(const Entry& e) {
        m_entries.append(e);
        return *this;
    }
    ZipWriter& zip64End(const Zip64End& end = {}) {
        m_zip64End = end;
        return *this;
    }

    QByteArray bytes() const {
        QByteArray out;
        QByteArray central;
        for (const Entry& e : m_entries) {
            const QByteArray body = e.deflate ? rawDeflate(e.data) : e.data;
            const quint32 crc =
                quint32(crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
            const quint64 declared = quint64(e.declaredSize >= 0 ? e.declaredSize : e.data.size());
            // A size past 32 bits goes into a zip64 extra field, as zip64 writers put it.
            const bool zip64 = declared >= 0xFFFFFFFFu;
            const quint32 size = zip64 ? 0xFFFFFFFFu : quint32(declared);
            const quint32 compressed = zip64 ? 0xFFFFFFFFu : quint32(body.size());
            QByteArray sizes64;
            if (zip64) {
                put64(sizes64, declared);
                put64(sizes64, quint64(body.size()));
            }
            QByteArray offset64;
            if (e.declaredOffset)
                put64(offset64, *e.declaredOffset);
            const QByteArray extra = zip64Field(sizes64) + e.extra;
            const QByteArray centralExtra = zip64Field(sizes64 + offset64) + e.extra;
            const quint32 offset = quint32(out.size());
            QByteArray local;
            put32(local, 0x04034b50);
            put16(local, 20);
            put16(local, e.flags);
            put16(local, e.deflate ? 8 : 0);
            put16(local, 0);
            put16(local, 0x21);
            put32(local, crc);
            put32(local, compressed);
            put32(local, size);
            put16(local, quint16(e.name.size()));
            put16(local, quint16(extra.size()));
            out += local + e.name + extra + body;

            put32(central, 0x02014b50);
            put16(central, 0x0314);  // made by Unix, version 2.0
            put16(central, 20);
            put16(central, e.flags);
            put16(central, e.deflate ? 8 : 0);
            put16(central, 0);
            put16(central, 0x21);
            put32(central, crc);
            put32(central, compressed);
            put32(central, size);
            put16(central, quint16(e.name.size()));
            put16(central, quint16(centralExtra.size()));
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put32(central, e.unixMode << 16);
            put32(central, e.declaredOffset ? 0xFFFFFFFFu : offset);
            central += e.name + centralExtra;
        }
        const quint64 cdOffset = quint64(out.size());
        out += central;
        const quint64 count = quint64(m_entries.size());
        if (m_zip64End) {
            const quint64 recordAt = quint64(out.size());
            put32(out, 0x06064b50);
            put64(out, 44);  // the record's size after this field
            put16(out, 0x032D);
            put16(out, 45);
            put32(out, 0);
            put32(out, 0);
            put64(out, count);
            put64(out, count);
            put64(out, m_zip64End->directorySize.value_or(quint64(central.size())));
            put64(out, m_zip64End->directoryOffset.value_or(cdOffset));
            put32(out, 0x07064b50);
            put32(out, 0);
            put64(out, m_zip64End->recordOffset.value_or(recordAt));
            put32(out, 1);
        }
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, m_zip64End ? 0xFFFF : quint16(count));
        put16(out, m_zip64End ? 0xFFFF : quint16(count));
        put32(out, m_zip64End ? 0xFFFFFFFFu : quint32(central.size()));
        put32(out, m_zip64End ? 0xFFFFFFFFu : quint32(cdOffset));
        put16(out, 0);
        return out;
    }

    // The Info-ZIP Unicode path extra field (0x7075): version 1, the CRC-32 of the header's own
    // name, then the real name in UTF-8.
    static QByteArray unicodePathField(const QByteArray& headerName, const QByteArray& realName) {
        QByteArray body;
        body += char(1);
        put32(body, quint32(crc32(0, reinterpret_cast<const Bytef*>(headerName.constData()), uInt(headerName.size()))));
        body += realName;
        QByteArray field;
        put16(field, 0x7075);
        put16(field, quint16(body.size()));
        return field + body;
    }

    bool write(const QString& path) const {
        QFile f(path);
        const QByteArray b = bytes();
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(b) == b.size();
    }

    static QByteArray rawDeflate(const QByteArray& data) {
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        z.avail_in = uInt(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(int(z.total_out));
        deflateEnd(&z);
        return out;
    }

private:
    // The zip64 extended information field around `values`; none when there are none.
    static QByteArray zip64Field(const QByteArray& values) {
        if (values.isEmpty())
            return {};
        QByteArray field;
        put16(field, 0x0001);
        put16(field, quint16(values.size()));
        return field + values;
    }

    static void put16(QByteArray& b, quint16 v) {
        char x[2];
        qToLittleEndian(v, x);
        b.append(x, 2);
    }
    static void put32(QByteArray& b, quint32 v) {
        char x[4];
        qToLittleEndian(v, x);
        b.append(x, 4);
    }
    static void put64(QByteArray& b, quint64 v) {
        char x[8];
        qToLittleEndian(v, x);
        b.append(x, 8);
    }

    QList<Entry> m_entries;
    std::optional<Zip64End> m_zip64End;
};
