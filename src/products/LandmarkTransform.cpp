/*
 * Fits a similarity transform between two sets of landmark points and applies it to a terrain
 * model and to chosen polylines, writing the results beside the terrain's file. Each command fills
 * a LandmarkRun in a local frame whose origin is the terrain's centre in x and y, with heights
 * left absolute. CmdLandmarkTransform reads a GeoTiff terrain and pairs the vertices of a source
 * and a target polyline of equal length. CmdLandmarkTransformGps uses a project DEM and pairs each
 * GPS vertex's terrain height with its own height. SetTerrainCentre must run before Local converts
 * any landmark. TransformAndWrite then checks the landmarks, fits, asks the operator and writes
 * the DXF, GeoTiff and mesh files.
 */
#include "products/LandmarkTransform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vtkLandmarkTransform.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <Eigen/Dense>

#include <climits>
#include <cmath>
#include <memory>

#include "demtools/DemEditCommands.h"
#include "demtools/Tin.h"
#include "demtools/TinRaster.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/cad/Cad.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/CadCommandIds.h"
#include "platform/ui/Interaction.h"
#include "products/ProductsSupport.h"
#include "products/TerrainMeshFiles.h"
#include "raster/DEM.h"
#include "raster/RasterIO.h"

namespace products {

// Needs at least three points that do not all lie on one line. The centred points form an N×3
// matrix whose singular values come in decreasing order. Example: (0,0,0), (1,0,0), (2,0,0) give a
// second value of 0, so the result is false. A non-finite coordinate makes the first value
// non-finite, which also gives false.
bool SpansPlane(const std::vector<Wml::Point3>& points) {
    if (points.size() < 3) {
        return false;
    }
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Wml::Point3& p : points) {
        mean += Eigen::Vector3d(p.X(), p.Y(), p.Z());
    }
    mean /= double(points.size());
    Eigen::MatrixXd centred(points.size(), 3);
    for (size_t i = 0; i < points.size(); ++i) {
        centred.row(Eigen::Index(i)) = Eigen::Vector3d(points[i].X(), points[i].Y(), points[i].Z()) - mean;
    }
    // The second singular value measures how far the points leave their best line; far below the
    // first, what is left is rounding.
    const Eigen::Vector3d spread = Eigen::JacobiSVD<Eigen::MatrixXd>(centred).singularValues();
    return std::isfinite(spread(0)) && spread(0) > 0.0 && spread(1) > 1e-9 * spread(0);
}

namespace {

// A difference with three decimals; one that rounds to zero is written "0.000", whatever its sign.
QString Residual(double value) {
    // Example: -0.0004 prints as "-0.000" and is turned into "0.000".
    const QString text = QString::asprintf("%.3lf", value);
    return text == QLatin1String("-0.000") ? QStringLiteral("0.000") : text;
}

void Apply(vtkLinearTransform* transform, const Wml::Point3& p, double out[3]) {
    const double in[3] = {p.X(), p.Y(), p.Z()};
    transform->TransformPoint(in, out);
}

}  // namespace

// Writes one line per pair, stopping at the shorter list. Each residual is the moved source point
// minus its target in the local frame. The closing question is put to the operator in a yes/no
// box.
QString LandmarkReport(const std::vector<Wml::Point3>& source, const std::vector<Wml::Point3>& target,
                       vtkLinearTransform* transform) {
    QString report;
    for (size_t i = 0; i < source.size() && i < target.size(); ++i) {
        double moved[3];
        Apply(transform, source[i], moved);
        report += QStringLiteral("id=%1 dx=%2 dy=%3 dz=%4\n")
                      .arg(int(i))
                      .arg(Residual(moved[0] - target[i].X()), Residual(moved[1] - target[i].Y()),
                           Residual(moved[2] - target[i].Z()));
    }
    return report + QStringLiteral("\nProcedere?");
}

