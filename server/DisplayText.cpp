#include "server/DisplayText.h"

#include <QList>

namespace server {

QString sevenBitHtml(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x20 && c <= 0x7E)
            out.append(QChar(char16_t(c)));
        else
            out += QStringLiteral("&#") + QString::number(quint32(c)) + QLatin1Char(';');
    }
    return out;
}

namespace texts {

// The same text for an unknown login and a wrong password: the reply must not tell which logins exist.
QString wrongLogin() {
    return sevenBitHtml(QStringLiteral("Неверный логин или пароль."));
}

QString accountDisabled() {
    return sevenBitHtml(QStringLiteral("Учётная запись заблокирована.<br />Обратитесь к администратору."));
}

QString loginPaused(int seconds) {
    return sevenBitHtml(
        QStringLiteral("Слишком много неудачных попыток входа.<br />Повторите попытку через %1 с.").arg(seconds));
}

QString serverFault() {
    return sevenBitHtml(QStringLiteral("Ошибка сервера.<br />Попробуйте повторить вход через пару минут."));
}

}  // namespace texts

}  // namespace server
