/*
 * Runs the interactive DEM editing commands: hole, close gaps, erode, offset, patch and flood
 * fill. Each command starts through StartCommand, which refuses when the project has no DEM. A
 * CommandEnd object then resets the prompt, the command id and the collected area on every return
 * path. Areas come either from an existing closed polyline or from clicked vertices, gathered into
 * a namespace-level vector that the matching Draw callback reads for its rubber band.
 * RunDemAreaEdit, or FillAt for flood fill, runs the edit worker over every editable DEM and saves
 * undo data for each edited window into one DemUndoRound. That round is pushed as a single undo
 * step, or reverted when any record fails.
 */
#include "demtools/DemEditCommands.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <map>
#include <memory>

#include "controls/GenericSelectionDlg.h"
#include "controls/SingleProgressDlg.h"
#include "demtools/DemEditWorkers.h"
#include "demtools/DemPatch.h"
#include "document/KelvaroDoc.h"
#include "document/undo/DemUndoRound.h"
#include "platform/cad/Cad.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/CadCommandIds.h"
#include "platform/ui/CloseGuard.h"
#include "platform/ui/Interaction.h"
#include "platform/ui/MainWindowService.h"
#include "raster/DEM.h"

namespace {

// The area each command is collecting, read by its rubber band.
std::vector<Wml::Point3> g_holeArea, g_gapsArea, g_offsetArea, g_erodeArea, g_patchArea;
// The offset of the last run of the offset command.
double g_offset = 0.0;

// The start every command shares: the project, the active command and the "No DEM loaded"
// refusal. Null when the command must not go on.
CKelvaroDoc* StartCommand(CadDrawing* drawing, int id, std::vector<Wml::Point3>* area) {
    CKelvaroDoc* doc = FindDocByCad(drawing);
    if (!doc) {
        return nullptr;
    }
    if (area) {
        area->clear();
    }
    // The command id is set and idle processing run before the DEM check; on refusal both are
    // undone before the message is shown.
    ActiveCadCommandId = id;
    RunIdle();
    if (doc->m_DEMs.empty()) {
        ActiveCadCommandId = 0;
        RunIdle();
        SetDocCommandPrompt(drawing, QString());
        CadCmdPrompt(drawing, "No DEM loaded", "");
        return nullptr;
    }
    return doc;
}

const char* const kAreaPrompts[3] = {"Pick first area vertex (right click to terminate)",
                                     "Pick second area vertex",
                                     "Pick next area vertex (right click to confirm)"};

// Asks for one area in the chosen way (100 existing, 101 drawn).
AreaResult CollectArea(CadDrawing* drawing, CKelvaroDoc* doc, int choice, bool offsetPrompts,
                       std::vector<Wml::Point3>& area) {
    // Only the prompt text differs between offset and the repeating commands; picking appends to
    // area, which the callers have already cleared.
    if (choice == CGenericSelectionDlg::IDC_LEFT) {
        return PickExistingArea(drawing,
                                offsetPrompts
                                    ? QStringLiteral("Select existing area")
                                    : QStringLiteral("Select existing area (right click to terminate)"),
                                area);
    }
    if (choice == CGenericSelectionDlg::IDC_MIDDLE) {
        // The document's own vertex list is cleared before drawing; the new vertices go only into
        // area.
        doc->m_AreaVertices.clear();
        return DrawNewArea(drawing, offsetPrompts ? kAreaVertexPrompts : kAreaPrompts, area);
    }
    // Any other choice returns Empty, which ends the caller's command.
    return AreaResult::Empty;
}

// The repeating area commands: one dialog, then areas in the chosen way until the operator stops.
void RunRepeatingAreaCommand(CadDrawing* drawing, int id, const char* title, std::vector<Wml::Point3>& area,
                             const DemAreaWorker& worker, bool regenerate) {
    CKelvaroDoc* doc = StartCommand(drawing, id, &area);
    if (!doc) {
        return;
    }
    // CommandEnd runs on every return below, clearing the area the rubber band reads and resetting
    // the command id.
    CommandEnd end(drawing, &area);
    int choice = 0;
    for (;;) {
        Prompt(drawing, QString());
        area.clear();
        // The dialog is shown only on the first pass; later passes reuse the same way of
        // collecting, so the operator edits area after area until picking or drawing stops.
        if (choice == 0) {
            choice = AskAreaChoice(doc, QString::fromUtf8(title), QStringLiteral("Exit"), 0);
            if (choice == IDCANCEL) {
                return;
            }
        }
        const AreaResult result = CollectArea(drawing, doc, choice, false, area);
        if (result != AreaResult::Area) {
            // The extra regeneration at the end is skipped when picking an existing polyline ended
            // with no entity; Empty and Cancelled results still regenerate for the commands that
            // ask for it.
            end.regenerate = regenerate && result != AreaResult::End;
            return;
        }
        RunDemAreaEdit(drawing, doc, area, worker, regenerate);
    }
}

}  // namespace

