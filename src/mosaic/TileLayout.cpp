/*
 * Keeps the mosaic's tile layout on the "Tiles" layer of the project's drawing, where each tile is
 * a closed polyline and a centred text label that both carry the tile name as extended data and
 * point at each other through user data. Tiles are laid as a grid over the union of the document's
 * ortho and DEM extents, or imported from the layers of a drawing or the polygons of a shapefile;
 * imported names go through ImportedTileName and are checked against the names the layer already
 * held (ImportNames). ReadTileLayout turns the layer's named polylines back into CMosaicTile
 * objects with an output path and a geotransform. RefuseTiles gives each such tile the reason its
 * file cannot be written, if any, and ConfirmTileFiles asks before files in a folder are replaced
 * or removed.
 */
#include "mosaic/TileLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "document/CadCalls.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "mosaic/MosaicTile.h"
#include "mosaic/ShapeFileFieldsDlg.h"
#include "mosaic/TilesGenerationDlg.h"
#include "platform/raster/RasterSpace.h"
#include "platform/tools/Utf8.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"
#include "raster/Ortho.h"
#include "raster/RasterIO.h"

namespace {

// Byte-wise lowering; each byte is cast to unsigned char so that bytes of 0x80 and above are a
// valid argument to std::tolower.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Unions the raster's extent into the footprint from the geotransform's origin (gt[0], gt[3]) and
// pixel sizes (gt[1], gt[5]); the rotation terms gt[2] and gt[4] are not used. With gt = {1000,
// 0.5, 0, 2000, 0, -0.5} and 400 × 200 pixels the rectangle runs from x 1000 to 1200 and y 2000 to
// 1900.
void AddRasterRectangle(CPgon& footprint, const double* gt, int columns, int rows) {
    // A raster with no columns or rows adds nothing rather than a degenerate rectangle.
    if (columns <= 0 || rows <= 0) {
        return;
    }
    const double x1 = gt[0] + columns * gt[1];
    const double y1 = gt[3] + rows * gt[5];
    const Wml::Point2 corners[4] = {{gt[0], gt[3]}, {x1, gt[3]}, {x1, y1}, {gt[0], y1}};
    footprint = footprint | CPgon(corners, 4);
}

// The first polyline of the layer that can be a tile: closed, more than 2 vertices, a bounding
// box of some width and height.
CadEntity* FirstTileOutline(CadLayer* layer) {
    for (CadEntity* e = CadLayerGetFirstEntity(layer); e; e = CadLayerGetNextEntity(layer, e)) {
        if (CadEntityGetType(e) != CAD_ENT_POLYLINE || !CadPlineGetClosed(e) || CadPlineGetNumVers(e) <= 2) {
            continue;
        }
        // A polyline whose box has zero width or height is passed over, and the next polyline of
        // the layer is tried.
        if (CadEntityGetRight(e) - CadEntityGetLeft(e) != 0.0 &&
            CadEntityGetTop(e) - CadEntityGetBottom(e) != 0.0) {
            return e;
        }
    }
    return nullptr;
}

// The same test as FirstTileOutline, for a vertex list: more than 2 points and a box of nonzero
// width and height. An empty list fails on its size, not on the infinite bounds it leaves.
bool HasExtent(const std::vector<Wml::Point3>& points) {
    double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    for (const Wml::Point3& p : points) {
        minX = std::min(minX, p.X());
        maxX = std::max(maxX, p.X());
        minY = std::min(minY, p.Y());
        maxY = std::max(maxY, p.Y());
    }
    return points.size() > 2 && maxX - minX != 0.0 && maxY - minY != 0.0;
}

// "Tiles", found (and undeleted, the drawing regenerated then) or added.
CadLayer* LayoutLayer(CadDrawing* drawing) {
    // Null only when the drawing is null; callers here pass the document's drawing.
    CadLayer* layer = GetTileLayer(drawing, kTilesLayer);
    if (layer && CadLayerGetDeleted(layer)) {
        CadLayerPutDeleted(layer, 0);
        CadRegen(drawing);
    }
    return layer;
}

// The names of one import: a source text becomes a tile name by the one rule; a name that a
// tile of the layout had before the import is not taken again.
class ImportNames {
public:
    // The names are taken once, before anything is added, so tiles added by the import itself are
    // not in the set; ImportTilesFromDrawing tells those clashes apart with its own map.
    explicit ImportNames(CadLayer* layout) : m_existing(ExistingTileNames(layout)) {}
    // The tile name for the source text and the index of its layer or feature, empty when it is
    // not to be imported.
    std::string Take(const std::string& source, int index, TileNameText text) const {
        const std::string name = ImportedTileName(source, index, text);
        // Both sides are in the same form: ExistingTileNames cleans and lowers each stored name,
        // and ImportedTileName returns a lowered name.
        return m_existing.count(name) ? std::string() : name;
    }

private:
    std::set<std::string> m_existing;
};

// Closes the dataset on every return of ImportTilesFromShapefile, including the one taken when the
// field dialog is cancelled.
struct OgrDataSource {
    GDALDatasetH handle = nullptr;
    ~OgrDataSource() {
        if (handle) {
            GDALClose(handle);
        }
    }
};

}  // namespace

