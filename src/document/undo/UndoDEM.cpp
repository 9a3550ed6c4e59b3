#include "document/undo/UndoDEM.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <cpl_string.h>
#include <gdal.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/raster/RasterSpace.h"
#include "platform/tools/GdalFailures.h"
#include "platform/ui/DemUndoFolder.h"
#include "raster/BlockWalk.h"
#include "raster/DEM.h"
#include "raster/RasterIO.h"

namespace {

const char* const kCaption = "Saving DEM...";
// The side of the tiles of a compressed record, a divisor of the blocks it is written in.
constexpr int kSparseTile = 128;
static_assert(kv::kBlockSide % kSparseTile == 0);
// Attempts to find a file name that no earlier record uses.
constexpr int kNameAttempts = 100;

// A path in the undo folder for a new record of the layer that names no existing file; empty
// when the folder cannot be had.
QString NewUndoFilePath(const QString& layerName) {
    QString folder = GetDemUndoFolder();
    if (folder.isEmpty()) {
        return QString();
    }
    const QDateTime now = QDateTime::currentDateTime();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        int number = static_cast<int>(QRandomGenerator::global()->bounded(1000000u));
        QString path = folder + DemUndoFileName(layerName, now, number);
        if (!QFileInfo::exists(path)) {
            return path;
        }
    }
    return QString();
}

// The metadata item that carries a record's check, and the form of the check written today; a
// record without it, or with another form, is not applied.
const char* const kCheckKey = "UNDO_CHECK";
constexpr int kCheckForm = 3;
// The metadata item that names the file of the DEM the record was made for.
const char* const kDemKey = "UNDO_DEM";

std::string VertexKey(int index, char axis) {
    return "AOI_VER_" + std::to_string(index) + '_' + axis;
}

uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// What a record proves itself by before any of its cells is applied: of each band the sum over
// its cells that hold anything but -10000 of a hash of the cell's place in the window and its bits
// (so that a cell changed, lost, moved or put where the edit left none changes the sum, in whatever
// order the blocks are met; a cell of -10000 adds nothing, which spares the hash of the many the
// edit did not touch), the number of cells the edit touched (either band other than -10000), and a
// hash of the window's size and place and of the outline; and whose the record is: the id of the
// edit that wrote it and the serial number of its DEM.
struct RecordCheck {
    static constexpr uint32_t kUntouchedBits = std::bit_cast<uint32_t>(kUndoUntouched);
    static constexpr int kRun = 32;

    // Whether the kRun cells from a and from b on all hold -10000.
    static bool Untouched(const float* a, const float* b) {
        constexpr uint64_t kTwo = uint64_t{kUntouchedBits} << 32 | kUntouchedBits;
        uint64_t cellsA[kRun / 2];
        uint64_t cellsB[kRun / 2];
        std::memcpy(cellsA, a, sizeof cellsA);
        std::memcpy(cellsB, b, sizeof cellsB);
        uint64_t other = 0;
        for (int k = 0; k < kRun / 2; ++k) {
            other |= (cellsA[k] ^ kTwo) | (cellsB[k] ^ kTwo);
        }
        return other == 0;
    }

    uint64_t bands[2] = {0, 0};
    int64_t touched = 0;
    uint64_t layout = 0;
    uint64_t edit = 0;
    uint64_t dem = 0;

    // The cells of a block of both bands at its place in a window of the given width. With tiles,
    // also marks there the squares of tileSide cells of the block, row after row, that hold a
    // touched cell.
    void AddBlock(int width, const cv::Rect& window, const cv::Mat& first, const cv::Mat& second,
                  int tileSide = 0, std::vector<uint8_t>* tiles = nullptr) {
        const int tilesAcross = tiles ? (window.width + tileSide - 1) / tileSide : 0;
        for (int r = 0; r < window.height; ++r) {
            const float* a = first.ptr<float>(r);
            const float* b = second.ptr<float>(r);
            const uint64_t row = static_cast<uint64_t>(window.y + r) * static_cast<uint64_t>(width) +
                                 static_cast<uint64_t>(window.x);
            // Runs of cells that neither band touched are passed over at once, the others cell by
            // cell.
            for (int run = 0; run < window.width; run += kRun) {
                const int end = std::min(run + kRun, window.width);
                if (end - run == kRun && Untouched(a + run, b + run)) {
                    continue;
                }
                for (int c = run; c < end; ++c) {
                    uint32_t bitsA = 0;
                    uint32_t bitsB = 0;
                    std::memcpy(&bitsA, a + c, sizeof bitsA);
                    std::memcpy(&bitsB, b + c, sizeof bitsB);
                    if (bitsA == kUntouchedBits && bitsB == kUntouchedBits) {
                        continue;
                    }
                    const uint64_t place = (row + static_cast<uint64_t>(c)) * 0xd6e8feb86659fd93ull;
                    if (bitsA != kUntouchedBits) {
                        bands[0] += Mix(place ^ bitsA);
                    }
                    if (bitsB != kUntouchedBits) {
                        bands[1] += Mix(place ^ (uint64_t{bitsB} << 32) ^ 0x5bd1e995ull);
                    }
                    ++touched;  // either band holds something here
                    if (tiles) {
                        (*tiles)[static_cast<size_t>(r / tileSide * tilesAcross + c / tileSide)] = 1;
                    }
                }
            }
        }
    }