// Prompt sets are indexed by how many vertices are already collected, capped at the third entry.
const char* const kPickAreaPrompts[3] = {"Pick first area vertex", "Pick next area vertex",
                                         "Pick next area vertex (right click to end)"};
const char* const kAreaVertexPrompts[3] = {"Pick first area vertex", "Pick second area vertex",
                                           "Pick next area vertex (right click to end)"};

// Appends the vertices of a picked closed polyline to area without clearing it. Returns End when
// the pick gives no entity, Empty when no vertex could be read, and Area otherwise.
AreaResult PickExistingArea(CadDrawing* drawing, const QString& prompt, std::vector<Wml::Point3>& area) {
    CadEntity* entity = PickAreaPolyline(drawing, prompt);
    if (!entity) {
        return AreaResult::End;
    }
    const std::vector<Wml::Point3> vertices = DrawingPolylineVertices(entity);
    area.insert(area.end(), vertices.begin(), vertices.end());
    return area.empty() ? AreaResult::Empty : AreaResult::Area;
}

// Shows the three-button area dialog, parented to the main window when the service exists, and
// returns DoModal's result; callers treat IDCANCEL as leaving the command.
int AskAreaChoice(CKelvaroDoc* doc, const QString& title, const QString& thirdCaption, int rightButtonFlag) {
    CGenericSelectionDlg dialog(
        doc, rightButtonFlag,
        kv::GetMainWindowService() ? kv::GetMainWindowService()->MainWindow() : nullptr);
    dialog.m_strTitle = title;
    dialog.m_strLeftCaption = QStringLiteral("Select existing area");
    dialog.m_strMiddleCaption = QStringLiteral("Draw new area");
    dialog.m_strRightCaption = thirdCaption;
    return dialog.DoModal();
}

// Runs however a command returns, so the prompt is cleared, the shared area emptied and the
// command id reset in one place; regenerate is set only by the repeating area commands.
CommandEnd::~CommandEnd() {
    Prompt(m_drawing, QString());
    if (m_area) {
        m_area->clear();
    }
    ActiveCadCommandId = 0;
    RunIdle();
    if (regenerate) {
        CadRegen(m_drawing);
    }
}

// Rubber band for an area being collected: the collected vertices, then the cursor point, then
// back to the first vertex once two are collected. With one vertex it draws a single segment to
// the cursor; with two, a closed triangle through the cursor. Nothing is drawn before the first
// pick.
void DrawArea(const std::vector<Wml::Point3>& area, double x, double y, double z) {
    if (area.empty()) {
        return;
    }
    for (const Wml::Point3& p : area) {
        CadDrawAddVertex(p.X(), p.Y(), p.Z());
    }
    CadDrawAddVertex(x, y, z);
    if (area.size() >= 2) {
        CadDrawAddVertex(area[0].X(), area[0].Y(), area[0].Z());
    }
    CadDrawPolyline(0);
}

AreaResult DrawNewArea(CadDrawing* drawing, const char* const prompts[3], std::vector<Wml::Point3>& area) {
    for (;;) {
        // The prompt index is min(count, 2): first vertex, second vertex, then the same
        // next-vertex prompt for every later one.
        Prompt(drawing, prompts[std::min<size_t>(area.size(), 2)]);
        switch (CadCmdUserInput(drawing)) {
            case CAD_INPUT_POINT: {
                double x = 0.0, y = 0.0, z = 0.0;
                CadCmdGetInputPoint(drawing, &x, &y, &z);
                area.emplace_back(x, y, z);
                break;
            }
            // Finishing with one or two points still returns Area; RunDemAreaEdit then drops
            // outlines with fewer than three vertices.
            case CAD_INPUT_FINISH:
                return area.empty() ? AreaResult::Empty : AreaResult::Area;
            // Typed text is ignored and the vertex prompt shown again.
            case CAD_INPUT_TEXT:
                break;
            default:
                return AreaResult::Cancelled;
        }
    }
}

