// COLORCLASSIFICATION and MAPREPRESENTATION driven as the operator drives them, on the NDVI map of
// the Landsat scene: the map and area choice, what the renderer draws while the classification is
// shown and after it hides, ".ccl" files, the export's counts against an independent count and its
// files, the frequency histogram, and the palette settings of a map and a DEM.
#include <QColorDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <gdal.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "ProductsFixtures.h"
#include "controls/AbortSingleProgressDlg.h"
#include "controls/InputValueDlg.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/ActiveCommand.h"
#include "products/ClassificationExport.h"
#include "products/ColorClassificationDlg.h"
#include "products/HistogramsDlg.h"
#include "products/MapClassificationCommands.h"
#include "products/MapRepresentationDlg.h"
#include "products/VegetationIndex.h"
#include "raster/ClassReport.h"
#include "raster/DEM.h"
#include "raster/MapData.h"
#include "support/Limits.h"
#include "support/OpenedFiles.h"
#include "support/Pictures.h"
#include "support/RasterFixtures.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"
#include "view/CadEventProcs.h"

namespace {

// Render fills the canvas with this colour, so a pixel still equal to it was not painted by the
// renderer.
constexpr QRgb kBackground = 0xFF202020;

QString PdfText(const QString& pdf) {
    // simplified() collapses the PDF text's line breaks and runs of spaces into single spaces, so
    // report lines can be matched as one-line strings.
    return kvtest::PdfText(pdf).simplified();
}

QByteArray Bytes(const QString& path) {
    // An unreadable file gives an empty array, so comparing against a missing file fails the test
    // instead of stopping it.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList History(CadDrawing* d) {
    QStringList lines;
    char line[512] = {};
    // Lines are read from index 0 until CadCmdGetHistory returns 0; a line longer than 511 bytes
    // is cut by the buffer.
    for (int i = 0; CadCmdGetHistory(d, i, line, sizeof line); ++i) {
        lines << QString::fromUtf8(line);
    }
    return lines;
}

// A progress window whose Abort is pressed once the bar passes half way.
class AbortingProgress : public CAbortSingleProgressDlg {
public:
    // Clicking Abort from inside SetPos, once the position reaches 50, makes the export see the
    // abort while it is still running.
    void SetPos(int pos) override {
        CAbortSingleProgressDlg::SetPos(pos);
        if (pos >= 50) {
            m_btnAbort.click();
        }
    }
};

// Each test starts with no active command, strict scripting, a fresh temp folder holding the
// scene's NDVI raster, that raster loaded as the one map "ndvi", and the project's colour
// classification window.
class ColorClassificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets the global command id so a command left active by an earlier test does not carry
        // over.
        ActiveCadCommandId = 0;
        // Strict scripting is switched off again in TearDown, so it holds only within this
        // fixture's tests.
        CadScriptSetStrict(1);
        folder = kvtest::NewTempFolder("color_classification");
        ndvi = ptest::SceneNdvi(doc, folder);
        ASSERT_FALSE(ndvi.isEmpty());
        map = AddMap(ndvi, "ndvi", MapTypeNDVI);
        ASSERT_NE(map, nullptr);
        d = doc.m_pCad;
        dialog = ColorClassificationWindow(doc);
    }
    void TearDown() override { CadScriptSetStrict(0); }

    CMapData* AddMap(const QString& path, const QString& name, MapType type) {
        MapLayerInfo info;
        info.title = name;
        info.mapType = type;
        info.path = path;
        // Returns the map registered under the given title, or nullptr when the project refuses
        // the layer.
        return doc.AddMap(info, 1) ? doc.m_Maps[name] : nullptr;
    }
    // A map of the values, 1 m cells, no data -9999.
    CMapData* GridMap(const QString& name, const std::vector<float>& values, int columns) {
        // Rows are the value count divided by the columns, so 8 values in 4 columns give 2 rows.
        // The transform puts the top-left corner at (0, rows) with 1 m cells going down, so a
        // 2-row grid spans y from 2 to 0.
        cv::Mat grid(int(values.size()) / columns, columns, CV_32FC1);
        std::copy(values.begin(), values.end(), grid.ptr<float>());
        const double gt[6] = {0, 1, 0, double(grid.rows), 0, -1};
        const double noData = -9999.0;
        return AddMap(ptest::WriteGrid(folder + "/" + name + ".tif", grid, gt, &noData), name, MapTypeNDVI);
    }
    // Paints the map over a 200 x 200 canvas, the raster's width over its width.
    QImage Render(CMapData* layer) {
        QImage canvas(200, 200, QImage::Format_ARGB32);
        canvas.fill(kBackground);
        QPainter painter(&canvas);
        const CadWinRect update{0, 0, 200, 200};
        int id = -1;
        // The layer's id is found by its name; if no name matches, id stays -1.
        for (const auto& [key, name] : doc.m_MapIdNames) {
            if (name == layer->m_name) {
                id = key;
            }
        }
        const int w = GDALGetRasterXSize(layer->m_pDataset), h = GDALGetRasterYSize(layer->m_pDataset);
        // The raster is drawn 200 px wide, and its height is scaled to keep its shape, in integer
        // pixels; for example, an 800 x 600 raster gives H = 150 and leaves the canvas below y =
        // 150 in the background colour.
        const int H = 200 * h / w;
        EXPECT_EQ(OnCadDrawImage(d, &painter, &update, id, 0, H, 200, H), 1);
        return canvas;
    }
    // The command on the only map with the whole area.
    void ClassifyWhole() {
        ui.AnswerModal(102);
        CmdColorClassification(d);
        // The command must bind the dialog to the fixture's map, not only open it.
        ASSERT_EQ(dialog->Map(), map);
    }
    // The band's values of the map in a flat list.
    std::vector<double> Values() const { return kvtest::ReadBand(ndvi); }

    // Members are built in declaration order, so the profile, scripted answers, opened-file record
    // and map windows exist before doc is built and are destroyed only after it.
    ptest::FreshProfile profile;
    kvtest::ScriptedInteraction ui;
    kvtest::OpenedFiles opened;
    // Before the project, which asks for its map windows when it is made.
    ptest::MapToolWindowsSupplied windows;
    CKelvaroDoc doc;
    QString folder, ndvi;
    CMapData* map = nullptr;
    CadDrawing* d = nullptr;
    CColorClassificationDlg* dialog = nullptr;
};

}  // namespace