    static uint64_t Layout(cv::Size size, cv::Point topLeft, const std::vector<cv::Point>& outline) {
        uint64_t h = Mix(static_cast<uint64_t>(static_cast<uint32_t>(size.width)) << 32 |
                         static_cast<uint32_t>(size.height));
        auto add = [&h](cv::Point p) {
            h = Mix(h ^
                    (static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32 | static_cast<uint32_t>(p.y)));
        };
        add(topLeft);
        h = Mix(h ^ outline.size());
        for (const cv::Point& p : outline) {
            add(p);
        }
        return h;
    }

    std::string Text() const {
        return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
            .arg(kCheckForm)
            .arg(touched)
            .arg(bands[0], 16, 16, QLatin1Char('0'))
            .arg(bands[1], 16, 16, QLatin1Char('0'))
            .arg(layout, 16, 16, QLatin1Char('0'))
            .arg(edit, 16, 16, QLatin1Char('0'))
            .arg(dem)
            .toStdString();
    }

    // The check of the text, none when it is not one of the form written today.
    static std::optional<RecordCheck> Parse(const char* text) {
        const QList<QByteArray> parts = QByteArray(text ? text : "").split(' ');
        if (parts.size() != 7 || parts[0] != QByteArray::number(kCheckForm)) {
            return std::nullopt;
        }
        RecordCheck check;
        bool ok[6] = {};
        check.touched = parts[1].toLongLong(&ok[0]);
        check.bands[0] = parts[2].toULongLong(&ok[1], 16);
        check.bands[1] = parts[3].toULongLong(&ok[2], 16);
        check.layout = parts[4].toULongLong(&ok[3], 16);
        check.edit = parts[5].toULongLong(&ok[4], 16);
        check.dem = parts[6].toULongLong(&ok[5]);
        if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) || check.touched < 0) {
            return std::nullopt;
        }
        return check;
    }
};

// A size for the operator ("1.5 MB").
QString SizeText(double bytes) {
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeTraditionalFormat);
}

// Whether GDAL's words say that the disk took no more.
bool SaysDiskFull(const QString& text) {
    for (int error : {ENOSPC, EFBIG, EDQUOT}) {
        if (text.contains(QString::fromLocal8Bit(std::strerror(error)))) {
            return true;
        }
    }
    return false;
}

// Writes one undo file: two Float32 bands with no data -9999, block by block, the metadata and the
// check of what was written. A file that is not finished is removed, and Failure() says why.
class UndoFileWriter {
public:
    // compress: for files that are nearly all -10000, Zstandard at its fastest level, each band
    // stored on its own so that the runs of -10000 are not broken by the other band's cells, in
    // small tiles of which those that hold -10000 alone are not stored at all: their no data is
    // -10000, which they read as.
    UndoFileWriter(const QString& layerName, cv::Size size, bool compress = false)
        : m_size(size), m_sparse(compress) {
        m_path = NewUndoFilePath(layerName);
        GDALDriverH gtiff = GDALGetDriverByName("GTiff");
        if (m_path.isEmpty() || !gtiff) {
            if (GetDemUndoFolder().isEmpty()) {
                m_failure = QStringLiteral("The undo folder cannot be made");
            }
            m_ok = false;
            return;
        }
        // An uncompressed file takes all its cells on the disk, and is refused at once when they do
        // not fit. What a compressed file takes is known only once it is written: its folder must
        // take files, and a disk that fills meanwhile fails the write, which then says so.
        const double cells = compress ? 0.0 : 1.0;
        if (!kv::RasterFitsOnDisk(m_path, cells * size.width, cells * size.height, 2, GDT_Float32,
                                  &m_failure)) {
            m_ok = false;
            return;
        }
        char** options = nullptr;
        if (compress) {
            options = CSLSetNameValue(options, "COMPRESS", "ZSTD");
            options = CSLSetNameValue(options, "ZSTD_LEVEL", "1");
            options = CSLSetNameValue(options, "INTERLEAVE", "BAND");
            options = CSLSetNameValue(options, "TILED", "YES");
            const std::string tile = std::to_string(kSparseTile);
            options = CSLSetNameValue(options, "BLOCKXSIZE", tile.c_str());
            options = CSLSetNameValue(options, "BLOCKYSIZE", tile.c_str());
            options = CSLSetNameValue(options, "SPARSE_OK", "TRUE");
        }
        m_dataset = GDALCreate(gtiff, QFile::encodeName(m_path).constData(), size.width, size.height, 2,
                               GDT_Float32, options);
        CSLDestroy(options);
        if (!m_dataset) {
            m_ok = false;
            return;
        }
        for (int band = 1; band <= 2; ++band) {
            if (GDALSetRasterNoDataValue(GDALGetRasterBand(m_dataset, band),
                                         compress ? kUndoUntouched : kNoData) != CE_None) {
                m_ok = false;
            }
        }
    }
    ~UndoFileWriter() { Finish(); }
    UndoFileWriter(const UndoFileWriter&) = delete;
    UndoFileWriter& operator=(const UndoFileWriter&) = delete;

