// Contour lines of a DEM: traced by GDAL's contour generator into a shapefile beside the project,
// optionally simplified, and loaded onto a locked CAD layer with a label per line.
#include "demtools/DemContours.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "controls/AbortSingleProgressDlg.h"
#include "demtools/ContourLinesDlg.h"
#include "demtools/DPHull.h"
#include "demtools/DemEditCommands.h"
#include "demtools/DemHeights.h"
#include "demtools/ShapefileFiles.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/cad/Cad.h"
#include "platform/raster/RasterSpace.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/CadCommandIds.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"
#include "raster/GDALListener.h"
#include "raster/RasterIO.h"

namespace {

// GDAL's block cache while the lines are traced.
constexpr GIntBig kTraceCacheBytes = GIntBig(64) << 20;

// How the generator finds the levels a cell's square spans: in the list of levels, or directly
// as the levels base + k x step of its equally spaced series.
enum class LevelSearch { List, Series };

// A level as the generator takes it: written with six decimals.
std::string LevelText(double level) {
    char text[512];
    CPLsnprintf(text, sizeof text, "%f", level);
    return text;
}
double GeneratorLevel(double level) {
    return CPLAtof(LevelText(level).c_str());
}

// Whether the levels, as the generator takes them, are the generator's series from the first level
// by the step, each to the bit.
bool LevelsFormSeries(const std::vector<double>& levels, double step) {
    const double interval = GeneratorLevel(step);
    if (levels.empty() || !(interval > 0.0)) {
        return false;
    }
    const double base = GeneratorLevel(levels.front());
    for (size_t k = 0; k < levels.size(); ++k) {
        if (GeneratorLevel(levels[k]) != double(int(k)) * interval + base) {
            return false;
        }
    }
    return true;
}

// Whether the series of the levels (LevelsFormSeries) can stand for their list over heights from
// low to high: the heights reach few levels of the series before the first or after the last,
// whose lines are traced and left out (TracedLinesLayer). Every level of the series between a
// square's heights is traced, so a single far height costs a line at each level on the way to it.
// The series finds a square's levels at once, where the list is searched from its start for
// every square.
bool SeriesTracesLevels(const std::vector<double>& levels, double step, double low, double high) {
    if (!(low <= high)) {
        return false;
    }
    const double base = GeneratorLevel(levels.front()), interval = GeneratorLevel(step),
                 last = GeneratorLevel(levels.back());
    const double below = low < base ? std::ceil((base - low) / interval) : 0.0;
    const double above = high > last ? std::ceil((high - last) / interval) : 0.0;
    return below + above <= std::max(2.0, 0.25 * double(levels.size()));
}

// The contour layer as the generator writes to it: the lines are passed on numbered in the order
// they come, over every pass of the run. In series, the lines at levels outside the list are left
// out: the generator numbers and writes the others so with the list. Each line is also a moment at
// which the operator's Abort is heard (the messages pumped at least every kPumpSeconds): once it
// is pressed, the lines still to come are dropped unwritten, so that the generator, which writes
// every line it still holds as it ends, ends at once.
class TracedLinesLayer final : public OGRLayer {
public:
    TracedLinesLayer(OGRLayerH target, ProgressSink* progress)
        : m_target(OGRLayer::FromHandle(target)), m_progress(progress) {
        m_id = m_target->GetLayerDefn()->GetFieldIndex("ID");
        m_elevation = m_target->GetLayerDefn()->GetFieldIndex("Elevation");
    }
    // Lines outside low to high are left out (in series: half a step around the list's levels).
    void KeepLevels(double low, double high) {
        m_low = low;
        m_high = high;
    }
    bool Stopped() const { return m_stopped; }
    OGRFeatureDefn* GetLayerDefn() override { return m_target->GetLayerDefn(); }
    void ResetReading() override {}
    OGRFeature* GetNextFeature() override { return nullptr; }
    int TestCapability(const char*) override { return FALSE; }

protected:
    OGRErr ICreateFeature(OGRFeature* feature) override {
        if (m_stopped || Aborted()) {
            return OGRERR_NONE;
        }
        const double level = feature->GetFieldAsDouble(m_elevation);
        if (!(level >= m_low && level <= m_high)) {
            return OGRERR_NONE;
        }
        feature->SetField(m_id, m_next++);
        return m_target->CreateFeature(feature);
    }

private:
    static constexpr double kPumpSeconds = 0.05;

    bool Aborted() {
        if (!m_progress) {
            return false;
        }
        if (!m_sincePump.isValid() || m_sincePump.elapsed() >= qint64(kPumpSeconds * 1000.0)) {
            ZQT_PumpMessages();
            m_sincePump.start();
        }
        m_stopped = m_progress->IsAborted();
        return m_stopped;
    }