TEST_F(ColorClassificationTest, OneMapAndTheTotalAreaShowTwoRangesOverTheExactValueRange) {
    // The project's windows exist, hidden and without a parent, before any command runs.
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(MapRepresentationWindow(doc), nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(MapRepresentationWindow(doc)->isVisible());
    EXPECT_EQ(MapRepresentationWindow(doc)->parent(), nullptr);
    EXPECT_EQ(dialog->parent(), nullptr);

    const CAGColors before = map->m_colors;
    ClassifyWhole();
    // The command returns with no command left active while the dialog stays shown.
    EXPECT_EQ(ActiveCadCommandId, 0);
    // With a single map loaded, the command binds it without prompting for a choice.
    EXPECT_FALSE(History(d).join('\n').contains("Select Map"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(map->m_linkedEntities.empty());
    // The minimum and maximum are taken over every cell except the -9999 no-data value, and the
    // edits must show them with %lf, that is six decimals.
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    for (double v : Values()) {
        if (v != -9999.0) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    EXPECT_EQ(dialog->m_editMin.text(), QString::asprintf("%lf", lo));
    EXPECT_EQ(dialog->m_editMax.text(), QString::asprintf("%lf", hi));
    const std::vector<int>& widths = dialog->m_List.Model().Widths();
    const int W = dialog->m_List.Model().Width();
    ASSERT_EQ(widths.size(), 2u);
    // The first range takes W / 2 and the second the rest, so an odd width such as 301 splits as
    // 150 and 151.
    EXPECT_EQ(widths[0], W / 2);
    EXPECT_EQ(widths[1], W - W / 2);
    ASSERT_EQ(map->m_colors.m_classes.size(), 2u);
    // Class limits are stored as float, so they are compared with the values cast to float.
    EXPECT_EQ(map->m_colors.m_classes[0].lowerLimit, float(lo));
    EXPECT_EQ(map->m_colors.m_classes[1].upperLimit, float(hi));

    // The whole map is drawn in the two class colours.
    const QImage classified = Render(map);
    const QColor first = kv::ToQColor(map->m_colors.m_classes[0].color);
    const QColor second = kv::ToQColor(map->m_colors.m_classes[1].color);
    // The share is taken over the whole 200 x 200 canvas.
    EXPECT_GT(kvtest::ColourShare(classified, first) + kvtest::ColourShare(classified, second), 0.9);

    // Cancel drops the classes and gives back the colour count and palette index the map had
    // before binding.
    dialog->m_btnCancel.click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(map->m_colors.m_classes.empty());
    EXPECT_EQ(map->m_colors.m_colorCount, before.m_colorCount);
    EXPECT_EQ(map->m_colors.m_paletteIndex, before.m_paletteIndex);
}

TEST_F(ColorClassificationTest, ADrawnAreaIsClassifiedInsideAndTheMapComesBackWholeWhenHidden) {
    const double* gt = map->m_geoTransform;
    const int w = GDALGetRasterXSize(map->m_pDataset), h = GDALGetRasterYSize(map->m_pDataset);
    // The middle of the map, a quarter of its width and height each way from the centre.
    const double x0 = gt[0] + gt[1] * w / 4, x1 = gt[0] + gt[1] * w * 3 / 4;
    const double y0 = gt[3] + gt[5] * h / 4, y1 = gt[3] + gt[5] * h * 3 / 4;
    ui.AnswerModal(101);
    // Four corners pushed in order, then a finish, make the closed 4-vertex polyline that the
    // command links to the map as its area.
    CadScriptPushPoint(d, x0, y0, 0);
    CadScriptPushPoint(d, x1, y0, 0);
    CadScriptPushPoint(d, x1, y1, 0);
    CadScriptPushPoint(d, x0, y1, 0);
    CadScriptPushFinish(d);
    CmdColorClassification(d);
    ASSERT_EQ(dialog->Map(), map);
    ASSERT_EQ(map->m_linkedEntities.size(), 1u);
    EXPECT_EQ(CadPlineGetNumVers(map->m_linkedEntities.front()), 4);
    EXPECT_TRUE(CadPlineGetClosed(map->m_linkedEntities.front()));

    // Five ranges, for the pictures.
    const int W = dialog->m_List.Model().Width();
    // These three cuts, added to the initial split at W / 2, give five ranges.
    for (int x : {W / 5, 2 * W / 5, 4 * W / 5}) {
        const QPoint at(x, 5);
        dialog->m_List.AddRange(&at);
    }
    ASSERT_EQ(map->m_colors.m_classes.size(), 5u);
    dialog->resize(700, dialog->height());
    const QImage shot = kvtest::Screenshot(dialog, QStringLiteral("CColorClassificationDlg"));
    // Only the width follows the resize; the height stays at kHeight.
    EXPECT_EQ(dialog->height(), CColorClassificationDlg::kHeight);
    EXPECT_GT(kvtest::ColourCount(shot, kvtest::PlaceIn(&dialog->m_List, dialog)), 4);

    const QImage inside = Render(map);
    inside.save(QStringLiteral(KV_SCREENSHOT_DIR "/ColorClassification_map.png"));
    const int H = 200 * h / w;
    // The centre lies inside the area and is painted. x = 20 is 10 % of the width, left of the
    // area's 25 % edge, and y = 5 is above its top, so both stay background while the area is
    // linked.
    EXPECT_NE(inside.pixel(100, H / 2), kBackground);
    EXPECT_EQ(inside.pixel(20, H / 2), kBackground);
    EXPECT_EQ(inside.pixel(100, 5), kBackground);
    double classShare = 0.0;
    for (const ColorClassEntry& e : map->m_colors.m_classes) {
        // The rectangle from x 60 to 140, around the middle row, lies inside the area's 50 to 150
        // px span, so nearly all of it must be in class colours.
        classShare += kvtest::ColourShare(inside, kv::ToQColor(e.color), QRect(60, H / 2 - 20, 80, 40));
    }
    EXPECT_GT(classShare, 0.95);

    // OK unlinks the area, and the render then covers the cells outside it again.
    dialog->m_btnOK.click();
    EXPECT_TRUE(map->m_linkedEntities.empty());
    const QImage whole = Render(map);
    EXPECT_NE(whole.pixel(20, H / 2), kBackground);
    EXPECT_NE(whole.pixel(100, 5), kBackground);
}

TEST_F(ColorClassificationTest, PickingAnotherMapGivesTheFirstItsPaletteAndAreaBack) {
    CMapData* second = AddMap(ndvi, "ndvi copy", MapTypeNDVI);
    ASSERT_NE(second, nullptr);
    CadClearVertices();
    const double* gt = map->m_geoTransform;
    for (auto [c, r] : {std::pair{10, 10}, {60, 10}, {60, 60}}) {
        // Cell corners (10,10), (60,10) and (60,60) are turned into world coordinates to build a
        // triangle.
        CadAddVertex(gt[0] + gt[1] * c, gt[3] + gt[5] * r, 0);
    }
    CadEntity* area = CadAddPolyline(d, 0, 1);
    CadEntity* point = CadAddPoint(d, gt[0], gt[3], 0);
    const CAGColors before = map->m_colors;

    // The point is picked first and refused with "Invalid Map"; the map's image is picked next,
    // then the area answer and the triangle follow.
    CadScriptPushEntity(d, point);
    CadScriptPushEntity(d, map->m_imageEntity);
    ui.AnswerModal(100);
    CadScriptPushEntity(d, area);
    CmdColorClassification(d);
    ASSERT_EQ(dialog->Map(), map);
    EXPECT_EQ(map->m_linkedEntities, CadEntityList{area});
    const QStringList history = History(d);
    EXPECT_TRUE(history.join('\n').contains("Invalid Map")) << history.join('|').toStdString();
    EXPECT_FALSE(map->m_colors.m_classes.empty());

    // Binding the second map hands the first back its state: classes emptied, colour count
    // restored and area unlinked.
    CadScriptPushEntity(d, second->m_imageEntity);
    ui.AnswerModal(102);
    CmdColorClassification(d);
    EXPECT_EQ(dialog->Map(), second);
    EXPECT_TRUE(map->m_colors.m_classes.empty());
    EXPECT_EQ(map->m_colors.m_colorCount, before.m_colorCount);
    EXPECT_TRUE(map->m_linkedEntities.empty());
    EXPECT_EQ(second->m_colors.m_classes.size(), 2u);

    // Removing the bound map hides the dialog and unbinds it.
    doc.RemoveMap("ndvi copy");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->Map(), nullptr);

    // No map at all.
    doc.RemoveMap("ndvi");
    // With no maps loaded, the command only sets the prompt "No Data Map loaded".
    CmdColorClassification(d);
    char prompt[256] = {};
    CadCmdGetPrompt(d, prompt, sizeof prompt);
    EXPECT_STREQ(prompt, "No Data Map loaded");
}

TEST_F(ColorClassificationTest, TheListsMenuAndMouseDriveTheMapsClasses) {
    ClassifyWhole();
    CHeaderColorListCtrl& list = dialog->m_List;
    const int W = list.Model().Width();
    // "Add threshold by value" asks for the value; a text that holds no number adds nothing.
    ui.AnswerModal([](QDialog& d) {
        auto& input = static_cast<CInputValueDlg&>(d);
        EXPECT_EQ(input.windowTitle(), "Insert trashold value");
        input.m_Edit.setText("abc");
        input.m_btnOK.click();
        return -1;
    });
    ui.AnswerModal([&](QDialog& d) {
        auto& input = static_cast<CInputValueDlg&>(d);
        // The value at pixel 3 W / 4 is written with 17 significant digits, so it converts back to
        // that same pixel and the new range starts exactly there.
        input.m_Edit.setText(QString::number(list.Model().PixelToValue(3 * W / 4), 'g', 17));
        input.m_btnOK.click();
        return -1;
    });
    list.ContextMenuAt(QPoint(10, 5));
    list.OnContextCommand(ColorRangeModel::ID_ADD_THRESHOLD);
    EXPECT_EQ(list.Model().Count(), 2);
    list.OnContextCommand(ColorRangeModel::ID_ADD_THRESHOLD);
    ASSERT_EQ(list.Model().Count(), 3);
    EXPECT_EQ(list.Model().LeftEdge(2), 3 * W / 4);

    // The colour dialog recolours the range under the menu.
    ui.AnswerModal([](QDialog& d) {
        static_cast<QColorDialog&>(d).setCurrentColor(QColor(1, 2, 3));
        return int(QDialog::Accepted);
    });
    // x = 3 W / 4 + 2 lies just inside the third range, so index 2 is recoloured.
    list.ContextMenuAt(QPoint(3 * W / 4 + 2, 5));
    list.OnContextCommand(ColorRangeModel::ID_CHANGE_COLOR);
    EXPECT_EQ(map->m_colors.m_classes[2].color, kv::Rgb(1, 2, 3));

    // Holding the left button on a range shows it alone; the release shows all again.
    list.OnLeftButtonDown(QPoint(W / 4, 5));
    EXPECT_TRUE(list.IsPressed());
    EXPECT_EQ(map->m_colors.m_classes[0].visible, 1);
    EXPECT_EQ(map->m_colors.m_classes[1].visible, 0);
    EXPECT_EQ(map->m_colors.m_classes[2].visible, 0);
    list.OnLeftButtonUp();
    for (const ColorClassEntry& e : map->m_colors.m_classes) {
        EXPECT_EQ(e.visible, 1);
    }
    // Remove the range under the menu: the others share the width.
    list.ContextMenuAt(QPoint(W / 4, 5));
    list.OnContextCommand(ColorRangeModel::ID_REMOVE_RANGE);
    EXPECT_EQ(list.Model().Count(), 2);
    EXPECT_EQ(map->m_colors.m_classes.size(), 2u);
    EXPECT_EQ(list.Header()->count(), 2);
}

TEST_F(ColorClassificationTest, ClassificationFilesRoundTripAndOnlyLoadsAreRemembered) {
    ClassifyWhole();
    const QPoint at(dialog->m_List.Model().Width() / 3, 5);
    dialog->m_List.AddRange(&at);
    const std::vector<ColorClassEntry> saved = map->m_colors.m_classes;
    ASSERT_EQ(saved.size(), 3u);
    const QString file = folder + "/three.ccl";
    ASSERT_EQ(dialog->SaveClassification(file), 1);
    // Saving a file does not record it as the last opened one.
    EXPECT_EQ(ZQT_GetUserProfileString("MapClassification", "LastOpened", ""), "");

    dialog->m_List.RemoveRange(0, true);
    ASSERT_EQ(map->m_colors.m_classes.size(), 2u);
    // The file answer supplies the path that LoadClassification asks for.
    ui.AnswerFile(file);
    ASSERT_EQ(dialog->LoadClassification(), 1);
    EXPECT_EQ(map->m_colors.m_classes, saved);
    EXPECT_EQ(dialog->m_List.Model().Count(), 3);
    EXPECT_EQ(ZQT_GetUserProfileString("MapClassification", "LastOpened", ""), file);

    // Binding again loads the file opened last.
    dialog->m_btnCancel.click();
    // After Cancel, binding again loads the file recorded as last opened and so brings back the
    // three saved classes.
    ClassifyWhole();
    EXPECT_EQ(map->m_colors.m_classes, saved);

    // A file made for another type of map is refused; the two ranges stay.
    const QString other = folder + "/slope.ccl";
    // Saving while the map type is Slope stores a classification for a slope map. Naming that file
    // as last opened then tests the refusal on the next binding.
    map->m_mapType = MapTypeSlope;
    ASSERT_EQ(dialog->SaveClassification(other), 1);
    map->m_mapType = MapTypeNDVI;
    ZQT_WriteUserProfileString("MapClassification", "LastOpened", other);
    dialog->m_btnCancel.click();
    ui.Clear();
    ClassifyWhole();
    EXPECT_EQ(dialog->m_List.Model().Count(), 2);
    EXPECT_EQ(map->m_colors.m_classes.size(), 2u);

    // A save without a name.
    ui.Clear();
    // "/.ccl" has an extension but no name, so the save is refused with "Insert a name".
    ui.AnswerFile(folder + "/.ccl");
    EXPECT_EQ(dialog->SaveClassification(), 0);
    EXPECT_EQ(ui.MessageTexts(), QStringList{"Insert a name"});
}

TEST_F(ColorClassificationTest, TheExportCountsMatchAnIndependentCountAndAbortKeepsThePair) {
    ClassifyWhole();
    const int W = dialog->m_List.Model().Width();
    for (int x : {W / 5, 2 * W / 5, 4 * W / 5}) {
        const QPoint at(x, 5);
        dialog->m_List.AddRange(&at);
    }
    ASSERT_EQ(map->m_colors.m_classes.size(), 5u);
    std::vector<double> t;
    // t holds each class's lower limit; t[0] is the map minimum, and t[1] to t[4] are the
    // thresholds between classes.
    for (const ColorClassEntry& e : map->m_colors.m_classes) {
        t.push_back(e.lowerLimit);
    }
    dialog->m_btnExport.click();
    const QString pdf = folder + "/ndvi.pdf", jpg = folder + "/ndvi.jpg";
    ASSERT_TRUE(QFile::exists(pdf));
    ASSERT_TRUE(QFile::exists(jpg));
    EXPECT_EQ(opened.files, QStringList{pdf});
    // The command line says where the report lies.
    char prompt[1024] = {};
    CadCmdGetPrompt(d, prompt, sizeof prompt);
    EXPECT_EQ(QString::fromUtf8(prompt), "Results are located in: " + pdf);

    int64_t counts[5] = {};
    int64_t n = 0;
    for (double v : Values()) {
        if (v == -9999.0 || std::isnan(v)) {
            continue;
        }
        // A cell goes into the first class whose upper threshold t[k + 1] is at least its value,
        // so a value equal to a threshold counts in the class below; values above t[4] go to class
        // 4. For example, v == t[2] stops at k = 1.
        int k = 0;
        while (k < 4 && v > t[size_t(k) + 1]) {
            ++k;
        }
        ++counts[k];
        ++n;
    }
    // The cell area is taken as gt[1] squared.
    const double cell = map->m_geoTransform[1] * map->m_geoTransform[1];
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains("Report of: ndvi")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::asprintf("Total Area [m^2]: %.3lf", cell * double(n))));
    for (int k = 0; k < 5; ++k) {
        // Classes 0 to 3 are labelled "under" their upper threshold and the last "over" t[4]. Each
        // label is followed by its area with three decimals and its share with two.
        const QString label = k < 4 ? QString::asprintf("Area with NDVI index under %.3lf", t[size_t(k) + 1])
                                    : QString::asprintf("Area with NDVI index over %.3lf", t[4]);
        EXPECT_TRUE(text.contains(label + QString::asprintf(" %.3lf (%.2lf%%)", cell * double(counts[k]),
                                                            double(counts[k]) * 100.0 / double(n))))
            << label.toStdString();
    }
    EXPECT_TRUE(text.contains("Mean NDVI index:"));
    EXPECT_TRUE(text.contains(pdf));
    // The export leaves no color*.jpg pictures in the scratch folder.
    EXPECT_TRUE(QDir(kv::ReportScratchFolder()).entryList({"color*.jpg"}, QDir::Files).isEmpty());

    // A rerun with other colours replaces the picture; an aborted one keeps the pair.
    const QByteArray firstPicture = Bytes(jpg);
    const COLORREF blue = 0xFF0000;
    dialog->m_List.SetRangeColor(2, &blue);
    dialog->m_btnExport.click();
    const QByteArray secondPicture = Bytes(jpg), secondReport = Bytes(pdf);
    EXPECT_NE(secondPicture, firstPicture);
    AbortingProgress aborting;
    aborting.Create();
    // An export aborted half way leaves both earlier files byte for byte as they were, and no
    // "kvsave" files behind in the folder.
    EXPECT_EQ(ExportClassification(map, ExportClassesOf(*map, {}), aborting), ExportResult::Aborted);
    EXPECT_EQ(Bytes(jpg), secondPicture);
    EXPECT_EQ(Bytes(pdf), secondReport);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter("kvsave").isEmpty());
}

