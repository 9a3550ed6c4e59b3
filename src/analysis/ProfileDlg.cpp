/*
 * Runs the profile dialog, which shows two hosted drawings: a graph of the DEM's elevation along
 * the profile command's line, and a plan view of the DEM with that line. OnInitDialog makes both
 * windows and routes the engine's events to them through m_events. It then samples and draws the
 * graph (UpdateProfile) and the plan (DrawPlanView), and only after that sets m_current, which
 * every event handler checks before drawing. Moving the mouse over the graph sets m_hoverDot to
 * the plan point at that distance along the line and repaints the plan, whose image handler draws
 * the DEM and the dot; the cursor handler draws the elevation readout. OnDestroy, reached from
 * done or the destructor, undoes the routing and the menu change once.
 */
#include "analysis/ProfileDlg.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "analysis/ProfileCommand.h"
#include "analysis/ProfileGraph.h"
#include "controls/DialogUnits.h"
#include "controls/KvIcons.h"
#include "document/KelvaroDoc.h"
#include "document/LayerFiles.h"
#include "platform/cad/Cad.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"
#include "raster/RasterIO.h"

namespace {

// Section of the user profile that holds the dialog's two settings, BreakOnNoDataValue and ZScale.
const char* const kSection = "Profile";

// Returns the layer of that name, adding it with a continuous line type when the drawing has none;
// an existing layer keeps its own colour and weight. Either way it is marked not deleted, so a
// layer deleted earlier is usable again. Null only when the add fails.
CadLayer* FindOrAddLayer(CadDrawing* drawing, const QString& name, int colour, int lineWeight) {
    const QByteArray utf8 = name.toUtf8();
    CadLayer* layer = CadGetLayerByName(drawing, utf8.constData());
    if (!layer) {
        layer = CadAddLayer(drawing, utf8.constData(), colour, CAD_LTYPE_CONTINUOUS, lineWeight);
    }
    if (layer) {
        CadLayerPutDeleted(layer, 0);
    }
    return layer;
}

// Empties the drawing: every entity erased, and the erased ones unlinked.
void EraseAll(CadDrawing* drawing) {
    // The loop only marks each entity; the purge after it does the unlinking, once every entity
    // has been visited.
    for (CadEntity* e = CadGetFirstEntity(drawing); e; e = CadGetNextEntity(drawing, e)) {
        CadEntityErase(e, 1);
    }
    CadPurge(drawing, CAD_PURGE_ENTITIES);
}

}  // namespace

