/*
 * Reports how the values of an NDVI or other index map spread over an area, as a colour-coded JPEG
 * and a one-page PDF. The EXPORTNDVIRESULTS command chooses the map and how areas are given, then
 * loops, putting each area into g_area, which the rubber-band callback also draws.
 * ExportNdviReport first scans the valid values inside the area's window. It then lets
 * CExportNDVIDataDlg set four thresholds and five colours, classifies the values into a tally and
 * picture, and writes the swatches, picture and PDF. Picture and PDF are written under temporary
 * names and put in place together.
 */
#include "products/NdviReport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gdal.h>

#include <array>
#include <cmath>

#include "controls/AbortSingleProgressDlg.h"
#include "controls/GenericSelectionDlg.h"
#include "controls/SingleProgressDlg.h"
#include "demtools/DemEditCommands.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/pdf/PdfReport.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/CadCommandIds.h"
#include "platform/ui/Interaction.h"
#include "platform/ui/MainWindowService.h"
#include "platform/ui/WrittenReport.h"
#include "products/ExportNDVIDataDlg.h"
#include "raster/ClassReport.h"
#include "raster/MapData.h"
#include "raster/ReportSwatches.h"

namespace {

constexpr int kClasses = CExportNDVIDataDlg::kClasses;
// One swatch name per class, in class order. WriteReportPdf places the swatch images in this same
// order beside the class rows.
const char* const kSwatchNames[kClasses] = {"colMin", "col1", "col2", "col3", "colOver3"};

// The area of the report being drawn, read by the rubber band.
std::vector<Wml::Point3> g_area;

QWidget* MainWindow() {
    // The main window, or null when no main window service exists; used as the parent of dialogs.
    return kv::GetMainWindowService() ? kv::GetMainWindowService()->MainWindow() : nullptr;
}

// The swatches of one report, written in the class order.
bool WriteSwatches(kv::ReportSwatches& swatches, const COLORREF* colours) {
    // Stops at the first swatch that cannot be written, so a failure leaves the rest unwritten.
    for (int i = 0; i < kClasses; ++i) {
        if (!swatches.Write(QString::fromLatin1(kSwatchNames[i]), colours[i])) {
            return false;
        }
    }
    return true;
}

// Whether a pass went through; otherwise *answer is the worker's: 1 with the stop flag set after
// an abort, 0 after a read that failed.
bool Completed(kv::WalkResult result, int* stopped, int* answer) {
    if (result == kv::WalkResult::Aborted) {
        *stopped = 1;
        *answer = 1;
    } else {
        *answer = 0;
    }
    // Any result other than Aborted or Done counts as a failed read.
    return result == kv::WalkResult::Done;
}

// What the report's page shows.
struct ReportFacts {
    QString title;
    // The upper bounds of the first four classes; the fifth class lies over the last bound.
    double thresholds[4] = {0, 0, 0, 0};
    double totalArea = 0.0;
    double classArea[kClasses] = {};
    // Percentages of all classified cells.
    double classShare[kClasses] = {};
    double mean = 0.0;
    double deviation = 0.0;
    QString pdfPath;
};

// Lays out the page and writes the PDF, complete, under the temporary name it gives in
// *pdfTemporary; the picture comes from picturePath.
bool WriteReportPdf(kv::hpdf::Report& pdf, const ReportFacts& facts, const kv::ReportSwatches& swatches,
                    const QString& picturePath, cv::Size picture, QString* pdfTemporary) {
    bool ok = pdf.AddPage();
    const float w = pdf.PageWidth(), h = pdf.PageHeight();
    // The top of the table area: page height less 100, truncated to whole points. On a page 842
    // points tall, b is 742.
    const float b = float(int(h - 100));
    ok = ok && pdf.SetFont("Helvetica-Bold", 18) && pdf.CentredText(h - 40, QStringLiteral("Report of:")) &&
         pdf.CentredText(h - 60, facts.title);
    // Table rows are 20 points apart from b - 20 down. The ninth label, "Results are located in:",
    // sits at b - 180, and the path appears one row lower at b - 200.
    const QString labels[9] = {QStringLiteral("Total Area [m^2]:"),
                               QString::asprintf("Area with index under %.3lf", facts.thresholds[0]),
                               QString::asprintf("Area with index under %.3lf", facts.thresholds[1]),
                               QString::asprintf("Area with index under %.3lf", facts.thresholds[2]),
                               QString::asprintf("Area with index under %.3lf", facts.thresholds[3]),
                               QString::asprintf("Area with index over %.3lf", facts.thresholds[3]),
                               QStringLiteral("Mean index:"),
                               QStringLiteral("Standard deviation is:"),
                               QStringLiteral("Results are located in:")};
    ok = ok && pdf.SetFont("Helvetica-Bold", 10);
    for (int i = 0; ok && i < 9; ++i) {
        ok = pdf.Text(100, b - 20 * (i + 1), labels[i]);
    }
    for (int i = 0; ok && i < kClasses; ++i) {
        // The 10-point swatches are placed one point below each class row at b - 40 - 20i, so they
        // line up with the class values.
        ok = pdf.PlaceJpeg(swatches.Path(size_t(i)), 268, b - 41 - 20 * i, 10, 10);
    }
    ok = ok && pdf.SetFont("Helvetica", 10) &&
         pdf.RightAlignedText(w - 100, b - 20, QString::asprintf("%.3lf", facts.totalArea));
    for (int i = 0; ok && i < kClasses; ++i) {
        ok = pdf.RightAlignedText(
            w - 100, b - 40 - 20 * i,
            QString::asprintf("%.3lf (%.2lf%%)", facts.classArea[i], facts.classShare[i]));
    }
    ok = ok && pdf.RightAlignedText(w - 100, b - 140, QString::asprintf("%.4lf", facts.mean)) &&
         pdf.RightAlignedText(w - 100, b - 160, QString::asprintf("%.4lf", facts.deviation)) &&
         pdf.RightAlignedText(w - 100, b - 200, facts.pdfPath);
    std::vector<kv::hpdf::Line> rules;
    for (int k = 0; k <= 10; ++k) {
        // Eleven horizontal rules from b - 5 to b - 205, together with the two vertical rules at x
        // 95 and w - 95, frame ten rows.
        rules.push_back({95, b - 5 - 20 * k, w - 95, b - 5 - 20 * k});
    }
    rules.push_back({95, b - 5, 95, b - 205});
    rules.push_back({w - 95, b - 5, w - 95, b - 205});
    ok = ok && pdf.Rules(1, rules);
    // As wide as the page allows, or as tall, keeping the picture's proportions.
    float pw = w - 40, ph = pw * float(picture.height) / float(picture.width);
    // A landscape picture takes the page width less 40: a 2000 × 1000 picture on a 595-point page
    // becomes 555 × 277.5. A portrait picture takes the height b - 260 instead, so its bottom
    // lands 20 points above the page edge.
    if (picture.height > picture.width) {
        ph = b - 260;
        pw = ph * float(picture.width) / float(picture.height);
    }
    ok = ok && pdf.PlaceJpeg(picturePath, (w - pw) / 2, b - 240 - ph, pw, ph);
    // The PDF is saved under a temporary name; the caller puts it in place.
    return ok && pdf.SaveAs(facts.pdfPath, pdfTemporary);
}

}  // namespace

