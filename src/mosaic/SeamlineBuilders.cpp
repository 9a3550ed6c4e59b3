/*
 * Partitions the joint area of a list of orthophotos or DEMs into one seam region per image and
 * writes them out. BuildOrthoSeamlines and BuildDemSeamlines wrap the records in an image set,
 * which names the layer and reads each image and its neighbours. They then hand that set to a
 * SeamlineBuild whose Run calls Prepare, RoutePass, ReadBackPass and TrimPass in that order, then
 * Finish. Prepare leaves the seam polygons, segments, mean pixel size and working grid that
 * RoutePass routes with. ReadBackPass fills m_regions, which TrimPass trims and draws into
 * m_drawing; Finish hands m_drawing to the caller. DEMs are coloured on one shared height range so
 * the same router serves both kinds.
 */
#include "mosaic/SeamlineBuilders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/KelvaroDoc.h"
#include "platform/raster/ExtractROI.h"
#include "platform/tools/ProgressSink.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "raster/Ortho.h"

namespace {

// The heights of the DEM's pixel window (the whole raster for none) at the image's size, coloured
// on the range and masked; false when nothing can be read.
bool ReadDemColours(CDEM* dem, const cv::Rect* window, cv::Vec2f range, cv::Mat& image) {
    // The heights are read at the image's size, so the image (not the window) sets the resolution;
    // the coloured result then replaces the image's contents.
    cv::Mat heights(image.size(), CV_32FC1);
    if (!dem || !dem->GetRegion(window, heights)) {
        return false;
    }
    DemToJetImage(heights, range).copyTo(image);
    BlackOutsideValidArea(image);
    return true;
}

// Works for COrtho and CDEM alike through the same members; a null record gives an empty entry
// whose pixel width 0 still counts in Prepare's mean pixel size.
template <class Record>
SeamlineImage ImageOf(Record* record) {
    SeamlineImage image;
    if (record) {
        image.name = record->m_name;
        image.path = record->m_path;
        image.record = record;
        image.entity = record->m_imageEntity;
        image.pixelWidth = record->m_geoTransform[1];
    }
    return image;
}

std::vector<QString> PathsOf(const std::vector<SeamlineImage>& images) {
    std::vector<QString> paths;
    for (const SeamlineImage& image : images) {
        paths.push_back(image.path);
    }
    return paths;
}

// True when the two boxes overlap or touch.
bool BoxesMeet(const Wml::Point2& minA, const Wml::Point2& maxA, const Wml::Point2& minB,
               const Wml::Point2& maxB) {
    // The comparisons are inclusive, so boxes that only share an edge meet: X spans [0, 1] and [1,
    // 2] count as overlapping.
    return minA.X() <= maxB.X() && minB.X() <= maxA.X() && minA.Y() <= maxB.Y() && minB.Y() <= maxA.Y();
}

// The contours of the set that enclose at least the minimum area, with their hole flags. A set
// without slivers is handed back as it is (a result of the polygon operators stays one, which
// spares its repair when it takes part in the next operation).
CPgon WithoutSlivers(const CPgon& polygon) {
    // A first pass only looks for a contour, hole or not, under kSeamlineMinimumArea; without one
    // the polygon is returned untouched, keeping it an operator result.
    bool slivers = false;
    for (int c = 0; c < polygon.GetNumContours(); ++c) {
        slivers = slivers || polygon.GetArea(c) < kSeamlineMinimumArea;
    }
    if (!slivers) {
        return polygon;
    }
    CPgon kept;
    for (int c = 0; c < polygon.GetNumContours(); ++c) {
        if (polygon.GetArea(c) >= kSeamlineMinimumArea) {
            const std::vector<Wml::Point2>& points = polygon.GetContour(c);
            // Each kept contour keeps its points in order and its hole flag.
            kept.AddContour(points.data(), int(points.size()), polygon.IsHole(c) != 0);
        }
    }
    return kept;
}

}  // namespace

// Example: largest 24,000,000 and median 3,000,000 give max(3, sqrt(4) = 2) = 3, so s = 3. Largest
// 1,000,000 and median 400,000 give max(0.4, 0.41), which rounds to 0 and is raised to 1. rint
// rounds halves to even, so 2.5 becomes 2.
double SeamlineScaleFactorFor(int64_t largestPixelCount, int64_t medianPixelCount) {
    const double s = std::rint(
        std::max(double(medianPixelCount) / 1000000.0, std::sqrt(double(largestPixelCount) / 6000000.0)));
    return std::max(1.0, s);
}

