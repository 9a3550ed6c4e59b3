/*
 * Computes the cell-by-cell difference of two DEMs into a temporary GeoTIFF, shows it in a hosted
 * CAD preview, and lets the user recompute it with another tolerance or copy it to a chosen file.
 * OnInitDialog starts a 100 ms single-shot timer whose OnTimer runs ComputeDifference. That call
 * writes the difference, loads it back as a CDEM keyed in m_results by an image id from 1000 up,
 * and places it as an image in the preview drawing. The CAD view calls back into OnCadDrawImage to
 * paint that image and into OnCadMouseMove to label the value under the cursor. m_busy, set by
 * SetBusy around each computation, makes Update, Export, Close and Cancel return without acting;
 * temporary files recorded in m_tempFiles are removed on release or destruction.
 */
#include "analysis/SubtractDEMDlg.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/DemDifference.h"
#include "controls/DialogUnits.h"
#include "controls/KvIcons.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/cad/Cad.h"
#include "platform/tools/GdalFailures.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/DemUndoFolder.h"
#include "platform/ui/Interaction.h"
#include "platform/ui/MainWindowService.h"
#include "raster/DEM.h"
#include "raster/RasterIO.h"

// With values, three decimals are shown, e.g. 1.23456 gives "1.235"; without any, the fields show
// "---".
QString DifferenceText(bool hasValues, double value) {
    return hasValues ? QString::asprintf("%.3lf", value) : QStringLiteral("---");
}

// m_dTolerance starts at the largest double, so an Update click before any result compares against
// that and goes on to compute.
CSubtractDEMDlg::CSubtractDEMDlg(CKelvaroDoc* doc, CDEM* demA, CDEM* demB, QWidget* parent)
    : KvDialog(parent),
      m_pDoc(doc),
      m_pDemA(demA),
      m_pDemB(demB),
      m_lblTolerance(QStringLiteral("Tolerance (du):"), this),
      m_editTolerance(this),
      m_preview(this),
      m_btnUpdate(QStringLiteral("Update"), this),
      m_btnClose(QStringLiteral("Close"), this),
      m_btnExport(QStringLiteral("Export"), this),
      m_progress(this),
      m_lblMin(QStringLiteral("Min elevation:"), this),
      m_editMin(this),
      m_lblMax(QStringLiteral("Max elevation:"), this),
      m_editMax(this),
      m_dTolerance(std::numeric_limits<double>::max()) {
    setWindowTitle(QStringLiteral("Subtract DEM"));
    setFixedSize(kv::DluSize(this, 503, 236));
    // Geometry is given in dialog units and converted by kv::DluRect; an id of 0 marks a label
    // that gets no object name.
    const struct {
        QWidget* widget;
        int id;
        QRect rect;
    } layout[] = {
        {&m_lblTolerance, 0, {7, 9, 56, 10}},           {&m_editTolerance, IDC_TOLERANCE, {66, 7, 60, 14}},
        {&m_btnUpdate, IDC_UPDATE, {132, 6, 60, 16}},   {&m_preview, IDC_PREVIEW, {7, 28, 489, 168}},
        {&m_progress, IDC_PROGRESS, {7, 200, 489, 10}}, {&m_lblMin, 0, {7, 218, 50, 10}},
        {&m_editMin, IDC_MIN, {58, 216, 70, 14}},       {&m_lblMax, 0, {138, 218, 50, 10}},
        {&m_editMax, IDC_MAX, {189, 216, 70, 14}},      {&m_btnExport, IDC_EXPORT, {376, 215, 58, 16}},
        {&m_btnClose, IDC_CLOSE, {438, 215, 58, 16}},
    };
    for (const auto& item : layout) {
        item.widget->setGeometry(
            kv::DluRect(this, item.rect.x(), item.rect.y(), item.rect.width(), item.rect.height()));
        // Only controls with an id get it, as decimal text, for their object name.
        if (item.id) {
            item.widget->setObjectName(QString::number(item.id));
        }
    }
    m_preview.setFrameShape(QFrame::StyledPanel);
    m_editMin.setReadOnly(true);
    m_editMax.setReadOnly(true);
    // The preview's drawing and mouse callbacks are routed to this dialog's handlers.
    m_view.drawImage = [this](QPainter* dc, const CadWinRect* update, int id, int left, int bottom, int w,
                              int h) { return OnCadDrawImage(dc, update, id, left, bottom, w, h); };
    m_view.mouseMove = [this](int flags, double x, double y) { OnCadMouseMove(flags, x, y); };
    connect(&m_btnUpdate, &QPushButton::clicked, this, [this] { OnBnClickedUpdate(); });
    connect(&m_btnExport, &QPushButton::clicked, this, [this] { OnBnClickedExport(); });
    connect(&m_btnClose, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });
}

