#include "mosaic/SeamlineFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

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

int ReadPgonFile(const QString& path, CPgon& polygon) {
    polygon = CPgon();
    QFile file(path);
    if (!file.exists()) {
        return 1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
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
    return 1;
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

SmlFiles::SmlFiles(const QString& folder) : m_folder(folder) {}

SmlFiles::~SmlFiles() {
    for (const File& file : m_files) {
        if (!file.temporary.isEmpty()) {
            QFile::remove(file.temporary);
        }
    }
}

int SmlFiles::Write(const QString& name, const CPgon& region) {
    m_files.push_back({SeamPolygonFilePath(m_folder, name, "sml"), region, true, QString()});
    File& file = m_files.back();
    const int result = WriteRetrying(
        file.path, [&file] { return WritePolygonFile(file.path, file.region, &file.temporary); });
    if (result != 0) {
        m_files.pop_back();
    }
    return result;
}

void SmlFiles::Drop(const QString& name) {
    m_files.push_back({SeamPolygonFilePath(m_folder, name, "sml"), CPgon(), false, QString()});
}

int SmlFiles::Place() {
    // A failed placing removes the new files: each try writes again those that are not there.
    // The file that failed last, named to the operator.
    QString failed = m_folder;
    const int result = WriteRetrying(failed, [this, &failed] {
        std::vector<kv::FileSet> sets;
        std::vector<kv::SetFile> dropped;
        for (File& file : m_files) {
            if (!file.written) {
                dropped.push_back({QString(), file.path});
                continue;
            }
            if (!QFileInfo::exists(file.temporary) &&
                !WritePolygonFile(file.path, file.region, &file.temporary)) {
                failed = file.path;
                return false;
            }
            sets.push_back({{file.temporary, file.path}, {}, kv::SetParts::Optional});
        }
        if (sets.empty()) {
            for (const kv::SetFile& gone : dropped) {
                QFile::remove(gone.path);
            }
            return true;
        }
        // Each file reads alone; those of images without a region go with the first one.
        sets.front().parts = dropped;
        return kv::PlaceFileSets(sets, &failed);
    });
    if (result == 0) {
        m_files.clear();
    }
    return result;
}

int WriteSmlFile(const QString& folder, const QString& name, const CPgon& region) {
    SmlFiles files(folder);
    const int written = files.Write(name, region);
    return written != 0 ? written : files.Place();
}

void SetSeamlineRetryPause(int milliseconds) {
    g_retryPauseMs = std::max(0, milliseconds);
}

void DeletePgonFiles(const QString& polFolder) {
    QDir dir(polFolder);
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.pol")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : files) {
        QFile::remove(info.absoluteFilePath());
    }
}
