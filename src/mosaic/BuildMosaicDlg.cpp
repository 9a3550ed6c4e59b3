/*
 * Builds a mosaic of the project's orthophotos into GeoTIFF tiles behind a progress dialog.
 * AcceptedMosaicOrthos picks the orthophotos that match the first one's pixel size, band count and
 * data type, and measures their joint extent. BuildMosaic reads the tile layout from the tiles
 * layer, or without one asks for a single file over the whole extent. It drops tiles that cannot
 * be written, asks to confirm the files to be replaced or removed, optionally computes radiometric
 * balancing and writes each tile. Failures and tiles kept out by a same-named loaded orthophoto
 * are reported once all tiles are visited.
 */
#include "mosaic/BuildMosaicDlg.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "controls/DialogUnits.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "mosaic/MosaicTile.h"
#include "mosaic/RadiometricBalancing.h"
#include "mosaic/SeamlineFiles.h"
#include "mosaic/TileLayout.h"
#include "platform/cad/Cad.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/Interaction.h"
#include "raster/Ortho.h"
#include "raster/RasterIO.h"

namespace {

// A tile over the box, with the mosaic's pixel grid and orthophotos.
std::unique_ptr<CMosaicTile> NewTile(CKelvaroDoc* doc, const MosaicBox& box,
                                     const std::vector<COrtho*>& orthos) {
    // Only the geotransform's origin and pixel sizes (entries 0, 1, 3 and 5) are set here; the
    // pixel counts use PixelSpan, the same measure BuildMosaic applies to the whole mosaic.
    auto tile = std::make_unique<CMosaicTile>(doc);
    tile->m_geoTransform[0] = box.minX;
    tile->m_geoTransform[1] = box.pixelWidth;
    tile->m_geoTransform[3] = box.maxY;
    tile->m_geoTransform[5] = box.pixelHeight;
    tile->m_width = PixelSpan(box.maxX - box.minX, box.pixelWidth);
    tile->m_height = PixelSpan(box.maxY - box.minY, box.pixelHeight);
    tile->m_minX = box.minX;
    tile->m_maxX = box.maxX;
    tile->m_minY = box.minY;
    tile->m_maxY = box.maxY;
    tile->m_Orthos = orthos;
    // The same transition mode that BuildMosaic sets on the tiles read from the layout.
    tile->m_nTransitionMode = 4;
    return tile;
}

// The files that the tiles would replace or remove at their paths: a tile written replaces the
// raster and its world file and drops the raster's side files; a tile under which no orthophoto
// lies removes the file at its path.
void CountFilesAtTiles(const std::vector<std::unique_ptr<CMosaicTile>>& tiles, int* replaced, int* removed) {
    // Counts are added to the callers' counters, which must start at zero.
    for (const auto& tile : tiles) {
        const QString& path = tile->m_strOutputPath;
        // A tile with no contributing orthophoto writes nothing, so only a file already standing
        // at its path counts, and it counts as removed.
        if (tile->ContributingOrthos().empty()) {
            *removed += kv::WhatStandsAt(path) == kv::Standing::File ? 1 : 0;
            continue;
        }
        // The world file counts as replaced only when a file already stands at its path.
        kv::CountRasterFilesAt(path, replaced, removed);
        *replaced += kv::WhatStandsAt(WorldFilePath(path)) == kv::Standing::File ? 1 : 0;
    }
}

// The tiles that could not be written, in one message: "unable to create PATH file" for each, and
// below the tiles of each cause, that cause.
void TellTilesNotCreated(const std::vector<const CMosaicTile*>& failed) {
    if (failed.empty()) {
        return;
    }
    // Causes are grouped in the order they are first met: failures A with cause X, B with Y and C
    // with X give the lines for A, C, then X, then B, then Y. An empty cause adds no line of its
    // own.
    std::vector<QString> causes;
    for (const CMosaicTile* tile : failed) {
        if (std::find(causes.begin(), causes.end(), tile->m_strFailure) == causes.end()) {
            causes.push_back(tile->m_strFailure);
        }
    }
    QStringList lines;
    for (const QString& cause : causes) {
        for (const CMosaicTile* tile : failed) {
            if (tile->m_strFailure == cause) {
                lines.append(TileNotCreatedText(tile->m_strOutputPath));
            }
        }
        if (!cause.isEmpty()) {
            lines.append(cause);
        }
    }
    KvMessageBox(lines.join(QLatin1Char('\n')), MB_OK | MB_ICONWARNING);
}

// The tiles written but kept out of the project by a loaded orthophoto of the same name, in one
// message naming each tile's file and the file of the layer in its way.
void TellTilesNotLoaded(const std::vector<const CMosaicTile*>& kept) {
    if (kept.empty()) {
        return;
    }
    QStringList lines = {QStringLiteral("Tiles not loaded, an Ortho with the same name is already loaded:")};
    for (const CMosaicTile* tile : kept) {
        lines.append(QStringLiteral("%1 (loaded: %2)")
                         .arg(QDir::toNativeSeparators(tile->m_strOutputPath),
                              QDir::toNativeSeparators(tile->m_strLayerInTheWay)));
    }
    KvMessageBox(lines.join(QLatin1Char('\n')), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

// The first usable orthophoto in doc.m_Orthos sets the pixel width, pixel height, band count and
// the data type of band 1. Each later one must match all four exactly, or it is left out even when
// most others share its values. With none accepted, the box keeps DBL_MAX minima and -DBL_MAX
// maxima.
std::vector<COrtho*> AcceptedMosaicOrthos(CKelvaroDoc& doc, MosaicBox* box) {
    std::vector<COrtho*> accepted;
    MosaicBox extent;
    extent.minX = extent.minY = DBL_MAX;
    extent.maxX = extent.maxY = -DBL_MAX;
    int bands = 0;
    GDALDataType type = GDT_Unknown;
    for (const auto& entry : doc.m_Orthos) {
        COrtho* ortho = entry.second;
        // An orthophoto takes part only if it has seamlines, an open dataset and at least one
        // band.
        if (!ortho || ortho->SeamlinePolylines.empty() || !ortho->m_pDataset ||
            GDALGetRasterCount(ortho->m_pDataset) < 1) {
            continue;
        }
        const double* gt = ortho->m_geoTransform;
        const int count = GDALGetRasterCount(ortho->m_pDataset);
        const GDALDataType first = GDALGetRasterDataType(GDALGetRasterBand(ortho->m_pDataset, 1));
        if (!accepted.empty() &&
            (gt[1] != extent.pixelWidth || gt[5] != extent.pixelHeight || count != bands || first != type)) {
            continue;
        }
        if (accepted.empty()) {
            extent.pixelWidth = gt[1];
            extent.pixelHeight = gt[5];
            bands = count;
            type = first;
        }
        accepted.push_back(ortho);
        // Each raster spans x from gt[0] to gt[0] + width*gt[1] and y between gt[3] and gt[3] +
        // height*gt[5]; for example gt[0] = 1000, gt[1] = 0.5 and a width of 2000 give x from 1000
        // to 2000.
        extent.minX = std::min(extent.minX, gt[0]);
        extent.maxX = std::max(extent.maxX, gt[0] + ortho->m_width * gt[1]);
        extent.minY = std::min(extent.minY, gt[3] + ortho->m_height * gt[5]);
        extent.maxY = std::max(extent.maxY, gt[3]);
    }
    if (box) {
        *box = extent;
    }
    return accepted;
}

void RunBuildMosaic(CKelvaroDoc& doc) {
    CBuildMosaicDlg dialog(&doc);
    dialog.DoModal();
}

// Sizes are in dialog units: the upper bar tracks tiles, the lower bar one tile, and the abort
// button sits to their right.
CBuildMosaicDlg::CBuildMosaicDlg(CKelvaroDoc* doc, QWidget* parent)
    : CTimedWorkDlg(parent), m_pDoc(doc), m_ProgressTiles(this), m_ProgressTile(this) {
    setWindowTitle(QStringLiteral("Build Mosaic"));
    setFixedSize(kv::DluSize(this, 309, 46));
    m_ProgressTiles.setGeometry(kv::DluRect(this, 7, 7, 240, 14));
    m_ProgressTile.setGeometry(kv::DluRect(this, 7, 25, 240, 14));
    m_btnAbort.setGeometry(kv::DluRect(this, 252, 15, 50, 16));
    m_ProgressTiles.setObjectName(QStringLiteral("tiles"));
    m_ProgressTile.setObjectName(QStringLiteral("tile"));
}

// The layers are hidden and the view updated only when BuildMosaic returns nonzero; a cancelled or
// refused build leaves them as they were.
bool CBuildMosaicDlg::RunWork() {
    if (!BuildMosaic()) {
        return false;
    }
    for (const char* name : {kSeamLinesLayer, kTilesLayer}) {
        if (CadLayer* layer = CadGetLayerByName(m_pDoc->m_pCad, name)) {
            CadLayerPutVisible(layer, 0);
        }
    }
    CadUpdate(m_pDoc->m_pCad);
    return true;
}

// Returns 0 when nothing is built: no orthophoto, a cancelled chooser or confirmation, a failed
// balancing or no writable tile. Returns 1 once the tile loop has run, even if some tiles failed.
int CBuildMosaicDlg::BuildMosaic() {
    if (!m_pDoc) {
        return 0;
    }
    // The abort flag is handed to the balancing and to each tile's writer; it is cleared here so
    // that every run starts unaborted.
    m_bAbort = 0;
    CKelvaroDoc& doc = *m_pDoc;
    MosaicBox box;
    std::vector<COrtho*> orthos = AcceptedMosaicOrthos(doc, &box);
    if (orthos.empty()) {
        KvMessageBox(QStringLiteral("No orthophoto with seamlines to mosaic"), MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    // The balancing map is computed over the whole mosaic's pixel size and over the data type of
    // the first orthophoto.
    const int width = PixelSpan(box.maxX - box.minX, box.pixelWidth);
    const int height = PixelSpan(box.maxY - box.minY, box.pixelHeight);
    const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(orthos.front()->m_pDataset, 1));

    // Without tile entities the output goes to the project's own folder; only a tile layout makes
    // the user pick a folder, and cancelling ends the build.
    QString folder = QFileInfo(doc.GetPathName()).absolutePath() + QLatin1Char('/');
    CadLayer* tilesLayer = CadGetLayerByName(doc.m_pCad, kTilesLayer);
    if (tilesLayer && CadLayerGetFirstEntity(tilesLayer)) {
        const QString picked = ZQT_PickFolderPath(QStringLiteral("Select output folder"), folder, this);
        if (picked.isEmpty()) {
            return 0;
        }
        folder = ZQT_OptimizePath(picked, 1);
    }

    QStringList refused;
    std::vector<std::unique_ptr<CMosaicTile>> tiles = ReadTileLayout(
        tilesLayer, &doc, box.pixelWidth, box.pixelHeight, folder, QStringLiteral(".tif"), &refused);
    // Every tile read from the layout takes all of the accepted orthophotos.
    for (const auto& tile : tiles) {
        tile->m_Orthos = orthos;
        tile->m_nTransitionMode = 4;
    }
    for (const QString& name : refused) {
        TellTileNotWritten(doc.m_pCad, name, QString::fromLatin1(kDotsOnlyTileName));
    }
    // The tiles that cannot be written are told at once, before anything is written, and left
    // out: one message for all of them, each named in the command line.
    const std::vector<QString> causes = RefuseTiles(doc.m_pCad, tiles);
    std::vector<std::unique_ptr<CMosaicTile>> writable;
    QString unwritable;
    // causes is read by index alongside tiles, one entry per tile; an empty text means that the
    // tile can be written.
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (causes[i].isEmpty()) {
            writable.push_back(std::move(tiles[i]));
        } else if (unwritable.isEmpty() && causes[i] != QLatin1String(kSharedTileFile) &&
                   causes[i] != FileInUseText()) {
            unwritable = tiles[i]->m_strOutputPath;
        }
    }
    // Only the first tile refused for a cause other than a shared tile file or a file in use is
    // named in this box.
    if (!unwritable.isEmpty()) {
        KvMessageBox(TileNotCreatedText(unwritable), MB_OK | MB_ICONWARNING);
    }
    // A layout none of whose tiles can be written ends here.
    if (writable.empty() && !tiles.empty()) {
        return 0;
    }
    // A layout with no tiles at all reaches this point with tiles empty, and the single-file
    // branch below takes over.
    tiles = std::move(writable);
    int replaced = 0, removed = 0;
    CountFilesAtTiles(tiles, &replaced, &removed);
    // Declining the confirmation ends the build before any balancing or writing.
    if (!ConfirmTileFiles(folder, replaced, removed)) {
        return 0;
    }

    // Balancing is asked about before a single output file is chosen, and it reports its progress
    // on the tiles bar.
    const int balance =
        KvMessageBox(QStringLiteral("Apply radiometric balancing?"), MB_YESNO | MB_ICONQUESTION) == IDYES;
    if (balance) {
        // The balancing gets a copy of the list, so the list that the tiles hold stays as it was
        // accepted.
        std::vector<COrtho*> ordered = orthos;
        if (!BuildRadiometricBalancingMap(&doc, ordered, QString(), width, height, type, box,
                                          &m_ProgressTiles, &m_bAbort)) {
            KvMessageBox(QStringLiteral("Unable to evaluate radiometric balancing for output tiles"),
                         MB_OK | MB_ICONEXCLAMATION);
            return 0;
        }
    }

    // Without a layout the mosaic is one tile over the whole extent, outlined by the box's four
    // corners and written to a file the user picks.
    if (tiles.empty()) {
        const QString path =
            ChooseOutputFile(QStringLiteral("GeoTiff image (*.tif)"), QStringLiteral("tif"), {}, folder);
        if (path.isEmpty()) {
            return 0;
        }
        auto tile = NewTile(&doc, box, orthos);
        tile->m_strOutputPath = path;
        tile->m_strName = QFileInfo(path).completeBaseName();
        const Wml::Point2 corners[4] = {
            {box.minX, box.minY}, {box.maxX, box.minY}, {box.maxX, box.maxY}, {box.minX, box.maxY}};
        tile->m_Outline = CPgon(corners, 4);
        tiles.push_back(std::move(tile));
        // The chooser asked about the raster only: the files that go with it are asked about as
        // the tiles' are.
        int replaced = 0, removed = 0;
        CountFilesAtTiles(tiles, &replaced, &removed);
        // The threshold is 1 when a file already stands at the path, which the chooser has asked
        // about, and 0 otherwise: a count of 2 with an existing raster asks again, a count of 1
        // does not.
        if (replaced + removed > (kv::WhatStandsAt(path) == kv::Standing::File ? 1 : 0) &&
            !ConfirmTileFiles(QFileInfo(path).absolutePath(), replaced, removed)) {
            return 0;
        }
    }

    // The view is zoomed to the union of all the tile boxes before any tile is written.
    double left = DBL_MAX, bottom = DBL_MAX, right = -DBL_MAX, top = -DBL_MAX;
    for (const auto& tile : tiles) {
        left = std::min(left, tile->m_minX);
        bottom = std::min(bottom, tile->m_minY);
        right = std::max(right, tile->m_maxX);
        top = std::max(top, tile->m_maxY);
    }
    if (QWidget* window = CadGetWindow(doc.m_pCad)) {
        CadViewRect(window, left, bottom, right, top);
    }

    // Every tile is visited; those that fail, and those that a loaded orthophoto keeps out of the
    // project, are told once the loop is done, each kind in one message.
    std::vector<const CMosaicTile*> failed, kept;
    // The upper bar counts the tiles, while the lower bar goes to WriteTile; messages are pumped
    // between tiles so the dialog and its abort button keep responding.
    m_ProgressTiles.SetRange(0, int(tiles.size()));
    for (size_t j = 0; j < tiles.size(); ++j) {
        m_ProgressTiles.SetPos(int(j));
        ZQT_PumpMessages();
        const int written = tiles[j]->WriteTile(balance, &m_ProgressTile, &m_bAbort);
        // Results other than kFailed and kWritten put the tile in neither list; a written tile
        // counts as kept out only when WriteTile has named a layer in its way.
        if (written == CMosaicTile::kFailed) {
            // These pointers stay valid because tiles lives until the messages below are shown.
            failed.push_back(tiles[j].get());
        } else if (written == CMosaicTile::kWritten && !tiles[j]->m_strLayerInTheWay.isEmpty()) {
            kept.push_back(tiles[j].get());
        }
    }
    m_ProgressTiles.SetPos(0);
    ZQT_PumpMessages();
    TellTilesNotCreated(failed);
    TellTilesNotLoaded(kept);
    return 1;
}
