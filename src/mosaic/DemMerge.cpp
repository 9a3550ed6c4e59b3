// The merge of DEMs along their seamlines (CDEMMergeDlg::MergeDEMs).
#include <QDir>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "demtools/EntityElevation.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "mosaic/DEMMergeDlg.h"
#include "mosaic/DemSplitMerge.h"
#include "mosaic/LaplacianBlend.h"
#include "mosaic/MosaicTile.h"
#include "mosaic/SeamlineFiles.h"
#include "platform/cad/Cad.h"
#include "platform/geometry/Pgon.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/DemUndoFolder.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"
#include "raster/GDALListener.h"
#include "raster/RasterIO.h"

namespace {

// The merged DEM is written in blocks of this many cells a side.
constexpr int kMergeBlock = 1024;

// One DEM still to merge: a source DEM or the temporary merge of two.
struct MergeEntry {
    CDEM* dem = nullptr;
    // The cells it covers (its rectangle, or the union of its parents').
    CPgon extent;
    // Its seamline regions: every seamline polyline one contour, read even-odd.
    CPgon seam;
    // The bounds in map units, whatever the signs of the geotransform's cell sizes; a merged entry
    // takes the min and max of its parents', and its grid starts at minX, maxY.
    double minX = DBL_MAX, maxX = -DBL_MAX, minY = DBL_MAX, maxY = -DBL_MAX;
};

CPgon Rectangle(double x0, double y0, double x1, double y1) {
    const Wml::Point2 corners[4] = {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
    return CPgon(corners, 4);
}

// Builds the entry of a source DEM: its bounds from the geotransform, the rectangle they span as
// its extent, and its seamline polylines as the contours of seam. A polyline that is null, deleted
// or has fewer than three vertices adds no contour, so a DEM whose polylines are all such has an
// empty seam, which Validate refuses.
MergeEntry EntryOf(CDEM* dem) {
    MergeEntry entry;
    entry.dem = dem;
    const double* gt = dem->m_geoTransform;
    // Far edges are the origin plus the size in cells times the cell size: origin 500 with 2000
    // cells of 0.5 reaches 1500, and with a cell height of -0.5 the y edge lies below the origin,
    // hence the min and max below.
    const double xa = gt[0], xb = gt[0] + dem->Width() * gt[1];
    const double ya = gt[3], yb = gt[3] + dem->Height() * gt[5];
    entry.minX = std::min(xa, xb);
    entry.maxX = std::max(xa, xb);
    entry.minY = std::min(ya, yb);
    entry.maxY = std::max(ya, yb);
    entry.extent = Rectangle(entry.minX, entry.minY, entry.maxX, entry.maxY);
    for (CadEntity* polyline : dem->SeamlinePolylines) {
        if (!polyline || CadEntityGetDeleted(polyline) || CadPlineGetNumVers(polyline) < 3) {
            continue;
        }
        const std::vector<Wml::Point2> points = PolylinePoints(polyline);
        entry.seam.AddContour(points.data(), int(points.size()));
    }
    return entry;
}

// The labels and bars of the window; each may be null.
struct MergeDisplay {
    QLabel* overallMessage;
    QLabel* overallPercent;
    KvProgressBar* overall;
    QLabel* stepMessage;
    QLabel* stepPercent;
    KvProgressBar* step;
    // The operator's stop flag, read by Aborted; when null the merge cannot be stopped.
    int* abort;

    static void SetText(QLabel* label, const QString& text) {
        if (label) {
            label->setText(text);
        }
    }
    // Rounds to a whole percent: 0.375 becomes "38%".
    static QString Percent(double fraction) {
        return QStringLiteral("%1%").arg(int(std::rint(100.0 * fraction)));
    }
    // An upper bound of zero shows 0% rather than dividing by zero.
    void Overall(int position, int upper) {
        SetText(overallPercent, Percent(upper > 0 ? double(position) / upper : 0.0));
        if (overall) {
            overall->SetPos(position);
        }
    }
    // Restarts the step bar from zero over a new range, for the next piece of work.
    void StepRange(int upper) {
        if (step) {
            step->SetRange(0, upper);
            step->SetPos(0);
        }
        SetText(stepPercent, QStringLiteral("0%"));
    }
    void Step(int position, int upper) {
        SetText(stepPercent, Percent(upper > 0 ? double(position) / upper : 0.0));
        if (step) {
            step->SetPos(position);
        }
    }
    // Lets the window be served and answers whether the operator asked to stop.
    bool Aborted() const {
        // Pumping messages here is what lets the window repaint and a press of Abort reach the
        // flag between steps.
        ZQT_PumpMessages();
        return abort && *abort;
    }
};

// Merges the DEMs two at a time, each pass replacing the pair that overlaps most with one merged
// DEM until one is left. The intermediate merges are loaded as temporary DEMs and removed at the
// end; the destructor runs that cleanup too, so every early return of Run removes them.
class DemMerger {
public:
    DemMerger(CKelvaroDoc& doc, const QString& outputPath, const MergeDisplay& display)
        : m_doc(doc), m_outputPath(outputPath), m_display(display) {}
    // After a full run this does nothing, since Run has already cleaned up and set m_cleanedUp.
    ~DemMerger() { RemoveTemporaries(); }

    // 1 when the merged DEM was written and loaded.
    int Run(const std::vector<CDEM*>& dems);

private:
    enum class PassResult { Done, Failed, Aborted };

    bool Validate(const std::vector<CDEM*>& dems);
    PassResult Pass(int k);
    // Writes the merge of entries a and b into the file; the blended overlap replaces their cells
    // where it has a value.
    PassResult WriteMerged(GDALDatasetH out, const MergeEntry& a, const MergeEntry& b,
                           const CPgon exclusive[2], const double* gt, int width, int height,
                           const cv::Mat& blended, const double* overlap, int blocks);
    // Returns false so that a check can tell its refusal and return in one statement.
    bool Fail(const QString& message) {
        KvMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // "Unable to save target DEM!", with the file and why it could not be written in the command
    // line (the cause the write layer or GDAL gave since the run began).
    void FailSaving(const QString& path) {
        const QString cause = kv::FailureCause();
        const QString text = QStringLiteral("Unable to save target DEM!");
        Fail(text);
        PrintFailure(m_doc.m_pCad, text, FileFailure(path, cause));
    }
    // Removes the file being written and the temporary DEMs with their layers and files, then
    // purges the drawing (regenerates it when there were none).
    void RemoveTemporaries();

    CKelvaroDoc& m_doc;
    QString m_outputPath;
    MergeDisplay m_display;
    // The DEMs still to merge; a pass removes its two entries and appends their merge, so each
    // pass shrinks it by one.
    std::vector<MergeEntry> m_entries;
    // The first DEM's cell size, which every other DEM must match exactly and every merged grid
    // uses.
    double m_pixelWidth = 0.0;
    double m_pixelHeight = 0.0;
    // Emptied by Validate when the DEMs disagree, so the merged files then get no projection.
    QString m_projection;
    // A "DEMMerge" folder under the DEM undo folder, emptied at the start, where the intermediate
    // merges are written.
    QString m_temporaryFolder;
    // Temporary DEMs loaded into the project, removed with their layers and files at the end.
    std::vector<CDEM*> m_temporaries;
    // The file being written, removed when the pass does not complete.
    QString m_partFile;
    // The number of source DEMs, the upper bound of the overall bar.
    int m_count = 0;
    // Set once the temporaries are gone: the end of a run cleans up once, by itself or on the
    // way out of a failure.
    bool m_cleanedUp = false;
};

// Checks each DEM in order and builds its entry, moving the step bar one per DEM; the first
// refusal is told and ends the check. The first DEM fixes the cell size and projection the others
// are compared with: cell sizes must match exactly, while a differing projection only drops it
// from the result.
bool DemMerger::Validate(const std::vector<CDEM*>& dems) {
    const int n = int(dems.size());
    bool sameProjection = true;
    for (int i = 0; i < n; ++i) {
        m_display.Step(i, n);
        if (m_display.Aborted()) {
            return false;
        }
        CDEM* dem = dems[size_t(i)];
        if (!dem) {
            return Fail(QStringLiteral("One or more DEMs are not valid!"));
        }
        if (i == 0) {
            m_pixelWidth = dem->m_geoTransform[1];
            m_pixelHeight = dem->m_geoTransform[5];
            m_projection = dem->m_projection;
        }
        if (dem->m_geoTransform[1] != m_pixelWidth || dem->m_geoTransform[5] != m_pixelHeight) {
            return Fail(QStringLiteral("Selected DEMs must have the same GSD!"));
        }
        // The merge reads the file, not an edited grid, so a modified DEM is refused;
        // ReopenDemFromFile drops the in-memory grid and makes sure a dataset is open.
        if (dem->m_modified || !ReopenDemFromFile(*dem)) {
            return Fail(QStringLiteral("Selected DEM is modified.\nPlease save the project before"));
        }
        MergeEntry entry = EntryOf(dem);
        if (entry.seam.GetNumContours() == 0) {
            return Fail(QStringLiteral("Selected DEM does not have seamlines defined"));
        }
        sameProjection = sameProjection && dem->m_projection == m_projection;
        m_entries.push_back(std::move(entry));
    }
    // The merged DEM keeps the coordinate system only when every DEM has the same.
    if (!sameProjection) {
        m_projection.clear();
    }
    m_display.Step(n, n);
    return !m_display.Aborted();
}

// Sets up both bars, validates, prepares the temporary folder and runs passes until one entry is
// left, then removes the temporaries and redraws. Any failure or stop returns 0, and the
// destructor cleans up.
int DemMerger::Run(const std::vector<CDEM*>& dems) {
    const int n = int(dems.size());
    m_count = n;
    MergeDisplay::SetText(m_display.overallMessage, QString());
    if (m_display.overall) {
        m_display.overall->SetRange(0, n);
    }
    m_display.Overall(0, n);
    MergeDisplay::SetText(m_display.stepMessage, QString());
    m_display.StepRange(n);
    if (!Validate(dems)) {
        return 0;
    }
    // Why a write failed, for the command line.
    const kv::FailureCauseScope causes;
    const QString undoFolder = GetDemUndoFolder();
    // Without an undo folder there is nowhere for the intermediate merges, so the run fails as a
    // failure to save the output.
    if (undoFolder.isEmpty()) {
        FailSaving(m_outputPath);
        return 0;
    }
    m_temporaryFolder = undoFolder + QStringLiteral("DEMMerge");
    // Emptied and recreated so that no leftover files remain in it.
    QDir(m_temporaryFolder).removeRecursively();
    QDir().mkpath(m_temporaryFolder);
    m_display.Step(0, 1);

    // With n DEMs the loop runs n - 1 passes: for 3 DEMs pass 1 leaves 2 entries, pass 2 leaves 1
    // and breaks with k = 2, so the bar below is set to 3 of 3.
    int k = 1;
    for (;; ++k) {
        const PassResult result = Pass(k);
        if (result != PassResult::Done) {
            return 0;
        }
        if (m_entries.size() <= 1) {
            break;
        }
    }
    // The last pass's DEM is the merged output, not a temporary, so it stays loaded.
    RemoveTemporaries();
    m_display.Overall(k + 1, n);
    if (QWidget* window = CadGetWindow(m_doc.m_pCad)) {
        CadWndRedraw(window);
    }
    return 1;
}

// One pass picks the pair, blends their overlap window under a mask of the first DEM's exclusive
// area, writes the merged grid block by block, builds overviews and loads the file as a new DEM
// that replaces the pair in m_entries. The step bar runs over blocks + 4 steps: two reads, the
// mask, the blend, then one step per block.
DemMerger::PassResult DemMerger::Pass(int k) {
    m_display.Overall(k, m_count);
    if (m_display.Aborted()) {
        return PassResult::Aborted;
    }
    // The pair whose extents overlap most; the first of equals.
    size_t ia = 0, ib = 1;
    // Starting below zero makes the first pair the choice even when no extents overlap; that empty
    // overlap is then refused below.
    double largest = -1.0;
    for (size_t a = 0; a < m_entries.size(); ++a) {
        for (size_t b = a + 1; b < m_entries.size(); ++b) {
            const double area = (m_entries[a].extent & m_entries[b].extent).GetArea();
            if (area > largest) {
                largest = area;
                ia = a;
                ib = b;
            }
        }
    }
    const MergeEntry& a = m_entries[ia];
    const MergeEntry& b = m_entries[ib];
    // Each DEM's exclusive area is its extent less the other DEM's seamline regions, so where one
    // DEM's seamlines claim ground the other is kept out of it.
    const CPgon exclusive[2] = {a.extent - b.seam, b.extent - a.seam};
    MergeEntry merged;
    merged.extent = a.extent | b.extent;
    merged.seam = a.seam | b.seam;
    merged.minX = std::min(a.minX, b.minX);
    merged.maxX = std::max(a.maxX, b.maxX);
    merged.minY = std::min(a.minY, b.minY);
    merged.maxY = std::max(a.maxY, b.maxY);
    const double M = m_pixelWidth, L = m_pixelHeight;
    // The merged grid's geotransform: origin at the union's minX and maxY, with the first DEM's
    // cell size.
    const double gt[6] = {merged.minX, M, 0.0, merged.maxY, 0.0, L};
    const int width = PixelSpan(merged.maxX - merged.minX, M);
    const int height = PixelSpan(merged.maxY - merged.minY, L);

    // The overlap window: the box around every contour of the overlap, so that an overlap of
    // several pieces is blended everywhere.
    const CPgon overlap = a.extent & b.extent;
    Wml::Point2 lo, hi;
    if (overlap.GetNumContours() == 0 || !overlap.GetBoundingBox(lo, hi)) {
        Fail(QStringLiteral("Selected DEMs are not overlapping"));
        return PassResult::Failed;
    }
    const double window[4] = {lo.X(), hi.X(), lo.Y(), hi.Y()};
    // The window's size in cells; both DEMs are read into matrices of this size.
    const int V = PixelSpan(hi.X() - lo.X(), M);
    const int H = PixelSpan(hi.Y() - lo.Y(), L);
    // Blocks of the merged grid, rounded up on each axis: a 2500 by 1100 grid gives 3 times 2, so
    // 6 blocks.
    const int blocks = ((width + kMergeBlock - 1) / kMergeBlock) * ((height + kMergeBlock - 1) / kMergeBlock);
    m_display.StepRange(blocks + 4);

    // Both DEMs over the window, no data as NaN.
    cv::Mat images[2];
    const MergeEntry* pair[2] = {&a, &b};
    for (int d = 0; d < 2; ++d) {
        m_display.Step(d, blocks + 4);
        if (m_display.Aborted()) {
            return PassResult::Aborted;
        }
        CDEM* dem = pair[d]->dem;
        const double* dgt = dem->m_geoTransform;
        // The window's top-left cell on this DEM's grid; parts of the window outside the DEM read
        // as no data.
        const cv::Rect rect(int(std::rint((lo.X() - dgt[0]) / dgt[1])),
                            int(std::rint((hi.Y() - dgt[3]) / dgt[5])), V, H);
        images[d].create(H, V, CV_32FC1);
        if (!ReadDemWindow(*dem, rect, images[d])) {
            Fail(QStringLiteral("Unable to read DEM %1").arg(dem->m_name));
            return PassResult::Failed;
        }
        // No data becomes NaN so that the blend can tell it from heights.
        images[d].setTo(std::numeric_limits<float>::quiet_NaN(), images[d] == kNoData);
    }
    m_display.Step(2, blocks + 4);
    if (m_display.Aborted()) {
        return PassResult::Aborted;
    }
    // Weight of the first DEM: 1 inside its exclusive area.
    cv::Mat mask = cv::Mat::zeros(H, V, CV_32FC1);
    // Outer contours are filled with 1 in the first round and holes with 0 in the second, so a
    // hole clears its area whatever order the contours come in.
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 0; c < exclusive[0].GetNumContours(); ++c) {
            if (bool(exclusive[0].IsHole(c)) != bool(pass)) {
                continue;
            }
            std::vector<cv::Point> points;
            for (const Wml::Point2& p : exclusive[0].GetContour(c)) {
                // Map coordinates become window cells, counted from the window's left and top
                // edges in cell sizes.
                points.emplace_back(int(std::rint((p.X() - lo.X()) / M)),
                                    int(std::rint((p.Y() - hi.Y()) / L)));
            }
            const cv::Point* polygon = points.data();
            const int count = int(points.size());
            cv::fillPoly(mask, &polygon, &count, 1, cv::Scalar(pass ? 0.0 : 1.0), cv::LINE_8, 0);
        }
    }
    m_display.Step(3, blocks + 4);
    cv::Mat blended;
    // Where the blend is NaN, the cells keep what WriteMerged takes from the sources.
    LaplacianPyramidBlend(blended, images[0], images[1], mask);
    // Freed before the blocks are read, so only the blend is held while writing.
    images[0].release();
    images[1].release();
    mask.release();
    m_display.Step(4, blocks + 4);
    if (m_display.Aborted()) {
        return PassResult::Aborted;
    }

    // The last pass writes the operator's file under a temporary name, put in place when complete.
    const bool last = m_entries.size() == 2;
    // Intermediate merges get a random name in the temporary folder.
    m_partFile = last ? kv::TemporaryPathFor(m_outputPath) : ZQT_GetRandomFilePath(m_temporaryFolder, "gtif");
    GDALDatasetH out = CreateDemGeoTiff(m_partFile, width, height, gt, m_projection);
    // The operator knows the file of the last pass by its own name, not its temporary's.
    const QString target = last ? m_outputPath : m_partFile;
    if (!out) {
        m_partFile.clear();
        FailSaving(target);
        return PassResult::Failed;
    }
    PassResult written = WriteMerged(out, a, b, exclusive, gt, width, height, blended, window, blocks);
    blended.release();
    // The step bar goes to 0..100 for the overview listener, which reports through it.
    m_display.StepRange(100);
    if (written == PassResult::Done) {
        CGDALListener listener(m_display.step, m_display.stepPercent);
        if (!kv::BuildOverviews(out, &listener)) {
            written = PassResult::Failed;
        }
    }
    // A failed close only counts when everything before it succeeded, so an abort or an earlier
    // failure keeps its own result.
    if (!kv::CloseDataset(out) && written == PassResult::Done) {
        written = PassResult::Failed;
    }
    m_display.StepRange(100);
    // A stop asked during the overviews or the close still discards the finished file.
    if (written == PassResult::Done && m_display.Aborted()) {
        written = PassResult::Aborted;
    }
    // An abort removes the file silently; only a failure is told, with its cause.
    if (written == PassResult::Failed) {
        FailSaving(target);
    }
    if (written != PassResult::Done) {
        kv::RemoveRasterFile(m_partFile);
        m_partFile.clear();
        return written;
    }
    QString path = m_partFile;
    m_partFile.clear();
    if (last) {
        if (!kv::MoveIntoPlace(path, m_outputPath)) {
            FailSaving(m_outputPath);
            return PassResult::Failed;
        }
        path = m_outputPath;
    }

    // The higher index ib is erased first so that ia still names the same entry; merged already
    // holds what it needs from a and b, which are not used after this.
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(ib));
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(ia));
    auto* dem = new CDEM(&m_doc);
    dem->m_path = path;
    // The loaded DEM is the input of later passes. If it cannot be loaded, an intermediate file is
    // removed, while the last pass's output, already moved into place, is left there.
    if (!m_doc.LoadDEM(dem, 0, 1, 1, 0)) {
        delete dem;
        if (!last) {
            kv::RemoveRasterFile(path);
        }
        Fail(last ? QStringLiteral("Unable to load merged DEM!")
                  : QStringLiteral("Unable to load temporary DEM!"));
        return PassResult::Failed;
    }
    merged.dem = dem;
    m_entries.push_back(std::move(merged));
    // The output DEM is no temporary, and the pass is done even if a stop was asked during the
    // load.
    if (last) {
        return PassResult::Done;
    }
    m_temporaries.push_back(dem);
    // A stop asked during the load ends the run here; the destructor then removes this temporary
    // as well.
    return m_display.Aborted() ? PassResult::Aborted : PassResult::Done;
}

