#include "mosaic/SeamlineFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include <unistd.h>

#include "demtools/DemEditCommands.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/Interaction.h"
#include "raster/ArchiveStream.h"

namespace {

constexpr int32_t kFormatWord = 1;
constexpr qint64 kVertexBytes = 16;

int g_retryPauseMs = 1000;

// Writes the layout of the polygon files; true when every byte reached the file. With temporary,
// the file is left complete under the temporary name given there, for the caller to put in place.
bool WritePolygonFile(const QString& path, const CPgon& polygon, QString* temporary = nullptr) {
    kv::SafeFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    kv::ArchiveWriter out(&file);
    out.WriteInt32(kFormatWord);
    out.WriteInt32(polygon.GetNumContours());
    for (int c = 0; c < polygon.GetNumContours(); ++c) {
        const std::vector<Wml::Point2>& points = polygon.GetContour(c);
        out.WriteInt32(int32_t(points.size()));
        for (const Wml::Point2& p : points) {
            out.WriteDouble(p.X());
            out.WriteDouble(p.Y());
        }
    }
    if (!out.Ok()) {
        file.cancelWriting();
        return false;
    }
    return temporary ? file.finish(temporary) : file.commit();
}

// Waits the pause while the progress window stays responsive.
void RetryPause() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < g_retryPauseMs) {
        ZQT_PumpMessages();
        QThread::msleep(std::min<qint64>(20, std::max<qint64>(0, g_retryPauseMs - timer.elapsed())));
    }
}

}  // namespace

CadLayer* GetSeamlineLayer(CadDrawing* drawing, const char* name) {
    if (!drawing || !name) {
        return nullptr;
    }
    if (CadLayer* layer = CadGetLayerByName(drawing, name)) {
        return layer;
    }
    return CadAddLayer(drawing, name, kSeamLayerColour, kSeamLayerLineType, kSeamLayerLineWeight);
}

std::vector<Wml::Point2> PolylinePoints(CadEntity* polyline) {
    const std::vector<Wml::Point3> vertices = DrawingPolylineVertices(polyline);
    std::vector<Wml::Point2> points;
    points.reserve(vertices.size());
    for (const Wml::Point3& v : vertices) {
        points.emplace_back(v.X(), v.Y());
    }
    return points;
}

CPgon SeamlineGridToMap(const CPgon& grid, const SeamlineGrid& frame) {
    CPgon map;
    for (int c = 0; c < grid.GetNumContours(); ++c) {
        std::vector<Wml::Point2> points = grid.GetContour(c);
        for (Wml::Point2& p : points) {
            p = frame.ToMap(p.X(), p.Y());
        }
        map.AddContour(points.data(), int(points.size()), grid.IsHole(c) != 0);
    }
    return map;
}

QString SeamPolygonFilePath(const QString& folder, const QString& name, const char* extension) {
    return QDir(folder).filePath(name + QLatin1Char('.') + QLatin1String(extension));
}

int WritePgonFile(const QString& name, const QString& polFolder, const CPgon& polygon) {
    if (name.isEmpty()) {
        return 0;
    }
    return WritePolygonFile(SeamPolygonFilePath(polFolder, name, "pol"), polygon) ? 1 : 0;
}

namespace {

// Reads the polygon layout from the file. 1 when read (a format word of 0 or less is an empty
// polygon), 0, with the polygon emptied, when the file cannot be read, ends early, holds a
// negative count or a count larger than the rest of the file can hold, or holds a coordinate that
// is not a finite number. exact tells whether the file is the layout as a build writes it: format
// word 1 and nothing after the last vertex.
int ReadPolygonLayout(QFile& file, CPgon& polygon, bool* exact) {
    polygon = CPgon();
    *exact = false;
    kv::ArchiveReader in(&file);
    const int32_t format = in.ReadInt32();
    if (!in.Ok()) {
        return 0;
    }
    if (format <= 0) {
        return 1;
    }
    const int32_t contours = in.ReadInt32();
    // Every contour takes at least its vertex count.
    if (!in.Ok() || contours < 0 || qint64(contours) * 4 > in.Remaining()) {
        return 0;
    }
    CPgon read;
    std::vector<Wml::Point2> points;
    for (int32_t c = 0; c < contours; ++c) {
        const int32_t count = in.ReadInt32();
        if (!in.Ok() || count < 0 || qint64(count) * kVertexBytes > in.Remaining()) {
            return 0;
        }
        points.resize(size_t(count));
        for (Wml::Point2& p : points) {
            const double x = in.ReadDouble();
            const double y = in.ReadDouble();
            if (!std::isfinite(x) || !std::isfinite(y)) {
                return 0;
            }
            p = Wml::Point2(x, y);
        }
        if (!in.Ok()) {
            return 0;
        }
        read.AddContour(points.data(), count);
    }
    polygon = read;
    *exact = format == kFormatWord && in.Remaining() == 0;
    return 1;
}

}  // namespace