// The view and cursor label go first, then the results are dropped, which closes their datasets,
// before every remaining recorded temporary file is removed.
CSubtractDEMDlg::~CSubtractDEMDlg() {
    OnDestroy();
    m_results.clear();
    for (const QString& path : m_tempFiles) {
        kv::RemoveRasterFile(path);
    }
}

// Gives the first entry of m_results, or null when there is no result.
CDEM* CSubtractDEMDlg::Result() const {
    return m_results.empty() ? nullptr : m_results.begin()->second.get();
}

bool CSubtractDEMDlg::OnInitDialog() {
    setWindowTitle(QStringLiteral("Subctract DEMs: %1 - %2").arg(m_pDemA->m_name, m_pDemB->m_name));
    m_editTolerance.setText(QStringLiteral("0.0"));
    m_btnClose.SetIcon(IDI_OK, IDI_OK_DISABLED);
    m_btnUpdate.SetIcon(IDI_UPDATE, IDI_UPDATE_DISABLED);
    m_btnExport.SetIcon(IDI_EXPORT, IDI_EXPORT_DISABLED);
    m_view.Create(&m_preview);
    // m_events is built over the preview view only after the view exists, and OnDestroy resets it
    // before destroying the view.
    m_events.emplace(std::vector<HostedCadView*>{&m_view});
    // The first computation starts once the dialog shows, from a timer of the dialog's own, so that
    // whoever waits for the dialog sees it coming.
    auto* start = new QTimer(this);
    start->setSingleShot(true);
    connect(start, &QTimer::timeout, this, [this] { OnTimer(); });
    start->start(100);
    return true;
}

// Runs the first computation. An unparsable or negative tolerance is replaced by 0 and written
// back as "0.000"; if that computation fails, the dialog ends with IDCANCEL.
void CSubtractDEMDlg::OnTimer() {
    if (m_busy) {
        return;
    }
    double tolerance = 0.0;
    if (!ZQT_StringToDouble(m_editTolerance.text().left(64), &tolerance) || tolerance < 0.0) {
        tolerance = 0.0;
        m_editTolerance.setText(QString::asprintf("%.3lf", tolerance));
    }
    if (!ComputeDifference(tolerance, true)) {
        EndDialog(IDCANCEL);
    }
}

// While busy, Update, Export and Close are disabled as well as guarded by m_busy in their
// handlers.
void CSubtractDEMDlg::SetBusy(bool busy) {
    m_busy = busy;
    m_btnUpdate.setEnabled(!busy);
    m_btnExport.setEnabled(!busy);
    m_btnClose.setEnabled(!busy);
}

// The pointer is nulled after erasing, so repeated calls do nothing.
void CSubtractDEMDlg::EraseLabel() {
    if (m_label) {
        CadEntityErase(m_label, 1);
        m_label = nullptr;
    }
}

// Called from the destructor, Close and Cancel, so it can run more than once; m_events is reset
// before the view it watches is destroyed.
void CSubtractDEMDlg::OnDestroy() {
    m_events.reset();
    m_view.Destroy();
    EraseLabel();
}

// Each path is copied before the CDEM holding it is reset, since the file can be removed only
// after its dataset is closed; dropping it from m_tempFiles keeps the destructor from removing it
// again.
void CSubtractDEMDlg::ReleaseResult() {
    for (auto& [id, result] : m_results) {
        const QString path = result->m_path;
        result.reset();  // closes the dataset
        kv::RemoveRasterFile(path);
        m_tempFiles.removeAll(path);
    }
    m_results.clear();
}

