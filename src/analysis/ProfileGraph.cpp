/*
 * Turns a DEM and a plan line into the profile graph and reads the graph back. SampleProfile walks
 * the line's segments, reads an elevation at each step, and collects the pieces with data and
 * their ranges. DrawProfileGraph draws those pieces, stretched in height by the Z scale, with
 * rules, labels and the reference line. CutProfile, PointAtDistance and ReadoutAt serve the
 * dialog's mouse handlers: a graph x is cut against the drawn pieces, mapped back to a plan point
 * by the same distance along the line, and its height turned into readout text.
 */
#include "analysis/ProfileGraph.h"

#include <algorithm>
#include <cmath>

#include "analysis/Lattice.h"
#include "platform/cad/Cad.h"
#include "platform/tools/GdalFailures.h"
#include "raster/DEM.h"
#include "raster/RasterIO.h"

namespace {

// Rules every fifth of the range: six from the low end to the high end, counted rather than
// stepped so that rounding neither drops the last nor adds one; one rule when the range is empty.
int RuleCount(double span) {
    return span > 0.0 ? 6 : 1;
}

// A line at z 0 in the given colour, on the drawing's current layer; null when the engine could
// not add it.
CadEntity* AddRule(CadDrawing* drawing, double x1, double y1, double x2, double y2, int colour) {
    CadEntity* line = CadAddLine(drawing, x1, y1, 0.0, x2, y2, 0.0);
    if (line) {
        CadEntityPutColor(line, colour);
    }
    return line;
}

// A label showing the value to three decimals, in the foreground colour, with the given alignment
// and height.
void AddLabel(CadDrawing* drawing, double value, double x, double y, int align, double height) {
    if (CadEntity* text =
            CadAddText(drawing, QString::asprintf("%.3lf", value).toUtf8().constData(), x, y, 0.0)) {
        CadTextPutAlign(text, align);
        CadTextPutHeight(text, height);
        CadEntityPutColor(text, CAD_COLOR_FOREGROUND);
    }
}

}  // namespace

ProfileSection SampleProfile(CDEM& dem, const std::vector<Wml::Point3>& line, double step,
                             bool breakOnNoData) {
    ProfileSection section;
    // A step that is zero, negative or NaN, or a line of fewer than two vertices, gives an empty
    // section with no pieces.
    if (!(step > 0.0) || line.size() < 2) {
        return section;
    }
    std::vector<Wml::Point2> piece;
    // Both live for the whole sampling; after each elevation read the watch is asked whether the
    // read failed.
    const kv::QuietReadFailures quiet;
    const kv::GdalFailureWatch watch;
    // Returns false only when a read failed, which ends the sampling; a no-data sample is skipped
    // and returns true.
    auto sample = [&](double distance, const Wml::Point2& at) {
        const double z = dem.GetElevation(at.X(), at.Y());
        if (watch.Failed()) {
            section.stoppedAt = distance;
            section.readFailure = kv::ReadFailureText(watch);
            return false;
        }
        if (z == kNoData) {
            // With the break, a no-data sample closes the current piece, so the graph shows a gap;
            // without it, the curve joins the samples on either side.
            if (breakOnNoData && !piece.empty()) {
                section.pieces.push_back(std::move(piece));
                piece.clear();
            }
            return true;
        }
        // The first sample with data sets all four ranges, so they never include the 0.0 defaults.
        if (section.empty) {
            section.minDistance = section.maxDistance = distance;
            section.minElevation = section.maxElevation = z;
            section.empty = false;
        }
        section.minDistance = std::min(section.minDistance, distance);
        section.maxDistance = std::max(section.maxDistance, distance);
        section.minElevation = std::min(section.minElevation, z);
        section.maxElevation = std::max(section.maxElevation, z);
        piece.emplace_back(distance, z);
        return true;
    };

    double offset = 0.0;
    bool sampledBefore = false;
    // The walk also ends as soon as a read failure has been recorded.
    for (size_t i = 0; i + 1 < line.size() && !section.stoppedAt; ++i) {
        const Wml::Point2 p(line[i].X(), line[i].Y());
        const Wml::Point2 q(line[i + 1].X(), line[i + 1].Y());
        Wml::Vector2 u = q - p;
        const double length = u.Normalize();
        // A segment of no length is skipped without moving the offset or marking its start as
        // sampled.
        if (!(length > 0.0)) {
            continue;
        }
        const long long count = LatticeCount(0.0, length, step);
        // The segment's start is the previous segment's end, sampled already.
        bool read = true;
        for (long long k = sampledBefore ? 1 : 0; k < count && read; ++k) {
            const double s = double(k) * step;
            read = sample(offset + s, p + s * u);
        }
        // Example: a length of 10 and a step of 3 with a count of 4 give samples at 0, 3, 6 and 9;
        // last is then 9, so the end is sampled at 10, and the next segment starts from k = 1.
        const double last = double(count - 1) * step;
        // offset now holds the distance of this segment's end along the whole line.
        offset += length;
        if (read && length > last) {
            sample(offset, q);
        }
        sampledBefore = true;
    }
    // The last piece is kept even though no break closed it.
    if (!piece.empty()) {
        section.pieces.push_back(std::move(piece));
    }
    return section;
}