// Fills each block of the merged grid in three layers: each DEM's own cells inside its exclusive
// area, the second over the first; then every cell still empty from either DEM; then the blend
// wherever the overlap window has a value. Blocks go to band 1 row by row of blocks; a read or
// write failure returns Failed, a stop Aborted.
DemMerger::PassResult DemMerger::WriteMerged(GDALDatasetH out, const MergeEntry& a, const MergeEntry& b,
                                             const CPgon exclusive[2], const double* gt, int width,
                                             int height, const cv::Mat& blended, const double* window,
                                             int blocks) {
    const double M = gt[1], L = gt[5];
    const MergeEntry* pair[2] = {&a, &b};
    cv::Mat block, sources[2];
    std::vector<int> windowColumns;
    // Continues after the four steps of Pass, so block i shows as step 4 + i.
    int step = 4;
    for (int by = 0; by < height; by += kMergeBlock) {
        for (int bx = 0; bx < width; bx += kMergeBlock) {
            const int bw = std::min(kMergeBlock, width - bx);
            const int bh = std::min(kMergeBlock, height - by);
            m_display.Step(++step, blocks + 4);
            if (m_display.Aborted()) {
                return PassResult::Aborted;
            }
            const double left = gt[0] + bx * M, right = gt[0] + (bx + bw) * M;
            const double top = gt[3] + by * L, bottom = gt[3] + (by + bh) * L;
            // The block's outline grown by one cell on every side when the cell height is
            // negative, as on a north-up grid. Its area lets a block lying wholly inside an
            // exclusive area skip the per-cell test.
            const CPgon blockPolygon = Rectangle(left - M, bottom + L, right + M, top - L);
            const double blockArea = blockPolygon.GetArea();
            block.create(bh, bw, CV_32FC1);
            block.setTo(kNoData);
            for (int d = 0; d < 2; ++d) {
                CDEM* dem = pair[d]->dem;
                const double* dgt = dem->m_geoTransform;
                // This DEM's cells under the block, from the block's edges rounded to its grid; an
                // empty rectangle is not read and counts as all no data.
                const int column = int(std::rint((left - dgt[0]) / dgt[1]));
                const int row = int(std::rint((top - dgt[3]) / dgt[5]));
                const cv::Rect rect(column, row, int(std::rint((right - dgt[0]) / dgt[1])) - column,
                                    int(std::rint((bottom - dgt[3]) / dgt[5])) - row);
                sources[d].create(bh, bw, CV_32FC1);
                if (rect.width <= 0 || rect.height <= 0) {
                    sources[d].setTo(kNoData);
                } else if (!ReadDemWindow(*dem, rect, sources[d])) {
                    Fail(QStringLiteral("Unable to read DEM %1").arg(dem->m_name));
                    return PassResult::Failed;
                }
            }
            // Each DEM inside its exclusive area, the second over the first.
            for (int d = 0; d < 2; ++d) {
                const CPgon part = blockPolygon & exclusive[d];
                const double area = part.GetArea();
                if (area == 0.0) {
                    continue;
                }
                // When the exclusive area covers the whole grown block, every cell is inside, so
                // no per-cell flags are built.
                const bool whole = area >= blockArea;
                const cv::Mat inside = whole ? cv::Mat() : CornersInside(part, gt, cv::Rect(bx, by, bw, bh));
                for (int r = 0; r < bh; ++r) {
                    if (r % 50 == 0 && m_display.Aborted()) {
                        return PassResult::Aborted;
                    }
                    const uchar* corners = whole ? nullptr : inside.ptr<uchar>(r);
                    const float* source = sources[d].ptr<float>(r);
                    float* cells = block.ptr<float>(r);
                    for (int c = 0; c < bw; ++c) {
                        // No-data source cells never overwrite, so where the second DEM has none
                        // the first DEM's value stays.
                        if (source[c] != kNoData && (whole || corners[c])) {
                            cells[c] = source[c];
                        }
                    }
                }
            }
            // No cell of either DEM is lost: where neither exclusive area gave a value, the
            // first DEM that has one there gives it.
            for (int r = 0; r < bh; ++r) {
                const float* first = sources[0].ptr<float>(r);
                const float* second = sources[1].ptr<float>(r);
                float* cells = block.ptr<float>(r);
                for (int c = 0; c < bw; ++c) {
                    if (cells[c] == kNoData) {
                        // The second DEM's value is taken as it is, so the cell stays no data when
                        // neither DEM has one.
                        cells[c] = !IsNoData(first[c]) ? first[c] : second[c];
                    }
                }
            }
            // The blend over the overlap window, where it has a value.
            windowColumns.resize(size_t(bw));
            for (int c = 0; c < bw; ++c) {
                // Each block column's column in the blend window, worked out once per block: if
                // the window's left edge is 3 cells left of the block, column 0 maps to 3.
                windowColumns[size_t(c)] = int(std::rint((left + c * M - window[0]) / M));
            }
            for (int r = 0; r < bh; ++r) {
                // Stop requests are checked every 50 rows, the first row included.
                if (r % 50 == 0 && m_display.Aborted()) {
                    return PassResult::Aborted;
                }
                // The row in the blend window; block rows outside the window keep their values.
                const int wr = int(std::rint((top + r * L - window[3]) / L));
                if (wr < 0 || wr >= blended.rows) {
                    continue;
                }
                const float* values = blended.ptr<float>(wr);
                float* cells = block.ptr<float>(r);
                for (int c = 0; c < bw; ++c) {
                    const int wc = windowColumns[size_t(c)];
                    if (wc >= 0 && wc < blended.cols && !std::isnan(values[wc])) {
                        cells[c] = values[wc];
                    }
                }
            }
            // Writes the block as 32-bit floats at its place in band 1, with the matrix's row step
            // as line spacing.
            if (GDALRasterIO(GDALGetRasterBand(out, 1), GF_Write, bx, by, bw, bh, block.data, bw, bh,
                             GDT_Float32, 0, int(block.step)) != CE_None) {
                return PassResult::Failed;
            }
        }
    }
    m_display.Step(blocks + 4, blocks + 4);
    return PassResult::Done;
}