    bool Ok() const { return m_dataset && m_ok; }

    // Writes a Float32 block at the window of the band.
    bool WriteBlock(int band, const cv::Mat& block, const cv::Rect& window) {
        if (!Ok()) {
            return false;
        }
        m_ok = GDALRasterIOEx(GDALGetRasterBand(m_dataset, band), GF_Write, window.x, window.y, window.width,
                              window.height, const_cast<uchar*>(block.data), block.cols, block.rows,
                              GDT_Float32, static_cast<GSpacing>(block.elemSize()),
                              static_cast<GSpacing>(block.step), nullptr) == CE_None;
        return m_ok;
    }

    // Writes both bands of a window of the given size block by block; make(window, before, after)
    // gives the two blocks of a window. The progress advances before each band's block and, when
    // stepToMake, also before the blocks are made. Each row of blocks goes to the file once it is
    // written, so that GDAL's cache holds one row of blocks and not the whole file. A compressed
    // file takes only the tiles that hold a touched cell: the others stay out of it, as GDAL
    // leaves them, and read as untouched.
    template <typename F>
    void WriteBands(cv::Size size, ProgressSink* progress, bool stepToMake, F&& make) {
        kv::BlockProgress steps(progress, (stepToMake ? 3 : 2) * kv::BlockCount(size.width, size.height),
                                QString::fromLatin1(kCaption));
        int done = 0;
        kv::ForEachBlock(size.width, size.height, [&](const cv::Rect& window, int) {
            if (stepToMake) {
                steps.Step(++done);
            }
            cv::Mat before;
            cv::Mat after;
            make(window, before, after);
            if (before.type() != CV_32FC1 || after.type() != CV_32FC1 || before.size() != window.size() ||
                after.size() != window.size()) {
                m_ok = false;
                return false;
            }
            if (!m_sparse) {
                m_check.AddBlock(size.width, window, before, after);
                steps.Step(++done);
                if (!WriteBlock(1, before, window)) {
                    return false;
                }
                steps.Step(++done);
                return WriteBlock(2, after, window) && (window.br().x < size.width || Flush());
            }
            m_tiles.assign(static_cast<size_t>(((window.width + kSparseTile - 1) / kSparseTile) *
                                               ((window.height + kSparseTile - 1) / kSparseTile)),
                           0);
            m_check.AddBlock(size.width, window, before, after, kSparseTile, &m_tiles);
            steps.Step(++done);
            steps.Step(++done);
            return WriteTouchedTiles(before, after, window) && (window.br().x < size.width || Flush());
        });
    }

    // The tiles of a block that AddBlock marked in m_tiles, of both bands; the block's place is a
    // whole number of tiles from the file's corner.
    bool WriteTouchedTiles(const cv::Mat& before, const cv::Mat& after, const cv::Rect& window) {
        size_t k = 0;
        for (int y = 0; y < window.height; y += kSparseTile) {
            for (int x = 0; x < window.width; x += kSparseTile, ++k) {
                if (!m_tiles[k]) {
                    continue;
                }
                const cv::Rect tile =
                    cv::Rect(x, y, kSparseTile, kSparseTile) & cv::Rect(cv::Point(), window.size());
                if (!WriteBlock(1, before(tile), tile + window.tl()) ||
                    !WriteBlock(2, after(tile), tile + window.tl())) {
                    return false;
                }
            }
        }
        return true;
    }

    // Writes what GDAL holds of the file and lets it go.
    bool Flush() {
        kv::GdalFailureWatch watch;
        GDALFlushCache(m_dataset);
        m_ok = m_ok && !watch.Failed();
        return m_ok;
    }

    // Whose the record is: the edit's id and the DEM's serial number in the check, the DEM's file
    // beside it.
    void SetOwner(uint64_t edit, uint64_t demSerial, const QString& demPath) {
        m_check.edit = edit;
        m_check.dem = demSerial;
        SetText(kDemKey, demPath.toUtf8().toStdString());
    }

