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

Skins::Skins(QString skinFolder, Painter builtIn) : m_folder(std::move(skinFolder)), m_builtIn(std::move(builtIn)) {
    if (!m_folder.endsWith(u'/'))
        m_folder += u'/';
}

void Skins::ReSkin() {
    for (const QString& name : names())
        m_pictures.insert(name, CheckImage(name));
}

QImage Skins::CheckImage(const QString& imgname) {
    const QString file = path(imgname);
    if (QFileInfo::exists(file)) {
        QImageReader reader(file);
        reader.setAutoTransform(true);
        return reader.read();
    }
    const QImage picture = m_builtIn ? m_builtIn(imgname) : QImage();
    if (!picture.isNull() && !picture.save(file, "JPG", 92))
        m_problems.append(QStringLiteral("cannot write the skin picture %1").arg(file));
    return picture;
}
