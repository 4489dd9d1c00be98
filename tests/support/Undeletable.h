/*
 * Makes deleting a file fail for as long as an object lives, to test how code copes with that.
 * Windows relies on an open handle, Linux on an inode flag for root or on folder permissions for
 * other users. Check ok() first, since setting up can fail.
 */
#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_WIN
#include "platform/FileHold.h"

#include <optional>

// Windows: the file held open without delete sharing, as the launcher holds a game's archives.
class Undeletable final {
public:
    explicit Undeletable(QString path) {
        auto held = platform::FileHold::hold(path);
        if (held)
            m_hold.emplace(std::move(held).value());
    }
    bool ok() const { return m_hold.has_value(); }

private:
    std::optional<platform::FileHold> m_hold;
};
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

class Undeletable final {
public:
    explicit Undeletable(QString path) : m_path(std::move(path)) {
        // Permission bits do not stop root, hence the immutable flag.
        if (geteuid() == 0) {
            m_ok = setImmutable(true);
        } else {
            // Removing a file needs write permission on its folder, so nothing else can be
            // created, renamed or removed there meanwhile.
            m_folder = QFileInfo(m_path).absolutePath();
            m_permissions = QFile::permissions(m_folder);
            m_ok = QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
        }
    }
    ~Undeletable() {
        if (!m_ok)
            return;
        // An empty m_folder marks the root case.
        if (m_folder.isEmpty())
            setImmutable(false);
        else
            QFile::setPermissions(m_folder, m_permissions);
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool ok() const { return m_ok; }

private:
    bool setImmutable(bool on) {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        // Reads the flags first so that the file's other attributes survive.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QString m_path;
    QString m_folder;
    QFile::Permissions m_permissions;
    bool m_ok = false;
};
#endif