std::vector<Wml::Point3> DrawingPolylineVertices(CadEntity* polyline) {
    std::vector<Wml::Point3> vertices;
    const int count = CadPlineGetNumVers(polyline);
    // A negative count reserves nothing, and the loop below does not run.
    vertices.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        double x = 0.0, y = 0.0, z = 0.0;
        // Vertices that cannot be read are skipped, so the result may be shorter than count.
        if (CadPlineGetVer(polyline, i, &x, &y, &z)) {
            vertices.emplace_back(x, y, z);
        }
    }
    return vertices;
}

CadEntity* PickAreaPolyline(CadDrawing* drawing, const QString& prompt) {
    Prompt(drawing, prompt);
    for (;;) {
        CadEntity* entity = CadCmdUserGetEntity(drawing);
        if (!entity) {
            return nullptr;
        }
        // Entities that are selected, not polylines, open or hidden are ignored and another pick
        // is asked for, with the prompt left as it was.
        if (!CadEntityGetSelected(entity) && CadEntityGetType(entity) == CAD_ENT_POLYLINE &&
            CadPlineGetClosed(entity) && CadEntityGetVisible(entity)) {
            Prompt(drawing, QString());
            return entity;
        }
    }
}

int ShowPrepareDemGrid(CDEM& dem, KvProgressDialog& progress) {
    // A grid already in memory is prepared without showing progress; otherwise the progress dialog
    // is shown for the load. A zero result makes the callers skip the DEM.
    if (!dem.m_grid.empty()) {
        return PrepareDemGrid(dem, nullptr);
    }
    progress.SetCaption(QStringLiteral("Preparing DEM to edit..."));
    progress.show();
    const int loaded = PrepareDemGrid(dem, &progress);
    progress.hide();
    return loaded;
}

int KeepUndoRecord(DemUndoRound& round, const CUndoDEM& record) {
    // Once a record has failed, later records of the round are not kept: their file is deleted and
    // 0 tells the worker not to change that window.
    if (round.IsIncomplete()) {
        record.DeleteFile();
        return 0;
    }
    if (round.Add(record)) {
        return 1;
    }
    // The run stops here: its windows are left as they were and the operator is told once.
    round.MarkIncomplete();
    const QString text = QStringLiteral("Unable to create undo data");
    KvMessageBox(text, MB_OK | MB_ICONERROR);
    // The failure details go to the command prompt only when the record knows its document.
    if (record.m_pDoc) {
        PromptFailure(record.m_pDoc->m_pCad, text, record.Failure());
    }
    return 0;
}

DemEditRecorder UndoRecorder(CKelvaroDoc* doc, KvProgressDialog& progress, DemUndoRound& round) {
    // The lambda holds progress and round by reference, so both must outlive every call;
    // RunDemAreaEdit declares them before the recorder and runs the whole edit in their scope.
    return [doc, &progress, &round](CDEM& dem, const DemEditWindow& edit) {
        if (round.IsIncomplete()) {
            return 0;
        }
        progress.SetCaption(QStringLiteral("Generate UNDO..."));
        progress.show();
        const CUndoDEM record(&dem, doc, edit.window.size(), edit.cells, edit.window.tl(), edit.contour,
                              &progress, edit.fewCells);
        progress.hide();
        // A window whose cells could not be saved is not changed.
        return KeepUndoRecord(round, record);
    };
}

// Keeps DEMs whose image entity exists, is not deleted and is visible, and whose layer exists, is
// visible and is unlocked; order follows the document's DEM map.
std::vector<CDEM*> EditableDems(CKelvaroDoc& doc) {
    std::vector<CDEM*> dems;
    for (const auto& [name, dem] : doc.m_DEMs) {
        CadEntity* entity = dem ? dem->m_imageEntity : nullptr;
        if (!entity || CadEntityGetDeleted(entity) || !CadEntityGetVisible(entity)) {
            continue;
        }
        CadLayer* layer = CadGetLayerByID(doc.m_pCad, CadEntityGetLayerID(entity));
        if (!layer || !CadLayerGetVisible(layer) || CadLayerGetLock(layer)) {
            continue;
        }
        dems.push_back(dem);
    }
    return dems;
}

