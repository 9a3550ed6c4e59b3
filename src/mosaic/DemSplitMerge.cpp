/*
 * Splits a DEM into the tiles of the tiles layer, and holds the DEM file helpers that the merge
 * uses as well. SplitDem checks the DEM, reads the tile layout at the DEM's cell size, drops tiles
 * that share no area with it, asks once about the files to be replaced, then writes each tile that
 * was not refused. WriteDemTile fills a GeoTIFF from CreateDemGeoTiff block by block through
 * ReadDemWindow. It copies cells when the tile's grid lines up with the DEM's and samples them
 * bilinearly otherwise.
 */
#include "mosaic/DemSplitMerge.h"

#include <QFile>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "mosaic/MosaicTile.h"
#include "mosaic/TileLayout.h"
#include "platform/cad/Cad.h"
#include "platform/geometry/Pgon.h"
#include "platform/raster/RasterSpace.h"
#include "platform/tools/GdalFailures.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"
#include "raster/RasterIO.h"

namespace {

// The DEM split walks each tile in blocks of this many cells a side, reading this many cells more
// on every side for the bilinear sampling.
constexpr int kSplitBlock = 1024;
// The margin lets samples near a block edge take their neighbours from the DEM instead of from the
// border getRectSubPix replicates.
constexpr int kSplitMargin = 10;

void NoDataToNaN(cv::Mat& image) {
    image.setTo(std::numeric_limits<float>::quiet_NaN(), image == kNoData);
}

// Writes one tile under a temporary name and puts it in place when complete. False, with nothing
// left behind and *cause telling why (what GDAL or the system said of the failure, else the step
// that failed), when it could not be created, read or written.
bool WriteDemTile(CDEM& dem, const CMosaicTile& tile, const QString& projection, QString* cause) {
    // Collects what GDAL reports from here on, so that a failure can be told in GDAL's own words.
    kv::GdalFailureWatch gdal;
    const QString temporary = kv::TemporaryPathFor(tile.m_strOutputPath);
    QString space;
    GDALDatasetH out =
        CreateDemGeoTiff(temporary, tile.m_width, tile.m_height, tile.m_geoTransform, projection, &space);
    // The cause is the disk-space message if there is one, else GDAL's first failure, else a plain
    // step name.
    if (!out) {
        *cause = !space.isEmpty() ? space
                 : gdal.Failed()  ? gdal.FirstFailure()
                                  : QStringLiteral("the file could not be created");
        return false;
    }
    const double* gt = dem.m_geoTransform;
    const double* tt = tile.m_geoTransform;
    // The step that failed first; once it is set, both loops stop and the overviews are skipped.
    const char* failed = nullptr;
    cv::Mat source;
    cv::Mat block;
    for (int by = 0; !failed && by < tile.m_height; by += kSplitBlock) {
        for (int bx = 0; !failed && bx < tile.m_width; bx += kSplitBlock) {
            const int bw = std::min(kSplitBlock, tile.m_width - bx);
            const int bh = std::min(kSplitBlock, tile.m_height - by);
            // The block's corner on the DEM's grid. A corner within a millionth of a cell of a
            // whole cell is on the grid: its cells are copied, not resampled.
            const double ex = (bx * tt[1] + tt[0] - gt[0]) / gt[1];
            const double ey = (by * tt[5] + tt[3] - gt[3]) / gt[5];
            const bool onGrid =
                std::fabs(ex - std::round(ex)) <= 1e-6 && std::fabs(ey - std::round(ey)) <= 1e-6;
            // Off the grid the window starts at the truncated corner: ex = 12.4 gives ix = 12, and
            // the remaining 0.4 goes into the centre below.
            const double ix = onGrid ? std::round(ex) : std::trunc(ex);
            const double iy = onGrid ? std::round(ey) : std::trunc(ey);
            // Ten cells more on every side; cells outside the DEM come back as no data.
            const cv::Rect window(int(ix) - kSplitMargin, int(iy) - kSplitMargin, bw + 2 * kSplitMargin,
                                  bh + 2 * kSplitMargin);
            source.create(window.size(), CV_32FC1);
            if (!ReadDemWindow(dem, window, source)) {
                failed = "the DEM could not be read";
                break;
            }
            // With no data as NaN, a sample that touches a no-data cell comes out NaN, and
            // patchNaNs then writes it as no data.
            NoDataToNaN(source);
            if (onGrid) {
                source(cv::Rect(kSplitMargin, kSplitMargin, bw, bh)).copyTo(block);
            } else {
                // Block cell (c, r) samples the DEM at (ex + c, ey + r).
                const cv::Point2f centre(float(ex - ix + (bw + 2 * kSplitMargin) / 2.0 - 0.5),
                                         float(ey - iy + (bh + 2 * kSplitMargin) / 2.0 - 0.5));
                // The patch's first cell lies (bw - 1) / 2 left of the centre: with ex = 12.4, ix
                // = 12 and bw = 1024, centre.x is 521.9, so the first sample is at window column
                // 10.4, which is DEM column 12.4.
                cv::getRectSubPix(source, cv::Size(bw, bh), centre, block, CV_32F);
            }
            cv::patchNaNs(block, kNoData);
            if (GDALRasterIO(GDALGetRasterBand(out, 1), GF_Write, bx, by, bw, bh, block.data, bw, bh,
                             GDT_Float32, 0, int(block.step)) != CE_None) {
                failed = "the file could not be written";
            }
        }
    }
    if (!failed && !kv::BuildOverviews(out, nullptr)) {
        failed = "the overviews could not be built";
    }
    if (!kv::CloseDataset(out) && !failed) {
        failed = "the file could not be written";
    }
    // A failed tile leaves no temporary file behind.
    if (failed) {
        kv::RemoveRasterFile(temporary);
        *cause = gdal.Failed() ? gdal.FirstFailure() : QString::fromLatin1(failed);
        return false;
    }
    // errno is cleared so that only an error set during the move is reported; otherwise a plain
    // message is given.
    errno = 0;
    if (!kv::MoveIntoPlace(temporary, tile.m_strOutputPath)) {
        *cause = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                            : QStringLiteral("the file could not be put in place");
        return false;
    }
    return true;
}

}  // namespace