CadLayer* GetTileLayer(CadDrawing* drawing, const char* name) {
    if (!drawing) {
        return nullptr;
    }
    if (CadLayer* layer = CadGetLayerByName(drawing, name)) {
        return layer;
    }
    return CadAddLayer(drawing, name, kTileColour, CAD_LTYPE_CONTINUOUS, -3);
}

// Returns a TileHandleStruct left as it was constructed when the drawing or layer is null or the
// outline is empty.
TileHandleStruct AddTile(CadDrawing* drawing, CadLayer* layer, const std::string& name,
                         const std::vector<Wml::Point3>& outline, int colour) {
    TileHandleStruct tile;
    if (!drawing || !layer || outline.empty()) {
        return tile;
    }
    double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    // The vertex buffer is cleared before the outline is built so that no vertices of an earlier
    // polyline are added to it, and cleared again after it is used.
    CadClearVertices();
    for (const Wml::Point3& p : outline) {
        CadAddVertex(p.X(), p.Y(), p.Z());
        minX = std::min(minX, p.X());
        maxX = std::max(maxX, p.X());
        minY = std::min(minY, p.Y());
        maxY = std::max(maxY, p.Y());
    }
    tile.outline = CadAddPolyline(drawing, 0, 1);
    CadClearVertices();
    // The name as the extended data hold it, cut between characters.
    const std::string kept = name.substr(0, kv::Utf8CutLength(name, kTileNameSize - 1));
    tile.label = CadAddText(drawing, kept.c_str(), (minX + maxX) / 2.0, (minY + maxY) / 2.0, 0.0);
    // The buffer is zero-filled and the name holds at most kTileNameSize − 1 bytes, so the stored
    // data always ends with a zero byte.
    char data[kTileNameSize] = {0};
    std::memcpy(data, kept.data(), kept.size());
    const int layerId = CadLayerGetID(layer);
    // Outline and label get the same layer, colour and name, so either can be read by TileNameOf
    // and removed by RunRemoveAllTiles.
    for (CadEntity* e : {tile.outline, tile.label}) {
        CadEntityPutLayerID(e, layerId);
        CadEntityPutColor(e, colour);
        CadEntityPutExData(e, data, kTileNameSize);
    }
    // The label sits at the centre of its tile.
    CadTextPutHeight(tile.label, kTileLabelHeight);
    CadTextPutAlign(tile.label, CAD_TA_CENTER_MIDDLE);
    // Each entity keeps the other's ID, linking the outline and its label.
    CadEntityPutUserData(tile.outline, CadEntityGetID(tile.label));
    CadEntityPutUserData(tile.label, CadEntityGetID(tile.outline));
    return tile;
}

std::string TileNameOf(CadEntity* entity) {
    // The first call, with no buffer, gives the size; the buffer is one byte larger and
    // zero-filled, so the name ends at the first zero byte even if the stored data has none.
    const int size = CadEntityGetExData(entity, nullptr, 0);
    if (size <= 0) {
        return std::string();
    }
    std::vector<char> data(static_cast<size_t>(size) + 1, '\0');
    CadEntityGetExData(entity, data.data(), size);
    return std::string(data.data());
}