// Moves each valid cell centre into the local frame (x and y minus the offset, z minus offset[2])
// and then through the transform's upper three rows. Without a transform the identity is used.
// Only single-channel float grids are read; any other grid gives no points. Example: gt[0]=1000,
// gt[1]=2 and offset[0]=1000 put column 0's centre at x=1.
std::vector<Wml::Point3> TerrainCellPoints(const cv::Mat& grid, const double gt[6], const double offset[3],
                                           vtkLinearTransform* transform, double extent[4]) {
    extent[0] = extent[2] = HUGE_VAL;
    extent[1] = extent[3] = -HUGE_VAL;
    std::vector<Wml::Point3> points;
    if (grid.empty() || grid.type() != CV_32FC1) {
        return points;
    }
    // The matrix's bottom row is never read, so only the affine part of the transform applies.
    double m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    if (transform) {
        vtkMatrix4x4* matrix = transform->GetMatrix();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 4; ++j) {
                m[i][j] = matrix->GetElement(i, j);
            }
        }
    }
    // A first pass counts the valid cells so that the reserve is exact.
    size_t valid = 0;
    for (int r = 0; r < grid.rows; ++r) {
        const float* row = grid.ptr<float>(r);
        for (int c = 0; c < grid.cols; ++c) {
            valid += IsNoData(row[c]) ? 0 : 1;
        }
    }
    points.reserve(valid);
    const double x0 = gt[0] - offset[0], y0 = gt[3] - offset[1];
    for (int r = 0; r < grid.rows; ++r) {
        const float* row = grid.ptr<float>(r);
        // gt[5] is added per row, so with a negative cell height y falls row by row from the top
        // edge.
        const double y = y0 + (r + 0.5) * gt[5];
        for (int c = 0; c < grid.cols; ++c) {
            if (IsNoData(row[c])) {
                continue;
            }
            const double x = x0 + (c + 0.5) * gt[1];
            const double z = double(row[c]) - offset[2];
            const double tx = m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3];
            const double ty = m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3];
            const double tz = m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3];
            points.emplace_back(tx, ty, tz);
            // The extent covers only the moved x and y. With no valid cell it stays at +HUGE_VAL /
            // -HUGE_VAL, which GridTerrainTin rejects.
            extent[0] = std::min(extent[0], tx);
            extent[1] = std::max(extent[1], tx);
            extent[2] = std::min(extent[2], ty);
            extent[3] = std::max(extent[3], ty);
        }
    }
    return points;
}

cv::Mat GridTerrainTin(vtkPolyData* tin, const double extent[4], double cellWidth, double cellHeight,
                       double corner[2]) {
    const double p = std::fabs(cellWidth), q = std::fabs(cellHeight);
    // Rejects zero or NaN cell sizes, and an extent whose minimum exceeds its maximum, including
    // the extent left empty by TerrainCellPoints.
    if (!(p > 0.0 && q > 0.0) || !(extent[0] <= extent[1] && extent[2] <= extent[3])) {
        return cv::Mat();
    }
    // The extent spans cell centres, so the count is the rounded span plus one. Example: x from 0
    // to 10 with p=2 gives 6 columns, corner[0]=-1 and a right bound of -1+6.5×2=12.
    const double columns = std::nearbyint((extent[1] - extent[0]) / p) + 1.0;
    const double rows = std::nearbyint((extent[3] - extent[2]) / q) + 1.0;
    if (!(columns < INT_MAX && rows < INT_MAX)) {
        return cv::Mat();
    }
    // The corner is the top-left edge, half a cell outside the outermost centres.
    corner[0] = extent[0] - p / 2.0;
    corner[1] = extent[3] + q / 2.0;
    // The rasteriser counts whole cells between the bounds: half a cell more on the far sides keeps
    // rounding from taking the last column or row away.
    const double bounds[4] = {corner[0], corner[0] + (columns + 0.5) * p, corner[1] - (rows + 0.5) * q,
                              corner[1]};
    return RasterizeTinToGrid(tin, p, q, bounds);
}

}  // namespace products

namespace {

// The files of one run, beside the terrain's file and named by the pattern ("%s_LMT").
struct Outputs {
    QString vtp, vtw, gtif, dxf;