cv::Mat DemToJetImage(const cv::Mat& heights, cv::Vec2f range) {
    if (heights.empty() || heights.type() != CV_32FC1) {
        return cv::Mat();
    }
    // convertTo computes a·v − a·lo with saturation, mapping lo to 0 and hi to 255. For example,
    // lo 100 and hi 355 give a = 1, so height 228 becomes level 128.
    const float lo = range[0], hi = range[1];
    cv::Mat levels;
    if (hi > lo) {
        const double a = 255.0 / double(hi - lo);
        heights.convertTo(levels, CV_8U, a, -a * lo);
    } else {
        // Also reached with the inverted range DemSeamlineImages keeps when it has no records;
        // every cell then takes level 0's colour before no-data cells are blacked out.
        levels = cv::Mat::zeros(heights.size(), CV_8UC1);
    }
    cv::Mat colour;
    cv::applyColorMap(levels, colour, cv::COLORMAP_JET);
    // Blacking runs after the colour map because the map would give no-data cells, saturated to
    // level 0, a non-black colour.
    for (int r = 0; r < heights.rows; ++r) {
        const float* h = heights.ptr<float>(r);
        cv::Vec3b* c = colour.ptr<cv::Vec3b>(r);
        for (int x = 0; x < heights.cols; ++x) {
            if (IsNoData(h[x])) {
                c[x] = cv::Vec3b(0, 0, 0);
            }
        }
    }
    return colour;
}

int ReadDemSeamImage(CDEM* dem, double scale, cv::Vec2f range, cv::Mat& image, double geoTransform[6]) {
    image.release();
    // The negated comparison also rejects a NaN scale.
    if (!dem || !(scale >= 1.0)) {
        return 0;
    }
    // Sizes truncate: 1001 cells at s = 2 give 500, and a side shorter than s gives 0, which
    // refuses the DEM.
    const int width = int(dem->Width() / scale), height = int(dem->Height() / scale);
    if (width <= 0 || height <= 0) {
        return 0;
    }
    image.create(height, width, CV_8UC3);
    // The whole raster is read into the reduced image; the geotransform copied below is the DEM's
    // own, not scaled by 1 / s.
    if (!ReadDemColours(dem, nullptr, range, image)) {
        image.release();
        return 0;
    }
    std::copy(dem->m_geoTransform, dem->m_geoTransform + 6, geoTransform);
    return 1;
}

bool DemSeamImageSource::Open(int index, double geoTransform[6]) {
    // An index outside the list leaves nothing open, so a later Read returns false.
    m_open = index >= 0 && size_t(index) < m_dems.size() ? m_dems[size_t(index)] : nullptr;
    // A DEM counts as readable with either an open dataset or a grid in memory.
    if (!m_open || (!m_open->m_pDataset && m_open->m_grid.empty())) {
        m_open = nullptr;
        return false;
    }
    std::copy(m_open->m_geoTransform, m_open->m_geoTransform + 6, geoTransform);
    return true;
}

bool DemSeamImageSource::Read(const cv::Rect& window, cv::Mat& image) {
    // The caller must size the image first: an empty image is refused, since its size sets how the
    // window is read.
    return m_open && !image.empty() && ReadDemColours(m_open, &window, m_range, image);
}

// ---------------------------------------------------------------------------------------------
// The two kinds of images

OrthoSeamlineImages::OrthoSeamlineImages(const std::vector<COrtho*>& images) : m_records(images) {
    // m_images and m_records keep one order, so an index addresses the same image in both.
    for (COrtho* record : images) {
        m_images.push_back(ImageOf(record));
    }
    m_neighbours = std::make_unique<OrthoSeamImageSource>(PathsOf(m_images));
}

bool OrthoSeamlineImages::BuildPolygons(std::vector<CPgon>& polygons, int64_t& largestPixelCount,
                                        int64_t& medianPixelCount, ProgressSink* progress) {
    return BuildVoronoiSeamPolygons(m_records, polygons, largestPixelCount, medianPixelCount, progress);
}

