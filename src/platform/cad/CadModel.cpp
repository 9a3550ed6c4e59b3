// The drawing model: drawings, layers, entities, blocks, selection and the geometry queries on
// them. Entities are owned by their drawing for its whole life; erasing flags them and a purge
// unlinks them, so handles the program keeps never dangle.
#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/cad/CadInternal.h"

namespace cad {

// Holds the drawing model behind the engine's C-style API. Each drawing owns its entities, layers
// and blocks in owning lists, while lists of raw pointers (order, layers, blocks, selection) say
// which of them are live. Geometry is derived on demand: EnsureGeometry fills an entity's outline
// and box from its defining data, and a grid index built from those boxes answers the area queries
// used by polygon selection. Geometry edits bump the drawing's version, so IndexOf rebuilds the
// index unless TouchEntity can list a few changed entities beside it; look-only edits use
// TouchLook or set dirty and keep the index. Outline entities take their vertices from a shared
// pending list filled by CadAddVertex calls beforehand, and one process-wide clipboard keeps
// copies in an unregistered drawing.
void FireEntErase(CadDrawing* d, CadEntity* e);  // CadEvents.cpp

namespace {

// The list that CadAddVertex and CadAddVertices fill and TakePending empties; it is a single
// static shared by all drawings, so the vertices for one entity are added and consumed before the
// next add call takes them.
std::vector<Vec3>& PendingVertices() {
    static std::vector<Vec3> v;
    return v;
}

constexpr double kPi = 3.14159265358979323846;

// The engine's colour table: the classic seven, greys, then hue rows of varied value and
// saturation, then a grey ramp.
const std::vector<uint32_t>& ColourTable() {
    // Built once, on the first call, by the lambda; C++ runs the initialisation of a
    // function-local static only once, even when first calls race.
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256, 0);
        // Packs red into the low byte, green into the next and blue into the third: rgb(255, 0, 0)
        // is 0x0000FF. CadColorSeek unpacks colours the same way.
        auto rgb = [](int r, int g, int b) { return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16); };
        t[0] = rgb(255, 255, 255);
        t[1] = rgb(255, 0, 0);
        t[2] = rgb(255, 255, 0);
        t[3] = rgb(0, 255, 0);
        t[4] = rgb(0, 255, 255);
        t[5] = rgb(0, 0, 255);
        t[6] = rgb(255, 0, 255);
        t[7] = rgb(255, 255, 255);
        t[8] = rgb(128, 128, 128);
        t[9] = rgb(192, 192, 192);
        // Indices 10 to 249 form 24 hue rows of ten entries. The hue steps 15 degrees per row;
        // within a row each pair of entries shares one value from vals, the first fully saturated
        // and the second at 127. Example: i = 23 gives hue 15, k = 3, value 204 and saturation
        // 127.
        for (int i = 10; i < 250; ++i) {
            int hue = ((i - 10) / 10) * 15;
            int k = (i - 10) % 10;
            static const int vals[5] = {255, 204, 153, 127, 76};
            int v = vals[k / 2];
            int s = (k % 2 == 0) ? 255 : 127;
            // QColor::fromHsv takes the hue in degrees and saturation and value in 0..255.
            QColor c = QColor::fromHsv(hue, s, v);
            t[i] = rgb(c.red(), c.green(), c.blue());
        }
        // Indices 250 to 255 are the six greys, darkest first.
        static const int greys[6] = {51, 80, 105, 130, 190, 255};
        for (int i = 0; i < 6; ++i)
            t[250 + i] = rgb(greys[i], greys[i], greys[i]);
        return t;
    }();
    return table;
}

}  // namespace

// Overwrites out in both branches. Fewer than three points pass through unchanged, with the first
// added again when closed. Otherwise each side contributes kCurveSteps points, starting with its
// own vertex, and the last vertex (the first, when closed) ends the list, so out holds sides *
// kCurveSteps + 1 points.
void AppendCatmullRom(std::vector<Vec3>& out, const std::vector<Vec3>& p, bool closed) {
    const size_t n = p.size();
    if (n < 3) {
        out = p;
        if (closed && n > 0)
            out.push_back(p[0]);
        return;
    }
    // An open curve through n vertices has n - 1 sides; a closed one adds the side from the last
    // vertex back to the first.
    const size_t sides = closed ? n : n - 1;
    out.clear();
    out.reserve(sides * kCurveSteps + 1);
    CurveSide side;
    for (size_t i = 0; i < sides; ++i) {
        const Vec3* q[4];
        // CurveSidePoints fills q with pointers to the four vertices that shape side i; Set then
        // prepares the side so At(k) yields its k-th point.
        CurveSidePoints(p, closed, i, q);
        side.Set(*q[0], *q[1], *q[2], *q[3]);
        for (int k = 0; k < kCurveSteps; ++k)
            out.push_back(side.At(k));
    }
    out.push_back(closed ? p[0] : p[n - 1]);
}

// Samples an ellipse arc centred at c, with radii rx and ry and rotated by rot, starting at
// parameter a0 and running across the normalised sweep. It produces n + 1 points, with n at least
// 8 and 96 for a full turn, and every point takes c's z.
void ArcPoints(std::vector<Vec3>& out, const Vec3& c, double rx, double ry, double rot, double a0,
               double a1) {
    // Angles from files can be of any size: bring the sweep into (0, 2 pi] without looping.
    double sweep = std::isfinite(a1 - a0) ? std::fmod(a1 - a0, 2 * kPi) : 2 * kPi;
    // fmod keeps the sign of a1 - a0, so a backward sweep comes out negative and gets one turn
    // added: a0 = 0 and a1 = -pi/2 give 3pi/2. A difference of a whole number of turns, zero
    // included, gives 0 and so becomes a full circle.
    if (sweep <= 0) {
        sweep += 2 * kPi;
    }
    // A last guard that keeps the sweep inside (0, 2pi] whatever the arithmetic above produced.
    if (sweep <= 0 || sweep > 2 * kPi) {
        sweep = 2 * kPi;
    }
    // Example: a 3pi/2 sweep gives ceil(0.75 * 96) = 72 steps and 73 points; a sweep of 0.1 rad
    // would give 2 steps and is raised to 8.
    int n = std::max(8, int(std::ceil(sweep / (2 * kPi) * 96)));
    double cr = std::cos(rot), sr = std::sin(rot);
    out.clear();
    out.reserve(size_t(n) + 1);
    for (int i = 0; i <= n; ++i) {
        // a0 is not normalised: the points start at whatever angle was given.
        double a = a0 + sweep * i / n;
        double x = rx * std::cos(a), y = ry * std::sin(a);
        out.push_back({c.x + x * cr - y * sr, c.y + x * sr + y * cr, c.z});
    }
}

namespace {

// Squared distance from (px, py) to segment ab in the xy plane. t is the projection parameter
// clamped to the segment, so a point beyond an end measures to that end, and a zero-length segment
// measures to a. Callers take one square root at the end.
double SegDist2(double px, double py, const Vec3& a, const Vec3& b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    double qx = a.x + t * dx - px, qy = a.y + t * dy - py;
    return qx * qx + qy * qy;
}

// Even-odd test: inside flips for each edge that a ray running right from (x, y) crosses. Works on
// any indexable ring, such as a vector or an OutlineReader. The ring closes itself from its last
// point to its first, so the first point need not be repeated; an empty ring is outside.
template <typename Ring>
bool PointInRing(const Ring& r, double x, double y) {
    bool inside = false;
    const size_t n = r.size();
    if (n == 0)
        return false;
    Vec3 b = r[n - 1];
    for (size_t i = 0; i < n; ++i) {
        const Vec3 a = r[i];
        // The first test requires a.y and b.y to differ, so the division in the second never
        // divides by zero. The strict comparison on y counts a vertex shared by two edges only
        // once.
        if (((a.y > y) != (b.y > y)) && (x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x))
            inside = !inside;
        b = a;
    }
    return inside;
}

}  // namespace