    // The pattern's %s takes the complete base name. Example: "dem.gtif" with "%s_LMT" gives
    // "dem_LMT.vtp", "dem_LMT.vtw", "dem_LMT.gtif" and "dem_LMT.dxf".
    Outputs(const QString& terrain, const char* pattern) {
        const QFileInfo info(terrain);
        const QString base =
            QDir(info.absolutePath())
                .filePath(QString::asprintf(pattern, info.completeBaseName().toUtf8().constData()));
        vtp = base + QStringLiteral(".vtp");
        vtw = base + QStringLiteral(".vtw");
        gtif = base + QStringLiteral(".gtif");
        dxf = base + QStringLiteral(".dxf");
    }
    // True, after "The file is used by a loaded layer", when one of them is a loaded layer's file
    // or the terrain's.
    bool Refused(const QString& terrain) const {
        return RefuseOutputOverInputs({vtp, vtw, gtif, dxf}, {terrain});
    }
};

// One run: the terrain with its whole grid in memory (owned by the command, apart from the
// project), the local frame's offset, the landmarks in that frame and the polylines to move.
struct LandmarkRun {
    std::unique_ptr<CDEM> terrain;
    double offset[3] = {0.0, 0.0, 0.0};
    std::vector<Wml::Point3> source, target;
    std::vector<CadEntity*> edits;
};

// The local frame's origin: the middle of the terrain model.
void SetTerrainCentre(LandmarkRun& run) {
    const double* gt = run.terrain->m_geoTransform;
    // Example: Width 100, gt[1]=2 and gt[0]=5000 give offset[0]=5100. offset[2] stays 0, so
    // heights are never shifted.
    run.offset[0] = (run.terrain->Width() * 0.5) * gt[1] + gt[0];
    run.offset[1] = (run.terrain->Height() * 0.5) * gt[5] + gt[3];
    run.offset[2] = 0.0;
}

Wml::Point3 Local(const LandmarkRun& run, double x, double y, double z) {
    return Wml::Point3(x - run.offset[0], y - run.offset[1], z);
}

// "Select polyline to edit" until the operator picks none: each polyline is highlighted while the
// picks go on; any other entity is an "Invalid entity".
std::vector<CadEntity*> PickEditPolylines(CadDrawing* drawing) {
    std::vector<CadEntity*> edits;
    // Picking the same polyline twice lists it twice. Every listed entity is deselected once the
    // picks end.
    for (;;) {
        Prompt(drawing, QStringLiteral("Select polyline to edit"));
        CadEntity* entity = CadCmdUserGetEntity(drawing);
        if (!entity) {
            break;
        }
        if (CadEntityGetType(entity) != CAD_ENT_POLYLINE) {
            CadCmdPrompt(drawing, "Invalid entity", "");
            continue;
        }
        CadSelectEntity(entity, 1);
        CadUpdate(drawing);
        edits.push_back(entity);
    }
    for (CadEntity* entity : edits) {
        CadSelectEntity(entity, 0);
    }
    CadUpdate(drawing);
    return edits;
}

// The moved polylines as a DXF drawing: every vertex takes the terrain's height under it (its own
// where the terrain has none) and is moved in the local frame. False when the file was not made.
bool ExportPolylines(const LandmarkRun& run, vtkLinearTransform* transform, const QString& dxf) {
    // The deleter frees the scratch drawing on every return path.
    std::unique_ptr<CadDrawing, void (*)(CadDrawing*)> moved(CadCreate(), CadDelete);
    if (!moved) {
        return false;
    }
    for (CadEntity* polyline : run.edits) {
        CadClearVertices();
        for (const Wml::Point3& v : DrawingPolylineVertices(polyline)) {
            // The height is looked up at the vertex's world position, before the local offset is
            // subtracted. The offset is added back after the move.
            double z = run.terrain->GetElevation(v.X(), v.Y());
            if (z == kNoData) {
                z = v.Z();
            }
            double out[3];
            const double in[3] = {v.X() - run.offset[0], v.Y() - run.offset[1], z};
            transform->TransformPoint(in, out);
            CadAddVertex(out[0] + run.offset[0], out[1] + run.offset[1], out[2] + run.offset[2]);
        }
        // Each rebuilt polyline keeps the fit and closed flags of its original.
        CadAddPolyline(moved.get(), CadPlineGetFit(polyline), CadPlineGetClosed(polyline));
    }
    // The drawing is saved to a temporary work file and converted to the DXF. The temporary file
    // is removed whether or not the conversion succeeded.
    const QString temporary = NewWorkDrawingPath();
    const bool made = !temporary.isEmpty() &&
                      CadFileSaveAs(moved.get(), 0, QFile::encodeName(temporary).constData()) &&
                      RunDrawingConverter(temporary, dxf, QStringLiteral("Export..."));
    QFile::remove(temporary);
    return made;
}

// The steps both commands share once the landmarks are known: the fit, the operator's consent,
// then the moved polylines, the re-gridded terrain, the triangulated terrain and its offset.
void TransformAndWrite(const LandmarkRun& run, const Outputs& outputs) {
    // The loop below indexes the target list by the source index. Both commands build the two
    // lists with equal lengths for this reason.
    if (!products::SpansPlane(run.source) || !products::SpansPlane(run.target)) {
        KvMessageBox(QStringLiteral("Not enough points!"), MB_OK | MB_ICONWARNING);
        return;
    }
    vtkNew<vtkPoints> source, target;
    source->SetDataTypeToDouble();
    target->SetDataTypeToDouble();
    for (size_t i = 0; i < run.source.size(); ++i) {
        source->InsertNextPoint(run.source[i].X(), run.source[i].Y(), run.source[i].Z());
        target->InsertNextPoint(run.target[i].X(), run.target[i].Y(), run.target[i].Z());
    }
    vtkNew<vtkLandmarkTransform> fit;
    // A similarity fit allows rotation, translation and one uniform scale.
    fit->SetModeToSimilarity();
    fit->SetSourceLandmarks(source);
    fit->SetTargetLandmarks(target);
    fit->Update();
    // Any answer other than Yes returns before a single file is written.
    if (KvMessageBox(products::LandmarkReport(run.source, run.target, fit), MB_YESNO | MB_ICONQUESTION) !=
        IDYES) {
        return;
    }

    bool written = true;
    if (!run.edits.empty()) {
        written = ExportPolylines(run, fit, outputs.dxf);
    }
    const CDEM& terrain = *run.terrain;
    double extent[4];
    const std::vector<Wml::Point3> points =
        products::TerrainCellPoints(terrain.m_grid, terrain.m_geoTransform, run.offset, fit, extent);
    // A null triangulation returns at once, and the DXF may already be written by then.
    vtkSmartPointer<vtkPolyData> tin = TriangulateTin(points, {});
    if (!tin) {
        KvMessageBox(QStringLiteral("Unable to export file!"), MB_OK | MB_ICONWARNING);
        return;
    }
    // With no points the extent is empty, so the GeoTiff step is skipped.
    if (!points.empty()) {
        const double p = std::fabs(terrain.m_geoTransform[1]), q = std::fabs(terrain.m_geoTransform[5]);
        double corner[2];
        const cv::Mat grid = products::GridTerrainTin(tin, extent, p, q, corner);
        // The grid's corner is moved back to world coordinates. The output is north-up with a
        // negative cell height and no rotation terms.
        const double gt[6] = {corner[0] + run.offset[0], p, 0.0, corner[1] + run.offset[1], 0.0, -q};
        // The save comes before "written" in the expression, so an earlier failure still lets the
        // GeoTiff be written and only marks the run as failed.
        written = !grid.empty() &&
                  SaveImageAsGeoTiff(grid, gt, terrain.m_projection, kNoData, outputs.gtif, nullptr) &&
                  written;
    }
    // The mesh is in the local frame, and the offset is passed with it to place it.
    written = products::WriteMeshFiles(tin, run.offset, outputs.vtp, outputs.vtw) && written;
    if (!written) {
        KvMessageBox(QStringLiteral("Unable to export file!"), MB_OK | MB_ICONWARNING);
    }
}

// A copy of a project DEM's grid and placing that the command owns, for the DEM to stay usable
// whatever happens to the layer while the operator picks.
std::unique_ptr<CDEM> DetachedCopy(const CDEM& dem) {
    auto copy = std::make_unique<CDEM>(nullptr);
    copy->m_grid = dem.m_grid;
    std::copy(dem.m_geoTransform, dem.m_geoTransform + 6, copy->m_geoTransform);
    copy->m_projection = dem.m_projection;
    copy->m_path = dem.m_path;
    copy->m_name = dem.m_name;
    return copy;
}

}  // namespace