    // The window's top-left cell in the DEM grid and the outline (when the record has one), with
    // the check of both.
    void SetPlace(cv::Point topLeft, const std::vector<cv::Point>& outline, bool writeOutline) {
        SetValue("TL_X", topLeft.x);
        SetValue("TL_Y", topLeft.y);
        if (writeOutline) {
            SetValue("AOI_NVERS", static_cast<int>(outline.size()));
            for (size_t i = 0; i < outline.size(); ++i) {
                SetValue(VertexKey(static_cast<int>(i), 'X'), outline[i].x);
                SetValue(VertexKey(static_cast<int>(i), 'Y'), outline[i].y);
            }
        }
        m_check.layout = RecordCheck::Layout(m_size, topLeft, outline);
    }

    // Closes the file with its check; the path when everything reached it, otherwise empty (file
    // removed).
    QString Finish() {
        if (m_finished) {
            return m_path;
        }
        m_finished = true;
        if (Ok()) {
            SetText(kCheckKey, m_check.Text());
        }
        m_ok = m_dataset && kv::CloseDataset(m_dataset) && m_ok;
        m_dataset = nullptr;
        if (!m_ok && !m_path.isEmpty()) {
            kv::RemoveRasterFile(m_path);
            NoteFailure();
            m_path.clear();
        }
        return m_path;
    }

    // Why the file was not written; empty when it was, or when nothing said why.
    QString Failure() const { return m_failure; }

private:
    void SetValue(const std::string& key, int value) { SetText(key, std::to_string(value)); }
    void SetText(const std::string& key, const std::string& value) {
        if (Ok() && GDALSetMetadataItem(m_dataset, key.c_str(), value.c_str(), nullptr) != CE_None) {
            m_ok = false;
        }
    }

    // Keeps why the write failed: the space free in the folder once the unfinished file is gone
    // when the disk took no more, otherwise what GDAL said.
    void NoteFailure() {
        if (!m_failure.isEmpty()) {
            return;
        }
        const QString said = m_watch.FirstFailure();
        const QString folder = QFileInfo(m_path).absolutePath();
        const QStorageInfo disk(folder);
        m_failure = SaysDiskFull(said) && disk.isValid()
                        ? QStringLiteral("An undo record of %1 x %2 cells needs more than the %3 free in %4")
                              .arg(m_size.width)
                              .arg(m_size.height)
                              .arg(SizeText(double(disk.bytesAvailable())), QDir::toNativeSeparators(folder))
                        : said;
    }

    // What GDAL says while the file is written.
    kv::GdalFailureWatch m_watch;
    QString m_path;
    cv::Size m_size;
    GDALDatasetH m_dataset = nullptr;
    RecordCheck m_check;
    // Whether the file leaves out its tiles that hold no touched cell, and those of a block.
    bool m_sparse = false;
    std::vector<uint8_t> m_tiles;
    QString m_failure;
    bool m_ok = true;
    bool m_finished = false;
};

// An int of the file's metadata; 0 when absent or not a number.
int MetadataInt(GDALDatasetH dataset, const std::string& key) {
    const char* text = GDALGetMetadataItem(dataset, key.c_str(), nullptr);
    return text ? QByteArray(text).trimmed().toInt() : 0;
}

// The outline of the open undo file: none when it has none (a region record).
std::optional<std::vector<cv::Point>> ReadOutline(GDALDatasetH dataset) {
    const int vertices = MetadataInt(dataset, "AOI_NVERS");
    // A vertex takes two metadata items: a larger count is damage, not an outline.
    if (vertices < 0 || vertices > CSLCount(GDALGetMetadata(dataset, nullptr))) {
        return std::nullopt;
    }
    std::vector<cv::Point> outline(static_cast<size_t>(vertices));
    for (int i = 0; i < vertices; ++i) {
        outline[static_cast<size_t>(i)] =
            cv::Point(MetadataInt(dataset, VertexKey(i, 'X')), MetadataInt(dataset, VertexKey(i, 'Y')));
    }
    return outline;
}

// An unsigned number of the band's "TIFF" metadata; none when absent.
std::optional<uint64_t> TiffNumber(GDALRasterBandH band, const QByteArray& key) {
    const char* text = GDALGetMetadataItem(band, key.constData(), "TIFF");
    bool ok = false;
    const uint64_t value = text ? QByteArray(text).toULongLong(&ok) : 0;
    return ok ? std::optional<uint64_t>(value) : std::nullopt;
}

