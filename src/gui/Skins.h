#pragma once

#include "platform/Result.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>

// The skin: the pictures of the window's pages, one JPEG per skin name in the local skin folder.
// A missing file is written from the built-in picture on first run, so an administrator finds
// every picture there to replace; a name without a built-in picture writes nothing.
class Skins final {
public:
    // Skin names in the order they are loaded.
    static const QStringList& names();

    // `builtIn` paints the picture of a skin name; a null image means the name has none.
    using Painter = std::function<QImage(const QString&)>;
    Skins(QString skinFolder, Painter builtIn);

    // The names the main page shows, which the window needs before it can be shown. The banner
    // ("baner") is not one: it stands in for a build's own picture once the build list is there.
    static const QStringList& firstPageNames();

    // A picture is read (or painted) and written in two steps, so that a start can paint what the
    // first page needs, show the window and write the files afterwards. Both are safe to call from
    // any thread at once: they read only the folder and the painter, which never change. A file
    // that exists but is not a picture leaves the control empty.
    struct Picture {
        QImage image;
        bool painted = false;  // the file was missing: the built-in picture, not yet written
    };
    Picture read(const QString& imgname) const;
    // Writes a painted picture into the skin folder; the caller reports a failure.
    platform::Status write(const QString& imgname, const QImage& picture) const;

    QString path(const QString& name) const { return m_folder + name + QStringLiteral(".jpg"); }

private:
    QString m_folder;  // ends with '/'
    Painter m_builtIn;
};
