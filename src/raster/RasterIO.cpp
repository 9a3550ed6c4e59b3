/*
 * Moves rasters between GDAL files and OpenCV images: it maps data types to depths, reads pixel
 * values, loads orthophotos and DEMs, saves GeoTIFFs, and holds the checks, overview builders and
 * file placement those paths share. Writers create the file under a temporary name, write it,
 * close it through CloseDataset so that flush failures count, then MoveIntoPlace the raster with
 * its side files, and any failure removes the temporary. Readers probe a dataset with
 * CheckRasterReadable or read it through ReadQuietly and report the text a GdalFailureWatch
 * captured. ReportUnreadableRaster and QuietReadFailures share the counter g_quietReads.
 * RowOverviews needs Create, then Add for each band's rows in order, then Finish.
 */
#include "raster/RasterIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/raster/DepthTypes.h"
#include "platform/raster/RasterSpace.h"
#include "platform/tools/BusyScope.h"
#include "platform/tools/GdalFailures.h"
#include "platform/tools/ProgressSink.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"
#include "raster/GDALListener.h"

int GetCVDepth(GDALDataType type) {
    switch (type) {
        case GDT_Byte:
            return CV_8U;
        case GDT_UInt16:
            return CV_16U;
        case GDT_Int16:
            return CV_16S;
        case GDT_UInt32:
        case GDT_Float32:
            return CV_32F;
        case GDT_Int32:
            return CV_32S;
        case GDT_Float64:
            return CV_64F;
        // Complex and other types have no single-channel depth, so callers get -1 and must check
        // for it.
        default:
            return -1;
    }
}

GDALDataType GetGDALDataType(int depth) {
    // The program writes no 32-bit signed rasters: such an image has no file type.
    return depth == CV_32S ? GDT_Unknown : kv::GDALTypeOfDepth(depth);
}

// Either pointer may be null, and only the bounds asked for are stored; an unlisted type gives 0
// for both.
void GetGDALDataTypeRange(GDALDataType type, double* lower, double* upper) {
    double lo = 0.0;
    double hi = 0.0;
    switch (type) {
        case GDT_Byte:
            hi = 255.0;
            break;
        case GDT_UInt16:
            hi = 65535.0;
            break;
        case GDT_Int16:
            lo = -32767.0;
            hi = 32768.0;
            break;
        case GDT_UInt32:
            hi = 4294967295.0;
            break;
        case GDT_Int32:
        case GDT_Float32:
            lo = -2147483647.0;
            hi = 2147483648.0;
            break;
        case GDT_Float64:
            lo = 1.0 - std::ldexp(1.0, 63);
            hi = std::ldexp(1.0, 63);
            break;
        default:
            break;
    }
    if (lower) {
        *lower = lo;
    }
    if (upper) {
        *upper = hi;
    }
}

// values must have room for image.channels() doubles. They are zeroed before any check, so a
// refused pixel still reads as all zeros and the channel count comes back unchanged.
int GetPixelValues(const cv::Mat& image, GDALDataType type, int column, int row, double* values) {
    int channels = image.channels();
    for (int k = 0; k < channels; ++k) {
        values[k] = 0.0;
    }
    int size = GDALGetDataTypeSizeBytes(type);
    // The type's byte size must match the Mat's per-channel size, so a CV_16UC3 image read as
    // GDT_Float32 (2 against 4 bytes) is refused instead of being read past the row.
    if (image.empty() || column < 0 || row < 0 || column >= image.cols || row >= image.rows || size <= 0 ||
        size != static_cast<int>(image.elemSize1())) {
        return channels;
    }
    // Channels are interleaved, so pixel (column, row) starts column * channels * size bytes into
    // the row. For CV_16UC3 at column 10 that is 10 * 3 * 2 = 60.
    const uchar* p = image.ptr(row) + static_cast<size_t>(column) * channels * size;
    for (int k = 0; k < channels; ++k, p += size) {
        switch (type) {
            case GDT_Byte:
                values[k] = *p;
                break;
            case GDT_UInt16: {
                uint16_t v;
                // memcpy lets the bytes be read at any alignment without breaking type-aliasing
                // rules.
                std::memcpy(&v, p, 2);
                values[k] = v;
                break;
            }
            case GDT_Int16: {
                int16_t v;
                std::memcpy(&v, p, 2);
                values[k] = v;
                break;
            }
            case GDT_UInt32: {
                uint32_t v;
                std::memcpy(&v, p, 4);
                values[k] = v;
                break;
            }
            case GDT_Int32: {
                int32_t v;
                std::memcpy(&v, p, 4);
                values[k] = v;
                break;
            }
            case GDT_Float32: {
                float v;
                std::memcpy(&v, p, 4);
                values[k] = v;
                break;
            }
            case GDT_Float64:
                std::memcpy(&values[k], p, 8);
                break;
            default:
                break;
        }
    }
    return channels;
}