void CmdLandmarkTransform(CadDrawing* drawing) {
    if (!FindDocByCad(drawing)) {
        return;
    }
    const QString path = kv::GetInteraction().ChooseOpenFile(QStringLiteral("Open"), QString(),
                                                             QStringLiteral("GeoTiff DEM (*.gtif *.tif)"));
    if (path.isEmpty()) {
        return;
    }
    // The outputs are checked before the terrain is read, so nothing is loaded when a file would
    // overwrite the terrain or a loaded layer.
    const Outputs outputs(path, "%s_LMT");
    if (outputs.Refused(path)) {
        return;
    }
    LandmarkRun run;
    run.terrain.reset(LoadDemFromGeoTiff(path, true));
    if (!run.terrain) {
        return;
    }
    // The grid must be in memory before TerrainCellPoints reads it, and before GetElevation can
    // answer.
    if (!run.terrain->LoadData()) {
        KvMessageBox(QStringLiteral("Invalid DEM file!"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // The offset must be set here, before Local converts the landmarks below.
    SetTerrainCentre(run);

    ActiveCommandScope active(drawing, CMD_LANDMARKTRANSFORM);
    CadEntity *source = nullptr, *target = nullptr;
    // The test demands equal vertex counts, so vertex i of the source pairs with vertex i of the
    // target.
    if (!products::PickSourceAndTarget(
            drawing, [](int sources, int targets) { return targets == sources; }, &source, &target)) {
        return;
    }
    run.edits = PickEditPolylines(drawing);
    for (const Wml::Point3& v : DrawingPolylineVertices(source)) {
        run.source.push_back(Local(run, v.X(), v.Y(), v.Z()));
    }
    for (const Wml::Point3& v : DrawingPolylineVertices(target)) {
        run.target.push_back(Local(run, v.X(), v.Y(), v.Z()));
    }
    TransformAndWrite(run, outputs);
}

// Each GPS vertex yields a pair that differs only in height: the terrain's height as the source
// and the vertex's own height as the target.
void CmdLandmarkTransformGps(CadDrawing* drawing) {
    CKelvaroDoc* doc = FindDocByCad(drawing);
    if (!doc) {
        return;
    }
    if (doc->m_DEMs.empty()) {
        CadCmdPrompt(drawing, "No DEM loaded", "");
        return;
    }
    ActiveCommandScope active(drawing, CMD_LANDMARKTRANSFORMGPS);
    CDEM* dem = PickDem(drawing, *doc, true);
    if (!dem) {
        return;
    }
    const Outputs outputs(dem->m_path, "%s_LMTGPS");
    if (outputs.Refused(dem->m_path)) {
        return;
    }
    // The project DEM's data is loaded before it is copied, so the copy holds the grid.
    if (!dem->LoadData()) {
        KvMessageBox(QStringLiteral("Invalid DEM file!"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    LandmarkRun run;
    run.terrain = DetachedCopy(*dem);
    SetTerrainCentre(run);

    CadEntity* gps = products::PickPolyline(drawing, QStringLiteral("Select GPS polyline"));
    if (!gps) {
        return;
    }
    run.edits = PickEditPolylines(drawing);
    for (const Wml::Point3& v : DrawingPolylineVertices(gps)) {
        const double terrain = run.terrain->GetElevation(v.X(), v.Y());
        // Vertices where the terrain has no height are dropped. Too few remaining vertices make
        // SpansPlane refuse the run.
        if (terrain != kNoData) {
            run.source.push_back(Local(run, v.X(), v.Y(), terrain));
            run.target.push_back(Local(run, v.X(), v.Y(), v.Z()));
        }
    }
    TransformAndWrite(run, outputs);
}