std::set<std::string> ExistingTileNames(CadLayer* layer) {
    std::set<std::string> names;
    for (CadEntity* e = CadLayerGetFirstEntity(layer); e; e = CadLayerGetNextEntity(layer, e)) {
        // Outlines and labels both carry the name; the set keeps it once.
        if (CadEntityGetExData(e, nullptr, 0) > 0) {
            names.insert(Lower(CleanTileName(QString::fromStdString(TileNameOf(e))).toStdString()));
        }
    }
    return names;
}

// An ortho counts only when its dataset is open; a DEM counts through its dataset or, without one,
// through the size of its grid in memory.
CPgon TileFootprint(const CKelvaroDoc& doc) {
    CPgon footprint;
    for (const auto& [name, ortho] : doc.m_Orthos) {
        if (ortho && ortho->m_pDataset) {
            AddRasterRectangle(footprint, ortho->m_geoTransform, GDALGetRasterXSize(ortho->m_pDataset),
                               GDALGetRasterYSize(ortho->m_pDataset));
        }
    }
    for (const auto& [name, dem] : doc.m_DEMs) {
        if (!dem) {
            continue;
        }
        if (dem->m_pDataset) {
            AddRasterRectangle(footprint, dem->m_geoTransform, GDALGetRasterXSize(dem->m_pDataset),
                               GDALGetRasterYSize(dem->m_pDataset));
        } else if (!dem->m_grid.empty()) {
            AddRasterRectangle(footprint, dem->m_geoTransform, dem->m_grid.cols, dem->m_grid.rows);
        }
    }
    return footprint;
}

// Cells step by width − overlap; a step of zero, a negative step or NaN (caught by the negated
// comparisons) gives no tiles. With width 1000, overlap 100 and origin 0, a footprint reaching x
// 2500.3 gives xEnd 2501 and cells at x 0, 900 and 1800.
std::vector<GridTile> LayTileGrid(const CPgon& footprint, const TileGrid& grid, void (*pump)()) {
    std::vector<GridTile> tiles;
    Wml::Point2 low, high;
    const double stepX = grid.width - grid.overlapX;
    const double stepY = grid.height - grid.overlapY;
    if (!footprint.GetBoundingBox(low, high) || !(stepX > 0.0) || !(stepY > 0.0)) {
        return tiles;
    }
    const double xEnd = std::trunc(high.X()) + 1.0;
    const double yEnd = std::trunc(high.Y()) + 1.0;
    int row = 0;
    // Cells start at the grid's origin, not at the footprint's low corner, so the footprint left
    // of or below the origin gets no tile.
    for (double y = grid.originY; y < yEnd; y += stepY, ++row) {
        int column = 0;
        for (double x = grid.originX; x < xEnd; x += stepX, ++column) {
            // pump, when given, is called once per cell.
            if (pump) {
                pump();
            }
            const Wml::Point2 corners[4] = {
                {x, y}, {x + grid.width, y}, {x + grid.width, y + grid.height}, {x, y + grid.height}};
            // Only a cell whose rectangle overlaps the footprint with positive area is kept; one
            // that only touches an edge is not.
            if ((CPgon(corners, 4) & footprint).GetArea() > 0.0) {
                char name[32];
                // Row and column count the cells from the origin, skipped cells included, so the
                // numbers stay true to grid position: "T-03-12", or "T-100-05" past two digits.
                std::snprintf(name, sizeof(name), "T-%02d-%02d", row, column);
                tiles.push_back({name, x, y});
            }
        }
    }
    return tiles;
}

