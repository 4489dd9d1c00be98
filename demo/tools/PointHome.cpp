// tidewrack-demo-home: points a launcher's settings file at the demo network. scripts/run calls it
// on every start, since the network's ports are chosen afresh; it writes through the launcher's
// own profile-file code, so a file the launcher wrote (or a player edited) keeps everything else.
#include "config/IniFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>

namespace {

int fail(const QString& text, int code) {
    std::fprintf(stderr, "tidewrack-demo-home: %s\n", qUtf8Printable(text));
    return code;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Points a launcher settings file at the demo network."));
    parser.addHelpOption();
    const QCommandLineOption ini(QStringLiteral("ini"), QStringLiteral("The launcher's settings file."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption server(QStringLiteral("server-port"),
                                    QStringLiteral("The account server's port on 127.0.0.1."), QStringLiteral("PORT"));
    const QCommandLineOption web(QStringLiteral("web"), QStringLiteral("The address nginx serves the network at."),
                                 QStringLiteral("URL"));
    const QCommandLineOption login(QStringLiteral("login"),
                                   QStringLiteral("A login for the login field, kept when the file has one."),
                                   QStringLiteral("NAME"));
    parser.addOptions({ini, server, web, login});
    parser.process(app);

    bool portOk = false;
    const int port = parser.value(server).toInt(&portOk);
    const QString site = parser.value(web);
    const QUrl siteUrl(site, QUrl::StrictMode);
    if (!parser.isSet(ini) || !portOk || port < 1 || port > 65535 || !siteUrl.isValid() ||
        siteUrl.scheme() != QLatin1String("http") || site.endsWith(u'/'))
        return fail(QStringLiteral("needs --ini FILE --server-port PORT --web http://HOST:PORT (see --help)"), 2);

    const QString path = parser.value(ini);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return fail(QStringLiteral("cannot create the folder of ") + path, 4);
    IniFile file(path);
    if (const platform::Status loaded = file.load(); !loaded)
        return fail(loaded.error(), 4);

    const QString application = QStringLiteral("application");
    const QString webSection = QStringLiteral("web");
    file.writeString(application, QStringLiteral("ServerHost"), QStringLiteral("127.0.0.1"));
    file.writeInteger(application, QStringLiteral("ServerPort"), port);
    // The skin address (the news page's background) follows the web site by itself; the launcher
    // wrote the other addresses from the site of its first start, so they are set here as well.
    file.writeString(application, QStringLiteral("WebSite"), site);
    file.writeString(webSection, QStringLiteral("NewsType"), QStringLiteral("rss"));
    file.writeString(webSection, QStringLiteral("RssLink"), site + QStringLiteral("/rss.xml"));
    file.writeString(webSection, QStringLiteral("news"), site + QStringLiteral("/news/welcome.html"));
    file.writeString(webSection, QStringLiteral("webcp"), site + u'/');
    const QString account = QStringLiteral("accaunt");
    if (parser.isSet(login) && file.readString(account, QStringLiteral("login"), {}).isEmpty())
        file.writeString(account, QStringLiteral("login"), parser.value(login));
    if (const platform::Status saved = file.save(); !saved)
        return fail(saved.error(), 4);
    return 0;
}