// Returns 1 only when a complete, non-empty round is pushed as one undo step; a null doc, a failed
// round or an empty round gives 0.
int PushEditRound(CKelvaroDoc* doc, DemUndoRound& round) {
    if (!doc) {
        return 0;
    }
    if (round.IsIncomplete()) {
        // The windows written before the one that could not be recorded are taken back, so
        // that the DEMs are as they were before the run.
        round.Revert(nullptr, [doc](uint64_t serial) { return DemBySerial(*doc, serial); });
        return 0;
    }
    // An area that touched no cell adds no undo step.
    if (round.IsEmpty()) {
        return 0;
    }
    doc->PushDemUndoRound(round);
    return 1;
}

int RunDemAreaEdit(CadDrawing* drawing, CKelvaroDoc* doc, std::vector<Wml::Point3>& area,
                   const DemAreaWorker& worker, bool regenerate) {
    // Only X and Y of the area are kept; the clicked Z values do not shape the outline.
    std::vector<Wml::Point2> outline;
    for (const Wml::Point3& p : area) {
        outline.emplace_back(p.X(), p.Y());
    }
    // Emptying the shared area here stops the rubber band from drawing it while the edit runs and
    // readies it for the next area.
    area.clear();
    if (outline.size() < 3 || !doc) {
        return 0;
    }
    const std::vector<CDEM*> dems = EditableDems(*doc);
    if (dems.empty()) {
        return 0;
    }
    const CPgon worldArea(outline.data(), int(outline.size()));
    // Undo and Redo wait while a grid is being rewritten: the command stays active and the
    // program busy for the whole run.
    kv::BusyScope busy;
    CSingleProgressDlg progress(kv::GetMainWindowService() ? kv::GetMainWindowService()->MainWindow()
                                                           : nullptr);
    progress.Create();
    DemUndoRound round;
    const DemEditRecorder recorder = UndoRecorder(doc, progress, round);
    int written = 0;
    // DEMs are edited one after another; once an undo record fails the rest are not touched, and
    // PushEditRound then reverts the ones already written.
    for (CDEM* dem : dems) {
        if (round.IsIncomplete()) {
            break;
        }
        // DEMs the outline does not overlap are skipped before their grid is loaded.
        if (ClipDemArea(*dem, worldArea).empty()) {
            continue;
        }
        if (!ShowPrepareDemGrid(*dem, progress)) {
            continue;
        }
        // written sums what each worker returns across all DEMs.
        written += worker(*dem, worldArea, &progress, recorder);
    }
    PushEditRound(doc, round);
    CadWndRedraw(CadGetWindow(drawing));
    if (regenerate) {
        CadRegen(drawing);
    }
    return written;
}

// Hole and erode regenerate the drawing after each area; close gaps and offset only redraw the
// window.
void CmdDemHole(CadDrawing* drawing) {
    RunRepeatingAreaCommand(
        drawing, CMD_DEMHOLE, "Hole area selection", g_holeArea,
        [](CDEM& dem, const CPgon& area, ProgressSink* p, const DemEditRecorder& r) {
            return MakeDemHole(dem, area, p, r);
        },
        true);
}

void CmdDemGridGaps(CadDrawing* drawing) {
    RunRepeatingAreaCommand(
        drawing, CMD_DEMGRIDGAPS, "Close gaps area selection", g_gapsArea,
        [](CDEM& dem, const CPgon& area, ProgressSink* p, const DemEditRecorder& r) {
            return CloseDemGaps(dem, area, p, r);
        },
        false);
}

void CmdDemErode(CadDrawing* drawing) {
    RunRepeatingAreaCommand(
        drawing, CMD_DEMERODE, "Erode area selection", g_erodeArea,
        [](CDEM& dem, const CPgon& area, ProgressSink* p, const DemEditRecorder& r) {
            return ErodeDem(dem, area, p, r);
        },
        true);
}