int ReadPgonFile(const QString& path, CPgon& polygon) {
    polygon = CPgon();
    QFile file(path);
    if (!file.exists()) {
        return 1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    bool exact = false;
    return ReadPolygonLayout(file, polygon, &exact);
}

bool IsSeamPolygonFile(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile() || info.ownerId() != ::getuid()) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    CPgon polygon;
    bool exact = false;
    return ReadPolygonLayout(file, polygon, &exact) && exact;
}

namespace {

// Tries the write again, up to five times after a pause and then once more; after that asks the
// operator, with PATH and the cause on the command line, until it succeeds or the answer is No.
// 0 when written, -2 when the operator gave up.
int WriteRetrying(const QString& path, const std::function<bool()>& write) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (write()) {
            return 0;
        }
        RetryPause();
    }
    const kv::FailureCauseScope causes;
    while (!write()) {
        // The operator decides with the file and the cause in sight.
        PrintFailure(ActiveProjectDrawing(), QStringLiteral("Unable to write seamlines"),
                     FileFailure(path, kv::FailureCause()));
        if (KvMessageBox(QStringLiteral("Unable to write seamlines.\nRetry?"), MB_YESNO | MB_ICONQUESTION) !=
            IDYES) {
            return -2;
        }
    }
    return 0;
}

}  // namespace

SeamFileSet::SeamFileSet(const QString& folder, const char* extension)
    : m_folder(folder), m_extension(QString::fromLatin1(extension)) {}

SeamFileSet::~SeamFileSet() {
    for (const File& file : m_files) {
        if (!file.temporary.isEmpty()) {
            QFile::remove(file.temporary);
        }
    }
}

QString SeamFileSet::PathOf(const QString& name) const {
    return SeamPolygonFilePath(m_folder, name, m_extension.toLatin1().constData());
}

bool SeamFileSet::Write(const QString& name, const CPgon& polygon) {
    File file{PathOf(name), polygon, true, QString()};
    if (!WritePolygonFile(file.path, file.polygon, &file.temporary)) {
        return false;
    }
    m_files.push_back(std::move(file));
    return true;
}

void SeamFileSet::Drop(const QString& name) {
    m_files.push_back({PathOf(name), CPgon(), false, QString()});
}

void SeamFileSet::DropEarlierFiles() {
    // A replacement that an interrupted build left half-done is finished first, so that the files
    // seen are those of one build.
    kv::FinishFileSets(PathOf(QStringLiteral("next")));
    std::set<QString> named;
    for (const File& file : m_files) {
        named.insert(QFileInfo(file.path).fileName());
    }
    const QString suffix = QLatin1Char('.') + m_extension;
    const QFileInfoList found = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : found) {
        const QString fileName = info.fileName();
        if (fileName.endsWith(suffix) && !named.count(fileName) &&
            IsSeamPolygonFile(info.absoluteFilePath())) {
            Drop(fileName.chopped(suffix.size()));
        }
    }
}

bool SeamFileSet::Place(QString* failed) {
    std::vector<kv::FileSet> sets;
    std::vector<kv::SetFile> dropped;
    for (File& file : m_files) {
        if (!file.written) {
            dropped.push_back({QString(), file.path});
            continue;
        }
        if (!QFileInfo::exists(file.temporary) &&
            !WritePolygonFile(file.path, file.polygon, &file.temporary)) {
            *failed = file.path;
            return false;
        }
        sets.push_back({{file.temporary, file.path}, {}, kv::SetParts::Optional});
    }
    if (sets.empty()) {
        for (const kv::SetFile& gone : dropped) {
            QFile::remove(gone.path);
        }
        m_files.clear();
        return true;
    }
    // Each file reads alone; those of images without one go with the first one.
    sets.front().parts = dropped;
    if (!kv::PlaceFileSets(sets, failed)) {
        return false;
    }
    m_files.clear();
    return true;
}

SmlFiles::SmlFiles(const QString& folder) : m_files(folder, "sml") {}

int SmlFiles::Write(const QString& name, const CPgon& region) {
    return WriteRetrying(m_files.PathOf(name), [&] { return m_files.Write(name, region); });
}

void SmlFiles::Drop(const QString& name) {
    m_files.Drop(name);
}

int SmlFiles::Place() {
    // A failed placing removes the new files: each try writes again those that are not there.
    // The file that failed last, named to the operator.
    QString failed = m_files.Folder();
    return WriteRetrying(failed, [this, &failed] { return m_files.Place(&failed); });
}

int WriteSmlFile(const QString& folder, const QString& name, const CPgon& region) {
    SmlFiles files(folder);
    const int written = files.Write(name, region);
    return written != 0 ? written : files.Place();
}

void SetSeamlineRetryPause(int milliseconds) {
    g_retryPauseMs = std::max(0, milliseconds);
}