    OGRLayer* m_target;
    ProgressSink* m_progress;
    QElapsedTimer m_sincePump;
    double m_low = -std::numeric_limits<double>::infinity(), m_high = std::numeric_limits<double>::infinity();
    int m_id = -1, m_elevation = -1, m_next = 0;
    bool m_stopped = false;
};

// The generator's options: the levels (the list, or the series from the first level by the step),
// no data -9999 and the two fields.
CPLStringList GeneratorOptions(const double* levels, size_t count, double step, LevelSearch search,
                               OGRLayerH layer) {
    CPLStringList options;
    if (search == LevelSearch::List) {
        std::string list;
        for (size_t k = 0; k < count; ++k) {
            list += (list.empty() ? "" : ",") + LevelText(levels[k]);
        }
        options.SetNameValue("FIXED_LEVELS", list.c_str());
    } else {
        options.SetNameValue("LEVEL_INTERVAL", LevelText(step).c_str());
        options.SetNameValue("LEVEL_BASE", LevelText(levels[0]).c_str());
    }
    options.SetNameValue("NODATA", CPLSPrintf("%.19g", kNoData));
    OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer);
    options.SetNameValue("ID_FIELD", CPLSPrintf("%d", OGR_FD_GetFieldIndex(definition, "ID")));
    options.SetNameValue("ELEV_FIELD", CPLSPrintf("%d", OGR_FD_GetFieldIndex(definition, "Elevation")));
    return options;
}

// A run's lines as they are expected: the vertices they hold in all, and the passes in which the
// generator traces them. The generator keeps every line it has begun until it ends, and writes
// all it still keeps when it stops, aborted or not: traced in one pass, lines of many levels
// across a small DEM are held by the hundred megabytes and take seconds to be let go. A run whose
// lines are many for the cells that carry them is therefore traced as a list, in passes of
// consecutive levels of at most about kPassVertices vertices each (a pass reads the heights
// again, which such a run hardly notices).
struct ContourPlan {
    double vertices = 0.0;
    std::vector<size_t> passEnds;  // after which level each pass ends, the last at the levels' count
};

// Lines of more vertices than this, and than the DEM has cells, are asked about before they are
// traced (ContourRunNeedsAsking): about 100 MB of shapefile.
constexpr double kAskedContourVertices = 4.0e6;
// What a vertex of a 2.5D line takes in a shapefile: its x, y and z.
constexpr double kShapefileBytesPerVertex = 24.0;
// Vertices of the lines of one pass at most (about 100 MB while the generator holds them).
constexpr double kPassVertices = 2.0e6;
// How often a level is taken to cross a row or column of the grid at most, for a DEM whose plan is
// not read (PlanContours).
constexpr double kCrossingsPerRow = 8.0;
// The heights the plan is made from: at most about this many cells, through GDAL's decimating read.
constexpr double kPlanCells = 1048576.0;

// Every square of four neighbouring cells gives a vertex to each level between its lowest and
// highest height; on heights read at a fraction f of the grid's side, a square stands for 1 / f^2
// squares, each with f times its height difference.
ContourPlan PlanContours(GDALRasterBandH band, const std::vector<double>& levels) {
    ContourPlan plan;
    plan.passEnds = {levels.size()};
    const int width = GDALGetRasterBandXSize(band), height = GDALGetRasterBandYSize(band);
    const double cells = double(width) * double(height);
    if (levels.empty() || width < 2 || height < 2) {
        return plan;
    }
    // Few levels over many cells: the lines of a terrain hold far fewer vertices than it has cells
    // (a level crosses a row of the grid a few times), so its heights are not read for the plan.
    if (double(levels.size()) * double(std::max(width, height)) * kCrossingsPerRow < cells) {
        return plan;
    }
    const double factor = cells <= kPlanCells ? 1.0 : std::sqrt(kPlanCells / cells);
    const int columns = std::max(2, int(width * factor)), rows = std::max(2, int(height * factor));
    cv::Mat heights(rows, columns, CV_32FC1);
    if (GDALRasterIO(band, GF_Read, 0, 0, width, height, heights.data, columns, rows, GDT_Float32, 0,
                     static_cast<GSpacing>(heights.step)) != CE_None) {
        return plan;
    }
    const double weight = double(width) / double(columns);
    // The vertices of each level, as the differences from one level to the next.
    std::vector<double> change(levels.size() + 1, 0.0);
    for (int r = 1; r < rows; ++r) {
        const float* above = heights.ptr<float>(r - 1);
        const float* below = heights.ptr<float>(r);
        for (int c = 1; c < columns; ++c) {
            const float corners[4] = {above[c - 1], above[c], below[c - 1], below[c]};
            if (std::any_of(corners, corners + 4, [](float v) { return IsNoData(v); })) {
                continue;
            }
            const auto [low, high] = std::minmax_element(corners, corners + 4);
            const size_t first =
                size_t(std::upper_bound(levels.begin(), levels.end(), *low) - levels.begin());
            const size_t end = size_t(std::upper_bound(levels.begin(), levels.end(), *high) - levels.begin());
            if (first < end) {
                change[first] += weight;
                change[end] -= weight;
            }
        }
    }
    std::vector<size_t> ends;
    double level = 0.0, pass = 0.0;
    for (size_t k = 0; k < levels.size(); ++k) {
        level += change[k];
        if (pass > 0.0 && pass + level > kPassVertices) {
            ends.push_back(k);
            pass = 0.0;
        }
        pass += level;
        plan.vertices += level;
    }
    ends.push_back(levels.size());
    // Each pass more reads every cell again: passes only where that is little beside the lines.
    if (double(ends.size() - 1) * cells <= plan.vertices) {
        plan.passEnds = std::move(ends);
    }
    return plan;
}