CProfileDlg::CProfileDlg(QWidget* parent)
    : KvDialog(parent),
      m_hostProfile(this),
      m_hostPlan(this),
      m_frame(this),
      m_lblReference(QStringLiteral("Reference Z:"), this),
      m_editReference(this),
      m_lblZScale(QStringLiteral("Z Scale:"), this),
      m_editZScale(this),
      m_chkBreak(QStringLiteral("Break on 'no Data' values"), this),
      m_btnUpdate(QStringLiteral("Update"), this),
      m_btnExport(QStringLiteral("Export"), this),
      m_btnClose(QStringLiteral("Close"), this) {
    setWindowTitle(QStringLiteral("Profile"));
    setSizeGripEnabled(true);
    // Positions are in dialog units, turned into pixels by kv::DluRect; each control's id becomes
    // its object name.
    const struct {
        QWidget* widget;
        int id;
        QRect rect;
    } layout[] = {
        {&m_hostProfile, IDC_PROFILE_HOST, {7, 7, 392, 220}},
        {&m_hostPlan, IDC_PLAN_HOST, {405, 7, 221, 220}},
        {&m_frame, IDC_FRAME, {7, 232, 619, 28}},
        {&m_lblReference, IDC_REFERENCE_LABEL, {14, 242, 44, 8}},
        {&m_editReference, IDC_REFERENCE, {60, 239, 60, 14}},
        {&m_lblZScale, IDC_ZSCALE_LABEL, {130, 242, 30, 8}},
        {&m_editZScale, IDC_ZSCALE, {162, 239, 40, 14}},
        {&m_chkBreak, IDC_BREAK_ON_NO_DATA, {212, 240, 110, 12}},
        {&m_btnUpdate, IDC_UPDATE, {330, 238, 60, 16}},
        {&m_btnExport, IDC_EXPORT, {396, 238, 60, 16}},
        {&m_btnClose, IDC_CLOSE, {559, 238, 60, 16}},
    };
    for (const auto& item : layout) {
        item.widget->setGeometry(
            kv::DluRect(this, item.rect.x(), item.rect.y(), item.rect.width(), item.rect.height()));
        item.widget->setObjectName(QString::number(item.id));
    }
    resize(kv::DluSize(this, 633, 267));
    // The layout is recorded at the size it was drawn for; the dialog then opens at least at its
    // smallest size, with the windows' hosts at their final size before the windows are made.
    LayoutControls(true);
    setMinimumSize(kMinWidth, kMinHeight);
    LayoutControls(false);
    m_hostProfile.setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_hostPlan.setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    m_frame.setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    // Lowered so that the band's labels, fields and buttons, which lie over the frame, stay on top
    // of it.
    m_frame.lower();
    m_btnClose.setDefault(true);

    // Zooming is all the graph and the plan view offer on a right click.
    CadMenuClear(CAD_MENU_DEFAULT);
    CadMenuAdd(CAD_MENU_DEFAULT, "Zoom Extents", CAD_CMD_ZOOM_EXTENTS);
    CadMenuAdd(CAD_MENU_DEFAULT, "Zoom Window", CAD_CMD_ZOOM_WINDOW);
    CadMenuAdd(CAD_MENU_DEFAULT, "Zoom Previous", CAD_CMD_ZOOM_PREVIOUS);
    // Looked up now so the mouse handlers have a layer before any update; UpdateProfile looks it
    // up again after emptying the drawing.
    m_profileLayer = FindOrAddLayer(m_profile.Drawing(), QStringLiteral("Profile"), CAD_COLOR_GREEN, 30);

    // Only the graph answers the mouse and the cursor, and only the plan draws an image; the other
    // handlers stay unset and answer as the engine's defaults.
    m_profile.drawCursor = [this](QPainter* dc, int x, int y) { OnCadDrawCursor(dc, x, y); };
    m_profile.mouseMove = [this](int flags, double x, double y) { OnCadMouseMove(flags, x, y); };
    m_plan.drawImage = [this](QPainter* dc, const CadWinRect* update, int id, int left, int bottom, int w,
                              int h) { return OnCadDrawImage(dc, update, id, left, bottom, w, h); };

    connect(&m_btnUpdate, &QPushButton::clicked, this, [this] { OnBnClickedUpdate(); });
    connect(&m_chkBreak, &QCheckBox::clicked, this, [this] { OnBnClickedBreakOnNoData(); });
    connect(&m_btnExport, &QPushButton::clicked, this, [this] { OnBnClickedExport(); });
    connect(&m_btnClose, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });
}

CProfileDlg::~CProfileDlg() {
    // OnDestroy is guarded, so running it here after done has already run changes nothing.
    OnDestroy();
}

bool CProfileDlg::OnInitDialog() {
    LayoutControls(false);
    // The hosts got their final size in the constructor's layout, so the windows are made at that
    // size.
    m_profile.Create(&m_hostProfile);
    m_plan.Create(&m_hostPlan);
    m_btnClose.SetIcon(IDI_OK, IDI_OK_DISABLED);
    m_btnExport.SetIcon(IDI_EXPORT, IDI_EXPORT_DISABLED);
    m_btnUpdate.SetIcon(IDI_UPDATE, IDI_UPDATE_DISABLED);

    int breakOnNoData = 1;
    // Break on no data defaults to on when nothing is stored.
    ZQT_StringToBoolean(ZQT_GetUserProfileString(kSection, "BreakOnNoDataValue", "1"), &breakOnNoData);
    m_chkBreak.setChecked(breakOnNoData != 0);
    m_editZScale.setText(ZQT_GetUserProfileString(kSection, "ZScale", "1.0"));
    // Called for its check alone: a stored Z scale that is not a positive finite number becomes
    // 1.000 in the field before the first update reads it.
    ZScaleOfField();

    // Routing starts before the first drawing so the views' own procedures serve it; the handlers
    // still return early until m_current is set below.
    m_events.emplace(std::vector<HostedCadView*>{&m_profile, &m_plan});
    UpdateProfile(true);
    // Without a DEM, or when the plan cannot be laid out (no layer, or a pixel width of zero), the
    // dialog closes as cancelled.
    if (!ProfileState().dem || !DrawPlanView()) {
        EndDialog(IDCANCEL);
        return true;
    }
    // (0, 0) stands for no hover point, as OnCadMouseMove also resets it.
    m_hoverDot = Wml::Point2(0.0, 0.0);
    m_current = true;
    ProfileState().current = this;
    return true;
}

