// Images drawn on the painter's own thread when the program works on one thread. Qt's raster
// engine hands the rows of a large image to its global pool and waits for them: with one processor
// that is a second thread that runs beside the calling one for nothing but the hand-over.
#pragma once

#include <QImage>
#include <QPoint>

class QPainter;

namespace kv {

// Draws image with its top-left corner at `at`, as QPainter::drawImage(at, image) does: when the
// program has one thread (kv::ProgramThreads()), through DrawImageInBands.
void DrawImageAt(QPainter& painter, const QPoint& at, const QImage& image);

// The same picture as QPainter::drawImage(at, image), drawn in bands of rows small enough that the
// raster engine fills each on the calling thread, when the painter only moves what it draws (one
// that scales or turns gets the whole image, which it samples across the bands' edges).
void DrawImageInBands(QPainter& painter, const QPoint& at, const QImage& image);

}  // namespace kv
