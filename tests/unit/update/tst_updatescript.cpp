/*
 * Checks the parts of the launcher's self-update: recognising a zip address, quoting words for the
 * shell, writing the script that swaps the program, and signing and verifying a release. Where
 * text alone would prove little, a real program judges the result: /bin/sh reads quoted words
 * back, and the signing tool runs as a separate process whose keys and signatures the launcher's
 * own functions must accept. The update script itself is compared as text and not run. Tests that
 * need files make their own temporary folder, so none depends on what another left behind.
 */
#include "TestHome.h"

#include "platform/AnsiCodec.h"
#include "update/Signature.h"
#include "update/UpdateScript.h"

#include <QProcess>
#include <QTest>

using namespace update;

class TestUpdateScript : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this once before the first test, so all of them run with the same code page
    // whatever the machine's locale is.
    void initTestCase() { platform::setAnsiCodePage(1251); }

    void zipRuleLooksAtTheLastFourCharacters_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("zip");
        QTest::newRow("zip") << QStringLiteral("http://u/TidewrackLauncher.zip") << true;
        // The comparison is case-sensitive, so ".ZIP" is treated like a plain program file.
        QTest::newRow("capital ZIP") << QStringLiteral("http://u/TidewrackLauncher.ZIP") << false;
        QTest::newRow("exe") << QStringLiteral("http://u/TidewrackLauncher.exe") << false;
        QTest::newRow("no extension") << QStringLiteral("http://u/TidewrackLauncher") << false;
        // The rule looks at the end of the whole text, not at the path, so a query that ends in
        // ".zip" counts.
        QTest::newRow("zip in the query") << QStringLiteral("http://u/get?f=a.zip") << true;
        // The last four characters are "rzip" here; the dot is part of the rule.
        QTest::newRow("zip without dot") << QStringLiteral("http://u/launcherzip") << false;
    }
    void zipRuleLooksAtTheLastFourCharacters() {
        QFETCH(QString, address);
        QFETCH(bool, zip);
        QCOMPARE(isZipAddress(address), zip);
    }

    void shellQuotingKeepsEveryWordWhole_data() {
        QTest::addColumn<QString>("word");
        QTest::newRow("plain") << QStringLiteral("/opt/tw/TidewrackLauncher");
        QTest::newRow("blanks") << QStringLiteral("/home/sam/My Games/TW");
        QTest::newRow("quote") << QStringLiteral("/home/o'brien/tw");
        // Left unquoted, the shell would run the parts in $( ) and backquotes and split the line
        // at ; | and &. Quoted, all of it must come back as plain text.
        QTest::newRow("command") << QStringLiteral("/tmp/$(touch pwned)`id`;rm -rf x|y&z");
        QTest::newRow("newline") << QStringLiteral("/tmp/a\nb");
        QTest::newRow("empty") << QString();
    }
    void shellQuotingKeepsEveryWordWhole() {
        QFETCH(QString, word);
        // The shell itself reads the word back.
        QProcess sh;
        // QProcess hands over the command as one argument without a shell of its own, so
        // shellQuote is the sole quoting at work. printf '%s' adds no line end and leaves
        // backslashes in the word alone, which allows an exact comparison.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + shellQuote(word)});
        QVERIFY(sh.waitForFinished(5000));
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), word);
    }

    void linuxScriptWaitsSwapsStartsAndGoes() {
        ShellScript s;
        s.waitPid = 4242;
        // The blank in the paths and the apostrophe in the last argument make the script depend on
        // quoting in each command that uses them.
        s.executable = QStringLiteral("/opt/My Games/TidewrackLauncher");
        s.download = QStringLiteral("/opt/My Games/TidewrackLauncher.new");
        s.script = QStringLiteral("/home/sam/.local/share/TidewrackLauncher/update.sh");
        s.arguments = {QStringLiteral("--home"), QStringLiteral("/srv/it's here")};
        // The order counts. kill -0 sends no signal and just asks whether process 4242 exists, so
        // the swap waits until it has ended. The new program starts in the background, cut off
        // from the script's streams, and the script then removes itself. In '/srv/it'\''s here'
        // the quotes close, an escaped apostrophe follows, and they open again.
        QCOMPARE(updateShText(s),
                 QStringLiteral("#!/bin/sh\n"
                                "# Written by the launcher's self-update; deletes itself when done.\n"
                                "while kill -0 4242 2>/dev/null; do sleep 1; done\n"
                                "mv -f '/opt/My Games/TidewrackLauncher.new' '/opt/My Games/TidewrackLauncher'\n"
                                "'/opt/My Games/TidewrackLauncher' '--home' '/srv/it'\\''s here' </dev/null >/dev/null "
                                "2>&1 &\n"
                                "rm -f '/home/sam/.local/share/TidewrackLauncher/update.sh'\n"));
        // Setting unpacked selects the zip form of the script, where the program comes from the
        // unpacked folder instead of straight from the download.
        s.unpacked = QStringLiteral("/home/sam/.local/share/TidewrackLauncher/TidewrackLauncher/TidewrackLauncher");
        const QStringList zip = updateShText(s).split(u'\n');
        QCOMPARE(zip.mid(3, 5),
                 (QStringList{"rm -f '/opt/My Games/TidewrackLauncher.new'",
                              "cp '/home/sam/.local/share/TidewrackLauncher/TidewrackLauncher/TidewrackLauncher' "
                              "'/opt/My Games/TidewrackLauncher.new'",
                              "chmod 755 '/opt/My Games/TidewrackLauncher.new'",
                              "mv -f '/opt/My Games/TidewrackLauncher.new' '/opt/My Games/TidewrackLauncher'",
                              "rm -f '/home/sam/.local/share/TidewrackLauncher/TidewrackLauncher/TidewrackLauncher'"}));
    }

    void signaturesVerifyOnlyTheSignedBytesWithTheRightKey() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("release"));
        // The file is 100003 bytes long, and the later change from "end" to "enD" touches just the
        // last one. Verifying no more than the first block of the file would miss it.
        QVERIFY(writeFile(file, QByteArray(100000, 'x') + "end"));
        const KeyPair pair = generateKeyPair();
        const KeyPair other = generateKeyPair();
        const auto signature = signFile(file, pair.secretKey);
        QVERIFY(signature.ok());
        QVERIFY(verifyFile(file, *signature, pair.publicKey).ok());
        QVERIFY(!verifyFile(file, *signature, other.publicKey).ok());
        QVERIFY(writeFile(file, QByteArray(100000, 'x') + "enD"));
        QVERIFY(!verifyFile(file, *signature, pair.publicKey).ok());
        // An empty file can be signed and checked too.
        QVERIFY(writeFile(file, QByteArray()));
        QVERIFY(verifyFile(file, *signFile(file, pair.secretKey), pair.publicKey).ok());
    }

    void keyAndSignatureTexts() {
        const KeyPair pair = generateKeyPair();
        QCOMPARE(*parsePublicKey(QString::fromLatin1(pair.publicKey.toBase64())), pair.publicKey);
        QCOMPARE(*parsePublicKey(QString::fromLatin1(" " + pair.publicKey.toBase64() + "\n")), pair.publicKey);
        QVERIFY(!parsePublicKey(QString()).ok());
        QVERIFY(!parsePublicKey(QStringLiteral("not base64 !")).ok());
        // The secret key is well-formed base64 too, so decoding without an error is not enough to
        // be accepted as a public key.
        QVERIFY(!parsePublicKey(QString::fromLatin1(pair.secretKey.toBase64())).ok());
        // A signature may come as 64 raw bytes or as base64 text, which is 88 characters for that
        // size, with a line end allowed after it.
        const QByteArray raw(64, '\x01');
        QCOMPARE(*parseSignature(raw), raw);
        QCOMPARE(*parseSignature(raw.toBase64() + "\n"), raw);
        // A server may answer with an error page instead of the signature; that must be an error,
        // not a signature.
        QVERIFY(!parseSignature("<html>404 Not Found</html>").ok());
        QVERIFY(!parseSignature(QByteArray()).ok());
    }

    void signingToolMakesKeysThatTheLauncherAccepts() {
        QTemporaryDir dir;
        // TW_SIGN_TOOL has to be defined by the build as a string with the path of the signing
        // tool.
        const QString tool = QStringLiteral(TW_SIGN_TOOL);
        const QString secret = dir.filePath(QStringLiteral("release.key"));
        QProcess keygen;
        keygen.start(tool, {QStringLiteral("keygen"), secret});
        QVERIFY(keygen.waitForFinished(10000));
        QCOMPARE(keygen.exitCode(), 0);
        const QString line = QString::fromLatin1(keygen.readAllStandardOutput()).trimmed();
        QVERIFY2(line.startsWith(QStringLiteral("UpdateKey=")), qPrintable(line));
        // "UpdateKey=" is 10 characters long, so the rest of the line is the public key in base64.
        const QString publicKey = line.mid(10);
        QVERIFY(parsePublicKey(publicKey).ok());
        // Masking leaves just the two read bits for group and others, and both must be clear; the
        // remaining permissions are not compared.
        QCOMPARE(QFile::permissions(secret) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // A second keygen never overwrites the key.
        QProcess again;
        again.start(tool, {QStringLiteral("keygen"), secret});
        QVERIFY(again.waitForFinished(10000));
        QCOMPARE(again.exitCode(), 1);

        const QString release = dir.filePath(QStringLiteral("TidewrackLauncher"));
        QVERIFY(writeFile(release, "#!/bin/sh\necho new\n"));
        QProcess sign;
        sign.start(tool, {QStringLiteral("sign"), secret, release});
        QVERIFY(sign.waitForFinished(10000));
        QCOMPARE(sign.exitCode(), 0);
        const auto signature = parseSignature(readFile(release + QStringLiteral(".sig")));
        QVERIFY(signature.ok());
        // publicKey was printed by the first keygen, while the release was signed after the
        // second. This passes only if the refused run left the key in the file unchanged.
        QVERIFY(verifyFile(release, *signature, *parsePublicKey(publicKey)).ok());
        QProcess verify;
        // The tool gets the key and the release but no signature path, so it has to find the
        // signature from the release's name.
        verify.start(tool, {QStringLiteral("verify"), publicKey, release});
        QVERIFY(verify.waitForFinished(10000));
        QCOMPARE(verify.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestUpdateScript)
#include "tst_updatescript.moc"
