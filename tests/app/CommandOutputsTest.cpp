// Every command that writes files beside its inputs, run where the operator already has a file
// under one of its output names: a symbolic or hard link to one of the command's own input files.
// The command refuses with "The file is used by a loaded layer" before it writes anything, and
// the link and the file it names stay as they were.
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "analysis/CompareDEMDlg.h"
#include "analysis/SurfaceCommands.h"
#include "demtools/ContourLinesDlg.h"
#include "demtools/DemContours.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/ui/ActiveCommand.h"
#include "products/ControlPointFile.h"
#include "products/LandmarkTransform.h"
#include "products/OrthoAnnotations.h"
#include "products/SlopeArrows.h"
#include "products/SlopeMap.h"
#include "products/TerrainMeshExport.h"
#include "raster/DEM.h"
#include "support/RasterFixtures.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

namespace {

// A link under an output name of a command: symbolic, or hard (another name of the same file).
struct Link {
    // The name the test creates under one of the command's output names.
    QString path;
    // The command's input file that the link names; its bytes and inode are the values that must
    // survive.
    QString target;
    bool hard = false;
};

// `stat` follows symbolic links, so for a link path this returns the inode of the file it names. A
// failed `stat` gives 0, which never equals a real inode that was captured earlier.
ino_t InodeOf(const QString& path) {
    struct stat s {};
    return ::stat(QFile::encodeName(path).constData(), &s) == 0 ? s.st_ino : 0;
}

// What a row prepares: the inputs, the link, the answers of the operator; then it runs the command.
struct Row {
    const char* command;
    // Writes the row's inputs into the folder and queues the operator's answers on `ui` in the
    // order the command asks for them. It returns the link that sits under the command's output
    // name.
    std::function<Link(const QString& folder, CKelvaroDoc& doc, kvtest::ScriptedInteraction& ui)> prepare;
    // Runs the command itself, against the drawing of the document that `prepare` filled.
    std::function<void(CadDrawing* drawing)> run;
};

// A terrain model: one Float32 band with no data, 60 x 60 cells of 1 m, a tilted plane.
QString Terrain(const QString& path) {
    kvtest::RasterSpec spec;
    spec.width = spec.height = 60;
    spec.geoTransform = {1000.0, 1.0, 0.0, 2000.0, 0.0, -1.0};
    // The value grows by 0.2 per column and 0.1 per row: cell (10, 20) holds 10 + 2 + 2 = 14.
    return kvtest::WriteRaster(path, spec, [](int c, int r, int) { return 10.0 + 0.2 * c + 0.1 * r; });
}

// An orthophoto of the same place: three Byte bands, 0.5 m pixels.
QString Orthophoto(const QString& path) {
    kvtest::RasterSpec spec;
    spec.width = spec.height = 120;
    spec.bands = 3;
    spec.type = GDT_Byte;
    spec.hasNoData = false;
    // 120 pixels of 0.5 m cover the same 60 m square as the terrain, from the same origin (1000,
    // 2000).
    spec.geoTransform = {1000.0, 0.5, 0.0, 2000.0, 0.0, -0.5};
    return kvtest::WriteRaster(path, spec,
                               [](int c, int r, int b) { return (c * 7 + r * 3 + b * 50) % 256; });
}

Link SymbolicLink(const QString& path, const QString& target) {
    // `QFile::link` makes `path` point at `target`. A failure is only recorded, and the `Link` is
    // returned anyway.
    EXPECT_TRUE(QFile::link(target, path)) << path.toStdString();
    return {path, target, false};
}

Link HardLink(const QString& path, const QString& target) {
    // A hard link makes `path` a second name of the same inode, so `InodeOf(path)` must keep
    // matching the target's inode.
    EXPECT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
        << path.toStdString();
    return {path, target, true};
}

// Each output name is built from an input's name, for example `dem.tif` plus `_Contours.shp`. The
// link under it leads back to a file the command reads.
const Row kRows[] = {
    {"CONTOURS",
     [](const QString& folder, CKelvaroDoc& doc, kvtest::ScriptedInteraction& ui) {
         const QString dem = Terrain(folder + "/dem.tif");
         EXPECT_EQ(doc.AddDEM(dem, 0), 1);
         // This is the only row that adds the terrain to a document and saves a project before
         // running.
         EXPECT_EQ(doc.DoSave(folder + "/project.kvp"), 1);
         ui.AnswerModal([](QDialog& d) {
             // The contour dialog is driven from inside the modal callback by clicking its
             // generate button.
             static_cast<CContourLinesDlg&>(d).m_btnGenerate.click();
             return -1;
         });
         return SymbolicLink(folder + "/dem.tif_Contours.shp", dem);
     },
     [](CadDrawing* drawing) { CmdContours(drawing); }},
    {"COMPAREDEM",
     [](const QString& folder, CKelvaroDoc&, kvtest::ScriptedInteraction& ui) {
         const QString reference = Terrain(folder + "/reference.tif");
         const QString compared = Terrain(folder + "/compared.tif");
         ui.AnswerModal([](QDialog& d) {
             auto& dialog = static_cast<CCompareDEMDlg&>(d);
             // Each browse button takes the next queued file answer: the reference first, then the
             // compared model, matching the order of the two `AnswerFile` calls below.
             dialog.m_btnBrowseReference.click();
             dialog.m_btnBrowseCompared.click();
             dialog.m_btnOK.click();
             return -1;
         });
         ui.AnswerFile(reference);
         ui.AnswerFile(compared);
         // The output takes its name from the reference but is linked to the compared model, the
         // other input.
         return HardLink(folder + "/reference_comparison.jpg", compared);
     },
     [](CadDrawing* drawing) { CmdCompareDem(drawing); }},
    {"CREATESLOPEMAP",
     [](const QString& folder, CKelvaroDoc&, kvtest::ScriptedInteraction& ui) {
         const QString dtm = Terrain(folder + "/dtm.tif");
         ui.AnswerFile(dtm);
         return SymbolicLink(folder + "/dtm_SlopeMap.tif", dtm);
     },
     [](CadDrawing* drawing) { CmdCreateSlopeMap(drawing); }},
    {"DRAWARROW",
     [](const QString& folder, CKelvaroDoc&, kvtest::ScriptedInteraction& ui) {
         const QString dtm = Terrain(folder + "/dtm.tif");
         const QString ortho = Orthophoto(folder + "/ortho.tif");
         ui.AnswerFile(dtm);
         ui.AnswerFile(ortho);
         ui.AnswerModal(IDOK);
         // The output name comes from the terrain file but links to the orthophoto, the second
         // input.
         return HardLink(folder + "/dtm_arrow_map.tif", ortho);
     },
     [](CadDrawing* drawing) { CmdDrawArrow(drawing); }},
    {"ADDQUOTES",
     [](const QString& folder, CKelvaroDoc&, kvtest::ScriptedInteraction& ui) {
         const QString dtm = Terrain(folder + "/dtm.tif");
         const QString ortho = Orthophoto(folder + "/ortho.tif");
         ui.AnswerFile(dtm);
         ui.AnswerFile(ortho);
         return SymbolicLink(folder + "/ortho_OrthoQuotes_YRD.tif", dtm);
     },
     [](CadDrawing* drawing) { CmdAddQuotes(drawing); }},
    {"LANDMARKTRANSFORM",
     [](const QString& folder, CKelvaroDoc&, kvtest::ScriptedInteraction& ui) {
         const QString terrain = Terrain(folder + "/terrain.tif");
         ui.AnswerFile(terrain);
         return SymbolicLink(folder + "/terrain_LMT.gtif", terrain);
     },
     [](CadDrawing* drawing) { CmdLandmarkTransform(drawing); }},
    {"WRITEOBJ",
     [](const QString& folder, CKelvaroDoc&, kvtest::ScriptedInteraction& ui) {
         const QString terrain = Terrain(folder + "/terrain.tif");
         const QString ortho = Orthophoto(folder + "/ortho.tif");
         ui.AnswerFile(terrain);
         ui.AnswerFile(ortho);
         // The material file is named after the terrain and hard-linked to the orthophoto the
         // command also reads.
         return HardLink(folder + "/terrain.mtl", ortho);
     },
     [](CadDrawing* drawing) { CmdWriteObj(drawing); }},
    {"ROTATEFROMPOLY",
     [](const QString& folder, CKelvaroDoc&, kvtest::ScriptedInteraction& ui) {
         const QString ortho = Orthophoto(folder + "/ortho.tif");
         ui.AnswerFile(ortho);
         return SymbolicLink(folder + "/ortho.cpt", ortho);
     },
     [](CadDrawing* drawing) { CmdRotateFromPoly(drawing); }},
};

class CommandOutputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The active command id starts at 0, so the final check sees only what the command under
        // test left. Strict scripting is switched on for each run and off in `TearDown`, so it
        // does not carry into other tests.
        ActiveCadCommandId = 0;
        CadScriptSetStrict(1);
    }
    void TearDown() override { CadScriptSetStrict(0); }
};

