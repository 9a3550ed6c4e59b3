// Drawings from and to other formats: DXF and DWG through the drawing converter program beside
// this one, ESRI shapefiles through OGR, and the Import and Export commands of a project.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <ogr_api.h>

#include <algorithm>
#include <cstdio>

#include "document/CadCalls.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/cad/Cad.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/CloseGuard.h"
#include "platform/ui/DemUndoFolder.h"
#include "platform/ui/Interaction.h"

namespace {

// A large drawing takes the converter a while; one that runs longer than this has hung.
constexpr int kConverterTimeLimitMs = 30 * 60 * 1000;

int& ConverterTimeLimitOverride() {
    static int milliseconds = 0;
    return milliseconds;
}

int ConverterTimeLimit() {
    return ConverterTimeLimitOverride() > 0 ? ConverterTimeLimitOverride() : kConverterTimeLimitMs;
}

// A time limit as the operator reads it: whole minutes, else seconds.
QString DurationText(int milliseconds) {
    if (milliseconds % 60000 == 0) {
        const int minutes = milliseconds / 60000;
        return minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes);
    }
    const int seconds = std::max(1, (milliseconds + 999) / 1000);
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString& ConverterOverride() {
    static QString program;
    return program;
}

QString ConverterProgram() {
    if (!ConverterOverride().isEmpty()) {
        return ConverterOverride();
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Konvertel/konvertel");
}

QByteArray NativePath(const QString& path) {
    return QFile::encodeName(path);
}

// The CAD layer of an OGR layer: found or added; layer "0" when it cannot be added.
int ShapeCadLayerId(CadDrawing* drawing, const char* ogrName) {
    const char* name = (ogrName && *ogrName) ? ogrName : "0";
    CadLayer* layer = CadGetLayerByName(drawing, name);
    if (!layer) {
        layer = CadAddLayer(drawing, name, CAD_COLOR_FOREGROUND, CAD_LTYPE_CONTINUOUS, CAD_LWEIGHT_DEFAULT);
    }
    if (!layer) {
        layer = CadGetLayerByName(drawing, "0");
    }
    return layer ? CadLayerGetID(layer) : 0;
}

void PutOnLayer(CadEntity* entity, int layerId) {
    if (entity && layerId) {
        CadEntityPutLayerID(entity, layerId);
    }
}

// A polyline through the vertices of a line string or ring. A ring's repeated closing vertex is
// left out: the closed polyline joins its last vertex to the first itself.
void AddPolyline(CadDrawing* drawing, OGRGeometryH line, bool ring, int layerId) {
    int count = OGR_G_GetPointCount(line);
    if (ring && count > 1 && OGR_G_GetX(line, 0) == OGR_G_GetX(line, count - 1) &&
        OGR_G_GetY(line, 0) == OGR_G_GetY(line, count - 1) &&
        OGR_G_GetZ(line, 0) == OGR_G_GetZ(line, count - 1)) {
        --count;
    }
    if (count < (ring ? 3 : 2)) {
        return;
    }
    CadClearVertices();
    for (int i = 0; i < count; ++i) {
        CadAddVertex(OGR_G_GetX(line, i), OGR_G_GetY(line, i), OGR_G_GetZ(line, i));
    }
    PutOnLayer(CadAddPolyline(drawing, 0, ring ? 1 : 0), layerId);
}

// Points, line strings and the exterior rings of polygons; collections part by part.
void AddGeometry(CadDrawing* drawing, OGRGeometryH geometry, int layerId) {
    if (!geometry || OGR_G_IsEmpty(geometry)) {
        return;
    }
    switch (wkbFlatten(OGR_G_GetGeometryType(geometry))) {
        case wkbPoint:
            PutOnLayer(CadAddPoint(drawing, OGR_G_GetX(geometry, 0), OGR_G_GetY(geometry, 0),
                                   OGR_G_GetZ(geometry, 0)),
                       layerId);
            break;
        case wkbLineString:
            AddPolyline(drawing, geometry, false, layerId);
            break;
        case wkbPolygon:
            if (OGR_G_GetGeometryCount(geometry) > 0) {
                AddPolyline(drawing, OGR_G_GetGeometryRef(geometry, 0), true, layerId);
            }
            break;
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection:
            for (int i = 0; i < OGR_G_GetGeometryCount(geometry); ++i) {
                AddGeometry(drawing, OGR_G_GetGeometryRef(geometry, i), layerId);
            }
            break;
        default:
            break;
    }
}

// Whether the drawing's window shows nothing of the drawing: no visible entity reaches into it.
bool ViewShowsNothing(CadDrawing* drawing) {
    QWidget* window = CadGetWindow(drawing);
    double left = 0, bottom = 0, right = 0, top = 0;
    if (!window || !CadGetViewRect(window, &left, &bottom, &right, &top)) {
        return false;
    }
    for (CadEntity* e = CadGetFirstEntity(drawing); e; e = CadGetNextEntity(drawing, e)) {
        CadLayer* layer = CadEntityGetLayer(e);
        if (!CadEntityGetVisible(e) || (layer && !CadLayerGetVisible(layer))) {
            continue;
        }
        if (CadEntityGetLeft(e) <= right && CadEntityGetRight(e) >= left && CadEntityGetBottom(e) <= top &&
            CadEntityGetTop(e) >= bottom) {
            return false;
        }
    }
    return true;
}

// Why the converter's conversion failed: its own words, the last line of its error output less
// the heading "Konvertel CAPTION: ", with the new file it was given named as the output it stands
// for; else how it ended.
QString ConverterCause(const QProcess& process, const QByteArray& said, const QString& caption,
                       const QString& fresh, const QString& output) {
    if (process.exitStatus() == QProcess::CrashExit) {
        return QStringLiteral("The drawing converter stopped abnormally");
    }
    const QStringList lines = QString::fromLocal8Bit(said).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString cause = process.exitCode() != 0 && !lines.isEmpty() ? lines.last().trimmed() : QString();
    const QString heading =
        caption.isEmpty() ? QStringLiteral("Konvertel: ") : QStringLiteral("Konvertel %1: ").arg(caption);
    if (cause.startsWith(heading)) {
        cause = cause.mid(heading.size());
    }
    cause.replace(fresh, QDir::toNativeSeparators(output));
    if (cause.isEmpty()) {
        cause = QStringLiteral("The drawing converter ended with status %1 and wrote no file")
                    .arg(process.exitCode());
    }
    return cause;
}

}  // namespace

void SetDrawingConverterProgram(const QString& program) {
    ConverterOverride() = program;
}

void SetDrawingConverterTimeLimit(int milliseconds) {
    ConverterTimeLimitOverride() = milliseconds;
}

QString NewWorkDrawingPath() {
    return NewProcessWorkPath(QStringLiteral("vec"));
}

int RunDrawingConverter(QString input, QString output, QString caption, QString* cause) {
    QString why;
    QString& failure = cause ? *cause : why;
    const QString program = ConverterProgram();
    if (!QFileInfo(program).isExecutable()) {
        failure =
            QStringLiteral("The drawing converter %1 cannot be run").arg(QDir::toNativeSeparators(program));
        return 0;
    }
    // The converter writes a new file beside the output, which replaces the output only once it
    // is complete: a failed conversion leaves an existing output as it was. The new file is a
    // temporary of the output with the output's extension, by which the converter knows what to
    // write: a kill leaves nothing the next writer of the output does not clear. The converter
    // ends with the program.
    const QString suffix = QFileInfo(output).suffix();
    const QString fresh =
        kv::TemporaryPathFor(output) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    QProcess process;
    ZQT_EndWithProgram(process);
    process.setProgram(program);
    process.setArguments({QStringLiteral("\"%1\"|\"%2\"|\"%3\"").arg(input, fresh, caption)});
    // Its error output says why a conversion failed.
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start();
    if (!process.waitForStarted()) {
        failure = process.errorString();
        return 0;
    }
    // A converter that did not end, or did not finish its file, leaves none of it: the new file
    // and what the converter was writing in its place (a temporary of the new file, whose writer
    // has now ended).
    const auto leaveNothing = [&fresh] {
        QFile::remove(fresh);
        kv::RemoveStaleTemporaries(fresh);
    };
    const int limit = ConverterTimeLimit();
    if (!process.waitForFinished(limit)) {
        process.kill();
        process.waitForFinished();
        leaveNothing();
        failure = FileFailure(output,
                              QStringLiteral("The drawing converter did not finish within %1 and was stopped")
                                  .arg(DurationText(limit)));
        // A caller that takes no cause reports no reason of its own: the operator is told here.
        if (!cause) {
            KvMessageBox(failure, MB_OK | MB_ICONEXCLAMATION);
        }
        return 0;
    }
    // What the converter said stays on the program's error output as well.
    const QByteArray said = process.readAllStandardError();
    std::fwrite(said.constData(), 1, size_t(said.size()), stderr);
    if (!QFileInfo::exists(fresh)) {
        leaveNothing();
        failure = ConverterCause(process, said, caption, fresh, output);
        return 0;
    }
    // The rename replaces the old output in one step, so there is never a moment without either.
    if (!kv::CommitTemporary(fresh, output)) {
        failure = FileFailure(output, kv::WriteFailure());
        return 0;
    }
    return 1;
}

int ImportShapefileToDrawing(const QString& shapefile, const QString& output) {
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    if (!driver) {
        return 0;
    }
    const char* const drivers[] = {"ESRI Shapefile", nullptr};
    GDALDatasetH source = GDALOpenEx(NativePath(shapefile).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                     drivers, nullptr, nullptr);
    if (!source) {
        return 0;
    }
    CadDrawing* drawing = CadCreate();
    for (int l = 0; l < GDALDatasetGetLayerCount(source); ++l) {
        OGRLayerH layer = GDALDatasetGetLayer(source, l);
        const int layerId = ShapeCadLayerId(drawing, OGR_L_GetName(layer));
        OGR_L_ResetReading(layer);
        while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
            AddGeometry(drawing, OGR_F_GetGeometryRef(feature), layerId);
            OGR_F_Destroy(feature);
        }
    }
    GDALClose(source);
    const int result = CadFileSaveAs(drawing, 0, NativePath(output).constData());
    CadDelete(drawing);
    return result;
}