// A null pointer gives an empty QString rather than reading memory.
QString ToQ(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

// Copies s into a caller's buffer, writing at most size - 1 bytes plus a terminator, and always
// returns the full length so the caller can size its buffer. Example: "layer" into size 3 writes
// "la" and returns 5; a null buffer or size 0 writes nothing and returns 5.
int CopyOut(const std::string& s, char* buffer, int size) {
    if (!buffer || size <= 0)
        return int(s.size());
    size_t n = std::min(s.size(), size_t(size - 1));
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return int(s.size());
}

// Linked and not flagged erased; purged or replaced entities are unlinked, so they are not alive
// even if never erased.
bool Alive(const CadEntity* e) {
    return e && e->linked && !e->erased;
}

// Searches the drawing's layer list by id each call; null when the entity has no drawing or its
// layer has left the list.
CadLayer* LayerOf(const CadEntity* e) {
    if (!e || !e->drawing)
        return nullptr;
    for (CadLayer* l : e->drawing->layers)
        if (l->id == e->layerId)
            return l;
    return nullptr;
}

// An entity whose layer cannot be found still counts as shown; a deleted layer hides its entities
// even before they are purged.
bool EntityShown(const CadEntity* e) {
    if (!Alive(e) || !e->visible)
        return false;
    CadLayer* l = LayerOf(e);
    return !l || (l->visible && !l->deleted);
}

// Also bumps version, so the next IndexOf rebuilds the spatial index; for changes to many entities
// or to the order at once.
void Touch(CadDrawing* d) {
    if (!d)
        return;
    d->dirty = true;
    ++d->version;
    NotifyRepaint(d);
}

// For a change to one entity's geometry. If the index matched the version before the bump and
// AddChanged accepts the entity, indexVersion moves up with the version, so the index stays in use
// and the entity is found through the changed list instead of a rebuild. An index that was already
// stale stays stale.
void TouchEntity(CadEntity* e) {
    CadDrawing* d = e->drawing;
    if (!d)
        return;
    const bool indexValid = d->indexVersion == d->version;
    d->dirty = true;
    ++d->version;
    if (indexValid && d->index.AddChanged(e))
        d->indexVersion = d->version;
    NotifyRepaint(d);
}

// For changes that move no geometry, such as names, colours or layer flags: there is no version
// bump, so the index is kept.
void TouchLook(CadDrawing* d) {
    if (!d)
        return;
    d->dirty = true;
    NotifyRepaint(d);
}

// Text box corners (model) for the given text entity: width estimated from the glyph count.
static void TextCorners(const CadEntity* e, Vec3 out[4]) {
    // A height of zero or less falls back to 1. The width is 0.6 of the height for each UTF-16
    // unit of the text, at least one: "AB" at height 2 is 2.4 wide.
    double h = e->p[0] > 0 ? e->p[0] : 1.0;
    double w = h * 0.6 * std::max<size_t>(1, QString::fromStdString(e->text).size());
    double ox = 0, oy = 0;
    // ival holds the alignment; ox and oy move the box's lower-left corner relative to the
    // insertion point before rotation. Any value not listed leaves that corner at the insertion
    // point.
    switch (e->ival) {
        case CAD_TA_CENTER_BASE:
            ox = -w / 2;
            break;
        case CAD_TA_RIGHT_BASE:
            ox = -w;
            break;
        case CAD_TA_LEFT_BOTTOM:
            oy = 0;
            break;
        case CAD_TA_LEFT_MIDDLE:
            oy = -h / 2;
            break;
        case CAD_TA_LEFT_TOP:
            oy = -h;
            break;
        case CAD_TA_CENTER_MIDDLE:
            ox = -w / 2, oy = -h / 2;
            break;
        case CAD_TA_CENTER_BOTTOM:
            ox = -w / 2;
            break;
        case CAD_TA_CENTER_TOP:
            ox = -w / 2, oy = -h;
            break;
        case CAD_TA_RIGHT_BOTTOM:
            ox = -w;
            break;
        case CAD_TA_RIGHT_MIDDLE:
            ox = -w, oy = -h / 2;
            break;
        case CAD_TA_RIGHT_TOP:
            ox = -w, oy = -h;
            break;
        default:
            break;
    }
    // p[1] is the angle in radians, turned about pts[0]. The corners run counter-clockwise from
    // the lower left, all at the insertion point's z.
    double c = std::cos(e->p[1]), s = std::sin(e->p[1]);
    const double xs[4] = {ox, ox + w, ox + w, ox}, ys[4] = {oy, oy, oy + h, oy + h};
    for (int i = 0; i < 4; ++i)
        out[i] = {e->pts[0].x + xs[i] * c - ys[i] * s, e->pts[0].y + xs[i] * s + ys[i] * c, e->pts[0].z};
}

namespace {

// The extents of a run of vertices, their reach and the longest step from each to the next along
// x and y (the last one's step to `end`); near stays true while every vertex lies within any
// drawing's reach.
struct VertexSpread {
    // size starts at 1, so the margin CurveBox derives from it is never below 1e-12.
    double l, b, r, t, size = 1, stepX = 0, stepY = 0;
    // A NaN coordinate also fails the comparison in Take, so it clears near as well.
    bool near = true;
    // The first vertex seeds the extents; Take must still be called for it to record its step.
    explicit VertexSpread(const Vec3& first) : l(first.x), b(first.y), r(first.x), t(first.y) {}
    // Widens the extents to v and records its step to next; size keeps the largest absolute
    // coordinate seen.
    void Take(const Vec3& v, const Vec3& next) {
        const bool inReach = std::fabs(v.x) < 1e300 && std::fabs(v.y) < 1e300;
        near = near && inReach;
        l = std::min(l, v.x);
        r = std::max(r, v.x);
        b = std::min(b, v.y);
        t = std::max(t, v.y);
        size = std::max(size, std::max(std::fabs(v.x), std::fabs(v.y)));
        stepX = std::max(stepX, std::fabs(next.x - v.x));
        stepY = std::max(stepY, std::fabs(next.y - v.y));
    }
    // Merges a spread taken over other vertices; the result is as if one spread had taken them
    // all.
    void Join(const VertexSpread& o) {
        near &= o.near;
        l = std::min(l, o.l);
        r = std::max(r, o.r);
        b = std::min(b, o.b);
        t = std::max(t, o.t);
        size = std::max(size, o.size);
        stepX = std::max(stepX, o.stepX);
        stepY = std::max(stepY, o.stepY);
    }
};

// The extents of the points of the smooth curve through p (at least three), the same as those of
// every point read from its outline. Each side's first point is its defining vertex, and its
// other points lie within 4/27 of the two tangents' lengths of the span between its vertices
// (the Hermite form of the side): a side within the vertices' extents by that much needs no point
// evaluated.
Box CurveBox(const std::vector<Vec3>& p, bool closed) {
    // The vertices' spread, the even and the odd ones apart so that the two chains of minima and
    // maxima run side by side. An open curve's ends repeat their vertex: no step from the last to
    // the first.
    const size_t n = p.size();
    // The vertex the last one steps to: the first vertex for a closed curve, and itself for an
    // open one, a step of zero.
    const Vec3& end = p[closed ? 0 : n - 1];
    // Both start at p[0], so odd counts p[0] in its extents too; this is harmless because even
    // takes it anyway.
    VertexSpread even(p[0]), odd(p[0]);
    size_t i = 0;
    // Each pass takes an even vertex into one spread and the following odd one into the other,
    // each with its step to the next vertex. The loop stops while fewer than three vertices
    // remain, leaving the tail to the next loop.
    for (; i + 2 < n; i += 2) {
        // A GCC and Clang builtin hinting that memory about 48 vertices ahead will be read soon;
        // the min keeps the address inside the vector.
        __builtin_prefetch(p.data() + std::min(i + 48, n - 1));
        even.Take(p[i], p[i + 1]);
        odd.Take(p[i + 1], p[i + 2]);
    }
    // The remaining one or two vertices; the very last one steps to end.
    for (; i < n; ++i)
        even.Take(p[i], i + 1 < n ? p[i + 1] : end);
    even.Join(odd);
    // Points beyond any drawing's reach are placed where the curve's arithmetic puts them.
    if (!even.near)
        return Box();
    // Box takes left, bottom, right and top in that order: the vertices' extents, which the sides
    // are then tested against.
    Box box{even.l, even.b, even.r, even.t};
    const double size = even.size, stepX = even.stepX, stepY = even.stepY;
    // A margin far above the rounding of the points' evaluation.
    const double margin = 1e-12 * size;
    // A side spans at most two steps each way, so its points lie within 0.3 of the longest step
    // of its vertices: a side whose two vertices lie that far inside the extents stays within
    // them without its neighbours looked at.
    const double innerL = box.l + 0.31 * stepX + 2 * margin, innerR = box.r - 0.31 * stepX - 2 * margin,
                 innerB = box.b + 0.31 * stepY + 2 * margin, innerT = box.t - 0.31 * stepY - 2 * margin;
    // Tests against the shrunk box. If the box is narrower than the margins, innerL exceeds innerR
    // and no vertex counts as inside, so every side goes on to the finer test below.
    const auto inside = [&](const Vec3& v) {
        return v.x >= innerL && v.x <= innerR && v.y >= innerB && v.y <= innerT;
    };
    // here carries the previous side's end-vertex test forward, so each vertex is tested once.
    const size_t sides = closed ? n : n - 1;
    CurveSide at;
    bool here = inside(p[0]);
    for (size_t s = 0; s < sides; ++s) {
        // A side ends at the next vertex, wrapping to p[0] for a closed curve's last side.
        const bool there = inside(p[s + 1 < n ? s + 1 : 0]), within = here && there;
        here = there;
        if (within)
            continue;
        const Vec3* q[4];
        CurveSidePoints(p, closed, s, q);
        // 0.15 above 4/27.
        const double bx = 0.15 * (std::fabs(q[2]->x - q[0]->x) + std::fabs(q[3]->x - q[1]->x)) * 0.5;
        const double by = 0.15 * (std::fabs(q[2]->y - q[0]->y) + std::fabs(q[3]->y - q[1]->y)) * 0.5;
        // The bounds of the side's end vertices q[1] and q[2], widened by bx and by (averages of
        // the spans q[2] - q[0] and q[3] - q[1] that shape its tangents); when these bounds fit
        // inside the box, no point of the side can push the box out.
        const double sl = std::min(q[1]->x, q[2]->x) - bx - margin,
                     sr = std::max(q[1]->x, q[2]->x) + bx + margin;
        const double sb = std::min(q[1]->y, q[2]->y) - by - margin,
                     st = std::max(q[1]->y, q[2]->y) + by + margin;
        if (box.l <= sl && sr <= box.r && box.b <= sb && st <= box.t)
            continue;
        // Only here are a side's points evaluated. k starts at 1 because point 0 is the side's own
        // vertex, which is already in the box.
        at.Set(*q[0], *q[1], *q[2], *q[3]);
        for (int k = 1; k < kCurveSteps; ++k)
            box.Add(at.x[k], at.y[k]);
    }
    return box;
}

}  // namespace

// Rebuilds outline and box from the defining data once per invalidation. cacheValid is set first,
// so a call made while the cache is being filled returns at once.
void EnsureGeometry(CadEntity* e) {
    if (e->cacheValid)
        return;
    e->cacheValid = true;
    e->detail.clear();
    e->box = Box();
    e->outline.Own();
    switch (e->type) {
        case CAD_ENT_POINT:
        case CAD_ENT_LINE:
        case CAD_ENT_POLYGON:
        case CAD_ENT_DIMENSION:
            // These types draw straight through their defining vertices, so the outline reads pts
            // through a pointer rather than holding points of its own.
            e->outline.UseDefining(&e->pts);
            break;
        case CAD_ENT_POLYLINE:
        case CAD_ENT_SPLINE:
        case CAD_ENT_HATCH:
            // A polyline or hatch with a non-zero fit, and every spline, becomes a smooth curve,
            // but only with three vertices or more; fewer are drawn straight.
            if ((e->fit != 0 || e->type == CAD_ENT_SPLINE) && e->pts.size() >= 3)
                e->outline.UseCurve(&e->pts, e->closed);
            else
                e->outline.UseDefining(&e->pts);
            break;
        case CAD_ENT_ARC:
            if (!e->pts.empty())
                ArcPoints(e->outline.Own(), e->pts[0], e->p[0], e->p[0], 0, e->p[1], e->p[2]);
            break;
        case CAD_ENT_ELLIPSE:
            if (!e->pts.empty())
                ArcPoints(e->outline.Own(), e->pts[0], e->p[0], e->p[1], e->p[2], e->p[3], e->p[4]);
            break;
        case CAD_ENT_RECT: {
            if (e->pts.empty())
                break;
            // pts[0] is the centre, p[0] and p[1] the full width and height, and p[2] the angle.
            // Corners go lower-left first, counter-clockwise before rotation.
            double hw = e->p[0] / 2, hh = e->p[1] / 2, c = std::cos(e->p[2]), s = std::sin(e->p[2]);
            const double xs[4] = {-hw, hw, hw, -hw}, ys[4] = {-hh, -hh, hh, hh};
            std::vector<Vec3>& own = e->outline.Own();
            for (int i = 0; i < 4; ++i)
                own.push_back(
                    {e->pts[0].x + xs[i] * c - ys[i] * s, e->pts[0].y + xs[i] * s + ys[i] * c, e->pts[0].z});
            break;
        }
        case CAD_ENT_TEXT: {
            if (e->pts.empty())
                break;
            Vec3 c[4];
            TextCorners(e, c);
            e->outline.Own().assign(c, c + 4);
            break;
        }
        case CAD_ENT_IMAGE:
            if (!e->pts.empty() && e->p[2] > 0) {
                // p[0] and p[1] are pixel sizes divided by the scale p[2]: a 200 by 100 image at
                // scale 2 covers 100 by 50 units from its lower-left corner pts[0], unrotated.
                double w = e->p[0] / e->p[2], h = e->p[1] / e->p[2];
                const Vec3& o = e->pts[0];
                e->outline.Own() = {
                    {o.x, o.y, o.z}, {o.x + w, o.y, o.z}, {o.x + w, o.y + h, o.z}, {o.x, o.y + h, o.z}};
            }
            break;
        case CAD_ENT_INSERT: {
            if (e->pts.empty() || !e->drawing)
                break;
            // ival holds the block id; an insert whose block is not in the list keeps an empty
            // outline and box.
            CadBlock* b = CadGetBlockByID(e->drawing, e->ival);
            if (!b)
                break;
            // The outline is the placed box of the block (a click inside picks the reference);
            // the extents are those of the placed entities themselves.
            Box bb;
            // Walks the block's members in block-local coordinates. bb gathers their unplaced
            // boxes, while e->box gathers each outline point after placement, so the extents
            // follow the rotation exactly.
            for (CadEntity* be : b->entities) {
                if (be->erased || be->type == CAD_ENT_INSERT)
                    continue;  // no nesting through inserts
                EnsureGeometry(be);
                bb.Add(be->box);
                for (const Vec3& v : be->outline) {
                    Vec3 q = PlaceInBlockRef(e, b, v);
                    e->box.Add(q.x, q.y);
                }
            }
            // A block with nothing placeable leaves the insert without an outline.
            if (bb.Empty())
                break;
            // The corners of the block-local box, placed at the block's base z, form the
            // four-point outline.
            const double xs[4] = {bb.l, bb.r, bb.r, bb.l}, ys[4] = {bb.b, bb.b, bb.t, bb.t};
            std::vector<Vec3>& own = e->outline.Own();
            for (int i = 0; i < 4; ++i)
                own.push_back(PlaceInBlockRef(e, b, {xs[i], ys[i], b->base.z}));
            // Returns before the generic box code below, which would widen the extents to the
            // corners of the rotated box.
            return;
        }
        default:
            break;
    }
    // For a curve, CurveBox finds the extents from the vertices, evaluating only the sides that
    // can reach past them. An empty result, from coordinates beyond reach or NaN, falls back to
    // walking every outline point below.
    if (e->outline.IsCurve()) {
        e->box = CurveBox(e->pts, e->closed);
        if (!e->box.Empty())
            return;
    }
    for (const Vec3& v : e->outline)
        e->box.Add(v.x, v.y);
    // A point's box is its single position, with zero width and height.
    if (e->type == CAD_ENT_POINT && !e->pts.empty())
        e->box.Add(e->pts[0].x, e->pts[0].y);
}

// Maps p from block-local coordinates: take the offset from base, scale it, rotate it by angle,
// then move it to at; z is scaled but not rotated. Example: base (1,0), p (2,0), scale 2, angle
// pi/2 and at (10,10) give offset (2,0), rotated to (0,2), so the result is (10,12).
Vec3 PlaceBlockPoint(const Vec3& at, double scale, double angle, const Vec3& base, const Vec3& p) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double x = (p.x - base.x) * scale, y = (p.y - base.y) * scale;
    return {at.x + x * c - y * s, at.y + x * s + y * c, at.z + (p.z - base.z) * scale};
}

// The insert's pts[0] is the insertion point, p[0] the scale (0 read as 1) and p[1] the angle; the
// insert must have at least one point.
Vec3 PlaceInBlockRef(const CadEntity* insert, const CadBlock* block, const Vec3& p) {
    return PlaceBlockPoint(insert->pts[0], insert->p[0] == 0 ? 1 : insert->p[0], insert->p[1], block->base,
                           p);
}

