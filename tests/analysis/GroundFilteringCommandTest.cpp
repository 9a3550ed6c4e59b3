// The ground filtering command and its two dialogs as the operator meets them: the DEM and area
// choices, the parameters and their refusals, the run under the progress window, the new layer.
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMdiArea>

#include <gtest/gtest.h>

#include <cerrno>

#include "analysis/GroundFiltering.h"
#include "analysis/GroundFilteringCommand.h"
#include "analysis/GroundFilteringDlg.h"
#include "controls/GenericSelectionDlg.h"
#include "demtools/DemFromPoints.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/ui/ActiveCommand.h"
#include "raster/DEM.h"
#include "support/Limits.h"
#include "support/Pictures.h"
#include "support/RasterFixtures.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"
#include "view/CadEventProcs.h"
#include "view/KelvaroFrame.h"

namespace {

// A 60 x 60 surface model with 1 m cells at (1000, 2000): a tilted plane with one building.
QString WriteDsm(const QString& path) {
    kvtest::RasterSpec spec;
    spec.width = spec.height = 60;
    // Origin (1000, 2000), 1 m cells and a negative row step: row r covers y from 2000 - r down to
    // 1999 - r, and the raster spans x 1000 to 1060, y 1940 to 2000.
    spec.geoTransform = {1000.0, 1.0, 0.0, 2000.0, 0.0, -1.0};
    return kvtest::WriteRaster(path, spec, [](int c, int r, int) {
        // The plane rises 0.1 per column and 0.05 per row, so cell (25, 30) lies at 20 + 2.5 + 1.5
        // = 24.0.
        const double ground = 20.0 + 0.1 * c + 0.05 * r;
        // Columns 20 to 31 and rows 25 to 34 form the building, 8 above the plane, so cell (25,
        // 30) reads 32.0 before filtering.
        return c >= 20 && c < 32 && r >= 25 && r < 35 ? ground + 8.0 : ground;
    });
}

// Runs the event loop until the dialog closes (its timer runs the whole job).
int WaitUntilFinished(QDialog& dialog) {
    bool finished = false;
    // Connected before the loop so a dialog that finishes during the first pass of events is still
    // seen.
    QObject::connect(&dialog, &QDialog::finished, [&finished] { finished = true; });
    QElapsedTimer clock;
    clock.start();
    // Gives up after 60 s so a job that never ends fails its checks instead of hanging the run;
    // the result is then whatever the dialog holds.
    while (!finished && clock.elapsed() < 60000) {
        // Each pass handles events for at most 50 ms, which lets the dialog's timer fire and its
        // job go on.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // The code the dialog was closed with is handed back as the answer to the modal.
    return dialog.result();
}

// The parameters dialog answered with OK after the script changed it.
std::function<int(QDialog&)> Parameters(std::function<void(CMCCGroundFilterParametersDlg&)> change = {}) {
    return [change](QDialog& d) {
        // The cast holds only when this answer is queued for the parameters dialog, so the queued
        // answers must follow the order in which the dialogs open.
        auto& dialog = static_cast<CMCCGroundFilterParametersDlg&>(d);
        if (change) {
            change(dialog);
        }
        // accept() goes through the dialog's own checks, so a value the dialog refuses leaves it
        // open rather than accepted.
        dialog.accept();
        return -1;
    };
}

// Each test starts with no active command and a fresh folder holding the surface model from
// WriteDsm.
class GroundFilteringCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset here because the tests check that the command sets it back to 0 when it ends.
        ActiveCadCommandId = 0;
        // Strict scripting is switched on for each test and off again in TearDown.
        CadScriptSetStrict(1);
        m_folder = kvtest::NewTempFolder("gf_command");
        m_dsm = WriteDsm(m_folder + "/dsm.tif");
    }
    void TearDown() override { CadScriptSetStrict(0); }

    QString m_folder;
    QString m_dsm;
};

