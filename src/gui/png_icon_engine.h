#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace lumivo {

// An icon made of square PNG images, one per size, that reads its images only when a pixmap
// is first asked for: a platform may ask for none (the offscreen one) or only once the window
// exists, and start-up need not wait for the decoding, nor for Qt to load its image plugins to
// guess a format that the files' names already give. Once read, it answers as a QIcon built
// from the same images would.
class PngIconEngine final : public QIconEngine {
public:
    // Each entry gives a size and the PNG file that holds the image of that size.
    explicit PngIconEngine(QList<std::pair<int, QString>> files);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    [[nodiscard]] QString key() const override;
    [[nodiscard]] QIconEngine* clone() const override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override;

private:
    PngIconEngine(const PngIconEngine& other) = default;
    QIcon& read_images();

    QList<std::pair<int, QString>> files;
    std::optional<QIcon> images;
};

} // namespace lumivo
