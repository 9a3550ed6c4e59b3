#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

#include "platform/ui/DrawImage.h"

namespace {

QImage Pattern(int width, int height, QImage::Format format) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgba((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255, (x + 2 * y) & 255);
        }
    }
    return image.convertToFormat(format);
}

// The window picture the image gives when drawn at `at` with the opacity, whole or in bands.
QImage Drawn(const QImage& image, const QPoint& at, double opacity, bool bands) {
    QImage canvas(700, 500, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(20, 40, 60));
    QPainter painter(&canvas);
    painter.setClipRect(5, 3, 650, 480);
    painter.setOpacity(opacity);
    if (bands) {
        kv::DrawImageInBands(painter, at, image);
    } else {
        painter.drawImage(at, image);
    }
    return canvas;
}

// Tall, wide, narrow and indexed images, partly outside the window and the clip, translucent or
// not: the bands give the picture of the whole image to the pixel.
TEST(DrawImageInBands, GivesThePictureOfTheWholeImage) {
    struct Case {
        QImage image;
        QPoint at;
        double opacity;
    };
    QImage indexed = Pattern(300, 400, QImage::Format_Indexed8);
    ASSERT_GT(indexed.colorCount(), 1);
    const Case cases[] = {
        {Pattern(640, 480, QImage::Format_ARGB32), {17, -31}, 1.0},
        {Pattern(640, 480, QImage::Format_ARGB32_Premultiplied), {-9, 40}, 0.55},
        {Pattern(42, 266, QImage::Format_BGR888), {600, 50}, 1.0},
        {Pattern(3000, 301, QImage::Format_RGB32), {-1200, 11}, 1.0},
        {indexed, {100, 100}, 0.8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Drawn(c.image, c.at, c.opacity, true), Drawn(c.image, c.at, c.opacity, false))
            << c.image.width() << " x " << c.image.height() << " format " << int(c.image.format());
    }
}

// The bands are drawn on the calling thread: with the pool's only thread held, a large image is
// drawn all the same (drawn whole, the engine would hand its rows to that thread and wait).
TEST(DrawImageInBands, LeavesThePoolAlone) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore held, release;
    std::atomic<bool> timedOut{false};
    pool->start([&] {
        held.release();
        timedOut = !release.tryAcquire(1, 20000);
    });
    held.acquire();
    const QImage image = Pattern(1280, 800, QImage::Format_ARGB32);
    QImage canvas(1280, 800, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        kv::DrawImageInBands(painter, QPoint(0, 0), image);
    }
    const bool drawnAlone = !timedOut;
    release.release();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    EXPECT_TRUE(drawnAlone);
    QImage whole(1280, 800, QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::black);
    QPainter(&whole).drawImage(0, 0, image);
    EXPECT_EQ(canvas, whole);
}

}  // namespace