TEST_F(ColorClassificationTest, ThresholdValuesFallInTheClassBelowAndOneClassHoldsEverything) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two rows of four. Six cells have values: -1, 1, 1.5, 2, 5, 1.9. At 1 m² each they make 6.000
    // m². With thresholds 0, 1 and 2, the class under 1 gets -1 and 1 (33.33 %), the class under 2
    // gets 1.5, 1.9 and 2 (50 %), and the class over 2 gets 5 (16.67 %).
    CMapData* grid = GridMap("grid", {-1, 1, 1.5f, 2, 5, -9999, nan, 1.9f}, 4);
    ASSERT_NE(grid, nullptr);
    CAbortSingleProgressDlg progress;
    progress.Create();
    const std::vector<ExportClass> three = {{0.0, 0x0000FF}, {1.0, 0x00FF00}, {2.0, 0xFF0000}};
    ASSERT_EQ(ExportClassification(grid, three, progress), ExportResult::Written);
    QString text = PdfText(folder + "/grid.pdf");
    EXPECT_TRUE(text.contains("Total Area [m^2]: 6.000")) << text.toStdString();
    EXPECT_TRUE(text.contains("Area with NDVI index under 1.000 2.000 (33.33%)"));
    EXPECT_TRUE(text.contains("Area with NDVI index under 2.000 3.000 (50.00%)"));
    EXPECT_TRUE(text.contains("Area with NDVI index over 2.000 1.000 (16.67%)"));

    // A picture that cannot be written, a report that cannot be put in place: each names its file
    // and the cause, and the earlier pair stays.
    const QByteArray earlier = Bytes(folder + "/grid.pdf");
    ui.Clear();
    // Writing the picture fails with ENOSPC, and putting the report in place fails with EROFS.
    // Each run must fail and report folder/file and the system's text for the error.
    for (const auto& [ending, error] : {std::pair{"grid.jpg", ENOSPC}, {"grid.pdf", EROFS}}) {
        const kvtest::FileFault fault(
            QString(ending).endsWith(".jpg") ? kv::FileStep::Write : kv::FileStep::Rename, error, ending);
        EXPECT_EQ(ExportClassification(grid, three, progress), ExportResult::Failed);
        EXPECT_EQ(ui.MessageTexts().last(),
                  QStringLiteral("Error writing the report\n%1/%2: %3")
                      .arg(folder, ending, QString::fromLocal8Bit(std::strerror(error))));
    }
    EXPECT_EQ(Bytes(folder + "/grid.pdf"), earlier);

    // With a single class there is no "under" line, and all six cells fall in "over 0.000".
    ASSERT_EQ(ExportClassification(grid, {{0.0, 0x00FF00}}, progress), ExportResult::Written);
    text = PdfText(folder + "/grid.pdf");
    EXPECT_FALSE(text.contains("under"));
    EXPECT_TRUE(text.contains("Area with NDVI index over 0.000 6.000 (100.00%)")) << text.toStdString();

    // A square picture under five classes, which as wide as the page would run past its foot,
    // stays on the page: its foot is white paper.
    std::vector<float> ramp(100);
    for (int i = 0; i < 100; ++i) {
        ramp[size_t(i)] = float(i) / 100.0f;
    }
    CMapData* square = GridMap("square", ramp, 10);
    ASSERT_NE(square, nullptr);
    std::vector<ExportClass> five;
    for (int k = 0; k < 5; ++k) {
        five.push_back({0.2 * k, k % 2 ? COLORREF(0x0000FF) : COLORREF(0xFF0000)});
    }
    ASSERT_EQ(ExportClassification(square, five, progress), ExportResult::Written);
    const QImage shown = kvtest::PdfPage(folder + "/square.pdf", "ColorClassification_report_page");
    ASSERT_FALSE(shown.isNull());
    // The bottom 15 px of the page must be all white, while the 20 px band above them must be
    // mostly printed.
    EXPECT_EQ(kvtest::ColourShare(shown, Qt::white, QRect(0, shown.height() - 15, shown.width(), 15)), 1.0);
    EXPECT_LT(kvtest::ColourShare(shown, Qt::white, QRect(0, shown.height() - 50, shown.width(), 20)), 0.5);
}

