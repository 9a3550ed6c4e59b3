// ROTATEFROMPOLY and WRITEOBJ: the control-point file byte for byte and what abandoned picks and
// failed writes leave; the textured mesh of the Olinda DEM, its texture coordinates, the OBJ's
// heights and material, cells without data and write-protected inputs.
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkXMLPolyDataReader.h>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "ProductsFixtures.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/tools/SafeFile.h"
#include "platform/ui/ActiveCommand.h"
#include "products/ControlPointFile.h"
#include "products/TerrainMeshExport.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

namespace {

// Each test gets its own document and scripted answers. SetUp resets the active command id and
// puts the CAD script in strict mode for the test. TearDown takes strict mode off and removes any
// file fault hook, so a fault left set by a failed assertion cannot reach the next test.
class TerrainFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ActiveCadCommandId = 0;
        CadScriptSetStrict(1);
        // Every command here runs on this drawing of the fixture's document.
        d = doc.m_pCad;
    }
    void TearDown() override {
        CadScriptSetStrict(0);
        kv::SetFileFaultHook({});
    }
    // Vertices go through a shared staging list. It is cleared first so each polyline holds only
    // the given vertices, then CadAddPolyline builds the entity in the drawing from that list.
    CadEntity* Polyline(const std::vector<Wml::Point3>& vertices) {
        CadClearVertices();
        for (const Wml::Point3& v : vertices)
            CadAddVertex(v.X(), v.Y(), v.Z());
        return CadAddPolyline(d, 0, 0);
    }
    // A missing or unreadable file reads as an empty array, so a comparison with the expected
    // bytes fails instead of stopping the test.
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    kvtest::ScriptedInteraction ui;
    CKelvaroDoc doc;
    CadDrawing* d = nullptr;
};