// Runs once, from Run after its last pass or from the destructor. Removes any half-written file,
// then each temporary DEM from the document with its layer of the same name and its file, and
// purges the drawing; with no temporaries it only regenerates.
void DemMerger::RemoveTemporaries() {
    if (m_cleanedUp) {
        return;
    }
    m_cleanedUp = true;
    if (!m_partFile.isEmpty()) {
        kv::RemoveRasterFile(m_partFile);
        m_partFile.clear();
    }
    if (m_temporaries.empty()) {
        CadRegen(m_doc.m_pCad);
        return;
    }
    for (CDEM* dem : m_temporaries) {
        // Name and path are copied before the DEM leaves the document, because the layer and the
        // file are found by them afterwards.
        const QString name = dem->m_name;
        const QString path = dem->m_path;
        m_doc.RemoveDEM(name);
        if (CadLayer* layer = CadGetLayerByName(m_doc.m_pCad, name.toUtf8().constData())) {
            CadDeleteLayer(m_doc.m_pCad, layer);
        }
        kv::RemoveRasterFile(path);
    }
    m_temporaries.clear();
    CadPurge(m_doc.m_pCad, CAD_PURGE_ALL);
}

}  // namespace

// Checks what can be checked before any work (a GeoTIFF driver, a document, at least two DEMs, an
// output path that is set and is not the file of a loaded layer), then runs a DemMerger. Returns 1
// only when the merged DEM was written, put in place and loaded.
int CDEMMergeDlg::MergeDEMs(CKelvaroDoc* doc, const std::vector<CDEM*>& dems, const QString& outputPath,
                            QLabel* overallMessage, QLabel* overallPercent, KvProgressBar* overallProgress,
                            QLabel* stepMessage, QLabel* stepPercent, KvProgressBar* stepProgress,
                            int* abort) {
    // A missing driver or document returns 0 with no message.
    if (!GDALGetDriverByName("GTiff") || !doc) {
        return 0;
    }
    if (dems.size() < 2) {
        KvMessageBox(QStringLiteral("Please selected at least 2 DEMs!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    // The result never replaces the file of a layer that is open.
    if (outputPath.isEmpty() || IsLoadedLayerFile(outputPath)) {
        const QString text = QStringLiteral("Unable to save target DEM!");
        KvMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
        // An empty path has no file to name, so only the message box is shown.
        if (!outputPath.isEmpty()) {
            PrintFailure(doc->m_pCad, text, FileFailure(outputPath, FileInUseText()));
        }
        return 0;
    }
    const MergeDisplay display{overallMessage, overallPercent, overallProgress, stepMessage, stepPercent,
                               stepProgress,   abort};
    DemMerger merger(*doc, outputPath, display);
    return merger.Run(dems);
}
