#pragma once

// Certificates for tests of TLS on 127.0.0.1, made with the openssl command: a test certificate
// authority, a server certificate it signed for 127.0.0.1, and a stranger's self-signed one for the
// same address. Files in a temporary folder; PEM, keys unencrypted.

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>

class TestPki final {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(); }

    // Makes every file; false with the reason in error().
    bool make() {
        QFile ext(path(QStringLiteral("ext.cnf")));
        if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") <= 0)
            return fail(QStringLiteral("cannot write ext.cnf"));
        ext.close();
        return run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days",
                    "2", "-subj", "/CN=Tidewrack test CA"}) &&
               run({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                    "/CN=127.0.0.1"}) &&
               run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                    "server.crt", "-days", "2", "-extfile", "ext.cnf"}) &&
               run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "stranger.key", "-out", "stranger.crt",
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }
    QString caFile() const { return path(QStringLiteral("ca.crt")); }
    QString serverCertificate() const { return path(QStringLiteral("server.crt")); }
    QString serverKey() const { return path(QStringLiteral("server.key")); }
    QString strangerCertificate() const { return path(QStringLiteral("stranger.crt")); }
    QString strangerKey() const { return path(QStringLiteral("stranger.key")); }
    QString error() const { return m_error; }

    // The SHA-256 of a certificate file's DER form, in hexadecimal: what a pin setting holds.
    static QString pin(const QString& certificateFile) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(certificateFile);
        if (certs.isEmpty())
            return {};
        return QString::fromLatin1(QCryptographicHash::hash(certs.first().toDer(), QCryptographicHash::Sha256).toHex());
    }

private:
    bool run(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(
                QStringLiteral("openssl %1: %2").arg(args.first(), QString::fromUtf8(p.readAllStandardError())));
        return true;
    }
    bool fail(const QString& why) {
        m_error = why;
        return false;
    }

    QTemporaryDir m_dir;
    QString m_error;
};