// Rows of the control-point file pair each target vertex (x, y, z as given) with the source vertex
// at the same index, turned into the orthophoto's pixel column and row.
TEST_F(TerrainFilesTest, ControlPointFileRowsAndWhatAbandonedPicksLeave) {
    const QString folder = kvtest::NewTempFolder("cpt");
    const QString ortho = ptest::GreyOrtho(folder + "/ortho.tif", 100, 100, 0.5, 1000.0, 2000.0);
    const QString cpt = folder + "/ortho.cpt";
    CadEntity* source = Polyline(
        {{1000.0, 2000.0, 0.0}, {1010.0, 1990.0, 0.0}, {1025.25, 1980.0, 1.0}, {1001.0, 1999.0, 3.0}});
    CadEntity* target = Polyline({{500000.5, 4000000.25, 12.5},
                                  {500020.0, 4000010.0, 13.0},
                                  {500030.125, 4000000.0, -1.5},
                                  {500001.0, 4000001.0, 0.0}});
    CadEntity* longer = Polyline({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}});
    // Answers are taken in order: the orthophoto from the chooser, then the picks. These are the
    // source, the refused five-vertex line, and the target.
    ui.AnswerFile(ortho);
    CadScriptPushEntity(d, source);
    CadScriptPushEntity(d, longer);  // more vertices than the source: refused
    CadScriptPushEntity(d, target);
    CmdRotateFromPoly(d);
    EXPECT_EQ(ui.MessageTexts(), QStringList{"Process done"});
    EXPECT_EQ(ActiveCadCommandId, 0);
    // Header with the pair count, a blank line, then one row per pair. The fourth and fifth fields
    // are the source vertex in pixels of the 0.5 m orthophoto whose corner is (1000, 2000):
    // (1025.25, 1980) gives column (1025.25 - 1000) / 0.5 = 50.5 and row (2000 - 1980) / 0.5 = 40.
    const QByteArray expected =
        "Collimazioni - 4\n\n"
        "00;500000.500000;4000000.250000;12.500000;0.000000;0.000000;0.1;0.1;0.0;0.0;0.0;1;3;0;\n"
        "01;500020.000000;4000010.000000;13.000000;20.000000;20.000000;0.1;0.1;0.0;0.0;0.0;1;3;0;\n"
        "02;500030.125000;4000000.000000;-1.500000;50.500000;40.000000;0.1;0.1;0.0;0.0;0.0;1;3;0;\n"
        "03;500001.000000;4000001.000000;0.000000;2.000000;2.000000;0.1;0.1;0.0;0.0;0.0;1;3;0;\n";
    EXPECT_EQ(Read(cpt), expected);

    // A right click at either prompt leaves the file as it was; so does a file that cannot be put
    // in place, which the operator is warned of.
    ui.Clear();
    // First run: right click at the source prompt.
    ui.AnswerFile(ortho);
    CadScriptPushFinish(d);
    CmdRotateFromPoly(d);
    // Second run: source picked, right click at the target prompt.
    ui.AnswerFile(ortho);
    CadScriptPushEntity(d, source);
    CadScriptPushFinish(d);
    CmdRotateFromPoly(d);
    // Only the Rename step fails, with ENOSPC. The new rows are never put in place, so the file
    // keeps the bytes of the first run even though this pair of picks was accepted.
    kv::SetFileFaultHook(
        [](kv::FileStep step, const QString&) { return step == kv::FileStep::Rename ? ENOSPC : 0; });
    ui.AnswerFile(ortho);
    CadScriptPushEntity(d, source);
    CadScriptPushEntity(d, Polyline({{7, 7, 7}, {8, 8, 8}}));
    CmdRotateFromPoly(d);
    // Cleared at once so that the next run writes normally.
    kv::SetFileFaultHook({});
    // Three runs and a single message: both abandoned picks are silent, only the failed rename is
    // reported.
    EXPECT_EQ(ui.MessageTexts(), QStringList{"Unable to export file!"});
    EXPECT_EQ(ActiveCadCommandId, 0);
    EXPECT_EQ(Read(cpt), expected);

    // A shorter target pairs with the first source vertices.
    ui.AnswerFile(ortho);
    CadScriptPushEntity(d, source);
    CadScriptPushEntity(d, Polyline({{1, 2, 3}, {4, 5, 6}}));
    CmdRotateFromPoly(d);
    EXPECT_EQ(Read(cpt),
              "Collimazioni - 2\n\n"
              "00;1.000000;2.000000;3.000000;0.000000;0.000000;0.1;0.1;0.0;0.0;0.0;1;3;0;\n"
              "01;4.000000;5.000000;6.000000;20.000000;20.000000;0.1;0.1;0.0;0.0;0.0;1;3;0;\n");
}

// The points and texture coordinates of a mesh file.
struct MeshFile {
    // The reader owns the poly data it returns, so the mesh and texture pointers stay valid only
    // while this object lives.
    vtkNew<vtkXMLPolyDataReader> reader;
    vtkPolyData* mesh = nullptr;
    vtkDataArray* uv = nullptr;
    // Update reads the file at once. The texture array is null when the file has no texture
    // coordinates, which the test checks before using it.
    explicit MeshFile(const QString& path) {
        reader->SetFileName(QFile::encodeName(path).constData());
        reader->Update();
        mesh = reader->GetOutput();
        uv = mesh->GetPointData()->GetTCoords();
    }
};