// Where the stored blocks of the file lie: each within the file and none over another (the bands
// of a pixel-interleaved file share their blocks). Empty when they do, otherwise what is wrong.
QString TileIndexDamage(GDALDatasetH dataset, uint64_t fileSize) {
    struct Stored {
        uint64_t offset, size;
        int block;
    };
    std::vector<Stored> stored;
    for (int b = 1; b <= GDALGetRasterCount(dataset); ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset, b);
        int bw = 0;
        int bh = 0;
        GDALGetBlockSize(band, &bw, &bh);
        if (bw <= 0 || bh <= 0) {
            return QStringLiteral("band %1 has no blocks").arg(b);
        }
        const int across = (GDALGetRasterXSize(dataset) + bw - 1) / bw;
        const int down = (GDALGetRasterYSize(dataset) + bh - 1) / bh;
        for (int y = 0; y < down; ++y) {
            for (int x = 0; x < across; ++x) {
                const QByteArray place = QByteArray::number(x) + '_' + QByteArray::number(y);
                const std::optional<uint64_t> offset = TiffNumber(band, "BLOCK_OFFSET_" + place);
                const std::optional<uint64_t> size = TiffNumber(band, "BLOCK_SIZE_" + place);
                if (!offset && !size) {
                    continue;  // not stored: it reads as no data
                }
                if (!offset || !size || *offset > fileSize || *size > fileSize - *offset) {
                    return QStringLiteral("block %1, %2 of band %3 lies beyond the end of the file")
                        .arg(x)
                        .arg(y)
                        .arg(b);
                }
                stored.push_back({*offset, *size, y * across + x});
            }
        }
    }
    std::sort(stored.begin(), stored.end(),
              [](const Stored& a, const Stored& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < stored.size(); ++i) {
        const Stored& a = stored[i - 1];
        const Stored& b = stored[i];
        const bool shared = a.offset == b.offset && a.size == b.size && a.block == b.block;
        if (!shared && b.offset < a.offset + a.size) {
            return QStringLiteral("two blocks overlap at byte %1").arg(b.offset);
        }
    }
    return QString();
}

// Reads the band of the open undo file into a new Float32 image, block by block, with the mask of
// the cells that may come back: those the edit touched (either band holds something other than
// -10000; a NaN counts as touched) whose cell of the grid, the window's top-left cell lying at
// topLeft, holds the other band's value bit for bit: the after-value for Undo, the before-value
// for Redo. Cells of the window off the grid never come back. The scratch images of an edit hold
// -10000 in both bands wherever the edit does not reach, such as the holes of its area. Both
// bands' cells go into the check.
bool ReadUndoBand(GDALDatasetH dataset, int band, const cv::Mat& grid, cv::Point topLeft, cv::Mat& image,
                  cv::Mat& restorable, RecordCheck& check, ProgressSink* progress) {
    const int width = GDALGetRasterXSize(dataset);
    const int height = GDALGetRasterYSize(dataset);
    image.create(height, width, CV_32FC1);
    restorable.create(height, width, CV_8UC1);
    GDALRasterBandH h = GDALGetRasterBand(dataset, band);
    GDALRasterBandH other = GDALGetRasterBand(dataset, band == 1 ? 2 : 1);
    auto read = [](GDALRasterBandH b, const cv::Rect& window, cv::Mat& block) {
        return GDALRasterIOEx(b, GF_Read, window.x, window.y, window.width, window.height, block.data,
                              block.cols, block.rows, GDT_Float32, static_cast<GSpacing>(block.elemSize()),
                              static_cast<GSpacing>(block.step), nullptr) == CE_None;
    };
    kv::BlockProgress steps(progress, kv::BlockCount(width, height), QString::fromLatin1(kCaption));
    cv::Mat pair;
    return h && other && kv::ForEachBlock(width, height, [&](const cv::Rect& window, int index) {
               steps.Step(index + 1);
               cv::Mat block = image(window);
               pair.create(window.size(), CV_32FC1);
               if (!read(h, window, block) || !read(other, window, pair)) {
                   return false;
               }
               check.AddBlock(width, window, band == 1 ? block : pair, band == 1 ? pair : block);
               // The block's columns that lie on the grid: from x = first to end.
               const int64_t left = int64_t{topLeft.x} + window.x;
               const int first = static_cast<int>(std::clamp<int64_t>(-left, 0, block.cols));
               const int end = static_cast<int>(std::clamp<int64_t>(grid.cols - left, 0, block.cols));
               for (int r = 0; r < block.rows; ++r) {
                   const float* v = block.ptr<float>(r);
                   const float* o = pair.ptr<float>(r);
                   uchar* m = restorable.ptr<uchar>(window.y + r) + window.x;
                   std::fill(m, m + block.cols, uchar{0});
                   const int64_t row = int64_t{topLeft.y} + window.y + r;
                   if (row < 0 || row >= grid.rows || first >= end) {
                       continue;
                   }
                   const float* g = grid.ptr<float>(static_cast<int>(row)) + (left + first);
                   for (int c = first; c < end; ++c) {
                       m[c] = (v[c] != kUndoUntouched || o[c] != kUndoUntouched) &&
                                      std::bit_cast<uint32_t>(g[c - first]) == std::bit_cast<uint32_t>(o[c])
                                  ? 1
                                  : 0;
                   }
               }
               return true;
           });
}