int ImportDrawingFile(CadDrawing* drawing, const QString& path) {
    if (!drawing) {
        return 0;
    }
    // A replacement of the file's set (a shapefile's parts, a project's drawing) that was stopped
    // half-way is finished first, so that the parts read are of one version.
    kv::FinishFileSets(path);
    if (!QFileInfo(path).isFile()) {
        return 0;
    }
    QString extension = QFileInfo(path).suffix().toLower();
    QString native = path;
    if (extension == QLatin1String("dwg") || extension == QLatin1String("dxf")) {
        native = NewWorkDrawingPath();
        if (native.isEmpty() || !RunDrawingConverter(path, native, QStringLiteral("Import..."))) {
            return 0;
        }
    } else if (extension == QLatin1String("shp")) {
        native = NewWorkDrawingPath();
        if (native.isEmpty() || !ImportShapefileToDrawing(path, native)) {
            QFile::remove(native);
            return 0;
        }
    }
    int result = 0;
    CadDrawing* source = CadCreate();
    if (CadFileOpen(source, 0, NativePath(native).constData()) && CadCountEntities(source) > 0) {
        CadSelectAll(source);
        if (CadCbCopy(source, CadGetWindow(drawing))) {
            result = CadCbPaste(drawing, 0.0, 0.0, 0.0);
        }
    }
    CadDelete(source);
    if (native != path) {
        QFile::remove(native);
    }
    CadSelectClear(drawing);
    CadRegen(drawing);
    return result;
}

