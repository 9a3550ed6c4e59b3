#include "platform/ui/DrawImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include "platform/tools/Threads.h"

#include <algorithm>

namespace kv {
namespace {

// The raster engine fills spans on the calling thread while there are fewer than 96 of them
// (an image's band gives one a row), and converts an image there while it has fewer than
// 2 x 65536 pixels.
constexpr int kSpansOnOneThread = 95;
constexpr int kRowsOnOneThread = 64;
constexpr int kPixelsOnOneThread = 2 * 65536 - 1;

}  // namespace

void DrawImageAt(QPainter& painter, const QPoint& at, const QImage& image) {
    if (ProgramThreads() > 1) {
        painter.drawImage(at, image);
    } else {
        DrawImageInBands(painter, at, image);
    }
}

void DrawImageInBands(QPainter& painter, const QPoint& at, const QImage& image) {
    const int width = image.width(), height = image.height();
    const int band = std::clamp(kPixelsOnOneThread / std::max(1, width), 1, kRowsOnOneThread);
    if (height <= band || painter.transform().type() > QTransform::TxTranslate) {
        painter.drawImage(at, image);
        return;
    }
    for (int top = 0; top < height; top += band) {
        // The band's rows as an image of their own, on the same pixels.
        QImage rows(image.constScanLine(top), width, std::min(band, height - top), image.bytesPerLine(),
                    image.format());
        rows.setColorTable(image.colorTable());
        rows.setDevicePixelRatio(image.devicePixelRatio());
        painter.drawImage(QPoint(at.x(), at.y() + top), rows);
    }
}

void FillPathInBands(QPainter& painter, const QSize& device, const QPainterPath& path, const QBrush& brush) {
    // A span is at least one pixel of a row.
    const int rows = std::max(1, kSpansOnOneThread / std::max(1, device.width()));
    const QTransform transform = painter.transform();
    for (int top = 0; top < device.height(); top += rows) {
        painter.save();
        painter.resetTransform();
        painter.setClipRect(QRect(0, top, device.width(), rows));
        painter.setTransform(transform);
        painter.fillPath(path, brush);
        painter.restore();
    }
}

}  // namespace kv