// Traces the levels of the heights into a new shapefile: layer "Contours" of 2.5D lines without a
// spatial reference, fields "ID" and "Elevation", with the number of lines in *lines; a list in
// the passes the plan gives, one after the other into the same layer. False (and no file) on any
// failure, when the progress is aborted and when overrun() answers true after the generator
// stopped (it was stopped on purpose: no failure to find the cause of).
bool GenerateContours(GDALRasterBandH heights, const std::vector<double>& levels, double step,
                      LevelSearch search, const std::vector<size_t>& passEnds, const QString& shp,
                      ProgressSink* progress, GIntBig* lines, const std::function<bool()>& overrun = {}) {
    *lines = 0;
    OGRSFDriverH driver = OGRGetDriverByName("ESRI Shapefile");
    if (!driver) {
        return false;
    }
    RemoveShapefile(shp);
    OGRDataSourceH ds = OGR_Dr_CreateDataSource(driver, QFile::encodeName(shp).constData(), nullptr);
    if (!ds) {
        return false;
    }
    OGRLayerH layer = OGR_DS_CreateLayer(ds, "Contours", nullptr, wkbLineString25D, nullptr);
    bool ok = layer != nullptr;
    if (ok) {
        OGRFieldDefnH id = OGR_Fld_Create("ID", OFTInteger);
        OGR_Fld_SetWidth(id, 8);
        ok = OGR_L_CreateField(layer, id, FALSE) == OGRERR_NONE;
        OGR_Fld_Destroy(id);
        OGRFieldDefnH elevation = OGR_Fld_Create("Elevation", OFTReal);
        OGR_Fld_SetWidth(elevation, 12);
        OGR_Fld_SetPrecision(elevation, 3);
        ok = ok && OGR_L_CreateField(layer, elevation, FALSE) == OGRERR_NONE;
        OGR_Fld_Destroy(elevation);
    }
    if (ok) {
        CGDALListener listener(progress);
        TracedLinesLayer traced(layer, progress);
        if (search == LevelSearch::Series) {
            traced.KeepLevels(levels.front() - 0.5 * step, levels.back() + 0.5 * step);
        }
        const std::vector<size_t> ends =
            search == LevelSearch::Series ? std::vector<size_t>{levels.size()} : passEnds;
        size_t first = 0;
        for (size_t pass = 0; ok && pass < ends.size(); ++pass) {
            // Each pass's progress is its share of the bar.
            void* scaled = progress ? GDALCreateScaledProgress(double(pass) / double(ends.size()),
                                                               double(pass + 1) / double(ends.size()),
                                                               GDALListenerProgress, &listener)
                                    : nullptr;
            ok = GDALContourGenerateEx(
                     heights, OGRLayer::ToHandle(&traced),
                     GeneratorOptions(levels.data() + first, ends[pass] - first, step, search, layer).List(),
                     scaled ? GDALScaledProgress : nullptr, scaled) == CE_None &&
                 !traced.Stopped();
            GDALDestroyScaledProgress(scaled);
            first = ends[pass];
        }
        *lines = ok ? OGR_L_GetFeatureCount(layer, TRUE) : 0;
    }
    ok = kv::CloseDataset(static_cast<GDALDatasetH>(ds)) && ok;
    if (!ok) {
        RemoveShapefile(shp);
        // The shapefile writer does not say why a write failed (on a full disk it reports only the
        // header it cannot read back): a file written beside it finds the system's reason.
        if (!(progress && progress->IsAborted()) && !(overrun && overrun())) {
            kv::WriteRefusal(shp);
        }
    }
    return ok;
}