// Unlike EntityShown, ignores linking and the drawing order, which block members are not in;
// members on layer 0 always show.
bool BlockEntityShown(const CadEntity* e) {
    if (e->erased || !e->visible)
        return false;
    if (e->layerId == 0)
        return true;
    CadLayer* l = LayerOf(e);
    return !l || (l->visible && !l->deleted);
}

// Whether the entity's outline is a closed ring for containment and crossings.
bool IsClosedOutline(const CadEntity* e) {
    switch (e->type) {
        case CAD_ENT_POLYGON:
        case CAD_ENT_RECT:
        case CAD_ENT_TEXT:
        case CAD_ENT_IMAGE:
        case CAD_ENT_INSERT:
        case CAD_ENT_HATCH:
            return true;
        case CAD_ENT_POLYLINE:
        case CAD_ENT_SPLINE:
            return e->closed;
        case CAD_ENT_ARC:
            // For arcs, ival is 1 only for circles, as CadAddCircle sets it.
            return e->ival == 1;
        case CAD_ENT_ELLIPSE:
            // An ellipse is closed when its parameter span covers a full turn to within 1e-9,
            // wherever it starts.
            return std::fabs(e->p[4] - e->p[3]) >= 2 * kPi - 1e-9;
        default:
            return false;
    }
}

// Entities that count as an area for picking: a click inside picks them.
static bool PickInside(const CadEntity* e) {
    // Images, text and inserts always count as areas; other entities count only when closed and
    // either a polygon, a hatch or filled.
    return e->type == CAD_ENT_IMAGE || e->type == CAD_ENT_TEXT || e->type == CAD_ENT_INSERT ||
           ((e->type == CAD_ENT_POLYGON || e->type == CAD_ENT_HATCH || e->filled) && IsClosedOutline(e));
}

// Distance from (x, y) to the entity's outline, or, when count is non-zero, to the run of points
// first to first + count - 1 that a spatial index item describes. Area entities give 0 for a point
// inside their ring. An empty outline gives 1e300, so it never wins a nearest test.
double DistanceToEntity(CadEntity* e, double x, double y, int first, int count) {
    EnsureGeometry(e);
    const OutlineReader o(e->outline);
    if (o.size() == 0)
        return 1e300;
    // With the whole outline, a point inside ends the search at once.
    if (PickInside(e) && count == 0 && PointInRing(o, x, y))
        return 0;
    if (o.size() == 1)
        return std::hypot(o[0].x - x, o[0].y - y);
    int n = int(o.size());
    int a = count == 0 ? 0 : first;
    // Example: n = 10, first = 4 and count = 3 cover segments 4-5 and 5-6. The closing-segment
    // item (first = n - 1, count = 1) has no segment in this loop and only the closing test below.
    int b = count == 0 ? n - 1 : std::min(n - 1, first + count - 1);
    double best = 1e300;
    for (int i = a; i < b; ++i)
        best = std::min(best, SegDist2(x, y, o[i], o[i + 1]));
    // The segment from the last point back to the first belongs only to a run that reaches the
    // end, so it is measured once.
    bool closing = IsClosedOutline(e) && (count == 0 || first + count >= n);
    if (closing)
        best = std::min(best, SegDist2(x, y, o[n - 1], o[0]));
    // Among runs, only the one starting at point 0 makes the ring test, so an area is tested once
    // however many runs it has.
    if (count != 0 && PickInside(e) && a == 0 && PointInRing(o, x, y))
        best = 0;
    return std::sqrt(best);
}

// Turns a colour index into packed RGB. BYLAYER, or any index outside the table, takes the layer's
// colour. An entity without a layer, or a layer colour outside 0..255, ends at the foreground
// index.
uint32_t ResolveColour(const CadEntity* e) {
    int c = e->colour;
    if (c == CAD_COLOR_BYLAYER || c < 0 || c > 255) {
        CadLayer* l = LayerOf(e);
        c = l ? l->colour : CAD_COLOR_FOREGROUND;
    }
    if (c < 0 || c > 255)
        c = CAD_COLOR_FOREGROUND;
    return ColourTable()[size_t(c)];
}

// BYLAYER and BYBLOCK both take the layer's weight here; with no layer the default weight is used.
// Any other value is returned unchanged, unchecked.
int ResolveLineWeight(const CadEntity* e) {
    int w = e->lineWeight;
    if (w == CAD_LWEIGHT_BYLAYER || w == CAD_LWEIGHT_BYBLOCK) {
        CadLayer* l = LayerOf(e);
        w = l ? l->lineWeight : CAD_LWEIGHT_DEFAULT;
    }
    return w;
}

// Only BYLAYER defers, and only one step; CadAddLayer never gives a layer BYLAYER itself.
uint32_t ResolveLineType(const CadEntity* e) {
    uint32_t t = e->lineType;
    if (t == CAD_LTYPE_BYLAYER) {
        CadLayer* l = LayerOf(e);
        t = l ? l->lineType : CAD_LTYPE_CONTINUOUS;
    }
    return t;
}

// Links an entity at the end of the drawing order, where seq is its index; CadGetNextEntity and
// CadBlockAddEntity rely on that. The id must already be set because byId is keyed on it; an
// entity with the same id would replace the earlier byId entry.
void AppendEntity(CadDrawing* d, CadEntity* e) {
    e->drawing = d;
    e->seq = int(d->order.size());
    e->linked = true;
    d->order.push_back(e);
    d->byId[e->id] = e;
    e->cacheValid = false;
    TouchEntity(e);
}

// The entity takes the next id and the current layer (CadGetCurLayer falls back to layer 0, and id
// 0 is used when no layer is found). allEntities owns it; the raw pointer is what the caller
// keeps.
CadEntity* NewEntity(CadDrawing* d, int type) {
    if (!d)
        return nullptr;
    auto e = std::make_unique<CadEntity>();
    e->drawing = d;
    e->type = type;
    e->id = d->nextEntityId++;
    CadLayer* cur = CadGetCurLayer(d);
    e->layerId = cur ? cur->id : 0;
    CadEntity* raw = e.get();
    d->allEntities.push_back(std::move(e));
    AppendEntity(d, raw);
    return raw;
}

// Copies the defining data and look, but not the id, seq, selection, erased flag or holds, which
// keep a new entity's defaults. The copy is owned by target and left unlinked, so the caller gives
// it an id and either links it with AppendEntity or attaches it to a block.
CadEntity* CloneEntity(CadDrawing* target, const CadEntity* src) {
    auto e = std::make_unique<CadEntity>();
    CadEntity* raw = e.get();
    raw->drawing = target;
    raw->type = src->type;
    raw->layerId = src->layerId;
    raw->colour = src->colour;
    raw->lineType = src->lineType;
    raw->lineWeight = src->lineWeight;
    raw->visible = src->visible;
    raw->filled = src->filled;
    raw->userData = src->userData;
    raw->exData = src->exData;
    raw->pts = src->pts;
    raw->fit = src->fit;
    raw->closed = src->closed;
    std::memcpy(raw->p, src->p, sizeof raw->p);
    raw->ival = src->ival;
    raw->text = src->text;
    raw->linked = false;
    target->allEntities.push_back(std::move(e));
    return raw;
}

// Checking the flag first skips the linear search for unselected entities; the flag and the list
// are kept in step.
void RemoveFromSelection(CadDrawing* d, CadEntity* e) {
    if (!e->selected)
        return;
    e->selected = false;
    auto it = std::find(d->selection.begin(), d->selection.end(), e);
    if (it != d->selection.end())
        d->selection.erase(it);
}

// An unlinked entity keeps its handle object but gives its geometry and data back.
static void Release(CadEntity* e) {
    e->linked = false;
    e->seq = -1;
    e->selected = false;
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<Vec3>().swap(e->pts);
    e->outline.Release();
    std::vector<std::pair<int, KeptPoints>>().swap(e->detail);
    std::vector<uint8_t>().swap(e->exData);
    std::string().swap(e->text);
    e->box = Box();
    // Marked valid so that EnsureGeometry on a released handle keeps the empty box instead of
    // rebuilding from cleared data.
    e->cacheValid = true;
}

// Takes over the content of from. d's current entities are released and its layers, blocks and
// block members unlinked, but d keeps owning them, so old handles stay readable. Then from's owned
// objects move into d, its order is relinked and renumbered, and its layer and block lists, id
// counters and styles replace d's. from is left owning nothing; selection and undo start empty,
// and Touch forces an index rebuild.
void ReplaceContent(CadDrawing* d, CadDrawing* from) {
    for (CadEntity* e : d->order)
        Release(e);
    for (CadLayer* l : d->layers)
        l->linked = false;
    for (CadBlock* b : d->blocks) {
        b->linked = false;
        for (CadEntity* e : b->entities)
            e->linked = false;
    }
    d->selection.clear();
    d->undo.clear();
    d->order.clear();
    d->byId.clear();
    d->layers.clear();
    d->blocks.clear();
    // The old objects remain in d's owning lists too, so these lists only grow.
    for (auto& e : from->allEntities) {
        e->drawing = d;
        d->allEntities.push_back(std::move(e));
    }
    for (auto& l : from->allLayers) {
        l->drawing = d;
        d->allLayers.push_back(std::move(l));
    }
    for (auto& b : from->allBlocks) {
        b->drawing = d;
        d->allBlocks.push_back(std::move(b));
    }
    d->order = std::move(from->order);
    // seq, linking, byId and the caches are rebuilt here rather than taken from from.
    for (size_t i = 0; i < d->order.size(); ++i) {
        d->order[i]->seq = int(i);
        d->order[i]->linked = true;
        d->order[i]->cacheValid = false;
        d->byId[d->order[i]->id] = d->order[i];
    }
    d->layers = std::move(from->layers);
    d->blocks = std::move(from->blocks);
    d->currentLayerId = from->currentLayerId;
    d->nextEntityId = from->nextEntityId;
    d->nextLayerId = from->nextLayerId;
    d->nextBlockId = from->nextBlockId;
    d->lwDisplay = from->lwDisplay;
    d->drawStyle = from->drawStyle;
    d->dimStyle = from->dimStyle;
    d->pointStyle = from->pointStyle;
    from->allEntities.clear();
    from->allLayers.clear();
    from->allBlocks.clear();
    Touch(d);
}

// ---------------------------------------------------------------------------------------------
// Spatial index

void SpatialIndex::Clear() {
    // Entities leave the changed list with their flag cleared, so AddChanged can take them again
    // after the next build.
    for (CadEntity* e : changed_)
        e->indexChanged = false;
    changed_.clear();
    items_.clear();
    cells_.clear();
    nx_ = ny_ = 0;
}

// Lists an entity whose geometry changed after the build. Returns true when it is listed or was
// already. Returning false makes TouchEntity leave the index stale, so the next IndexOf rebuilds
// it.
bool SpatialIndex::AddChanged(CadEntity* e) {
    if (e->indexChanged)
        return true;
    // Many changes, or a long outline that would be searched whole: better build again.
    if (changed_.size() >= 256 || e->pts.size() > 4096)
        return false;
    e->indexChanged = true;
    changed_.push_back(e);
    return true;
}