TEST_F(ColorClassificationTest, TheHistogramCountsEveryClassFromTheMinimum) {
    // A slope-like map: cells flat at the minimum 0, and a row of no data and NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    CMapData* slope =
        GridMap("slope", {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, nan, -9999, nan, -9999}, 4);
    ASSERT_NE(slope, nullptr);
    CadScriptPushEntity(d, slope->m_imageEntity);
    ui.AnswerModal(102);
    CmdColorClassification(d);
    ASSERT_EQ(dialog->Map(), slope);
    EXPECT_EQ(dialog->m_editMin.text(), "0.000000");
    ASSERT_EQ(slope->m_colors.m_classes.size(), 2u);
    slope->m_colors.m_classes[0].upperLimit = slope->m_colors.m_classes[1].lowerLimit = 2.0f;

    ui.AnswerFile(folder + "/histogram.bmp");
    ui.AnswerModal([&](QDialog& d) {
        auto& histogram = static_cast<CHistogramsDlg&>(d);
        EXPECT_GE(histogram.minimumWidth(), CHistogramsDlg::kMinWidth);
        EXPECT_GE(histogram.minimumHeight(), CHistogramsDlg::kMinHeight);
        const std::vector<BAR_DATA>& bars = histogram.m_Graph.Bars();
        EXPECT_EQ(bars.size(), 2u);
        if (bars.size() == 2) {
            // Bars are scaled to the largest count, so 6 against 10 gives 60.
            EXPECT_EQ(bars[0].value, 60);  // 6 * 100 / 10
            EXPECT_EQ(bars[1].value, 100);
            EXPECT_EQ(bars[0].label, "6 [0.00,2.00]");
            EXPECT_EQ(bars[1].label, "10 [2.00,4.00]");
        }
        // Index 0 of the decimals list gives whole-number limits, "[0,2]"; clicking the classes
        // box then removes the limits from the labels, leaving "10".
        histogram.m_cmbDecimals.setCurrentIndex(0);
        EXPECT_EQ(histogram.m_Graph.Bars()[0].label, "6 [0,2]");
        histogram.m_chkClasses.click();
        EXPECT_EQ(histogram.m_Graph.Bars()[1].label, "10");
        kvtest::Screenshot(&histogram, QStringLiteral("CHistogramsDlg"));
        histogram.m_btnSave.click();
        EXPECT_TRUE(ui.MessageTexts().isEmpty());
        // A picture that cannot be written is said, not passed over.
        ui.AnswerFile(folder + "/missing/histogram.bmp");
        // A save into a folder that does not exist shows "Unable to save image!" and creates no
        // file.
        histogram.m_btnSave.click();
        EXPECT_EQ(ui.MessageTexts(), QStringList{"Unable to save image!"});
        return IDOK;
    });
    dialog->m_btnHistogram.click();
    EXPECT_FALSE(QImage(folder + "/histogram.bmp").isNull());
    EXPECT_FALSE(QFile::exists(folder + "/missing/histogram.bmp"));

    // A map of no data only leaves the graph empty.
    slope->m_colors.m_classes = {{1.0f, 0.0f, 0xFF, 1, {}, {}}};
    CMapData* empty = GridMap("empty", std::vector<float>(8, -9999.0f), 4);
    ASSERT_NE(empty, nullptr);
    empty->m_colors = slope->m_colors;
    // The empty map gets a copy of the slope map's single class; filling from cells that are all
    // no data gives no bars.
    CHistogramsDlg histogram(empty);
    histogram.FillHistogram(true, 2);
    EXPECT_TRUE(histogram.m_Graph.Bars().empty());
}