// The point halfway along the line through the vertices, by length in the plane.
cv::Point2d HalfwayAlong(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<double> sides(xs.size());
    double length = 0.0;
    for (size_t k = 1; k < xs.size(); ++k) {
        sides[k] = std::hypot(xs[k] - xs[k - 1], ys[k] - ys[k - 1]);
        length += sides[k];
    }
    double left = 0.5 * length;
    for (size_t k = 1; k < xs.size(); ++k) {
        const double side = sides[k];
        if (left <= side && side > 0.0) {
            const double t = left / side;
            return {xs[k - 1] + t * (xs[k] - xs[k - 1]), ys[k - 1] + t * (ys[k] - ys[k - 1])};
        }
        left -= side;
    }
    return {xs.back(), ys.back()};
}

// The contour layer of the DEM: found (and taken back when it was deleted) or added.
CadLayer* ContourLayer(CadDrawing* drawing, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    CadLayer* layer = CadGetLayerByName(drawing, utf8.constData());
    if (layer) {
        CadLayerPutDeleted(layer, 0);
        return layer;
    }
    return CadAddLayer(drawing, utf8.constData(), CAD_COLOR_FOREGROUND, CAD_LTYPE_CONTINUOUS,
                       CAD_LWEIGHT_DEFAULT);
}

// The polylines and texts on the layer: the contour lines and their labels.
std::vector<CadEntity*> ContourEntities(CadLayer* layer) {
    std::vector<CadEntity*> entities;
    for (CadEntity* e = CadLayerGetFirstEntity(layer); e; e = CadLayerGetNextEntity(layer, e)) {
        const int type = CadEntityGetType(e);
        if (type == CAD_ENT_POLYLINE || type == CAD_ENT_TEXT) {
            entities.push_back(e);
        }
    }
    return entities;
}

// Erases the entities; purges the drawing when any was erased.
void EraseEntities(CadDrawing* drawing, const std::vector<CadEntity*>& entities) {
    for (CadEntity* e : entities) {
        CadEntityErase(e, 1);
    }
    if (!entities.empty()) {
        CadPurge(drawing, CAD_PURGE_ALL);
    }
}

// Reads every cell of the band once, handing them to visit as Float32 images (the band's blocks,
// or strips of whole rows where its blocks are too large to hold one at a time) until it answers
// false. Blocks are read with GDALReadBlock, which keeps them out of the band's block cache. False
// when a read fails.
template <typename Visit>
bool VisitCells(GDALRasterBandH band, const Visit& visit) {
    const int width = GDALGetRasterBandXSize(band), height = GDALGetRasterBandYSize(band);
    int blockWidth = 0, blockHeight = 0;
    GDALGetBlockSize(band, &blockWidth, &blockHeight);
    constexpr int64_t kCells = int64_t(1) << 22;
    if (GDALGetRasterDataType(band) == GDT_Float32 && blockWidth > 0 && blockHeight > 0 &&
        int64_t(blockWidth) * blockHeight <= kCells) {
        cv::Mat block(blockHeight, blockWidth, CV_32FC1);
        for (int y = 0; y * blockHeight < height; ++y) {
            for (int x = 0; x * blockWidth < width; ++x) {
                if (GDALReadBlock(band, x, y, block.data) != CE_None) {
                    return false;
                }
                const cv::Rect valid(0, 0, std::min(blockWidth, width - x * blockWidth),
                                     std::min(blockHeight, height - y * blockHeight));
                if (!visit(block(valid))) {
                    return true;
                }
            }
        }
        return true;
    }
    const int rows = int(std::clamp<int64_t>(kCells / std::max(1, width), 1, std::max(1, height)));
    cv::Mat strip(rows, width, CV_32FC1);
    for (int y = 0; y < height; y += rows) {
        cv::Mat part = strip.rowRange(0, std::min(rows, height - y));
        if (GDALRasterIO(band, GF_Read, 0, y, width, part.rows, part.data, width, part.rows, GDT_Float32, 0,
                         static_cast<GSpacing>(part.step)) != CE_None) {
            return false;
        }
        if (!visit(part)) {
            break;
        }
    }
    return true;
}

// Whether the band holds a height anywhere: a cell that is neither -9999 nor NaN.
bool BandHasHeights(GDALRasterBandH band) {
    bool found = false;
    const bool read = VisitCells(band, [&found](const cv::Mat& cells) {
        found = std::any_of(cells.begin<float>(), cells.end<float>(), [](float v) { return !IsNoData(v); });
        return !found;
    });
    return found || !read;  // unreadable cells are not known to be empty
}

