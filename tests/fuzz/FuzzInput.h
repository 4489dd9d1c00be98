#pragma once

// Shared by the transport's fuzz targets: how one input becomes a stream cut into reads, and how
// a target writes its starting corpus (`--write-seeds=DIR`, used by tests/fuzz/run).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace fuzzinput {

// [count k][k big-endian 16-bit cut offsets][the stream]: the stream is cut into reads at the
// offsets (sorted, out-of-range ones ignored). At most 16 cuts.
inline QList<QByteArray> cutStream(const uint8_t*& data, size_t& size) {
    QList<QByteArray> reads;
    if (size < 1)
        return reads;
    const size_t cuts = std::min<size_t>(data[0] & 0x0F, (size - 1) / 2);
    QList<size_t> offsets;
    for (size_t i = 0; i < cuts; ++i)
        offsets.append(size_t(data[1 + 2 * i]) << 8 | data[2 + 2 * i]);
    const size_t header = 1 + 2 * cuts;
    const QByteArray stream(reinterpret_cast<const char*>(data + header), qsizetype(size - header));
    std::sort(offsets.begin(), offsets.end());
    size_t from = 0;
    for (const size_t at : offsets) {
        if (at <= from || at >= size_t(stream.size()))
            continue;
        reads.append(stream.mid(qsizetype(from), qsizetype(at - from)));
        from = at;
    }
    reads.append(stream.mid(qsizetype(from)));
    return reads;
}

inline QByteArray cutHeader(const QList<uint16_t>& cuts) {
    QByteArray h(1, char(cuts.size()));
    for (const uint16_t c : cuts)
        h.append(char(c >> 8)).append(char(c & 0xFF));
    return h;
}

// Handles `--write-seeds=DIR` before libFuzzer sees the arguments: writes the seeds and exits.
inline void maybeWriteSeeds(int* argc, char*** argv, const std::function<QList<QByteArray>()>& seeds) {
    static constexpr char kFlag[] = "--write-seeds=";
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], kFlag, sizeof kFlag - 1) != 0)
            continue;
        const QString dir = QString::fromLocal8Bit((*argv)[i] + sizeof kFlag - 1);
        QDir().mkpath(dir);
        int n = 0;
        for (const QByteArray& seed : seeds()) {
            QFile f(QStringLiteral("%1/seed-%2").arg(dir).arg(n++));
            if (!f.open(QIODevice::WriteOnly) || f.write(seed) != seed.size())
                std::exit(1);
        }
        std::exit(0);
    }
}

}  // namespace fuzzinput
