#include "archive/TUnZiper.h"

#include "platform/Platform.h"
#include "platform/FolderTree.h"
#include "archive/ZipLayout.h"
#include "platform/System.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStorageInfo>

#include <zip.h>

#include <memory>

namespace {

constexpr qint64 kChunk = 256 * 1024;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;
using EntryReader = std::unique_ptr<zip_file_t, ZipFileCloser>;

platform::Failure failure(const QString& what) {
    return platform::fail(what);
}

QString libraryError(zip_error_t* error) {
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// Why an entry name must not be unpacked at all; empty when it may.
QString nameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("пустое имя записи");
    if (name.contains(u'\\'))
        return QStringLiteral("обратная косая черта в имени записи");
    if (name.startsWith(u'/'))
        return QStringLiteral("абсолютное имя записи");
    if (name.size() >= 2 && name.at(1) == u':' && name.at(0).isLetter())
        return QStringLiteral("имя записи с буквой диска");
    if (name.contains(QChar(0)))
        return QStringLiteral("NUL в имени записи");
    for (const QStringView part : QStringView(name).split(u'/')) {
        if (part == u"..")
            return QStringLiteral("имя записи выводит за пределы папки");
        if (const QString local = platform::localNameProblem(part); !local.isEmpty())
            return local;
    }
    return {};
}

struct EntryInfo {
    QString name;
    bool isDir = false;
    quint64 size = 0;
    bool executable = false;
};

// Reads every entry's name and kind and refuses the archive as a whole when one of them may not
// be unpacked.
platform::Result<QList<EntryInfo>> inspect(zip_t* za, qint64 count) {
    QList<EntryInfo> entries;
    QSet<QString> files;
    QSet<QString> folders;
    QHash<QString, QString> spellings;  // by the name as the file system compares it
    for (qint64 i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            return failure(QString::fromLocal8Bit(zip_strerror(za)));
        EntryInfo e;
        e.name = QString::fromUtf8(raw);
        if (const QString problem = nameProblem(e.name); !problem.isEmpty())
            return failure(QStringLiteral("%1: %2").arg(problem, e.name));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0)
            return failure(QString::fromLocal8Bit(zip_strerror(za)));
        e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX) {
            const quint32 mode = attributes >> 16;
            if ((mode & 0170000) == 0120000)
                return failure(QStringLiteral("запись — символическая ссылка: %1").arg(e.name));
            e.executable = (mode & 0111) != 0;
        }
        // Where the file system ignores case, "A.txt" and "a.txt" are one file: the second would
        // silently replace the first.
        QString path = QDir::cleanPath(platform::kNamesIgnoreCase ? e.name.toLower() : e.name);
        if (platform::kNamesIgnoreCase) {
            const QString spelt = QDir::cleanPath(e.name);
            const auto seen = spellings.constFind(path);
            if (seen != spellings.cend() && *seen != spelt)
                return failure(QStringLiteral("имена записей различаются только регистром: %1, %2").arg(*seen, spelt));
            spellings.insert(path, spelt);
        }
        e.isDir = e.name.endsWith(u'/');
        if (e.isDir)
            folders.insert(path);
        else
            files.insert(path);
        for (qsizetype cut = path.lastIndexOf(u'/'); cut > 0; cut = path.lastIndexOf(u'/', cut - 1))
            folders.insert(path.left(cut));
        entries.append(e);
    }
    for (const QString& f : std::as_const(files))
        if (folders.contains(f))
            return failure(QStringLiteral("запись — одновременно файл и папка: %1").arg(f));
    return entries;
}

class Unpacker {
public:
    Unpacker(zip_t* za, QString folder) : m_za(za), m_folder(std::move(folder)) {
        const QStorageInfo storage(m_folder);
        m_free = storage.isValid() ? quint64(qMax<qint64>(0, storage.bytesAvailable())) : ~quint64(0);
    }

    // Whether the entry that failed did for want of room on the disk.
    bool outOfSpace() const { return m_outOfSpace; }

    platform::Status entry(int index, const EntryInfo& e) {
        const QString target = QDir::cleanPath(m_folder + u'/' + e.name);
        if (e.isDir)
            return makeFolder(target, e.name);
        const qsizetype cut = target.lastIndexOf(u'/');
        // The folder is checked once; the file itself is renamed into it, which never follows a link.
        if (const platform::Status made = makeFolder(target.left(cut), e.name); !made)
            return made;
        if (e.size > m_free) {
            // The estimate says no: ask the file system again before giving up.
            const QStorageInfo storage(target.left(cut));
            m_free = storage.isValid() ? quint64(qMax<qint64>(0, storage.bytesAvailable())) : ~quint64(0);
            if (e.size > m_free) {
                m_outOfSpace = true;
                return failure(QStringLiteral("недостаточно места на диске для %1 (%2 байт)").arg(e.name).arg(e.size));
            }
        }
        m_free -= e.size;
        // Written beside the target under a short name of our own, then renamed over it.
        return write(index, e, target, target.left(cut) + QStringLiteral("/.tw-unzip-") + QString::number(index));
    }

private:
    platform::Status makeFolder(const QString& folder, const QString& name) {
        if (m_madeFolders.contains(folder))
            return {};
        // A link already in the folder must not carry the entries elsewhere: checked before any
        // folder is made, and again after.
        if (!filesync::resolvesInside(folder, m_folder))
            return failure(QStringLiteral("запись попала бы за пределы папки: %1").arg(name));
        if (!QDir().mkpath(folder))
            return failure(QStringLiteral("Не удалось создать папку %1").arg(folder));
        if (!filesync::resolvesInside(folder, m_folder))
            return failure(QStringLiteral("запись попала бы за пределы папки: %1").arg(name));
        m_madeFolders.insert(folder);
        return {};
    }