// The range of the heights read so far (no data left out), and whether the series of the levels
// still stands for their list over it (SeriesTracesLevels): the series is weighed on the exact
// range of the heights, not on the DEM's range from its preview, which can miss a few far cells
// (spikes, voids stored as heights).
class SeriesWatch {
public:
    SeriesWatch(const std::vector<double>& levels, double step) : m_levels(levels), m_step(step) {}
    // Takes in Float32 cells; false once the series no longer stands.
    bool Take(const cv::Mat& cells) {
        ExtendHeightRange(cells, &m_low, &m_high);
        return Stands();
    }
    // The same of cells read as Float64 from a Float32 band.
    bool Take(const double* cells, int count) {
        int c = 0;
        double low = m_low, high = m_high;
#if defined(__SSE2__)
        // Two cells at once, in two lanes of their own: a cell that is -9999, an infinity or NaN
        // widens neither end.
        const __m128d noData = _mm_set1_pd(kNoData), largest = _mm_set1_pd(std::numeric_limits<float>::max()),
                      sign = _mm_set1_pd(-0.0), above = _mm_set1_pd(HUGE_VAL), below = _mm_set1_pd(-HUGE_VAL);
        const auto fold = [&](const double* at, __m128d& least, __m128d& greatest) {
            const __m128d v = _mm_loadu_pd(at);
            const __m128d height =
                _mm_and_pd(_mm_cmpneq_pd(v, noData), _mm_cmple_pd(_mm_andnot_pd(sign, v), largest));
            least = _mm_min_pd(least, _mm_or_pd(_mm_and_pd(height, v), _mm_andnot_pd(height, above)));
            greatest = _mm_max_pd(greatest, _mm_or_pd(_mm_and_pd(height, v), _mm_andnot_pd(height, below)));
        };
        __m128d least0 = above, least1 = above, greatest0 = below, greatest1 = below;
        for (; c + 4 <= count; c += 4) {
            fold(cells + c, least0, greatest0);
            fold(cells + c + 2, least1, greatest1);
        }
        double ends[4];
        _mm_storeu_pd(ends, _mm_min_pd(least0, least1));
        _mm_storeu_pd(ends + 2, _mm_max_pd(greatest0, greatest1));
        low = std::min({low, ends[0], ends[1]});
        high = std::max({high, ends[2], ends[3]});
#endif
        for (; c < count; ++c) {
            const double v = cells[c];
            if (v != kNoData && std::fabs(v) <= std::numeric_limits<float>::max()) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        m_low = float(low);
        m_high = float(high);
        return Stands();
    }
    bool Stands() const {
        return !AnyHeight() || SeriesTracesLevels(m_levels, m_step, m_low, m_high);
    }
    bool AnyHeight() const {
        return m_low <= m_high;
    }

private:
    const std::vector<double>& m_levels;
    double m_step;
    float m_low = std::numeric_limits<float>::infinity(), m_high = -std::numeric_limits<float>::infinity();
};

// The heights of a band passed on as the generator reads them, each read taken in by the watch on
// the way: a read fails, with Overrun() set, once the series no longer stands, so that the
// series is traced only over heights that admit it, in the one pass that traces them.
class WatchedHeightsBand final : public GDALRasterBand {
public:
    WatchedHeightsBand(GDALDataset* owner, GDALRasterBand* source, SeriesWatch& watch)
        : m_source(source), m_watch(watch) {
        poDS = owner;
        nBand = 1;
        eDataType = source->GetRasterDataType();
        nRasterXSize = source->GetXSize();
        nRasterYSize = source->GetYSize();
        source->GetBlockSize(&nBlockXSize, &nBlockYSize);
    }
    double GetNoDataValue(int* success) override { return m_source->GetNoDataValue(success); }
    bool Overrun() const { return m_overrun; }

protected:
    CPLErr IReadBlock(int blockX, int blockY, void* image) override {
        const int x = blockX * nBlockXSize, y = blockY * nBlockYSize;
        return IRasterIO(GF_Read, x, y, std::min(nBlockXSize, nRasterXSize - x),
                         std::min(nBlockYSize, nRasterYSize - y), image,
                         std::min(nBlockXSize, nRasterXSize - x), std::min(nBlockYSize, nRasterYSize - y),
                         eDataType, GDALGetDataTypeSizeBytes(eDataType),
                         GSpacing(nBlockXSize) * GDALGetDataTypeSizeBytes(eDataType), nullptr);
    }
    CPLErr IRasterIO(GDALRWFlag flag, int x, int y, int width, int height, void* data, int bufferWidth,
                     int bufferHeight, GDALDataType type, GSpacing pixelSpace, GSpacing lineSpace,
                     GDALRasterIOExtraArg* extra) override {
        if (flag != GF_Read || m_overrun) {
            return CE_Failure;
        }
        if (m_source->RasterIO(GF_Read, x, y, width, height, data, bufferWidth, bufferHeight, type,
                               pixelSpace, lineSpace, extra) != CE_None) {
            return CE_Failure;
        }
        bool stands = true;
        if (type == GDT_Float64 && pixelSpace == GSpacing(sizeof(double))) {
            // The generator's rows.
            for (int r = 0; r < bufferHeight && stands; ++r) {
                stands = m_watch.Take(
                    reinterpret_cast<const double*>(static_cast<const GByte*>(data) + r * lineSpace),
                    bufferWidth);
            }
        } else {
            m_cells.create(bufferHeight, bufferWidth, CV_32FC1);
            for (int r = 0; r < bufferHeight; ++r) {
                GDALCopyWords64(static_cast<const GByte*>(data) + r * lineSpace, type, int(pixelSpace),
                                m_cells.ptr<float>(r), GDT_Float32, int(sizeof(float)), bufferWidth);
            }
            stands = m_watch.Take(m_cells);
        }
        if (!stands) {
            m_overrun = true;
            return CE_Failure;
        }
        return CE_None;
    }

private:
    GDALRasterBand* m_source;
    SeriesWatch& m_watch;
    cv::Mat m_cells;
    bool m_overrun = false;
};

// A dataset of the watched heights, placed as the band's own.
class WatchedHeights final : public GDALDataset {
public:
    WatchedHeights(GDALRasterBandH source, SeriesWatch& watch) {
        GDALRasterBand* band = GDALRasterBand::FromHandle(source);
        nRasterXSize = band->GetXSize();
        nRasterYSize = band->GetYSize();
        m_placed = band->GetDataset() && band->GetDataset()->GetGeoTransform(m_geoTransform) == CE_None;
        SetBand(1, new WatchedHeightsBand(this, band, watch));
    }
    CPLErr GetGeoTransform(double* transform) override {
        if (!m_placed) {
            return CE_Failure;
        }
        std::copy(m_geoTransform, m_geoTransform + 6, transform);
        return CE_None;
    }
    WatchedHeightsBand* Band() { return static_cast<WatchedHeightsBand*>(GetRasterBand(1)); }

private:
    double m_geoTransform[6] = {0, 1, 0, 0, 0, 1};
    bool m_placed = false;
};

}  // namespace