// Which cells of the window come back: the restorable cells inside the outline when the file has
// one (filled as the edit filled it: 8-connected, no sub-pixel shift), otherwise every restorable
// cell. The outline alone is not enough: an area with holes has only its outer outline in the
// file, and the cells of its holes, which the edit left alone, hold -10000.
cv::Mat RestoreMask(const std::vector<cv::Point>& outline, const cv::Mat& restorable) {
    if (outline.empty()) {
        return restorable;
    }
    cv::Mat mask = cv::Mat::zeros(restorable.size(), CV_8UC1);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(1), cv::LINE_8, 0);
    mask &= restorable;
    return mask;
}

// Whose a record must be to be applied: the edit that wrote it and its DEM.
struct RecordOwner {
    uint64_t edit = 0;
    uint64_t demSerial = 0;
    QString demPath;
};

// The cells of band 1 or 2 of the undo file at path, the mask of those that come back and the
// window's top-left cell in the grid, once the file has proved itself: its check is there and
// names the owner's edit and DEM, its window fits the DEM, its blocks lie within it, and its
// cells, the count of touched cells and its window and outline are those the check was made of.
// The DEM's grid is loaded first when it is not in memory. Otherwise *cause says what is wrong.
bool ReadProvenRecord(const QString& path, int band, CDEM* dem, const RecordOwner& owner,
                      ProgressSink* progress, cv::Mat& image, cv::Mat& mask, cv::Point& topLeft,
                      QString* cause) {
    kv::GdalFailureWatch watch;
    GDALDatasetH dataset = GDALOpen(QFile::encodeName(path).constData(), GA_ReadOnly);
    if (!dataset) {
        *cause = kv::ReadFailureText(watch);
        return false;
    }
    const std::optional<RecordCheck> expected =
        RecordCheck::Parse(GDALGetMetadataItem(dataset, kCheckKey, nullptr));
    // A DEM without a file (one made in memory) leaves the item out: the file keeps no empty item.
    const char* demText = GDALGetMetadataItem(dataset, kDemKey, nullptr);
    const QString demPath = QString::fromUtf8(demText ? demText : "");
    const std::optional<std::vector<cv::Point>> outline = ReadOutline(dataset);
    const cv::Size size(GDALGetRasterXSize(dataset), GDALGetRasterYSize(dataset));
    topLeft = cv::Point(MetadataInt(dataset, "TL_X"), MetadataInt(dataset, "TL_Y"));
    cv::Mat restorable;
    RecordCheck found;
    if (!expected) {
        *cause = QStringLiteral("the record carries no check");
    } else if (expected->dem != owner.demSerial || demPath != owner.demPath) {
        *cause = QStringLiteral("the record was made for another DEM");
        if (!demPath.isEmpty()) {
            *cause += QStringLiteral(" (%1)").arg(QDir::toNativeSeparators(demPath));
        }
    } else if (expected->edit != owner.edit) {
        *cause = QStringLiteral("the record was made by another edit");
    } else if (GDALGetRasterCount(dataset) != 2 ||
               GDALGetRasterDataType(GDALGetRasterBand(dataset, 1)) != GDT_Float32 ||
               GDALGetRasterDataType(GDALGetRasterBand(dataset, 2)) != GDT_Float32) {
        *cause = QStringLiteral("the record does not hold two Float32 bands");
    } else if (size.width > dem->Width() || size.height > dem->Height()) {
        // A record never holds a window larger than its DEM.
        *cause = QStringLiteral("the record's window is larger than the DEM");
    } else if (!outline || RecordCheck::Layout(size, topLeft, *outline) != expected->layout) {
        *cause = QStringLiteral("the record's window or outline differs from its check");
    } else if (const QString damage = TileIndexDamage(dataset, uint64_t(QFileInfo(path).size()));
               !damage.isEmpty()) {
        *cause = QStringLiteral("the record's block index is damaged: ") + damage;
    } else if ((dem->m_grid.empty() && !dem->LoadData(progress)) || dem->m_grid.type() != CV_32FC1) {
        *cause = QStringLiteral("the cells of %1 cannot be read").arg(dem->m_name);
    } else if (!ReadUndoBand(dataset, band, dem->m_grid, topLeft, image, restorable, found, progress) ||
               watch.Failed()) {
        *cause = QStringLiteral("the record's cells cannot be read: ") + kv::ReadFailureText(watch);
    } else if (found.touched != expected->touched) {
        *cause = QStringLiteral("the record holds %1 edited cells where its check counts %2")
                     .arg(found.touched)
                     .arg(expected->touched);
    } else if (found.bands[0] != expected->bands[0] || found.bands[1] != expected->bands[1]) {
        *cause = QStringLiteral("the record's cells differ from their check (band %1)")
                     .arg(found.bands[0] != expected->bands[0] ? 1 : 2);
    } else {
        mask = RestoreMask(*outline, restorable);
    }
    GDALClose(dataset);
    return cause->isEmpty();
}