void CmdDemOffset(CadDrawing* drawing) {
    CKelvaroDoc* doc = StartCommand(drawing, CMD_DEMOFFSET, &g_offsetArea);
    if (!doc) {
        return;
    }
    CommandEnd end(drawing, &g_offsetArea);
    for (;;) {
        // Only typed text leaves this loop; points and other input ask for the offset again, and
        // cancelling ends the command.
        Prompt(drawing, QStringLiteral("Insert the elevation offset"));
        const int input = CadCmdUserInput(drawing);
        if (input == CAD_INPUT_CANCEL) {
            return;
        }
        if (input == CAD_INPUT_TEXT) {
            break;
        }
    }
    char text[CAD_INPUT_STR_SIZE] = {};
    CadCmdGetInputStr(drawing, text, sizeof text);
    // Text that is no number is refused like 0: an offset from an earlier run is never reused
    // without the operator seeing it.
    double offset = 0.0;
    if (!ZQT_StringToDouble(QString::fromUtf8(text), &offset) || offset == 0.0) {
        KvMessageBox(QStringLiteral("Offset is not valid"), MB_OK);
        return;
    }
    // The offset is kept in g_offset and then copied into the worker by value.
    g_offset = offset;
    // Unlike the repeating commands, offset edits a single area per run.
    const int choice = AskAreaChoice(doc, QStringLiteral("Offset area selection"), QStringLiteral("Exit"), 0);
    if (choice == IDCANCEL) {
        return;
    }
    g_offsetArea.clear();
    if (CollectArea(drawing, doc, choice, true, g_offsetArea) != AreaResult::Area) {
        return;
    }
    const double value = g_offset;
    RunDemAreaEdit(
        drawing, doc, g_offsetArea,
        [value](CDEM& dem, const CPgon& area, ProgressSink* p, const DemEditRecorder& r) {
            return OffsetDemArea(dem, area, value, p, r);
        },
        false);
}

void CmdDemPatchIt(CadDrawing* drawing) {
    CKelvaroDoc* doc = StartCommand(drawing, CMD_DEMPATCHIT, &g_patchArea);
    if (!doc) {
        return;
    }
    CommandEnd end(drawing, &g_patchArea);
    double elevation = kNoData;
    bool constrained = false;
    Wml::Point3 constraint;
    // A constraint elevation, or a left click to go without one. Text that is no number asks again.
    for (bool asking = true; asking;) {
        Prompt(drawing, QStringLiteral("Insert the constraint elevation for patch. Left click to skip"));
        switch (CadCmdUserInput(drawing)) {
            // A point here only skips the constraint; its position is not used.
            case CAD_INPUT_POINT:
                asking = false;
                break;
            case CAD_INPUT_TEXT: {
                char text[CAD_INPUT_STR_SIZE] = {};
                CadCmdGetInputStr(drawing, text, sizeof text);
                if (ZQT_StringToDouble(QString::fromUtf8(text), &elevation)) {
                    constrained = true;
                    asking = false;
                }
                break;
            }
            default:
                return;
        }
    }
    while (constrained) {
        Prompt(drawing, QStringLiteral("Pick the constraint point"));
        const int input = CadCmdUserInput(drawing);
        if (input == CAD_INPUT_POINT) {
            double x = 0.0, y = 0.0, z = 0.0;
            CadCmdGetInputPoint(drawing, &x, &y, &z);
            // The constraint takes the typed elevation as its Z; the Z of the clicked point is
            // dropped.
            constraint = Wml::Point3(x, y, elevation);
            break;
        }
        // Finishing instead of picking a point ends the command without an edit.
        if (input == CAD_INPUT_FINISH) {
            return;
        }
    }
    // Patch areas can only be drawn, not picked from existing polylines.
    if (DrawNewArea(drawing, kPickAreaPrompts, g_patchArea) != AreaResult::Area) {
        return;
    }
    // The pointer refers to the local constraint, which lives until RunDemAreaEdit has returned.
    const Wml::Point3* point = constrained ? &constraint : nullptr;
    RunDemAreaEdit(
        drawing, doc, g_patchArea,
        [point](CDEM& dem, const CPgon& area, ProgressSink* p, const DemEditRecorder& r) {
            return PatchDem(dem, area, point, p, r);
        },
        false);
}

// Each draw callback feeds its own command's shared area to DrawArea, so the rubber band shows
// only the vertices that command collected.
void CmdDemHoleDraw(CadDrawing*, QPainter*, double x, double y, double z) {
    DrawArea(g_holeArea, x, y, z);
}
void CmdDemGridGapsDraw(CadDrawing*, QPainter*, double x, double y, double z) {
    DrawArea(g_gapsArea, x, y, z);
}
void CmdDemOffsetDraw(CadDrawing*, QPainter*, double x, double y, double z) {
    DrawArea(g_offsetArea, x, y, z);
}
void CmdDemErodeDraw(CadDrawing*, QPainter*, double x, double y, double z) {
    DrawArea(g_erodeArea, x, y, z);
}
void CmdDemPatchItDraw(CadDrawing*, QPainter*, double x, double y, double z) {
    DrawArea(g_patchArea, x, y, z);
}

