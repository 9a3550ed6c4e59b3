/*
 * Creates and tears down the project document, keeps the process-wide list of open documents, runs
 * the New, Save and Close flows, and routes ribbon commands and their update requests. A command
 * id is tried in a fixed order: the File, undo, import and seamline cases, then the mosaic
 * handlers, then the starter table built from KV_DOC_STARTERS, then the drawing commands. The
 * constructor creates the drawing, runs the installed event hook, registers the user commands,
 * fills the context menus, makes the map tool windows and only then joins the open list; the
 * destructor undoes this with the drawing deleted last. The free functions at the end find a
 * document by its drawing and build the failure lines that the command line and message boxes
 * show.
 */
#include "document/KelvaroDoc.h"

#include <QDir>
#include <QFileInfo>
#include <QRect>
#include <QWidget>

#include <cmath>
#include <exception>
#include <new>

#include "document/CadCalls.h"
#include "document/DocView.h"
#include "document/LayerFiles.h"
#include "document/MapToolWindows.h"
#include "document/UserCommands.h"
#include "platform/cad/Cad.h"
#include "platform/tools/BusyScope.h"
#include "platform/tools/Heap.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/CloseGuard.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/Interaction.h"
#include "raster/DEM.h"
#include "raster/MapData.h"
#include "raster/Ortho.h"

namespace {

// Process-wide hooks that are read only while a document is constructed, so setting one later
// leaves existing documents as they are.
CadEventInstaller g_eventInstaller = nullptr;
MapToolWindowMaker g_mapToolWindowMaker = nullptr;

// A function-local static, so the list is built on first use whatever the order of static
// initialisation; it holds the documents without owning them.
QList<CKelvaroDoc*>& OpenDocuments() {
    static QList<CKelvaroDoc*> documents;
    return documents;
}

// How OnUpdateCommand derives a starter button's enabled and checked state; OwnRule and NoRule
// leave the ui untouched there.
enum UpdateRule {
    NeedsDem,
    NeedsDemIdle,
    NeedsTwoDemsIdle,
    CheckOnly,
    Idle,
    TwoDemsIdleUnchecked,
    OwnRule,
    NoRule
};

// One row per starter: the ribbon id that triggers it, the member it calls, the CAD command it
// starts (compared with ActiveCadCommandId to check the button) and its update rule.
struct Starter {
    int ribbonId;
    void (CKelvaroDoc::*handler)();
    int commandId;
    UpdateRule rule;
};

// The guarded column is dropped here; only the generated handlers (KV_DEFINE_STARTER) use it.
#define KV_STARTER_ROW(ribbonId, handler, commandId, guarded, rule) \
    {ribbonId, &CKelvaroDoc::handler, commandId, rule},
const Starter kStarters[] = {KV_DOC_STARTERS(KV_STARTER_ROW)};
#undef KV_STARTER_ROW

// Linear search where the first matching row wins; null tells the caller that the id is not a
// starter.
const Starter* FindStarter(int ribbonId) {
    for (const Starter& s : kStarters) {
        if (s.ribbonId == ribbonId) {
            return &s;
        }
    }
    return nullptr;
}

struct MenuEntry {
    const char* text;
    int command;
};

// The engine's context menus: with nothing selected, with a selection, inside a command.
const MenuEntry kDefaultMenu[] = {{"*REPEAT*", CAD_CMD_REPEAT},
                                  {"-", 0},
                                  {"Zoom Extents", CAD_CMD_ZOOM_EXTENTS},
                                  {"Zoom Window", CAD_CMD_ZOOM_WINDOW},
                                  {"Zoom Previous", CAD_CMD_ZOOM_PREVIOUS},
                                  {"-", 0},
                                  {"Properties...", CAD_CMD_PROPERTIES}};
const MenuEntry kSelectionMenu[] = {{"Unselect All", CAD_CMD_UNSELECT_ALL},
                                    {"-", 0},
                                    {"Erase", CAD_CMD_ERASE},
                                    {"-", 0},
                                    {"Properties...", CAD_CMD_PROPERTIES}};
const MenuEntry kCommandMenu[] = {{"Enter", CAD_CMD_ENTER},
                                  {"Enter Closed", CAD_CMD_ENTER_CLOSED},
                                  {"-", 0},
                                  {"Undo", CAD_CMD_UNDO_VERTEX},
                                  {"-", 0},
                                  {"Cancel", CAD_CMD_CANCEL}};

// The menu is cleared first, so a second call replaces its entries instead of appending to them.
template <size_t N>
void FillMenu(int menu, const MenuEntry (&entries)[N]) {
    kv::DocMenuClear(menu);
    for (const MenuEntry& e : entries) {
        kv::DocMenuAdd(menu, e.text, e.command);
    }
}

}  // namespace

