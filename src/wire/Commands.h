#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The command text exchanged with the account server: a name and fields joined by "<::>", a
// record's sub-fields by "<:>", a list inside a sub-field by "<\">". There is no escaping.
namespace commands {

inline const QString kFieldSep = QStringLiteral("<::>");
inline const QString kSubFieldSep = QStringLiteral("<:>");
inline const QString kListSep = QStringLiteral("<\">");

// Cuts `text` at every occurrence of `separator` (exact, case-sensitive, resuming behind each
// match). Every piece before a separator is kept, even an empty one; the piece after the last
// separator only when it is not empty; the empty text gives no piece.
QStringList SplitFields(const QString& separator, const QString& text);

QString join(const QString& name, const QStringList& fields = {});

// Numbers are decimal text with an optional sign.
std::optional<int> parseInt(const QString& text);
// A Boolean is a number (0 false, any other true) or True/False in any letter case.
std::optional<bool> parseBool(const QString& text);

// A text that travels as Base64 of its UTF-8 bytes (nicknames, descriptions).
QString fromBase64Utf8(const QString& text);

// The fields of a received command, read by position. A branch that lacks a field it reads ends
// at that point, keeping what it did before: callers test the optional and return.
class Reply final {
public:
    explicit Reply(const QString& text) : m_fields(SplitFields(kFieldSep, text)) {}
    explicit Reply(QStringList fields) : m_fields(std::move(fields)) {}

    qsizetype count() const { return m_fields.size(); }
    QString name() const { return m_fields.isEmpty() ? QString() : m_fields.first(); }
    std::optional<QString> at(qsizetype i) const {
        if (i < 0 || i >= m_fields.size())
            return std::nullopt;
        return m_fields.at(i);
    }
    std::optional<int> intAt(qsizetype i) const {
        const auto f = at(i);
        return f ? parseInt(*f) : std::nullopt;
    }
    std::optional<bool> boolAt(qsizetype i) const {
        const auto f = at(i);
        return f ? parseBool(*f) : std::nullopt;
    }
    const QStringList& fields() const { return m_fields; }

private:
    QStringList m_fields;
};

}  // namespace commands
