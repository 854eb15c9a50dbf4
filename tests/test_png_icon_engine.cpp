/*
 * Holds an icon drawn by PngIconEngine to what QIcon itself gives for the same PNG files: chosen
 * sizes, pixel ratios, pixels and painted output. Both icons are built from one list of sizes, and
 * the comparing cases ask the two the same question, so the expected values come from Qt. One case
 * lists a file that does not exist, to show that sizes are answered from the list and not from the
 * images.
 */
#include "gui/png_icon_engine.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <utility>

using namespace lumivo;

// The mode is a column of the data table, and addColumn and QFETCH carry values by their metatype.
Q_DECLARE_METATYPE(QIcon::Mode)

class TestPngIconEngine : public QObject {
    Q_OBJECT

private slots:
    void shouldAnswerAsAnIconOfItsFiles_data();
    void shouldAnswerAsAnIconOfItsFiles();
    void shouldListItsSizesWithoutReadingThem();
    void shouldPaintAsAnIconOfItsFiles();
};

namespace {

const int window_icon_sizes[] = {16, 24, 32, 48, 64, 256};

QString carried_icon(int size) {
    return QStringLiteral(":/icon/lumivo-%1.png").arg(size);
}

// The QIcon owns the engine it is given and deletes it, so nothing here has to free it.
QIcon lazy_icon() {
    QList<std::pair<int, QString>> files;
    for (const int size : window_icon_sizes)
        files.append({size, carried_icon(size)});
    return QIcon(new PngIconEngine(std::move(files)));
}

// The icon as Qt builds it from the same files.
QIcon read_icon() {
    QIcon icon;
    for (const int size : window_icon_sizes)
        icon.addFile(carried_icon(size), QSize(size, size));
    return icon;
}

// Images of different formats compare as unequal even when they look alike, so both sides are
// brought to one format first.
QImage image_of(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Sizes of the files, between them, below and above them, and not square; every mode.
void TestPngIconEngine::shouldAnswerAsAnIconOfItsFiles_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QIcon::Mode>("mode");
    // Nine sizes in four modes give 36 rows, named like "64x32 disabled".
    const QList<QSize> sizes = {{16, 16},   {32, 32},   {256, 256}, {8, 8},      {20, 20},
                                {100, 100}, {300, 300}, {64, 32},   {1000, 1000}};
    const std::pair<const char*, QIcon::Mode> modes[] = {{"normal", QIcon::Normal},
                                                         {"disabled", QIcon::Disabled},
                                                         {"active", QIcon::Active},
                                                         {"selected", QIcon::Selected}};
    for (const QSize& size : sizes) {
        for (const auto& [name, mode] : modes)
            QTest::addRow("%dx%d %s", size.width(), size.height(), name) << size << mode;
    }
}

void TestPngIconEngine::shouldAnswerAsAnIconOfItsFiles() {
    QFETCH(QSize, size);
    QFETCH(QIcon::Mode, mode);
    const QIcon lazy = lazy_icon();
    const QIcon read = read_icon();
    QCOMPARE(lazy.actualSize(size, mode), read.actualSize(size, mode));
    const QPixmap lazy_pixmap = lazy.pixmap(size, mode);
    const QPixmap read_pixmap = read.pixmap(size, mode);
    // Two null pixmaps would compare as equal, so a missing resource has to fail here.
    QVERIFY(!read_pixmap.isNull());
    QCOMPARE(lazy_pixmap.size(), read_pixmap.size());
    QCOMPARE(lazy_pixmap.devicePixelRatio(), read_pixmap.devicePixelRatio());
    QCOMPARE(image_of(lazy_pixmap), image_of(read_pixmap));
    // For a screen of twice the density too.
    const QPixmap lazy_dense = lazy.pixmap(size, 2.0, mode);
    const QPixmap read_dense = read.pixmap(size, 2.0, mode);
    QCOMPARE(lazy_dense.size(), read_dense.size());
    QCOMPARE(lazy_dense.devicePixelRatio(), read_dense.devicePixelRatio());
    QCOMPARE(image_of(lazy_dense), image_of(read_dense));
}

void TestPngIconEngine::shouldListItsSizesWithoutReadingThem() {
    // A file that is no image shows that nothing was read: listing the sizes still names it.
    const QIcon icon(
        new PngIconEngine({{16, carried_icon(16)}, {40, QStringLiteral(":/no/such/image.png")}}));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>({QSize(16, 16), QSize(40, 40)}));
    // addFile without a mode or state adds for Normal and Off, so the Qt icon has no sizes for
    // Disabled or On, and this engine must agree although its files are others.
    QCOMPARE(icon.availableSizes(QIcon::Disabled), read_icon().availableSizes(QIcon::Disabled));
    QCOMPARE(icon.availableSizes(QIcon::Normal, QIcon::On),
             read_icon().availableSizes(QIcon::Normal, QIcon::On));
    QCOMPARE(lazy_icon().availableSizes(), read_icon().availableSizes());
    // Read, the image that was there is drawn.
    QCOMPARE(image_of(icon.pixmap(QSize(16, 16))), image_of(read_icon().pixmap(QSize(16, 16))));
    QVERIFY(QIcon(new PngIconEngine({})).isNull());
}

void TestPngIconEngine::shouldPaintAsAnIconOfItsFiles() {
    const auto painted = [](const QIcon& icon, const QRect& rect) {
        QImage image(120, 90, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        icon.paint(&painter, rect);
        return image;
    };
    // The whole image, a square as large as one of the files, and a tall narrow strip away from
    // the origin: placing and scaling both show in the pixels.
    for (const QRect& rect : {QRect(0, 0, 120, 90), QRect(10, 5, 48, 48), QRect(3, 4, 20, 70)})
        QCOMPARE(painted(lazy_icon(), rect), painted(read_icon(), rect));
}

QTEST_MAIN(TestPngIconEngine)
#include "test_png_icon_engine.moc"
