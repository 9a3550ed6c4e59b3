/*
 * Removes or places a shapefile's set of files: the .shp together with its .shx, .dbf, .prj, .cpg
 * and .qix beside it, each named from the path without its extension. PlaceShapefile hands the
 * finished set and the target set to kv::PlaceFileSet together.
 */
#include "demtools/ShapefileFiles.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

#include "platform/tools/SafeFile.h"

namespace {

// The files beside the .shp that belong to it.
const char* const kParts[] = {"shx", "dbf", "prj", "cpg", "qix"};

}  // namespace

QString ShapefileBase(const QString& shp) {
    const qsizetype name = shp.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = shp.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name alone leaves the path whole: "a.b/c" stays "a.b/c", while "a/c.shp"
    // gives "a/c".
    return dot >= name ? shp.left(dot) : shp;
}

void RemoveShapefile(const QString& shp) {
    QFile::remove(shp);
    for (const char* extension : kParts) {
        QFile::remove(ShapefileBase(shp) + '.' + QLatin1String(extension));
    }
}

bool PlaceShapefile(const QString& finished, const QString& shp) {
    std::vector<kv::SetFile> parts;
    for (const char* extension : kParts) {
        const QString fresh = ShapefileBase(finished) + '.' + QLatin1String(extension);
        // A part absent beside the finished file goes with an empty source path.
        parts.push_back({QFileInfo::exists(fresh) ? fresh : QString(),
                         ShapefileBase(shp) + '.' + QLatin1String(extension)});
    }
    if (!kv::PlaceFileSet({finished, shp}, parts, kv::SetParts::Needed)) {
        // When the set cannot be placed, the finished files are removed.
        RemoveShapefile(finished);
        return false;
    }
    return true;
}