TEST_F(ColorClassificationTest, MapRepresentationCountsPalettesCancelAndRestore) {
    ClassifyWhole();
    const std::vector<ColorClassEntry> classes = map->m_colors.m_classes;
    CmdMapRepresentation(d);
    CMapRepresentationDlg* rep = MapRepresentationWindow(doc);
    ASSERT_EQ(rep->Map(), map);
    // These are the display range values before any change; Restore is expected to bring them
    // back.
    const double savedMin = *map->m_pRangeMin, savedMax = *map->m_pRangeMax;
    EXPECT_TRUE(rep->isVisible());
    // Opening Map representation clears the classification; Cancel brings it back.
    EXPECT_TRUE(map->m_colors.m_classes.empty());
    kvtest::Screenshot(rep, QStringLiteral("CMapRepresentationDlg"));

    // The count is held between 1 and 255: 0, 1 and -5 give 1, 300 gives 255, and 7 is kept. The
    // map's colour count is checked only when the result is above 1.
    for (auto [typed, used] : {std::pair{"0", 1}, {"1", 1}, {"-5", 1}, {"300", 255}, {"7", 7}}) {
        rep->m_editCount.setText(typed);
        rep->m_btnApplyCount.click();
        EXPECT_EQ(rep->m_editCount.text(), QString::number(used));
        if (used > 1) {
            EXPECT_EQ(map->m_colors.m_colorCount, used);
        }
    }
    // Revert and Invert toggle; a palette chosen afterwards clears both.
    const bool reverted = map->m_colors.m_bRevert;
    rep->m_btnRevert.click();
    rep->m_btnInvert.click();
    EXPECT_NE(map->m_colors.m_bRevert, reverted);
    EXPECT_TRUE(map->m_colors.m_bInvert);
    // Revert is forced on before choosing a palette, so the check that the palette clears it means
    // something.
    if (!map->m_colors.m_bRevert) {
        rep->m_btnRevert.click();
    }
    ASSERT_TRUE(map->m_colors.m_bRevert);
    rep->m_cmbPalette.setCurrentIndex(rep->m_cmbPalette.findText("Rainbow"));
    rep->OnCbnSelchangePalette();
    EXPECT_EQ(map->m_colors.m_paletteIndex, 21);
    EXPECT_FALSE(map->m_colors.m_bRevert);
    EXPECT_FALSE(map->m_colors.m_bInvert);

    // A reversed range, a non-number and an unbounded "-inf" minimum are each refused with the
    // same message, and the range minimum stays as it was.
    rep->m_editRangeMin.setText("0.5");
    rep->m_editRangeMax.setText("0.2");
    rep->m_btnApplyRange.click();
    rep->m_editRangeMin.setText("abc");
    rep->m_btnApplyRange.click();
    // An unbounded end would stretch the colours over nothing: refused like a reversed range.
    rep->m_editRangeMin.setText("-inf");
    rep->m_editRangeMax.setText("0.2");
    rep->m_btnApplyRange.click();
    EXPECT_EQ(ui.MessageTexts(),
              QStringList({"min range value must be lower than max", "min range value must be lower than max",
                           "min range value must be lower than max"}));
    EXPECT_EQ(*map->m_pRangeMin, savedMin);
    rep->m_editRangeMin.setText("-0.25");
    rep->m_editRangeMax.setText("0.75");
    rep->m_btnApplyRange.click();
    EXPECT_EQ(*map->m_pRangeMin, -0.25);

    // Cancel: the classes come back, the new range stays.
    rep->m_btnCancel.click();
    EXPECT_FALSE(rep->isVisible());
    EXPECT_EQ(map->m_colors.m_classes, classes);
    EXPECT_EQ(*map->m_pRangeMax, 0.75);
    // Restore puts the saved range back.
    rep->m_btnRestore.click();
    EXPECT_EQ(*map->m_pRangeMin, savedMin);
    EXPECT_EQ(*map->m_pRangeMax, savedMax);
    EXPECT_EQ(rep->m_editRangeMin.text(), QString::asprintf("%lf", savedMin));

    // Removing the bound map hides the dialog and unbinds it.
    CmdMapRepresentation(d);
    ASSERT_TRUE(rep->isVisible());
    doc.RemoveMap("ndvi");
    EXPECT_FALSE(rep->isVisible());
    EXPECT_EQ(rep->Map(), nullptr);
}