double CProfileDlg::ZScaleOfField() {
    double scale = 1.0;
    // Reads at most the first 256 characters. A value that does not parse, or is zero, negative,
    // NaN or infinite, is replaced by 1 and the field is rewritten as 1.000, so the field shows
    // the scale actually in use.
    if (!ZQT_StringToDouble(m_editZScale.text().left(256), &scale) || !(scale > 0.0) ||
        !std::isfinite(scale)) {
        scale = 1.0;
        m_editZScale.setText(QString::asprintf("%.3lf", scale));
    }
    return scale;
}

void CProfileDlg::UpdateProfile(bool zoomToExtents) {
    CadDrawing* drawing = m_profile.Drawing();
    if (!drawing) {
        return;
    }
    // Set while the drawing is rebuilt so the mouse-move and cursor handlers, which read the
    // graph, do nothing; every return path below clears it.
    m_updating = 1;
    QWidget* window = m_profile.Window();
    double left = 0.0, bottom = 0.0, right = 0.0, top = 0.0;
    // The view is read before the drawing is emptied; it is the view to keep when only the Z scale
    // changes.
    const bool haveView = window && CadGetViewRect(window, &left, &bottom, &right, &top);
    EraseAll(drawing);
    m_profileLayer = FindOrAddLayer(drawing, QStringLiteral("Profile"), CAD_COLOR_GREEN, 30);
    // Rules and labels go on layer 0 and the pieces on the Profile layer, so CutProfile, which
    // walks only the Profile layer, meets the curve and never a rule.
    CadSetCurLayerByName(drawing, "0");

    const ProfileCommandState& state = ProfileState();
    // Without a line of two vertices or a DEM, the graph stays empty.
    if (state.line.size() < 2 || !state.dem) {
        CadRegen(drawing);
        m_updating = 0;
        return;
    }
    // -9999 stands for no reference, both when the field does not parse and when the operator
    // types it; further down it is replaced by the lowest elevation.
    double reference = -9999.0;
    if (!ZQT_StringToDouble(m_editReference.text().left(256), &reference) || !std::isfinite(reference)) {
        reference = -9999.0;
    }
    const double zScale = ZScaleOfField();
    // The checked scale is stored for the next time the dialog opens.
    ZQT_WriteUserProfileString(QString::fromLatin1(kSection), QStringLiteral("ZScale"), m_editZScale.text());

    // One sample per DEM cell width along the line: the step is the absolute pixel width of the
    // geotransform.
    const ProfileSection section = SampleProfile(
        *state.dem, state.line, std::fabs(state.dem->m_geoTransform[1]), m_chkBreak.isChecked());
    if (section.stoppedAt) {
        // The graph shows what was read; the operator is told where it ends and why.
        const QString cause = QStringLiteral("%1; the profile stops at %2 along the line")
                                  .arg(section.readFailure, QString::asprintf("%.3lf", *section.stoppedAt));
        // The box once in the command, the command line at every profile that stops.
        kv::ReportUnreadableRaster(state.dem->m_path, cause);
        // The DEM's drawing's command line gets the message only when the DEM is shown in a
        // drawing.
        if (state.dem->m_imageEntity) {
            PrintToCommandLine(CadEntityGetDrawing(state.dem->m_imageEntity),
                               kv::UnreadableRasterText(state.dem->m_path, cause));
        }
    }
    if (!section.empty) {
        // With no reference, the lowest sampled elevation becomes the reference and is written
        // back into the field; for example, samples from 812.4 to 950.0 make the field read
        // 812.400.
        if (reference == -9999.0) {
            reference = section.minElevation;
            m_editReference.setText(QString::asprintf("%.3lf", reference));
        }
        m_referenceZ = reference;
        DrawProfileGraph(drawing, m_profileLayer, section, reference, zScale);
        CadRegen(drawing);
        if (window) {
            if (zoomToExtents || !haveView) {
                CadExecute(drawing, window, CAD_CMD_ZOOM_EXTENTS);
            } else {
                // Only the vertical scale changes: the view keeps its width, and so its scale,
                // and follows the graph's heights at its middle.
                const double middle = (bottom + top) / 2.0 * (zScale / m_zScale);
                const double half = (top - bottom) / 2.0;
                CadViewRect(window, left, middle - half, right, middle + half);
            }
        }
        // Recorded only when a graph was drawn, so the next rescale divides by the scale that
        // graph was drawn at.
        m_zScale = zScale;
    } else {
        CadRegen(drawing);
    }
    m_updating = 0;
}