bool LoadOrthophotoImage(const QString& path, cv::Mat& image, double* geoTransform) {
    // The outputs are reset first, so on any failure the caller sees an empty image and a zero
    // geotransform.
    image.release();
    if (geoTransform) {
        std::fill(geoTransform, geoTransform + 6, 0.0);
    }
    GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
    if (!ds) {
        KvMessageBox(QStringLiteral("Unable to open OrthoPhoto file!"), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    double gt[6];
    // The geotransform is copied out even when the file is then refused for its bands.
    bool hasGeoTransform = GDALGetGeoTransform(ds, gt) == CE_None;
    if (hasGeoTransform && geoTransform) {
        std::copy(gt, gt + 6, geoTransform);
    }
    int bands = GDALGetRasterCount(ds);
    // Only band 1's type is checked. A fourth band (alpha) is allowed but never read, since only
    // bands 1 to 3 go into the image.
    bool valid = hasGeoTransform && (bands == 3 || bands == 4) &&
                 GDALGetRasterDataType(GDALGetRasterBand(ds, 1)) == GDT_Byte;
    if (valid) {
        image.create(GDALGetRasterYSize(ds), GDALGetRasterXSize(ds), CV_8UC3);
        int bandMap[3] = {1, 2, 3};
        valid =
            GDALDatasetRasterIO(ds, GF_Read, 0, 0, image.cols, image.rows, image.data, image.cols, image.rows,
                                GDT_Byte, 3, bandMap, 3, static_cast<GSpacing>(image.step), 1) == CE_None;
    }
    // The dataset is closed on both paths before the result is decided, so no handle stays open.
    GDALClose(ds);
    if (!valid) {
        image.release();
        KvMessageBox(QStringLiteral("Invalid OrthoPhoto file!"), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

bool SaveImageAsGeoTiff(const cv::Mat& image, const double* geoTransform, const QString& projection,
                        double noData, const QString& path, ProgressSink* progress) {
    GDALDataType type = image.empty() ? GDT_Unknown : GetGDALDataType(image.depth());
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    // RasterFitsOnDisk is checked before anything is created, so a raster too large for the target
    // disk leaves no partial temporary behind.
    if (type == GDT_Unknown || !gtiff || path.isEmpty() ||
        !kv::RasterFitsOnDisk(path, image.cols, image.rows, image.channels(), type)) {
        return false;
    }
    QString temporary = kv::TemporaryPathFor(path);
    // Tiles of 128 cells, with BIGTIFF left to GDAL's estimate of whether the classic 4 GB limit
    // could be passed.
    const char* options[] = {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", "BIGTIFF=IF_SAFER", nullptr};
    int channels = image.channels();
    GDALDatasetH ds = GDALCreate(gtiff, QFile::encodeName(temporary).constData(), image.cols, image.rows,
                                 channels, type, const_cast<char**>(options));
    if (!ds) {
        kv::RemoveRasterFile(temporary);
        return false;
    }
    if (geoTransform) {
        GDALSetGeoTransform(ds, const_cast<double*>(geoTransform));
    }
    if (!projection.isEmpty()) {
        GDALSetProjection(ds, projection.toUtf8().constData());
    }
    if (progress) {
        progress->SetRange(0, 3);
        progress->SetPos(0);
    }
    ZQT_PumpMessages();
    bool ok = true;
    for (int i = 1; i <= channels; ++i) {
        // Every band gets the same no-data value, even for a single-channel image.
        GDALSetRasterNoDataValue(GDALGetRasterBand(ds, i), noData);
    }
    // All bands of a strip in one call: the file interleaves the bands by pixel, so each of its
    // blocks is written once. The progress moves one step per band's share of the rows.
    auto cell = static_cast<int>(image.elemSize1());
    for (int i = 0; i < channels && ok; ++i) {
        if (progress) {
            progress->SetPos(i);
        }
        ZQT_PumpMessages();
        // The rows are cut into as many strips as there are channels. With 1000 rows and 3
        // channels the strips are 0-333, 333-666 and 666-1000; 64-bit products keep rows * i from
        // overflowing.
        const int top = static_cast<int>(static_cast<int64_t>(image.rows) * i / channels);
        const int bottom = static_cast<int>(static_cast<int64_t>(image.rows) * (i + 1) / channels);
        if (bottom > top) {
            // A null band map with band spacing cell, pixel spacing cell * channels and line
            // spacing step reads every channel of the strip straight out of the interleaved Mat.
            ok = GDALDatasetRasterIO(ds, GF_Write, 0, top, image.cols, bottom - top,
                                     const_cast<uchar*>(image.ptr(top)), image.cols, bottom - top, type,
                                     channels, nullptr, static_cast<GSpacing>(cell) * channels,
                                     static_cast<GSpacing>(image.step), cell) == CE_None;
        }
    }
    if (ok) {
        if (progress) {
            progress->SetRange(0, 100);
        }
        CGDALListener listener(progress);
        ok = kv::BuildOverviews(ds, &listener) != 0;
    }
    // The dataset is closed even after a failed write, and the close result is evaluated first so
    // that flush errors at close also fail the save.
    ok = kv::CloseDataset(ds) && ok;
    if (!ok || !kv::MoveIntoPlace(temporary, path)) {
        // On any failure the temporary and its side files are removed, so the target path is never
        // left half-written.
        kv::RemoveRasterFile(temporary);
        return false;
    }
    return true;
}

cv::Mat BuildValidAreaMask(const cv::Mat& image) {
    // Only 8-bit images are accepted; any other depth gives an empty Mat.
    if (image.empty() || image.depth() != CV_8U) {
        return cv::Mat();
    }
    cv::Mat grey;
    switch (image.channels()) {
        case 1:
            grey = image.clone();
            break;
        case 3:
            cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
            break;
        case 4:
            cv::cvtColor(image, grey, cv::COLOR_RGBA2GRAY);
            break;
        default:
            return cv::Mat();
    }
    // Grey values 0 and 1 become 0 (outside the valid area); everything above 1 becomes 255.
    cv::threshold(grey, grey, 1, 255, cv::THRESH_BINARY);
    // Padding with zeros makes the erosion take the image's own border in as well.
    const int pad = 7;
    cv::Mat padded = cv::Mat::zeros(grey.rows + 2 * pad, grey.cols + 2 * pad, CV_8UC1);
    grey.copyTo(padded(cv::Rect(pad, pad, grey.cols, grey.rows)));
    cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    // Five 3x3 dilations close gaps up to about ten cells. Seven erosions undo those five and take
    // two more cells off every outer edge.
    cv::dilate(padded, padded, element, cv::Point(-1, -1), 5);
    cv::erode(padded, padded, element, cv::Point(-1, -1), 7);
    // Cropping back to the original size and cloning returns a buffer of its own rather than a
    // view into the padded one.
    return padded(cv::Rect(pad, pad, grey.cols, grey.rows)).clone();
}

cv::Mat ResizeImageRegion(const cv::Mat& image, const cv::Rect* rect, cv::Size size, double fillValue) {
    if (image.empty() || size.width <= 0 || size.height <= 0) {
        return cv::Mat();
    }
    cv::Rect whole(0, 0, image.cols, image.rows);
    cv::Rect sourcePart;
    cv::Rect targetPart;
    // MapRegion clips the rectangle to the image and scales the part that remains. For a 100x100
    // image, rect (-50,0,100,100) and size 200x200, the source part is (0,0,50,100) and the target
    // part (100,0,100,200), so the left half keeps fillValue.
    if (!kv::MapRegion(rect ? *rect : whole, image.size(), size, &sourcePart, &targetPart)) {
        return cv::Mat();
    }
    cv::Mat result(size, image.type(), cv::Scalar::all(fillValue));
    cv::Mat target = result(targetPart);
    // Resizing into a ROI of the preallocated result writes into result itself, because the ROI
    // already has the requested size and type.
    cv::resize(image(sourcePart), target, targetPart.size(), 0, 0, cv::INTER_LINEAR);
    return result;
}

CDEM* LoadDemFromGeoTiff(const QString& path, bool readOnly) {
    // The unique_ptr deletes the DEM on every early return; only the final release hands ownership
    // to the caller.
    auto dem = std::make_unique<CDEM>(nullptr);
    dem->m_path = path;
    GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), readOnly ? GA_ReadOnly : GA_Update);
    if (!ds) {
        KvMessageBox(QStringLiteral("Unable to open selected file!"), MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    if (!CDEM::IsValidDemDataset(ds)) {
        GDALClose(ds);
        KvMessageBox(QStringLiteral("Invalid DEM file!"), MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    // The DEM holds the dataset from here on, so the later returns no longer close it here.
    dem->m_pDataset = ds;
    QString cause;
    if (!kv::CheckRasterReadable(ds, &cause)) {
        KvMessageBox(kv::UnreadableRasterText(path, cause), MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    GDALGetGeoTransform(ds, dem->m_geoTransform);
    const char* wkt = GDALGetProjectionRef(ds);
    dem->m_projection = wkt ? QString::fromUtf8(wkt) : QString();
    dem->m_name = QFileInfo(path).fileName().toLower();

    // The elevation range comes from a preview of at most 512 x 512 cells.
    double cells = static_cast<double>(dem->Width()) * dem->Height();
    // scale keeps the preview at about 262144 = 512 * 512 cells. A 2048x1024 DEM (2,097,152 cells)
    // gets sqrt(0.125) = 0.354 and a 724x362 preview; a DEM at or under the limit gets scale 1.
    double scale = std::sqrt(std::min(cells, 262144.0) / cells);
    cv::Size preview(static_cast<int>(std::rint(dem->Width() * scale)),
                     static_cast<int>(std::rint(dem->Height() * scale)));
    // ReadQuietly keeps the layer's own report silent, so this function alone tells the operator,
    // with the cause GDAL gave.
    const cv::Mat image = kv::ReadQuietly([&] { return dem->CreateRegionImage(nullptr, preview); }, &cause);
    if (image.empty()) {
        KvMessageBox(kv::UnreadableRasterText(path, cause), MB_OK | MB_ICONEXCLAMATION);
        return nullptr;
    }
    // Starting from the extremes lets the first valid cell set both bounds. When every preview
    // cell is no-data, the range stays inverted: min is the largest double and max the lowest.
    dem->m_minElevation = std::numeric_limits<double>::max();
    dem->m_maxElevation = std::numeric_limits<double>::lowest();
    for (int r = 0; r < image.rows; ++r) {
        const float* p = image.ptr<float>(r);
        for (int c = 0; c < image.cols; ++c) {
            if (!IsNoData(p[c])) {
                dem->m_minElevation = std::min<double>(dem->m_minElevation, p[c]);
                dem->m_maxElevation = std::max<double>(dem->m_maxElevation, p[c]);
            }
        }
    }
    return dem.release();
}

namespace kv {

QString ReadFailureText(const GdalFailureWatch& watch) {
    const QString first = watch.FirstFailure();
    // A read may fail without GDAL reporting anything, so a fixed text stands in.
    return first.isEmpty() ? QStringLiteral("read error") : first;
}

namespace {

// Whether the bands of the raster share their blocks (pixel interleaving): reading a block of
// band 1 then reads the cells of every band.
bool BandsShareBlocks(GDALDatasetH dataset) {
    const char* interleave = GDALGetMetadataItem(dataset, "INTERLEAVE", "IMAGE_STRUCTURE");
    return interleave && EQUAL(interleave, "PIXEL");
}

int BandsToRead(GDALDatasetH dataset) {
    const int bands = GDALGetRasterCount(dataset);
    // With pixel interleaving only band 1 is read, since its blocks already carry every band's
    // cells. Other layouts, and single-band rasters, read each band.
    return bands > 1 && BandsShareBlocks(dataset) ? 1 : bands;
}

// The band and each of its overview levels.
std::vector<GDALRasterBandH> BandLevels(GDALRasterBandH band) {
    std::vector<GDALRasterBandH> levels{band};
    const int count = GDALGetOverviewCount(band);
    for (int i = 0; i < count; ++i) {
        // A null overview handle is skipped, so the list holds only handles that can be read.
        if (GDALRasterBandH overview = GDALGetOverview(band, i)) {
            levels.push_back(overview);
        }
    }
    return levels;
}

// Block size in cells and the number of block columns and rows that cover the band.
struct BlockGrid {
    int blockX = 1;
    int blockY = 1;
    int columns = 0;
    int rows = 0;
};

BlockGrid BlocksOf(GDALRasterBandH band) {
    BlockGrid grid;
    GDALGetBlockSize(band, &grid.blockX, &grid.blockY);
    // A driver that reports a zero block size would otherwise cause a division by zero below.
    grid.blockX = std::max(grid.blockX, 1);
    grid.blockY = std::max(grid.blockY, 1);
    // Rounded-up division counts the partial blocks at the edges: 1000 columns in 256-cell blocks
    // give (1000 + 255) / 256 = 4 block columns.
    grid.columns = (GDALGetRasterBandXSize(band) + grid.blockX - 1) / grid.blockX;
    grid.rows = (GDALGetRasterBandYSize(band) + grid.blockY - 1) / grid.blockY;
    return grid;
}

// The block whose bytes end last in the file, where the driver tells where its blocks lie (a
// GeoTIFF does); the last block otherwise.
cv::Point LastStoredBlock(GDALRasterBandH band, const BlockGrid& grid) {
    // The bottom-right block is the answer whenever offsets cannot be used.
    cv::Point last(grid.columns - 1, grid.rows - 1);
    unsigned long long farthest = 0;
    for (int y = 0; y < grid.rows; ++y) {
        for (int x = 0; x < grid.columns; ++x) {
            const char* offset = GDALGetMetadataItem(band, CPLSPrintf("BLOCK_OFFSET_%d_%d", x, y), "TIFF");
            if (!offset) {
                // When block (0,0) has no offset, the driver is taken as one that does not publish
                // offsets, and the bottom-right block is used.
                if (x == 0 && y == 0) {
                    return last;
                }
                continue;  // a block never written, which reads as empty
            }
            const char* size = GDALGetMetadataItem(band, CPLSPrintf("BLOCK_SIZE_%d_%d", x, y), "TIFF");
            const unsigned long long end =
                std::strtoull(offset, nullptr, 10) + (size ? std::strtoull(size, nullptr, 10) : 0);
            if (end > farthest) {
                farthest = end;
                last = cv::Point(x, y);
            }
        }
    }
    return last;
}

// Reads one block from the file (never from GDAL's block cache) into the buffer.
bool ReadBlockFromFile(GDALRasterBandH band, const BlockGrid& grid, cv::Point block,
                       std::vector<unsigned char>& buffer) {
    const size_t bytes = static_cast<size_t>(grid.blockX) * static_cast<size_t>(grid.blockY) *
                         static_cast<size_t>(GDALGetDataTypeSizeBytes(GDALGetRasterDataType(band)));
    // The buffer is reused between calls and grows only when a larger block needs it.
    buffer.resize(bytes);
    return GDALReadBlock(band, block.x, block.y, buffer.data()) == CE_None;
}

// Count of live QuietReadFailures objects; they may nest, and reports stay silent while it is
// above zero.
int g_quietReads = 0;

}  // namespace

bool CheckRasterReadable(GDALDatasetH dataset, QString* cause) {
    GdalFailureWatch watch;
    std::vector<unsigned char> buffer;
    // Every band: the bands of the raster may share their blocks while those of an overview level
    // (in a side file, say) each have their own.
    const int bands = dataset ? GDALGetRasterCount(dataset) : 0;
    for (int b = 1; b <= bands; ++b) {
        for (GDALRasterBandH level : BandLevels(GDALGetRasterBand(dataset, b))) {
            const BlockGrid grid = BlocksOf(level);
            // A level with no blocks has nothing to read and counts as read.
            const bool read = grid.columns <= 0 || grid.rows <= 0 ||
                              ReadBlockFromFile(level, grid, LastStoredBlock(level, grid), buffer);
            // Any failure GDAL reports meanwhile (the directory of an overview level that cannot
            // be read, say) refuses the file as well.
            if (!read || watch.Failed()) {
                if (cause) {
                    *cause = ReadFailureText(watch);
                }
                return false;
            }
        }
    }
    return true;
}

bool ReadEveryBlock(GDALDatasetH dataset, CGDALListener* listener, QString* cause) {
    GdalFailureWatch watch;
    // A null dataset reads nothing and succeeds; a pixel-interleaved one reads band 1 only.
    const int bands = dataset ? BandsToRead(dataset) : 0;
    double total = 0.0;
    for (int b = 1; b <= bands; ++b) {
        const BlockGrid grid = BlocksOf(GDALGetRasterBand(dataset, b));
        // The total is counted over the bands that will be read, so the progress fraction reaches
        // 1 on the last block.
        total += static_cast<double>(grid.columns) * grid.rows;
    }
    std::vector<unsigned char> buffer;
    double done = 0.0;
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, b);
        const BlockGrid grid = BlocksOf(band);
        for (int y = 0; y < grid.rows; ++y) {
            for (int x = 0; x < grid.columns; ++x) {
                if (!ReadBlockFromFile(band, grid, cv::Point(x, y), buffer)) {
                    if (cause) {
                        *cause = ReadFailureText(watch);
                    }
                    return false;
                }
                // The read decides: a request to stop is not taken here.
                GDALListenerProgress(++done / total, nullptr, listener);
            }
        }
    }
    return true;
}

QString UnreadableRasterText(const QString& path, const QString& cause) {
    return QStringLiteral("Unable to read %1: %2").arg(QDir::toNativeSeparators(path), cause);
}

void ReportUnreadableRaster(const QString& path, const QString& cause) {
    if (g_quietReads > 0) {
        return;
    }
    // The piece of work in which each file's failure was last shown.
    static std::map<QString, int> shownIn;
    // Episode 0 stands for "outside any work", and such failures are always shown.
    const int episode = BusyCount() > 0 ? BusyEpisode() : 0;
    auto shown = shownIn.find(path);
    // Inside a piece of work, each path is shown once. With episode 7, the first failure of a file
    // is shown and records 7; later failures in 7 return here; the first failure in episode 8 is
    // shown again.
    if (episode != 0 && shown != shownIn.end() && shown->second == episode) {
        return;
    }
    // The map keeps one entry per path that ever failed, and the entry is overwritten with the
    // latest episode.
    shownIn[path] = episode;
    KvMessageBox(UnreadableRasterText(path, cause), MB_OK | MB_ICONEXCLAMATION);
}

cv::Mat ReadQuietly(const std::function<cv::Mat()>& read, QString* cause) {
    // The watch is created before the read so that it captures whatever GDAL reports during it;
    // both scopes end when the function returns.
    GdalFailureWatch watch;
    QuietReadFailures quiet;
    cv::Mat image = read();
    if (image.empty() && cause) {
        *cause = ReadFailureText(watch);
    }
    return image;
}

QuietReadFailures::QuietReadFailures() {
    ++g_quietReads;
}

QuietReadFailures::~QuietReadFailures() {
    --g_quietReads;
}

int OverviewHalvings(int width, int height) {
    int m = std::max(width, height);
    int halvings = 0;
    // Halving with integer division: a side of 3000 goes to 1500, 750, 375, so there are 3
    // halvings. A side of 512 or less gives 0.
    while (m > 512) {
        m /= 2;
        ++halvings;
    }
    return halvings;
}

int OverviewLevelCount(int width, int height) {
    // One level fewer than the halvings: 3000 gives levels 2 and 4. A raster of 1024 or less gives
    // 0 or -1, meaning no levels.
    return OverviewHalvings(width, height) - 1;
}

int BuildOverviews(GDALDatasetH dataset, CGDALListener* listener) {
    return BuildOverviews(dataset, listener,
                          OverviewLevelCount(GDALGetRasterXSize(dataset), GDALGetRasterYSize(dataset)));
}

namespace {

// The factors 2, 4, ... 2^n of n overview levels.
std::vector<int> HalvingFactors(int n) {
    std::vector<int> factors;
    for (int i = 1; i <= n; ++i) {
        factors.push_back(1 << i);
    }
    return factors;
}

}  // namespace

int BuildOverviews(GDALDatasetH dataset, CGDALListener* listener, int n) {
    if (n <= 0) {
        // No levels to build counts as success, so small rasters pass without calling GDAL.
        return 1;
    }
    std::vector<int> levels = HalvingFactors(n);
    // GDALDummyProgress stands in when there is no listener, because GDAL needs a progress
    // function either way.
    GDALProgressFunc progress = listener ? GDALListenerProgress : GDALDummyProgress;
    // A stop asked through the progress function is reported as an error while the build may
    // still answer success, so the reports are watched as well.
    GdalFailureWatch watch;
    bool built =
        GDALBuildOverviews(dataset, "NEAREST", n, levels.data(), 0, nullptr, progress, listener) == CE_None;
    return built && !watch.Failed();
}

int RowOverviews::Level::SourceRow(int r, int rasterHeight) const {
    // Row r of a level of height h takes raster row int(0.5 + r * H / h), capped at H - 1. With H
    // = 3000 and h = 750, row 10 takes raster row 40.
    return std::min(rasterHeight - 1,
                    static_cast<int>(0.5 + r * (static_cast<double>(rasterHeight) / height)));
}

bool RowOverviews::Create(GDALDatasetH dataset) {
    m_width = GDALGetRasterXSize(dataset);
    m_height = GDALGetRasterYSize(dataset);
    const int n = OverviewLevelCount(m_width, m_height);
    // One empty list per band even when no levels are made, so Add's band check and Finish still
    // work for small rasters.
    m_levels.assign(size_t(GDALGetRasterCount(dataset)), {});
    if (n <= 0) {
        return true;
    }
    std::vector<int> factors = HalvingFactors(n);
    GdalFailureWatch watch;
    // The "NONE" resampling makes GDAL create the levels without computing their cells; Add fills
    // them.
    if (GDALBuildOverviews(dataset, "NONE", n, factors.data(), 0, nullptr, GDALDummyProgress, nullptr) !=
            CE_None ||
        watch.Failed()) {
        return false;
    }
    for (size_t b = 0; b < m_levels.size(); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, int(b) + 1);
        // Each band must have exactly the n levels requested, because Add indexes them in build
        // order.
        if (GDALGetOverviewCount(band) != n) {
            return false;
        }
        for (int i = 0; i < n; ++i) {
            Level level;
            level.band = GDALGetOverview(band, i);
            level.width = GDALGetRasterBandXSize(level.band);
            level.height = GDALGetRasterBandYSize(level.band);
            int blockColumns = 0;
            GDALGetBlockSize(level.band, &blockColumns, &level.blockRows);
            // Rows are buffered one block row at a time, at least 1 and at most the level's
            // height, so each write covers whole blocks.
            level.blockRows = std::clamp(level.blockRows, 1, level.height);
            const double step = static_cast<double>(m_width) / level.width;
            level.columns.resize(size_t(level.width));
            for (int c = 0; c < level.width; ++c) {
                // Column c of the level takes raster column int(0.5 + c * W / w), capped at W - 1,
                // using the same rounding as SourceRow.
                level.columns[size_t(c)] = std::min(m_width - 1, static_cast<int>(0.5 + c * step));
            }
            level.held.create(level.blockRows, level.width, CV_32FC1);
            m_levels[b].push_back(std::move(level));
        }
    }
    return true;
}

bool RowOverviews::Add(int band, int first, const cv::Mat& rows) {
    CV_Assert(rows.type() == CV_32FC1 && rows.cols == m_width && band >= 1 && band <= int(m_levels.size()));
    for (Level& level : m_levels[size_t(band) - 1]) {
        for (int source = 0; level.made < level.height &&
                             (source = level.SourceRow(level.made, m_height)) < first + rows.rows;) {
            // A needed row before first was skipped or handed out of order; it is no longer
            // available, so the level cannot be completed.
            if (source < first) {
                return false;  // a row that was not handed
            }
            const float* from = rows.ptr<float>(source - first);
            // held holds only the rows not yet written, so level row made sits at made - written
            // within it.
            float* to = level.held.ptr<float>(level.made - level.written);
            for (int c = 0; c < level.width; ++c) {
                to[c] = from[level.columns[size_t(c)]];
            }
            // A full block row is written at once, and held then starts over at its row 0.
            if (++level.made - level.written == level.blockRows && !Write(level)) {
                return false;
            }
        }
    }
    return true;
}

bool RowOverviews::Write(Level& level) {
    const int count = level.made - level.written;
    if (count > 0 &&
        GDALRasterIO(level.band, GF_Write, 0, level.written, level.width, count, level.held.data, level.width,
                     count, GDT_Float32, 0, static_cast<GSpacing>(level.held.step)) != CE_None) {
        return false;
    }
    // Advancing written empties the buffer, so the next row made goes to held's row 0.
    level.written = level.made;
    return true;
}

bool RowOverviews::Finish() {
    bool ok = true;
    for (std::vector<Level>& levels : m_levels) {
        for (Level& level : levels) {
            // Write is evaluated first, so every level is flushed even after an earlier failure. A
            // level with fewer rows made than its height means some of the band's rows never came.
            ok = Write(level) && level.made == level.height && ok;
        }
    }
    return ok;
}

BlockCacheCap::BlockCacheCap(GIntBig bytes) : m_previous(GDALGetCacheMax64()) {
    // The cap only ever lowers the cache; a smaller request than the current size changes it, a
    // larger one leaves it.
    if (bytes < m_previous) {
        GDALSetCacheMax64(bytes);
    }
}

BlockCacheCap::~BlockCacheCap() {
    // The size in place before construction is restored, whether or not it was changed.
    GDALSetCacheMax64(m_previous);
}

bool CloseDataset(GDALDatasetH dataset) {
    // A null dataset counts as a failed close.
    if (!dataset) {
        return false;
    }
    GdalFailureWatch watch;
    // Errors GDAL reports while flushing and closing are caught by the watch, because GDALClose
    // returns nothing here.
    GDALClose(dataset);
    return !watch.Failed();
}

QStringList RasterSideFiles(const QString& path) {
    // The suffixes are appended to the whole path, extension included: "x.tif" gives "x.tif.ovr"
    // and "x.tif.aux.xml".
    return {path + QStringLiteral(".ovr"), path + QStringLiteral(".aux.xml")};
}

void CountRasterFilesAt(const QString& path, int* replaced, int* removed) {
    if (WhatStandsAt(path) == Standing::File) {
        // Both counters are incremented and never reset, so the counts add up over several paths;
        // neither pointer may be null.
        ++*replaced;
    }
    for (const QString& side : RasterSideFiles(path)) {
        if (WhatStandsAt(side) == Standing::File) {
            ++*removed;
        }
    }
}

std::vector<bool> RastersSharingAFile(const QStringList& paths) {
    std::vector<bool> shared;
    std::set<QString> files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        shared.push_back(
            !files.insert(info.absolutePath() + QLatin1Char('/') + info.fileName().toLower()).second);
    }
    return shared;
}

namespace {

// The world file GDAL writes beside a GeoTIFF: the extension replaced by "tfw".
QString WorldFileOf(const QString& path) {
    // CPLResetExtension replaces the last extension, so "x.tif" becomes "x.tfw".
    return QFile::decodeName(CPLResetExtension(QFile::encodeName(path).constData(), "tfw"));
}

}  // namespace

FileSet RasterFileSet(const QString& temporary, const QString& path, const std::vector<SetFile>& extra) {
    // The raster reads alone, so it is never missing: the old side files go first, since
    // overviews and statistics beside the old raster describe cells that are gone, and those GDAL
    // wrote beside the new raster follow it.
    FileSet set{{temporary, path}, {}, SetParts::Optional};
    for (const QString& side : RasterSideFiles(path)) {
        // The side file's suffix moved onto the temporary: the ".ovr" of path, for instance,
        // becomes temporary + ".ovr".
        const QString fresh = temporary + side.mid(path.size());
        // When GDAL wrote no such side file beside the temporary, the part has an empty source, so
        // the old side file at the target is removed and not replaced.
        set.parts.push_back({QFileInfo::exists(fresh) ? fresh : QString(), side});
    }
    // Extra files follow the raster and its side files, in the order given.
    set.parts.insert(set.parts.end(), extra.begin(), extra.end());
    return set;
}

bool MoveIntoPlace(const QString& temporary, const QString& path, const std::vector<SetFile>& extra) {
    if (!PlaceFileSets({RasterFileSet(temporary, path, extra)})) {
        // errno is saved around the removal, because removing files may change it before the
        // caller reads why the placing failed.
        const int error = errno;
        RemoveRasterFile(temporary);
        errno = error;
        return false;
    }
    return true;
}

void RemoveRasterFile(const QString& path) {
    QFile::remove(path);
    for (const QString& side : RasterSideFiles(path)) {
        QFile::remove(side);
    }
}

NewFloatRaster::NewFloatRaster(const QString& path) : m_path(path), m_temporary(TemporaryPathFor(path)) {}

NewFloatRaster::~NewFloatRaster() {
    // A dataset still open, because Place was never called or Create failed partway, is closed
    // before its files are removed.
    if (m_dataset) {
        GDALClose(m_dataset);
    }
    // An unplaced raster leaves nothing behind: the temporary, its side files and any world file
    // GDAL wrote beside it.
    if (!m_placed) {
        RemoveRasterFile(m_temporary);
        QFile::remove(WorldFileOf(m_temporary));
    }
}

bool NewFloatRaster::Create(int columns, int rows, const char* const* options, const double* gt,
                            double noData, const QByteArray& projection, int bands) {
    GDALDriverH driver =
        RasterFitsOnDisk(m_path, columns, rows, bands, GDT_Float32) ? GDALGetDriverByName("GTiff") : nullptr;
    m_dataset = driver ? GDALCreate(driver, QFile::encodeName(m_temporary).constData(), columns, rows, bands,
                                    GDT_Float32, const_cast<char**>(options))
                       : nullptr;
    // Each step runs only if the previous one succeeded. A dataset created here stays open on
    // failure and the destructor closes it.
    bool ok = m_dataset && GDALSetGeoTransform(m_dataset, const_cast<double*>(gt)) == CE_None;
    for (int b = 1; ok && b <= bands; ++b) {
        ok = GDALSetRasterNoDataValue(GDALGetRasterBand(m_dataset, b), noData) == CE_None;
    }
    return ok && (projection.isEmpty() || GDALSetProjection(m_dataset, projection.constData()) == CE_None);
}

void NewFloatRaster::StartWriteBack() const {
    kv::StartWriteBack(m_temporary);
}

bool NewFloatRaster::Place() {
    const bool closed = CloseDataset(m_dataset);
    // The handle is cleared even when the close fails, so the destructor never closes it a second
    // time.
    m_dataset = nullptr;
    if (!closed) {
        return false;
    }
    // The world file GDAL wrote places the raster for the programs that read it: the two go
    // together.
    const QString world = WorldFileOf(m_temporary);
    std::vector<SetFile> extra;
    if (QFileInfo::exists(world)) {
        extra.push_back({world, WorldFileOf(m_path)});
    }
    if (!MoveIntoPlace(m_temporary, m_path, extra)) {
        return false;
    }
    // Only after a successful move is the temporary left alone by the destructor.
    m_placed = true;
    return true;
}

bool MapRegion(const cv::Rect& rect, cv::Size source, cv::Size target, cv::Rect* sourcePart,
               cv::Rect* targetPart) {
    // Refused when the rectangle or target is empty, or when the rectangle lies wholly outside the
    // source.
    if (rect.width <= 0 || rect.height <= 0 || target.width <= 0 || target.height <= 0 ||
        rect.x >= source.width || rect.y >= source.height || rect.x + rect.width <= 0 ||
        rect.y + rect.height <= 0) {
        return false;
    }
    cv::Rect clipped = rect & cv::Rect(0, 0, source.width, source.height);
    double fx = static_cast<double>(target.width) / rect.width;
    double fy = static_cast<double>(target.height) / rect.height;
    // Offsets are scaled by the target-to-rectangle ratio and truncated: a rectangle starting 50
    // cells left of the source, with fx = 2, puts the clipped part at target column 100.
    int left = static_cast<int>((clipped.x - rect.x) * fx);
    int top = static_cast<int>((clipped.y - rect.y) * fy);
    // Sizes are rounded, then capped at what remains of the target, so the part never runs past
    // its edge.
    int width = std::min(static_cast<int>(std::rint(fx * clipped.width)), target.width - left);
    int height = std::min(static_cast<int>(std::rint(fy * clipped.height)), target.height - top);
    // Rounding can leave a zero-sized part, such as a one-cell sliver scaled by 0.4, and that
    // counts as nothing to draw.
    if (clipped.width < 1 || clipped.height < 1 || width < 1 || height < 1) {
        return false;
    }
    *sourcePart = clipped;
    *targetPart = cv::Rect(left, top, width, height);
    return true;
}

}  // namespace kv
