/*
 * Builds and runs the fuzz targets, each of which pairs a seed with a reader that takes raw bytes
 * and says whether they were accepted. Prepare fills one process-wide State a single time: it
 * copies the sample project's layers into a temporary work folder and builds the palette,
 * shapefile, undo, orientation and record seeds. Later reads depend on what Prepare leaves behind:
 * the undo target needs the DEM and record from MakeUndoFile, and the record target needs the
 * record's name. Most readers write the bytes to a fixed path in the work folder and open it
 * through the program's own loader. Prepare must run before any seed or read.
 */
#include "fuzz/FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gdal.h>
#include <ogr_api.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "document/KelvaroDoc.h"
#include "document/archive/ProjectArchive.h"
#include "document/undo/UndoDEM.h"
#include "konvertel/DxfReader.h"
#include "platform/cad/Cad.h"
#include "platform/cad/CadInternal.h"
#include "platform/las/Las.h"
#include "platform/photo/Orientation.h"
#include "platform/tools/FileSetRecord.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "raster/AGColors.h"
#include "raster/DEM.h"
#include "support/ScriptedInteraction.h"

namespace kvfuzz {

namespace {

// Shared by every seed and reader. Prepare fills it once, and it lives until the process ends.
struct State {
    QTemporaryDir work;
    QString data;
    QString samples;
    QByteArray palette;
    QByteArray undo;
    QByteArray shapefile;
    QByteArray orientation;
    // A record of an interrupted save as a process that has ended left it, and its name.
    QByteArray record;
    QString recordName;
    // The DEM whose undo files are applied, shown in a drawing of its own, and the record whose
    // file the seed is: the files are applied as that record's, so that they pass its owner's
    // test and reach the cells.
    CadDrawing* drawing = nullptr;
    std::unique_ptr<CDEM> dem;
    CUndoDEM undoRecord;
};

// A function-local static, so the temporary folder is created on the first call and removed when
// the process exits.
State& S() {
    static State state;
    return state;
}

// Only builds the path. The "project" and "shape" subfolders exist only after Prepare has made
// them.
QString Work(const QString& name) {
    return S().work.filePath(name);
}

// An empty result means the file could not be opened. The test's check for an empty seed is where
// this shows.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A short write counts as a failure, so a reader never sees a partly written mutant.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// ---- readers

bool ReadArchive(const QByteArray& bytes) {
    ProjectArchiveData data;
    return ReadProjectArchive(bytes, data) != 0;
}

bool OpenProject(const QByteArray& bytes) {
    // The "project" folder is made by Prepare. Without it the write fails and the mutant counts as
    // refused.
    const QString path = Work("project/fuzz.kvp");
    if (!WriteAll(path, bytes)) {
        return false;
    }
    kvtest::ScriptedInteraction ui;
    CKelvaroDoc doc;
    return doc.OnOpenDocument(path) != 0;
}

bool OpenDrawing(const QByteArray& bytes) {
    const QString path = Work("fuzz.vec");
    if (!WriteAll(path, bytes)) {
        return false;
    }
    // The drawing is created and deleted on every call, whether or not the open succeeds.
    CadDrawing* drawing = CadCreate();
    const bool read = CadFileOpen(drawing, 0, QFile::encodeName(path).constData()) != 0;
    CadDelete(drawing);
    return read;
}

// The same with the header and checksum made to fit, so that the damage reaches the parser.
bool OpenDrawingPayload(const QByteArray& bytes) {
    // SealVec changes its argument in place, so a copy is sealed. If sealing fails, the mutant is
    // refused without being opened.
    QByteArray sealed = bytes;
    return cad::SealVec(sealed) && OpenDrawing(sealed);
}

bool LoadPalette(const QByteArray& bytes) {
    const QString path = Work("fuzz.ccl");
    if (!WriteAll(path, bytes)) {
        return false;
    }
    kvtest::ScriptedInteraction ui;
    CAGColors colors;
    return colors.Load(path, nullptr) != 0;
}

bool ReadLas(const QByteArray& bytes) {
    const QString path = Work("fuzz.las");
    if (!WriteAll(path, bytes)) {
        return false;
    }
    LASreadOpener opener;
    opener.SetFileName(path);
    QString error;
    std::unique_ptr<LASreader> reader = opener.Open(&error);
    if (!reader) {
        return false;
    }
    // Every point is read until ReadPoint stops. Acceptance depends only on the reader having
    // opened, not on how far the points go.
    while (reader->ReadPoint()) {
    }
    return true;
}

bool ReadDxf(const QByteArray& bytes) {
    CadDrawing* drawing = CadCreate();
    std::string error;
    const bool read = DxfReadDrawingData(bytes, drawing, &error) != 0;
    CadDelete(drawing);
    return read;
}

bool ImportShapefile(const QByteArray& bytes) {
    // MakeShapefile left the .shx and .dbf beside this path, so only the main file differs between
    // mutants.
    const QString path = Work("shape/fuzz.shp");
    if (!WriteAll(path, bytes)) {
        return false;
    }
    const QString output = Work("shape.vec");
    const bool read = ImportShapefileToDrawing(path, output) != 0;
    // The output is removed so that the next mutant starts without a drawing from this one.
    QFile::remove(output);
    return read;
}

bool ApplyUndo(const QByteArray& bytes) {
    const QString path = Work("fuzz.demundo");
    if (!WriteAll(path, bytes)) {
        return false;
    }
    CDEM* dem = S().dem.get();
    // The record is a copy, so pointing it at this mutant's file leaves the shared record
    // unchanged.
    CUndoDEM record = S().undoRecord;
    record.m_path = path;
    // Resolves only the DEM that MakeUndoFile made. Any other serial in the file gets nullptr.
    auto lookup = [dem](uint64_t serial) { return serial == dem->m_serial ? dem : nullptr; };
    // Redo first: the seed's cells hold its before-values, which Undo then brings back.
    const bool redone = record.Apply(2, nullptr, lookup) != 0;
    const bool undone = record.Apply(1, nullptr, lookup) != 0;
    // Both applications run before this test, so a mutant that fails the redo still goes through
    // the undo path.
    return undone && redone;
}

// The record is checked, then finished in a folder with the files it names, as the next reader
// of that folder finishes it.
bool FinishRecord(const QByteArray& bytes) {
    const QString folder = Work("record");
    // The folder is emptied so that a previous finish leaves nothing behind for this one.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // For the name ".m.shp.H-P-5e1.kvsave.set", section 3 is "H-P-5e1", its first two dash parts
    // give "H-P", and the result is ".m.shp.H-P-77.kvsave", the temporary that MakeRecord's body
    // names.
    const QString temporary =
        ".m.shp." + S().recordName.section('.', 3, 3).section('-', 0, 1) + QStringLiteral("-77.kvsave");
    // "old main" and "new main" are 8 bytes and "old index" is 9, the same sizes that follow the
    // names in MakeRecord's body.
    if (!WriteAll(folder + "/m.shp", "old main") || !WriteAll(folder + "/m.shx", "old index") ||
        !WriteAll(folder + '/' + temporary, "new main") || !WriteAll(folder + '/' + S().recordName, bytes)) {
        return false;
    }
    // The result comes from parsing alone and is taken before the finish changes the folder.
    const bool whole = kv::ReadFileSetRecordText(bytes, S().recordName, nullptr);
    // Hands the finish a teller that drops every message.
    const kv::FileSetTellerScope quiet([](const QString&) {});
    // This runs even for a record that failed to parse, so damaged records reach the finishing
    // code too.
    kv::FinishFileSets(folder + "/m.shp");
    return whole;
}

bool LoadOrientation(const QByteArray& bytes) {
    if (!WriteAll(Work("fuzz.yml"), bytes)) {
        return false;
    }
    zqc::COrientation orientation(1);
    // Load is given the image path fuzz.jpg, which is never written here. The mutated bytes sit in
    // fuzz.yml beside it.
    return orientation.Load(QFile::encodeName(Work("fuzz.jpg")).constData()) != 0;
}

// ---- seeds

QByteArray SampleProject() {
    return ReadAll(S().samples + "/olinda.kvp");
}
QByteArray SampleDrawing() {
    return ReadAll(S().samples + "/olinda.vec");
}
QByteArray Palette() {
    return S().palette;
}
QByteArray LasFile() {
    return ReadAll(S().data + "/simple.las");
}
QByteArray Las14File() {
    return ReadAll(S().data + "/test1_4.las");
}
QByteArray DxfFile() {
    return ReadAll(S().data + "/example007.dxf");
}
QByteArray Shapefile() {
    return S().shapefile;
}
QByteArray UndoFile() {
    return S().undo;
}
QByteArray FileSetRecord() {
    return S().record;
}
QByteArray OrientationFile() {
    return S().orientation;
}

// The orientation of an image taken 1500 m above the Olinda DEM, as an orientation program writes
// it with OpenCV's file storage.
QByteArray MakeOrientation() {
    const QString path = Work("seed.yml");
    // The ".yml" suffix makes OpenCV write YAML.
    cv::FileStorage fs(QFile::encodeName(path).toStdString(), cv::FileStorage::WRITE);
    fs << "image_width" << 4000 << "image_height" << 3000;
    // The principal point lies near the centre of a 4000 × 3000 image; (4000 - 1) / 2 = 1999.5.
    fs << "camera_matrix" << cv::Mat(cv::Matx33d(3500.0, 0.0, 1999.5, 0.0, 3498.0, 1496.2, 0.0, 0.0, 1.0));
    fs << "distortion_coefficients" << cv::Mat(cv::Matx<double, 1, 5>(-0.12, 0.05, 1e-4, -2e-4, -0.01));
    fs << "projection_center" << cv::Mat(cv::Vec3d(293370.9, 9115516.1, 1532.0));
    // diag(1, -1, -1) turns the camera half a turn about x, so its axis points down toward the
    // DEM.
    fs << "rotation" << cv::Mat(cv::Matx33d(1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0));
    // Flushes and closes the file before it is read back.
    fs.release();
    return ReadAll(path);
}

// A palette file with classes, written by the program's own writer.
QByteArray MakePalette() {
    CAGColors colors(20, 3, true);
    for (int i = 0; i < 5; ++i) {
        ColorClassEntry c;
        c.lowerLimit = float(i * 10);
        c.upperLimit = float(i * 10 + 10);
        // The multiplier never carries between bytes: class 4 gives 0x00102030 × 5 = 0x0050A0F0.
        c.color = 0x00102030u * uint32_t(i + 1);
        // Visibility alternates 0, 1, 0, 1, 0.
        c.visible = i % 2;
        c.tooltip = QStringLiteral("class %1").arg(i);
        c.text = QStringLiteral("from %1").arg(i * 10);
        colors.m_classes.push_back(c);
    }
    const int type = 15;
    // The five classes together span 0 to 50, the same range given here.
    const double low = 0.0, high = 50.0;
    const QString path = Work("seed.ccl");
    kvtest::ScriptedInteraction ui;
    colors.Save(path, &type, &low, &high);
    return ReadAll(path);
}

// The first features of the Olinda census tracts as a small shapefile of their own.
QByteArray MakeShapefile() {
    QDir().mkpath(Work("shape"));
    GDALDatasetH source = GDALOpenEx(QFile::encodeName(S().data + "/olinda1.shp").constData(), GDAL_OF_VECTOR,
                                     nullptr, nullptr, nullptr);
    GDALDriverH driver = GDALGetDriverByName("ESRI Shapefile");
    // An empty seed makes the test fail at its check for an empty seed.
    if (!source || !driver) {
        return QByteArray();
    }
    GDALDatasetH target = GDALCreate(driver, QFile::encodeName(Work("shape/fuzz.shp")).constData(), 0, 0, 0,
                                     GDT_Unknown, nullptr);
    OGRLayerH in = GDALDatasetGetLayer(source, 0);
    OGRLayerH out = GDALDatasetCreateLayer(target, "fuzz", OGR_L_GetSpatialRef(in), wkbPolygon, nullptr);
    OGRFeatureDefnH definition = OGR_L_GetLayerDefn(in);
    // Copies at most the first three fields.
    for (int i = 0; i < OGR_FD_GetFieldCount(definition) && i < 3; ++i) {
        OGR_L_CreateField(out, OGR_FD_GetFieldDefn(definition, i), 1);
    }
    OGR_L_ResetReading(in);
    // Copies at most 12 features and stops early at the end of the layer or on a failed create.
    for (int n = 0; n < 12; ++n) {
        OGRFeatureH feature = OGR_L_GetNextFeature(in);
        if (!feature) {
            break;
        }
        OGRFeatureH copy = OGR_F_Create(OGR_L_GetLayerDefn(out));
        OGR_F_SetFrom(copy, feature, 0);
        const bool created = OGR_L_CreateFeature(out, copy) == OGRERR_NONE;
        // OGR_L_CreateFeature stores a copy, so both features are destroyed here on every pass.
        OGR_F_Destroy(copy);
        OGR_F_Destroy(feature);
        if (!created) {
            break;
        }
    }
    // Closing the target flushes the .shp so that ReadAll sees it whole.
    GDALClose(target);
    GDALClose(source);
    return ReadAll(Work("shape/fuzz.shp"));
}

// An outline record of an edit on a DEM of the sample project's size.
QByteArray MakeUndoFile() {
    State& s = S();
    // The drawing and DEM stay in State so that ApplyUndo's lookup can find the DEM for the rest
    // of the run.
    s.drawing = CadCreate();
    s.dem = std::make_unique<CDEM>(nullptr);
    s.dem->m_name = QStringLiteral("fuzz.tif");
    // 111 × 111 cells at 50, equal to the before-values below.
    s.dem->m_grid = cv::Mat(111, 111, CV_32FC1, cv::Scalar(50.0f));
    s.dem->m_imageEntity = CadAddImagePlace(s.drawing, 1000, 111, 111, 0.0, 0.0, 0.0, 1.0);
    cv::Mat before(40, 30, CV_32FC1, cv::Scalar(kUndoUntouched));
    cv::Mat after = before.clone();
    // Rect(5, 5, 20, 30) covers columns 5 to 24 and rows 5 to 34, the same corners as the outline.
    before(cv::Rect(5, 5, 20, 30)).setTo(cv::Scalar(50.0f));
    after(cv::Rect(5, 5, 20, 30)).setTo(cv::Scalar(75.0f));
    s.undoRecord = CUndoDEM(s.dem.get(), nullptr, before, after, cv::Point(30, 20),
                            {{5, 5}, {24, 5}, {24, 34}, {5, 34}});
    // The constructor has written the record's file. Its bytes become the seed, and the file is
    // deleted so that each mutant uses its own fuzz.demundo.
    const QByteArray bytes = ReadAll(s.undoRecord.m_path);
    s.undoRecord.DeleteFile();
    return bytes;
}

// A sealed record of a save of a shapefile's main file and index that a process of this machine,
// now ended, began: the machine's tag is read off a temporary's name.
void MakeRecord(QByteArray* record, QString* name) {
    const QString temporary = QFileInfo(kv::TemporaryPathFor(Work("m.shp"))).fileName();
    // The machine tag is the part of the fourth dot section that comes before its first dash.
    const QString host = temporary.section('.', 3, 3).section('-', 0, 0);
    // The child exits at once and is reaped, so its pid names a process of this machine that has
    // already ended.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    const QString process = host + '-' + QString::number(child);
    const QString writer = process + QStringLiteral("-5e1");
    const QByteArray body = "kelvaro file set 2\nwriter " + writer.toLatin1() +
                            "\ngroup 1 1\nfile m.shp .m.shp." + process.toLatin1() +
                            "-77.kvsave 8 9c4e3f0d12ab77e1 f 8 1700000000 250\nfile m.shx - 0 0 f 9 " +
                            "1700000000 500\n";
    *record = kv::SealFileSetRecordText(body);
    *name = ".m.shp." + writer + ".kvsave.set";
}

}  // namespace

const std::vector<Target>& Targets() {
    // Static, so the pointers that FindTarget returns stay valid. The last field is true for the
    // DXF and YAML targets and reaches the mutator as its text flag.
    static const std::vector<Target> targets = {
        {"archive", SampleProject, ReadArchive, false},
        {"project", SampleProject, OpenProject, false},
        {"drawing", SampleDrawing, OpenDrawing, false},
        {"drawing_payload", SampleDrawing, OpenDrawingPayload, false},
        {"palette", Palette, LoadPalette, false},
        {"las", LasFile, ReadLas, false},
        {"las14", Las14File, ReadLas, false},
        {"dxf", DxfFile, ReadDxf, true},
        {"shapefile", Shapefile, ImportShapefile, false},
        {"undo", UndoFile, ApplyUndo, false},
        {"orientation", OrientationFile, LoadOrientation, true},
        {"record", FileSetRecord, FinishRecord, false},
    };
    return targets;
}

const Target* FindTarget(const QString& name) {
    for (const Target& target : Targets()) {
        // Exact, case-sensitive match. An unknown name gives nullptr.
        if (name == QLatin1String(target.name)) {
            return &target;
        }
    }
    return nullptr;
}

void Prepare(const QString& dataFolder, const QString& samplesFolder) {
    State& s = S();
    // An empty palette serves as the mark that Prepare has not run yet. Every test calls Prepare,
    // and only the first call does the work.
    if (!s.palette.isEmpty()) {
        return;
    }
    s.data = dataFolder;
    s.samples = samplesFolder;
    // The project's layers lie beside it, where the reader finds them.
    QDir().mkpath(Work("project"));
    for (const char* name : {"olinda_dem.tif", "olinda_ortho.tif"}) {
        QFile::copy(samplesFolder + '/' + name, Work(QStringLiteral("project/") + name));
    }
    // The sample drawing becomes project/fuzz.vec beside the project written by OpenProject.
    QFile::copy(samplesFolder + "/olinda.vec", Work("project/fuzz.vec"));
    s.palette = MakePalette();
    // Also creates the "shape" folder that ImportShapefile writes into.
    s.shapefile = MakeShapefile();
    // Sets the drawing, DEM and undo record that ApplyUndo depends on.
    s.undo = MakeUndoFile();
    s.orientation = MakeOrientation();
    MakeRecord(&s.record, &s.recordName);
}

}  // namespace kvfuzz