// The text is cut first to kTileNameSize − 1 bytes at a character boundary; the later steps only
// remove bytes or put one underscore for one or two bytes, so the result never grows past that
// size.
std::string ImportedTileName(const std::string& source, int index, TileNameText text) {
    std::string name = source.substr(0, kv::Utf8CutLength(source, kTileNameSize - 1));
    // In a file path (Windows paths as well as ours) the drive and every folder go; a layer's name
    // is kept whole, its separators replaced below.
    const size_t folder = name.find_last_of("/\\:");
    if (text == TileNameText::FilePath && folder != std::string::npos) {
        name.erase(0, folder + 1);
    }
    // Leading dots would hide the file (or name the folder itself); in a file path, what follows
    // the last dot left is the extension.
    name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
    const size_t dot = name.rfind('.');
    if (text == TileNameText::FilePath && dot != std::string::npos) {
        name.erase(dot);
    }
    std::string clean;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F; such a pair
        // becomes one underscore, and the second byte is skipped.
        const bool c1Control = c == 0xC2 && i + 1 < name.size() &&
                               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                               static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1Control || c == '/' || c == '\\' || c == ':') {
            clean += '_';
            i += c1Control ? 1 : 0;
        } else {
            clean += static_cast<char>(c);
        }
    }
    // A text of only dots, separators or nothing ends empty; index 7 then gives "tile_007".
    if (clean.empty()) {
        char fallback[32];
        std::snprintf(fallback, sizeof(fallback), "tile_%03d", index);
        return fallback;
    }
    return Lower(clean);
}

