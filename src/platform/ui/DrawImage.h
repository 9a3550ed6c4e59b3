// Images drawn on the painter's own thread when the program works on one thread. Qt's raster
// engine hands the rows of a large image to its global pool and waits for them: with one processor
// that is a second thread that runs beside the calling one for nothing but the hand-over.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>

class QBrush;
class QPainter;
class QPainterPath;

namespace kv {

// Draws image with its top-left corner at `at`, as QPainter::drawImage(at, image) does: when the
// program has one thread (kv::ProgramThreads()), through DrawImageInBands.
void DrawImageAt(QPainter& painter, const QPoint& at, const QImage& image);

// The same picture as QPainter::drawImage(at, image), drawn in bands of rows small enough that the
// raster engine fills each on the calling thread, when the painter only moves what it draws (one
// that scales or turns gets the whole image, which it samples across the bands' edges).
void DrawImageInBands(QPainter& painter, const QPoint& at, const QImage& image);

// The same pixels as painter.fillPath(path, brush) on a device of that size, filled in bands of
// rows with fewer spans each than the raster engine hands to its pool. It does so with a
// translucent solid fill of 96 spans or more, which even a 32-pixel icon can have.
void FillPathInBands(QPainter& painter, const QSize& device, const QPainterPath& path, const QBrush& brush);

}  // namespace kv