void DrawProfileGraph(CadDrawing* drawing, CadLayer* layer, const ProfileSection& section, double reference,
                      double zScale) {
    const int layerId = CadLayerGetID(layer);
    for (const std::vector<Wml::Point2>& piece : section.pieces) {
        CadClearVertices();
        for (const Wml::Point2& v : piece) {
            CadAddVertex(v.X(), v.Y() * zScale, 0.0);
        }
        if (CadEntity* polyline = CadAddPolyline(drawing, 0, 0)) {
            CadEntityPutLayerID(polyline, layerId);
        }
    }
    CadClearVertices();

    const double dmin = section.minDistance, dmax = section.maxDistance;
    const double zmin = section.minElevation, zmax = section.maxElevation;
    // Example: distances 0 to 500 and elevations 100 to 200 at Z scale 2 give rules every 100 in
    // distance and every 20 in elevation. The horizontal rules are drawn at graph heights 200, 240
    // and so on up to 400, with labels 4 units high.
    const double w = dmax - dmin, h = zmax - zmin;
    const double xs = w / 5.0, zs = h / 5.0;
    const double textHeight = zs / 10.0 * zScale;

    // top ends as the elevation of the last horizontal rule, which is how high the vertical rules
    // reach.
    double top = zmin;
    const int horizontal = RuleCount(h);
    for (int i = 0; i < horizontal; ++i) {
        const double e = zmin + i * zs;
        // Rules overhang the range by a hundredth of its width on each side; their colour
        // alternates between indices 252 and 4.
        AddRule(drawing, dmin - w / 100.0, e * zScale, dmax + w / 100.0, e * zScale, i % 2 ? 4 : 252);
        // Labels sit just left of the overhang, right-aligned and centred on their rule.
        AddLabel(drawing, e, dmin - w / 99.0, e * zScale, CAD_TA_RIGHT_MIDDLE, textHeight);
        top = e;
    }
    const int vertical = RuleCount(w);
    for (int i = 0; i < vertical; ++i) {
        const double x = dmin + i * xs;
        AddRule(drawing, x, (zmin - h / 100.0) * zScale, x, (top + h / 100.0) * zScale, 251);
    }
    // The reference line, red and heavier, spans the same width; its label sits past its right
    // end.
    if (CadEntity* line = AddRule(drawing, dmin - w / 100.0, reference * zScale, dmax + w / 100.0,
                                  reference * zScale, CAD_COLOR_RED)) {
        CadEntityPutLineWeight(line, 30);
    }
    AddLabel(drawing, reference, dmax + w / 99.0, reference * zScale, CAD_TA_LEFT_BOTTOM, textHeight);
}

std::optional<Wml::Point2> PointAtDistance(const std::vector<Wml::Point3>& line, double distance) {
    double sum = 0.0;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const Wml::Point2 p(line[i].X(), line[i].Y());
        const Wml::Point2 q(line[i + 1].X(), line[i + 1].Y());
        const double length = (q - p).Length();
        if (!(length > 0.0)) {
            continue;
        }
        sum += length;
        // Example: segments of 10 and 20 and a distance of 15. The first sum, 10, falls short; the
        // second reaches 30, and the point lies 15 back from the second end, 5 along the second
        // segment. A distance below zero gives a point on the first segment's line before the
        // first vertex.
        if (sum >= distance) {
            return q - (sum - distance) * (q - p) / length;
        }
    }
    return std::nullopt;
}

std::optional<Wml::Point2> CutProfile(CadLayer* layer, double x, double top, double bottom) {
    for (CadEntity* e = CadLayerGetFirstEntity(layer); e; e = CadLayerGetNextEntity(layer, e)) {
        if (CadEntityGetType(e) != CAD_ENT_POLYLINE || CadPlineGetClosed(e)) {
            continue;
        }
        double cx = 0.0, cy = 0.0;
        // The vertical runs 100 units past the view at both ends, so a curve just outside the view
        // is still cut; the first open polyline of the layer that it meets wins.
        if (CadPlineGetInterPoint(e, x, top + 100.0, x, bottom - 100.0, &cx, &cy)) {
            return Wml::Point2(cx, cy);
        }
    }
    return std::nullopt;
}

ProfileReadout ReadoutAt(double y, double zScale, double reference) {
    ProfileReadout readout;
    // Dividing by the Z scale undoes the stretch: y 400 at scale 2 is 200, and against a reference
    // of 150 the relative Z is 50, not below.
    const double absolute = y / zScale;
    const QString absoluteText = QString::asprintf("%.3lf", absolute);
    readout.absolute = QStringLiteral("Absolute Z: %1").arg(absoluteText);
    readout.relative =
        QStringLiteral("Relative Z: %1")
            .arg(reference != -9999.0 ? QString::asprintf("%.3lf", absolute - reference) : absoluteText);
    // Then below is still computed against -9999, so it is false for any elevation above that.
    readout.below = absolute - reference < 0.0;
    return readout;
}