TEST_F(TerrainFilesTest, TexturedMeshOfTheOlindaDemFromWriteProtectedFiles) {
    const QString folder = kvtest::NewTempFolder("obj");
    const QString dtm = ptest::OlindaDtm(folder);
    double gt[6];
    // The fixture also returns the DEM's geotransform, from which the expected offset and point
    // positions are derived.
    const cv::Mat heights = ptest::ReadRaster(dtm, gt);
    // The orthophoto's corners lie on the centres of the DEM's corner cells.
    const QString ortho =
        ptest::GreyOrtho(folder + "/ortho.tif", 110, 110, gt[1], gt[0] + gt[1] / 2, gt[3] + gt[5] / 2);
    const QString texture = folder + "/texture.jpg";
    // A plain 64 x 64 JPEG of one colour serves as the texture image.
    ASSERT_TRUE(cv::imwrite(texture.toStdString(), cv::Mat(64, 64, CV_8UC3, cv::Scalar(10, 200, 30))));
    // Every input is made read-only for its owner, so the command has to produce its mesh, OBJ and
    // material as new files beside them.
    for (const QString& input : {dtm, ortho, texture})
        QFile::setPermissions(input, QFileDevice::ReadOwner);

    ui.AnswerFile(dtm);
    ui.AnswerFile(ortho);
    ui.AnswerFile(texture);
    CmdWriteObj(d);
    EXPECT_EQ(ui.MessageTexts(), QStringList{"obj created"});
    EXPECT_EQ(ui.Messages()[0].icon(), kv::MessageIcon::Information);

    // The count of points stands for one point per DEM cell on a 111 x 111 grid.
    MeshFile vtp(folder + "/olinda_dem.vtp");
    ASSERT_EQ(vtp.mesh->GetNumberOfPoints(), 111 * 111);
    EXPECT_GT(vtp.mesh->GetNumberOfPolys(), 2 * 100 * 100);
    ASSERT_NE(vtp.uv, nullptr);
    EXPECT_STREQ(vtp.uv->GetName(), "Texture");
    // Offset at the far corner; points at the cell centres with their heights.
    const double ox = 111 * gt[1] + gt[0], oy = 111 * gt[5] + gt[3];
    EXPECT_EQ(Read(folder + "/olinda_dem.vtw"),
              QString::asprintf("[PolyData Offset]\nX=%lf\nY=%lf\nZ=0.000000\n", ox, oy).toLatin1());
    double p[3];
    vtp.mesh->GetPoint(0, p);
    EXPECT_NEAR(p[0] + ox, gt[0] + gt[1] / 2, 1e-6);
    EXPECT_NEAR(p[1] + oy, gt[3] + gt[5] / 2, 1e-6);
    // The mesh keeps the DEM's height as it is; only the OBJ scales it.
    EXPECT_FLOAT_EQ(float(p[2]), heights.at<float>(0, 0));
    // Top-left cell at (0, 1), bottom-right at (1, 0).
    EXPECT_NEAR(vtp.uv->GetComponent(0, 0), 0.0, 1e-6);
    EXPECT_NEAR(vtp.uv->GetComponent(0, 1), 1.0, 1e-6);
    EXPECT_NEAR(vtp.uv->GetComponent(111 * 111 - 1, 0), 1.0, 1e-6);
    EXPECT_NEAR(vtp.uv->GetComponent(111 * 111 - 1, 1), 0.0, 1e-6);

    // The OBJ: the mesh's points with heights times 2.5, its texture coordinates and triangles.
    QFile obj(folder + "/olinda_dem.obj");
    ASSERT_TRUE(obj.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(obj.readLine(), "mtllib olinda_dem.mtl\n");
    int v = 0, faces = 0;
    double worst = 0.0;
    while (!obj.atEnd()) {
        // Lines are split on single spaces, so a vertex line reads as "v x y z" with its height in
        // the fourth field.
        const QList<QByteArray> fields = obj.readLine().trimmed().split(' ');
        if (fields[0] == "v") {
            // The n-th vertex line is compared with the n-th mesh point, which requires the OBJ to
            // list vertices in mesh order.
            vtp.mesh->GetPoint(v++, p);
            worst = std::max(worst, std::abs(fields[3].toDouble() - 2.5 * p[2]));
        } else if (fields[0] == "f") {
            ++faces;
        }
    }
    EXPECT_EQ(v, 111 * 111);
    EXPECT_EQ(faces, vtp.mesh->GetNumberOfPolys());
    // The tolerance allows only the rounding of the printed numbers.
    EXPECT_LE(worst, 5e-7);
    // The material names the texture by file name alone, relative to the OBJ.
    EXPECT_EQ(Read(folder + "/olinda_dem.mtl"),
              "newmtl texture\nKa 0.000000 0.000000 0.000000\nKd 0.513725 0.509804 0.505882\n"
              "Ks 0.330000 0.330000 0.330000\nmap_Kd  texture.jpg\n");
}

// In a 3 x 3 grid the centre is NaN and the top-right cell holds the declared no-data value. That
// leaves 7 of the 9 cells as vertices.
TEST_F(TerrainFilesTest, CellsWithoutDataMakeNoVertices) {
    const QString folder = kvtest::NewTempFolder("obj_nodata");
    const double gt[6] = {100.0, 2.0, 0.0, 200.0, 0.0, -2.0};
    const double noData = -9999.0;
    cv::Mat cells(3, 3, CV_32FC1, cv::Scalar(10.0));
    cells.at<float>(1, 1) = std::numeric_limits<float>::quiet_NaN();
    cells.at<float>(0, 2) = -9999.0f;
    const QString dtm = ptest::WriteGrid(folder + "/holes.tif", cells, gt, &noData);
    // Every cell holds the no-data value.
    const QString empty =
        ptest::WriteGrid(folder + "/empty.tif", cv::Mat(3, 3, CV_32FC1, cv::Scalar(-9999.0)), gt, &noData);
    const QString ortho = ptest::GreyOrtho(folder + "/ortho.tif", 10, 10, 1.0, 100.0, 200.0);
    // Here the texture is a GeoTIFF, not a JPEG.
    const QString texture = ptest::GreyOrtho(folder + "/texture.tif", 10, 10, 1.0);

    ui.AnswerFile(dtm);
    ui.AnswerFile(ortho);
    ui.AnswerFile(texture);
    CmdWriteObj(d);
    EXPECT_EQ(ui.MessageTexts(), QStringList{"obj created"});
    MeshFile holes(folder + "/holes.vtp");
    EXPECT_EQ(holes.mesh->GetNumberOfPoints(), 7);
    EXPECT_FALSE(Read(folder + "/holes.obj").contains("nan"));

    // An OBJ that cannot be written is reported, not announced.
    ui.Clear();
    // Only writes whose target ends in ".obj" fail, so the mesh and the other files are still
    // written.
    kv::SetFileFaultHook([](kv::FileStep step, const QString& target) {
        return step == kv::FileStep::Write && target.endsWith(".obj") ? ENOSPC : 0;
    });
    // A leftover OBJ from the first run is removed, so the final check sees only what the failed
    // write left.
    QFile::remove(folder + "/holes.obj");
    ui.AnswerFile(dtm);
    ui.AnswerFile(ortho);
    ui.AnswerFile(texture);
    CmdWriteObj(d);
    kv::SetFileFaultHook({});
    // The cause is the path and the system's text for ENOSPC. The message box joins it to the
    // message with a line break, the command line with ": ".
    const QString cause = folder + "/holes.obj: " + QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_EQ(ui.MessageTexts(), QStringList{"Unable to save obj!\n" + cause});
    char said[512] = {};
    CadCmdGetHistory(d, 0, said, sizeof said);
    EXPECT_EQ(QString::fromUtf8(said), "Unable to save obj!: " + cause);
    EXPECT_FALSE(QFileInfo::exists(folder + "/holes.obj"));

    // Nothing but no data: an empty mesh file, no OBJ, no message.
    ui.Clear();
    // A grid with no data at all still gets a mesh file, then the command stops without an OBJ or
    // a message.
    ui.AnswerFile(empty);
    ui.AnswerFile(ortho);
    ui.AnswerFile(texture);
    CmdWriteObj(d);
    EXPECT_TRUE(ui.MessageTexts().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/empty.vtp"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/empty.obj"));

    // A terrain model that is not one Float32 band with no data.
    ui.AnswerFile(ortho);
    ui.AnswerFile(ortho);
    CmdWriteObj(d);
    EXPECT_EQ(ui.MessageTexts(), QStringList{"Invalid DEM selected!"});
}

}  // namespace
