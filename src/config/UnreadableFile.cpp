#include "config/UnreadableFile.h"

#include "platform/Platform.h"

#include <QFile>
#include <QStringView>

#include <cerrno>

namespace config {

namespace {

// Why these bytes are no settings file, or an empty text when they may be one.
QString whyUnreadable(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    QString text;
    if (bytes.startsWith("\xFF\xFE"))
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    else if (bytes.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(bytes.mid(3));
    else
        text = QString::fromLatin1(bytes);  // the code page does not matter for the structure
    bool hasSection = false;
    for (QStringView line : QStringView(text).split(u'\n')) {
        for (QChar c : line)
            if (c.unicode() < 0x20 && c != u'\t' && c != u'\r')
                return QStringLiteral("в нём двоичные данные");
        const QStringView t = line.trimmed();
        if (t.startsWith(u'[') && t.contains(u']'))
            hasSection = true;
    }
    if (!hasSection && !text.trimmed().isEmpty())
        return QStringLiteral("в нём нет ни одного раздела");
    return {};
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