// Drops a grid held in memory with its display cache and reopens the file when no dataset is open,
// so later reads come from the saved file. True when a dataset is open afterwards.
bool ReopenDemFromFile(CDEM& dem) {
    if (!dem.m_grid.empty()) {
        dem.m_grid.release();
        dem.ReleaseDisplayCache();
        if (!dem.m_pDataset) {
            dem.m_pDataset = GDALOpen(QFile::encodeName(dem.m_path).constData(), GA_ReadOnly);
        }
    }
    return dem.m_pDataset != nullptr;
}

// The image must already have the window's size. It is filled with no data first, so cells outside
// the DEM stay no data, and a window wholly outside returns true without a read.
bool ReadDemWindow(CDEM& dem, const cv::Rect& window, cv::Mat& image) {
    image.setTo(kNoData);
    if ((window & cv::Rect(0, 0, dem.Width(), dem.Height())).empty()) {
        return true;
    }
    return dem.GetRegion(&window, image) != 0;
}

// Creates a one-band float GeoTIFF tiled in 128-cell blocks, with kNoData as its no-data value.
// Null for a zero or negative size, for too little disk room (space then tells why), or when
// creation or georeferencing fails; a half-made file is closed and removed.
GDALDatasetH CreateDemGeoTiff(const QString& path, int width, int height, const double* geoTransform,
                              const QString& projection, QString* space) {
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver || width <= 0 || height <= 0 ||
        !kv::RasterFitsOnDisk(path, width, height, 1, GDT_Float32, space)) {
        return nullptr;
    }
    const char* options[] = {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", "BIGTIFF=IF_SAFER", nullptr};
    GDALDatasetH ds = GDALCreate(driver, QFile::encodeName(path).constData(), width, height, 1, GDT_Float32,
                                 const_cast<char**>(options));
    if (!ds) {
        return nullptr;
    }
    double gt[6];
    // Copied because GDALSetGeoTransform takes a non-const array.
    std::copy(geoTransform, geoTransform + 6, gt);
    if (GDALSetGeoTransform(ds, gt) != CE_None ||
        GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 1), kNoData) != CE_None ||
        (!projection.isEmpty() && GDALSetProjection(ds, projection.toUtf8().constData()) != CE_None)) {
        GDALClose(ds);
        kv::RemoveRasterFile(path);
        return nullptr;
    }
    return ds;
}