// Builds the grid from the boxes of alive entities; an entity whose box is empty is left out and
// is never reported. Short outlines, areas, images, text and inserts are one item each. Long
// outlines are cut into runs of points, so a query near one part does not measure the whole
// outline.
void SpatialIndex::Build(const std::vector<CadEntity*>& entities) {
    Clear();
    world_ = Box();
    for (CadEntity* e : entities) {
        if (!Alive(e))
            continue;
        EnsureGeometry(e);
        if (e->box.Empty())
            continue;
        world_.Add(e->box);
        const OutlineReader outline(e->outline);
        const int n = int(outline.size());
        // Area entities stay whole because DistanceToEntity's inside test needs the full ring.
        bool chunked = n > kChunk + 1 && e->type != CAD_ENT_IMAGE && e->type != CAD_ENT_TEXT &&
                       e->type != CAD_ENT_INSERT && !PickInside(e);
        if (!chunked) {
            items_.push_back({e, 0, 0, e->box});
            continue;
        }
        // A curve's runs follow its defining sides, so that its items grow with the vertices
        // and not with the points it is drawn with.
        const int run = e->outline.IsCurve() ? kChunk * kCurveSteps : kChunk;
        // Consecutive runs share one point, so each segment lies in exactly one run. Example: n =
        // 10 and run = 4 give points 0-4, 4-8 and 8-9.
        for (int s = 0; s < n - 1; s += run) {
            int cnt = std::min(run + 1, n - s);
            Box b;
            for (int i = s; i < s + cnt; ++i) {
                const auto [x, y] = outline.XY(size_t(i));
                b.Add(x, y);
            }
            items_.push_back({e, s, cnt, b});
        }
        // The closing segment gets its own one-point item starting at the last point;
        // DistanceToEntity measures the segment back to point 0 for it.
        if (IsClosedOutline(e)) {
            Box b;
            const Vec3 last = outline[size_t(n) - 1], first = outline[0];
            b.Add(last.x, last.y);
            b.Add(first.x, first.y);
            items_.push_back({e, n - 1, 1, b});  // the closing segment
        }
    }
    if (items_.empty())
        return;
    // A world of zero width or height, such as items all on one line, is widened to 1e-9 so the
    // cell sizes never divide by zero.
    double w = std::max(world_.r - world_.l, 1e-9), h = std::max(world_.t - world_.b, 1e-9);
    // Aims for about one cell per item, capped at 262144, with columns following the world's
    // aspect ratio. Example: 100 items in a world four times wider than tall give side = sqrt(400)
    // = 20, so 20 columns and 5 rows. Each side is capped at 1024.
    double cells = std::clamp(double(items_.size()), 1.0, 262144.0);
    double side = std::sqrt(cells * w / h);
    nx_ = std::clamp(int(side), 1, 1024);
    ny_ = std::clamp(int(cells / nx_), 1, 1024);
    cw_ = w / nx_;
    ch_ = h / ny_;
    cells_.assign(size_t(nx_) * size_t(ny_) + 1, {});  // the last cell holds the very large items
    stamp_.assign(items_.size(), 0);
    // An item covering more than a quarter of the cells plus four goes only into the last cell,
    // which every grid query visits, instead of being listed in a great many cells.
    const size_t big = size_t(nx_) * size_t(ny_) / 4 + 4;
    for (size_t i = 0; i < items_.size(); ++i) {
        int x0, y0, x1, y1;
        CellRange(items_[i].box, x0, y0, x1, y1);
        if (size_t(x1 - x0 + 1) * size_t(y1 - y0 + 1) > big) {
            cells_.back().push_back(int(i));
            continue;
        }
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                cells_[size_t(y) * size_t(nx_) + size_t(x)].push_back(int(i));
    }
}

// Cell indices covered by b. Clamping maps parts outside the world onto the edge cells, so a query
// larger than the world visits every cell once.
void SpatialIndex::CellRange(const Box& b, int& x0, int& y0, int& x1, int& y1) const {
    x0 = std::clamp(int(std::floor((b.l - world_.l) / cw_)), 0, nx_ - 1);
    x1 = std::clamp(int(std::floor((b.r - world_.l) / cw_)), 0, nx_ - 1);
    y0 = std::clamp(int(std::floor((b.b - world_.b) / ch_)), 0, ny_ - 1);
    y1 = std::clamp(int(std::floor((b.t - world_.b) / ch_)), 0, ny_ - 1);
}

// Calls fn for each item whose box meets q, at most once per query, and then for each listed
// changed entity. An entity cut into runs can be reported once per run, so callers that want
// entities must merge the reports. Items of changed entities are skipped here because their stored
// boxes are stale.
void SpatialIndex::Query(const Box& q, const std::function<void(const IndexItem&)>& fn) const {
    // A query that misses the world checks only the overflow cell and the changed list, whose
    // entities may have moved outside the built world.
    if (items_.empty() || !q.Intersects(world_)) {
        if (!items_.empty())
            for (int i : cells_.back())
                if (!items_[size_t(i)].entity->indexChanged && items_[size_t(i)].box.Intersects(q))
                    fn(items_[size_t(i)]);
        QueryChanged(q, fn);
        return;
    }
    // Stamps mark the items already reported in this query; when the counter wraps to zero, every
    // stamp is reset so an old stamp cannot match.
    if (++stampValue_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        stampValue_ = 1;
    }
    int x0, y0, x1, y1;
    CellRange(q, x0, y0, x1, y1);
    auto visit = [&](const std::vector<int>& cell) {
        for (int i : cell) {
            if (stamp_[size_t(i)] == stampValue_)
                continue;
            stamp_[size_t(i)] = stampValue_;
            const IndexItem& it = items_[size_t(i)];
            if (!it.entity->indexChanged && it.box.Intersects(q))
                fn(it);
        }
    };
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            visit(cells_[size_t(y) * size_t(nx_) + size_t(x)]);
    // The overflow cell is visited by every query that meets the world.
    visit(cells_.back());
    QueryChanged(q, fn);
}

// Changed entities are measured with fresh geometry and reported whole (count 0); erased or
// unlinked ones are skipped.
void SpatialIndex::QueryChanged(const Box& q, const std::function<void(const IndexItem&)>& fn) const {
    for (CadEntity* e : changed_) {
        if (!Alive(e))
            continue;
        EnsureGeometry(e);
        if (e->box.Intersects(q))
            fn(IndexItem{e, 0, 0, e->box});
    }
}

// Rebuilds only when a change moved the version past the one the index was built at and AddChanged
// did not absorb it.
const SpatialIndex& IndexOf(CadDrawing* d) {
    if (d->indexVersion != d->version) {
        d->index.Build(d->order);
        d->indexVersion = d->version;
    }
    return d->index;
}

}  // namespace cad

using namespace cad;

// Call after editing defining data. Entities outside the drawing order (seq -1, such as block
// members or released ones) only lose their cache, with no version bump or repaint.
void CadEntity::Invalidate() {
    cacheValid = false;
    if (drawing && seq >= 0)
        TouchEntity(this);
}

// ---------------------------------------------------------------------------------------------
// Drawings

// A drawing with its layer "0", not known to the engine's list of drawings.
static CadDrawing* NewDrawing() {
    // The caller owns the result: CadCreate passes it to RegisterDrawing, and the clipboard keeps
    // it in a unique_ptr. Layer 0 exists with id 0 and is current.
    auto* d = new CadDrawing();
    auto l = std::make_unique<CadLayer>();
    l->drawing = d;
    l->id = 0;
    l->name = "0";
    d->layers.push_back(l.get());
    d->allLayers.push_back(std::move(l));
    d->currentLayerId = 0;
    return d;
}

CadDrawing* CadCreate() {
    return RegisterDrawing(NewDrawing());
}

// Drops erased entities that nobody holds: they are deselected, removed from byId and released,
// but stay owned, so their handles still read as deleted. With bit 2 of mode, also unlinks deleted
// layers that no remaining entity uses (layer 0 and the current layer always stay) and blocks that
// no remaining insert refers to. The version bump forces an index rebuild; dirty is left
// unchanged. Returns 1 for any drawing.
int CadPurge(CadDrawing* d, int mode) {
    if (!d)
        return 0;
    std::vector<CadEntity*> kept;
    kept.reserve(d->order.size());
    for (CadEntity* e : d->order) {
        if (e->erased && e->holds == 0) {
            RemoveFromSelection(d, e);
            d->byId.erase(e->id);
            Release(e);
        } else {
            // Survivors are renumbered as they are kept, so seq matches their new index.
            e->seq = int(kept.size());
            kept.push_back(e);
        }
    }
    d->order.swap(kept);
    if (mode & 2) {
        std::vector<CadLayer*> layers;
        for (CadLayer* l : d->layers) {
            // The entity scan runs only for deleted layers; a layer that is not deleted is always
            // kept.
            bool used = l->id == 0 || l->id == d->currentLayerId;
            if (!used && l->deleted)
                for (CadEntity* e : d->order)
                    if (e->layerId == l->id) {
                        used = true;
                        break;
                    }
            if (l->deleted && !used)
                l->linked = false;
            else
                layers.push_back(l);
        }
        d->layers.swap(layers);
        std::vector<CadBlock*> blocks;
        for (CadBlock* b : d->blocks) {
            bool used = false;
            for (CadEntity* e : d->order)
                if (e->type == CAD_ENT_INSERT && e->ival == b->id) {
                    used = true;
                    break;
                }
            if (used)
                blocks.push_back(b);
            else
                b->linked = false;
        }
        d->blocks.swap(blocks);
    }
    ++d->version;
    NotifyRepaint(d);
    return 1;
}

int CadGetDirty(CadDrawing* d) {
    return d && d->dirty ? 1 : 0;
}
void CadPutDirty(CadDrawing* d, int dirty) {
    if (d)
        d->dirty = dirty != 0;
}
int CadGetReadOnly(CadDrawing* d) {
    return d && d->readOnly ? 1 : 0;
}
void CadPutReadOnly(CadDrawing* d, int ro) {
    if (d)
        d->readOnly = ro != 0;
}
// A display setting: repaints without marking the drawing dirty.
void CadPutLwDisplay(CadDrawing* d, int show) {
    if (!d)
        return;
    d->lwDisplay = show != 0;
    NotifyRepaint(d);
}
int CadGetLwDisplay(CadDrawing* d) {
    return d && d->lwDisplay ? 1 : 0;
}

// Counts entities in the order that are not erased; block members are not in the order.
int CadCountEntities(CadDrawing* d) {
    if (!d)
        return 0;
    int n = 0;
    for (CadEntity* e : d->order)
        n += e->erased ? 0 : 1;
    return n;
}

CadEntity* CadGetFirstEntity(CadDrawing* d) {
    if (!d)
        return nullptr;
    for (CadEntity* e : d->order)
        if (!e->erased)
            return e;
    return nullptr;
}

// Continues from e's position by its seq, so e must still be in d's order; an erased e still works
// as a cursor.
CadEntity* CadGetNextEntity(CadDrawing* d, CadEntity* e) {
    if (!d || !e || e->drawing != d || e->seq < 0)
        return nullptr;
    for (size_t i = size_t(e->seq) + 1; i < d->order.size(); ++i)
        if (!d->order[i]->erased)
            return d->order[i];
    return nullptr;
}

// byId still holds erased entities until they are purged; they are hidden from the caller here.
CadEntity* CadGetEntityByID(CadDrawing* d, int id) {
    if (!d)
        return nullptr;
    auto it = d->byId.find(id);
    if (it == d->byId.end() || !Alive(it->second))
        return nullptr;
    return it->second;
}

// Only shown entities count, so hidden or erased entities and those on hidden or deleted layers
// are left out. Returns 0 and writes nothing when nothing is shown; each output may be null.
int CadGetExtents(CadDrawing* d, double* l, double* b, double* r, double* t) {
    if (!d)
        return 0;
    Box box;
    for (CadEntity* e : d->order) {
        if (!EntityShown(e))
            continue;
        EnsureGeometry(e);
        box.Add(e->box);
    }
    if (box.Empty())
        return 0;
    if (l)
        *l = box.l;
    if (b)
        *b = box.b;
    if (r)
        *r = box.r;
    if (t)
        *t = box.t;
    return 1;
}

// Every entity in the order rebuilds its geometry on next use, and the index is rebuilt; block
// members keep their caches.
void CadRegen(CadDrawing* d) {
    if (!d)
        return;
    for (CadEntity* e : d->order)
        e->cacheValid = false;
    ++d->version;
    NotifyRepaint(d);
}

void CadUpdate(CadDrawing* d) {
    if (d)
        NotifyRepaint(d);
}

// Finds the table index nearest to a packed RGB colour by squared RGB distance, with red in the
// low byte as the table stores it. Index 0 is never returned, and ties go to the lowest index.
// Example: 0x0000FF is pure red and matches index 1 exactly; pure white finds 7, the first white
// from 1 up.
int CadColorSeek(uint32_t colour) {
    const auto& t = ColourTable();
    int best = 7;
    long bestD = -1;
    int r = int(colour & 255), g = int((colour >> 8) & 255), b = int((colour >> 16) & 255);
    for (int i = 1; i < 256; ++i) {
        int dr = int(t[size_t(i)] & 255) - r, dg = int((t[size_t(i)] >> 8) & 255) - g,
            db = int((t[size_t(i)] >> 16) & 255) - b;
        long dist = long(dr) * dr + long(dg) * dg + long(db) * db;
        if (bestD < 0 || dist < bestD) {
            bestD = dist;
            best = i;
        }
    }
    return best;
}

// An index outside the table reads the foreground entry.
uint32_t CadColorGetRGB(int index) {
    if (index < 0 || index > 255)
        index = CAD_COLOR_FOREGROUND;
    return ColourTable()[size_t(index)];
}

// ---------------------------------------------------------------------------------------------
// Layers

static bool LayerOk(CadLayer* l) {
    // Requires linking only; deleted layers stay linked until purged, so they pass.
    return l && l->linked;
}

// The name must be non-empty and unused by any layer in the list, deleted ones included, compared
// exactly and case-sensitively. A colour outside 0..255 becomes the foreground index. A layer
// cannot take BYLAYER as its line type, since it would refer to itself, so that becomes
// continuous. The line weight is stored as given.
CadLayer* CadAddLayer(CadDrawing* d, const char* name, int colour, uint32_t lineType, int lineWeight) {
    if (!d || !name || !*name || CadGetLayerByName(d, name))
        return nullptr;
    auto l = std::make_unique<CadLayer>();
    l->drawing = d;
    l->id = d->nextLayerId++;
    l->name = name;
    l->colour = (colour >= 0 && colour <= 255) ? colour : CAD_COLOR_FOREGROUND;
    l->lineType = lineType == CAD_LTYPE_BYLAYER ? CAD_LTYPE_CONTINUOUS : lineType;
    l->lineWeight = lineWeight;
    CadLayer* raw = l.get();
    d->allLayers.push_back(std::move(l));
    d->layers.push_back(raw);
    TouchLook(d);
    return raw;
}