TEST_F(ColorClassificationTest, MapRepresentationBindsTheOnlyDemWithoutAsking) {
    doc.RemoveMap("ndvi");
    CmdMapRepresentation(d);
    // With nothing loaded, the command only shows "No map loaded!".
    EXPECT_EQ(ui.MessageTexts(), QStringList{"No map loaded!"});
    ASSERT_EQ(doc.AddDEM(ptest::OlindaDtm(folder), 0), 1);
    CDEM* dem = doc.m_DEMs.begin()->second;
    CmdMapRepresentation(d);
    CMapRepresentationDlg* rep = MapRepresentationWindow(doc);
    EXPECT_EQ(rep->Dem(), dem);
    EXPECT_EQ(rep->Map(), nullptr);
    EXPECT_FALSE(History(d).join('\n').contains("Select Map"));
    // Binding a DEM sets the project's current layer type to DEM, and applied ranges go to the
    // DEM's own colour range.
    EXPECT_EQ(doc.m_MapLayerInfo.mapType, MapTypeDem);
    rep->m_editRangeMin.setText("5");
    rep->m_editRangeMax.setText("50");
    rep->m_btnApplyRange.click();
    EXPECT_EQ(dem->m_colorRangeMin, 5.0);
    EXPECT_EQ(dem->m_colorRangeMax, 50.0);
}