int ExportNdviReport(CMapData* map, const std::vector<Wml::Point3>& area, KvProgressDialog& progress,
                     int* stopped, QString* failure) {
    // Without the GTiff driver or a map nothing is done and 0 is returned, with no failure text.
    if (!GDALGetDriverByName("GTiff") || !map) {
        return 0;
    }
    ProgressShownScope shown(progress);
    progress.SetCaption(QStringLiteral("Analyzing Area..."));
    progress.SetRange(0, 100);
    progress.SetPos(0);
    progress.show();
    QString mapName = map->m_name;
    // Colons become underscores in the name that titles the report when the dialog gives no report
    // path.
    mapName.replace(QLatin1Char(':'), QLatin1Char('_'));
    double gt[6];
    // Only NDVI maps and maps of the "other" type are reported on; the map also needs a
    // geotransform and at least one band.
    if ((map->m_mapType != MapTypeNDVI && map->m_mapType != MapTypeOther) || !map->m_pDataset ||
        GDALGetGeoTransform(map->m_pDataset, gt) != CE_None || GDALGetRasterCount(map->m_pDataset) < 1) {
        return 0;
    }
    GDALRasterBandH band = GDALGetRasterBand(map->m_pDataset, 1);
    const int columns = GDALGetRasterXSize(map->m_pDataset), rows = GDALGetRasterYSize(map->m_pDataset);
    // By default the window covers the whole raster. A given area is reduced to its x and y and
    // turned into a window within the raster; when that fails the result is 0.
    kv::ClassWindow window = kv::WholeRasterWindow(columns, rows);
    if (!area.empty()) {
        std::vector<Wml::Point2> outline;
        for (const Wml::Point3& p : area) {
            outline.emplace_back(p.X(), p.Y());
        }
        if (!kv::AreaClassWindow(outline, gt, columns - 1, rows - 1, columns, rows, &window)) {
            return 0;
        }
    }
    // The band's no-data value as GDAL gives it, also when the band declares none.
    const double noData = GDALGetRasterNoDataValue(band, nullptr);

    kv::ValueScan scan;
    int answer = 0;
    // First pass: counts the valid values and finds their minimum and maximum, which the threshold
    // dialog receives.
    if (!Completed(kv::ScanValues(band, window, noData, &progress, &scan), stopped, &answer)) {
        return answer;
    }
    progress.hide();
    // An area with no valid value is not a failure: the operator is told and the command may go
    // on.
    if (scan.count == 0) {
        KvMessageBox(QStringLiteral("No value to compare"), MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    // The cell area is the pixel width squared. With 0.5 m pixels a cell is 0.25 m², and 10000
    // valid cells give 2500 m².
    const double cell = gt[1] * gt[1];
    const double totalArea = cell * double(scan.count);

    CExportNDVIDataDlg dialog(scan.maximum, scan.minimum, map->m_path, MainWindow());
    // A cancelled dialog returns 1, so the command goes on with the next area.
    if (dialog.DoModal() != IDOK || dialog.m_nCancelled) {
        return 1;
    }
    // Why a file of the report was not written, with the file.
    const kv::FailureCauseScope causes;
    // Records in *failure which file was not written and the cause collected by the scope above,
    // then returns 0 for failure.
    auto unwritten = [failure](const QString& file) {
        if (failure) {
            *failure = FileFailure(file, kv::FailureCause());
        }
        return 0;
    };
    kv::ReportSwatches swatches;
    // Swatches are written before the second pass; a swatch failure names no file.
    if (!WriteSwatches(swatches, dialog.m_colors)) {
        return unwritten(QString());
    }
    progress.SetPos(0);
    progress.SetCaption(QStringLiteral("Generating Report..."));
    progress.show();
    kv::ClassStyle style;
    // The four thresholds confirmed in the dialog are the upper bounds of the first four classes.
    style.upperBounds = {dialog.m_dT1, dialog.m_dT2, dialog.m_dT3, dialog.m_dT4};
    style.colours.assign(dialog.m_colors, dialog.m_colors + kClasses);
    style.background = 230;
    style.radius = kv::ClassCircleRadius(totalArea);
    kv::ClassTally tally;
    // Second pass: classifies every valid value into a class count, computes the mean and standard
    // deviation, and draws the picture.
    if (!Completed(kv::ClassifyValues(band, window, noData, style, &progress, &tally), stopped, &answer)) {
        return answer;
    }
    if (tally.total == 0) {  // the map changed between the passes
        KvMessageBox(QStringLiteral("No value to compare"), MB_OK | MB_ICONINFORMATION);
        return 1;
    }

    ReportFacts facts;
    facts.title = dialog.GetReportPath().isEmpty() ? mapName : dialog.GetReportPath();
    std::copy(style.upperBounds.begin(), style.upperBounds.end(), facts.thresholds);
    facts.totalArea = totalArea;
    for (int i = 0; i < kClasses; ++i) {
        // Each class area uses the same cell area as the total. Shares are taken over the tally's
        // own total: 300 of 1200 cells is 25%.
        facts.classArea[i] = double(tally.counts[size_t(i)]) * cell;
        facts.classShare[i] = double(tally.counts[size_t(i)]) * 100.0 / double(tally.total);
    }
    facts.mean = tally.mean;
    facts.deviation = tally.standardDeviation;
    facts.pdfPath = dialog.ReportFile();
    const QString picturePath = dialog.PictureFile();

    // The picture and the report appear together or not at all: they are put in place as one
    // set, the report (the file the operator opens) last.
    QString pictureTemporary;
    // The picture is written first, under a temporary name; the PDF then embeds that temporary
    // file.
    if (!kv::WritePicture(tally.picture, picturePath, &pictureTemporary)) {
        return unwritten(picturePath);
    }
    kv::hpdf::Report pdf;
    // If the PDF cannot be started, the temporary picture is removed and 0 is returned without
    // failure text, after the operator has seen the message.
    if (!pdf.IsCreated()) {
        QFile::remove(pictureTemporary);
        KvMessageBox(QStringLiteral("Error writing the report"), MB_OK);
        return 0;
    }
    QString pdfTemporary;
    if (!WriteReportPdf(pdf, facts, swatches, pictureTemporary, tally.picture.size(), &pdfTemporary)) {
        // A PDF that failed leaves no temporary picture behind.
        QFile::remove(pictureTemporary);
        return unwritten(facts.pdfPath);
    }
    if (!kv::PlaceFileSet({pdfTemporary, facts.pdfPath}, {{pictureTemporary, picturePath}},
                          kv::SetParts::Needed)) {
        return unwritten(facts.pdfPath);
    }
    // With no document or drawing, the report lines are prompted with a null drawing.
    CadDrawing* drawing = map->m_pDoc ? map->m_pDoc->m_pCad : nullptr;
    kv::ShowWrittenReport(facts.pdfPath, dialog.m_nOpenReport != 0,
                          [drawing](const QString& line) { Prompt(drawing, line); });
    return 1;
}
void CmdExportNdviResultsDraw(CadDrawing* /*drawing*/, QPainter* /*painter*/, double x, double y, double z) {
    // Draws the current g_area, which the area-drawing steps fill.
    DrawArea(g_area, x, y, z);
}

void CmdExportNdviResults(CadDrawing* drawing) {
    CKelvaroDoc* doc = FindDocByCad(drawing);
    // Runs only on the drawing that its document owns.
    if (!doc || doc->m_pCad != drawing) {
        return;
    }
    // Cleared before CommandEnd takes it, so nothing from an earlier run is drawn.
    g_area.clear();
    CommandEnd end(drawing, &g_area);
    ActiveCadCommandId = CMD_EXPORTNDVIRESULTS;
    Prompt(drawing, QString());
    if (doc->m_Maps.empty()) {
        KvMessageBox(QStringLiteral("No maps loaded"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    // A single map is taken without asking. Otherwise the operator picks images until one maps to
    // a loaded map, and cancelling the pick ends the command.
    CMapData* map = doc->m_Maps.size() == 1 ? doc->m_Maps.begin()->second : nullptr;
    while (!map) {
        Prompt(drawing, QStringLiteral("Select Map"));
        CadEntity* entity = CadCmdUserGetImagePlace(
            drawing, [doc](CadEntity* image) { return doc->m_MapHandleNames.count(image) > 0; });
        if (!entity) {
            return;
        }
        const auto name = doc->m_MapHandleNames.find(entity);
        // An entity whose name no longer has a map is refused with "Invalid entity", and the pick
        // is asked again.
        const auto found =
            name != doc->m_MapHandleNames.end() ? doc->m_Maps.find(name->second) : doc->m_Maps.end();
        if (found != doc->m_Maps.end()) {
            map = found->second;
            CadCmdPromptAdd(drawing, found->first.toUtf8().constData());
        } else {
            CadCmdPromptAdd(drawing, "Invalid entity");
        }
    }
    const int choice =
        AskAreaChoice(doc, QStringLiteral("Area selection"), QStringLiteral("Use total area"), 1);
    // Any answer other than the three buttons ends the command.
    if (choice != CGenericSelectionDlg::IDC_LEFT && choice != CGenericSelectionDlg::IDC_MIDDLE &&
        choice != CGenericSelectionDlg::IDC_RIGHT) {
        return;
    }
    static const char* const kPrompts[3] = {"Pick first area vertex (right click to terminate)",
                                            "Pick second area vertex",
                                            "Pick next area vertex (right click to confirm)"};
    // Each pass writes one report. LEFT takes an existing closed polyline and MIDDLE draws a new
    // area; both repeat until the operator stops. RIGHT leaves g_area empty, so the whole map is
    // reported on.
    for (;;) {
        Prompt(drawing, QString());
        g_area.clear();
        if (choice == CGenericSelectionDlg::IDC_LEFT) {
            if (PickExistingArea(drawing, QStringLiteral("Select existing area (right click to terminate)"),
                                 g_area) == AreaResult::End) {
                return;
            }
        } else if (choice == CGenericSelectionDlg::IDC_MIDDLE) {
            // The document's area vertices are cleared before a new area is drawn. A cancelled
            // drawing asks for the drawing to be regenerated.
            doc->m_AreaVertices.clear();
            if (DrawNewArea(drawing, kPrompts, g_area) == AreaResult::Cancelled) {
                end.regenerate = true;
                return;
            }
        }
        // An empty area from a pick or a drawing ends the command. Only RIGHT reports on an empty
        // area, meaning the whole map.
        if (choice != CGenericSelectionDlg::IDC_RIGHT && g_area.empty()) {
            return;
        }
        int stopped = 0;
        // Each report gets its own progress window.
        CAbortSingleProgressDlg progress(MainWindow());
        progress.Create();
        const std::vector<Wml::Point3> area = g_area;
        QString failure;
        // A return of 0 is a failure: it is reported with the cause collected by ExportNdviReport,
        // and the drawing is regenerated before the command ends.
        if (!ExportNdviReport(map, area, progress, &stopped, &failure)) {
            ReportFailure(drawing, QStringLiteral("Error generating report"), failure, MB_OK);
            end.regenerate = true;
            return;
        }
        // An abort ends the command; the whole map is reported on once.
        if (stopped || choice == CGenericSelectionDlg::IDC_RIGHT) {
            return;
        }
    }
}
