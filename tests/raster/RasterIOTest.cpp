/*
 * Tests raster reading and writing. They cover the mapping between OpenCV depths and GDAL data
 * types, pixel reads from interleaved buffers, region resizing and valid-area masks, GeoTIFF
 * output with tiles, overviews and no-data, and overviews built from rows as they are written.
 * They also cover replacing a raster together with its side files, checks that catch truncated
 * files, and orthophoto and DEM loading, including the warnings a ScriptedInteraction records.
 * Every test that writes files does so in its own folder from kvtest::NewTempFolder.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RecordingProgress.h"
#include "platform/raster/DepthTypes.h"
#include "raster/DEM.h"
#include "raster/RasterIO.h"
#include "support/Limits.h"
#include "support/RasterFixtures.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

TEST(RasterTypes, UnusualDepthsAndRanges) {
    // UInt32 cells travel in 32-bit buffers; 32-bit signed images are never written.
    EXPECT_EQ(GetCVDepth(GDT_UInt32), CV_32F);
    // A complex type has no depth, and -1 marks it.
    EXPECT_EQ(GetCVDepth(GDT_CInt16), -1);
    EXPECT_EQ(GetGDALDataType(CV_32S), GDT_Unknown);
    EXPECT_EQ(GetCVDepth(GDT_Int32), CV_32S);
    // Every other depth is written as the type the rasters are read with.
    for (int depth : {CV_8U, CV_16U, CV_16S, CV_32F, CV_64F}) {
        EXPECT_EQ(GetGDALDataType(depth), kv::GDALTypeOfDepth(depth)) << depth;
        // Each of these depths comes back unchanged after going depth to type to depth.
        EXPECT_EQ(GetCVDepth(GetGDALDataType(depth)), depth) << depth;
    }
    // Half floats have no GDAL type either.
    EXPECT_EQ(GetGDALDataType(CV_16F), GDT_Unknown);
    // Both bounds start at 1, so a write through the out-pointers shows.
    double lo = 1, hi = 1;
    GetGDALDataTypeRange(GDT_Int16, &lo, &hi);
    EXPECT_EQ(lo, -32767.0);
    EXPECT_EQ(hi, 32768.0);
    GetGDALDataTypeRange(GDT_Float64, &lo, &hi);
    EXPECT_EQ(hi, 9223372036854775808.0);
    // A complex type sets both bounds to zero rather than leaving the earlier values.
    GetGDALDataTypeRange(GDT_CFloat32, &lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
}

TEST(RasterTypes, PixelValuesOfInterleavedBuffers) {
    // Only the cell at row 1, column 2 is set, and GetPixelValues takes the column before the row,
    // as (2, 1).
    cv::Mat f(2, 3, CV_32FC3);
    f.at<cv::Vec3f>(1, 2) = cv::Vec3f(1.5f, -2.0f, 7.0f);
    double values[4] = {9, 9, 9, 9};
    // The call returns the channel count and writes one double per channel; values[3] keeps its 9,
    // so nothing past the channels is written.
    EXPECT_EQ(GetPixelValues(f, GDT_Float32, 2, 1, values), 3);
    EXPECT_EQ(values[0], 1.5);
    EXPECT_EQ(values[1], -2.0);
    EXPECT_EQ(values[2], 7.0);
    EXPECT_EQ(values[3], 9.0);

    cv::Mat u32(1, 2, CV_32FC1);
    uint32_t big = 4000000000u;
    // Bytes 4..7 of row 0 are column 1. The UInt32 bit pattern sits raw in the float buffer, and
    // 4000000000 exceeds any int32, so reading it back shows the cell is taken as unsigned.
    std::memcpy(u32.ptr(0) + 4, &big, 4);
    EXPECT_EQ(GetPixelValues(u32, GDT_UInt32, 1, 0, values), 1);
    EXPECT_EQ(values[0], 4000000000.0);

    cv::Mat s16(1, 1, CV_16SC2, cv::Scalar(-5, 300));
    EXPECT_EQ(GetPixelValues(s16, GDT_Int16, 0, 0, values), 2);
    EXPECT_EQ(values[0], -5.0);
    EXPECT_EQ(values[1], 300.0);
    // A complex type still reports its two channels but yields zeros for them.
    EXPECT_EQ(GetPixelValues(s16, GDT_CInt16, 0, 0, values), 2);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(values[1], 0.0);
}

TEST(ImageRegions, ResizeOfARegionThatRunsPastTheLeftEdge) {
    cv::Mat image(100, 100, CV_8UC1, cv::Scalar(200));
    cv::Rect rect(-10, 0, 20, 10);
    // The rect starts 10 columns left of the image, and scaling 20x10 to 40x20 doubles each side.
    // So the 10 outside columns become target columns 0..19 filled with 7, and the 10 inside
    // become columns 20..39 holding the image's 200.
    cv::Mat out = ResizeImageRegion(image, &rect, cv::Size(40, 20), 7);
    ASSERT_EQ(out.size(), cv::Size(40, 20));
    EXPECT_EQ(cv::countNonZero(out.colRange(0, 20) != 7), 0);
    EXPECT_EQ(cv::countNonZero(out.colRange(20, 40) != 200), 0);

    // A null rect means the whole image.
    cv::Mat whole = ResizeImageRegion(image, nullptr, cv::Size(10, 10), 0);
    EXPECT_EQ(cv::countNonZero(whole != 200), 0);
    cv::Rect beside(100, 0, 5, 5);
    cv::Rect above(0, -5, 5, 5);
    // A rect wholly beside or above the image, or a zero-size target, gives an empty Mat rather
    // than an image of fill only.
    EXPECT_TRUE(ResizeImageRegion(image, &beside, cv::Size(10, 10), 0).empty());
    EXPECT_TRUE(ResizeImageRegion(image, &above, cv::Size(10, 10), 0).empty());
    EXPECT_TRUE(ResizeImageRegion(image, nullptr, cv::Size(0, 10), 0).empty());
    // A sliver that would map to less than one target pixel.
    cv::Rect sliver(-99, 0, 100, 10);
    // Only 1 of the 100 columns lies inside, and at 10/100 target pixels per column that is 0.1
    // pixel, so the result is empty.
    EXPECT_TRUE(ResizeImageRegion(image, &sliver, cv::Size(10, 10), 0).empty());
}

TEST(ImageRegions, ValidAreaMaskClosesSmallHolesAndShrinksTheEdge) {
    // An all-black image has no valid cell, while a two-channel or empty input gives an empty
    // mask.
    EXPECT_EQ(cv::countNonZero(BuildValidAreaMask(cv::Mat::zeros(50, 60, CV_8UC3))), 0);
    EXPECT_TRUE(BuildValidAreaMask(cv::Mat(5, 5, CV_8UC2)).empty());
    EXPECT_TRUE(BuildValidAreaMask(cv::Mat()).empty());

    cv::Mat bright(50, 60, CV_8UC3, cv::Scalar(120, 90, 200));
    // A single black cell and an 8x8 grey-1 block inside an otherwise bright image are the holes
    // to be closed.
    bright.at<cv::Vec3b>(25, 30) = cv::Vec3b(0, 0, 0);
    bright(cv::Rect(10, 10, 8, 8)).setTo(cv::Scalar(1, 1, 1));  // grey 1 counts as empty
    cv::Mat mask = BuildValidAreaMask(bright);
    ASSERT_EQ(mask.size(), bright.size());
    ASSERT_EQ(mask.type(), CV_8UC1);
    // Both holes come out valid (255).
    EXPECT_EQ(mask.at<uchar>(25, 30), 255);
    EXPECT_EQ(mask.at<uchar>(14, 14), 255);
    // The border shrinks by two cells: rows 0 and 1 and columns 58 and 59 are cleared, while row 2
    // and column 57 are kept.
    EXPECT_EQ(mask.at<uchar>(0, 30), 0);
    EXPECT_EQ(mask.at<uchar>(1, 30), 0);
    EXPECT_EQ(mask.at<uchar>(2, 30), 255);
    EXPECT_EQ(mask.at<uchar>(25, 58), 0);
    EXPECT_EQ(mask.at<uchar>(25, 57), 255);
}

TEST(GeoTiffOutput, OverviewLevelsByTheLargerSide) {
    // Only the larger side counts. 1025 gives no level and 1026 gives one, and each doubling of
    // 1026 (2052, 4104, 8208) adds one more.
    EXPECT_LE(kv::OverviewLevelCount(512, 512), 0);
    EXPECT_EQ(kv::OverviewLevelCount(1025, 10), 0);
    EXPECT_EQ(kv::OverviewLevelCount(10, 1026), 1);
    EXPECT_EQ(kv::OverviewLevelCount(2051, 2051), 1);
    EXPECT_EQ(kv::OverviewLevelCount(2052, 1), 2);
    EXPECT_EQ(kv::OverviewLevelCount(4103, 1), 2);
    EXPECT_EQ(kv::OverviewLevelCount(4104, 1), 3);
    EXPECT_EQ(kv::OverviewLevelCount(8207, 1), 3);
    EXPECT_EQ(kv::OverviewLevelCount(8208, 1), 4);
}

TEST(GeoTiffOutput, ImagesAreWrittenTiledWithTheirBandsAndOverviews) {
    QString dir = kvtest::NewTempFolder("save_image");
    // The larger side, 600, is below 1026, so no overview is expected.
    cv::Mat rgb(400, 600, CV_8UC3, cv::Scalar(10, 20, 30));
    rgb.at<cv::Vec3b>(5, 7) = cv::Vec3b(1, 2, 3);
    double gt[6] = {300.0, 0.5, 0.0, 800.0, 0.0, -0.5};
    rtest::RecordingProgress progress;
    // No-data 0 is still recorded as a no-data value, as hasNoData shows below.
    ASSERT_TRUE(SaveImageAsGeoTiff(rgb, gt, "LOCAL_CS[\"x\"]", 0.0, dir + "/Rgb.tif", &progress));
    kvtest::RasterFacts f = kvtest::Inspect(dir + "/Rgb.tif");
    EXPECT_EQ(f.type, GDT_Byte);
    EXPECT_EQ(f.bands, 3);
    EXPECT_EQ(f.overviews, 0);
    EXPECT_EQ(f.blockX, 128);
    EXPECT_EQ(f.geoTransform[3], 800.0);
    EXPECT_NE(f.projection.find("LOCAL_CS"), std::string::npos);
    EXPECT_TRUE(f.hasNoData);
    // Index 5*600+7 is row 5, column 7 of band 3, which holds the third channel's 3, so channels
    // go to bands in stored order.
    EXPECT_EQ(kvtest::ReadBand(dir + "/Rgb.tif", 3)[5 * 600 + 7], 3.0);
    // Progress gets one range covering the three bands, then the positions 0, 0, 1, 2 in that
    // order.
    EXPECT_EQ(progress.ranges.front(), std::make_pair(0, 3));
    EXPECT_EQ(progress.positions, (std::vector<int>{0, 0, 1, 2}));

    // A width of 3000 lies between 2052 and 4103, which gives two levels of 1500 and 750 columns.
    // A null geotransform and a null progress are both accepted.
    cv::Mat wide(1000, 3000, CV_32FC1, cv::Scalar(1.25f));
    ASSERT_TRUE(SaveImageAsGeoTiff(wide, nullptr, QString(), -9999.0, dir + "/wide.tif", nullptr));
    f = kvtest::Inspect(dir + "/wide.tif");
    EXPECT_EQ(f.type, GDT_Float32);
    EXPECT_EQ(f.overviewWidths, (std::vector<int>{1500, 750}));
    EXPECT_EQ(f.noData, -9999.0);

    // A 32-bit signed image has no data type to be written as.
    EXPECT_FALSE(
        SaveImageAsGeoTiff(cv::Mat(10, 10, CV_32SC1), nullptr, QString(), 0, dir + "/int.tif", nullptr));
    // The refused save leaves no file and no leftover temporary; the folder still holds only the
    // two earlier rasters.
    EXPECT_FALSE(QFileInfo::exists(dir + "/int.tif"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);
}

// Overview levels made from the rows as they are written take, cell by cell, the raster's cell
// that GDAL's nearest rule names; GDAL's own build agrees but for the first rows or columns of its
// chunks, where it takes the next one.
TEST(GeoTiffOutput, OverviewsMadeFromTheRowsAsWrittenAreGdalsNearestCells) {
    const QString dir = kvtest::NewTempFolder("row_overviews");
    const char* const options[] = {"TILED=YES", "BLOCKXSIZE=128", "BLOCKYSIZE=128", "INTERLEAVE=BAND",
                                   nullptr};
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    // Neither size is a multiple of the 128-cell block or the 100-row strip; one is wider than
    // tall, the other taller than wide.
    for (const cv::Size size : {cv::Size(2100, 1100), cv::Size(1537, 2061)}) {
        // Each cell holds its row and column; the second band their negatives.
        cv::Mat cells(size, CV_32FC1);
        for (int r = 0; r < size.height; ++r) {
            for (int c = 0; c < size.width; ++c) {
                // r*4096 + c stays below 2^24 for these sizes (at most 2060*4096+1536), so each
                // float holds it exactly and it decodes back to a row and column.
                cells.at<float>(r, c) = float(r * 4096 + c);
            }
        }
        const cv::Mat bands[2] = {cells, -cells};
        const auto create = [&](const QString& name) {
            return GDALCreate(gtiff, (dir + name).toUtf8().constData(), size.width, size.height, 2,
                              GDT_Float32, const_cast<char**>(options));
        };
        // built gets whole bands and then GDAL's overview build; made gets the same cells in
        // strips, each handed to RowOverviews right after it is written.
        GDALDatasetH built = create("/built.tif");
        GDALDatasetH made = create("/made.tif");
        ASSERT_TRUE(built && made);
        kv::RowOverviews overviews;
        ASSERT_TRUE(overviews.Create(made));
        for (int b = 0; b < 2; ++b) {
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(built, b + 1), GF_Write, 0, 0, size.width, size.height,
                                   bands[b].data, size.width, size.height, GDT_Float32, 0, 0),
                      CE_None);
        }
        ASSERT_EQ(kv::BuildOverviews(built, nullptr), 1);
        // Strips of rows that match no block, the bands in turn.
        for (int first = 0; first < size.height; first += 100) {
            const int end = std::min(size.height, first + 100);
            for (int b = 0; b < 2; ++b) {
                const cv::Mat strip = bands[b].rowRange(first, end);
                ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(made, b + 1), GF_Write, 0, first, size.width,
                                       end - first, strip.data, size.width, end - first, GDT_Float32, 0, 0),
                          CE_None);
                ASSERT_TRUE(overviews.Add(b + 1, first, strip));
            }
        }
        ASSERT_TRUE(overviews.Finish());
        GDALClose(made);
        GDALClose(built);

        const kvtest::RasterFacts facts = kvtest::Inspect(dir + "/made.tif");
        // Both files must get the same level widths, and as many levels as OverviewLevelCount
        // gives.
        ASSERT_EQ(facts.overviewWidths, kvtest::Inspect(dir + "/built.tif").overviewWidths);
        ASSERT_EQ(int(facts.overviewWidths.size()), kv::OverviewLevelCount(size.width, size.height));
        GDALDatasetH a = GDALOpen((dir + "/made.tif").toUtf8().constData(), GA_ReadOnly);
        GDALDatasetH g = GDALOpen((dir + "/built.tif").toUtf8().constData(), GA_ReadOnly);
        for (int b = 1; b <= 2; ++b) {
            for (int i = 0; i < int(facts.overviewWidths.size()); ++i) {
                GDALRasterBandH ours = GDALGetOverview(GDALGetRasterBand(a, b), i);
                GDALRasterBandH theirs = GDALGetOverview(GDALGetRasterBand(g, b), i);
                const int w = GDALGetRasterBandXSize(ours), h = GDALGetRasterBandYSize(ours);
                cv::Mat o(h, w, CV_32FC1), t(h, w, CV_32FC1);
                ASSERT_EQ(GDALRasterIO(ours, GF_Read, 0, 0, w, h, o.data, w, h, GDT_Float32, 0, 0), CE_None);
                ASSERT_EQ(GDALRasterIO(theirs, GF_Read, 0, 0, w, h, t.data, w, h, GDT_Float32, 0, 0),
                          CE_None);
                int apart = 0;
                for (int r = 0; r < h; ++r) {
                    // This is the nearest source row for overview row r. For example, with 1100
                    // rows and a level of 550 the ratio is 2.0, so r = 3 maps to int(0.5 + 6) = 6.
                    const int row = int(0.5 + r * (double(size.height) / h));
                    for (int c = 0; c < w; ++c) {
                        const int column = int(0.5 + c * (double(size.width) / w));
                        const float sign = b == 1 ? 1.0f : -1.0f;
                        ASSERT_EQ(o.at<float>(r, c), sign * float(row * 4096 + column))
                            << b << " " << i << " " << c << "," << r;
                        // GDAL's cell is decoded the same way; it may be off by one row or column,
                        // but in fewer than one cell in 50.
                        const int other = int(sign * t.at<float>(r, c));
                        if (other != row * 4096 + column) {
                            ++apart;
                            EXPECT_LE(std::abs(other / 4096 - row), 1);
                            EXPECT_LE(std::abs(other % 4096 - column), 1);
                        }
                    }
                }
                EXPECT_LT(apart, w * h / 50) << size.width << " x " << size.height << " level " << i;
            }
        }
        GDALClose(a);
        GDALClose(g);
    }

    // A row that was never handed is not taken for one.
    GDALDatasetH gap = GDALCreate(gtiff, (dir + "/gap.tif").toUtf8().constData(), 1100, 600, 1, GDT_Float32,
                                  const_cast<char**>(options));
    kv::RowOverviews overviews;
    ASSERT_TRUE(overviews.Create(gap));
    const cv::Mat rows(10, 1100, CV_32FC1, cv::Scalar(1.0f));
    EXPECT_TRUE(overviews.Add(1, 0, rows));
    // Rows 10..19 were never added, so a strip starting at row 20 is refused.
    EXPECT_FALSE(overviews.Add(1, 20, rows));
    GDALClose(gap);
}

TEST(GeoTiffOutput, FullDiskGivesFalseAndKeepsTheOldFile) {
    QString dir = kvtest::NewTempFolder("save_full");
    cv::Mat small(10, 10, CV_8UC1, cv::Scalar(4));
    // This small first save must survive the failed overwrite byte for byte.
    ASSERT_TRUE(SaveImageAsGeoTiff(small, nullptr, QString(), 0, dir + "/out.tif", nullptr));
    QByteArray before;
    {
        QFile f(dir + "/out.tif");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        before = f.readAll();
    }
    cv::Mat big(2000, 2000, CV_8UC3, cv::Scalar(50, 60, 70));
    // Ignoring SIGXFSZ turns a write past the size limit into a failed write instead of a
    // terminating signal.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // 256 KiB is far below the 12,000,000 raw bytes of the 2000x2000x3 image, so its write cannot
    // complete.
    limit.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool saved = SaveImageAsGeoTiff(big, nullptr, QString(), 0, dir + "/out.tif", nullptr);
    // The limit is restored at once so that later writes in the process are not capped.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    QFile f(dir + "/out.tif");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Only out.tif remains; the failed attempt leaves no temporary behind.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{"out.tif"});
    // A path inside a folder that does not exist is refused.
    EXPECT_FALSE(SaveImageAsGeoTiff(small, nullptr, QString(), 0, dir + "/missing/out.tif", nullptr));
}

// A raster replaced with its side files, stopped before any step of the write layer as a kill
// stops it: the raster stands throughout, old or new, with side files of its own version only
// (overviews and statistics of the old raster never describe the new one).
TEST(GeoTiffOutput, ARasterStoppedAnywhereInItsReplacementStandsWithItsOwnSideFilesOnly) {
    const QString dir = kvtest::NewTempFolder("replaced");
    const QString path = dir + "/out.tif";
    ASSERT_TRUE(
        SaveImageAsGeoTiff(cv::Mat(10, 10, CV_8UC1, cv::Scalar(4)), nullptr, QString(), 0, path, nullptr));
    // The old raster (cells 4) and a distinct new one (cells 9) let the test tell which version
    // stands at out.tif.
    const QByteArray oldRaster = kvtest::FileBytes(path);
    const QByteArray oldAux = "<PAMDataset><Metadata><MDI key=\"V\">old</MDI></Metadata></PAMDataset>";
    const QByteArray newAux = "<PAMDataset><Metadata><MDI key=\"V\">new</MDI></Metadata></PAMDataset>";
    const QString fresh = dir + "/fresh.tif";
    ASSERT_TRUE(
        SaveImageAsGeoTiff(cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)), nullptr, QString(), 0, fresh, nullptr));
    const QByteArray newRaster = kvtest::FileBytes(fresh);
    bool finished = false;
    // Each pass stops MoveIntoPlace just before one more step. The loop ends when a run gets
    // through without a stop, with 32 passes as the bound.
    for (size_t step = 0; !finished && step < 32; ++step) {
        SCOPED_TRACE(step);
        // Every pass rebuilds the same start: the old raster with its old .ovr and .aux.xml, and
        // the new raster with its .aux.xml at the temporary path.
        kvtest::WriteFileBytes(path, oldRaster);
        kvtest::WriteFileBytes(path + ".ovr", "old overviews");
        kvtest::WriteFileBytes(path + ".aux.xml", oldAux);
        const QString temporary = kv::TemporaryPathFor(path);
        kvtest::WriteFileBytes(temporary, newRaster);
        kvtest::WriteFileBytes(temporary + ".aux.xml", newAux);
        finished = kvtest::RunStoppedBeforeStep(step, [&] { kv::MoveIntoPlace(temporary, path); });
        const QByteArray raster = kvtest::FileBytes(path);
        const bool isNew = raster == newRaster;
        // At every stop the raster is one whole version, never a mix and never missing.
        ASSERT_TRUE(isNew || raster == oldRaster);
        const QByteArray aux = kvtest::FileBytes(path + ".aux.xml");
        // An .aux.xml may be absent, but when present it must belong to the version that stands;
        // an .ovr may remain only beside the old raster.
        EXPECT_TRUE(!QFileInfo::exists(path + ".aux.xml") || aux == (isNew ? newAux : oldAux));
        EXPECT_TRUE(!QFileInfo::exists(path + ".ovr") || !isNew);
        if (finished) {
            EXPECT_TRUE(isNew);
            EXPECT_EQ(aux, newAux);
            // After a full run the old .ovr is gone, as are the temporary and its side file.
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                      (QStringList{"fresh.tif", "out.tif", "out.tif.aux.xml"}));
        } else {
            kv::RemoveRasterFile(temporary);
        }
        // The next reader of the folder finishes what the kill left before anything else is written.
        kv::FinishFileSets(path);
    }
    EXPECT_TRUE(finished);
}

// A raster's name may be as long as any file's: its temporary, and what GDAL writes beside that,
// still fit.
TEST(GeoTiffOutput, NamesOfAnyLegalLengthAreWritten) {
    const QString dir = kvtest::NewTempFolder("long");
    // With .tif added the names are 229, 244 and 255 characters long, the last being the common
    // single-name limit.
    for (int length : {225, 240, 251}) {
        const QString path = dir + '/' + QString(length, 't') + ".tif";
        // With 2000 rows the larger side falls between 1026 and 2051, so one overview level is
        // expected.
        EXPECT_TRUE(SaveImageAsGeoTiff(cv::Mat(2000, 1100, CV_8UC1, cv::Scalar(length)), nullptr, QString(),
                                       0, path, nullptr))
            << length;
        GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
        ASSERT_NE(ds, nullptr) << length;
        EXPECT_EQ(GDALGetOverviewCount(GDALGetRasterBand(ds, 1)), 1);
        GDALClose(ds);
    }
    // Only the three rasters remain, with no temporary or side file beside them.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// Rasters of several layouts, whole and with their last 16 bytes cut off: the cheap check takes
// every whole one and refuses every cut one, wherever the bytes it lost belong; the read of every
// block of the bands agrees where they were theirs.
TEST(RasterReadCheck, AFileCutShortIsFoundWhereverItsLastBytesBelong) {
    const QString dir = kvtest::NewTempFolder("read_check");
    const std::function<double(int, int, int)> noise = [](int c, int r, int b) {
        return static_cast<double>((c * 7919 + r * 104729 + b * 31) % 251);
    };
    auto overviews = [](GDALDatasetH ds) { ASSERT_EQ(kv::BuildOverviews(ds, nullptr, 2), 1); };
    struct Layout {
        const char* name;
        int bands;
        std::vector<std::string> options;
        std::function<void(GDALDatasetH)> after;
    };
    const Layout layouts[] = {
        // Overviews built later lie after every block of the raster itself.
        {"overviews", 1, {"TILED=YES", "COMPRESS=DEFLATE"}, overviews},
        // One strip, which GDAL hands out as blocks of a few rows.
        {"strip", 1, {"BLOCKYSIZE=300"}, nullptr},
        // Each band's blocks after those of the band before.
        {"bands", 3, {"TILED=YES", "INTERLEAVE=BAND", "COMPRESS=DEFLATE"}, nullptr},
        // The first block rewritten with cells that compress worse: it moves to the file's end.
        {"rewritten",
         1,
         {"TILED=YES", "COMPRESS=DEFLATE"},
         [](GDALDatasetH ds) {
             std::vector<uint8_t> cells(256 * 256);
             for (size_t i = 0; i < cells.size(); ++i) {
                 cells[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
             }
             ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 256, 256, cells.data(), 256,
                                    256, GDT_Byte, 0, 0),
                       CE_None);
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        kvtest::RasterSpec spec;
        spec.width = 1100;
        spec.height = 300;
        spec.bands = layout.bands;
        spec.type = GDT_Byte;
        spec.options = layout.options;
        // The rewritten block's raster is otherwise flat, so that its first block compresses well.
        const bool rewritten = layout.name == std::string("rewritten");
        const std::function<double(int, int, int)> value =
            rewritten ? [](int, int, int) { return 1.0; } : noise;
        const QString path = kvtest::WriteRaster(dir + "/" + layout.name + ".tif", spec, value);
        ASSERT_FALSE(path.isEmpty());
        if (layout.after) {
            GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_Update);
            ASSERT_NE(ds, nullptr);
            layout.after(ds);
            GDALClose(ds);
        }
        for (const bool cut : {false, true}) {
            if (cut) {
                // Cutting 16 bytes off the end removes bytes from whatever the layout put last.
                ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() - 16));
            }
            GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
            ASSERT_NE(ds, nullptr);
            QString cause;
            // Whole files pass with an empty cause; cut ones fail and name a cause.
            EXPECT_EQ(kv::CheckRasterReadable(ds, &cause), !cut) << cause.toStdString();
            EXPECT_EQ(cause.isEmpty(), !cut);
            // For the cut overviews layout, reading every band block still succeeds, since the
            // lost bytes lie in overview data after all band blocks; every other cut file fails.
            EXPECT_EQ(kv::ReadEveryBlock(ds, nullptr, nullptr),
                      layout.name == std::string("overviews") || !cut);
            GDALClose(ds);
        }
    }
}

TEST(OrthophotoInput, ThreeBandsReadAndRefusalsShowTheirMessages) {
    QString dir = kvtest::NewTempFolder("ortho_in");
    kvtest::RasterSpec spec;
    spec.width = 30;
    spec.height = 20;
    spec.bands = 4;
    spec.type = GDT_Byte;
    spec.hasNoData = false;
    // Four byte bands holding b*50 + (c+r)%7, with no no-data value.
    kvtest::WriteRaster(dir + "/Ortho.tif", spec, [](int c, int r, int b) { return b * 50 + (c + r) % 7; });
    kvtest::ScriptedInteraction ui;
    // A 3x3 single-channel Mat that the load must replace.
    cv::Mat image(3, 3, CV_8UC1);
    double gt[6];
    ASSERT_TRUE(LoadOrthophotoImage(dir + "/Ortho.tif", image, gt));
    ASSERT_EQ(image.type(), CV_8UC3);
    EXPECT_EQ(image.size(), cv::Size(30, 20));
    // At row 2, column 3, (c+r)%7 is 5, so bands 1, 2 and 3 read 55, 105 and 155: the first three
    // bands are kept in order and the fourth is dropped.
    EXPECT_EQ(image.at<cv::Vec3b>(2, 3), cv::Vec3b(55, 105, 155));
    EXPECT_EQ(gt[0], spec.geoTransform[0]);

    spec.bands = 1;
    kvtest::WriteRaster(dir + "/grey.tif", spec, [](int, int, int) { return 1; });
    std::fill(gt, gt + 6, 5.0);
    // A single-band file is refused and the image emptied, yet the geotransform was already
    // filled, since gt[5] no longer holds 5.0.
    EXPECT_FALSE(LoadOrthophotoImage(dir + "/grey.tif", image, gt));
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(gt[5], spec.geoTransform[5]);
    // A missing file is refused, and a null geotransform pointer is allowed.
    EXPECT_FALSE(LoadOrthophotoImage(dir + "/none.tif", image, nullptr));

    spec.bands = 3;
    spec.width = 800;
    spec.height = 800;
    kvtest::WriteRaster(dir + "/cut.tif", spec, [](int, int, int) { return 9; });
    // Cutting the 800x800 file to a third of its size makes the load fail.
    QFile::resize(dir + "/cut.tif", QFileInfo(dir + "/cut.tif").size() / 3);
    EXPECT_FALSE(LoadOrthophotoImage(dir + "/cut.tif", image, gt));
    EXPECT_TRUE(image.empty());
    // There is one message per refusal, in order: the grey and cut files as invalid, and the
    // missing one as unopenable.
    EXPECT_EQ(ui.MessageTexts(), (QStringList{"Invalid OrthoPhoto file!", "Unable to open OrthoPhoto file!",
                                              "Invalid OrthoPhoto file!"}));
    EXPECT_EQ(ui.Messages().front().icon(), kv::MessageIcon::Warning);
}

TEST(DemInput, RealDemsWithAndWithoutNoData) {
    QString dir = kvtest::NewTempFolder("dem_in");
    QString copy = dir + "/Olinda_NoData.TIF";
    ASSERT_TRUE(QFile::copy(kvtest::DataPath("olinda_dem_utm25s.tif"), copy));
    // Owner read and write lets the copy be opened for update below.
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);

    kvtest::ScriptedInteraction ui;
    // Without a no-data value the DEM is refused with a warning.
    EXPECT_EQ(LoadDemFromGeoTiff(copy), nullptr);
    EXPECT_EQ(ui.MessageTexts(), QStringList{"Invalid DEM file!"});
    EXPECT_EQ(ui.Messages().front().icon(), kv::MessageIcon::Warning);

    GDALDatasetH ds = GDALOpen(QFile::encodeName(copy).constData(), GA_Update);
    ASSERT_NE(ds, nullptr);
    // Giving band 1 a no-data value is enough for the same file to load.
    GDALSetRasterNoDataValue(GDALGetRasterBand(ds, 1), -9999.0);
    GDALClose(ds);
    ui.Clear();
    std::unique_ptr<CDEM> dem(LoadDemFromGeoTiff(copy));
    ASSERT_TRUE(dem);
    EXPECT_TRUE(ui.MessageTexts().isEmpty());
    EXPECT_EQ(dem->m_path, copy);
    // m_name is the bare file name lowercased, while m_path keeps the path as given.
    EXPECT_EQ(dem->m_name, "olinda_nodata.tif");
    EXPECT_EQ(dem->m_pDoc, nullptr);
    EXPECT_NE(dem->m_pDataset, nullptr);
    // The grid stays empty until LoadData; loading reads only the dataset, geotransform,
    // projection and elevation range.
    EXPECT_TRUE(dem->m_grid.empty());
    EXPECT_NEAR(dem->m_geoTransform[1], 89.994067, 1e-6);
    EXPECT_TRUE(dem->m_projection.contains("UTM Zone 25, Southern Hemisphere"));
    std::vector<double> cells = kvtest::ReadBand(copy);
    // The range matches the extremes of all band-1 cells as ReadBand returns them.
    EXPECT_EQ(dem->m_minElevation, *std::min_element(cells.begin(), cells.end()));
    EXPECT_EQ(dem->m_maxElevation, *std::max_element(cells.begin(), cells.end()));

    // The Int16 DEM with its -32768 no-data value.
    std::unique_ptr<CDEM> elev(LoadDemFromGeoTiff(kvtest::DataPath("elev.tif")));
    ASSERT_TRUE(elev);
    EXPECT_EQ(elev->m_minElevation, 141.0);
    EXPECT_EQ(elev->m_maxElevation, 547.0);
    // LoadData returns 1 and fills a float grid whose cell (0, 0) reads -9999.
    ASSERT_EQ(elev->LoadData(), 1);
    EXPECT_EQ(elev->m_grid.at<float>(0, 0), -9999.0f);

    ui.Clear();
    EXPECT_EQ(LoadDemFromGeoTiff(dir + "/absent.tif"), nullptr);
    // A file that does not exist gets a different message from one that opens but is refused.
    EXPECT_EQ(ui.MessageTexts(), QStringList{"Unable to open selected file!"});
}
