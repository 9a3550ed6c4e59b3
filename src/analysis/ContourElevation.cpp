/*
 * Gives one elevation to the DEM cells inside a polygon through an undo record.
 * SetContourElevation takes the polygon's bounding box and turns it into a window of grid cells
 * with ContourCellWindow. CornersInside then finds the covered cells in that window, and the grid
 * is loaded if needed. An undo record is built from a border-padded mask and the stored form of
 * the elevation, and the DEM is marked modified and redrawn. The result enum tells which stage
 * stopped the edit.
 */
#include "analysis/ContourElevation.h"

#include <algorithm>
#include <cmath>

#include "demtools/EntityElevation.h"
#include "document/KelvaroDoc.h"
#include "document/undo/DemUndoRound.h"
#include "platform/cad/Cad.h"
#include "platform/tools/ProgressSink.h"
#include "raster/DEM.h"

namespace {

// First and last cell of one axis from the quotients of the box's two ends.
void AxisCells(double qa, double qb, int count, int& first, int& last) {
    const double lo = std::min(qa, qb);
    const double hi = std::max(qa, qb);
    const double maxIndex = count - 1;
    first = int(std::clamp(std::trunc(lo), 0.0, maxIndex));
    // The last cell is the one after the upper end's cell, clamped. Quotients 2.4 and 5.7 on an
    // axis of 10 cells give first 2 and last 6; an upper end below zero gives cell 0.
    last = int(std::clamp(hi < 0.0 ? 0.0 : std::trunc(hi) + 1.0, 0.0, maxIndex));
}

}  // namespace

cv::Rect ContourCellWindow(const double* gt, int width, int height, const Wml::Point2& minCorner,
                           const Wml::Point2& maxCorner) {
    // Writing the test as !(x != 0) also rejects NaN pixel sizes.
    if (!gt || width <= 0 || height <= 0 || !(gt[1] != 0.0) || !(gt[5] != 0.0))
        return cv::Rect();
    for (double v : {minCorner.X(), minCorner.Y(), maxCorner.X(), maxCorner.Y()})
        if (!std::isfinite(v))
            return cv::Rect();
    int c0, c1, r0, r1;
    AxisCells((minCorner.X() - gt[0]) / gt[1], (maxCorner.X() - gt[0]) / gt[1], width, c0, c1);
    // Rows take maxCorner's Y first because a negative gt[5] makes a higher Y a smaller row.
    // AxisCells orders the two quotients, so either sign gives the same window.
    AxisCells((maxCorner.Y() - gt[3]) / gt[5], (minCorner.Y() - gt[3]) / gt[5], height, r0, r1);
    if (c1 < c0 || r1 < r0)
        return cv::Rect();
    return cv::Rect(c0, r0, c1 - c0 + 1, r1 - r0 + 1);
}

ContourEditResult SetContourElevation(CKelvaroDoc* doc, CDEM* dem, const std::vector<Wml::Point2>& polygon,
                                      double elevation, ProgressSink* progress, int* cells) {
    if (cells)
        *cells = 0;
    // A null DEM, fewer than three vertices or a non-finite elevation are refused before any grid
    // work.
    if (!dem || polygon.size() < 3 || !std::isfinite(elevation))
        return ContourEditResult::BadInput;
    const CPgon area(polygon.data(), int(polygon.size()));
    Wml::Point2 lo, hi;
    if (!area.GetBoundingBox(0, lo, hi))
        return ContourEditResult::BadInput;
    const cv::Rect window = ContourCellWindow(dem->m_geoTransform, dem->Width(), dem->Height(), lo, hi);
    if (window.empty())
        return ContourEditResult::NoCells;
    const cv::Mat inside = CornersInside(area, dem->m_geoTransform, window);
    const int count = cv::countNonZero(inside);
    if (count == 0)
        return ContourEditResult::NoCells;

    // The grid is loaded only once a non-empty set of cells is known, so a polygon off the DEM
    // never causes loading.
    if (dem->m_grid.empty()) {
        if (progress)
            progress->SetCaption(QStringLiteral("Preparing DEM to edit..."));
        if (!dem->LoadData(progress) || dem->m_grid.empty())
            return ContourEditResult::NotLoaded;
    }
    // A loaded grid must be single-channel float and match the DEM's size, because the window was
    // computed from Width and Height.
    if (dem->m_grid.type() != CV_32FC1 || dem->m_grid.cols != dem->Width() ||
        dem->m_grid.rows != dem->Height())
        return ContourEditResult::NotLoaded;

    // The undo record's mask covers the grid with a border of one cell.
    cv::Mat mask = cv::Mat::zeros(dem->m_grid.rows + 2, dem->m_grid.cols + 2, CV_8UC1);
    // Offsetting the window by one cell places the inside cells within the padded mask.
    inside.copyTo(mask(window + cv::Point(1, 1)));
    if (progress)
        progress->SetCaption(QStringLiteral("Generate UNDO..."));
    // m_busy is 1 only while the undo record is built.
    dem->m_busy = 1;
    // The height the DEM's file will hold, for the grid and the record alike.
    const CUndoDEM record(dem, doc, mask, window, dem->StoredHeight(float(elevation)), progress);
    dem->m_busy = 0;
    if (!record.IsValid())
        return ContourEditResult::NotSaved;
    if (doc) {
        // With a document, the record goes onto its history as an undo round of one record.
        DemUndoRound round;
        round.Add(record);
        doc->PushDemUndoRound(round);
    } else {
        // No history to keep the record: its file would be left behind.
        record.DeleteFile();
    }
    dem->m_modified = 1;
    dem->ReleaseDisplayCache();
    if (doc) {
        if (QWidget* window = CadGetWindow(doc->m_pCad))
            CadWndRedraw(window);
    }
    // cells stays 0 on every early return; only Done reports the count.
    if (cells)
        *cells = count;
    return ContourEditResult::Done;
}