double ExpectedContourVertices(CDEM& dem, const std::vector<double>& levels) {
    DemHeights heights(dem);
    return heights.Band() ? PlanContours(heights.Band(), levels).vertices : 0.0;
}

bool ContourRunNeedsAsking(double vertices, double cells) {
    return vertices > std::max(cells, kAskedContourVertices);
}

bool DemHasHeights(CDEM& dem) {
    DemHeights heights(dem);
    return heights.Band() && BandHasHeights(heights.Band());
}

bool ContoursTracedAsSeries(CDEM& dem, const std::vector<double>& levels, double step) {
    DemHeights heights(dem);
    const kv::BlockCacheCap cap(kTraceCacheBytes);
    if (!heights.Band() || !LevelsFormSeries(levels, step)) {
        return false;
    }
    // The heights as the tracing reads them, to the end or until the series no longer stands.
    SeriesWatch watch(levels, step);
    bool stands = true;
    const bool read =
        VisitCells(heights.Band(), [&](const cv::Mat& cells) { return stands = watch.Take(cells); });
    return read && stands && watch.AnyHeight();
}

int TraceContours(CDEM& dem, const std::vector<double>& levels, double step, double tolerance,
                  const QString& shp, ProgressSink* progress) {
    // The generator sees heights with no data -9999, read from the grid while it is in memory.
    DemHeights heights(dem);
    if (levels.empty() || !heights.Band()) {
        return 0;
    }
    // New files are written under temporary names of the program's own beside the old ones (what a
    // killed run left goes first) and replace them only once complete; the lines traced before
    // they are simplified go to another such name, removed when the run ends.
    kv::RemoveStaleTemporaries(shp);
    const QString finished = kv::TemporaryPathFor(shp) + QStringLiteral(".shp");
    const QString traced = tolerance > 0.0 ? kv::TemporaryPathFor(shp) + QStringLiteral(".shp") : finished;
    struct Scratch {
        QString shp;
        ~Scratch() { RemoveShapefile(shp); }
    } scratch{traced};
    GIntBig lines = 0;
    {
        // The generator reads the heights row by row: the block cache needs to hold a few rows of
        // blocks, not the whole DEM.
        const kv::BlockCacheCap cap(kTraceCacheBytes);
        const ContourPlan plan = PlanContours(heights.Band(), levels);
        bool done = false;
        bool empty = false;  // the heights are known to hold no value
        if (plan.passEnds.size() == 1 && LevelsFormSeries(levels, step)) {
            // The series, over heights that admit it (SeriesWatch): the heights' range is taken in
            // as the generator reads them, and a height that tells against the series stops it.
            SeriesWatch watch(levels, step);
            WatchedHeights watched(heights.Band(), watch);
            done = GenerateContours(GDALRasterBand::ToHandle(watched.Band()), levels, step,
                                    LevelSearch::Series, plan.passEnds, traced, progress, &lines,
                                    [&watched] { return watched.Band()->Overrun(); });
            if (progress && progress->IsAborted()) {
                return 0;
            }
            empty = done && !watch.AnyHeight();
        }
        // Heights against the series, a series the generator refused (too many levels in one cell's
        // square) or a run in passes: the list.
        if (!done && !empty &&
            !GenerateContours(heights.Band(), levels, step, LevelSearch::List, plan.passEnds, traced,
                              progress, &lines)) {
            return 0;
        }
        if (empty) {
            return 0;  // no height: no contours to give, nothing replaces the old files
        }
    }
    // Heights without a single value have no contours to give: nothing replaces the old files.
    if (lines == 0 && !BandHasHeights(heights.Band())) {
        return 0;
    }
    if (tolerance > 0.0 && !SimplifyContourShapefile(traced, finished, tolerance)) {
        RemoveShapefile(finished);
        return 0;
    }
    if (!PlaceShapefile(finished, shp)) {
        return 0;
    }
    return 1;
}