TEST_F(CommandOutputsTest, AnOutputNamedByALinkToAnInputIsRefusedAndTheLinkStays) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.command);
        // Each row gets its own folder, interaction script and document, so no files or queued
        // answers pass from one command to the next.
        const QString folder = kvtest::NewTempFolder(QString::fromLatin1(row.command).toLower());
        kvtest::ScriptedInteraction ui;
        CKelvaroDoc doc;
        const Link link = row.prepare(folder, doc, ui);
        // The target's bytes and inode are captured after `prepare` and before the run. An empty
        // target would make the unchanged-bytes check prove nothing, and `ASSERT` then ends the
        // whole test.
        const QByteArray bytes = kvtest::FileBytes(link.target);
        const ino_t inode = InodeOf(link.target);
        ASSERT_FALSE(bytes.isEmpty());
        row.run(doc.m_pCad);

        // The refusal message is the fixed text, a newline, then the link's own path, not the path
        // of the file it names.
        EXPECT_TRUE(ui.MessageTexts().contains("The file is used by a loaded layer\n" + link.path))
            << ui.MessageTexts().join(" | ").toStdString();
        EXPECT_TRUE(kvtest::FileBytes(link.target) == bytes);
        // A hard link must still share the target's inode. A symbolic link must still name the
        // target.
        if (link.hard) {
            EXPECT_EQ(InodeOf(link.path), inode);
        } else {
            EXPECT_EQ(QFileInfo(link.path).symLinkTarget(), link.target);
        }
        // No file matching `*.kvsave*`, hidden ones included, may be left in the folder after the
        // refusal.
        EXPECT_EQ(QDir(folder).entryList({"*.kvsave*"}, QDir::Files | QDir::Hidden), QStringList());
        // The command must also have ended, leaving no active command id behind.
        EXPECT_EQ(ActiveCadCommandId, 0);
    }
}

}  // namespace