int OrthoSeamlineImages::ReadImage(int index, double scale, cv::Mat& image, double geoTransform[6]) {
    return ReadOrthoSeamImage(m_images[size_t(index)].path, scale, image, geoTransform);
}

DemSeamlineImages::DemSeamlineImages(const std::vector<CDEM*>& images) : m_records(images) {
    // The range starts inverted so the first record sets both ends; null records are skipped but
    // still get an empty entry.
    float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
    for (CDEM* record : images) {
        m_images.push_back(ImageOf(record));
        if (record) {
            lo = std::min(lo, float(record->m_minElevation));
            hi = std::max(hi, float(record->m_maxElevation));
        }
    }
    m_range = cv::Vec2f(lo, hi);
    // The neighbour reader gets the same range, so one height takes one colour in both images of a
    // routed pair.
    m_neighbours = std::make_unique<DemSeamImageSource>(m_records, m_range);
}

bool DemSeamlineImages::BuildPolygons(std::vector<CPgon>& polygons, int64_t& largestPixelCount,
                                      int64_t& medianPixelCount, ProgressSink* progress) {
    return BuildVoronoiDemSeamPolygons(m_records, polygons, largestPixelCount, medianPixelCount, progress);
}

int DemSeamlineImages::ReadImage(int index, double scale, cv::Mat& image, double geoTransform[6]) {
    // m_records is indexed directly; a null entry makes ReadDemSeamImage return 0, which fails
    // RoutePass.
    return ReadDemSeamImage(m_records[size_t(index)], scale, m_range, image, geoTransform);
}

// ---------------------------------------------------------------------------------------------
// The build

SeamlineBuild::SeamlineBuild(CKelvaroDoc* doc, SeamlineImageSet& images, double pixelSize,
                             const CCentralImagineryParams& centralImagery, ProgressSink* progress,
                             const int* abortFlag)
    : m_doc(doc),
      m_images(images),
      m_pixelSize(pixelSize),
      m_centralImagery(centralImagery),
      m_progress(progress),
      m_abortFlag(abortFlag) {}

SeamlineBuild::~SeamlineBuild() {
    DropDrawing();
}

// Safe to call repeatedly: the pointer is cleared after deletion, so the destructor after Finish
// or a failure deletes nothing twice.
void SeamlineBuild::DropDrawing() {
    if (m_drawing) {
        CadDelete(m_drawing);
        m_drawing = nullptr;
    }
}

// Messages are pumped before the flag is read, so an Abort handled by the pump is seen in this
// same check.
bool SeamlineBuild::PumpAborted() const {
    ZQT_PumpMessages();
    return Aborted();
}

void SeamlineBuild::SetPos(int pos) const {
    if (m_progress) {
        m_progress->SetPos(pos);
    }
}

// Without a document or its CAD the text is shown nowhere, but the result is still -2.
int SeamlineBuild::Fail(const QString& text) const {
    if (m_doc && m_doc->m_pCad) {
        CadCmdPrompt(m_doc->m_pCad, text.toUtf8().constData(), nullptr);
    }
    return kSeamlineBuildFailed;
}

int SeamlineBuild::WritePgon(SeamFileSet& polFiles, const QString& name, const CPgon& polygon) const {
    const kv::FailureCauseScope causes;
    return polFiles.Write(name, polygon) ? kSeamlineBuildDone : FailPgon(polFiles.PathOf(name));
}

int SeamlineBuild::FailPgon(const QString& path) const {
    return Fail(FailureLine(QStringLiteral("Unable to write %1").arg(QFileInfo(path).fileName()),
                            FileFailure(path, kv::FailureCause())));
}

QString SeamlineBuild::PolFolder() const {
    return QDir(m_projectFolder).filePath(QLatin1String(kSeamPolygonFolder));
}

QString SeamlineBuild::SmlFolder() const {
    return QDir(m_projectFolder).filePath(QLatin1String(m_images.Layer()));
}

