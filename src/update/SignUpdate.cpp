// The operator's side of the verified self-update: makes the release key pair, signs a release
// file (writing FILE.sig beside it, to be published at the update address + ".sig") and checks a
// signature the way the launcher will.

#include "update/Signature.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

// Wrong usage exits with 2 and a failed operation with 1, so a calling script can tell them apart.
// The text goes to stderr, leaving stdout to results.
int usage() {
    std::fputs(
        "Usage: tidewrack-sign-update keygen SECRET-KEY-FILE\n"
        "       tidewrack-sign-update sign SECRET-KEY-FILE RELEASE-FILE\n"
        "       tidewrack-sign-update verify PUBLIC-KEY RELEASE-FILE [SIGNATURE-FILE]\n"
        "\n"
        "keygen  writes a new secret key (keep it offline) and prints the public key for the\n"
        "        launcher's setting UpdateKey in [application] (or the CMake cache variable\n"
        "        TIDEWRACK_UPDATE_KEY, its build-time default)\n"
        "sign    writes RELEASE-FILE.sig; publish it beside the release file\n"
        "verify  checks RELEASE-FILE against its signature (default RELEASE-FILE.sig)\n",
        stderr);
    return 2;
}

int failWith(const QString& text) {
    std::fprintf(stderr, "tidewrack-sign-update: %s\n", qPrintable(text));
    return 1;
}

// `ok` tells an empty file from one that could not be opened, as both return no bytes.
QByteArray readAll(const QString& path, bool* ok) {
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.readAll() : QByteArray();
}

// The mode is set before the first byte is written, so a secret key is not readable by others even
// for a moment. When a step fails, commit() is not reached, and QSaveFile discards its temporary
// file and leaves an existing one untouched.
bool writeAll(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.setPermissions(permissions) && f.write(bytes) == bytes.size() &&
           f.commit();
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // The program's name is dropped, so "sign KEY FILE" counts as 3 arguments.
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QLatin1String("keygen")) {
        // Replacing a file is what QSaveFile does by default, so this check is what protects an
        // existing key. Losing one would mean that launchers holding its public half accept no
        // further release.
        if (QFile::exists(args.at(1)))
            return failWith(QStringLiteral("%1 exists; a key is never overwritten").arg(args.at(1)));
        const update::KeyPair pair = update::generateKeyPair();
        if (!writeAll(args.at(1), pair.secretKey.toBase64() + '\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return failWith(QStringLiteral("cannot write %1").arg(args.at(1)));
        // Only the public half is printed, in the form of a settings line.
        std::printf("UpdateKey=%s\n", pair.publicKey.toBase64().constData());
        return 0;
    }
    if (args.size() == 3 && args.at(0) == QLatin1String("sign")) {
        bool ok = false;
        const QByteArray text = readAll(args.at(1), &ok);
        if (!ok)
            return failWith(QStringLiteral("cannot read %1").arg(args.at(1)));
        // The parser also checks the length, so a public key given by mistake, 32 bytes instead of
        // 64, is refused here.
        const platform::Result<QByteArray> secret = update::parseSecretKey(text);
        if (!secret)
            return failWith(secret.error());
        const platform::Result<QByteArray> signature = update::signFile(args.at(2), *secret);
        if (!signature)
            return failWith(signature.error());
        const QString out = args.at(2) + QStringLiteral(".sig");
        // Unlike the key, a signature is meant to be published, so everyone may read it. An
        // earlier signature is replaced, as a rebuilt release needs a new one.
        if (!writeAll(
                out, signature->toBase64() + '\n',
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther))
            return failWith(QStringLiteral("cannot write %1").arg(out));
        std::printf("%s\n", qPrintable(out));
        return 0;
    }
    if ((args.size() == 3 || args.size() == 4) && args.at(0) == QLatin1String("verify")) {
        const platform::Result<QByteArray> key = update::parsePublicKey(args.at(1));
        if (!key)
            return failWith(key.error());
        bool ok = false;
        // With three arguments the signature is looked for beside the release: for tide.zip that
        // is tide.zip.sig, the name `sign` writes.
        const QString sigPath = args.size() == 4 ? args.at(3) : args.at(2) + QStringLiteral(".sig");
        const QByteArray sigText = readAll(sigPath, &ok);
        if (!ok)
            return failWith(QStringLiteral("cannot read %1").arg(sigPath));
        const platform::Result<QByteArray> signature = update::parseSignature(sigText);
        if (!signature)
            return failWith(signature.error());
        // These are the same parsing and checking functions the launcher calls, so both judge a
        // release alike.
        if (const platform::Status v = update::verifyFile(args.at(2), *signature, *key); !v)
            return failWith(v.error());
        std::puts("signature good");
        return 0;
    }
    // A known command with the wrong number of arguments ends here too, for example "sign KEY"
    // without a file.
    return usage();
}
