#include "fuzz/FileListFuzz.h"
#include "fuzz/IniFuzz.h"
#include "fuzz/ZipLayoutFuzz.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The fuzz targets' checks on the hostile inputs kept under tests/fixtures/fuzz, so that every
// ordinary test run holds the readers to them without a fuzzing build. A failed check aborts the
// process, which fails the test.
class TestFuzzInputs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keptInputs_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("file");
        const QDir root(QStringLiteral(TW_SOURCE_DIR "/tests/fixtures/fuzz"));
        for (const QString& target : {QStringLiteral("ziplayout"), QStringLiteral("filelist"), QStringLiteral("ini")}) {
            const QStringList files = QDir(root.filePath(target)).entryList(QDir::Files, QDir::Name);
            QVERIFY2(!files.isEmpty(), qPrintable(target));
            for (const QString& f : files)
                QTest::newRow(qPrintable(target + u'/' + f)) << target << root.filePath(target + u'/' + f);
        }
    }
    void keptInputs() {
        QFETCH(QString, target);
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (target == QLatin1String("ziplayout"))
            fuzzbodies::zipLayout(bytes);
        else if (target == QLatin1String("ini"))
            fuzzbodies::iniFile(bytes);
        else
            fuzzbodies::fileList(bytes);
    }
};

QTEST_GUILESS_MAIN(TestFuzzInputs)
#include "tst_fuzzinputs.moc"