int CProfileDlg::DrawPlanView() {
    const ProfileCommandState& state = ProfileState();
    CDEM* dem = state.dem;
    CadDrawing* plan = m_plan.Drawing();
    if (!dem) {
        return 0;
    }
    // The DEM's file name in lower case names both its layer and the image place's file.
    const QString name = QFileInfo(dem->m_path.toLower()).fileName();
    const int width = dem->Width();
    const int height = dem->Height();
    const double* gt = dem->m_geoTransform;
    CadLayer* demLayer = FindOrAddLayer(plan, name, CAD_COLOR_FOREGROUND, CAD_LWEIGHT_DEFAULT);
    // A pixel width of zero would make the scale passed below infinite, so the plan is not drawn.
    if (!demLayer || !(gt[1] != 0.0)) {
        return 0;
    }
    CadSetCurLayer(plan, demLayer);
    // The place starts at the left edge gt[0]; its bottom is the top edge gt[3] plus height rows
    // of gt[5]. Example: a top of 5000, 200 rows and a gt[5] of -10 give a bottom of 3000.
    m_planPlace = CadAddImagePlace(plan, kPlanImageId, width, height, gt[0], gt[3] + height * gt[5], 0.0,
                                   1.0 / std::fabs(gt[1]));
    if (m_planPlace) {
        CadEntityPutLayerID(m_planPlace, CadLayerGetID(demLayer));
        CadImagePutFile(m_planPlace, name.toUtf8().constData());
    }

    CadLayer* lineLayer = FindOrAddLayer(plan, QStringLiteral("ProfileDem"), CAD_COLOR_FOREGROUND, 30);
    // The line's layer is passed as the top layer, so the line is ordered above the DEM's layer.
    OrderLayers(plan, lineLayer);
    CadSetCurLayer(plan, lineLayer);
    // The vertex buffer is shared by every polyline added, DrawProfileGraph's included, so it is
    // cleared before and after.
    CadClearVertices();
    for (const Wml::Point3& v : state.line) {
        CadAddVertex(v.X(), v.Y(), 0.0);
    }
    CadEntity* polyline = CadAddPolyline(plan, 0, 0);
    CadClearVertices();
    if (polyline) {
        CadEntityPutLayerID(polyline, CadLayerGetID(lineLayer));
    }
    CadRegen(plan);
    CadRegen(plan);
    if (QWidget* window = m_plan.Window()) {
        if (polyline) {
            const double l = CadEntityGetLeft(polyline), r = CadEntityGetRight(polyline);
            const double t = CadEntityGetTop(polyline), b = CadEntityGetBottom(polyline);
            const double dx = (r - l) * 0.2, dy = (t - b) * 0.2;
            CadViewRect(window, l - dx, b - dy, r + dx, t + dy);
        } else {
            // Without the line, the whole plan, DEM included, is shown.
            CadExecute(plan, window, CAD_CMD_ZOOM_EXTENTS);
        }
    }
    // Returns 1 even when the place or the line could not be added; only a missing DEM, a missing
    // layer or a zero pixel width make the dialog close.
    return 1;
}

void CProfileDlg::OrderLayers(CadDrawing* drawing, CadLayer* top) {
    SetCadLayerOrder(drawing, top);
}