void CKelvaroDoc::OnButtonImportdrawing() {
    const QString path = kv::GetInteraction().ChooseOpenFile(
        QStringLiteral("Import"), QString(),
        QStringLiteral("CAD File (*.dwg *.dxf *.shp);;DWG File (*.dwg);;DXF File (*.dxf);;SHP File (*.shp)"));
    if (path.isEmpty()) {
        return;
    }
    kv::DocExecute(m_pCad, CadGetWindow(m_pCad), CAD_CMD_UNSELECT_ALL);
    kv::DocCmdFinish(m_pCad);
    const bool emptyView = ViewShowsNothing(m_pCad);
    if (ImportDrawingFile(m_pCad, path)) {
        // What was imported into a view that showed nothing is shown whole.
        if (emptyView) {
            kv::DocExecute(m_pCad, CadGetWindow(m_pCad), CAD_CMD_ZOOM_EXTENTS);
        }
        KvMessageBox(QStringLiteral("Import done"), MB_OK | MB_ICONINFORMATION);
    } else {
        KvMessageBox(QStringLiteral("Unable to import selected file!"), MB_OK | MB_ICONEXCLAMATION);
    }
}

void CKelvaroDoc::OnButtonExportdrawing() {
    // The converter writes DXF only; a layer's file is refused before the operator is asked
    // about replacing it.
    const QString path = ChooseOutputFile(QStringLiteral("DXF File (*.dxf)"), QStringLiteral("dxf"));
    if (path.isEmpty()) {
        return;
    }
    int result = 0;
    QString cause;
    if (QFileInfo(path).suffix().toLower() == QLatin1String("dwg")) {
        cause = QStringLiteral("Drawings are exported to DXF only");
    } else {
        // The raster image places of every layer kind stay out of the exported drawing.
        const kv::FailureCauseScope causes;
        const QString temporary = NewWorkDrawingPath();
        if (temporary.isEmpty()) {
            cause = QStringLiteral("The work folder of this process cannot be made");
        } else if (SaveDrawingWithout(m_pCad, RasterImageIds(), temporary)) {
            result = RunDrawingConverter(temporary, path, QStringLiteral("Export..."), &cause);
        } else {
            cause = FileFailure(temporary, kv::FailureCause());
        }
        if (!temporary.isEmpty()) {
            QFile::remove(temporary);
        }
    }
    if (result) {
        KvMessageBox(QStringLiteral("Export done"), MB_OK | MB_ICONINFORMATION);
    } else {
        ReportFailure(m_pCad, QStringLiteral("Unable to export file!"), cause, MB_OK | MB_ICONEXCLAMATION);
    }
}