// Exact, case-sensitive match of std::string against the C string; deleted layers are found too.
CadLayer* CadGetLayerByName(CadDrawing* d, const char* name) {
    if (!d || !name)
        return nullptr;
    for (CadLayer* l : d->layers)
        if (l->name == name)
            return l;
    return nullptr;
}

CadLayer* CadGetLayerByID(CadDrawing* d, int id) {
    if (!d)
        return nullptr;
    for (CadLayer* l : d->layers)
        if (l->id == id)
            return l;
    return nullptr;
}

// The current id may name a deleted layer or one no longer in the list; new entities then go to
// layer 0. Returns null only when layer 0 is also absent.
CadLayer* CadGetCurLayer(CadDrawing* d) {
    if (!d)
        return nullptr;
    CadLayer* l = CadGetLayerByID(d, d->currentLayerId);
    if (!l || l->deleted)
        l = CadGetLayerByID(d, 0);
    return l;
}

int CadSetCurLayer(CadDrawing* d, CadLayer* l) {
    if (!d || !LayerOk(l) || l->drawing != d)
        return 0;
    d->currentLayerId = l->id;
    return 1;
}

int CadSetCurLayerByName(CadDrawing* d, const char* name) {
    return CadSetCurLayer(d, CadGetLayerByName(d, name));
}

int CadCountLayers(CadDrawing* d) {
    return d ? int(d->layers.size()) : 0;
}

CadLayer* CadGetFirstLayer(CadDrawing* d) {
    return d && !d->layers.empty() ? d->layers.front() : nullptr;
}

CadLayer* CadGetNextLayer(CadDrawing* d, CadLayer* l) {
    if (!d || !l)
        return nullptr;
    auto it = std::find(d->layers.begin(), d->layers.end(), l);
    if (it == d->layers.end() || ++it == d->layers.end())
        return nullptr;
    return *it;
}

// Higher levels come first, and stable_sort keeps equal levels in their current order. Only the
// list order changes, so there is no version bump.
void CadSortLayers(CadDrawing* d) {
    if (!d)
        return;
    std::stable_sort(d->layers.begin(), d->layers.end(),
                     [](const CadLayer* a, const CadLayer* b) { return a->level > b->level; });
    d->dirty = true;
    NotifyRepaint(d);
}

// Layer 0 cannot be deleted. The layer is flagged rather than removed and stays in the list until
// CadPurge runs with bit 2. Each of its live entities is erased through CadEntityErase, so erase
// events fire and the entities leave the selection; if the layer was current, layer 0 becomes
// current.
int CadDeleteLayer(CadDrawing* d, CadLayer* l) {
    if (!d || !LayerOk(l) || l->drawing != d || l->id == 0)
        return 0;
    l->deleted = true;
    for (size_t i = 0; i < d->order.size(); ++i)
        if (d->order[i]->layerId == l->id && !d->order[i]->erased)
            CadEntityErase(d->order[i], 1);
    if (d->currentLayerId == l->id)
        d->currentLayerId = 0;
    TouchLook(d);
    return 1;
}

int CadLayerGetID(CadLayer* l) {
    return l ? l->id : -1;
}
int CadLayerGetName(CadLayer* l, char* buffer, int size) {
    // Returns the full name length as CopyOut does, or 0 for a null layer.
    return l ? CopyOut(l->name, buffer, size) : 0;
}
// Renaming a layer to its own name succeeds; a name held by another layer fails.
int CadLayerPutName(CadLayer* l, const char* name) {
    if (!LayerOk(l) || !name || !*name)
        return 0;
    CadLayer* other = CadGetLayerByName(l->drawing, name);
    if (other && other != l)
        return 0;
    l->name = name;
    TouchLook(l->drawing);
    return 1;
}
int CadLayerGetColor(CadLayer* l) {
    return l ? l->colour : 0;
}
// Stored unchecked; ResolveColour sends out-of-range values to the foreground at draw time.
void CadLayerPutColor(CadLayer* l, int c) {
    if (!LayerOk(l))
        return;
    l->colour = c;
    TouchLook(l->drawing);
}
uint32_t CadLayerGetLineType(CadLayer* l) {
    return l ? l->lineType : 0;
}
void CadLayerPutLineType(CadLayer* l, uint32_t t) {
    if (!LayerOk(l))
        return;
    l->lineType = t;
    TouchLook(l->drawing);
}
int CadLayerGetLineWeight(CadLayer* l) {
    return l ? l->lineWeight : 0;
}
void CadLayerPutLineWeight(CadLayer* l, int w) {
    if (!LayerOk(l))
        return;
    l->lineWeight = w;
    TouchLook(l->drawing);
}
int CadLayerGetVisible(CadLayer* l) {
    return l && l->visible ? 1 : 0;
}
// Visibility changes no geometry, so there is no version bump; queries filter with EntityShown and
// Selectable.
void CadLayerPutVisible(CadLayer* l, int v) {
    if (!LayerOk(l))
        return;
    l->visible = v != 0;
    l->drawing->dirty = true;
    NotifyRepaint(l->drawing);
}
int CadLayerGetLock(CadLayer* l) {
    return l && l->locked ? 1 : 0;
}
// The lock only affects selection, so nothing is repainted.
void CadLayerPutLock(CadLayer* l, int v) {
    if (!LayerOk(l))
        return;
    l->locked = v != 0;
    l->drawing->dirty = true;
}
int CadLayerGetDeleted(CadLayer* l) {
    return l && l->deleted ? 1 : 0;
}
// Setting the flag deletes through CadDeleteLayer, erasing the layer's entities; clearing it only
// lifts the flag, and those entities stay erased.
void CadLayerPutDeleted(CadLayer* l, int v) {
    if (!LayerOk(l))
        return;
    if (v)
        CadDeleteLayer(l->drawing, l);
    else {
        l->deleted = false;
        TouchLook(l->drawing);
    }
}
int CadLayerGetLevel(CadLayer* l) {
    return l ? l->level : 0;
}
// The level matters only to CadSortLayers; nothing is reordered until that is called.
void CadLayerPutLevel(CadLayer* l, int level) {
    if (!LayerOk(l))
        return;
    l->level = level;
    l->drawing->dirty = true;
}

// Walks the whole drawing order; block members never appear.
CadEntity* CadLayerGetFirstEntity(CadLayer* l) {
    if (!LayerOk(l))
        return nullptr;
    for (CadEntity* e : l->drawing->order)
        if (!e->erased && e->layerId == l->id)
            return e;
    return nullptr;
}