int CProfileDlg::OnCadDrawImage(QPainter* dc, const CadWinRect* update, int imageId, int placeLeft,
                                int placeBottom, int placeWidth, int placeHeight) {
    CDEM* dem = ProfileState().dem;
    // Nothing is drawn before the dialog is current, without a DEM shown in the project, or for an
    // image id outside 1000 to 1999; 0 then reports the image as not drawn.
    if (!m_current || !dem || !dem->m_imageEntity || imageId < 1000 || imageId > 1999) {
        return 0;
    }
    // Drawn through the dialog's own cache, so drawing the plan here leaves the cache that feeds
    // the project window alone.
    const int drawn = DrawDemImage(m_plan.Drawing(), m_planPlace, *dem, m_planCache, dc, update, placeLeft,
                                   placeBottom, placeWidth, placeHeight);
    QWidget* window = m_plan.Window();
    int x = 0, y = 0;
    // The hover dot, a white circle of radius 5 pixels, is drawn over the picture only when its
    // model point falls inside the window.
    if (window && CadCoordModelToWin(window, m_hoverDot.X(), m_hoverDot.Y(), &x, &y) &&
        window->rect().contains(x, y)) {
        dc->save();
        dc->setRenderHint(QPainter::Antialiasing);
        dc->setPen(QPen(Qt::black, 1));
        dc->setBrush(Qt::white);
        dc->drawEllipse(QPoint(x, y), 5, 5);
        dc->restore();
    }
    return drawn;
}

void CProfileDlg::OnCadMouseMove(int keyFlags, double x, double) {
    // Holding Shift keeps the dot where it is, as it also hides the readout in OnCadDrawCursor;
    // during a rebuild the graph cannot be read.
    if (!m_current || m_updating || (keyFlags & CAD_KEY_SHIFT)) {
        return;
    }
    double left = 0.0, bottom = 0.0, right = 0.0, top = 0.0;
    // In the graph, x is the distance along the line, so only the view's top and bottom are needed
    // to cut the curve at that distance.
    CadGetViewRect(m_profile.Window(), &left, &bottom, &right, &top);
    m_hoverDot = Wml::Point2(0.0, 0.0);
    // The dot follows only while the mouse is over a stretch of the curve; over a gap or beyond
    // the ends it goes back to (0, 0).
    if (CutProfile(m_profileLayer, x, top, bottom)) {
        m_hoverDot = PointAtDistance(ProfileState().line, x).value_or(Wml::Point2(0.0, 0.0));
    }
    if (QWidget* plan = m_plan.Window()) {
        // Repainting the plan makes OnCadDrawImage draw the dot at its new place.
        CadWndRedraw(plan);
    }
}

void CProfileDlg::OnCadDrawCursor(QPainter* dc, int x, int y) {
    QWidget* window = m_profile.Window();
    if (!m_current || m_updating || !window || !dc || (CadGetKeyFlags() & CAD_KEY_SHIFT)) {
        return;
    }
    double mx = 0.0, my = 0.0;
    double left = 0.0, bottom = 0.0, right = 0.0, top = 0.0;
    // The cursor's model x is the distance along the line; the view's height bounds the vertical
    // that CutProfile tests.
    if (!CadCoordWinToModel(window, x, y, &mx, &my) ||
        !CadGetViewRect(window, &left, &bottom, &right, &top)) {
        return;
    }
    const std::optional<Wml::Point2> cut = CutProfile(m_profileLayer, mx, top, bottom);
    int cx = 0, cy = 0;
    if (!cut || !CadCoordModelToWin(window, cut->X(), cut->Y(), &cx, &cy)) {
        return;
    }
    // The readout comes from the curve's height at the cut, not from the cursor's y.
    const ProfileReadout readout = ReadoutAt(cut->Y(), m_zScale, m_referenceZ);
    dc->save();
    dc->setPen(QPen(QColor(200, 200, 200), 3, Qt::SolidLine));
    // A grey cross at the cursor's x and the curve's height, so it sits on the curve whatever the
    // cursor's height.
    dc->drawLine(x - 5, cy - 5, x + 5, cy + 5);
    dc->drawLine(x - 5, cy + 5, x + 5, cy - 5);
    QFont font(QStringLiteral("Curier New"));
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    font.setStyleStrategy(QFont::PreferAntialias);
    dc->setFont(font);
    // The relative height goes below right of the cursor, in red below the reference and green
    // otherwise; the absolute height goes above right, in white.
    dc->setPen(readout.below ? QColor(255, 50, 50) : QColor(50, 255, 50));
    dc->drawText(QPoint(x + 20, y + 20), readout.relative);
    dc->setPen(Qt::white);
    dc->drawText(QPoint(x + 20, y - 10), readout.absolute);
    dc->restore();
}

