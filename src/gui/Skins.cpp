/*
 * Supplies page pictures by skin name: a file in the skin folder wins, and the painter is asked
 * only where no file exists. A picture that comes back marked as painted can be handed to write,
 * which turns it into the file that later reads find.
 */
#include "gui/Skins.h"

#include <QFileInfo>
#include <QImageReader>

const QStringList& Skins::names() {
    static const QStringList kNames = {
        QStringLiteral("main001"),  QStringLiteral("ServerListFon"), QStringLiteral("main002"), QStringLiteral("baner"),
        QStringLiteral("Settings"), QStringLiteral("About"),         QStringLiteral("Status"),  QStringLiteral("Error"),
        QStringLiteral("Upgrade"),  QStringLiteral("GameStart"),
    };
    return kNames;
}

const QStringList& Skins::firstPageNames() {
    static const QStringList kNames = {QStringLiteral("main001"), QStringLiteral("ServerListFon"),
                                       QStringLiteral("main002")};
    return kNames;
}

Skins::Skins(QString skinFolder, Painter builtIn) : m_folder(std::move(skinFolder)), m_builtIn(std::move(builtIn)) {
    if (!m_folder.endsWith(u'/'))
        m_folder += u'/';
}

Skins::Picture Skins::read(const QString& imgname) const {
    const QString file = path(imgname);
    if (QFileInfo::exists(file)) {
        QImageReader reader(file);
        reader.setAutoTransform(true);
        return {reader.read(), false};
    }
    // An empty std::function throws when called, so a missing painter counts as having no picture.
    QImage picture = m_builtIn ? m_builtIn(imgname) : QImage();
    // Tested before the move below, which empties the local picture.
    const bool painted = !picture.isNull();
    return {std::move(picture), painted};
}

platform::Status Skins::write(const QString& imgname, const QImage& picture) const {
    const QString file = path(imgname);
    // A null picture counts as success and creates no file.
    if (picture.isNull() || picture.save(file, "JPG", 92))
        return {};
    return platform::fail(QStringLiteral("cannot write the skin picture %1").arg(file));
}