// Returns 0 for an empty path or a file that cannot be imported, with a message in the second
// case; otherwise 1, even when no tile was added.
int ImportTilesFromDrawing(CKelvaroDoc& doc, const QString& path) {
    if (path.isEmpty()) {
        return 0;
    }
    CadDrawing* source = CadCreate();
    if (!source || !ImportDrawingFile(source, path)) {
        CadDelete(source);
        KvMessageBox(QStringLiteral("Unable to import this file.\nAutocad 2000 dwg/dxf supported"),
                     MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    CadDrawing* drawing = doc.m_pCad;
    CadLayer* tiles = LayoutLayer(drawing);
    const ImportNames names(tiles);
    // The layer that made each tile of this import; a later layer of the same tile name is told.
    std::map<std::string, std::string> madeBy;
    QStringList leftOut;
    int index = 0;
    // index counts every layer of the source, skipped ones included, so a fallback name follows
    // the layer's position in the file.
    for (CadLayer* layer = CadGetFirstLayer(source); layer; layer = CadGetNextLayer(source, layer), ++index) {
        CadEntity* outline = FirstTileOutline(layer);
        if (!outline) {
            continue;
        }
        // The first call, with no buffer, gives the name's length for the string; the second fills
        // it.
        std::string layerName(static_cast<size_t>(std::max(CadLayerGetName(layer, nullptr, 0), 0)), '\0');
        CadLayerGetName(layer, layerName.data(), int(layerName.size()) + 1);
        const std::string name = names.Take(layerName, index, TileNameText::LayerName);
        if (name.empty()) {
            continue;
        }
        // The first layer that gives a name keeps it; a later layer of the same name is left out
        // and named in the message shown after the import.
        const auto made = madeBy.emplace(name, layerName);
        if (!made.second) {
            leftOut << QStringLiteral(
                           "Layers \"%1\" and \"%2\" both name the tile \"%3\": the tile of \"%2\" was "
                           "not imported.")
                           .arg(QString::fromStdString(made.first->second), QString::fromStdString(layerName),
                                QString::fromStdString(name));
            continue;
        }
        // The outline's vertices are copied with their heights into the new tile on the layout
        // layer.
        std::vector<Wml::Point3> points(static_cast<size_t>(CadPlineGetNumVers(outline)));
        for (size_t i = 0; i < points.size(); ++i) {
            double x = 0.0, y = 0.0, z = 0.0;
            CadPlineGetVer(outline, static_cast<int>(i), &x, &y, &z);
            points[i] = Wml::Point3(x, y, z);
        }
        AddTile(drawing, tiles, name, points, kPreviewTileColour);
    }
    CadDelete(source);
    CadUpdate(drawing);
    if (!leftOut.isEmpty()) {
        KvMessageBox(leftOut.join('\n'), MB_OK | MB_ICONEXCLAMATION);
    }
    return 1;
}

// Only the first layer whose geometry is a polygon, with or without heights, is read; the break
// below ends the loop after it. Cancelling its field dialog returns 0 before any tile of it is
// added.
int ImportTilesFromShapefile(CKelvaroDoc& doc, const QString& path) {
    if (path.isEmpty()) {
        return 0;
    }
    const char* const drivers[] = {"ESRI Shapefile", nullptr};
    OgrDataSource source;
    source.handle = GDALOpenEx(QFile::encodeName(path).constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                               drivers, nullptr, nullptr);
    if (!source.handle) {
        KvMessageBox(QStringLiteral("Unable to open selected file!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    CadDrawing* drawing = doc.m_pCad;
    CadLayer* tiles = LayoutLayer(drawing);
    const ImportNames names(tiles);
    for (int l = 0; l < GDALDatasetGetLayerCount(source.handle); ++l) {
        OGRLayerH layer = GDALDatasetGetLayer(source.handle, l);
        OGRFeatureDefnH definition = layer ? OGR_L_GetLayerDefn(layer) : nullptr;
        // A shapefile of polygons with heights reports its type with the 2.5D flag.
        if (!definition || wkbFlatten(OGR_FD_GetGeomType(definition)) != wkbPolygon) {
            continue;
        }
        std::vector<QString> fields;
        for (int f = 0; f < OGR_FD_GetFieldCount(definition); ++f) {
            fields.push_back(QString::fromUtf8(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, f))));
        }
        CShapeFileFieldsDlg dialog(&fields);
        if (dialog.DoModal() != IDOK) {
            return 0;
        }
        const QByteArray field = dialog.GetFieldName().toUtf8();
        // A field that is not found gives every feature an empty text, and so the fallback name of
        // its index, such as "tile_003".
        const int fieldIndex = OGR_FD_GetFieldIndex(definition, field.constData());
        const GIntBig count = OGR_L_GetFeatureCount(layer, TRUE);
        // Features are fetched by ID from 0 up to the count.
        for (GIntBig j = 0; j < count; ++j) {
            std::unique_ptr<void, void (*)(OGRFeatureH)> feature(OGR_L_GetFeature(layer, j), OGR_F_Destroy);
            if (!feature) {
                continue;
            }
            const std::string value = fieldIndex >= 0
                                          ? std::string(OGR_F_GetFieldAsString(feature.get(), fieldIndex))
                                          : std::string();
            OGRGeometryH geometry = OGR_F_GetGeometryRef(feature.get());
            // A multipolygon, or a feature without geometry, is skipped; of a polygon only the
            // outer ring (ring 0) is used, holes ignored.
            if (!geometry || wkbFlatten(OGR_G_GetGeometryType(geometry)) != wkbPolygon) {
                continue;
            }
            OGRGeometryH ring = OGR_G_GetGeometryRef(geometry, 0);
            const int pointCount = ring ? OGR_G_GetPointCount(ring) : 0;
            std::vector<Wml::Point3> points(static_cast<size_t>(std::max(pointCount, 0)));
            for (int i = 0; i < pointCount; ++i) {
                double x = 0.0, y = 0.0, z = 0.0;
                OGR_G_GetPoint(ring, i, &x, &y, &z);
                points[static_cast<size_t>(i)] = Wml::Point3(x, y, z);
            }
            if (!HasExtent(points)) {
                continue;
            }
            // The field's value is taken as a file path, so a folder and an extension in it are
            // dropped from the name.
            const std::string name = names.Take(value, static_cast<int>(j), TileNameText::FilePath);
            if (!name.empty()) {
                AddTile(drawing, tiles, name, points, kPreviewTileColour);
            }
        }
        break;
    }
    CadUpdate(drawing);
    return 1;
}

void RunTilesSetup(CKelvaroDoc& doc) {
    CTilesGenerationDlg dialog(&doc);
    // The dialog is shown again after each point pick; any other result ends the setup.
    for (;;) {
        const int result = dialog.DoModal();
        if (result != CTilesGenerationDlg::IDC_PICK_RESULT) {
            return;
        }
        double x = 0.0, y = 0.0, z = 0.0;
        // The picked point is stored with one decimal as the Tile MinX and MinY user settings.
        if (CadToolGetPickedPoint(doc.m_pCad, &x, &y, &z)) {
            ZQT_WriteUserProfileString("Tile", "MinX", QString::asprintf("%.1f", x).toUtf8().constData());
            ZQT_WriteUserProfileString("Tile", "MinY", QString::asprintf("%.1f", y).toUtf8().constData());
        }
    }
}

void RunTilesImport(CKelvaroDoc& doc) {
    const QString path = kv::GetInteraction().ChooseOpenFile(
        QStringLiteral("Open"), QString(),
        QStringLiteral("CAD File (*.dwg *.dxf *.shp);;DWG File (*.dwg);;DXF File (*.dxf);;SHP File (*.shp)"));
    // A cancelled choice gives an empty path, whose suffix matches no branch, so nothing is
    // imported.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("dwg") || extension == QLatin1String("dxf")) {
        ImportTilesFromDrawing(doc, path);
    } else if (extension == QLatin1String("shp")) {
        ImportTilesFromShapefile(doc, path);
    }
}

void RunRemoveAllTiles(CKelvaroDoc& doc) {
    CadLayer* layer = CadGetLayerByName(doc.m_pCad, kTilesLayer);
    if (!layer) {
        return;
    }
    // The entities are gathered first and erased afterwards, so erasing does not disturb the walk
    // over the layer. Only entities carrying a name go; anything else on the layer stays.
    std::vector<CadEntity*> named;
    for (CadEntity* e = CadLayerGetFirstEntity(layer); e; e = CadLayerGetNextEntity(layer, e)) {
        if (CadEntityGetExData(e, nullptr, 0) > 0) {
            named.push_back(e);
        }
    }
    for (CadEntity* e : named) {
        CadEntityErase(e, 1);
    }
    // Purging and updating happen only when something was erased.
    if (!named.empty()) {
        CadPurge(doc.m_pCad, CAD_PURGE_ALL);
        CadUpdate(doc.m_pCad);
    }
}

const char kDotsOnlyTileName[] = "a name of only dots names no file";

// Works on UTF-16 units: the control category covers C0, DEL and C1, the same characters
// ImportedTileName replaces byte by byte. The case and leading dots are left as they are.
QString CleanTileName(const QString& name) {
    QString clean = name;
    for (QChar& c : clean) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('/') || c == QLatin1Char('\\') ||
            c == QLatin1Char(':')) {
            c = QLatin1Char('_');
        }
    }
    return clean;
}

