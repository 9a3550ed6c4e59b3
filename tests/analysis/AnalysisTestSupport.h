// DEMs for the measurement tests: grids in memory with a chosen geotransform, and GeoTIFF files
// written into the test's temporary folder.
#pragma once

#include <QFile>
#include <QString>

#include <cpl_string.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include <opencv2/core.hpp>

#include "raster/DEM.h"
#include "raster/RasterIO.h"
#include "support/RasterFixtures.h"
#include "support/TestEnv.h"

namespace atest {

// A DEM in memory (no file) of w x h cells holding value(column, row), with the geotransform.
inline std::unique_ptr<CDEM> GridDem(int w, int h, const std::array<double, 6>& gt,
                                     const std::function<double(int, int)>& value) {
    auto dem = std::make_unique<CDEM>(nullptr);
    dem->m_grid.create(h, w, CV_32FC1);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            dem->m_grid.at<float>(r, c) = float(value(c, r));
        }
    }
    std::memcpy(dem->m_geoTransform, gt.data(), sizeof(double) * 6);
    return dem;
}

// A Float32 GeoTIFF DEM with no data -9999 in a new folder of the test's temporary folder.
inline QString WriteDemFile(const QString& name, int w, int h, const std::array<double, 6>& gt,
                            const std::function<double(int, int)>& value) {
    kvtest::RasterSpec spec;
    spec.width = w;
    spec.height = h;
    spec.geoTransform = gt;
    return kvtest::WriteRaster(kvtest::NewTempFolder(name) + "/" + name + ".tif", spec,
                               [&](int c, int r, int) { return value(c, r); });
}

// The Olinda DEM of the test data (no data -9999) copied into a new folder.
inline QString OlindaCopy(const QString& folder, const QString& name = QStringLiteral("olinda.tif")) {
    const QString path = kvtest::NewTempFolder(folder) + "/" + name;
    kvtest::WriteFileBytes(path, kvtest::FileBytes(kvtest::DataPath("olinda_dem_nodata.tif")));
    return path;
}

// Overwrites the bytes of block (x, y) of band 1 of a compressed GeoTIFF with zeros, which do not
// decompress.
inline void ZeroBlock(const QString& path, int x, int y) {
    GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const QByteArray offset = GDALGetMetadataItem(band, CPLSPrintf("BLOCK_OFFSET_%d_%d", x, y), "TIFF");
    const QByteArray size = GDALGetMetadataItem(band, CPLSPrintf("BLOCK_SIZE_%d_%d", x, y), "TIFF");
    GDALClose(ds);
    ASSERT_FALSE(offset.isEmpty() || size.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset.toLongLong()));
    ASSERT_EQ(file.write(QByteArray(size.toInt(), '\0')), size.toInt());
}

// A DEFLATE DEM of 2048 x 2048 cells of 1 m in tiles of 256 with whole overviews, its north-west
// corner at (x, y), whose tile (blockX, blockY) of the full resolution was zeroed: too large to be
// held in memory, it is read block by block and drawn from its overviews.
inline QString DemWithADamagedTile(const QString& path, double x, double y,
                                   const std::function<double(int, int)>& value, int blockX, int blockY) {
    kvtest::RasterSpec spec;
    spec.width = spec.height = 2048;
    spec.geoTransform = {x, 1.0, 0.0, y, 0.0, -1.0};
    spec.options = {"TILED=YES", "COMPRESS=DEFLATE"};
    const QString written = kvtest::WriteRaster(path, spec, [&](int c, int r, int) { return value(c, r); });
    GDALDatasetH ds = GDALOpen(QFile::encodeName(written).constData(), GA_Update);
    EXPECT_NE(ds, nullptr);
    if (ds) {
        EXPECT_EQ(kv::BuildOverviews(ds, nullptr, 3), 1);
        GDALClose(ds);
    }
    ZeroBlock(written, blockX, blockY);
    return written;
}

}  // namespace atest
