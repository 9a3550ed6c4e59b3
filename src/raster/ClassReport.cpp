/*
 * Reads a raster band over a pixel window and hands each counted cell to a visitor, then builds
 * the reports from those cells. Walk reads the window block by block, as float or double, skips
 * no-data cells and cells outside a restricting area, and numbers every cell with its turn in that
 * order. ScanValues keeps the count and extremes. ClassifyValues keeps class counts, mean and
 * standard deviation, and feeds CirclePicture. CirclePicture stamps precomputed disk spans at once
 * when each cell has its own centre; otherwise it stores the last turn per centre and replays the
 * same block order in Finish.
 */
#include "raster/ClassReport.h"

#include <QDir>
#include <QFile>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/tools/ProgressSink.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/DemUndoFolder.h"
#include "raster/DEM.h"

namespace kv {

namespace {

// Block side for both WalkAs and CirclePicture::Finish; Finish recomputes turns from it, so both
// must keep the same value for the turns to match.
constexpr int kBlock = 2048;

// Truncation toward zero, saturated to the int range (NaN gives 0).
int TruncatedPixel(double value) {
    // Only NaN compares unequal to itself.
    if (!(value == value)) {
        return 0;
    }
    // Clamping before the cast keeps out-of-range values away from static_cast, whose float-to-int
    // conversion is undefined beyond the int range.
    if (value >= double(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (value <= double(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// Walks the valid cells of the window in processing order. visit(column, row, value, turn) gets
// the cell's window column and row, its value and its turn: the cell's place in processing order
// among all cells of the window, valid or not. Cells are read as Cell (a type every stored value
// converts to exactly) and handed on as doubles.
template <class Cell, class Visit>
WalkResult WalkAs(GDALRasterBandH band, const ClassWindow& window, double noData, ProgressSink* progress,
                  Visit&& visit) {
    if (progress) {
        progress->SetRange(0, 100);
        progress->SetPos(0);
    }
    // GDAL converts the band's stored type into the buffer type on the way.
    const GDALDataType type = std::is_same_v<Cell, float> ? GDT_Float32 : GDT_Float64;
    // Kept as double so width times height cannot overflow int; Walk guarantees it is positive.
    const double total = double(window.width) * double(window.height);
    std::vector<Cell> buffer;
    int64_t done = 0;
    int shown = 0;
    for (int by = 0; by < window.height; by += kBlock) {
        const int bh = std::min(kBlock, window.height - by);
        for (int bx = 0; bx < window.width; bx += kBlock) {
            const int bw = std::min(kBlock, window.width - bx);
            // One buffer reused for every block; edge blocks are narrower or lower than kBlock.
            buffer.resize(size_t(bw) * size_t(bh));
            // Spacings of 0 ask GDAL for a tightly packed buffer of bw by bh cells.
            if (GDALRasterIO(band, GF_Read, window.column + bx, window.row + by, bw, bh, buffer.data(), bw,
                             bh, type, 0, 0) != CE_None) {
                return WalkResult::ReadFailed;
            }
            for (int j = 0; j < bh; ++j) {
                // Once per block row, so the interface stays responsive and an abort is seen
                // within one row of at most kBlock cells.
                ZQT_PumpMessages();
                if (progress && progress->IsAborted()) {
                    return WalkResult::Aborted;
                }
                const Cell* values = buffer.data() + size_t(j) * size_t(bw);
                const int row = by + j;
                const double pixelRow = double(window.row + row);
                for (int k = 0; k < bw; ++k) {
                    const double v = double(values[k]);
                    if (IsNoDataValue(v, noData)) {
                        continue;
                    }
                    const int column = bx + k;
                    if (window.restricted &&
                        !window.area.PtInPolygon(double(window.column + column), pixelRow)) {
                        continue;
                    }
                    // done counts every cell of earlier rows in processing order, valid or not.
                    // For a 3000-wide window, row 0 of the first block has turns 0 to 2047, and
                    // row 0 of the block at bx = 2048 starts at 2048 * bh, not 2048.
                    visit(column, row, v, done + k);
                }
                done += bw;
                // Progress is measured in cells passed, skipped ones included: after 1500 of 3000
                // cells, 50.
                const int percent = static_cast<int>(std::lround(double(done) * 100.0 / total));
                if (progress && percent != shown) {
                    shown = percent;
                    progress->SetPos(percent);
                }
            }
        }
    }
    return WalkResult::Done;
}

template <class Visit>
WalkResult Walk(GDALRasterBandH band, const ClassWindow& window, double noData, ProgressSink* progress,
                Visit&& visit) {
    // An empty window is reported as a read failure, not as a walk with nothing in it.
    if (!band || window.width <= 0 || window.height <= 0) {
        return WalkResult::ReadFailed;
    }
    // Bands of single-precision (or narrower) values are read as they are stored: half the
    // memory to go through, the same doubles.
    switch (GDALGetRasterDataType(band)) {
        // These types fit a float's 24-bit mantissa exactly; Int32, UInt32 and the others go
        // through double so that no value is rounded.
        case GDT_Byte:
        case GDT_Int16:
        case GDT_UInt16:
        case GDT_Float32:
            return WalkAs<float>(band, window, noData, progress, visit);
        default:
            return WalkAs<double>(band, window, noData, progress, visit);
    }
}

// The class of a value: the first class whose upper bound it does not exceed, the last beyond all.
inline int ClassIndex(double value, const double* upper, size_t count) {
    size_t k = 0;
    // The negated test also sends NaN to the last class. With upper {10, 20}: 10 gives 0, 15 gives
    // 1, 25 gives 2.
    while (k < count && !(value <= upper[k])) {
        ++k;
    }
    return int(k);
}

cv::Vec3b Bgr(COLORREF colour) {
    // Bits 16 to 23 become the first channel (blue), bits 0 to 7 the last (red), giving OpenCV's
    // order from a COLORREF.
    return cv::Vec3b(uchar((colour >> 16) & 0xFF), uchar((colour >> 8) & 0xFF), uchar(colour & 0xFF));
}

// Draws the circles of the cells onto the picture: the pixels OpenCV's filled circle of the
// radius covers, stamped row span by row span.
class CirclePicture {
public:
    CirclePicture(int columns, int rows, const ClassStyle& style) {
        const cv::Size size = ClassPictureSize(columns, rows);
        m_picture.create(size, CV_8UC3);
        m_picture.setTo(cv::Scalar::all(std::clamp(style.background, 0, 255)));
        for (COLORREF colour : style.colours) {
            m_colours.push_back(Bgr(colour));
        }
        const int radius = std::max(0, style.radius);
        // A run of the widest span in each class's colour, and one in black for a class without one.
        m_runWidth = size_t(2 * radius + 1);
        // Zero-filled, so the run after the last colour stays black for classes beyond the colour
        // list.
        m_runs.assign((m_colours.size() + 1) * m_runWidth * 3, 0);
        for (size_t c = 0; c < m_colours.size(); ++c) {
            for (size_t x = 0; x < m_runWidth; ++x) {
                std::memcpy(&m_runs[(c * m_runWidth + x) * 3], m_colours[c].val, 3);
            }
        }
        cv::Mat disk(2 * radius + 1, 2 * radius + 1, CV_8UC1, cv::Scalar(0));
        // The disk is rendered once by OpenCV; each of its rows is then reduced to its first and
        // last lit pixel, as offsets from the centre.
        cv::circle(disk, cv::Point(radius, radius), radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        for (int y = 0; y < disk.rows; ++y) {
            int first = -1, last = -1;
            for (int x = 0; x < disk.cols; ++x) {
                if (disk.at<uchar>(y, x)) {
                    first = first < 0 ? x : first;
                    last = x;
                }
            }
            if (first >= 0) {
                m_spans.push_back({y - radius, first - radius, last - radius});
            }
        }
        m_centreX.resize(size_t(columns));
        for (int c = 0; c < columns; ++c) {
            // The product is taken in 64 bits before the division. For 6000 columns the picture is
            // 3020 wide, and column 5999 lands at 5999 * 3020 / 6000 = 3019.
            m_centreX[size_t(c)] = int(int64_t(c) * size.width / columns);
        }
        m_centreY.resize(size_t(rows));
        for (int r = 0; r < rows; ++r) {
            m_centreY[size_t(r)] = int(int64_t(r) * size.height / rows);
        }
        // Distinct cells land on distinct centres when the picture has at least as many columns
        // and rows as the window; otherwise only the last cell drawn at a centre shows there.
        m_shared = size.width < columns || size.height < rows;
        if (m_shared) {
            // One entry per picture pixel; -1 marks a centre no cell has reached.
            m_lastTurn.assign(size_t(size.width) * size_t(size.height), -1);
            m_lastClass.assign(m_lastTurn.size(), 0);
        }
    }

    // In direct mode cells are stamped in visit order; in shared mode a later cell overwrites the
    // turn and class an earlier one left at the same centre, since turns only grow.
    void Add(int column, int row, int cls, int64_t turn) {
        if (!m_shared) {
            Stamp(m_centreX[size_t(column)], m_centreY[size_t(row)], cls);
            return;
        }
        const size_t centre = Centre(column, row);
        m_lastTurn[centre] = turn;
        m_lastClass[centre] = uint8_t(cls);
    }

    // Draws the shared centres, each once, in the order of the turns their last cells had.
    cv::Mat Finish(int windowWidth, int windowHeight) {
        // Walks the cells in the block order of WalkAs, counting every cell, so turn takes the
        // same values done + k had; a centre is stamped only when the counter meets the turn
        // stored there, which draws the surviving cells in their original order.
        if (m_shared) {
            int64_t turn = 0;
            for (int by = 0; by < windowHeight; by += kBlock) {
                const int bh = std::min(kBlock, windowHeight - by);
                for (int bx = 0; bx < windowWidth; bx += kBlock) {
                    const int bw = std::min(kBlock, windowWidth - bx);
                    for (int j = 0; j < bh; ++j) {
                        // The centres of the row's cells all lie on one picture row.
                        const int cy = m_centreY[size_t(by + j)];
                        const size_t line = size_t(cy) * size_t(m_picture.cols);
                        const int64_t* turns = m_lastTurn.data() + line;
                        const uint8_t* classes = m_lastClass.data() + line;
                        const int* centreX = m_centreX.data() + bx;
                        for (int k = 0; k < bw; ++k, ++turn) {
                            const int cx = centreX[k];
                            if (turns[cx] == turn) {
                                Stamp(cx, cy, classes[cx]);
                            }
                        }
                    }
                }
            }
            // The per-pixel bookkeeping is released once the picture is complete.
            m_lastTurn.clear();
            m_lastClass.clear();
        }
        return m_picture;
    }

private:
    struct Span {
        int dy, x0, x1;
    };

    size_t Centre(int column, int row) const {
        return size_t(m_centreY[size_t(row)]) * size_t(m_picture.cols) + size_t(m_centreX[size_t(column)]);
    }

    void Stamp(int cx, int cy, int cls) {
        // Class indexes at or past the colour count select the black run.
        const uchar* run = m_runs.data() + size_t(std::min(cls, int(m_colours.size()))) * m_runWidth * 3;
        for (const Span& s : m_spans) {
            const int y = cy + s.dy;
            // Spans that fall outside the picture are skipped or cut at its edges.
            if (y < 0 || y >= m_picture.rows) {
                continue;
            }
            const int x0 = std::max(0, cx + s.x0);
            const int x1 = std::min(m_picture.cols - 1, cx + s.x1);
            if (x0 <= x1) {
                std::memcpy(m_picture.ptr<uchar>(y) + size_t(x0) * 3, run, size_t(x1 - x0 + 1) * 3);
            }
        }
    }

    cv::Mat m_picture;
    std::vector<cv::Vec3b> m_colours;
    std::vector<uchar> m_runs;
    size_t m_runWidth = 1;
    std::vector<Span> m_spans;
    std::vector<int> m_centreX;
    std::vector<int> m_centreY;
    bool m_shared = false;
    std::vector<int64_t> m_lastTurn;
    std::vector<uint8_t> m_lastClass;
};

}  // namespace

ClassWindow WholeRasterWindow(int columns, int rows) {
    ClassWindow window;
    // Negative sizes become empty windows at column and row 0, not restricted to an area.
    window.width = std::max(0, columns);
    window.height = std::max(0, rows);
    return window;
}

bool AreaClassWindow(const std::vector<Wml::Point2>& area, const double* gt, double right, double bottom,
                     int columns, int rows, ClassWindow* window) {
    // gt[1] and gt[5] are the divisors of the pixel conversion below.
    if (area.size() < 3 || !gt || gt[1] == 0.0 || gt[5] == 0.0 || columns <= 0 || rows <= 0) {
        return false;
    }
    std::vector<Wml::Point2> pixels;
    pixels.reserve(area.size());
    for (const Wml::Point2& p : area) {
        // Truncation toward zero: a vertex at pixel -0.5 becomes column 0, at 12.9 column 12.
        pixels.emplace_back(TruncatedPixel((p.X() - gt[0]) / gt[1]), TruncatedPixel((p.Y() - gt[3]) / gt[5]));
    }
    const Wml::Point2 rect[4] = {{0.0, 0.0}, {right, 0.0}, {right, bottom}, {0.0, bottom}};
    const CPgon clipped = CPgon(pixels.data(), int(pixels.size())) & CPgon(rect, 4);
    Wml::Point2 lo, hi;
    if (clipped.GetNumContours() == 0 || !clipped.GetBoundingBox(lo, hi)) {
        return false;
    }
    const double c0 = std::floor(lo.X());
    const double r0 = std::floor(lo.Y());
    // lo.X 10 and hi.X 20 give c0 = 10 and width 11; with 15 columns the cap makes it 5.
    const double width = std::min(std::ceil(hi.X() - c0 + 1.0), double(columns) - c0);
    const double height = std::min(std::ceil(hi.Y() - r0 + 1.0), double(rows) - r0);
    // Written negated so that NaN bounds are rejected too.
    if (!(c0 >= 0.0 && r0 >= 0.0 && width >= 1.0 && height >= 1.0)) {
        return false;
    }
    window->column = int(c0);
    window->row = int(r0);
    window->width = int(width);
    window->height = int(height);
    window->restricted = true;
    window->area = clipped;
    return true;
}

WalkResult ScanValues(GDALRasterBandH band, const ClassWindow& window, double noData, ProgressSink* progress,
                      ValueScan* scan) {
    ValueScan found;
    // Opposite extremes, so the first valid value sets both.
    found.minimum = std::numeric_limits<double>::max();
    found.maximum = std::numeric_limits<double>::lowest();
    const WalkResult result = Walk(band, window, noData, progress, [&](int, int, double v, int64_t) {
        ++found.count;
        found.minimum = std::min(found.minimum, v);
        found.maximum = std::max(found.maximum, v);
    });
    if (found.count == 0) {
        // A window without valid cells reports 0 for both extremes; the scan is stored even when
        // the walk stops early.
        found.minimum = found.maximum = 0.0;
    }
    *scan = found;
    return result;
}

int ClassOf(double value, const std::vector<double>& upperBounds) {
    return ClassIndex(value, upperBounds.data(), upperBounds.size());
}

cv::Size ClassPictureSize(int columns, int rows) {
    if (columns <= 0 || rows <= 0) {
        // Only the 20 x 15 margin remains for an empty window.
        return cv::Size(20, 15);
    }
    // 300 x 200 cells give s = 0.1 and a 3020 x 2015 picture.
    const double s = std::max(columns, rows) / 3000.0;
    return cv::Size(int(columns / s + 20), int(rows / s + 15));
}

int ClassCircleRadius(double area) {
    if (area < 50) {
        return 7;
    }
    if (area < 100) {
        return 6;
    }
    if (area < 150) {
        return 5;
    }
    if (area < 250) {
        return 4;
    }
    return 3;
}

WalkResult ClassifyValues(GDALRasterBandH band, const ClassWindow& window, double noData,
                          const ClassStyle& style, ProgressSink* progress, ClassTally* tally) {
    ClassTally found;
    found.counts.assign(style.upperBounds.size() + 1, 0);
    // At least one column and row, so the centre divisions never divide by zero; an empty window
    // then fails in Walk.
    CirclePicture picture(std::max(window.width, 1), std::max(window.height, 1), style);
    // The sums of the values and of their squares taken from the first valid value: the same
    // standard deviation as a second pass over every value, without keeping them, and without
    // the cancellation of plain sums when the values lie far from zero.
    bool first = true;
    double shift = 0.0;
    double shifted = 0.0;
    double squares = 0.0;
    const WalkResult result = Walk(band, window, noData, progress, [&](int c, int r, double v, int64_t turn) {
        const int cls = ClassIndex(v, style.upperBounds.data(), style.upperBounds.size());
        ++found.counts[size_t(cls)];
        ++found.total;
        found.sum += v;
        if (first) {
            first = false;
            shift = v;
        }
        // Values 1000 and 1002: shift 1000, sums 2 and 4, and (4 - 2 * 2 / 2) / 2 = 1, a standard
        // deviation of 1.
        const double d = v - shift;
        shifted += d;
        squares += d * d;
        picture.Add(c, r, cls, turn);
    });
    // On abort or failure the tally passed in is left as it was.
    if (result != WalkResult::Done) {
        return result;
    }
    if (found.total > 0) {
        const double n = double(found.total);
        found.mean = found.sum / n;
        // max keeps a tiny negative result of rounding from reaching sqrt.
        found.standardDeviation = std::sqrt(std::max(0.0, (squares - shifted * shifted / n) / n));
    }
    found.picture = picture.Finish(window.width, window.height);
    *tally = std::move(found);
    return result;
}

QString ReportScratchFolder() {
    const QString folder = ProcessWorkSubfolder(QStringLiteral("tempReport"));
    // The note names the folder the work folder was expected at: the undo folder plus
    // "tempReport", or the common application-data folder when the undo folder is empty; the
    // caller still gets an empty path.
    if (folder.isEmpty()) {
        const QString own = GetDemUndoFolder();
        const QString wanted =
            own.isEmpty() ? ZQT_GetSpecialFolder(CSIDL_COMMON_APPDATA, 0, 0) : own + "tempReport";
        NoteWriteFailure(
            QStringLiteral("Unable to create the folder %1").arg(QDir::toNativeSeparators(wanted)));
    }
    return folder;
}

}  // namespace kv
