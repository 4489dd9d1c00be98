#include "platform/FileMD5.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {

namespace {

// Large reads keep the digest, not the system calls, the cost of hashing a build.
constexpr qsizetype kBlock = 256 * 1024;

// The algorithm looked up once: a lookup per digest costs more than a small file's bytes.
const EVP_MD* md5Algorithm() {
    static const EVP_MD* const fetched = [] {
        const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return md ? md : EVP_md5();
    }();
    return fetched;
}

struct DigestContext {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md5Algorithm(), nullptr) == 1;

    bool update(const char* data, qsizetype size) { return ok && EVP_DigestUpdate(ctx.get(), data, size_t(size)) == 1; }
    QByteArray final() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ok || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1)
            return {};
        return QByteArray(reinterpret_cast<const char*>(out), int(len));
    }
};

}  // namespace

struct Md5::Context {
    DigestContext digest;
};

Md5::Md5() : m_context(new Context) {}

Md5::~Md5() {
    delete m_context;
}

void Md5::add(const char* data, qsizetype size) {
    if (size > 0)
        m_context->digest.ok = m_context->digest.update(data, size);
}

QString Md5::hex() {
    return QString::fromLatin1(m_context->digest.final().toHex().toUpper());
}

QByteArray fileMD5Bytes(const QString& path) {
    DigestContext digest;
    if (!digest.ok)
        return {};
    QByteArray buffer(kBlock, Qt::Uninitialized);
#ifdef Q_OS_UNIX
    // Not blocking on open: a pipe or a device under a listed name must not hang the walk.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
#ifdef POSIX_FADV_SEQUENTIAL
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    bool failed = false;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(kBlock));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = true;  // a folder, or an I/O error: no digest rather than a wrong one
            break;
        }
        if (n == 0)
            break;
        if (!digest.update(buffer.constData(), n)) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    if (failed)
        return {};
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    for (;;) {
        const qint64 n = file.read(buffer.data(), kBlock);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        if (!digest.update(buffer.constData(), n))
            return {};
    }
#endif
    return digest.final();
}

QString FileMD5(const QString& path) {
    const QByteArray bytes = fileMD5Bytes(path);
    return bytes.isEmpty() ? QString() : QString::fromLatin1(bytes.toHex().toUpper());
}

}  // namespace platform
