/*
 * Checks the launcher's built-in pictures by measuring them instead of comparing them with stored
 * images. picture() takes a row of picture_data(), asks builtInSkin() for that name and uses
 * luma() to tell a picture from a flat fill and a dark text area from a bright one; it then sends
 * the image through a JPEG file and measures it again. noPicture() covers names that must give a
 * null image.
 */
#include "gui/SkinArt.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

struct Luma {
    double mean = 0;
    double spread = 0;
};

// Mean and standard deviation of the grey levels (0 to 255). The deviation is the root of the mean
// square less the squared mean: half the pixels at 0 and half at 100 give 50 and sqrt(5000 - 2500)
// = 50. The area must not be empty and must lie inside the image.
Luma luma(const QImage& img, const QRect& area) {
    double sum = 0, squares = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double l = qGray(img.pixel(x, y));
            sum += l;
            squares += l * l;
        }
    const double n = double(area.width()) * area.height();
    return {sum / n, std::sqrt(squares / n - (sum / n) * (sum / n))};
}

}  // namespace

class TestSkinArt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // textArea: where the launcher writes light (or, on the error page, red) text over the picture.
    void picture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("textArea");
        QTest::newRow("main001") << "main001" << QSize(649, 273) << QRect(5, 3, 637, 264);
        QTest::newRow("ServerListFon") << "ServerListFon" << QSize(637, 264) << QRect(0, 0, 637, 264);
        QTest::newRow("main002") << "main002" << QSize(649, 68) << QRect(0, 6, 649, 62);
        QTest::newRow("baner") << "baner" << QSize(637, 358) << QRect(0, 0, 320, 100);
        QTest::newRow("Settings") << "Settings" << QSize(649, 341) << QRect(0, 0, 649, 341);
        QTest::newRow("About") << "About" << QSize(649, 341) << QRect(0, 0, 400, 200);
        QTest::newRow("Error") << "Error" << QSize(649, 341) << QRect(150, 120, 350, 100);
        QTest::newRow("GameStart") << "GameStart" << QSize(649, 99) << QRect(200, 25, 250, 50);
    }

    void picture() {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QRect, textArea);
        const QImage img = builtInSkin(name);
        QCOMPARE(img.size(), size);
        QCOMPARE(img.format(), QImage::Format_RGB32);
        // A second call has to give the same pixels, so the drawing may not vary from call to
        // call.
        QCOMPARE(builtInSkin(name), img);

        // a picture, not a flat fill, and dark where light text has to read
        QVERIFY2(luma(img, img.rect()).spread > 8, qPrintable(name));
        QVERIFY2(luma(img, textArea).mean < 50, qPrintable(name));

        // the launcher writes the built-in pictures into the skin folder as JPEG and loads them back
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(name + QStringLiteral(".jpg"));
        QVERIFY(img.save(path, "JPG"));
        const QImage back(path);
        QCOMPARE(back.size(), size);
        // JPEG alters single pixels, so the average grey is compared, within 2 levels.
        QVERIFY(std::abs(luma(back, back.rect()).mean - luma(img, img.rect()).mean) < 2);
    }

    void noPicture_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Status") << "Status";
        QTest::newRow("Upgrade") << "Upgrade";
        QTest::newRow("unknown") << "fon";
        QTest::newRow("empty") << "";
    }

    void noPicture() {
        QFETCH(QString, name);
        QVERIFY(builtInSkin(name).isNull());
    }
};

QTEST_MAIN(TestSkinArt)
#include "tst_skinart.moc"