// Returns 1 with a new result shown, or 0 after reporting the failure; a result that cannot be
// loaded back returns 0 without a message.
int CSubtractDEMDlg::ComputeDifference(double tolerance, bool zoomToExtents) {
    // In this process's own folder: a difference left by a killed run goes at the next start.
    const QString path = NewProcessWorkPath(QStringLiteral("gtif"));
    if (path.isEmpty()) {
        KvMessageBox(QStringLiteral("Unable to save temporary file!"), MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    // The path is recorded before computing, so the destructor removes it even when the
    // computation fails.
    m_tempFiles << path;
    // Busy before anything lets events through: the buttons wait until the result is made.
    SetBusy(true);
    m_progress.SetPos(0);
    DemDifference d;
    QString unreadable, cause;
    {
        // A DEM that cannot be read is told here, once, with its cause.
        const kv::GdalFailureWatch watch;
        const kv::QuietReadFailures quiet;
        d = ComputeDemDifference(*m_pDemA, *m_pDemB, tolerance, path, &m_progress);
        cause = kv::ReadFailureText(watch);
        // Only on ReadFailed, each DEM with a dataset is read block by block; the first one that
        // fails is named. If A reads fine and B fails, unreadable is B's path, and B's own cause
        // replaces the watched one when it has text.
        for (CDEM* dem : {m_pDemA, m_pDemB}) {
            QString found;
            if (d.status == DemDifference::ReadFailed && unreadable.isEmpty() && dem->m_pDataset &&
                !kv::ReadEveryBlock(dem->m_pDataset, nullptr, &found)) {
                unreadable = dem->m_path;
                cause = found.isEmpty() ? cause : found;
            }
        }
    }
    SetBusy(false);
    // Only Done goes on to load the result; every other status is reported and returns 0.
    switch (d.status) {
        case DemDifference::Done:
            break;
        case DemDifference::DifferentResolution:
            KvMessageBox(QStringLiteral("Selected DEMs must have same gsd resolution!"),
                         MB_OK | MB_ICONEXCLAMATION);
            return 0;
        case DemDifference::NoOverlap:
            KvMessageBox(QStringLiteral("Selected DEMs must have an overlapping area!"),
                         MB_OK | MB_ICONEXCLAMATION);
            return 0;
        case DemDifference::CannotCreate:
        case DemDifference::WriteFailed:
            KvMessageBox(QStringLiteral("Unable to save temporary file!"), MB_OK | MB_ICONEXCLAMATION);
            return 0;
        case DemDifference::ReadFailed:
            if (unreadable.isEmpty()) {
                KvMessageBox(QStringLiteral("File reading error"), MB_OK | MB_ICONEXCLAMATION);
                PrintFailure(m_pDoc ? m_pDoc->m_pCad : nullptr, QStringLiteral("File reading error"), cause);
            } else {
                kv::ReportUnreadableRaster(unreadable, cause);
                PrintFailure(m_pDoc ? m_pDoc->m_pCad : nullptr, QStringLiteral("File reading error"),
                             kv::UnreadableRasterText(unreadable, cause));
            }
            return 0;
    }
    // The written GeoTIFF is read back as a DEM to be shown and sampled.
    std::unique_ptr<CDEM> result(LoadDemFromGeoTiff(path));
    if (!result) {
        return 0;
    }
    // A result without any value keeps whatever elevation range LoadDemFromGeoTiff gave it.
    if (d.HasValues()) {
        result->m_minElevation = d.minimum;
        result->m_maxElevation = d.maximum;
    }
    // The new id is one more than the largest id in use and at least 1000: with m_results empty it
    // is 1000, within the 1000 to 1999 range OnCadDrawImage accepts.
    int id = 999;
    for (const auto& entry : m_results) {
        id = std::max(id, entry.first);
    }
    result->m_imageDefId = id + 1;
    // The result on its image place in the preview; a result without any value draws nothing.
    CadDrawing* drawing = m_view.Drawing();
    if (d.HasValues()) {
        const double* gt = result->m_geoTransform;
        // The place spans Width by Height cells with its bottom-left corner at gt[0] and gt[3] +
        // Height * gt[5]; e.g. gt[3] = 500, 100 rows and gt[5] = -0.5 give a bottom edge at 450.
        result->m_imageEntity =
            CadAddImagePlace(drawing, result->m_imageDefId, result->Width(), result->Height(), gt[0],
                             gt[3] + result->Height() * gt[5], 0.0, 1.0 / gt[1]);
        if (result->m_imageEntity) {
            CadImagePutFile(result->m_imageEntity, result->m_name.toUtf8().constData());
        }
    }
    // The result moves into m_results under its image id, where OnCadDrawImage finds it.
    m_results.emplace(result->m_imageDefId, std::move(result));
    CadRegen(drawing);
    if (QWidget* window = m_view.Window()) {
        // OnTimer passes true and Update passes false, so the view zooms to the result only on the
        // first computation and keeps the user's zoom after an Update.
        if (zoomToExtents) {
            CadExecute(drawing, window, CAD_CMD_ZOOM_EXTENTS);
        }
        CadWndRedraw(window);
    }
    // Stored only on success, so an Update with the same value as a failed try computes again.
    m_dTolerance = tolerance;
    m_editMax.setText(DifferenceText(d.HasValues(), d.maximum));
    m_editMin.setText(DifferenceText(d.HasValues(), d.minimum));
    return 1;
}

// A negative or unparsable tolerance is reported; one equal to the current result's does nothing;
// otherwise the label and result are dropped before recomputing.
void CSubtractDEMDlg::OnBnClickedUpdate() {
    if (m_busy) {
        return;
    }
    double tolerance = 0.0;
    if (!ZQT_StringToDouble(m_editTolerance.text().left(64), &tolerance) || tolerance < 0.0) {
        KvMessageBox(QStringLiteral("Invalid tolerance value!"), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (tolerance == m_dTolerance) {
        return;
    }
    EraseLabel();
    ReleaseResult();
    ComputeDifference(tolerance, false);
}

// Copies the result's GeoTIFF; nothing happens while busy or without a result.
void CSubtractDEMDlg::OnBnClickedExport() {
    CDEM* result = Result();
    if (m_busy || !result) {
        return;
    }
    const QString target =
        ChooseOutputFile(QStringLiteral("DEM File (*.gtif)"), QStringLiteral("gtif"), {result->m_path});
    if (target.isEmpty()) {
        return;
    }
    // The copy is made beside the target and takes its place only when complete.
    const QString temporary = kv::TemporaryPathFor(target);
    // On a failed copy or move the partial temporary copy is removed before the message.
    if (!QFile::copy(result->m_path, temporary) || !kv::MoveIntoPlace(temporary, target)) {
        QFile::remove(temporary);
        KvMessageBox(QStringLiteral("Unable to save file!"), MB_OK | MB_ICONEXCLAMATION);
    }
}

// Waits for any running computation; releases the view and the result files before ending with
// IDOK.
void CSubtractDEMDlg::OnBnClickedClose() {
    if (m_busy) {
        return;
    }
    OnDestroy();
    ReleaseResult();
    EndDialog(IDOK);
}

void CSubtractDEMDlg::OnCancel() {
    // The computation holds the dialog's files while it runs.
    if (m_busy) {
        return;
    }
    OnDestroy();
    ReleaseResult();
    EndDialog(IDCANCEL);
}

// Returns 0 for ids outside 1000 to 1999, ids with no result, or a result without an image place
// or dataset; otherwise DrawDemImage paints the result in the place's rectangle.
int CSubtractDEMDlg::OnCadDrawImage(QPainter* dc, const CadWinRect* update, int imageId, int placeLeft,
                                    int placeBottom, int placeWidth, int placeHeight) {
    if (imageId < 1000 || imageId > 1999) {
        return 0;
    }
    const auto found = m_results.find(imageId);
    if (found == m_results.end()) {
        return 0;
    }
    CDEM& result = *found->second;
    if (!result.m_imageEntity || !result.m_pDataset) {
        return 0;
    }
    return DrawDemImage(m_view.Drawing(), result.m_imageEntity, result, result.m_display, dc, update,
                        placeLeft, placeBottom, placeWidth, placeHeight);
}

// With Shift held the status line is left as it was. Otherwise the status shows the coordinates,
// and over the result's place also the value there.
void CSubtractDEMDlg::OnCadMouseMove(int keyFlags, double x, double y) {
    if (keyFlags & CAD_KEY_SHIFT) {
        return;
    }
    QString status = QString::asprintf("%.3f, %.3f", x, y);
    CDEM* result = Result();
    CadEntity* place = result ? result->m_imageEntity : nullptr;
    if (place && !CadEntityGetDeleted(place) && x >= CadEntityGetLeft(place) &&
        x <= CadEntityGetRight(place) && y >= CadEntityGetBottom(place) && y <= CadEntityGetTop(place)) {
        // The cell under the cursor, read from the result itself: the picture on the screen holds
        // values resampled to its pixels, which at most zooms belong to no one cell.
        const double v = result->GetElevation(x, y);
        EraseLabel();
        // A no-data cell leaves the label erased and the status without a value.
        if (v != kNoData) {
            status = QString::asprintf("%.3lf, %.3lf, %.3lf", x, y, v);
            QWidget* window = m_view.Window();
            double left = 0, bottom = 0, right = 0, top = 0;
            // p is drawing units per screen pixel: a view 200 units high in a 400-pixel window
            // gives 0.5, so the label sits 10 and 20 pixels off the cursor and is 10 pixels high.
            // Without a usable window, the cell width stands in.
            const double p =
                window && window->height() > 0 && CadGetViewRect(window, &left, &bottom, &right, &top)
                    ? (top - bottom) / window->height()
                    : std::fabs(result->m_geoTransform[1]);
            // A value within the tolerance reads as no difference: with tolerance 0.05, v = -0.03
            // gives "No difference" and v = 0.2 gives "Difference Z: 0.200".
            const QString text = m_dTolerance >= std::abs(v) ? QStringLiteral("No difference")
                                                             : QString::asprintf("Difference Z: %.3lf", v);
            m_label = CadAddText(m_view.Drawing(), text.toUtf8().constData(), x + 10 * p, y + 20 * p, 0.0);
            if (m_label) {
                CadTextPutHeight(m_label, 10 * p);
                CadTextPutAlign(m_label, CAD_TA_LEFT_BOTTOM);
                CadTextPutAngle(m_label, 0.0);
            }
        }
        // The drawing is updated and pending events processed so the new label shows during the
        // move.
        CadUpdate(m_view.Drawing());
        ZQT_PumpMessages();
    }
    if (kv::MainWindowService* service = kv::GetMainWindowService()) {
        service->SetStatusText(status);
    }
}