QString ContourShapefilePath(const CDEM& dem) {
    if (!dem.m_pDoc || dem.m_pDoc->GetPathName().isEmpty()) {
        return QString();
    }
    return QDir(QFileInfo(dem.m_pDoc->GetPathName()).absolutePath())
        .filePath(dem.m_name + QStringLiteral("_Contours.shp"));
}

int CDEM::BuildContours(double minimum, double maximum, double step, ProgressSink* progress, double tolerance,
                        int showLabels) {
    if (!m_pDoc || !m_imageEntity || !(minimum < maximum)) {
        return 0;
    }
    const std::vector<double> levels = ContourLevels(minimum, maximum, step);
    const QString shp = ContourShapefilePath(*this);
    if (levels.empty() || shp.isEmpty()) {
        return 0;
    }
    CadDrawing* drawing = m_pDoc->m_pCad;
    const QString layerName = m_name + QStringLiteral("_Contours");
    CadLayer* before = CadGetLayerByName(drawing, layerName.toUtf8().constData());
    const bool hadLayer = before && !CadLayerGetDeleted(before);
    CadLayer* layer = ContourLayer(drawing, layerName);
    if (!layer) {
        return 0;
    }
    CadLayerPutLock(layer, 1);
    if (!TraceContours(*this, levels, step, tolerance, shp, progress)) {
        // A run that traced nothing leaves no layer of its own behind.
        if (!hadLayer) {
            CadLayerPutDeleted(layer, 1);
        }
        return 0;
    }

    // The old lines and labels go only once the new ones are in the drawing.
    const std::vector<CadEntity*> old = ContourEntities(layer);
    if (!LoadContoursToCad(shp, layer, showLabels)) {
        const std::unordered_set<CadEntity*> kept(old.begin(), old.end());
        std::vector<CadEntity*> added;
        for (CadEntity* e : ContourEntities(layer)) {
            if (!kept.count(e)) {
                added.push_back(e);
            }
        }
        EraseEntities(drawing, added);
        return 0;
    }
    EraseEntities(drawing, old);
    CadRegen(drawing);
    return 1;
}

int CDEM::LoadContoursToCad(const QString& path, CadLayer* layer, int showLabels) {
    if (!m_pDoc || !layer || !OGRGetDriverByName("ESRI Shapefile") || !QFileInfo::exists(path)) {
        return 0;
    }
    OGRDataSourceH ds = OGROpen(QFile::encodeName(path).constData(), FALSE, nullptr);
    if (!ds) {
        return 0;
    }
    CadDrawing* drawing = m_pDoc->m_pCad;
    CadLayerPutVisible(layer, 1);
    CadLayerPutLock(layer, 1);
    const int layerId = CadLayerGetID(layer);
    std::vector<double> xs, ys;
    OGRLayerH lines = OGR_DS_GetLayer(ds, 0);
    bool ok = lines != nullptr;
    if (ok) {
        OGR_L_ResetReading(lines);
    }
    while (ok) {
        OGRFeatureH feature = OGR_L_GetNextFeature(lines);
        if (!feature) {
            break;
        }
        OGRGeometryH geometry = OGR_F_GetGeometryRef(feature);
        const int points = geometry && wkbFlatten(OGR_G_GetGeometryType(geometry)) == wkbLineString
                               ? OGR_G_GetPointCount(geometry)
                               : 0;
        if (points > 0) {
            xs.resize(size_t(points));
            ys.resize(size_t(points));
            OGR_G_GetPoints(geometry, xs.data(), sizeof(double), ys.data(), sizeof(double), nullptr, 0);
            const double elevation = OGR_G_GetZ(geometry, 0);
            CadClearVertices();
            CadAddVertices(xs.data(), ys.data(), elevation, xs.size());
            const size_t lowest = size_t(std::min_element(ys.begin(), ys.end()) - ys.begin());
            const bool closed = OGRGeometry::FromHandle(geometry)->toLineString()->get_IsClosed();
            CadEntity* polyline = CadAddPolyline(drawing, 5, closed ? 1 : 0);
            if (polyline) {
                CadEntityPutLayerID(polyline, layerId);
                // Placed from the vertices: the smooth curve the line is drawn as is left to be
                // computed when it is first drawn.
                const cv::Point2d at = closed ? cv::Point2d(xs[lowest], ys[lowest]) : HalfwayAlong(xs, ys);
                CadEntity* label =
                    CadAddText(drawing, QString::asprintf("%.1lf", elevation).toUtf8().constData(), at.x,
                               at.y, elevation);
                ok = label != nullptr;
                if (label) {
                    CadTextPutAlign(label, closed ? CAD_TA_CENTER_BOTTOM : CAD_TA_CENTER_MIDDLE);
                    if (!showLabels) {
                        CadEntityPutVisible(label, 0);
                    }
                    CadTextPutHeight(label, 3.0);
                    CadEntityPutLayerID(label, layerId);
                }
            }
        }
        OGR_F_Destroy(feature);
    }
    GDALClose(static_cast<GDALDatasetH>(ds));
    return ok ? 1 : 0;
}

