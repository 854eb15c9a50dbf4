#include "gui/png_icon_engine.h"

#include <QImageReader>
#include <QPixmap>

namespace lumivo {

PngIconEngine::PngIconEngine(QList<std::pair<int, QString>> files) : files(std::move(files)) {}

QIcon& PngIconEngine::read_images() {
    if (!images) {
        images.emplace();
        for (const auto& [size, file] : files) {
            // The format is known: no image plugin is loaded to guess it.
            QImageReader reader(file, "png");
            reader.setAutoDetectImageFormat(false);
            const QImage image = reader.read();
            if (!image.isNull())
                images->addPixmap(QPixmap::fromImage(image));
        }
    }
    return *images;
}

void PngIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    read_images().paint(painter, rect, Qt::AlignCenter, mode, state);
}

// The images' own engine gives a pixmap of exactly its actual size; asked through QIcon,
// that size would be scaled for the screen a second time.
QSize PngIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return pixmap(size, mode, state).size();
}

// The size comes in device pixels already: the images' engine is asked for it as it is.
QPixmap PngIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return read_images().pixmap(size, 1.0, mode, state);
}

QString PngIconEngine::key() const {
    return QStringLiteral("PngIconEngine");
}

QIconEngine* PngIconEngine::clone() const {
    return new PngIconEngine(*this);
}

QList<QSize> PngIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    QList<QSize> sizes;
    // As for a QIcon of added pixmaps: the images are the normal, unchecked ones.
    if (mode == QIcon::Normal && state == QIcon::Off) {
        for (const auto& [size, file] : files)
            sizes.append(QSize(size, size));
    }
    return sizes;
}

bool PngIconEngine::isNull() {
    return files.isEmpty();
}

} // namespace lumivo