int SeamlineBuild::Prepare() {
    // Checked here as well as in Run, since Prepare is public and can be called alone.
    if (!m_doc || m_doc->GetPathName().isEmpty()) {
        return kSeamlineProjectNotSaved;
    }
    m_projectFolder = QFileInfo(m_doc->GetPathName()).absolutePath();

    int64_t largest = 0, median = 0;
    // Besides the seam polygons, BuildPolygons yields the pixel counts that set the grid's scale
    // factor below.
    if (!m_images.BuildPolygons(m_polygons, largest, median, m_progress)) {
        return kSeamlineBuildFailed;
    }
    if (Aborted()) {
        return kSeamlineBuildAborted;
    }
    const vtkSmartPointer<vtkPointLocator> vertexIndex = BuildSeamVertexIndex(m_polygons);
    const std::vector<SeamlineImage>& images = m_images.Images();
    const int count = int(images.size());
    if (m_progress) {
        m_progress->SetRange(0, count);
    }

    QDir project(m_projectFolder);
    // Both folders exist before any file is written; mkpath also succeeds when a folder is already
    // there.
    for (const QString& folder : {SmlFolder(), PolFolder()}) {
        if (!project.mkpath(folder)) {
            return Fail(
                QStringLiteral("Unable to create the folder %1").arg(QDir::toNativeSeparators(folder)));
        }
    }

    // The working grid starts at the top-left corner of the images' extents in the drawing.
    double minX = std::numeric_limits<double>::max(), maxY = std::numeric_limits<double>::lowest();
    // Every image's pixel width enters the mean, but only images with a place in the drawing move
    // the grid's corner.
    double pixelSum = 0.0;
    for (const SeamlineImage& image : images) {
        pixelSum += image.pixelWidth;
        if (image.entity) {
            minX = std::min(minX, CadEntityGetLeft(image.entity));
            maxY = std::max(maxY, CadEntityGetTop(image.entity));
        }
    }
    m_meanPixelSize = pixelSum / count;

    SeamVertexImageLists vertexImages;
    // Any result but 1 fails the build without a line in the command line, since Fail is not
    // called.
    if (CollectVertexImages(m_polygons, vertexIndex, m_meanPixelSize, &m_segments, &vertexImages,
                            m_progress) != 1) {
        return kSeamlineBuildFailed;
    }
    // The grid is set last, from the corner found above, the requested pixel size and the scale
    // factor of the pixel counts.
    m_grid = SeamlineGrid{minX, maxY, m_pixelSize, SeamlineScaleFactorFor(largest, median)};
    return kSeamlineBuildDone;
}

int SeamlineBuild::RoutePass() {
    const std::vector<SeamlineImage>& images = m_images.Images();
    // The router takes the grid and segments left by Prepare, so RoutePass must follow it.
    SeamRouter router(m_grid, m_meanPixelSize, m_centralImagery, m_segments, m_images.Neighbours(),
                      m_abortFlag);
    // A 3 by 3 element widens the valid mask by one cell on every side, diagonals included.
    const cv::Mat element = cv::Mat::ones(3, 3, CV_8U);
    // The files of this build replace those of the last one together once all are written.
    SeamFileSet polFiles(PolFolder(), "pol");
    for (size_t j = 0; j < images.size(); ++j) {
        // The position is j before image j is read, within the range 0 ... count that Prepare set.
        SetPos(int(j));
        if (PumpAborted()) {
            return kSeamlineBuildAborted;
        }
        const SeamlineImage& image = images[j];
        cv::Mat a;
        double gt[6];
        if (!m_images.ReadImage(int(j), m_grid.scale, a, gt)) {
            return Fail(QStringLiteral("Unable to read %1").arg(image.name));
        }
        if (PumpAborted()) {
            return kSeamlineBuildAborted;
        }
        // An image without valid pixels still gets an empty polygon file, so that ReadBackPass
        // finds a file for every image.
        cv::Mat valid = SeamValidMask(a);
        if (cv::countNonZero(valid) == 0) {
            if (const int written = WritePgon(polFiles, image.name, CPgon()); written != kSeamlineBuildDone) {
                return written;
            }
            if (PumpAborted()) {
                return kSeamlineBuildAborted;
            }
            continue;
        }
        cv::dilate(valid, valid, element);
        std::vector<Wml::Point2> outline;
        // Any non-zero router result ends the pass and becomes the build's result unchanged.
        const int routed = router.RouteImage(int(j), a, valid, gt, outline);
        if (routed != 0) {
            return routed;
        }
        // An outline of fewer than three points makes no polygon, and no file is written for that
        // image here.
        if (outline.size() > 2) {
            const CPgon polygon(outline.data(), int(outline.size()));
            if (PumpAborted()) {
                return kSeamlineBuildAborted;
            }
            if (const int written = WritePgon(polFiles, image.name, polygon); written != kSeamlineBuildDone) {
                return written;
            }
        }
    }
    // The folder is shared by both kinds of images: the files an earlier build of either kind
    // left go, and nothing else.
    polFiles.DropEarlierFiles();
    const kv::FailureCauseScope causes;
    // failed starts as the polygon folder and is handed to Place; the failure line names whatever
    // path it holds afterwards.
    QString failed = PolFolder();
    return polFiles.Place(&failed) ? kSeamlineBuildDone : FailPgon(failed);
}