// e must be in the order (seq >= 0) of the same drawing; it need not be on l.
CadEntity* CadLayerGetNextEntity(CadLayer* l, CadEntity* e) {
    if (!LayerOk(l) || !e || e->drawing != l->drawing || e->seq < 0)
        return nullptr;
    const auto& order = l->drawing->order;
    for (size_t i = size_t(e->seq) + 1; i < order.size(); ++i)
        if (!order[i]->erased && order[i]->layerId == l->id)
            return order[i];
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Entities

void CadClearVertices() {
    // Discards any vertices added since the last add call took them.
    PendingVertices().clear();
}
void CadAddVertex(double x, double y, double z) {
    PendingVertices().push_back({x, y, z});
}
// Bulk form of CadAddVertex with one z for all; xs and ys must each hold n values.
void CadAddVertices(const double* xs, const double* ys, double z, size_t n) {
    std::vector<Vec3>& pending = PendingVertices();
    const size_t at = pending.size();
    pending.resize(at + n);
    Vec3* to = pending.data() + at;
    for (size_t i = 0; i < n; ++i)
        to[i] = {xs[i], ys[i], z};
}

// The pending vertices, in a list of their own size (an entity keeps it for its life); the pending
// list keeps its room for the next entity unless it grew very large. A pending list that fills its
// room (or all but a sixteenth) is that list already and goes whole, uncopied: the next entity's
// list then starts at its own size (CadAddVertices).
static std::vector<Vec3> TakePending() {
    std::vector<Vec3>& pending = PendingVertices();
    // Example: with capacity 1000 and 950 vertices, 50 are spare, within 950 / 16 = 59, so the
    // list moves out whole; with 500 vertices, 500 are spare, so they are copied into a list of
    // exactly 500.
    if (pending.capacity() - pending.size() <= pending.size() / 16)
        return std::exchange(pending, std::vector<Vec3>());
    std::vector<Vec3> v(pending.begin(), pending.end());
    pending.clear();
    // Room for more than 65536 vertices is given back rather than kept for the next entity.
    if (pending.capacity() > (size_t(1) << 16))
        std::vector<Vec3>().swap(pending);
    return v;
}

CadEntity* CadAddPoint(CadDrawing* d, double x, double y, double z) {
    CadEntity* e = NewEntity(d, CAD_ENT_POINT);
    if (e)
        e->pts = {{x, y, z}};
    return e;
}

CadEntity* CadAddLine(CadDrawing* d, double x1, double y1, double z1, double x2, double y2, double z2) {
    CadEntity* e = NewEntity(d, CAD_ENT_LINE);
    if (e)
        e->pts = {{x1, y1, z1}, {x2, y2, z2}};
    return e;
}

// Takes the pending list even when it holds too few vertices, so a failed call discards them; a
// null drawing leaves them pending.
static CadEntity* AddOutline(CadDrawing* d, int type, size_t minVertices) {
    if (!d)
        return nullptr;
    std::vector<Vec3> v = TakePending();
    if (v.size() < minVertices)
        return nullptr;
    CadEntity* e = NewEntity(d, type);
    e->pts = std::move(v);
    return e;
}

// fit is stored as given; any non-zero value makes EnsureGeometry draw a curve once there are
// three vertices or more.
CadEntity* CadAddPolyline(CadDrawing* d, int fit, int closed) {
    CadEntity* e = AddOutline(d, CAD_ENT_POLYLINE, 2);
    if (e) {
        e->fit = fit;
        e->closed = closed != 0;
    }
    return e;
}

// The last argument is ignored. Polygons are closed and filled and need three vertices.
CadEntity* CadAddPolygon(CadDrawing* d, int colour, int) {
    CadEntity* e = AddOutline(d, CAD_ENT_POLYGON, 3);
    if (e) {
        e->closed = true;
        e->filled = true;
        e->colour = colour;
    }
    return e;
}

// (x, y, z) is the centre; w and h are the full sizes.
CadEntity* CadAddRect(CadDrawing* d, double x, double y, double z, double w, double h, double angle) {
    CadEntity* e = NewEntity(d, CAD_ENT_RECT);
    if (!e)
        return nullptr;
    e->pts = {{x, y, z}};
    e->p[0] = w;
    e->p[1] = h;
    e->p[2] = angle;
    e->closed = true;
    return e;
}

// ival 1 marks the arc as a circle for IsClosedOutline and CadArcIsCircle; the sweep is one full
// turn.
CadEntity* CadAddCircle(CadDrawing* d, double x, double y, double z, double radius) {
    CadEntity* e = NewEntity(d, CAD_ENT_ARC);
    if (!e)
        return nullptr;
    e->pts = {{x, y, z}};
    e->p[0] = radius;
    e->p[1] = 0;
    e->p[2] = 2 * kPi;
    e->ival = 1;
    return e;
}

CadEntity* CadAddArc(CadDrawing* d, double x, double y, double z, double radius, double a0, double a1) {
    CadEntity* e = NewEntity(d, CAD_ENT_ARC);
    if (!e)
        return nullptr;
    e->pts = {{x, y, z}};
    e->p[0] = radius;
    e->p[1] = a0;
    e->p[2] = a1;
    return e;
}

CadEntity* CadAddEllipse(CadDrawing* d, double x, double y, double z, double rx, double ry, double angle,
                         double t0, double t1) {
    CadEntity* e = NewEntity(d, CAD_ENT_ELLIPSE);
    if (!e)
        return nullptr;
    e->pts = {{x, y, z}};
    e->p[0] = rx;
    e->p[1] = ry;
    e->p[2] = angle;
    e->p[3] = t0;
    e->p[4] = t1;
    return e;
}

// fit is set to 1, though EnsureGeometry draws every spline of three vertices or more as a curve
// whatever fit holds.
CadEntity* CadAddSpline(CadDrawing* d, int closed) {
    CadEntity* e = AddOutline(d, CAD_ENT_SPLINE, 2);
    if (e) {
        e->closed = closed != 0;
        e->fit = 1;
    }
    return e;
}

// Only pattern 0 sets filled; every hatch still picks as an area, since PickInside counts hatches
// regardless.
CadEntity* CadAddHatch(CadDrawing* d, int pattern, double scale, double angle) {
    CadEntity* e = AddOutline(d, CAD_ENT_HATCH, 3);
    if (e) {
        e->closed = true;
        e->filled = pattern == 0;
        e->ival = pattern;
        e->p[0] = scale;
        e->p[1] = angle;
    }
    return e;
}

// Dimensions are flat: all three points get z = 0, and kind is kept in ival.
CadEntity* CadAddDimension(CadDrawing* d, int kind, double x1, double y1, double x2, double y2, double x3,
                           double y3) {
    CadEntity* e = NewEntity(d, CAD_ENT_DIMENSION);
    if (!e)
        return nullptr;
    e->ival = kind;
    e->pts = {{x1, y1, 0}, {x2, y2, 0}, {x3, y3, 0}};
    return e;
}

// The height starts at 1, and a null text becomes empty.
CadEntity* CadAddText(CadDrawing* d, const char* text, double x, double y, double z) {
    CadEntity* e = NewEntity(d, CAD_ENT_TEXT);
    if (!e)
        return nullptr;
    e->text = text ? text : "";
    e->pts = {{x, y, z}};
    e->p[0] = 1.0;
    return e;
}

CadEntity* CadAddImagePlace(CadDrawing* d, int imageId, int width, int height, double x, double y, double z,
                            double scale) {
    // !(scale > 0) also rejects a NaN scale; the pixel sizes are kept as doubles in p[0] and p[1].
    if (!d || width <= 0 || height <= 0 || !(scale > 0))
        return nullptr;
    CadEntity* e = NewEntity(d, CAD_ENT_IMAGE);
    e->ival = imageId;
    e->pts = {{x, y, z}};
    e->p[0] = width;
    e->p[1] = height;
    e->p[2] = scale;
    return e;
}

// Requires linking only, so erased entities that are not yet purged can still be read and changed.
static bool Ok(const CadEntity* e) {
    return e && e->linked;
}

int CadEntityGetID(CadEntity* e) {
    return e ? e->id : 0;
}
int CadEntityGetType(CadEntity* e) {
    return e ? e->type : 0;
}
CadDrawing* CadEntityGetDrawing(CadEntity* e) {
    return e ? e->drawing : nullptr;
}

// Builds the geometry first, so the box getters below are always current.
static const Box& BoxOf(CadEntity* e) {
    EnsureGeometry(e);
    return e->box;
}
// An empty box reads as 0 on each side, as does an unlinked entity.
double CadEntityGetLeft(CadEntity* e) {
    return Ok(e) && !BoxOf(e).Empty() ? e->box.l : 0;
}
double CadEntityGetTop(CadEntity* e) {
    return Ok(e) && !BoxOf(e).Empty() ? e->box.t : 0;
}
double CadEntityGetRight(CadEntity* e) {
    return Ok(e) && !BoxOf(e).Empty() ? e->box.r : 0;
}
double CadEntityGetBottom(CadEntity* e) {
    return Ok(e) && !BoxOf(e).Empty() ? e->box.b : 0;
}

int CadEntityGetLayerID(CadEntity* e) {
    return e ? e->layerId : -1;
}
// The layer must be in the list, though it may be deleted; the version bump keeps the index in
// step.
int CadEntityPutLayerID(CadEntity* e, int id) {
    if (!Ok(e) || !CadGetLayerByID(e->drawing, id))
        return 0;
    e->layerId = id;
    TouchEntity(e);
    return 1;
}
CadLayer* CadEntityGetLayer(CadEntity* e) {
    return Ok(e) ? LayerOf(e) : nullptr;
}
int CadEntityGetColor(CadEntity* e) {
    return e ? e->colour : 0;
}
// Look only: repaints without a version bump, as do the weight, type and visibility setters below.
void CadEntityPutColor(CadEntity* e, int c) {
    if (!Ok(e))
        return;
    e->colour = c;
    e->drawing->dirty = true;
    NotifyRepaint(e->drawing);
}
int CadEntityGetLineWeight(CadEntity* e) {
    return e ? e->lineWeight : 0;
}
void CadEntityPutLineWeight(CadEntity* e, int w) {
    if (!Ok(e))
        return;
    e->lineWeight = w;
    e->drawing->dirty = true;
    NotifyRepaint(e->drawing);
}
uint32_t CadEntityGetLineType(CadEntity* e) {
    return e ? e->lineType : 0;
}
void CadEntityPutLineType(CadEntity* e, uint32_t t) {
    if (!Ok(e))
        return;
    e->lineType = t;
    e->drawing->dirty = true;
    NotifyRepaint(e->drawing);
}
int CadEntityGetVisible(CadEntity* e) {
    return e && e->visible ? 1 : 0;
}
void CadEntityPutVisible(CadEntity* e, int v) {
    if (!Ok(e))
        return;
    e->visible = v != 0;
    e->drawing->dirty = true;
    NotifyRepaint(e->drawing);
}
int CadEntityGetFilled(CadEntity* e) {
    return e && e->filled ? 1 : 0;
}
// filled feeds PickInside, which decides how the index cuts the entity, so this goes through
// TouchEntity.
void CadEntityPutFilled(CadEntity* e, int v) {
    if (!Ok(e))
        return;
    e->filled = v != 0;
    TouchEntity(e);
}
int CadEntityGetDeleted(CadEntity* e) {
    // Purged or replaced entities read as deleted too.
    return !e || e->erased || !e->linked ? 1 : 0;
}

// Members of a block definition only flip their flag, with no selection change, repaint, index
// update or event. Setting the state an entity already has succeeds without an event. Otherwise an
// erased entity leaves the selection, the drawing is touched, and only then does the erase event
// fire, so a handler sees it erased and deselected. Un-erasing fires no event.
int CadEntityErase(CadEntity* e, int erase) {
    if (!Ok(e) || !e->drawing)
        return 0;
    CadDrawing* d = e->drawing;
    if (e->block) {  // entities of block definitions only flip their flag
        e->erased = erase != 0;
        return 1;
    }
    if ((erase != 0) == e->erased)
        return 1;
    e->erased = erase != 0;
    if (e->erased)
        RemoveFromSelection(d, e);
    TouchEntity(e);
    if (e->erased)
        FireEntErase(d, e);
    return 1;
}

// Held entities survive CadPurge even when erased. Releasing at zero is ignored; returns the count
// after the change.
int CadEntityHold(CadEntity* e, int hold) {
    if (!e || !e->linked)
        return 0;
    if (hold)
        ++e->holds;
    else if (e->holds > 0)
        --e->holds;
    return e->holds;
}

int CadEntityGetHolds(CadEntity* e) {
    return e && e->linked ? e->holds : 0;
}

int CadEntityGetSelected(CadEntity* e) {
    return e && e->selected ? 1 : 0;
}
// Only live entities in the drawing order qualify; the layer lock is not checked here, unlike in
// CadSelectAll and CadSelectByPolygon. The selection keeps the order in which entities were
// selected, and the view repaints every time.
int CadSelectEntity(CadEntity* e, int select) {
    if (!Alive(e) || e->seq < 0)
        return 0;
    CadDrawing* d = e->drawing;
    if (select && !e->selected) {
        e->selected = true;
        d->selection.push_back(e);
    } else if (!select) {
        RemoveFromSelection(d, e);
    }
    NotifyRepaint(d);
    return 1;
}

// Not part of the drawing's data: sets no dirty flag and is stored even on unlinked entities.
void CadEntityPutUserPtr(CadEntity* e, void* p) {
    if (e)
        e->userPtr = p;
}
void* CadEntityGetUserPtr(CadEntity* e) {
    return e ? e->userPtr : nullptr;
}
// Marks the drawing dirty but does not repaint.
void CadEntityPutUserData(CadEntity* e, int v) {
    if (!Ok(e))
        return;
    e->userData = v;
    e->drawing->dirty = true;
}
int CadEntityGetUserData(CadEntity* e) {
    return e ? e->userData : 0;
}

// A size of 0 clears the data, whether or not a pointer is given.
int CadEntityPutExData(CadEntity* e, const void* data, int size) {
    if (!Ok(e) || size < 0 || (size > 0 && !data))
        return 0;
    e->exData.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    e->drawing->dirty = true;
    return 1;
}

// Copies at most size bytes and returns the full size, so a call with a null buffer asks for it.
int CadEntityGetExData(CadEntity* e, void* buffer, int size) {
    if (!e)
        return 0;
    if (buffer && size > 0)
        std::memcpy(buffer, e->exData.data(), std::min(size_t(size), e->exData.size()));
    return int(e->exData.size());
}

// Vertex access: the defining vertices of outlines, the corners of rectangles.
static bool HasVertices(const CadEntity* e) {
    return e && (e->type == CAD_ENT_POLYLINE || e->type == CAD_ENT_POLYGON || e->type == CAD_ENT_SPLINE ||
                 e->type == CAD_ENT_HATCH || e->type == CAD_ENT_RECT);
}

// Calls fn with the entity's vertices: a rectangle's corners are its outline.
template <typename Fn>
static auto WithVertices(CadEntity* e, Fn fn) {
    // EnsureGeometry comes first because a rectangle's corners exist only in its outline. Both
    // branches must return the same type, so fn is written generically to take either the outline
    // or pts.
    if (e->type == CAD_ENT_RECT) {
        EnsureGeometry(e);
        return fn(e->outline);
    }
    return fn(e->pts);
}

int CadPlineGetNumVers(CadEntity* e) {
    return HasVertices(e) ? WithVertices(e, [](const auto& v) { return int(v.size()); }) : 0;
}

// For rectangles, i indexes the four corners, lower-left first.
int CadPlineGetVer(CadEntity* e, int i, double* x, double* y, double* z) {
    if (!HasVertices(e))
        return 0;
    Vec3 v;
    const bool inside = WithVertices(e, [i, &v](const auto& all) {
        if (i < 0 || i >= int(all.size()))
            return false;
        v = all[size_t(i)];
        return true;
    });
    if (!inside)
        return 0;
    if (x)
        *x = v.x;
    if (y)
        *y = v.y;
    if (z)
        *z = v.z;
    return 1;
}

int CadPlinePutVer(CadEntity* e, int i, double x, double y, double z) {
    // Rectangle corners follow from the centre, size and angle, so they cannot be set one by one.
    if (!Ok(e) || !HasVertices(e) || e->type == CAD_ENT_RECT || i < 0 || i >= int(e->pts.size()))
        return 0;
    e->pts[size_t(i)] = {x, y, z};
    e->Invalidate();
    return 1;
}

int CadPlineGetClosed(CadEntity* e) {
    return HasVertices(e) && (e->closed || e->type == CAD_ENT_RECT) ? 1 : 0;
}
void CadPlinePutClosed(CadEntity* e, int c) {
    if (!Ok(e) || !HasVertices(e) || e->type == CAD_ENT_RECT)
        return;
    e->closed = c != 0;
    e->Invalidate();
}
int CadPlineGetFit(CadEntity* e) {
    return e && e->type == CAD_ENT_POLYLINE ? e->fit : 0;
}

// Tests against the drawn outline, so a smooth polyline uses its curve points and an arc its
// sampled ones. Works for any type whose outline has three points or more, closed or not, since
// the ring closes itself.
int CadPlineContainPoint(CadEntity* e, double x, double y) {
    if (!Ok(e))
        return 0;
    EnsureGeometry(e);
    if (e->outline.size() < 3)
        return 0;
    return PointInRing(OutlineReader(e->outline), x, y) ? 1 : 0;
}

// Finds where segment (x1, y1)-(x2, y2) first meets the drawn outline, taking the hit nearest (x1,
// y1).
int CadPlineGetInterPoint(CadEntity* e, double x1, double y1, double x2, double y2, double* x, double* y) {
    if (!Ok(e))
        return 0;
    EnsureGeometry(e);
    const OutlineReader o(e->outline);
    const size_t n = o.size();
    if (n < 2)
        return 0;
    // best starts above 1 to mean that nothing has been hit.
    double best = 2;
    double bx = 0, by = 0;
    // t runs along the query segment and u along the edge, each from 0 to 1; parallel edges are
    // skipped. Example: query (0,0)-(10,0) and edge (5,-1)-(5,1) give den = 20, t = 0.5 and u =
    // 0.5, so the point (5,0).
    auto test = [&](const Vec3& a, const Vec3& b) {
        double rx = x2 - x1, ry = y2 - y1, sx = b.x - a.x, sy = b.y - a.y;
        double den = rx * sy - ry * sx;
        if (std::fabs(den) < 1e-300)
            return;
        double t = ((a.x - x1) * sy - (a.y - y1) * sx) / den;
        double u = ((a.x - x1) * ry - (a.y - y1) * rx) / den;
        if (t < 0 || t > 1 || u < 0 || u > 1)
            return;
        if (t < best) {
            best = t;
            bx = x1 + t * rx;
            by = y1 + t * ry;
        }
    };
    Vec3 a = o[0];
    for (size_t i = 0; i + 1 < n; ++i) {
        const Vec3 b = o[i + 1];
        test(a, b);
        a = b;
    }
    if (IsClosedOutline(e))
        test(o[n - 1], o[0]);
    if (best > 1)
        return 0;
    if (x)
        *x = bx;
    if (y)
        *y = by;
    return 1;
}

// Planar length of the drawn outline, ignoring z; the closing side counts only with three points
// or more.
double CadPlineGetLength(CadEntity* e) {
    if (!Ok(e))
        return 0;
    EnsureGeometry(e);
    const OutlineReader o(e->outline);
    double len = 0;
    if (o.empty())
        return len;
    Vec3 a = o[0];
    for (size_t i = 0; i + 1 < o.size(); ++i) {
        const Vec3 b = o[i + 1];
        len += std::hypot(b.x - a.x, b.y - a.y);
        a = b;
    }
    if (IsClosedOutline(e) && o.size() > 2)
        len += std::hypot(o.front().x - o.back().x, o.front().y - o.back().y);
    return len;
}

// Gives the point at dist along the drawn outline, measured as CadPlineGetLength does, with z
// interpolated too. A negative distance reads as 0, and a distance past the end gives the last
// point, which is the start for closed outlines.
int CadPlineGetDistPoint(CadEntity* e, double dist, double* x, double* y, double* z) {
    if (!Ok(e))
        return 0;
    EnsureGeometry(e);
    std::vector<Vec3> o = e->outline;
    if (o.empty())
        return 0;
    if (IsClosedOutline(e) && o.size() > 2)
        o.push_back(o.front());
    Vec3 r = o.front();
    double left = std::max(0.0, dist);
    for (size_t i = 0; i + 1 < o.size(); ++i) {
        double seg = std::hypot(o[i + 1].x - o[i].x, o[i + 1].y - o[i].y);
        // Zero-length segments are passed over. Example: with segments of 3 and 4 and dist 5, the
        // first leaves 2 and the second gives t = 0.5.
        if (left <= seg && seg > 0) {
            double t = left / seg;
            r = {o[i].x + t * (o[i + 1].x - o[i].x), o[i].y + t * (o[i + 1].y - o[i].y),
                 o[i].z + t * (o[i + 1].z - o[i].z)};
            left = -1;
            break;
        }
        left -= seg;
    }
    // left stays non-negative only when no segment took it.
    if (left >= 0)
        r = o.back();
    if (x)
        *x = r.x;
    if (y)
        *y = r.y;
    if (z)
        *z = r.z;
    return 1;
}

// Writes whichever outputs are non-null and always returns 1, so callers can return its result.
static int Out3(const Vec3& v, double* x, double* y, double* z) {
    if (x)
        *x = v.x;
    if (y)
        *y = v.y;
    if (z)
        *z = v.z;
    return 1;
}

// The getters do not require linking; released entities fail only because their pts were cleared.
int CadPointGet(CadEntity* e, double* x, double* y, double* z) {
    if (!e || e->type != CAD_ENT_POINT || e->pts.empty())
        return 0;
    return Out3(e->pts[0], x, y, z);
}

int CadLineGet(CadEntity* e, double* x1, double* y1, double* z1, double* x2, double* y2, double* z2) {
    if (!e || e->type != CAD_ENT_LINE || e->pts.size() < 2)
        return 0;
    Out3(e->pts[0], x1, y1, z1);
    return Out3(e->pts[1], x2, y2, z2);
}

int CadPointPut(CadEntity* e, double x, double y, double z) {
    if (!Ok(e) || e->type != CAD_ENT_POINT || e->pts.empty())
        return 0;
    e->pts[0] = {x, y, z};
    e->Invalidate();
    return 1;
}

int CadLinePut(CadEntity* e, double x1, double y1, double z1, double x2, double y2, double z2) {
    if (!Ok(e) || e->type != CAD_ENT_LINE || e->pts.size() < 2)
        return 0;
    e->pts[0] = {x1, y1, z1};
    e->pts[1] = {x2, y2, z2};
    e->Invalidate();
    return 1;
}

// Angles are in radians, as ArcPoints uses them.
int CadArcGet(CadEntity* e, double* x, double* y, double* z, double* r, double* a0, double* a1) {
    if (!e || e->type != CAD_ENT_ARC || e->pts.empty())
        return 0;
    Out3(e->pts[0], x, y, z);
    if (r)
        *r = e->p[0];
    if (a0)
        *a0 = e->p[1];
    if (a1)
        *a1 = e->p[2];
    return 1;
}

int CadArcIsCircle(CadEntity* e) {
    return e && e->type == CAD_ENT_ARC && e->ival == 1 ? 1 : 0;
}

int CadEllipseGet(CadEntity* e, double* x, double* y, double* z, double* rx, double* ry, double* angle,
                  double* t0, double* t1) {
    if (!e || e->type != CAD_ENT_ELLIPSE || e->pts.empty())
        return 0;
    Out3(e->pts[0], x, y, z);
    if (rx)
        *rx = e->p[0];
    if (ry)
        *ry = e->p[1];
    if (angle)
        *angle = e->p[2];
    if (t0)
        *t0 = e->p[3];
    if (t1)
        *t1 = e->p[4];
    return 1;
}

int CadRectGet(CadEntity* e, double* x, double* y, double* z, double* w, double* h, double* angle) {
    if (!e || e->type != CAD_ENT_RECT || e->pts.empty())
        return 0;
    Out3(e->pts[0], x, y, z);
    if (w)
        *w = e->p[0];
    if (h)
        *h = e->p[1];
    if (angle)
        *angle = e->p[2];
    return 1;
}

int CadHatchGet(CadEntity* e, int* pattern, double* scale, double* angle) {
    if (!e || e->type != CAD_ENT_HATCH)
        return 0;
    if (pattern)
        *pattern = e->ival;
    if (scale)
        *scale = e->p[0];
    if (angle)
        *angle = e->p[1];
    return 1;
}

int CadDimensionGet(CadEntity* e, int* kind, double* x1, double* y1, double* x2, double* y2, double* x3,
                    double* y3) {
    if (!e || e->type != CAD_ENT_DIMENSION || e->pts.size() < 3)
        return 0;
    if (kind)
        *kind = e->ival;
    // Dimension points are flat, so no z is given back.
    Out3(e->pts[0], x1, y1, nullptr);
    Out3(e->pts[1], x2, y2, nullptr);
    Out3(e->pts[2], x3, y3, nullptr);
    return 1;
}

static bool IsDimension(const CadEntity* e) {
    return e && e->type == CAD_ENT_DIMENSION;
}

int CadDimensionGetText(CadEntity* e, char* buffer, int size) {
    return IsDimension(e) ? CopyOut(e->text, buffer, size) : 0;
}

// The text changes no outline, but the version is still bumped.
int CadDimensionPutText(CadEntity* e, const char* text) {
    if (!IsDimension(e))
        return 0;
    e->text = text ? text : "";
    TouchEntity(e);
    return 1;
}

int CadDimensionGetStyle(CadEntity* e, double* textHeight, double* arrowSize, double* tickSize) {
    if (!IsDimension(e))
        return 0;
    if (textHeight)
        *textHeight = e->p[0];
    if (arrowSize)
        *arrowSize = e->p[1];
    if (tickSize)
        *tickSize = e->p[2];
    return 1;
}

int CadDimensionPutStyle(CadEntity* e, double textHeight, double arrowSize, double tickSize) {
    if (!IsDimension(e))
        return 0;
    // A non-finite or non-positive size is stored as 0.
    auto size = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    e->p[0] = size(textHeight);
    e->p[1] = size(arrowSize);
    e->p[2] = size(tickSize);
    TouchEntity(e);
    return 1;
}

// Requires the insertion point, which released entities lose.
static bool IsText(const CadEntity* e) {
    return e && e->type == CAD_ENT_TEXT && !e->pts.empty();
}

int CadTextGetText(CadEntity* e, char* buffer, int size) {
    return IsText(e) ? CopyOut(e->text, buffer, size) : 0;
}
// Text, height, angle and alignment all shape the box, so each change invalidates the geometry.
int CadTextPutText(CadEntity* e, const char* text) {
    if (!IsText(e) || !e->linked)
        return 0;
    e->text = text ? text : "";
    e->Invalidate();
    return 1;
}
double CadTextGetHeight(CadEntity* e) {
    return IsText(e) ? e->p[0] : 0;
}
void CadTextPutHeight(CadEntity* e, double h) {
    // !(h > 0) also rejects NaN.
    if (!IsText(e) || !e->linked || !(h > 0))
        return;
    e->p[0] = h;
    e->Invalidate();
}
double CadTextGetAngle(CadEntity* e) {
    return IsText(e) ? e->p[1] : 0;
}
void CadTextPutAngle(CadEntity* e, double a) {
    if (!IsText(e) || !e->linked)
        return;
    e->p[1] = a;
    e->Invalidate();
}
int CadTextGetAlign(CadEntity* e) {
    return IsText(e) ? e->ival : 0;
}
void CadTextPutAlign(CadEntity* e, int a) {
    if (!IsText(e) || !e->linked)
        return;
    // Clamped into the alignment range 0 to CAD_TA_RIGHT_TOP.
    e->ival = std::clamp(a, 0, int(CAD_TA_RIGHT_TOP));
    e->Invalidate();
}
int CadTextGetPoint(CadEntity* e, double* x, double* y, double* z) {
    return IsText(e) ? Out3(e->pts[0], x, y, z) : 0;
}

static bool IsImage(const CadEntity* e) {
    return e && e->type == CAD_ENT_IMAGE && !e->pts.empty();
}

int CadImageGetDefID(CadEntity* e) {
    return IsImage(e) ? e->ival : -1;
}
// Images keep their file name in text; the name changes no geometry.
int CadImagePutFile(CadEntity* e, const char* name) {
    if (!IsImage(e) || !e->linked)
        return 0;
    e->text = name ? name : "";
    e->drawing->dirty = true;
    return 1;
}
int CadImageGetFile(CadEntity* e, char* buffer, int size) {
    return IsImage(e) ? CopyOut(e->text, buffer, size) : 0;
}
int CadImageGetPlace(CadEntity* e, int* w, int* h, double* x, double* y, double* z, double* scale) {
    if (!IsImage(e))
        return 0;
    // The pixel sizes come back truncated to int.
    if (w)
        *w = int(e->p[0]);
    if (h)
        *h = int(e->p[1]);
    if (scale)
        *scale = e->p[2];
    return Out3(e->pts[0], x, y, z);
}

// ---------------------------------------------------------------------------------------------
// Blocks

CadBlock* CadAddBlock(CadDrawing* d, const char* name, double x, double y, double z) {
    // Names are unique ignoring case (through CadGetBlockByName), unlike layer names. The base is
    // the block-local point that inserts put at their insertion point. Marks the drawing dirty
    // without repainting, since a block draws only through inserts.
    if (!d || !name || !*name || CadGetBlockByName(d, name))
        return nullptr;
    auto b = std::make_unique<CadBlock>();
    b->drawing = d;
    b->id = d->nextBlockId++;
    b->name = name;
    b->base = {x, y, z};
    CadBlock* raw = b.get();
    d->allBlocks.push_back(std::move(b));
    d->blocks.push_back(raw);
    d->dirty = true;
    return raw;
}

int CadBlockGetID(CadBlock* b) {
    return b ? b->id : 0;
}
CadBlock* CadGetBlockByID(CadDrawing* d, int id) {
    if (!d)
        return nullptr;
    for (CadBlock* b : d->blocks)
        if (b->id == id)
            return b;
    return nullptr;
}
// Compares as Qt strings ignoring case, so "Door" finds "door".
CadBlock* CadGetBlockByName(CadDrawing* d, const char* name) {
    if (!d || !name)
        return nullptr;
    for (CadBlock* b : d->blocks)
        if (QString::fromStdString(b->name).compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0)
            return b;
    return nullptr;
}
int CadBlockGetName(CadBlock* b, char* buffer, int size) {
    return b ? CopyOut(b->name, buffer, size) : 0;
}
int CadBlockGetBase(CadBlock* b, double* x, double* y, double* z) {
    return b ? Out3(b->base, x, y, z) : 0;
}

// Moves a live top-level entity out of the drawing order and into the block; inserts and images
// cannot become members. The entity stays linked and owned by the drawing, but it leaves the
// selection and byId and gets seq -1, and its coordinates are block-local from then on. Inserts of
// the block lose their caches, and Touch forces an index rebuild.
int CadBlockAddEntity(CadBlock* b, CadEntity* e) {
    if (!b || !b->linked || !Alive(e) || e->drawing != b->drawing || e->block || e->seq < 0)
        return 0;
    if (e->type == CAD_ENT_INSERT || e->type == CAD_ENT_IMAGE)
        return 0;
    CadDrawing* d = b->drawing;
    RemoveFromSelection(d, e);
    d->order.erase(d->order.begin() + e->seq);
    // The entities after it move down one place and are renumbered.
    for (size_t i = size_t(e->seq); i < d->order.size(); ++i)
        d->order[i]->seq = int(i);
    d->byId.erase(e->id);
    e->seq = -1;
    e->block = b;
    b->entities.push_back(e);
    for (CadEntity* o : d->order)
        if (o->type == CAD_ENT_INSERT && o->ival == b->id)
            o->cacheValid = false;
    Touch(d);
    return 1;
}

// Iteration over members skips erased ones.
CadEntity* CadBlockGetFirstEntity(CadBlock* b) {
    if (!b)
        return nullptr;
    for (CadEntity* e : b->entities)
        if (!e->erased)
            return e;
    return nullptr;
}

CadEntity* CadBlockGetNextEntity(CadBlock* b, CadEntity* e) {
    if (!b || !e)
        return nullptr;
    auto it = std::find(b->entities.begin(), b->entities.end(), e);
    if (it == b->entities.end())
        return nullptr;
    for (++it; it != b->entities.end(); ++it)
        if (!(*it)->erased)
            return *it;
    return nullptr;
}

CadBlock* CadGetFirstBlock(CadDrawing* d) {
    return d && !d->blocks.empty() ? d->blocks.front() : nullptr;
}
CadBlock* CadGetNextBlock(CadDrawing* d, CadBlock* b) {
    if (!d || !b)
        return nullptr;
    auto it = std::find(d->blocks.begin(), d->blocks.end(), b);
    if (it == d->blocks.end() || ++it == d->blocks.end())
        return nullptr;
    return *it;
}

CadEntity* CadAddInsBlock(CadDrawing* d, int blockId, double x, double y, double z, double scale,
                          double angle) {
    // CadGetBlockByID returns null for a null drawing, so NewEntity is reached only with one. A
    // scale of 0 is stored as 1.
    if (!CadGetBlockByID(d, blockId))
        return nullptr;
    CadEntity* e = NewEntity(d, CAD_ENT_INSERT);
    e->ival = blockId;
    e->pts = {{x, y, z}};
    e->p[0] = scale == 0 ? 1 : scale;
    e->p[1] = angle;
    return e;
}

int CadInsertGet(CadEntity* e, int* blockId, double* x, double* y, double* z, double* scale, double* angle) {
    if (!e || e->type != CAD_ENT_INSERT || e->pts.empty())
        return 0;
    if (blockId)
        *blockId = e->ival;
    if (scale)
        *scale = e->p[0];
    if (angle)
        *angle = e->p[1];
    return Out3(e->pts[0], x, y, z);
}

// ---------------------------------------------------------------------------------------------
// Selection

static bool Selectable(CadEntity* e) {
    // Shown, in the drawing order, and on an unlocked layer or none.
    if (!EntityShown(e) || e->seq < 0)
        return false;
    CadLayer* l = LayerOf(e);
    return !l || !l->locked;
}

// Selects or deselects entities against the outline of poly, an entity of d. Window mode (crossing
// 0) takes entities with every outline point inside. Crossing mode also takes entities with any
// point inside, those whose edges cross the ring, area entities containing the ring's first point,
// and poly itself. Returns the number of entities whose state changed.
int CadSelectByPolygon(CadDrawing* d, CadEntity* poly, int crossing, int select) {
    if (!d || !Alive(poly) || poly->drawing != d)
        return 0;
    EnsureGeometry(poly);
    if (poly->outline.size() < 3)
        return 0;
    // Copies the drawn outline as the ring; the index is queried with poly's box, since nothing
    // outside it can lie inside or cross.
    std::vector<Vec3> ring = poly->outline;
    Box pb = poly->box;
    // Segments ab and c-dd count as crossing when the orientation signs differ on both sides, each
    // segment's ends against the other's line.
    auto segCross = [](const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& dd) {
        auto orient = [](const Vec3& p, const Vec3& q, const Vec3& r) {
            double v = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
            return (v > 0) - (v < 0);
        };
        int o1 = orient(a, b, c), o2 = orient(a, b, dd), o3 = orient(c, dd, a), o4 = orient(c, dd, b);
        return o1 != o2 && o3 != o4;
    };
    std::vector<CadEntity*> hits;
    // Chunked entities are reported once per run; hits keeps each entity once.
    IndexOf(d).Query(pb, [&](const IndexItem& it) {
        if (std::find(hits.begin(), hits.end(), it.entity) == hits.end())
            hits.push_back(it.entity);
    });
    // Processing in drawing order makes the selection list follow that order.
    std::sort(hits.begin(), hits.end(), [](CadEntity* a, CadEntity* b) { return a->seq < b->seq; });
    int changed = 0;
    for (CadEntity* e : hits) {
        if (!Selectable(e))
            continue;
        EnsureGeometry(e);
        const OutlineReader o(e->outline);
        // An empty outline cannot be all inside, so it never hits in window mode.
        bool allInside = !o.empty();
        bool anyInside = false;
        for (size_t i = 0; i < o.size(); ++i) {
            const Vec3 v = o[i];
            bool in = PointInRing(ring, v.x, v.y);
            allInside = allInside && in;
            anyInside = anyInside || in;
        }
        bool hit = allInside;
        if (!hit && crossing) {
            hit = anyInside;
            if (!hit && e == poly)
                hit = true;
            // Catches an area drawn around the whole ring, which has no point inside it and no
            // crossing.
            if (!hit && o.size() >= 1 && PointInRing(o, ring[0].x, ring[0].y) && PickInside(e))
                hit = true;
            // A closed outline's closing side counts as well.
            const size_t sides = o.size() < 2 ? 0 : IsClosedOutline(e) ? o.size() : o.size() - 1;
            for (size_t i = 0; !hit && i < sides; ++i)
                for (size_t j = 0; !hit && j < ring.size(); ++j)
                    hit = segCross(o[i], o[(i + 1) % o.size()], ring[j], ring[(j + 1) % ring.size()]);
        }
        if (!hit)
            continue;
        if (select && !e->selected) {
            e->selected = true;
            d->selection.push_back(e);
            ++changed;
        } else if (!select && e->selected) {
            RemoveFromSelection(d, e);
            ++changed;
        }
    }
    NotifyRepaint(d);
    return changed;
}

void CadSelectClear(CadDrawing* d) {
    if (!d)
        return;
    for (CadEntity* e : d->selection)
        e->selected = false;
    d->selection.clear();
    NotifyRepaint(d);
}

int CadSelCount(CadDrawing* d) {
    return d ? int(d->selection.size()) : 0;
}
CadEntity* CadSelGetFirst(CadDrawing* d) {
    return d && !d->selection.empty() ? d->selection.front() : nullptr;
}
CadEntity* CadSelGetNext(CadDrawing* d, CadEntity* e) {
    if (!d || !e)
        return nullptr;
    auto it = std::find(d->selection.begin(), d->selection.end(), e);
    if (it == d->selection.end() || ++it == d->selection.end())
        return nullptr;
    return *it;
}

// Appends in drawing order; entities already selected keep their place.
void CadSelectAll(CadDrawing* d) {
    if (!d)
        return;
    for (CadEntity* e : d->order)
        if (!e->selected && Selectable(e)) {
            e->selected = true;
            d->selection.push_back(e);
        }
    NotifyRepaint(d);
}

// ---------------------------------------------------------------------------------------------
// Clipboard

namespace {
// One clipboard for the whole process; content is an unregistered drawing from NewDrawing, and
// each copy frees the previous one.
struct Clipboard {
    std::unique_ptr<CadDrawing> content;
};
Clipboard& Board() {
    static Clipboard c;
    return c;
}
}  // namespace

// Copies the selection's live entities, in selection order, with their layers (same ids, copied by
// value) and, for inserts, their blocks with every member cloned. Top-level copies get fresh board
// ids and are linked there. The widget argument is unused, and an empty selection still replaces
// the board with an empty drawing.
int CadCbCopy(CadDrawing* d, QWidget*) {
    if (!d)
        return 0;
    auto board = std::unique_ptr<CadDrawing>(NewDrawing());
    for (CadEntity* e : d->selection) {
        if (!Alive(e))
            continue;
        CadLayer* l = LayerOf(e);
        // The board already has layer 0, so that layer is never copied.
        if (l && !CadGetLayerByID(board.get(), l->id)) {
            // The copy takes every field of the layer and is then pointed at the board and linked.
            auto copy = std::make_unique<CadLayer>(*l);
            copy->drawing = board.get();
            copy->linked = true;
            board->layers.push_back(copy.get());
            board->allLayers.push_back(std::move(copy));
        }
        if (e->type == CAD_ENT_INSERT) {
            CadBlock* b = CadGetBlockByID(d, e->ival);
            if (b && !CadGetBlockByID(board.get(), b->id)) {
                auto nb = std::make_unique<CadBlock>();
                nb->drawing = board.get();
                // Keeps the source id so that CadCbPaste can map the inserts' ival to the pasted
                // block.
                nb->id = b->id;
                nb->name = b->name;
                nb->base = b->base;
                for (CadEntity* be : b->entities) {
                    CadEntity* c = CloneEntity(board.get(), be);
                    c->block = nb.get();
                    nb->entities.push_back(c);
                }
                board->blocks.push_back(nb.get());
                board->allBlocks.push_back(std::move(nb));
            }
        }
        CadEntity* c = CloneEntity(board.get(), e);
        c->id = board->nextEntityId++;
        AppendEntity(board.get(), c);
    }
    Board().content = std::move(board);
    return 1;
}

// Pastes the board into d, moved by (dx, dy, dz), and returns the number of top-level entities
// added. Layers are matched by name, and missing ones are created with the source's colour, type,
// weight, visibility, lock and level. Blocks are always added anew and renamed on a clash. The
// board is kept, so it can be pasted again.
int CadCbPaste(CadDrawing* d, double dx, double dy, double dz) {
    CadDrawing* src = Board().content.get();
    if (!d || !src)
        return 0;
    std::unordered_map<int, int> layerMap, blockMap;
    for (CadLayer* l : src->layers) {
        CadLayer* t = CadGetLayerByName(d, l->name.c_str());
        if (!t) {
            t = CadAddLayer(d, l->name.c_str(), l->colour, l->lineType, l->lineWeight);
            if (t) {
                t->visible = l->visible;
                t->locked = l->locked;
                t->level = l->level;
            }
        }
        // A layer that could not be created maps to layer 0.
        layerMap[l->id] = t ? t->id : 0;
    }
    // Only top-level entities are shifted; block members stay block-local because their inserts
    // carry the position.
    auto shift = [&](CadEntity* c) {
        for (Vec3& v : c->pts)
            v = {v.x + dx, v.y + dy, v.z + dz};
    };
    for (CadBlock* b : src->blocks) {
        std::string name = b->name;
        // Example: with "door" and "door_1" taken, the pasted block becomes "door_2"; each try is
        // checked ignoring case.
        for (int k = 1; CadGetBlockByName(d, name.c_str()); ++k)
            name = b->name + "_" + std::to_string(k);
        CadBlock* nb = CadAddBlock(d, name.c_str(), b->base.x, b->base.y, b->base.z);
        for (CadEntity* be : b->entities) {
            CadEntity* c = CloneEntity(d, be);
            // Members get fresh ids and are linked, but are not put into the order or byId.
            c->id = d->nextEntityId++;
            c->layerId = layerMap.count(be->layerId) ? layerMap[be->layerId] : 0;
            c->block = nb;
            c->linked = true;
            nb->entities.push_back(c);
        }
        blockMap[b->id] = nb->id;
    }
    int n = 0;
    for (CadEntity* e : src->order) {
        if (!Alive(e))
            continue;
        CadEntity* c = CloneEntity(d, e);
        c->id = d->nextEntityId++;
        c->layerId = layerMap.count(e->layerId) ? layerMap[e->layerId] : 0;
        // Inserts are pointed at the pasted copies; an insert whose block was not copied keeps its
        // old id.
        if (c->type == CAD_ENT_INSERT)
            c->ival = blockMap.count(e->ival) ? blockMap[e->ival] : c->ival;
        shift(c);
        // Each append touches the drawing; pasted entities are not selected.
        AppendEntity(d, c);
        ++n;
    }
    return n;
}