void SetCadEventInstaller(CadEventInstaller installer) {
    g_eventInstaller = installer;
}

CadEventInstaller GetCadEventInstaller() {
    return g_eventInstaller;
}

void SetMapToolWindowMaker(MapToolWindowMaker maker) {
    g_mapToolWindowMaker = maker;
}

MapToolWindowMaker GetMapToolWindowMaker() {
    return g_mapToolWindowMaker;
}

// The undo stack resolves a round's DEM serial by scanning the current layers, so a DEM that has
// left the project resolves to null.
CKelvaroDoc::CKelvaroDoc()
    : m_demUndo([this](uint64_t serial) -> CDEM* {
          for (const auto& entry : m_DEMs) {
              if (entry.second->m_serial == serial) {
                  return entry.second;
              }
          }
          return nullptr;
      }) {
    // The drawing must exist before registration and the menus, which act on the engine.
    m_pCad = CadCreate();
    if (g_eventInstaller) {
        g_eventInstaller();
    }
    RegisterUserCommands(m_pCad);
    FillContextMenus();
    // Without a maker both windows stay null, and deleting null in the destructor does nothing.
    if (g_mapToolWindowMaker) {
        m_pMapRepresentationDlg = g_mapToolWindowMaker(MapToolWindowKind::MapRepresentation);
        m_pColorClassificationDlg = g_mapToolWindowMaker(MapToolWindowKind::ColorClassification);
    }
    // Appended only after everything above, so FindDocByCad never finds a half-built document.
    OpenDocuments().append(this);
}

// The document leaves the open list and stops being the command target before any teardown, so
// lookups made during teardown no longer find it.
CKelvaroDoc::~CKelvaroDoc() {
    OpenDocuments().removeAll(this);
    if (kv::GetCommandTarget() == this) {
        kv::SetCommandTarget(nullptr);
    }
    // The layers go while the drawing still exists, because removing a layer erases its image
    // places from the drawing.
    RemoveAllDEMs();
    RemoveAllOrthos();
    RemoveAllMaps();
    delete m_pMapRepresentationDlg;
    m_pMapRepresentationDlg = nullptr;
    delete m_pColorClassificationDlg;
    m_pColorClassificationDlg = nullptr;
    m_ColorLegend.release();
    // The rounds let their polylines go while the drawing still exists.
    ClearSeamlineRounds();
    ClearDemSeamlineRounds();
    // Deleted only after every member that refers to the drawing has let go of it.
    CadDelete(m_pCad);
    m_pCad = nullptr;
    m_Tiles.clear();
}

const QList<CKelvaroDoc*>& CKelvaroDoc::GetOpenDocuments() {
    return OpenDocuments();
}

void CKelvaroDoc::FillContextMenus() {
    FillMenu(CAD_MENU_DEFAULT, kDefaultMenu);
    FillMenu(CAD_MENU_SELECTION, kSelectionMenu);
    FillMenu(CAD_MENU_COMMAND, kCommandMenu);
}

// ---------------------------------------------------------------------------------------------
// New, open, save, close

int CKelvaroDoc::OnNewDocument() {
    // The slider shows opacity as a percentage: 0.375 gives 37.5, which lround turns into 38.
    SetModifiedFlag(0);
    if (kv::MainWindowService* main = kv::GetMainWindowService()) {
        main->SetOpacitySliderPos(static_cast<int>(std::lround(m_dOrthoOpacity * 100.0)));
    }
    return 1;
}

void CKelvaroDoc::OnCloseDocument() {
    QWidget* window = CadGetWindow(m_pCad);
    // A running command is finished first; then the selection is cleared and the unselect command
    // finished too, so the engine is left with no command and no selection.
    if (ActiveCadCommandId != 0) {
        kv::DocCmdFinish(m_pCad);
    }
    kv::DocExecute(m_pCad, window, CAD_CMD_UNSELECT_ALL);
    kv::DocCmdFinish(m_pCad);
    StoreAndCloseLayersOrderWindow();
    // The project windows go once control is back in the event loop (one of them may be closing
    // right now); the document goes at once, so nothing finds it any more.
    OpenDocuments().removeAll(this);
    bool framesGo = false;
    for (CView* view : m_views) {
        if (QWidget* frame = view->GetParentFrame()) {
            frame->hide();
            frame->deleteLater();
            // What the project held goes back to the system once its windows (with their pictures)
            // are gone too.
            QObject::connect(frame, &QObject::destroyed, [] { kv::GiveBackFreeMemory(); });
            framesGo = true;
        }
    }
    // Its readout and its command line's lines go with it.
    if (kv::MainWindowService* main = kv::GetMainWindowService()) {
        main->ProjectClosed();
    }
    // From here on no member may be touched; framesGo is a local, so the check after it is
    // allowed, and callers must not use the document once this returns.
    delete this;
    if (!framesGo) {
        // Without any frame to wait for, memory is handed back at once.
        kv::GiveBackFreeMemory();
    }
}