int SeamlineBuild::ReadBackPass() {
    const std::vector<SeamlineImage>& images = m_images.Images();
    // One empty region per image, at the image's index, before any file is read.
    m_regions.assign(images.size(), CPgon());
    for (size_t j = 0; j < images.size(); ++j) {
        SetPos(int(j));
        if (PumpAborted()) {
            return kSeamlineBuildAborted;
        }
        // Each region is read from the polygon folder under its image's name.
        const QString path = SeamPolygonFilePath(PolFolder(), images[j].name, "pol");
        if (!ReadPgonFile(path, m_regions[j])) {
            return Fail(QStringLiteral("Unable to read %1").arg(QDir::toNativeSeparators(path)));
        }
    }
    return kSeamlineBuildDone;
}

int SeamlineBuild::TrimPass() {
    const std::vector<SeamlineImage>& images = m_images.Images();
    // A drawing left from an earlier call is deleted before the new one is made.
    DropDrawing();
    m_drawing = CadCreate();
    CadLayer* layer = GetSeamlineLayer(m_drawing, m_images.Layer());
    // Without the layer the polylines get layer id 0.
    const int layerId = layer ? CadLayerGetID(layer) : 0;
    // The files of this build take their places together once all are written.
    SmlFiles smlFiles(SmlFolder());
    // Each region as the polygon operators return it, made once: a routed outline may cross itself,
    // and every operation would otherwise repair it again.
    std::vector<CPgon> repaired(images.size());
    std::vector<bool> isRepaired(images.size(), false);
    // Each region is repaired once, on first use, by subtracting an empty polygon so the operators
    // return it in their own form.
    auto repairedRegion = [&](size_t l) -> const CPgon& {
        if (!isRepaired[l]) {
            repaired[l] = m_regions[l] - CPgon();
            isRepaired[l] = true;
        }
        return repaired[l];
    };
    for (size_t j = 0; j < images.size(); ++j) {
        SetPos(int(j) + 1);
        if (PumpAborted()) {
            DropDrawing();
            return kSeamlineBuildAborted;
        }
        // A copy: m_regions[j] changes only at the end of this iteration, so later images see the
        // trimmed result while earlier checks saw the read-back one.
        CPgon region = m_regions[j];
        // An empty region drops the image's sml file and draws nothing; its region stays empty.
        if (region.GetNumContours() == 0) {
            smlFiles.Drop(images[j].name);
            continue;
        }
        // A region is trimmed by the regions of the later images as read back and by those of the
        // earlier ones as already trimmed, so that no two of them overlap.
        Wml::Point2 minCorner, maxCorner;
        region.GetBoundingBox(minCorner, maxCorner);
        bool trimmed = false;
        for (size_t l = 0; l < images.size(); ++l) {
            if (l == j) {
                continue;
            }
            const CPgon& other = m_regions[l];
            for (int c = 0; c < other.GetNumContours(); ++c) {
                Wml::Point2 lo, hi;
                if (other.GetBoundingBox(c, lo, hi) && BoxesMeet(minCorner, maxCorner, lo, hi)) {
                    // The first subtraction starts from the repaired region, later ones from the
                    // running result; slivers go after every subtraction, and only the first
                    // meeting contour of each other region triggers one.
                    region = WithoutSlivers((trimmed ? region : repairedRegion(j)) - repairedRegion(l));
                    trimmed = true;
                    break;
                }
            }
        }

        // Files and drawing take map coordinates; m_regions stays in working-grid cells.
        const CPgon map = SeamlineGridToMap(region, m_grid);
        // A non-zero Write ends the build with -2 and drops the drawing before Place, so none of
        // this build's sml files take their places.
        if (smlFiles.Write(images[j].name, map) != 0) {
            DropDrawing();
            return kSeamlineBuildFailed;
        }
        for (int c = 0; c < map.GetNumContours(); ++c) {
            // The vertex list is cleared before each contour, so every contour, holes included,
            // becomes its own polyline.
            CadClearVertices();
            for (const Wml::Point2& p : map.GetContour(c)) {
                CadAddVertex(p.X(), p.Y(), 0.0);
            }
            if (CadEntity* polyline = CadAddPolyline(m_drawing, 0, 1)) {
                CadEntityPutLayerID(polyline, layerId);
                // The user pointer leads from a polyline back to its image's record.
                CadEntityPutUserPtr(polyline, images[j].record);
            }
        }
        m_regions[j] = region;
        // An untrimmed region is still the read-back outline, so its cached repaired form, if
        // made, stays valid and is kept.
        if (trimmed) {
            repaired[j] = region;
            isRepaired[j] = true;
        }
    }
    if (smlFiles.Place() != 0) {
        DropDrawing();
        return kSeamlineBuildFailed;
    }
    return kSeamlineBuildDone;
}