void CmdContours(CadDrawing* drawing) {
    CKelvaroDoc* doc = FindDocByCad(drawing);
    if (!doc) {
        return;
    }
    if (doc->GetPathName().isEmpty()) {
        KvMessageBox(QStringLiteral("Project must be saved before proceed"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (doc->m_DEMs.empty()) {
        SetDocCommandPrompt(drawing, QString());
        CadCmdPrompt(drawing, "No DEM loaded", "");
        return;
    }
    ActiveCommandScope scope(drawing, CMD_CONTOURS);
    CDEM* dem = PickDem(drawing, *doc, true);
    if (!dem) {
        return;
    }
    // The files the lines go to (and the projection file they replace), never the DEM or another
    // layer's file, whatever their names.
    const QString base = ShapefileBase(ContourShapefilePath(*dem));
    if (RefuseOutputOverInputs({base + ".shp", base + ".shx", base + ".dbf", base + ".prj"}, {dem->m_path})) {
        return;
    }
    CAbortSingleProgressDlg progress(kv::DialogParent());
    progress.Create();
    CContourLinesDlg dialog(dem, kv::DialogParent());
    if (dialog.DoModal() != IDOK) {
        return;
    }
    // Levels from a minimum that is not below the maximum are none: nothing to do, nothing to say.
    if (!(dialog.m_dMinElevation < dialog.m_dMaxElevation)) {
        return;
    }
    // Lines denser than the grid that carries them are rarely what the operator meant (a step typed
    // a thousand times too small): such a run is asked about first.
    const double vertices = ExpectedContourVertices(
        *dem, ContourLevels(dialog.m_dMinElevation, dialog.m_dMaxElevation, dialog.m_dStep));
    if (ContourRunNeedsAsking(vertices, double(dem->Width()) * double(dem->Height())) &&
        KvMessageBox(
            QStringLiteral("Contour lines at %1 levels would hold about %2 million vertices (about %3 MB), "
                           "more than the DEM has cells.\nGenerate them anyway?")
                .arg(CountContourLevels(dialog.m_dMinElevation, dialog.m_dMaxElevation, dialog.m_dStep))
                .arg(QString::number(vertices / 1.0e6, 'f', 0))
                .arg(QString::number(vertices * kShapefileBytesPerVertex / 1.0e6, 'f', 0)),
            MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    const double tolerance = dialog.m_bSimplification ? dialog.m_dTolerance : 0.0;
    progress.SetCaption(QStringLiteral("Generating contours line"));
    progress.SetRange(0, 100);
    progress.SetPos(0);
    progress.show();
    ZQT_PumpMessages();
    const kv::FailureCauseScope causes;
    const int built = dem->BuildContours(dialog.m_dMinElevation, dialog.m_dMaxElevation, dialog.m_dStep,
                                         &progress, tolerance, dialog.m_bHideText ? 0 : 1);
    progress.hide();
    // An aborted run leaves everything as it was; the operator who stopped it needs no word.
    if (built || progress.IsAborted()) {
        return;
    }
    if (!DemHasHeights(*dem)) {
        KvMessageBox(QStringLiteral("The DEM holds no elevation: no contour lines were generated"),
                     MB_OK | MB_ICONINFORMATION);
        return;
    }
    const QString cause = kv::FailureCause();
    KvMessageBox(QStringLiteral("Unable to generate contours"), MB_OK | MB_ICONEXCLAMATION);
    PromptFailure(drawing, QStringLiteral("Unable to generate contours"), cause);
}