int CKelvaroDoc::SaveModified() {
    if (!IsModified()) {
        return 1;
    }
    QString name = m_strPathName.isEmpty() ? m_strTitle : m_strPathName;
    // Cancel answers 0 and keeps the project open; Yes answers whatever the save answers; No and
    // any other answer give 1.
    switch (
        KvMessageBox(QStringLiteral("Save changes to %1?").arg(name), MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
        case IDCANCEL:
            return 0;
        case IDYES:
            return DoFileSave();
        default:
            return 1;
    }
}

int CKelvaroDoc::CanCloseFrame(QWidget*) {
    return SaveModified();
}

int CKelvaroDoc::DoFileSave() {
    return DoSave(m_strPathName);
}

int CKelvaroDoc::DoSave(const QString& path) {
    QString target = path;
    if (target.isEmpty()) {
        // The suggestion is the current path, or the title with ".kvp" for a project never saved;
        // a cancelled file dialog answers 0.
        QString suggestion = m_strPathName.isEmpty() ? m_strTitle + QStringLiteral(".kvp") : m_strPathName;
        target = ChooseOutputFile(QStringLiteral("Kelvaro Files (*.kvp);;All Files (*)"), QString(), {},
                                  suggestion);
        if (target.isEmpty()) {
            return 0;
        }
    }
    if (!OnSaveDocument(target)) {
        return 0;
    }
    // The path and the cleared flag are taken only after OnSaveDocument succeeds, so a failed save
    // keeps the old path and stays modified.
    SetPathName(target);
    SetModifiedFlag(0);
    return 1;
}

void CKelvaroDoc::MarkModifiedIfEdited() {
    bool edited = CadGetDirty(m_pCad) != 0;
    for (const auto& entry : m_DEMs) {
        // Once edited is true the || short-circuits, so the remaining DEMs are not read.
        edited = edited || entry.second->m_modified != 0;
    }
    if (edited) {
        SetModifiedFlag(1);
    }
}

void CKelvaroDoc::SetModifiedFlag(int modified) {
    // The value is normalised to 0 or 1, so passing 2 while already modified emits nothing.
    int value = modified ? 1 : 0;
    if (value != m_bModified) {
        m_bModified = value;
        emit TitleChanged();
    }
}

void CKelvaroDoc::SetPathName(const QString& path) {
    m_strPathName = path;
    // The title is the file name alone: "D:/work/site.kvp" gives "site.kvp".
    SetTitle(QFileInfo(path).fileName());
}

void CKelvaroDoc::SetTitle(const QString& title) {
    m_strTitle = title;
    emit TitleChanged();
}

void CKelvaroDoc::AddView(CView* view) {
    // Null and duplicate views are ignored; the document does not own its views.
    if (view && !m_views.contains(view)) {
        m_views.append(view);
    }
}

void CKelvaroDoc::RemoveView(CView* view) {
    m_views.removeAll(view);
}

CView* CKelvaroDoc::GetFirstView() const {
    return m_views.isEmpty() ? nullptr : m_views.first();
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CKelvaroDoc::OnCommand(int id) {
    // What the command freed goes back to the system, not only to the heap, once it ends.
    struct GiveBack {
        // The destructor runs on every return below and also while an exception unwinds out of a
        // handler.
        ~GiveBack() { kv::GiveBackFreeMemory(); }
    } giveBack;
    // The first stage that takes the id wins, so an id in this switch never reaches the mosaic
    // handlers or the starter table.
    switch (id) {
        case ID_FILE_SAVE:
            OnFileSave();
            return true;
        case ID_FILE_SAVE_AS:
            OnFileSaveAs();
            return true;
        case ID_FILE_CLOSE:
            OnFileClose();
            return true;
        case ID_BUTTON_DEMUNDO:
            OnButtonDemundo();
            return true;
        case ID_BUTTON_DEMREDO:
            OnButtonDemredo();
            return true;
        case ID_BUTTON_IMPORTDRAWING:
            OnButtonImportdrawing();
            return true;
        case ID_BUTTON_EXPORTDRAWING:
            OnButtonExportdrawing();
            return true;
        case ID_BUTTON_BUILDSEAMLINES:
            OnButtonBuildseamlines();
            return true;
        case ID_DEMSPLITMERGE_BUILDSEAMLINES:
            OnDemsplitmergeBuildseamlines();
            return true;
        default:
            break;
    }
    if (OnMosaicCommand(id)) {
        return true;
    }
    if (const Starter* starter = FindStarter(id)) {
        (this->*starter->handler)();
        return true;
    }
    // False here means that no stage handled the command.
    return OnDrawingCommand(id);
}

bool CKelvaroDoc::OnUpdateCommand(kv::CommandUI& ui) {
    switch (ui.id) {
        case ID_FILE_SAVE:
        case ID_FILE_SAVE_AS:
        case ID_FILE_CLOSE:
        case ID_BUTTON_IMPORTDRAWING:
        case ID_BUTTON_EXPORTDRAWING:
            // These are reported as handled while the ui is left exactly as it arrived.
            return true;
        case ID_BUTTON_DEMUNDO:
            OnUpdateButtonDemundo(ui);
            return true;
        case ID_BUTTON_DEMREDO:
            OnUpdateButtonDemredo(ui);
            return true;
        case ID_BUTTON_BUILDSEAMLINES:
            OnUpdateButtonBuildseamlines(ui);
            return true;
        case ID_DEMSPLITMERGE_BUILDSEAMLINES:
            OnUpdateDemsplitmergeBuildseamlines(ui);
            return true;
        default:
            break;
    }
    if (OnUpdateMosaicCommand(ui)) {
        return true;
    }
    const Starter* starter = FindStarter(ui.id);
    if (!starter) {
        return OnUpdateDrawingCommand(ui);
    }
    // Example: a NeedsDemIdle button with one DEM while its own command runs is checked but
    // disabled, because running means not idle; NeedsTwoDemsIdle with one DEM is disabled whatever
    // runs.
    const bool idle = ActiveCadCommandId == 0;
    const bool running = ActiveCadCommandId == starter->commandId;
    const int dems = GetDEMCount();
    switch (starter->rule) {
        case NeedsDem:
            ui.enabled = dems >= 1;
            ui.checked = running;
            break;
        case NeedsDemIdle:
            ui.enabled = dems >= 1 && idle;
            ui.checked = running;
            break;
        case NeedsTwoDemsIdle:
            ui.enabled = dems >= 2 && idle;
            ui.checked = running;
            break;
        case CheckOnly:
            ui.checked = running;
            break;
        case Idle:
            OnUpdateEnableWhenIdle(ui);
            break;
        case TwoDemsIdleUnchecked:
            ui.enabled = dems >= 2 && idle;
            break;
        case OwnRule:
        case NoRule:
            break;
    }
    // Every starter id counts as handled, including rows whose rule leaves the ui alone.
    return true;
}

void CKelvaroDoc::RunDocumentProcedure(int ribbonId, bool guarded) {
    // With guarded unset, the procedure also runs while a command is active.
    if (guarded && ActiveCadCommandId != 0) {
        KvMessageBox(QStringLiteral("Close active command before"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    const DocumentProcedure procedure = GetDocumentProcedures().Find(ribbonId);
    // A button without a handed-in procedure does nothing and tells nothing.
    if (!procedure) {
        return;
    }
    kv::BusyScope busy;
    try {
        procedure(*this);
    } catch (const std::bad_alloc&) {
        KvMessageBox(QStringLiteral("Not enough memory"), MB_OK | MB_ICONERROR);
    } catch (const std::exception& e) {
        KvMessageBox(QString::fromUtf8(e.what()), MB_OK | MB_ICONERROR);
    }
}

void CKelvaroDoc::OnButtonBuildseamlines() {
    RunDocumentProcedure(ID_BUTTON_BUILDSEAMLINES);
}

void CKelvaroDoc::OnUpdateButtonBuildseamlines(kv::CommandUI& ui) {
    // The button needs two orthophotos, no active command and a procedure, while the handler
    // itself checks only the active command.
    ui.enabled = GetOrthoCount() >= 2 && ActiveCadCommandId == 0 &&
                 GetDocumentProcedures().Find(ID_BUTTON_BUILDSEAMLINES) != nullptr;
}

void CKelvaroDoc::OnDemsplitmergeBuildseamlines() {
    RunDocumentProcedure(ID_DEMSPLITMERGE_BUILDSEAMLINES);
}

void CKelvaroDoc::OnUpdateDemsplitmergeBuildseamlines(kv::CommandUI& ui) {
    ui.enabled = GetDEMCount() >= 2 && ActiveCadCommandId == 0 &&
                 GetDocumentProcedures().Find(ID_DEMSPLITMERGE_BUILDSEAMLINES) != nullptr;
}

void CKelvaroDoc::OnUpdateEnableWhenIdle(kv::CommandUI& ui) {
    ui.enabled = ActiveCadCommandId == 0;
}

void CKelvaroDoc::OnFileSave() {
    DoFileSave();
}

void CKelvaroDoc::OnFileSaveAs() {
    DoSave(QString());
}

void CKelvaroDoc::OnFileClose() {
    // Checked first, so the save question is never asked while the project cannot close.
    if (kv::RefuseCloseWhileBusy()) {
        return;
    }
    // Drawing and DEM edits set the flag here, so SaveModified asks about them.
    MarkModifiedIfEdited();
    if (!SaveModified()) {
        return;
    }
    // The document is deleted inside, so nothing may follow this call.
    OnCloseDocument();
}

void CKelvaroDoc::StartUserCommand(int commandId, bool guarded) {
    if (guarded && ActiveCadCommandId != 0) {
        KvMessageBox(QStringLiteral("Close active command before"), MB_OK | MB_ICONINFORMATION);
        return;
    }
    QWidget* window = CadGetWindow(m_pCad);
    // The selection is cleared and the engine's command finished before the user command starts,
    // so it starts with an empty selection and no engine command running.
    kv::DocExecute(m_pCad, window, CAD_CMD_UNSELECT_ALL);
    kv::DocCmdFinish(m_pCad);
    kv::DocExecute(m_pCad, window, commandId);
}

// One handler is generated per starter row, passing its command id and guarded flag.
#define KV_DEFINE_STARTER(ribbonId, handler, commandId, guarded, rule) \
    void CKelvaroDoc::handler() {                                      \
        StartUserCommand(commandId, guarded);                          \
    }
KV_DOC_STARTERS(KV_DEFINE_STARTER)
#undef KV_DEFINE_STARTER

// ---------------------------------------------------------------------------------------------
// Lookups of the command procedures

CKelvaroDoc* FindDocByCad(CadDrawing* drawing) {
    if (!drawing) {
        return nullptr;
    }
    // The first document in creation order that owns the drawing wins.
    for (CKelvaroDoc* doc : OpenDocuments()) {
        if (doc->m_pCad == drawing) {
            return doc;
        }
    }
    return nullptr;
}

void SetDocCommandPrompt(CadDrawing* drawing, const QString& text) {
    if (CKelvaroDoc* doc = FindDocByCad(drawing)) {
        doc->m_strCommandPrompt = text;
    }
}

void Prompt(CadDrawing* drawing, const QString& text) {
    // The engine gets the text as UTF-8, with an empty second text.
    CadCmdPrompt(drawing, text.toUtf8().constData(), "");
    SetDocCommandPrompt(drawing, text);
}

QString FailureLine(const QString& what, const QString& cause) {
    // "Save" with "disk full" gives "Save: disk full"; an empty cause gives "Save" alone.
    return cause.isEmpty() ? what : what + QStringLiteral(": ") + cause;
}

void PrintFailure(CadDrawing* drawing, const QString& what, const QString& cause) {
    CadCmdPrint(drawing, FailureLine(what, cause).toUtf8().constData());
}

void PromptFailure(CadDrawing* drawing, const QString& what, const QString& cause) {
    Prompt(drawing, FailureLine(what, cause));
}

QString FileFailure(const QString& file, const QString& cause) {
    // The file appears in native notation, so on Windows "C:/a/b.tif" with "denied" gives
    // "C:\a\b.tif: denied"; an empty file gives the cause alone.
    return file.isEmpty() ? cause : FailureLine(QDir::toNativeSeparators(file), cause);
}

void ReportFailure(CadDrawing* drawing, const QString& what, const QString& cause, unsigned type) {
    PrintFailure(drawing, what, cause);
    // The command line gets "WHAT: CAUSE" on one line, while the box puts the cause on a line of
    // its own.
    KvMessageBox(cause.isEmpty() ? what : what + QLatin1Char('\n') + cause, type);
}
