/*
 * Words the reasons a transfer failed, in Russian, for TransferJob to put into its outcome. The
 * functions keep no state: each builds its text from its arguments alone. TransferJob stores some
 * of these texts in m_failure and takes a non-empty m_failure as the sign of failure, so none of
 * them may become empty.
 */
#include "net/private/TransferTexts.h"

#include "platform/Platform.h"

#include <curl/curl.h>

namespace net::texts {

QString deleteRefused(const QString& target) {
    return QStringLiteral("Работа с файлом %1 запрещена").arg(target);
}

QString cannotCreate(const QString& error) {
    return QStringLiteral("файл не создаётся: ") + error;
}

// Both values go in through one arg() call, so a "%2" inside a file name is not taken for a
// placeholder.
QString writeFailed(const QString& file, const QString& error) {
    // The system's words ("No space left on device") in the player's language where we know them.
    return QStringLiteral("запись не удалась: %1: %2").arg(file, platform::systemErrorText(error));
}

QString tooLarge(qint64 maxBytes) {
    return QStringLiteral("файл больше %1 байт").arg(maxBytes);
}

// Dividing by 1000.0 keeps the fraction: 1500 ms reads as 1.5, where whole-number division would
// give 1.
QString stalled(int stallMs) {
    return QStringLiteral("нет данных %1 с").arg(stallMs / 1000.0);
}

QString trickled(qint64 usefulBytes, int stallMs) {
    return QStringLiteral("меньше %1 байт за %2 с").arg(usefulBytes).arg(stallMs / 1000.0);
}

// Both counts cover this answer's body only. Continuing a 1000-byte file from byte 600, the server
// declares 400, and the 600 bytes already held are in neither number.
QString shortBody(qint64 received, qint64 declared) {
    return QStringLiteral("получено %1 байт из объявленных %2").arg(received).arg(declared);
}

QString wrongRange() {
    return QStringLiteral("сервер прислал не ту часть файла");
}

// Used for a 416 answer when the part's length differs from the size in its note; with equal
// lengths the part counts as whole.
QString rangeRefused() {
    return QStringLiteral("сервер не продолжил прерванную загрузку");
}

QString rangesRefused() {
    return QStringLiteral("сервер не отдаёт части файла");
}

QString badRanges(const QString& detail) {
    return QStringLiteral("сервер прислал части файла не так: ") + detail;
}

// HTTP/2 sends no reason phrase; trimming then turns "HTTP 404 " into "HTTP 404".
QString httpStatus(int status, const QString& phrase) {
    return QStringLiteral("HTTP %1 %2").arg(status).arg(phrase).trimmed();
}

QString curlFailure(int code) {
    switch (CURLcode(code)) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return QStringLiteral("адрес не является адресом HTTP или HTTPS");
        case CURLE_URL_MALFORMAT:
            return QStringLiteral("неверный адрес HTTP");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return QStringLiteral("не найден прокси-сервер");
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("не найден сервер с таким именем");
        case CURLE_COULDNT_CONNECT:
            return QStringLiteral("сервер не принимает соединение");
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("истекло время ожидания");
        case CURLE_TOO_MANY_REDIRECTS:
            return QStringLiteral("слишком много перенаправлений");
        case CURLE_GOT_NOTHING:
            return QStringLiteral("сервер закрыл соединение, ничего не ответив");
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return QStringLiteral("соединение прервано");
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return QStringLiteral("сбой соединения HTTP/2");
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral("не удалось установить защищённое соединение");
        case CURLE_PEER_FAILED_VERIFICATION:
            return QStringLiteral("сертификат сервера не прошёл проверку: соединение может быть подменено");
        case CURLE_SSL_CACERT_BADFILE:
            return QStringLiteral("не читается хранилище сертификатов");
        // conclude() reports m_failure first, so the fuller text of writeFailed() or tooLarge()
        // wins over this one.
        case CURLE_WRITE_ERROR:
            return QStringLiteral("запись не удалась");
        case CURLE_OUT_OF_MEMORY:
            return QStringLiteral("не хватает памяти");
        case CURLE_RECURSIVE_API_CALL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_FAILED_INIT:
            return QStringLiteral("внутренняя ошибка загрузки (libcurl %1)").arg(code);
        // The number stays in the text, since nothing else here tells these codes apart.
        default:
            return QStringLiteral("ошибка сети (libcurl %1)").arg(code);
    }
}

}  // namespace net::texts