// A new edit id: never the same twice in the process, and not one another process draws.
uint64_t NewEditId() {
    static const uint64_t salt = QRandomGenerator::global()->generate64();
    static std::atomic<uint64_t> count{0};
    // Mix is a bijection: different counts give different ids.
    return Mix(salt + ++count);
}

void RedrawDrawingOf(CadEntity* entity) {
    if (QWidget* window = CadGetWindow(CadEntityGetDrawing(entity))) {
        CadWndRedraw(window);
    }
}

}  // namespace

QString DemUndoFileName(const QString& layerName, const QDateTime& when, int number) {
    const QDate d = when.date();
    const QTime t = when.time();
    const bool known = when.isValid();
    return QString::asprintf("%s_%04d%02d%02d-%02d%02d%02d_%d.demundo", layerName.toUtf8().constData(),
                             known ? d.year() : 0, known ? d.month() : 0, known ? d.day() : 0,
                             known ? t.hour() : -1, known ? t.minute() : -1, known ? t.second() : -1, number);
}

CUndoDEM::CUndoDEM(CDEM* dem, CKelvaroDoc* doc, const cv::Mat& before, const cv::Mat& after,
                   cv::Point topLeft, std::vector<cv::Point> outline, ProgressSink* progress)
    : m_pDoc(doc) {
    if (before.empty() || before.type() != CV_32FC1 || after.type() != CV_32FC1 ||
        after.size() != before.size()) {
        return;
    }
    WriteOutlineRecord(
        dem, before.size(),
        [&](const cv::Rect& block, cv::Mat& b, cv::Mat& a) {
            b = before(block);
            a = after(block);
        },
        topLeft, outline, progress, false);
}

CUndoDEM::CUndoDEM(CDEM* dem, CKelvaroDoc* doc, cv::Size window, const BlockCells& cells, cv::Point topLeft,
                   std::vector<cv::Point> outline, ProgressSink* progress, bool fewCells)
    : m_pDoc(doc) {
    WriteOutlineRecord(dem, window, cells, topLeft, outline, progress, fewCells);
}

void CUndoDEM::WriteOutlineRecord(CDEM* dem, cv::Size window, const BlockCells& cells, cv::Point topLeft,
                                  const std::vector<cv::Point>& outline, ProgressSink* progress,
                                  bool compress) {
    if (!dem || window.empty() || !cells) {
        return;
    }
    Identify(*dem);
    UndoFileWriter file(dem->m_name, window, compress);
    file.WriteBands(window, progress, false, cells);
    file.SetPlace(topLeft, outline, true);
    file.SetOwner(m_editId, dem->m_serial, m_demPath);
    m_path = file.Finish();
    m_failure = file.Failure();
    if (!m_path.isEmpty()) {
        m_demSerial = dem->m_serial;
    }
}

CUndoDEM::CUndoDEM(CDEM* dem, CKelvaroDoc* doc, const cv::Mat& mask, const cv::Rect& rect, float value,
                   ProgressSink* progress)
    : m_pDoc(doc) {
    if (!dem || dem->m_grid.empty() || dem->m_grid.type() != CV_32FC1 || mask.type() != CV_8UC1 ||
        mask.cols != dem->m_grid.cols + 2 || mask.rows != dem->m_grid.rows + 2) {
        return;
    }
    const cv::Rect region = rect & cv::Rect(0, 0, dem->m_grid.cols, dem->m_grid.rows);
    if (region.empty()) {
        return;
    }
    // The mask cells of the region, one cell in from the mask's edge.
    const cv::Mat regionMask = mask(region + cv::Point(1, 1));
    Identify(*dem);
    UndoFileWriter file(dem->m_name, region.size());
    file.WriteBands(region.size(), progress, true,
                    [&](const cv::Rect& window, cv::Mat& before, cv::Mat& after) {
                        const cv::Mat under = regionMask(window);
                        before.create(window.size(), CV_32FC1);
                        before.setTo(cv::Scalar(kUndoUntouched));
                        after.create(window.size(), CV_32FC1);
                        after.setTo(cv::Scalar(kUndoUntouched));
                        dem->m_grid(window + region.tl()).copyTo(before, under);
                        after.setTo(cv::Scalar(value), under);
                    });
    file.SetPlace(region.tl(), {}, false);
    file.SetOwner(m_editId, dem->m_serial, m_demPath);
    m_path = file.Finish();
    m_failure = file.Failure();
    if (m_path.isEmpty()) {
        return;
    }
    m_demSerial = dem->m_serial;
    cv::Mat cells = dem->m_grid(region);
    cells.setTo(cv::Scalar(value), regionMask);
}