TEST_F(GroundFilteringCommandTest, TheParametersFollowTheGroundTypeAndTheGsd) {
    kvtest::ScriptedInteraction ui;
    CDEM dem(nullptr);
    // Pixel width 5, above the 2.5 floor, so the GSD shown is 5.0 and the Suburban factor is 4 / 5
    // = 0.8.
    dem.m_geoTransform[1] = 5.0;
    CMCCGroundFilterParametersDlg dialog(&dem);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Ground Filtering"));
    EXPECT_EQ(dialog.m_comboGroundType.currentText(), QStringLiteral("Suburban"));
    EXPECT_EQ(dialog.m_comboGroundType.count(), 5);
    EXPECT_EQ(dialog.m_editCurvature.text(), QStringLiteral("0.300"));
    // The GSD is the larger of the pixel width and 2.5, and the factor shown is 4 / GSD.
    EXPECT_EQ(dialog.m_editGSD.text(), QStringLiteral("5.0"));
    EXPECT_EQ(dialog.m_editFactor.text(), QStringLiteral("0.8"));
    // A preset fixes the factor, so its field stays read-only.
    EXPECT_FALSE(dialog.m_editFactor.isEnabled());
    // The slider counts thousandths: 450 shows as 0.450.
    dialog.m_sliderCurvature.setValue(450);
    EXPECT_EQ(dialog.m_editCurvature.text(), QStringLiteral("0.450"));
    dialog.m_comboGroundType.setCurrentIndex(2);
    // The handler is called directly so the factor is recomputed for the new ground type.
    dialog.OnCbnSelchangeGroundType();
    EXPECT_EQ(dialog.m_editFactor.text(), QStringLiteral("3.2"));
    // Editing the GSD alone recomputes the factor, without the ground-type handler.
    dialog.m_editGSD.setText(QStringLiteral("4"));
    EXPECT_EQ(dialog.m_editFactor.text(), QStringLiteral("2.0"));
    // The last type, Custom, unlocks the factor field and clears it for the operator to type.
    dialog.m_comboGroundType.setCurrentIndex(4);
    dialog.OnCbnSelchangeGroundType();
    EXPECT_TRUE(dialog.m_editFactor.isEnabled());
    EXPECT_EQ(dialog.m_editFactor.text(), QString());
    const QImage shot = kvtest::Screenshot(&dialog, QStringLiteral("CMCCGroundFilterParametersDlg"));
    // More than 20 colours shows the dialog was drawn, not left blank.
    EXPECT_GT(kvtest::ColourCount(shot), 20);
}

