// The news feed comes from the web: any bytes must either read as items or fail with a reason,
// and the page built from whatever was read must hold the head line and six lines per item.
#include "news/Feed.h"
#include "news/NewsPage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const platform::Result<QList<news::NewsItem>> items = news::parseFeed(bytes);
    if (!items) {
        if (items.error().isEmpty())
            std::abort();
        return 0;
    }
    const QStringList lines = news::newsPageLines(QStringLiteral("http://x/"), *items);
    if (lines.size() != 1 + 6 * items->size())
        std::abort();
    news::newsPageBytes(lines);
    return 0;
}