// Returns 1 when at least one tile was written, and 0 after a refusal, a cancelled folder choice,
// a declined confirmation or a split that wrote nothing.
int SplitDem(CKelvaroDoc* doc, CDEM* dem) {
    if (!GDALGetDriverByName("GTiff") || !doc) {
        return 0;
    }
    if (!dem) {
        KvMessageBox(QStringLiteral("Please selected a valid DEM!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    if (dem->m_modified) {
        KvMessageBox(QStringLiteral("Selected DEM is modified.\nPlease save the project before"),
                     MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    if (!ReopenDemFromFile(*dem)) {
        KvMessageBox(QStringLiteral("Please selected a valid DEM!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    const double* gt = dem->m_geoTransform;
    const double x1 = gt[0] + dem->Width() * gt[1];
    const double y1 = gt[3] + dem->Height() * gt[5];
    const Wml::Point2 corners[4] = {{gt[0], gt[3]}, {x1, gt[3]}, {x1, y1}, {gt[0], y1}};
    const CPgon footprint(corners, 4);

    CadLayer* tilesLayer = CadGetLayerByName(doc->m_pCad, kTilesLayer);
    if (!tilesLayer || !CadLayerGetFirstEntity(tilesLayer)) {
        KvMessageBox(QStringLiteral("No tiles defined!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    const QString picked =
        ZQT_PickFolderPath(QStringLiteral("Select output folder"),
                           QFileInfo(doc->GetPathName()).absolutePath(), CadGetWindow(doc->m_pCad));
    if (picked.isEmpty()) {
        return 0;
    }
    const QString folder = ZQT_OptimizePath(picked, 1);
    QStringList refused;
    // Tiles whose names the layout refuses are told at once and never written.
    auto tiles = ReadTileLayout(tilesLayer, nullptr, gt[1], gt[5], folder, QStringLiteral(".gtif"), &refused);
    for (const QString& name : refused) {
        TellTileNotWritten(doc->m_pCad, name, QString::fromLatin1(kDotsOnlyTileName));
    }
    // Only tiles that share an area with the DEM are written.
    tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                               [&footprint](const auto& tile) {
                                   return (tile->m_Outline & footprint).GetArea() <= 0.0;
                               }),
                tiles.end());
    if (tiles.empty()) {
        KvMessageBox(QStringLiteral("No valid tiles defined!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }

    // What keeps a tile from being written is told before anything is: the files that the others
    // would replace or remove, side files included, are asked about once.
    std::vector<QString> causes = RefuseTiles(doc->m_pCad, tiles);
    int replaced = 0, removed = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (causes[i].isEmpty()) {
            kv::CountRasterFilesAt(tiles[i]->m_strOutputPath, &replaced, &removed);
        }
    }
    if (!ConfirmTileFiles(folder, replaced, removed)) {
        return 0;
    }
    int written = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (!causes[i].isEmpty()) {
            continue;
        }
        // A failure leaves its cause in causes[i] and is told at once, and the loop goes on with
        // the next tile.
        if (WriteDemTile(*dem, *tiles[i], dem->m_projection, &causes[i])) {
            ++written;
        } else {
            TellTileNotWritten(doc->m_pCad, tiles[i]->m_strName, causes[i]);
        }
    }
    if (QWidget* window = CadGetWindow(doc->m_pCad)) {
        CadWndRedraw(window);
    }
    // A split that wrote no tile at all (a folder that cannot be written, say) is no success.
    if (written == 0) {
        KvMessageBox(QStringLiteral("No tile written!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    return 1;
}