void CProfileDlg::LayoutControls(bool record) {
    QWidget* const controls[] = {&m_hostProfile,   &m_hostPlan,  &m_frame,      &m_lblReference,
                                 &m_editReference, &m_lblZScale, &m_editZScale, &m_chkBreak,
                                 &m_btnUpdate,     &m_btnExport, &m_btnClose};
    // Recording stores the dialog's size and every control's rectangle. Later calls place each
    // control from its recorded rectangle plus how far the dialog has grown since, never from its
    // current rectangle, so repeated resizes do not add up.
    if (record) {
        m_recordedClient = size();
        for (QWidget* control : controls) {
            m_recorded[control] = control->geometry();
        }
        return;
    }
    // Before a recording there is nothing to place from.
    if (m_recorded.empty()) {
        return;
    }
    // Example: 100 pixels wider and 50 taller than recorded. The plan host grows by 100 and 50,
    // the graph host grows 50 in height, and the frame moves down 50 and widens by 100. Close
    // moves 100 right and 50 down, and the other band controls move down 50.
    const int dw = width() - m_recordedClient.width();
    const int dh = height() - m_recordedClient.height();
    for (QWidget* control : controls) {
        QRect r = m_recorded[control];
        if (control == &m_hostProfile) {
            r.setHeight(r.height() + dh);  // keeps its width, grows down to the band
        } else if (control == &m_hostPlan) {
            r.setSize(r.size() + QSize(dw, dh));  // takes all the added width and height
        } else if (control == &m_frame) {
            r.translate(0, dh);
            r.setWidth(r.width() + dw);
        } else if (control == &m_btnClose) {
            r.translate(dw, dh);  // keeps its margins to the bottom-right corner
        } else {
            r.translate(0, dh);  // the band's controls keep their bottom margin
        }
        control->setGeometry(r);
    }
    update();
}

void CProfileDlg::resizeEvent(QResizeEvent* event) {
    KvDialog::resizeEvent(event);
    LayoutControls(false);
}

void CProfileDlg::OnBnClickedUpdate() {
    // false keeps the graph's current view, rescaled only in height.
    UpdateProfile(false);
}

void CProfileDlg::OnBnClickedBreakOnNoData() {
    // The setting is stored at once, then the line is sampled again with the view kept.
    ZQT_WriteUserProfileString(QString::fromLatin1(kSection), QStringLiteral("BreakOnNoDataValue"),
                               QString::number(m_chkBreak.isChecked() ? 1 : 0));
    UpdateProfile(false);
}

void CProfileDlg::OnBnClickedExport() {
    // The drawing converter writes DXF only.
    const QString path = ChooseOutputFile(QStringLiteral("DXF File (*.dxf)"), QStringLiteral("dxf"));
    if (path.isEmpty()) {
        return;
    }
    // The drawing is first saved in the engine's own format to a work file, which the converter
    // then turns into the chosen DXF file.
    const QString drawing = NewWorkDrawingPath();
    const bool saved = !drawing.isEmpty() &&
                       CadFileSaveAs(m_profile.Drawing(), 0, drawing.toUtf8().constData()) &&
                       RunDrawingConverter(drawing, path, QStringLiteral("Save..."));
    // The work file is removed whether or not the save and the conversion succeeded.
    QFile::remove(drawing);
    // Any failed step, including getting no work path, gives the one message.
    if (!saved) {
        KvMessageBox(QStringLiteral("Unable to save file!"), MB_OK | MB_ICONEXCLAMATION);
    }
}

void CProfileDlg::OnBnClickedClose() {
    EndDialog(IDOK);
}

void CProfileDlg::done(int result) {
    // OnDestroy runs before the base class ends the dialog, so the routing and the windows are
    // gone first.
    OnDestroy();
    KvDialog::done(result);
}

void CProfileDlg::OnDestroy() {
    // Runs from both done and the destructor; only the first call acts.
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    m_current = false;
    // The command's pointer is cleared only while it still points at this dialog.
    if (ProfileState().current == this) {
        ProfileState().current = nullptr;
    }
    // Routing is reset first, giving the events back to the project's procedures, then both
    // windows are destroyed; the drawings remain until the views themselves are destroyed.
    m_events.reset();
    m_profile.Destroy();
    m_plan.Destroy();
    // The constructor cleared the engine's default menu to hold only the zoom entries; the
    // document's context menus are filled again on leaving.
    CKelvaroDoc::FillContextMenus();
}
