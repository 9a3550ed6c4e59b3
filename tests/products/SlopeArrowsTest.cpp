// DRAWARROW on the Olinda DEM with the Landsat scene as orthophoto: the four files, an arrow at every
// sampled slope, the summary and legend drawn from the extremes, and the dialog's profile values
// and refusal of a maximum slope that is not above 0.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>

#include <gdal.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "ProductsFixtures.h"
#include "document/KelvaroDoc.h"
#include "platform/pdf/PdfReport.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/ActiveCommand.h"
#include "products/DrawArrowDlg.h"
#include "products/SlopeArrows.h"
#include "support/Limits.h"
#include "support/Pictures.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

namespace {

// Creates the screenshot folder if it is missing, then swaps the channels to BGR before writing,
// because cv::imwrite takes BGR order and the pictures here are read as RGB.
void SaveView(const cv::Mat& rgb, const QString& name) {
    QDir().mkpath(QStringLiteral(KV_SCREENSHOT_DIR));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    cv::imwrite((QStringLiteral(KV_SCREENSHOT_DIR) + '/' + name + ".png").toStdString(), bgr);
}

// Fills the three edits and presses OK.
int PressOk(QDialog& d, const QString& minLength, const QString& multiplier, const QString& maxSlope) {
    // The dialog passed in is always a CDrawArrowDlg here, so the cast gives direct access to its
    // three edits and its OK button.
    auto& dialog = static_cast<CDrawArrowDlg&>(d);
    dialog.m_editMinLength.setText(minLength);
    dialog.m_editMaxMultiplier.setText(multiplier);
    dialog.m_editMaxSlope.setText(maxSlope);
    dialog.m_btnOK.click();
    return -1;
}

// SetUp zeroes ActiveCadCommandId so that each test can check the command cleared it again. Each
// test also gets a fresh profile and its own scripted answers to file and modal prompts.
class DrawArrowTest : public ::testing::Test {
protected:
    void SetUp() override { ActiveCadCommandId = 0; }
    ptest::FreshProfile profile;
    kvtest::ScriptedInteraction ui;
};

TEST_F(DrawArrowTest, OlindaArrowMapHasAnArrowAtEverySlopeAndItsLegendAndSummary) {
    CKelvaroDoc doc;
    const QString folder = kvtest::NewTempFolder("arrows");
    const QString dtm = ptest::OlindaDtm(folder);
    const QString ortho = ptest::LandsatOrtho(folder);
    ui.AnswerFile(dtm);
    ui.AnswerFile(ortho);
    ui.AnswerFile(folder + "/olinda_dem_SlopeMap.tif");  // the dialog offers the map just written
    QString offered;
    // Keeps the maximum slope the dialog offered, so the arrow lengths below are rebuilt from the
    // same value the command used.
    ui.AnswerModal([&](QDialog& d) {
        auto& dialog = static_cast<CDrawArrowDlg&>(d);
        offered = dialog.m_editMaxSlope.text();
        // The edit must be mostly its base colour with some pixels near its text colour (tolerance
        // 96), and the button must show more than three colours. These checks show the dialog was
        // painted, not left blank.
        const QImage shot = kvtest::Screenshot(&dialog, QStringLiteral("CDrawArrowDlg"));
        const QRect edit = dialog.m_editMaxSlope.geometry();
        EXPECT_GT(kvtest::ColourShare(shot, dialog.m_editMaxSlope.palette().color(QPalette::Base), edit),
                  0.5);
        EXPECT_GT(kvtest::ColourShare(shot, dialog.m_editMaxSlope.palette().color(QPalette::Text), edit, 96),
                  0.0);
        EXPECT_GT(kvtest::ColourCount(shot, dialog.m_btnOK.geometry()), 3);
        return PressOk(d, "18", "0.7", offered);
    });
    CmdDrawArrow(doc.m_pCad);
    EXPECT_EQ(ui.MessageTexts(), (QStringList{"SlopeMap generation done", "Arrow Map generation done"}));
    EXPECT_EQ(ActiveCadCommandId, 0);
    // The section and key are read exactly as spelled; "x" is returned only if the typed
    // multiplier was never stored.
    EXPECT_EQ(ZQT_GetUserProfileString("Max vec lenght MLT", "Max vec lenght MLT", "x"), "0.7");

    double sgt[6], ogt[6], agt[6];
    const cv::Mat slope = ptest::ReadRaster(folder + "/olinda_dem_SlopeMap.tif", sgt);
    const cv::Mat landsat = ptest::ReadRaster(ortho, ogt);
    const cv::Mat arrows = ptest::ReadRaster(folder + "/olinda_dem_arrow_map.tif", agt);
    // The arrow map is drawn over the orthophoto's grid. It is three-channel 8-bit and has the
    // same six geotransform values as the orthophoto.
    ASSERT_EQ(arrows.size(), cv::Size(349, 352));
    ASSERT_EQ(arrows.type(), CV_8UC3);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(agt[k], ogt[k]);
    GDALDatasetH map =
        GDALOpen(QFile::encodeName(folder + "/olinda_dem_arrow_map.tif").constData(), GA_ReadOnly);
    GDALDatasetH dem = GDALOpen(QFile::encodeName(dtm).constData(), GA_ReadOnly);
    EXPECT_STREQ(GDALGetProjectionRef(map), GDALGetProjectionRef(dem));
    int hasNoData = 0;
    // Band 3 of the map declares 0 as its no-data value.
    EXPECT_EQ(GDALGetRasterNoDataValue(GDALGetRasterBand(map, 3), &hasNoData), 0.0);
    EXPECT_TRUE(hasNoData);
    GDALClose(map);
    GDALClose(dem);

    // The extremes and every arrow, as the command must have drawn them.
    const float maxSlope = offered.toFloat();
    // Longest arrow, in orthophoto pixels: the ratio of slope cell size to orthophoto pixel size,
    // times 10, times the 0.7 typed. For example, with slope cells twice the orthophoto pixel, 2 *
    // 10 * 0.7 gives 14 pixels.
    const float maxLen = float(sgt[1] / ogt[1] * 10.0 * 0.7f);
    // Chosen so that a slope at the maximum reaches exactly maxLen: K * maxSlope / 100 = maxLen.
    // This means v[2] is a fraction and D is in percent.
    const float K = maxLen / (maxSlope / 100.0f);
    // The extremes start inverted, so the first sampled cell replaces all four.
    ArrowStats stats{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                     std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
    int arrowsChecked = 0;
    for (int r = 0; r < slope.rows; r += 10) {
        for (int c = 0; c < slope.cols; c += 10) {
            const cv::Vec3f v = slope.at<cv::Vec3f>(r, c);
            // Cells whose first channel holds -9999 have no data; they are left out of both the
            // extremes and the arrows.
            if (v[0] == -9999.0f)
                continue;
            const float D = 100.0f * v[2];
            // Arrow length is the typed minimum 18 plus K times the slope, capped at maxLen. A
            // flat cell therefore still gets 18, unless maxLen is smaller than 18.
            const float E = std::min(maxLen, 18.0f + K * v[2]);
            stats.Dmin = std::min(stats.Dmin, D);
            stats.Dmax = std::max(stats.Dmax, D);
            stats.Emin = std::min(stats.Emin, E);
            stats.Emax = std::max(stats.Emax, E);
            // A flat cell counts toward the extremes but has no arrow to look for.
            if (D <= 0.0f)
                continue;
            // Maps the cell's corner from slope-map coordinates to an orthophoto pixel, truncating
            // toward zero.
            const double px = std::trunc((c * sgt[1] + sgt[0] - ogt[0]) / ogt[1]);
            const double py = std::trunc((r * sgt[5] + sgt[3] - ogt[3]) / ogt[5]);
            const double norm = std::hypot(v[0], v[1]);
            // The pixel two thirds of the way along the arrow, in the direction of the unit vector
            // (v[0], v[1]). The y step is subtracted because image rows grow downward.
            const cv::Point at(int(std::lround(px + 2.0 / 3.0 * E * v[0] / norm)),
                               int(std::lround(py - 2.0 / 3.0 * E * v[1] / norm)));
            // Arrows whose checked point falls off the map are skipped instead of failing.
            if (!cv::Rect(0, 0, arrows.cols, arrows.rows).contains(at))
                continue;
            EXPECT_EQ(arrows.at<cv::Vec3b>(at), cv::Vec3b(255, 255, 255))
                << "arrow of cell " << c << "," << r;
            ++arrowsChecked;
        }
    }
    // Needs more than 50 checked arrows, so the loop cannot pass by skipping every cell.
    EXPECT_GT(arrowsChecked, 50);
    // The map must differ from the bare Landsat scene somewhere.
    EXPECT_GT(cv::norm(arrows, landsat, cv::NORM_L1), 0.0);

    // Through the program's codecs, which leave libtiff's messages to GDAL for the tests that follow.
    const cv::Mat legend = kv::ReadColourPicture(folder + "/olinda_dem_LGND.tif");
    const cv::Mat summary = kv::ReadColourPicture(folder + "/olinda_dem_summary.tif");
    ASSERT_EQ(legend.size(), cv::Size(450, 460));
    ASSERT_EQ(summary.size(), cv::Size(450, 80));
    // The summary's texts from the extremes found here.
    cv::Mat expected(80, 450, CV_8UC3, cv::Scalar::all(255));
    // The two right-hand columns give the extremes as angles: atan(percent / 100) in degrees. For
    // example, 100% gives 45.00.
    const float deg = 180.0f / float(M_PI);
    const std::pair<std::string, cv::Point> texts[] = {
        {"max%", {40, 30}},
        {"min%", {140, 30}},
        {"mxGR", {240, 30}},
        {"mnGR", {340, 30}},
        {cv::format("%.2f", double(stats.Dmax)), {40, 70}},
        {cv::format("%.2f", double(stats.Dmin)), {140, 70}},
        {cv::format("%.2f", double(std::atan(stats.Dmax / 100.0f) * deg)), {240, 70}},
        {cv::format("%.2f", double(std::atan(stats.Dmin / 100.0f) * deg)), {340, 70}}};
    for (const auto& [text, at] : texts)
        cv::putText(expected, text, at, cv::FONT_HERSHEY_PLAIN, 2.0, cv::Scalar::all(0), 2, cv::LINE_AA);
    // A zero infinity norm means every pixel, antialiasing included, matches the summary drawn
    // here.
    EXPECT_EQ(cv::norm(summary, expected, cv::NORM_INF), 0.0);
    // The legend's longest arrow, at row 40, is black in its head.
    EXPECT_EQ(legend.at<cv::Vec3b>(40, 100 + int(std::lround(2.2 / 3.0 * stats.Emax))), cv::Vec3b(0, 0, 0));

    // Written for viewing only; nothing reads these files back.
    SaveView(arrows, QStringLiteral("DrawArrow_arrow_map"));
    SaveView(legend, QStringLiteral("DrawArrow_legend"));
    SaveView(summary, QStringLiteral("DrawArrow_summary"));
}

TEST_F(DrawArrowTest, TheDialogRefusesAMaximumSlopeNotAboveZeroAndKeepsTheProfileOnEscape) {
    CKelvaroDoc doc;
    // Seeds the stored maximum slope, so the dialog does not start from its built-in default.
    ZQT_WriteUserProfileString("Max Slope", "Max Slope", "7.5");
    {
        CDrawArrowDlg dialog(&doc);
        ui.AnswerModal([&](QDialog& d) {
            PressOk(d, "20", "0.4", "0");
            EXPECT_EQ(ui.MessageTexts(), QStringList{"Invalid value"});
            // After refusing 0 and "abc" the dialog stays open; only the third press with 3.5
            // closes it with IDOK.
            EXPECT_TRUE(d.isVisible());
            PressOk(d, "20", "0.4", "abc");
            EXPECT_TRUE(d.isVisible());
            return PressOk(d, "20", "0.4", "3.5");
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_EQ(dialog.m_dMaxSlope, 3.5);
        EXPECT_EQ(dialog.m_dMaxLengthMultiplier, 0.4);
    }
    // Escape with no slope map chosen: 18 and 0.7, and the stored maximum slope.
    CDrawArrowDlg escaped(&doc);
    // Cancels this second dialog without touching any edit.
    ui.AnswerModal(IDCANCEL);
    EXPECT_EQ(escaped.DoModal(), IDCANCEL);
    // The edit shows the 0.4 stored by the first OK. The members, however, hold 18 and 0.7 after
    // escape, while the maximum slope reads the stored 3.5.
    EXPECT_EQ(escaped.m_editMaxMultiplier.text(), "0.4");
    EXPECT_EQ(escaped.m_dMinVectorLength, 18.0);
    EXPECT_EQ(escaped.m_dMaxLengthMultiplier, 0.7);
    EXPECT_EQ(escaped.m_dMaxSlope, 3.5);
}

TEST_F(DrawArrowTest, ATerrainModelWithoutDataStillGivesAllFourFiles) {
    CKelvaroDoc doc;
    const QString folder = kvtest::NewTempFolder("arrows_empty");
    // North-up grid with 10 m cells whose top-left corner is at (0, 1000). Every one of its 40 by
    // 40 values is no data.
    const double gt[6] = {0, 10, 0, 1000, 0, -10};
    const double nd = -9999;
    const QString dtm =
        ptest::WriteGrid(folder + "/empty.tif", cv::Mat(40, 40, CV_32FC1, cv::Scalar(-9999)), gt, &nd);
    ui.AnswerFile(dtm);
    ui.AnswerFile(ptest::GreyOrtho(folder + "/grey.tif", 100, 100, 4.0, 0.0, 1000.0));
    CmdDrawArrow(doc.m_pCad);
    EXPECT_EQ(ui.MessageTexts(), (QStringList{"SlopeMap generation done", "Arrow Map generation done"}));
    for (const char* name :
         {"empty_SlopeMap.tif", "empty_arrow_map.tif", "empty_LGND.tif", "empty_summary.tif"})
        EXPECT_TRUE(QFile::exists(folder + '/' + name)) << name;
    // A legend that cannot be written (a folder holds its name) is not reported as done.
    ui.Clear();
    // A folder is put where the legend file goes, so writing the legend fails. The command must
    // then report the arrow map as unsaved.
    QFile::remove(folder + "/empty_LGND.tif");
    ASSERT_TRUE(QDir().mkpath(folder + "/empty_LGND.tif"));
    ui.AnswerFile(dtm);
    ui.AnswerFile(folder + "/grey.tif");
    CmdDrawArrow(doc.m_pCad);
    EXPECT_EQ(ui.MessageTexts(), (QStringList{"SlopeMap generation done", "Unable to save Arrow Map!"}));
    // Nothing was sampled: the orthophoto comes back as it was.
    EXPECT_EQ(cv::norm(ptest::ReadRaster(folder + "/empty_arrow_map.tif"),
                       cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(100)), cv::NORM_INF),
              0.0);
}

// A run killed at any step of its writes leaves no file of a name of its own beside the operator's:
// what it left are hidden temporaries of its outputs, which the next writer of each clears.
TEST_F(DrawArrowTest, ARunStoppedAnywhereLeavesOnlyTemporariesOfItsOutputs) {
    // Both inputs are written once; the same document is reused by every stopped run.
    CKelvaroDoc doc;
    const QString folder = kvtest::NewTempFolder("arrows_stopped");
    const double gt[6] = {0, 10, 0, 1000, 0, -10};
    const double nd = -9999;
    const QString dtm =
        ptest::WriteGrid(folder + "/empty.tif", cv::Mat(40, 40, CV_32FC1, cv::Scalar(-9999)), gt, &nd);
    const QString grey = ptest::GreyOrtho(folder + "/grey.tif", 100, 100, 4.0, 0.0, 1000.0);
    const QStringList outputs = {"empty_SlopeMap.tif", "empty_arrow_map.tif", "empty_LGND.tif",
                                 "empty_summary.tif"};
    const QStringList mine = QStringList{"empty.tif", "grey.tif"} + outputs;
    bool finished = false;
    // Each pass stops the command before a later step, until a run completes or 200 steps have
    // been tried.
    for (size_t step = 0; !finished && step < 200; ++step) {
        finished = kvtest::RunStoppedBeforeStep(step, [&] {
            // A fresh set of answers for each run, so one stopped run leaves no queued answer for
            // the next.
            kvtest::ScriptedInteraction run;
            run.AnswerFile(dtm);
            run.AnswerFile(grey);
            CmdDrawArrow(doc.m_pCad);
        });
        // Among visible files only the inputs, the four outputs and GDAL's .aux.xml sidecars may
        // appear.
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            EXPECT_TRUE(mine.contains(name) || name.endsWith(".aux.xml"))
                << "stopped before step " << step << ": " << name.toStdString();
        }
        // After each output's stale temporaries are cleared, no hidden dot-file may remain in the
        // folder.
        for (const QString& output : outputs) {
            kv::RemoveStaleTemporaries(folder + '/' + output);
        }
        EXPECT_TRUE(
            QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\.")).isEmpty())
            << step << ": " << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(',').toStdString();
    }
    // Within 200 steps some run must reach the end, and that run leaves all four outputs.
    EXPECT_TRUE(finished);
    for (const QString& output : outputs) {
        EXPECT_TRUE(QFile::exists(folder + '/' + output)) << output.toStdString();
    }
}

}  // namespace