// A name such as "." or ".." would name the folder or its parent rather than a file; an empty name
// is not counted as one.
bool IsDotsOnlyTileName(const QString& name) {
    return !name.isEmpty() &&
           std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.'); });
}

void TellTileNotWritten(CadDrawing* drawing, const QString& name, const QString& cause) {
    const QByteArray line = QStringLiteral("Tile %1 not written: %2").arg(name, cause).toUtf8();
    CadCmdPrompt(drawing, line.constData(), nullptr);
}

const char kSharedTileFile[] = "another tile is written to the same file";

// Returns one cause per tile, in the order of tiles, empty when the tile can be written. A shared
// file comes first, then an output that is one of the inputs, then a folder that refuses a write.
std::vector<QString> RefuseTiles(CadDrawing* drawing, const std::vector<std::unique_ptr<CMosaicTile>>& tiles,
                                 const QStringList& inputs) {
    std::vector<QString> causes(tiles.size());
    QStringList paths;
    for (const auto& tile : tiles) {
        paths.append(tile->m_strOutputPath);
    }
    const std::vector<bool> shared = kv::RastersSharingAFile(paths);
    // Each folder is tried once with a small file of the program's own.
    std::map<QString, QString> folders;
    QStringList inUse;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const QString& path = tiles[i]->m_strOutputPath;
        const QString folder = QFileInfo(path).absolutePath();
        auto tried = folders.find(folder);
        // Each distinct folder is tried once and the answer kept in the map, even for tiles
        // refused for another cause, so all its tiles share one result.
        if (tried == folders.end()) {
            const QString refusal = kv::WriteRefusal(path);
            tried =
                folders
                    .emplace(folder, refusal.isEmpty() ? QString()
                                                       : QStringLiteral("The folder %1 cannot be written: %2")
                                                             .arg(QDir::toNativeSeparators(folder), refusal))
                    .first;
        }
        if (shared[i]) {
            causes[i] = QString::fromLatin1(kSharedTileFile);
        } else if (OutputOverInputs({path}, inputs)) {
            causes[i] = FileInUseText();
            inUse.append(path);
        } else {
            causes[i] = tried->second;
        }
        if (!causes[i].isEmpty()) {
            TellTileNotWritten(drawing, tiles[i]->m_strName, causes[i]);
        }
    }
    // The files in use are told together after the per-tile lines.
    TellFilesInUse(inUse, drawing);
    return causes;
}