    platform::Status write(int index, const EntryInfo& e, const QString& target, const QString& temp) {
        EntryReader reader(zip_fopen_index(m_za, zip_uint64_t(index), 0));
        if (!reader)
            return failure(QStringLiteral("%1: %2").arg(e.name, QString::fromLocal8Bit(zip_strerror(m_za))));
        // Created afresh: whatever had the name (a link included) is gone first, and never followed.
        QFile::remove(temp);
        QFile out(temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return failure(QStringLiteral("%1: %2").arg(temp, platform::systemErrorText(out.errorString())));
        const auto abandon = [&](const QString& why) {
            out.close();
            out.remove();
            return failure(why);
        };
        if (m_buffer.isEmpty())
            m_buffer.resize(kChunk);
        quint64 total = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(reader.get(), m_buffer.data(), zip_uint64_t(m_buffer.size()));
            if (n < 0)
                return abandon(
                    QStringLiteral("%1: %2").arg(e.name, QString::fromLocal8Bit(zip_file_strerror(reader.get()))));
            if (n == 0)
                break;
            total += quint64(n);
            // The declared size is what the free space was checked against; a bomb stops here.
            if (total > e.size)
                return abandon(QStringLiteral("%1: распаковывается больше заявленных %2 байт").arg(e.name).arg(e.size));
            // A write the disk takes only part of sets no error; writing the rest gets the reason.
            for (zip_int64_t done = 0; done < n;) {
                const qint64 wrote = out.write(m_buffer.constData() + done, n - done);
                if (wrote <= 0) {
                    m_outOfSpace = out.error() == QFileDevice::ResourceError;
                    return abandon(QStringLiteral("%1: %2").arg(target, platform::systemErrorText(out.errorString())));
                }
                done += wrote;
            }
        }
        if (total != e.size)
            return abandon(QStringLiteral("%1: %2 байт вместо заявленных %3").arg(e.name).arg(total).arg(e.size));
        out.setPermissions(e.executable ? QFileDevice::Permissions(0x7755) : QFileDevice::Permissions(0x6644));
        out.close();
        if (const platform::Status moved = platform::replaceFile(temp, target); !moved) {
            QFile::remove(temp);
            return failure(QStringLiteral("%1: %2").arg(target, moved.error()));
        }
        return {};
    }

    zip_t* m_za;
    QString m_folder;
    QSet<QString> m_madeFolders;
    QByteArray m_buffer;
    quint64 m_free = 0;  // free space as last asked, less what was written since
    bool m_outOfSpace = false;
};

}  // namespace

platform::Status TUnZiper::UnZipFile(const QString& ZipFileName, const QString& path) {
    m_outOfSpace = false;
    QFile file(ZipFileName);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("%1: %2").arg(ZipFileName, platform::systemErrorText(file.errorString())));
    platform::Result<ziplayout::Layout> layout = ziplayout::read(file);
    if (!layout)
        return failure(QStringLiteral("%1: %2").arg(ZipFileName, layout.error()));
    // The zip library would only call such an archive inconsistent; the player is told which one
    // and why.
    if (const platform::Status names = ziplayout::checkNames(*layout, ZipFileName); !names)
        return names;

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source =
        zip_source_file_create(platform::libraryFileName(ZipFileName).constData(), zip_uint64_t(layout->shift), -1, &error);
    if (!source) {
        const QString why = libraryError(&error);
        zip_error_fini(&error);
        return failure(QStringLiteral("%1: %2").arg(ZipFileName, why));
    }
    Archive za(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!za) {
        zip_source_free(source);
        const QString why = libraryError(&error);
        zip_error_fini(&error);
        return failure(QStringLiteral("%1: %2").arg(ZipFileName, why));
    }
    zip_error_fini(&error);

    const qint64 count = zip_get_num_entries(za.get(), 0);
    if (count != layout->entries.size())
        return failure(QStringLiteral("%1: в центральном каталоге %2 записей, а не %3")
                           .arg(ZipFileName)
                           .arg(layout->entries.size())
                           .arg(count));
    platform::Result<QList<EntryInfo>> entries = inspect(za.get(), count);
    if (!entries)
        return failure(QStringLiteral("%1: %2").arg(ZipFileName, entries.error()));
    // The folder itself may be new; everything below it is checked against it.
    if (!QDir().mkpath(path))
        return failure(QStringLiteral("Не удалось создать папку %1").arg(path));
    const QString folder = QFileInfo(path).canonicalFilePath();

    Q_EMIT OnProcessStart(int(count));
    Unpacker unpacker(za.get(), folder);
    for (int i = 0; i < int(count); ++i) {
        if (const platform::Status header = ziplayout::checkLocalHeader(file, *layout, i); !header)
            return failure(QStringLiteral("%1: %2: %3").arg(ZipFileName, entries->at(i).name, header.error()));
        if (const platform::Status done = unpacker.entry(i, entries->at(i)); !done) {
            m_outOfSpace = unpacker.outOfSpace();
            return done;
        }
        Q_EMIT OnProcess(i);
    }
    Q_EMIT OnProcessEnd(0);
    return {};
}