int SeamlineBuild::Finish(CadDrawing** temporary) {
    // Ownership passes to the caller, and m_drawing is cleared so DropDrawing below leaves it
    // alone; without a handle the drawing is deleted.
    if (temporary) {
        *temporary = m_drawing;
        m_drawing = nullptr;
    }
    DropDrawing();
    SetPos(0);
    // Reached only after every pass succeeded, so a failed or aborted build leaves the document's
    // scale factor as it was.
    m_doc->SeamlineScaleFactor = m_grid.scale;
    return kSeamlineBuildDone;
}

int SeamlineBuild::Run(CadDrawing** temporary) {
    if (!m_doc || m_doc->GetPathName().isEmpty()) {
        return kSeamlineProjectNotSaved;
    }
    // The old drawing goes first, so after any failure *temporary holds none.
    if (temporary && *temporary) {
        CadDelete(*temporary);
        *temporary = nullptr;
    }
    // The passes run in this fixed order because each reads the state the one before it left.
    for (int (SeamlineBuild::*pass)() : {&SeamlineBuild::Prepare, &SeamlineBuild::RoutePass,
                                         &SeamlineBuild::ReadBackPass, &SeamlineBuild::TrimPass}) {
        const int result = (this->*pass)();
        if (result != kSeamlineBuildDone) {
            // Any failing pass also drops the drawing, whether or not it made one.
            DropDrawing();
            return result;
        }
    }
    return Finish(temporary);
}

namespace {

template <class Set, class Record>
int BuildSeamlines(CKelvaroDoc* doc, const std::vector<Record*>& images, CadDrawing** temporary,
                   double pixelSize, const CCentralImagineryParams& centralImagery, ProgressSink* progress,
                   const int* abortFlag) {
    // The set and the build live only for this call; the build keeps a reference to the set.
    Set set(images);
    SeamlineBuild build(doc, set, pixelSize, centralImagery, progress, abortFlag);
    return build.Run(temporary);
}

}  // namespace

int BuildOrthoSeamlines(CKelvaroDoc* doc, const std::vector<COrtho*>& images, CadDrawing** temporary,
                        double pixelSize, CCentralImagineryParams centralImagery, ProgressSink* progress,
                        const int* abortFlag) {
    return BuildSeamlines<OrthoSeamlineImages>(doc, images, temporary, pixelSize, centralImagery, progress,
                                               abortFlag);
}

int BuildDemSeamlines(CKelvaroDoc* doc, const std::vector<CDEM*>& images, CadDrawing** temporary,
                      double pixelSize, CCentralImagineryParams centralImagery, ProgressSink* progress,
                      const int* abortFlag) {
    return BuildSeamlines<DemSeamlineImages>(doc, images, temporary, pixelSize, centralImagery, progress,
                                             abortFlag);
}