// True without asking when nothing would be replaced or removed. With 3 replaced and 1 removed the
// text is "3 files in FOLDER would be replaced and 1 removed. Continue?"
bool ConfirmTileFiles(const QString& folder, int replaced, int removed) {
    if (replaced <= 0 && removed <= 0) {
        return true;
    }
    const auto files = [](int count) {
        return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
    };
    const QString where = QDir::toNativeSeparators(QDir::cleanPath(folder));
    QString text;
    if (replaced > 0 && removed > 0) {
        text = QStringLiteral("%1 in %2 would be replaced and %3 removed.")
                   .arg(files(replaced), where)
                   .arg(removed);
    } else if (replaced > 0) {
        text = QStringLiteral("%1 in %2 would be replaced.").arg(files(replaced), where);
    } else {
        text = QStringLiteral("%1 in %2 would be removed.").arg(files(removed), where);
    }
    return KvMessageBox(text + QStringLiteral(" Continue?"), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Only closed, visible, undeleted polylines of more than 2 vertices that carry a name become
// tiles; the labels, being text, are passed over. refused may be null.
std::vector<std::unique_ptr<CMosaicTile>> ReadTileLayout(CadLayer* tilesLayer, CKelvaroDoc* doc,
                                                         double pixelWidth, double pixelHeight,
                                                         const QString& folder, const QString& suffix,
                                                         QStringList* refused) {
    std::vector<std::unique_ptr<CMosaicTile>> tiles;
    for (CadEntity* e = tilesLayer ? CadLayerGetFirstEntity(tilesLayer) : nullptr; e;
         e = CadLayerGetNextEntity(tilesLayer, e)) {
        if (CadEntityGetDeleted(e) || !CadEntityGetVisible(e) || CadEntityGetType(e) != CAD_ENT_POLYLINE ||
            CadPlineGetNumVers(e) <= 2 || !CadPlineGetClosed(e)) {
            continue;
        }
        const QString name = QString::fromStdString(TileNameOf(e));
        if (name.isEmpty()) {
            continue;
        }
        const QString fileName = CleanTileName(name);
        // Such a tile is left out and its raw name added to refused, when given.
        if (IsDotsOnlyTileName(fileName)) {
            if (refused) {
                refused->append(name);
            }
            continue;
        }
        auto tile = std::make_unique<CMosaicTile>(doc);
        std::vector<Wml::Point2> points;
        for (int i = 0; i < CadPlineGetNumVers(e); ++i) {
            double x = 0, y = 0, z = 0;
            CadPlineGetVer(e, i, &x, &y, &z);
            points.emplace_back(x, y);
            tile->m_minX = std::min(tile->m_minX, x);
            tile->m_maxX = std::max(tile->m_maxX, x);
            tile->m_minY = std::min(tile->m_minY, y);
            tile->m_maxY = std::max(tile->m_maxY, y);
        }
        // The outline keeps the polyline's vertices in plan; the bounding box from the same loop
        // sets the tile's extent.
        tile->m_Outline = CPgon(points.data(), int(points.size()));
        tile->m_strName = name;
        // The parts are joined as given, so the folder must end with its separator and the suffix
        // hold its dot: "/out/" + "t-01" + ".tif". The tile keeps its stored name for messages.
        tile->m_strOutputPath = folder + fileName + suffix;
        // The raster's top-left corner is (minX, maxY); the pixel sizes go into the geotransform
        // as passed, with pixelHeight's sign unchanged.
        const double gt[6] = {tile->m_minX, pixelWidth, 0.0, tile->m_maxY, 0.0, pixelHeight};
        std::copy(gt, gt + 6, tile->m_geoTransform);
        tile->m_width = PixelSpan(tile->m_maxX - tile->m_minX, pixelWidth);
        tile->m_height = PixelSpan(tile->m_maxY - tile->m_minY, pixelHeight);
        tiles.push_back(std::move(tile));
    }
    return tiles;
}