QString DemUndoRefusal::What() const {
    return QStringLiteral("The undo record %1 was not applied, %2 is left as it is")
        .arg(QDir::toNativeSeparators(path), demName);
}

void CUndoDEM::Identify(const CDEM& dem) {
    m_editId = NewEditId();
    m_demPath = dem.m_path;
}

void CUndoDEM::Copy(const CUndoDEM& other) {
    m_demSerial = other.m_demSerial;
    m_pDoc = other.m_pDoc;
    m_path = other.m_path;
    m_failure = other.m_failure;
    m_editId = other.m_editId;
    m_demPath = other.m_demPath;
}

namespace {

// The DEM of the serial number while it is a layer shown by an image place; nullptr otherwise.
CDEM* ShownDem(uint64_t serial, const DemUndoLookup& lookup) {
    CDEM* dem = serial != 0 && lookup ? lookup(serial) : nullptr;
    if (!dem || dem->m_serial != serial || !dem->m_imageEntity || CadEntityGetDeleted(dem->m_imageEntity)) {
        return nullptr;
    }
    return dem;
}

}  // namespace

CUndoDEM::Proof CUndoDEM::Prove(int band, ProgressSink* progress, const DemUndoLookup& lookup,
                                DemUndoCells* cells, DemUndoRefusal* refusal) const {
    CDEM* dem = ShownDem(m_demSerial, lookup);
    if (m_path.isEmpty() || (band != 1 && band != 2) || !dem) {
        return Proof::Gone;
    }
    DemUndoRefusal unasked;
    if (!refusal) {
        refusal = &unasked;
    }
    refusal->path = m_path;
    refusal->demName = dem->m_name;
    refusal->drawing = CadEntityGetDrawing(dem->m_imageEntity);
    refusal->cause.clear();
    cv::Mat image;
    cv::Mat mask;
    cv::Point topLeft;
    const RecordOwner owner{m_editId, m_demSerial, m_demPath};
    if (!ReadProvenRecord(m_path, band, dem, owner, progress, image, mask, topLeft, &refusal->cause)) {
        return Proof::Refused;
    }
    // The part of the window that lies on the grid; a window beyond the grid's own size from
    // it cannot meet the grid.
    const bool near = std::abs(static_cast<int64_t>(topLeft.x)) <= dem->m_grid.cols &&
                      std::abs(static_cast<int64_t>(topLeft.y)) <= dem->m_grid.rows;
    const cv::Rect window = near ? cv::Rect(topLeft.x, topLeft.y, image.cols, image.rows) : cv::Rect();
    const cv::Rect target = window & cv::Rect(0, 0, dem->m_grid.cols, dem->m_grid.rows);
    if (target.empty()) {
        refusal->cause = QStringLiteral("the record's window lies off the grid of %1").arg(dem->m_name);
        return Proof::Refused;
    }
    const cv::Rect source = target - window.tl();
    if (!cells) {
        return Proof::Proven;
    }
    cells->demSerial = m_demSerial;
    cells->image = image(source);
    cells->mask = mask(source);
    cells->target = target;
    return Proof::Proven;
}

int CUndoDEM::Write(const DemUndoCells& cells, const DemUndoLookup& lookup) {
    // The DEM is found again: what ran while the record was read may have removed it, or given
    // it another grid.
    CDEM* dem = ShownDem(cells.demSerial, lookup);
    if (!dem || dem->m_grid.type() != CV_32FC1 ||
        (cells.target & cv::Rect(0, 0, dem->m_grid.cols, dem->m_grid.rows)) != cells.target) {
        return 0;
    }
    dem->m_busy = 1;
    cv::Mat grid = dem->m_grid(cells.target);
    cells.image.copyTo(grid, cells.mask);
    dem->ReleaseDisplayCache();
    dem->m_modified = 1;
    dem->m_busy = 0;
    RedrawDrawingOf(dem->m_imageEntity);
    return 1;
}

int CUndoDEM::Apply(int band, ProgressSink* progress, const DemUndoLookup& lookup) const {
    DemUndoCells cells;
    DemUndoRefusal refusal;
    switch (Prove(band, progress, lookup, &cells, &refusal)) {
        case Proof::Proven:
            return Write(cells, lookup);
        case Proof::Refused:
            // Not one cell of a record that does not prove itself is applied; the operator is told
            // which record it was and why.
            PrintFailure(refusal.drawing, refusal.What(), refusal.cause);
            return 0;
        case Proof::Gone:
            break;
    }
    return 0;
}

void CUndoDEM::DeleteFile() const {
    if (!m_path.isEmpty()) {
        kv::RemoveRasterFile(m_path);
    }
}
