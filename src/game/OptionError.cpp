/*
 * Turns the JVM's refusal of an option into an HTML error text that says where the option came
 * from. The refused name is cut from the game's output, matched back to the argument that was
 * passed, then looked for among the launch switches, in the free-text options and as PermSize, in
 * that order; the first match picks the advice.
 */
#include "game/OptionError.h"

#include "config/SettingsTable.h"
#include "platform/CommandLineSplit.h"

#include <QRegularExpression>

namespace game {

namespace {

// The argument the JVM named: "-XX:" with the reported text, or with + or - before it.
QString argumentFor(const QString& reported, const QStringList& arguments) {
    // The message leaves out "-XX:" and, for a switch, its sign: UseConcMarkSweepGC is found as
    // -XX:+UseConcMarkSweepGC, PermSize=256m as -XX:PermSize=256m.
    for (const QString& prefix : {QStringLiteral("-XX:"), QStringLiteral("-XX:+"), QStringLiteral("-XX:-")})
        if (arguments.contains(prefix + reported))
            return prefix + reported;
    return reported;
}

}  // namespace

std::optional<QString> unrecognizedOptionError(const QString& output,
                                               const QStringList& arguments,
                                               const QString& appKeys) {
    // Line breaks are shut out so that a quote left open cannot run on into later output.
    static const QRegularExpression refusal(QStringLiteral("Unrecognized VM option '([^'\\r\\n]*)'"));
    const QRegularExpressionMatch m = refusal.match(output);
    if (!m.hasMatch())
        return std::nullopt;
    const QString reported = m.captured(1);
    const QString option = argumentFor(reported, arguments);
    // The value is dropped for the comparisons by name: PermSize=256m gives PermSize.
    const QString name = reported.section(u'=', 0, 0);
    const QString head = QStringLiteral("Java не принимает ключ запуска «%1»,<br />и игра сразу завершилась.<br />")
                             .arg(option.toHtmlEscaped());
    // The settings page's boxes that add an -XX option are named after the option.
    for (const settings::Setting* box : settings::launchSwitches()) {
        if (QLatin1String(box->commandLine).startsWith(QLatin1String("-XX:")) && name == QLatin1String(box->key))
            return head + QStringLiteral(
                              "Его добавляет флажок «%1» в группе «Дополнительные ключи запуска»<br />"
                              "на странице настроек: снимите флажок и запустите игру снова.")
                              .arg(QLatin1String(box->caption));
    }
    // Here the whole argument has to match, prefix and value included; the name alone is not
    // enough.
    if (platform::splitCommandLine(appKeys).contains(option))
        return head + QStringLiteral(
                          "Он задан в поле «Строкой» в группе «Дополнительные ключи запуска»<br />"
                          "на странице настроек: уберите его и запустите игру снова.");
    if (name == QLatin1String("PermSize"))
        return head + QStringLiteral(
                          "Он добавляется всегда (размер выбирается в списке «PermSize» на странице "
                          "настроек):<br />сборке нужна среда Java, которая принимает старые ключи.");
    return head + QStringLiteral("Сборке нужна среда Java, которая принимает этот ключ.");
}

}  // namespace game