// A map whose band has a scale and an offset shows value x scale + offset everywhere: under the
// cursor, as statistics and display range in Map representation, and at the legend's ends, whether
// its statistics are taken from its cells or were kept with the file (of the stored values); a
// negative scale makes the smallest stored value the largest shown.
TEST_F(ColorClassificationTest, MapRepresentationShowsTheValuesOfAScaledMapAsTheReadoutDoes) {
    doc.RemoveMap("ndvi");
    struct Scaled {
        GDALDataType type;
        double scale, offset;
        bool keptStatistics;
        double low, high;  // of the values shown
    };
    // Stored 100 + 7 (20 row + column), the first cell without data: 107 to 1493.
    for (const Scaled& k : {Scaled{GDT_Int16, -0.5, 700.0, false, -46.5, 646.5},
                            Scaled{GDT_UInt16, 0.25, -10.0, true, 16.75, 363.25}}) {
        kvtest::RasterSpec spec;
        spec.width = 20;
        spec.height = 10;
        spec.type = k.type;
        spec.noData = 0.0;
        spec.hasScaleOffset = true;
        spec.scale = k.scale;
        spec.offset = k.offset;
        spec.geoTransform = {0.0, 1.0, 0.0, 10.0, 0.0, -1.0};
        const QString name = k.keptStatistics ? "kept" : "scaled";
        const QString path = kvtest::WriteRaster(folder + "/" + name + ".tif", spec, [](int c, int r, int) {
            return c + r == 0 ? 0.0 : 100.0 + 7.0 * (20 * r + c);
        });
        ASSERT_FALSE(path.isEmpty());
        if (k.keptStatistics) {
            // Statistics are computed and stored in the file in update mode, so the map opens with
            // statistics of the stored values (maximum 1493), not the shown values.
            GDALDatasetH ds = GDALOpen(QFile::encodeName(path).constData(), GA_Update);
            double s[4];
            ASSERT_EQ(GDALComputeRasterStatistics(GDALGetRasterBand(ds, 1), FALSE, &s[0], &s[1], &s[2], &s[3],
                                                  nullptr, nullptr),
                      CE_None);
            EXPECT_EQ(s[1], 1493.0);
            GDALClose(ds);
        }
        CMapData* scaled = AddMap(path, name, MapTypeOther);
        ASSERT_NE(scaled, nullptr);

        CmdMapRepresentation(d);
        CMapRepresentationDlg* rep = MapRepresentationWindow(doc);
        ASSERT_EQ(rep->Map(), scaled);
        ASSERT_TRUE(rep->isVisible());
        auto text = [](const QLineEdit& field) { return field.text().toStdString(); };
        auto number = [](double value) { return QString::asprintf("%lf", value).toStdString(); };
        EXPECT_EQ(text(rep->m_editMin), number(k.low)) << name.toStdString();
        EXPECT_EQ(text(rep->m_editMax), number(k.high)) << name.toStdString();
        EXPECT_EQ(text(rep->m_editRangeMin), number(k.low));
        EXPECT_EQ(text(rep->m_editRangeMax), number(k.high));

        MapLayerInfo info;
        info.title = name;
        doc.UpdateColorLegend(info);
        EXPECT_EQ(doc.m_dLegendMin, k.low);
        EXPECT_EQ(doc.m_dLegendMax, k.high);

        // The readout of the cells with the smallest and the largest stored value.
        Render(scaled);
        // With the top at y = 10 and 1 m cells, (1.5, 9.5) is column 1 of row 0, stored 107, and
        // (19.5, 0.5) is column 19 of row 9, stored 1493.
        const float first = scaled->GetValueAt(d, 1.5, 9.5), last = scaled->GetValueAt(d, 19.5, 0.5);
        EXPECT_EQ(number(std::min(first, last)), text(rep->m_editMin));
        EXPECT_EQ(number(std::max(first, last)), text(rep->m_editMax));

        // Closing the dialog and removing the map leaves the next pass with its own single map as
        // the only one loaded.
        rep->m_btnCancel.click();
        doc.RemoveMap(name);
    }
}