namespace {

// The elevation at the point on the first DEM, in the drawing's layer order from the top, that
// has one there; no data when none has.
double ReferenceAt(CKelvaroDoc* doc, double x, double y) {
    // Layers are walked in the drawing's order and, within a layer, DEMs in map order; visibility
    // and lock are not checked here, unlike in EditableDems.
    for (CadLayer* layer = CadGetFirstLayer(doc->m_pCad); layer;
         layer = CadGetNextLayer(doc->m_pCad, layer)) {
        for (const auto& [name, dem] : doc->m_DEMs) {
            if (!dem || !dem->m_imageEntity ||
                CadEntityGetLayerID(dem->m_imageEntity) != CadLayerGetID(layer)) {
                continue;
            }
            const double value = dem->GetElevation(x, y);
            if (value != kNoData) {
                return value;
            }
        }
    }
    return kNoData;
}

// Fills the component under the click on every editable DEM, one undo round for the click.
void FillAt(CadDrawing* drawing, CKelvaroDoc* doc, double x, double y, float reference) {
    // Same run as RunDemAreaEdit, but the recorder saves a mask and bounds of the filled cells
    // with the fill value, and the drawing is only redrawn, not regenerated.
    const std::vector<CDEM*> dems = EditableDems(*doc);
    if (dems.empty()) {
        return;
    }
    kv::BusyScope busy;
    CSingleProgressDlg progress(kv::GetMainWindowService() ? kv::GetMainWindowService()->MainWindow()
                                                           : nullptr);
    progress.Create();
    DemUndoRound round;
    const FloodFillRecorder recorder = [&](CDEM& dem, const cv::Mat& mask, const cv::Rect& bounds,
                                           float value) {
        progress.SetCaption(QStringLiteral("Generate UNDO..."));
        progress.show();
        const CUndoDEM record(&dem, doc, mask, bounds, value, &progress);
        progress.hide();
        return KeepUndoRecord(round, record);
    };
    for (CDEM* dem : dems) {
        if (round.IsIncomplete()) {
            break;
        }
        FloodFillDem(*dem, x, y, reference, &progress, recorder);
    }
    PushEditRound(doc, round);
    CadWndRedraw(CadGetWindow(drawing));
}

}  // namespace

void CmdDemFloodFill(CadDrawing* drawing) {
    CKelvaroDoc* doc = StartCommand(drawing, CMD_DEMFLOODFILL, nullptr);
    if (!doc) {
        return;
    }
    CommandEnd end(drawing, nullptr);
    // kNoData marks that no reference is set yet; until one is, plain clicks do nothing and the
    // prompt asks for it.
    float reference = kNoData;
    for (;;) {
        Prompt(drawing, reference == kNoData
                            ? QStringLiteral("Pick reference elevation (click + SHIFT) or type it")
                            : QString::asprintf("Click inside area to fill with elevation %.2f", reference));
        const int input = CadCmdUserInput(drawing);
        if (input == CAD_INPUT_TEXT) {
            char text[CAD_INPUT_STR_SIZE] = {};
            CadCmdGetInputStr(drawing, text, sizeof text);
            double value = kNoData;
            // A typed value equal to kNoData is refused, so it cannot be mistaken for no
            // reference.
            if (ZQT_StringToDouble(QString::fromUtf8(text), &value) && value != kNoData) {
                reference = float(value);
            }
        } else if (input == CAD_INPUT_POINT) {
            double x = 0.0, y = 0.0, z = 0.0;
            CadCmdGetInputPoint(drawing, &x, &y, &z);
            // Shift-click samples the reference from the DEMs under the point and echoes it on the
            // prompt line; a point with no data leaves the reference as it was.
            if (CadGetKeyFlags() & CAD_KEY_SHIFT) {
                const double value = ReferenceAt(doc, x, y);
                if (value != kNoData) {
                    reference = float(value);
                    CadCmdPromptAdd(drawing, QString::asprintf("%f", value).toUtf8().constData());
                }
            } else if (reference != kNoData) {
                // The reference stays set, so each later click fills another area with the same
                // elevation until the command ends.
                FillAt(drawing, doc, x, y, reference);
            }
        } else {
            // Any input other than text or a point ends the command.
            return;
        }
    }
}
