#include "platform/FileMD5.h"

#include "platform/Platform.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

#ifdef Q_OS_WIN
#include "platform/WindowsApi.h"
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Large reads keep the digest, not the system calls, the cost of hashing a build.
constexpr qsizetype kBlock = 256 * 1024;

#ifdef Q_OS_WIN
// Windows' own MD5 (CNG): no cryptographic library of ours to ship. The provider is opened once,
// as OpenSSL's algorithm is looked up once below.
BCRYPT_ALG_HANDLE md5Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        return BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) >= 0 ? h : nullptr;
    }();
    return provider;
}

struct DigestContext {
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = md5Provider() && BCryptCreateHash(md5Provider(), &hash, nullptr, 0, nullptr, 0, 0) >= 0;

    DigestContext() = default;
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    ~DigestContext() {
        if (hash)
            BCryptDestroyHash(hash);
    }
    bool update(const char* data, qsizetype size) {
        while (ok && size > 0) {
            const ULONG n = ULONG(std::min<qsizetype>(size, 1 << 30));
            ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), n, 0) >= 0;
            data += n;
            size -= n;
        }
        return ok;
    }
    QByteArray final() {
        unsigned char out[16];
        if (!ok || BCryptFinishHash(hash, out, sizeof out, 0) < 0)
            return {};
        ok = false;  // a finished hash takes no more data
        return QByteArray(reinterpret_cast<const char*>(out), int(sizeof out));
    }
};
#else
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
#endif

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
    return QString::fromLatin1(bytes().toHex().toUpper());
}

QByteArray Md5::bytes() {
    return m_context->digest.final();
}

QByteArray md5Bytes(QByteArrayView bytes) {
    DigestContext digest;
    digest.update(bytes.data(), bytes.size());
    return digest.final();
}

Result<QString> FileMD5(const QString& path) {
    const auto failed = [&path](const QString& why) { return fail(path + QStringLiteral(": ") + why); };
    DigestContext digest;
    if (!digest.ok)
        return failed(QStringLiteral("MD5 недоступен"));
    QByteArray buffer(kBlock, Qt::Uninitialized);
#ifdef Q_OS_UNIX
    // Not blocking on open: a pipe or a device under a listed name must not hang the walk.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failed(systemErrorText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return failed(systemErrorText(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(S_ISDIR(st.st_mode) ? systemErrorText(EISDIR) : QStringLiteral("не обычный файл"));
    }
#ifdef POSIX_FADV_SEQUENTIAL
    // Only a hint to the read-ahead; the digest is the same without it.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    QString problem;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(kBlock));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            problem = systemErrorText(errno);  // no digest rather than a wrong one
            break;
        }
        if (n == 0)
            break;
        if (!digest.update(buffer.constData(), n)) {
            problem = QStringLiteral("ошибка MD5");
            break;
        }
    }
    ::close(fd);
    if (!problem.isEmpty())
        return failed(problem);
#else
    // The player reads the same reasons as on Linux for a name that holds no file.
    const QFileInfo info(path);
    if (!info.exists())
        return failed(systemErrorText(ENOENT));
    if (info.isDir())
        return failed(systemErrorText(EISDIR));
    if (!info.isFile())
        return failed(QStringLiteral("не обычный файл"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed(systemErrorText(file.errorString()));
    for (;;) {
        const qint64 n = file.read(buffer.data(), kBlock);
        if (n < 0)
            return failed(systemErrorText(file.errorString()));
        if (n == 0)
            break;
        if (!digest.update(buffer.constData(), n))
            return failed(QStringLiteral("ошибка MD5"));
    }
#endif
    const QByteArray bytes = digest.final();
    if (bytes.isEmpty())
        return failed(QStringLiteral("ошибка MD5"));
    return QString::fromLatin1(bytes.toHex().toUpper());
}

}  // namespace platform
