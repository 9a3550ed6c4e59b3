// The surface comparison command: the dialog loop with its picks in the drawing, then the
// comparison, its picture and its report.
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

#include "analysis/CompareDEMDlg.h"
#include "analysis/ComparisonReport.h"
#include "analysis/SurfaceCommands.h"
#include "analysis/SurfaceComparison.h"
#include "controls/SingleProgressDlg.h"
#include "demtools/DemEditCommands.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/cad/Cad.h"
#include "platform/pdf/PdfReport.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/CadCommandIds.h"
#include "platform/ui/Interaction.h"
#include "platform/ui/WrittenReport.h"
#include "raster/DEM.h"

namespace {

// What the command holds between the openings of its dialog.
struct CompareInputs {
    QString referencePath;
    QString comparedPath;
    // Ground sample distances shown in the dialog, taken from the dialog or from a picked DEM's
    // pixel width so they survive each reopening.
    double referenceGsd = 0.0;
    double comparedGsd = 0.0;
};

// The message for a DEM that could not be read for the comparison; false when there is one.
bool GridReadOk(GridRead read, const QString& cannotOpen) {
    switch (read) {
        case GridRead::Ok:
            return true;
        case GridRead::CannotOpen:
            KvMessageBox(cannotOpen, MB_OK | MB_ICONEXCLAMATION);
            return false;
        case GridRead::Invalid:
            KvMessageBox(QStringLiteral("Invalid DEM file!"), MB_OK | MB_ICONEXCLAMATION);
            return false;
        case GridRead::ReadFailed:
            KvMessageBox(QStringLiteral("File reading error"), MB_OK | MB_ICONEXCLAMATION);
            return false;
    }
    // Reached only for a value outside the listed enumerators, which counts as a failed read
    // without a message.
    return false;
}

// Runs the comparison the dialog was confirmed with, up to the opened report.
void RunComparison(CadDrawing* drawing, const CCompareDEMDlg& dialog) {
    const QString referencePath = dialog.GetReferencePath();
    // An empty reference path ends the command before any progress dialog or output name is made.
    if (referencePath.isEmpty()) {
        KvMessageBox(QStringLiteral("Unable to open Reference DEM"), MB_OK);
        return;
    }
    CSingleProgressDlg progress(kv::DialogParent());
    progress.Create();

    const QFileInfo reference(referencePath);
    // A reference at /data/site.v2.tif gives /data/site.v2_comparison.jpg for the picture and
    // /data/site.v2_comparison.pdf for the report, next to the reference.
    const QString base = reference.absolutePath() + QLatin1Char('/') + reference.completeBaseName() +
                         QStringLiteral("_comparison");
    const QString picturePath = base + QStringLiteral(".jpg");
    const QString reportPath = base + QStringLiteral(".pdf");
    // Neither goes over a layer's file or a surface being compared, whatever its name.
    const QStringList inputs =
        QStringList{referencePath, dialog.GetComparedPath()} + dialog.GetAsciiFiles() + dialog.GetLasFiles();
    if (RefuseOutputOverInputs({picturePath, reportPath}, inputs)) {
        return;
    }

    ComparisonGrid referenceGrid;
    if (!GridReadOk(ReadComparisonGrid(referencePath, &referenceGrid),
                    QStringLiteral("Unable to open DEM file!"))) {
        return;
    }
    // The thresholds value1 and value2 split the differences into the below, between and above
    // classes that the picture colours and the report counts.
    ComparisonSettings settings;
    settings.step = dialog.m_dStep;
    settings.value1 = dialog.m_dValue1;
    settings.value2 = dialog.m_dValue2;
    settings.colourBelow = dialog.m_crBelow;
    settings.colourBetween = dialog.m_crBetween;
    settings.colourAbove = dialog.m_crAbove;

    ComparisonReportData report;
    report.referenceName = reference.fileName();
    report.picturePath = picturePath;
    ComparisonResult result;
    const QStringList ascii = dialog.GetAsciiFiles();
    const QStringList las = dialog.GetLasFiles();
    // Point files take precedence over a compared DEM. When both the ASCII and LAS lists hold
    // files, only the ASCII ones are read, and the report names the first file of the list that is
    // read.
    if (!ascii.isEmpty() || !las.isEmpty()) {
        const PointFileReader::Kind kind =
            ascii.isEmpty() ? PointFileReader::Kind::Las : PointFileReader::Kind::Ascii;
        const QStringList& files = ascii.isEmpty() ? las : ascii;
        const bool lasFiles = kind == PointFileReader::Kind::Las;
        report.comparedName = QFileInfo(files.first()).fileName();
        progress.SetCaption(lasFiles ? QStringLiteral("Reading LAS file...")
                                     : QStringLiteral("Reading ASCII file..."));
        progress.show();
        PointCloud cloud;
        if (!ReadPointCloud(files, kind, &progress, &cloud)) {
            progress.hide();
            KvMessageBox(
                lasFiles ? QStringLiteral("Cannot open LAS file") : QStringLiteral("cannot open ASCII file"),
                MB_OK);
            return;
        }
        progress.SetCaption(QStringLiteral("Comparing..."));
        result = ComparePointsToDem(referenceGrid, cloud, kind, settings, &progress);
        progress.hide();
        // For point files, NoOverlap is the only status that stops the command here, with a
        // different wording for each kind.
        if (result.status == ComparisonResult::NoOverlap) {
            if (lasFiles) {
                KvMessageBox(QStringLiteral("No overlapping area!"), MB_OK | MB_ICONEXCLAMATION);
            } else {
                KvMessageBox(QStringLiteral("No overlap area!"), MB_OK);
            }
            return;
        }
    } else if (!dialog.GetComparedPath().isEmpty()) {
        // Reached only when no point files were chosen; the compared grid is read after the
        // reference, with its own cannot-open message.
        ComparisonGrid compared;
        if (!GridReadOk(ReadComparisonGrid(dialog.GetComparedPath(), &compared),
                        QStringLiteral("Unable to open DEM!"))) {
            return;
        }
        report.comparedName = QFileInfo(dialog.GetComparedPath()).fileName();
        progress.SetCaption(QStringLiteral("Comparing..."));
        progress.show();
        result = CompareDemToDem(referenceGrid, compared, settings, &progress);
        progress.hide();
        if (result.status == ComparisonResult::NoOverlap) {
            KvMessageBox(QStringLiteral("No shared area!"), MB_OK | MB_ICONINFORMATION);
            return;
        }
        if (result.status == ComparisonResult::InvalidStep) {
            KvMessageBox(QStringLiteral("Invalid comparison step!"), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
    } else {
        // Neither point files nor a compared DEM were chosen, so there is nothing to compare
        // against.
        KvMessageBox(QStringLiteral("unable to read DEM"), MB_OK);
        return;
    }
    // Nothing after this line reads the reference grid, so it is reset to an empty one before the
    // picture and report are written.
    referenceGrid = ComparisonGrid();
    // The picture is written before the statistics are checked, so a comparison with no counted
    // value still leaves its picture at picturePath.
    if (!kv::WritePicture(result.picture, picturePath)) {
        KvMessageBox(QStringLiteral("Unable to save file!"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    report.statistics = Summarise(result);
    // A zero count stops the command before any swatch or PDF is made.
    if (report.statistics.count == 0) {
        KvMessageBox(QStringLiteral("No value to compare!"), MB_OK);
        return;
    }
    report.settings = settings;
    const QString swatchFolder = ReportSwatchFolder();
    if (swatchFolder.isEmpty()) {
        KvMessageBox(QStringLiteral("Unable to save file!"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Written opens the report and passes its lines to the drawing's prompt; CannotSave gets a
    // message; the other two end here without one.
    switch (WriteComparisonReport(report, reportPath, swatchFolder)) {
        case ReportResult::Written:
            kv::ShowWrittenReport(reportPath, true,
                                  [drawing](const QString& line) { Prompt(drawing, line); });
            break;
        case ReportResult::CannotSave:
            KvMessageBox(QStringLiteral("Unable to save file!"), MB_OK | MB_ICONEXCLAMATION);
            break;
        case ReportResult::CannotCreate:
        case ReportResult::Failed:
            break;
    }
    // Every path that reaches the switch ends with an empty prompt line.
    Prompt(drawing, QString());
}

}  // namespace

// Does nothing without a document for the drawing. Otherwise it loops, building a fresh dialog
// from the inputs kept so far until the dialog is confirmed or dismissed.
void CmdCompareDem(CadDrawing* drawing) {
    CKelvaroDoc* doc = FindDocByCad(drawing);
    if (!doc) {
        return;
    }
    // Held in an optional so the scope can be ended before the comparison while the function is
    // still running.
    std::optional<ActiveCommandScope> scope(std::in_place, drawing, CMD_COMPAREDEM);
    CompareInputs inputs;
    for (;;) {
        CCompareDEMDlg dialog(doc, drawing, inputs.referencePath, inputs.comparedPath, 1.0, 1.0, 5.0,
                              inputs.referenceGsd, inputs.comparedGsd, kv::DialogParent());
        const int answer = dialog.DoModal();
        // Each pick button closes the dialog with its own code. The command then picks a DEM in
        // the drawing and reopens the dialog.
        if (answer == CCompareDEMDlg::IDC_PICK_REFERENCE || answer == CCompareDEMDlg::IDC_PICK_COMPARED) {
            // Taken from the dialog so values entered before the pick survive the reopening; the
            // compared path is carried over only from picks.
            inputs.referencePath = dialog.GetReferencePath();
            inputs.referenceGsd = dialog.m_dReferenceGSD;
            inputs.comparedGsd = dialog.m_dComparedGSD;
            // With no DEM in the document the pick is skipped, and the dialog reopens with the
            // saved inputs.
            if (doc->m_DEMs.empty()) {
                KvMessageBox(QStringLiteral("No DEM loaded"), MB_OK | MB_ICONINFORMATION);
                Prompt(drawing, QStringLiteral("No DEM loaded"));
                continue;
            }
            const bool reference = answer == CCompareDEMDlg::IDC_PICK_REFERENCE;
            if (CDEM* dem = PickDem(
                    drawing, *doc, false,
                    reference ? QStringLiteral("Select reference DEM") : QStringLiteral("Select DEM"))) {
                if (reference) {
                    inputs.referencePath = dem->m_path;
                    // Element 1 of the geotransform, the pixel width, becomes the GSD shown for
                    // the picked DEM.
                    inputs.referenceGsd = dem->m_geoTransform[1];
                } else {
                    inputs.comparedPath = dem->m_path;
                    inputs.comparedGsd = dem->m_geoTransform[1];
                }
            }
            // A cancelled pick leaves the inputs as they were and also reopens the dialog.
            continue;
        }
        // Any other answer, such as cancel, ends the command, and the scope's destructor closes
        // it.
        if (answer != IDOK) {
            return;
        }
        // The command's interaction ends here; the comparison runs under the command boundary,
        // which keeps the program busy until the report is written.
        scope.reset();
        RunComparison(drawing, dialog);
        return;
    }
}
