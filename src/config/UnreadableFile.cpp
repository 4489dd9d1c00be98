#include "config/UnreadableFile.h"

#include "platform/Platform.h"

#include <QFile>
#include <QStringView>

#include <algorithm>
#include <cerrno>

namespace config {

namespace {

// Why these bytes are no settings file, or an empty text when they may be one. One section header
// with a readable name is enough: a damaged file keeps whatever it still says, and its odd lines
// are kept by every save. Random bytes almost never hold such a line, as every '[' of theirs is
// followed by control bytes before the last ']'.
QString whyUnreadable(const QByteArray& bytes) {
    QString text;
    if (bytes.startsWith("\xFF\xFE"))
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    else if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else
        text = QString::fromLatin1(bytes);  // the code page does not matter for the structure
    if (text.trimmed().isEmpty())
        return {};
    // CR LF, LF and a lone CR each end a line, as for the reader.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    const auto isControl = [](QChar c) { return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F; };
    bool binary = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        const QStringView t = line.trimmed();
        const qsizetype close = t.lastIndexOf(u']');
        if (t.startsWith(u'[') && close > 0 && std::none_of(t.begin(), t.begin() + close, isControl))
            return {};
        binary = binary || std::any_of(line.begin(), line.end(), isControl);
    }
    return binary ? QStringLiteral("в нём двоичные данные") : QStringLiteral("в нём нет ни одного раздела");
}

}  // namespace

SetAside setAsideUnreadable(const QString& path, const QString& what) {
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};  // a missing file is a fresh start; one that cannot be read is the loader's to report
    const QString why = whyUnreadable(file.readAll());
    file.close();
    if (why.isEmpty())
        return {};
    QString aside = path + QStringLiteral(".bad");
    for (int n = 2; QFile::exists(aside) && n < 100; ++n)
        aside = path + QStringLiteral(".bad.%1").arg(n);
    const bool taken = QFile::exists(aside);
    if (taken || !file.rename(aside))
        return {QStringLiteral("%1 %2 не прочитан: %3. Отложить его не удалось (%4), поэтому он не будет "
                               "перезаписан; используются значения по умолчанию")
                    .arg(what, path, why, taken ? platform::systemErrorText(EEXIST) : file.errorString()),
                false};
    return {QStringLiteral("%1 %2 не прочитан: %3. Он сохранён как %4, используются значения по умолчанию")
                .arg(what, path, why, aside),
            true};
}

}  // namespace config