TEST_F(GroundFilteringCommandTest, OkRefusesWhatTheFilterCannotTakeAndKeepsTheDialogOpen) {
    kvtest::ScriptedInteraction ui;
    CDEM dem(nullptr);
    // Pixel width 1, so 100 is the largest GSD that OK takes and 100.0001 is refused.
    dem.m_geoTransform[1] = 1.0;
    struct Case {
        int type;
        QString factor, threshold, gsd, message;
    };
    // The refusal reports the source GSD with four decimals.
    const QString tooBig = QStringLiteral("Source GSD is 1.0000\nSelected GSD is too big");
    const QString badThreshold =
        QStringLiteral("Invalid curvature threshold! (it must be bigger than zero and smaller than PI/2)");
    const std::vector<Case> cases = {
        {-1, "", "0.3", "2.5", "Select ground type!"},
        {4, "-1", "0.3", "2.5", "invalid ground type factor!"},
        {1, "", "0", "2.5", badThreshold},
        {1, "", "1.5707963267948966", "2.5", badThreshold},
        {1, "", "x", "2.5", badThreshold},
        {1, "", "0.3", "100.0001", tooBig},
        {1, "", "0.3", "0", "Invalid GSD value!"},
        // Accepted: a GSD of exactly 100 pixel widths, a custom factor of 0, a threshold just
        // under pi/2.
        {0, "", "0.3", "100", ""},
        {4, "0", "0.3", "2.5", ""},
        {3, "", "1.5707", "8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString() + " " + c.gsd.toStdString());
        ui.Clear();
        CMCCGroundFilterParametersDlg dialog(&dem);
        dialog.show();
        // Index -1 leaves no ground type selected, which is the first refused case.
        dialog.m_comboGroundType.setCurrentIndex(c.type);
        dialog.OnCbnSelchangeGroundType();
        // Only Custom enables the factor field, so a factor is typed only then.
        if (c.type == 4) {
            dialog.m_editFactor.setText(c.factor);
        }
        dialog.m_editCurvature.setText(c.threshold);
        dialog.m_editGSD.setText(c.gsd);
        // A known result of 0 before OK, so a refused OK shows as a result other than IDOK.
        dialog.setResult(0);
        dialog.accept();
        // An empty message marks a case that OK accepts without any message.
        if (c.message.isEmpty()) {
            EXPECT_EQ(ui.MessageTexts(), QStringList());
            EXPECT_EQ(dialog.result(), IDOK);
        } else {
            // Exactly one message for each refusal: the dialog reports a single problem and stays
            // open.
            EXPECT_EQ(ui.MessageTexts(), QStringList({c.message}));
            EXPECT_NE(dialog.result(), IDOK);
        }
    }
    // What OK hands over: the presets give the filter the scales 2.5, 4, 8 and 16.
    CMCCGroundFilterParametersDlg dialog(&dem);
    // Type 3 uses scale 16, so with GSD 4 the stored factor is 16 / 4 = 4.0, and the slider's 500
    // becomes 0.5.
    dialog.show();
    dialog.m_comboGroundType.setCurrentIndex(3);
    dialog.m_editGSD.setText(QStringLiteral("4"));
    dialog.m_sliderCurvature.setValue(500);
    dialog.accept();
    EXPECT_DOUBLE_EQ(dialog.m_dFactor, 16.0 / 4.0);
    EXPECT_DOUBLE_EQ(dialog.m_dGSD, 4.0);
    EXPECT_DOUBLE_EQ(dialog.m_dCurvatureThreshold, 0.5);
}

TEST_F(GroundFilteringCommandTest, TheWholeDemIsFilteredIntoANewLayerWithoutAskingForTheOnlyDem) {
    kvtest::ScriptedInteraction ui;
    CKelvaroDoc doc;
    // AddDEM returns the number of DEMs loaded; with only one, the command uses it without asking
    // which.
    ASSERT_EQ(doc.AddDEM(m_dsm, 0), 1);
    CadDrawing* d = doc.m_pCad;
    const QString output = m_folder + "/dtm";
    // The right button takes the whole DEM instead of a drawn area.
    ui.AnswerModal([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Area selection"));
        EXPECT_EQ(static_cast<CGenericSelectionDlg&>(dialog).m_strRightCaption,
                  QStringLiteral("Use total area"));
        return int(CGenericSelectionDlg::IDC_RIGHT);
    });
    // The progress window runs the job from its timer; this answer waits for the window to close
    // and returns its code.
    ui.AnswerModal([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Ground Filtering"));
        return WaitUntilFinished(dialog);
    });
    // The parameters dialog opens while the progress window runs; a GSD of 1 matches the pixel
    // width.
    ui.AnswerModal(
        Parameters([](CMCCGroundFilterParametersDlg& p) { p.m_editGSD.setText(QStringLiteral("1")); }));
    // The DEM's own file, then a name already loaded as a DEM, are refused before the new one; the
    // name given without its suffix names an existing file, which is replaced only the second time.
    ASSERT_TRUE(kvtest::WriteFileBytes(output + ".gtif", "an older file"));
    // First the DEM's own path, which is refused with an OK message.
    ui.AnswerFile(m_dsm);
    // Then a name that differs from the loaded dsm.tif only by folder and case, which is also
    // refused.
    ui.AnswerFile(m_folder + "/other/DSM.TIF");
    ui.AnswerFile(output);
    ui.AnswerMessage(IDOK);
    ui.AnswerMessage(IDOK);
    // No to the first replace question sends the operator back to the chooser; Yes the second time
    // overwrites the file.
    ui.AnswerMessage(IDNO);
    ui.AnswerFile(output);
    ui.AnswerMessage(IDYES);
    CmdGroundFiltering(d);

    EXPECT_EQ(ActiveCadCommandId, 0);
    // The progress window is listed before the parameters dialog because the parameters open from
    // within its run.
    EXPECT_EQ(ui.Dialogs(),
              QStringList({"CGenericSelectionDlg", "CGroundFilteringDlg", "CMCCGroundFilterParametersDlg"}));
    const QString exists = QStringLiteral("dtm.gtif already exists.\nDo you want to replace it?");
    EXPECT_EQ(ui.MessageTexts(), QStringList({"The file is used by a loaded layer\n" + m_dsm,
                                              "A DEM with this name is already loaded!", exists, exists}));
    // The filtered result joins the document as a second DEM, keyed by its file name.
    ASSERT_EQ(doc.m_DEMs.size(), 2u);
    ASSERT_TRUE(doc.m_DEMs.count("dtm.gtif"));
    CDEM* dtm = doc.m_DEMs.at("dtm.gtif");
    // The building is gone: its cells lie on the plane again.
    EXPECT_NEAR(dtm->GetElevation(1025.5, 2000 - 30.5), 20.0 + 0.1 * 25 + 0.05 * 30, 0.2);
    // Both the area and the DEM the command worked on are cleared when it ends.
    EXPECT_TRUE(doc.m_AreaVertices.empty());
    EXPECT_EQ(GroundFilteringCommandDem(), nullptr);
    // The written file marks empty cells with -9999.
    EXPECT_EQ(kvtest::Inspect(output + ".gtif").noData, -9999.0);
}

TEST_F(GroundFilteringCommandTest, EveryEarlyEndLeavesNoCommandAndRunsNothing) {
    kvtest::ScriptedInteraction ui;
    CKelvaroDoc doc;
    CadDrawing* d = doc.m_pCad;
    // With no DEM the command stops at once, leaving only a prompt and opening no dialog.
    CmdGroundFiltering(d);
    char prompt[256] = {0};
    CadCmdGetPrompt(d, prompt, sizeof prompt);
    EXPECT_STREQ(prompt, "No DEM loaded");
    EXPECT_EQ(ui.Dialogs(), QStringList());

    ASSERT_EQ(doc.AddDEM(m_dsm, 0), 1);
    CDEM* dem = doc.m_DEMs.begin()->second;

    // An edited DEM.
    dem->m_modified = 1;
    CmdGroundFiltering(d);
    EXPECT_EQ(ui.MessageTexts(), QStringList({"DEM has been edited. Save project before proceding"}));
    EXPECT_EQ(ActiveCadCommandId, 0);
    dem->m_modified = 0;

    // A drawn area of two vertices ends silently.
    ui.Clear();
    // The middle button asks for an area to be drawn in the drawing.
    ui.AnswerModal(CGenericSelectionDlg::IDC_MIDDLE);
    CadScriptPushPoint(d, 1010, 1990, 0);
    CadScriptPushPoint(d, 1020, 1980, 0);
    // Two vertices and a finish cannot enclose an area, so the command ends without a message.
    CadScriptPushFinish(d);
    CmdGroundFiltering(d);
    EXPECT_EQ(ui.MessageTexts(), QStringList());
    EXPECT_EQ(ui.Dialogs(), QStringList({"CGenericSelectionDlg"}));
    EXPECT_EQ(ActiveCadCommandId, 0);

    // An area beside the DEM.
    ui.Clear();
    ui.AnswerModal(CGenericSelectionDlg::IDC_MIDDLE);
    // The vertices (1100, 1990), (1120, 2000) and (1120, 2000) lie east of the DEM, which ends at
    // x 1060.
    for (double x : {1100.0, 1120.0, 1120.0}) {
        CadScriptPushPoint(d, x, x == 1100.0 ? 1990.0 : 1980.0 + (x - 1100.0), 0);
    }
    CadScriptPushFinish(d);
    CmdGroundFiltering(d);
    EXPECT_EQ(ui.MessageTexts(), QStringList({"Selected area is out of selected DEM"}));
    // This case raises an error icon; the file faults below raise a warning.
    EXPECT_EQ(ui.Messages()[0].icon(), kv::MessageIcon::Error);
    EXPECT_EQ(ActiveCadCommandId, 0);

    // Cancel in the parameters: no file is asked for, nothing is added.
    ui.Clear();
    ui.AnswerModal(CGenericSelectionDlg::IDC_RIGHT);
    ui.AnswerModal([](QDialog& dialog) { return WaitUntilFinished(dialog); });
    // Cancel in the parameters dialog stops the command before any file chooser opens.
    ui.AnswerModal(IDCANCEL);
    CmdGroundFiltering(d);
    EXPECT_EQ(ui.Choosers(), QStringList());
    EXPECT_EQ(ui.MessageTexts(), QStringList());
    EXPECT_EQ(doc.m_DEMs.size(), 1u);
    EXPECT_EQ(ActiveCadCommandId, 0);

    // A cancelled file chooser ends as a failed run does.
    ui.Clear();
    ui.AnswerModal(CGenericSelectionDlg::IDC_RIGHT);
    ui.AnswerModal([](QDialog& dialog) { return WaitUntilFinished(dialog); });
    ui.AnswerModal(Parameters());
    // An empty name stands for a cancelled chooser; the command ends with the failed-run message
    // and an empty prompt.
    ui.AnswerFile(QString());
    CmdGroundFiltering(d);
    EXPECT_EQ(ui.MessageTexts(),
              QStringList({"Unable to filter this DEM. Please check the input data consistency"}));
    EXPECT_EQ(doc.m_DEMs.size(), 1u);
    EXPECT_EQ(ActiveCadCommandId, 0);
    CadCmdGetPrompt(d, prompt, sizeof prompt);
    EXPECT_STREQ(prompt, "");
}

// A run that fails says why after the message: a DEM without a valid cell is no longer only
// "check the input data consistency".
TEST_F(GroundFilteringCommandTest, AFailedRunLeavesItsCauseInTheCommandLine) {
    kvtest::ScriptedInteraction ui;
    kvtest::RasterSpec spec;
    spec.width = spec.height = 40;
    spec.geoTransform = {1000.0, 1.0, 0.0, 2000.0, 0.0, -1.0};
    // Every cell holds -9999, so the DEM has no valid cell.
    const QString empty =
        kvtest::WriteRaster(m_folder + "/empty.tif", spec, [](int, int, int) { return -9999.0; });
    CKelvaroDoc doc;
    ASSERT_EQ(doc.AddDEM(empty, 0), 1);
    CadDrawing* d = doc.m_pCad;
    ui.AnswerModal(CGenericSelectionDlg::IDC_RIGHT);
    ui.AnswerModal([](QDialog& dialog) { return WaitUntilFinished(dialog); });
    ui.AnswerModal(
        Parameters([](CMCCGroundFilterParametersDlg& p) { p.m_editGSD.setText(QStringLiteral("1")); }));
    ui.AnswerFile(m_folder + "/nothing.gtif");
    CmdGroundFiltering(d);
    EXPECT_EQ(ui.MessageTexts(),
              QStringList({"Unable to filter this DEM. Please check the input data consistency"}));
    char line[256] = {0};
    // The cause is read back from the command-line history, since the box shows only the general
    // sentence.
    ASSERT_NE(CadCmdGetHistory(d, 0, line, sizeof line), 0);
    EXPECT_STREQ(line, "The DEM holds no valid cell");
    char prompt[256] = {0};
    CadCmdGetPrompt(d, prompt, sizeof prompt);
    EXPECT_STREQ(prompt, "");
    EXPECT_EQ(ActiveCadCommandId, 0);
    // A failed run leaves no output file behind.
    EXPECT_FALSE(QFileInfo::exists(m_folder + "/nothing.gtif"));

    // A disk that is full when the filtered DEM is put in place, and one that is read-only when the
    // point cloud of the work folder is: the input is not blamed; the message and the command line
    // name the file and the system's reason.
    ASSERT_EQ(doc.AddDEM(m_dsm, 0), 1);
    // Sync fails with ENOSPC on the output file; Rename fails with EROFS on a file named .las in
    // the work folder.
    const struct {
        kv::FileStep step;
        int error;
        QString file, said;
    } faults[] = {
        {kv::FileStep::Sync, ENOSPC, "full.gtif",
         "Unable to save DEM: " + m_folder + "/full.gtif: No space left on device"},
        {kv::FileStep::Rename, EROFS, ".las", ".las: Read-only file system"},
    };
    for (const auto& fault : faults) {
        ui.Clear();
        ui.AnswerModal(CGenericSelectionDlg::IDC_RIGHT);
        ui.AnswerModal([](QDialog& dialog) { return WaitUntilFinished(dialog); });
        ui.AnswerModal(
            Parameters([](CMCCGroundFilterParametersDlg& p) { p.m_editGSD.setText(QStringLiteral("1")); }));
        ui.AnswerFile(m_folder + "/full.gtif");
        // With two DEMs loaded, the pushed image entity picks the surface model.
        CadScriptPushEntity(d, doc.m_DEMs.at("dsm.tif")->m_imageEntity);
        {
            // The fault lasts only for this block, so it covers this one run of the command.
            kvtest::FileFault failing(fault.step, fault.error, fault.file);
            CmdGroundFiltering(d);
        }
        ASSERT_NE(CadCmdGetHistory(d, 0, line, sizeof line), 0);
        // Only the end of the line is compared, since the history line starts with text before the
        // file and the reason.
        EXPECT_TRUE(QString(line).endsWith(fault.said)) << line;
        // The box repeats the history line after the general sentence.
        EXPECT_EQ(ui.MessageTexts(), QStringList({"Unable to filter this DEM. " + QString(line)}));
        EXPECT_EQ(ui.Messages()[0].icon(), kv::MessageIcon::Warning);
        // Neither fault leaves a partial output, and the document keeps its two DEMs.
        EXPECT_FALSE(QFileInfo::exists(m_folder + "/full.gtif"));
        EXPECT_EQ(doc.GetDEMCount(), 2);
    }
}

TEST_F(GroundFilteringCommandTest, AnAreaDrawnOnTheDemLimitsTheFilterAndTheAbortButtonAsksFirst) {
    kvtest::ScriptedInteraction ui;
    CKelvaroDoc doc;
    ASSERT_EQ(doc.AddDEM(m_dsm, 0), 1);
    CadDrawing* d = doc.m_pCad;
    // The middle button: the area is drawn with the four points below.
    ui.AnswerModal(CGenericSelectionDlg::IDC_MIDDLE);
    // Around the building's left half only.
    for (const auto& [x, y] :
         std::vector<std::pair<double, double>>{{1015, 1980}, {1026, 1980}, {1026, 1960}, {1015, 1960}}) {
        // The rectangle spans x 1015 to 1026 and y 1960 to 1980, that is columns 15 to 25 and rows
        // 20 to 39, which covers building columns 20 to 25 only.
        CadScriptPushPoint(d, x, y, 0);
    }
    CadScriptPushFinish(d);
    int areaSize = 0;
    ui.AnswerModal([&](QDialog& dialog) {
        // Read when the progress window opens, while the document still holds the drawn area.
        areaSize = int(doc.m_AreaVertices.size());
        auto& progress = static_cast<CGroundFilteringDlg&>(dialog);
        // The abort button is shown during a run.
        EXPECT_TRUE(progress.m_btnAbort.isVisibleTo(&progress));
        return WaitUntilFinished(dialog);
    });
    ui.AnswerModal(
        Parameters([](CMCCGroundFilterParametersDlg& p) { p.m_editGSD.setText(QStringLiteral("1")); }));
    ui.AnswerFile(m_folder + "/part.gtif");
    CmdGroundFiltering(d);
    EXPECT_EQ(areaSize, 4);
    EXPECT_TRUE(doc.m_AreaVertices.empty());
    ASSERT_TRUE(doc.m_DEMs.count("part.gtif"));
    CDEM* part = doc.m_DEMs.at("part.gtif");
    // Cell (22, 30) inside the area drops to the plane: 20 + 2.2 + 1.5 = 23.7.
    EXPECT_NEAR(part->GetElevation(1022.5, 1969.5), 20.0 + 0.1 * 22 + 0.05 * 30, 0.2);
    // The other half of the building is outside the area and stays.
    EXPECT_NEAR(part->GetElevation(1029.5, 1969.5), 20.0 + 0.1 * 29 + 0.05 * 30 + 8.0, 1e-4);

    // Abort asks, and No leaves the run alone; Yes raises the flag and greys the button.
    int flag = 0;
    // A progress window made on its own, with a flag it writes to on abort.
    CGroundFilteringDlg progress(&doc, &flag);
    ui.AnswerMessage(IDNO);
    // No to the question leaves the flag at 0.
    progress.OnBnClickedAbort();
    EXPECT_EQ(flag, 0);
    ui.AnswerMessage(IDYES);
    progress.OnBnClickedAbort();
    EXPECT_EQ(flag, 1);
    // After Yes the button is disabled, so abort cannot be asked for again.
    EXPECT_FALSE(progress.m_btnAbort.isEnabled());
    EXPECT_EQ(ui.MessageTexts().last(), QStringLiteral("Abort process?"));
    EXPECT_EQ(ActiveCadCommandId, 0);
}

TEST_F(GroundFilteringCommandTest, PicturesOfTheProgressWindowAndOfTheFilteredDemInThePlanView) {
    kvtest::ScriptedInteraction ui;
    // Installs the document's event handlers so the project window created below gets them; they
    // are removed again at the end.
    SetCadEventInstaller(RegisterDocumentEventProcs);
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    auto* doc = new CKelvaroDoc();
    CKelvaroFrame* frame = CreateProjectWindow(doc, &area);
    frame->showMaximized();
    int flag = 0;
    CGroundFilteringDlg progress(doc, &flag);
    progress.show();
    // The overall bar stands at 5 of 8 and the phase bar at 40 of 100, so both show partial fills
    // in the picture.
    progress.m_progressOverall.SetRange(0, 8);
    progress.m_progressOverall.SetPos(5);
    progress.m_progressPhase.SetRange(0, 100);
    progress.m_progressPhase.SetPos(40);
    const QImage bars = kvtest::Screenshot(&progress, QStringLiteral("CGroundFilteringDlg"));
    EXPECT_GT(kvtest::ColourCount(bars), 10);
    // Closed with IDCANCEL once the picture is taken.
    progress.done(IDCANCEL);

    // The terrain of the real lidar file: a surface model of 5-unit cells, filtered as Suburban.
    QString error;
    const QString dsm = m_folder + "/autzen.tif";
    // Grids the lidar file into a surface model with 5-unit cells; Done is the gridder's success
    // code.
    ASSERT_EQ(CreateDemFromPointFiles({kvtest::DataPath("autzen_trim.las")}, 5.0, dsm, nullptr, &error),
              PointCloudGridder::Done);
    // A bare DEM with only the path and pixel width set, and no document.
    CDEM source(nullptr);
    source.m_path = dsm;
    source.m_geoTransform[1] = 5.0;
    GroundFilterSettings settings;
    settings.gsd = 5.0;
    // The Suburban factor at GSD 5: 4 / 5.
    settings.factor = 4.0 / 5.0;
    // Filters the whole raster into view.gtif with an empty area and null pointers for the
    // remaining arguments; error holds the reason if the filter fails.
    ASSERT_EQ(
        FilterGroundToFile(source, m_folder + "/view.gtif", settings, {}, nullptr, nullptr, nullptr, &error),
        GroundFilterDone)
        << error.toStdString();
    ASSERT_EQ(doc->AddDEM(m_folder + "/view.gtif", 0), 1);
    // Lets the frame paint the new DEM before the picture is taken.
    QApplication::processEvents();
    const QImage plan = kvtest::Screenshot(frame, QStringLiteral("GroundFiltering-plan-view"));
    EXPECT_GT(kvtest::ColourCount(plan), 50);
    // Closes the document and removes the installer so later tests start without them.
    doc->OnCloseDocument();
    SetCadEventInstaller(nullptr);
}

}  // namespace
