/*
 * Builds and runs the main window. LoadFrame sets up a tabbed MDI area for project windows, a
 * ribbon read from a resource definition, a two-pane status bar and an output dock, then registers
 * a Service through which lower layers set the status text and reach the opacity slider. Ribbon
 * commands go to OnCmdMsg, which offers each id first to the active command target, then to the
 * frame's own handlers, then to the application object; QueryCommandUI asks the same three, in the
 * same order, for enabled and checked states. OnIdle runs whenever the event loop is about to
 * wait: it marks edited projects modified and refreshes the title and the command states. A
 * single-shot timer, started by the application after start-up, triggers the application's
 * one-time startup step.
 */
#include "app/MainFrm.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/AboutDlg.h"
#include "app/AppIcons.h"
#include "app/FrameworkSettings.h"
#include "app/KelvaroApp.h"
#include "app/OutputWnd.h"
#include "app/ProgramVersion.h"
#include "app/Ribbon.h"
#include "app/UserDataDlg.h"
#include "app/VisualLook.h"
#include "document/KelvaroDoc.h"
#include "platform/changelog/ChangeLog.h"
#include "platform/tools/MakerInfo.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/CloseGuard.h"
#include "platform/ui/Interaction.h"
#include "platform/ui/KvDialog.h"
#include "platform/ui/MainWindowService.h"
#include "view/KelvaroFrame.h"

namespace {

// The chosen look id is kept under this section and entry; a profile without it starts with
// ID_VIEW_APPLOOK_VS_2008.
const char* const kLookSection = "Settings";
const char* const kLookEntry = "ApplicationLook";
constexpr int kDefaultLook = ID_VIEW_APPLOOK_VS_2008;
// Status-bar texts: the message pane and the maker's pane, each also the pane's width.
const char* const kStatusText = "Kelvaro - Zirozadarazivad - No value             .";
const char* const kMakerPaneText = "Drovane Software                ";

// Any existing local regular file counts, whatever its extension; remote URLs and folders do not.
bool IsProjectFile(const QUrl& url) {
    return url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile();
}

// The framework's window list: activates or closes the chosen project windows.
class CWindowsDlg : public KvDialog {
public:
    // Rows are filled in subWindowList order, so a row index picks the window at the same
    // position. That match holds only because the list is refilled after every change, as Close
    // does.
    explicit CWindowsDlg(QMdiArea* area, QWidget* parent) : KvDialog(parent), m_area(area) {
        setWindowTitle(QStringLiteral("Windows"));
        auto* layout = new QHBoxLayout(this);
        m_list = new QListWidget(this);
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        layout->addWidget(m_list, 1);
        auto* buttons = new QVBoxLayout();
        auto* activate = new QPushButton(QStringLiteral("&Activate"), this);
        auto* close = new QPushButton(QStringLiteral("&Close Window(s)"), this);
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        buttons->addWidget(activate);
        buttons->addWidget(close);
        buttons->addStretch(1);
        buttons->addWidget(ok);
        layout->addLayout(buttons);
        // Activate ends the dialog even when no row is current.
        connect(activate, &QPushButton::clicked, this, [this] {
            if (QListWidgetItem* item = m_list->currentItem()) {
                m_area->setActiveSubWindow(m_area->subWindowList().value(m_list->row(item)));
            }
            EndDialog(IDOK);
        });
        connect(close, &QPushButton::clicked, this, [this] {
            // The window list is taken once before closing, so the row indices of the selection
            // still match while several windows close one after the other.
            QList<QMdiSubWindow*> windows = m_area->subWindowList();
            for (QListWidgetItem* item : m_list->selectedItems()) {
                if (QMdiSubWindow* w = windows.value(m_list->row(item))) {
                    w->close();
                }
            }
            // Refilled afterwards, because a window that closed is gone and one whose close was
            // ignored stays.
            Fill();
        });
        connect(ok, &QPushButton::clicked, this, [this] { EndDialog(IDOK); });
        // A double-click acts as the Activate button, with the double-clicked row current.
        connect(m_list, &QListWidget::itemDoubleClicked, activate, &QPushButton::click);
        Fill();
    }

private:
    void Fill() {
        m_list->clear();
        for (QMdiSubWindow* w : m_area->subWindowList()) {
            // The [*] placeholder Qt uses for the modified mark is removed from the shown title.
            m_list->addItem(w->windowTitle().remove(QStringLiteral("[*]")));
        }
    }

    QMdiArea* m_area;
    QListWidget* m_list;
};

}  // namespace

// What lower layers reach of the frame.
class CMainFrame::Service : public kv::MainWindowService {
public:
    // Forwards each call to the frame. The frame registers it as the global main-window service at
    // the end of LoadFrame and unregisters it in its destructor.
    explicit Service(CMainFrame* frame) : m_frame(frame) {}

    void SetStatusText(const QString& text) override { m_frame->SetStatusText(text); }
    // Returns -1 when the ribbon has no opacity slider; setting a position is then ignored.
    int OpacitySliderPos() const override {
        return m_frame->m_pSliderOrthoOpacity ? m_frame->m_pSliderOrthoOpacity->GetPos() : -1;
    }
    void SetOpacitySliderPos(int pos) override {
        if (m_frame->m_pSliderOrthoOpacity) {
            m_frame->m_pSliderOrthoOpacity->SetPos(pos);
        }
    }
    QWidget* MainWindow() const override { return m_frame; }
    void UpdateCommandUI() override { m_frame->UpdateCommandUI(); }
    // After a project closes, the frame shows whatever project is current now, or the default
    // status text.
    void ProjectClosed() override { m_frame->ShowActiveProject(); }

private:
    CMainFrame* m_frame;
};

// The look is read from the profile before the ribbon exists and is copied to the application
// object; LoadFrame applies it.
CMainFrame::CMainFrame() {
    m_nAppLook =
        KvGetProfileInt(QString::fromLatin1(kLookSection), QString::fromLatin1(kLookEntry), kDefaultLook);
    if (CKelvaroApp* app = CKelvaroApp::Instance()) {
        app->m_nAppLook = m_nAppLook;
    }
    setObjectName(QStringLiteral("MainFrame"));
    setWindowIcon(KvAppIcon(QStringLiteral("kelvaro")));
    // The timer fires once, 500 ms after StartStartupStep starts it.
    m_startupTimer.setSingleShot(true);
    m_startupTimer.setInterval(500);
    connect(&m_startupTimer, &QTimer::timeout, this, &CMainFrame::OnStartupTimer);
}

CMainFrame::~CMainFrame() {
    // Project windows still open go with the project area, after this frame's members: their
    // activation changes must not reach the frame any more.
    if (m_mdiArea) {
        disconnect(m_mdiArea, nullptr, this, nullptr);
    }
    // Each global is cleared only when it still refers to this frame, so a registration made by
    // another frame is left alone.
    if (kv::GetMainWindowService() == m_service.get()) {
        kv::SetMainWindowService(nullptr);
    }
    if (kv::DialogParent() == this) {
        kv::SetDialogParent(nullptr);
    }
}

// Returns 0 only when the ribbon definition cannot be read or parsed; the caller then ends
// start-up.
int CMainFrame::LoadFrame() {
    // Project windows as tabs, closable, without icons.
    m_mdiArea = new QMdiArea(this);
    m_mdiArea->setViewMode(QMdiArea::TabbedView);
    m_mdiArea->setTabsClosable(true);
    m_mdiArea->setTabsMovable(true);
    m_mdiArea->setDocumentMode(true);
    setCentralWidget(m_mdiArea);
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);
    if (auto* tabs = m_mdiArea->findChild<QTabBar*>()) {
        // The document menu of the tab row: the open windows and the window list.
        tabs->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tabs, &QTabBar::customContextMenuRequested, this, [this, tabs](const QPoint& at) {
            QMenu menu(this);
            for (QMdiSubWindow* w : m_mdiArea->subWindowList()) {
                menu.addAction(w->windowTitle().remove(QStringLiteral("[*]")), this,
                               [this, w] { m_mdiArea->setActiveSubWindow(w); });
            }
            menu.addSeparator();
            menu.addAction(QStringLiteral("&Windows..."), this, [this] { OnCmdMsg(ID_WINDOW_MANAGER); });
            menu.exec(tabs->mapToGlobal(at));
        });
    }

    // The ribbon, from its definition; then the panel and buttons the program does not offer.
    m_wndRibbonBar = new CRibbonBar(this);
    QFile definition(QStringLiteral(":/kelvaro/ribbon.json"));
    QString error;
    if (!definition.open(QIODevice::ReadOnly) ||
        !m_wndRibbonBar->LoadFromDefinition(definition.readAll(), &error)) {
        return 0;
    }
    setMenuWidget(m_wndRibbonBar);
    connect(m_wndRibbonBar, &CRibbonBar::CommandInvoked, this, [this](int id) {
        OnCmdMsg(id);
        UpdateCommandUI();
    });
    if (CRibbonCategory* main = GetRibbonCategory(QStringLiteral("Main"))) {
        // Walked backwards, so removing a panel does not shift the panels still to be checked.
        for (int i = main->GetPanelCount() - 1; i >= 0; --i) {
            if (main->GetPanel(i)->GetName() == QLatin1String("Utility_debug")) {
                main->RemovePanel(i);
            }
        }
        // Every panel named DEM Tools is searched, not only the first.
        for (int i = 0; i < main->GetPanelCount(); ++i) {
            CRibbonPanel* panel = main->GetPanel(i);
            if (panel->GetName() != QLatin1String("DEM Tools")) {
                continue;
            }
            // Walked backwards, so removing an element keeps the lower indices valid.
            for (int k = panel->GetCount() - 1; k >= 0; --k) {
                int id = panel->GetElement(k)->GetID();
                if (id == ID_CUT_CUTSECTION || id == ID_CUT_ROT) {
                    panel->Remove(k);
                }
            }
        }
    }

    // Status bar: the message pane and the maker's pane, each as wide as its first text.
    for (int i = 0; i < 2; ++i) {
        m_statusPanes[i] = new QLabel(QString::fromLatin1(i == 0 ? kStatusText : kMakerPaneText), this);
        // The width is the first text's advance plus 8 pixels, so a later, shorter text does not
        // make the pane shrink.
        m_statusPanes[i]->setMinimumWidth(
            m_statusPanes[i]->fontMetrics().horizontalAdvance(m_statusPanes[i]->text()) + 8);
    }
    statusBar()->addWidget(m_statusPanes[0], 1);
    statusBar()->addPermanentWidget(m_statusPanes[1]);

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    m_wndOutput = new COutputWnd(QStringLiteral("Output"), this);
    m_wndOutput->resize(100, 100);
    addDockWidget(Qt::BottomDockWidgetArea, m_wndOutput);
    // The dock starts 130 pixels high.
    resizeDocks({m_wndOutput}, {130}, Qt::Vertical);

    // Applied after the ribbon and the area exist, so the look reaches both; the call also writes
    // the id back to the profile.
    OnApplicationLook(m_nAppLook);

    // Kept only when the element found is a slider; otherwise the service reports -1 and ignores
    // set requests.
    if (auto* slider = dynamic_cast<CRibbonSlider*>(FindRibbonElement())) {
        m_pSliderOrthoOpacity = slider;
    }

    m_strTitle =
        QStringLiteral("Kelvaro %1 - " KV_MAKER_NAME " - " KV_MAKER_WEB_ADDRESS).arg(KvGetCutVersion());
    setWindowTitle(m_strTitle);
    setAcceptDrops(true);

    // The service is created after the slider lookup, so that the slider's PosChanged can be
    // forwarded to the service's OpacitySliderChanged.
    m_service = std::make_unique<Service>(this);
    if (m_pSliderOrthoOpacity) {
        connect(m_pSliderOrthoOpacity, &CRibbonSlider::PosChanged, m_service.get(),
                &kv::MainWindowService::OpacitySliderChanged);
    }
    kv::SetMainWindowService(m_service.get());
    kv::SetDialogParent(this);
    // The update handlers run whenever the program is about to wait for input.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
        // aboutToBlock fires each time the loop runs out of events, so OnIdle runs after every
        // burst of input.
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &CMainFrame::OnIdle);
    }
    // A first pass sets every ribbon element's state before the first idle.
    UpdateCommandUI();
    return 1;
}

// The application calls this at the end of a successful start-up.
void CMainFrame::StartStartupStep() {
    m_startupTimer.start();
}

void CMainFrame::SetStatusText(const QString& text) {
    // The text belongs to the active project, which shows it again whenever it becomes active.
    if (auto* project = qobject_cast<CKelvaroFrame*>(m_mdiArea ? m_mdiArea->currentSubWindow() : nullptr)) {
        project->KeepStatusText(text);
    }
    ShowStatusText(text);
}

void CMainFrame::ShowStatusText(const QString& text) {
    if (m_statusPanes[0]) {
        m_statusPanes[0]->setText(text);
        statusBar()->update();
    }
}

// A project whose document is already gone counts as no project. A null kept text means the
// project never set one, so the default shows; an empty kept text shows an empty pane.
void CMainFrame::ShowActiveProject() {
    auto* project = qobject_cast<CKelvaroFrame*>(m_mdiArea ? m_mdiArea->currentSubWindow() : nullptr);
    if (project && project->FindDocument()) {
        project->BecomeActiveProject();
        ShowStatusText(project->StatusText().isNull() ? QString::fromLatin1(kStatusText)
                                                      : project->StatusText());
        return;
    }
    // No project, or one that is closing: nothing of a project shows.
    ShowStatusText(QString::fromLatin1(kStatusText));
    if (m_wndOutput) {
        m_wndOutput->ClearCommandLine();
    }
}

// Only 0 and 1 are valid; any other index gives null.
QLabel* CMainFrame::GetStatusPane(int index) const {
    return index >= 0 && index < 2 ? m_statusPanes[index] : nullptr;
}

CRibbonBaseElement* CMainFrame::FindRibbonElement(int id) const {
    return m_wndRibbonBar ? m_wndRibbonBar->FindByID(id) : nullptr;
}

// Returns the first category with that name, or null.
CRibbonCategory* CMainFrame::GetRibbonCategory(const QString& name) const {
    if (!m_wndRibbonBar) {
        return nullptr;
    }
    for (int i = 0; i < m_wndRibbonBar->GetCategoryCount(); ++i) {
        if (m_wndRibbonBar->GetCategory(i)->GetName() == name) {
            return m_wndRibbonBar->GetCategory(i);
        }
    }
    return nullptr;
}

// The first handler that returns true wins. For example, ID_BUTTON_ABOUT stops at the frame, while
// ID_APP_ABOUT reaches the application unless the active target takes it first.
bool CMainFrame::OnCmdMsg(int id) {
    if (kv::CommandTarget* target = kv::GetCommandTarget(); target && target->OnCommand(id)) {
        return true;
    }
    if (OnFrameCommand(id)) {
        return true;
    }
    CKelvaroApp* app = CKelvaroApp::Instance();
    return app && app->OnCommand(id);
}

void CMainFrame::QueryCommandUI(kv::CommandUI& ui) {
    // Each handler works on a fresh copy of ui, so a handler that changed its copy and then
    // declined leaves no trace in the answer.
    kv::CommandUI answer = ui;
    if (kv::CommandTarget* target = kv::GetCommandTarget(); target && target->OnUpdateCommand(answer)) {
        ui = answer;
        return;
    }
    answer = ui;
    if (OnUpdateFrameCommand(answer)) {
        ui = answer;
        return;
    }
    answer = ui;
    if (CKelvaroApp* app = CKelvaroApp::Instance(); app && app->OnUpdateCommand(answer)) {
        ui = answer;
        return;
    }
    // Nobody handles the command: its element is disabled.
    ui.enabled = false;
    ui.checked = false;
}

void CMainFrame::UpdateCommandUI() {
    if (m_wndRibbonBar) {
        m_wndRibbonBar->UpdateCommandStates([this](kv::CommandUI& ui) { QueryCommandUI(ui); });
    }
}

bool CMainFrame::OnFrameCommand(int id) {
    // The look ids form one range with both ends included; any id in it selects that look.
    if (id >= ID_VIEW_APPLOOK_WIN_2000 && id <= ID_VIEW_APPLOOK_WINDOWS_7) {
        OnApplicationLook(id);
        return true;
    }
    switch (id) {
        case ID_WINDOW_MANAGER:
            OnWindowManager();
            return true;
        case ID_BUTTON_USERDATA:
            OnButtonUserdata();
            return true;
        case ID_BUTTON_ABOUT:
            OnButtonAbout();
            return true;
        case ID_BUTTON_TUTORIAL:
            OnButtonTutorial();
            return true;
        case ID_BUTTON_COMMANDLINE:
            OnButtonCommandline();
            return true;
        case ID_BUTTON_FEEDBACK:
            OnButtonFeedback();
            return true;
        case ID_HELP_CHANGELOG:
            OnHelpChangelog();
            return true;
        default:
            return false;
    }
}

bool CMainFrame::OnUpdateFrameCommand(kv::CommandUI& ui) {
    if (ui.id >= ID_VIEW_APPLOOK_WIN_2000 && ui.id <= ID_VIEW_APPLOOK_WINDOWS_7) {
        // Only the look in use is checked; all look entries keep the enabled state they were
        // passed in with.
        ui.checked = ui.id == m_nAppLook;
        return true;
    }
    switch (ui.id) {
        case ID_WINDOW_MANAGER:
        case ID_BUTTON_USERDATA:
        case ID_BUTTON_ABOUT:
        case ID_BUTTON_TUTORIAL:
        case ID_BUTTON_COMMANDLINE:
        case ID_BUTTON_FEEDBACK:
        case ID_HELP_CHANGELOG:
            return true;
        default:
            return false;
    }
}

// Switches the style to Fusion when another style is in use, then applies the look's palette to
// the application, the ribbon and the MDI background; the background is the frame colour darkened
// with factor 115. The id is saved to the profile on every call.
void CMainFrame::OnApplicationLook(int id) {
    // The override cursor set here is paired with the restore at the end, because Qt stacks
    // override cursors.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_nAppLook = id;
    if (CKelvaroApp* app = CKelvaroApp::Instance()) {
        app->m_nAppLook = id;
    }
    CVisualLook look = KvVisualLook(id);
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    QApplication::setPalette(look.palette);
    if (m_wndRibbonBar) {
        m_wndRibbonBar->SetLook(look);
    }
    if (m_mdiArea) {
        m_mdiArea->setBackground(look.frame.darker(115));
    }
    update();
    KvWriteProfileInt(QString::fromLatin1(kLookSection), QString::fromLatin1(kLookEntry), id);
    QApplication::restoreOverrideCursor();
}

// The dialog shows the stored values; its result is not used here.
void CMainFrame::OnButtonUserdata() {
    CUserDataDlg dlg(this);
    dlg.SetValues(ReadUserDataProfile());
    dlg.DoModal();
}

void CMainFrame::OnButtonAbout() {
    CAboutDlg dlg(this);
    dlg.DoModal();
}

void CMainFrame::OnButtonTutorial() {
    // The tutorial is looked up next to the executable, in its tutorial folder.
    QString path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tutorial/Kelvaro_IT.pdf"));
    if (QFileInfo::exists(path)) {
        ZQT_ShellExecute(QStringLiteral("open"), path, QString(), 3);
        return;
    }
    KvMessageBox(
        QStringLiteral("Unable to find the tutorial. Please contact Drovane Software (" KV_MAKER_SUPPORT_EMAIL
                       ")"),
        MB_OK | MB_ICONEXCLAMATION);
}

void CMainFrame::OnButtonCommandline() {
    if (!m_wndOutput) {
        return;
    }
    // Toggles the dock: a hidden dock is shown in front with focus, and a shown dock is hidden.
    if (m_wndOutput->isHidden()) {
        m_wndOutput->show();
        m_wndOutput->raise();
        m_wndOutput->activateWindow();
    } else {
        m_wndOutput->hide();
    }
}

void CMainFrame::OnButtonFeedback() {
    ZQT_ShellExecute(QStringLiteral("open"), QStringLiteral(KV_MAKER_FEEDBACK_URL), QString(), 3);
}

void CMainFrame::OnHelpChangelog() {
    RSSCL_ShowChangeLogDlg();
}

void CMainFrame::OnWindowManager() {
    CWindowsDlg dlg(m_mdiArea, this);
    dlg.DoModal();
}

// The application's step is one-shot as well, so a second timeout would do nothing.
void CMainFrame::OnStartupTimer() {
    m_startupTimer.stop();
    if (CKelvaroApp* app = CKelvaroApp::Instance()) {
        app->OnStartupStep();
    }
}

void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window) {
    // Null while the main window is inactive: the current project stays the active one.
    if (window) {
        ShowActiveProject();
    }
    // The title is refreshed whether or not a window was activated.
    UpdateFrameTitle();
}

void CMainFrame::UpdateFrameTitle() {
    // The current window stays current while a dialog or another program is active.
    QMdiSubWindow* window = m_mdiArea ? m_mdiArea->currentSubWindow() : nullptr;
    QString document = window ? window->windowTitle().remove(QStringLiteral("[*]")) : QString();
    // For example, a window titled Site[*] gives "Site - " followed by the frame title; with no
    // window, the frame title stands alone.
    const QString title = document.isEmpty() ? m_strTitle : document + QStringLiteral(" - ") + m_strTitle;
    // Set only when it differs, because this runs on every idle pass.
    if (windowTitle() != title) {
        setWindowTitle(title);
    }
}

// Runs whenever the event loop goes idle, so its work is repeated often.
void CMainFrame::OnIdle() {
    // A project shows as modified as soon as its drawing or one of its DEMs changed.
    for (CKelvaroDoc* doc : CKelvaroDoc::GetOpenDocuments()) {
        doc->MarkModifiedIfEdited();
    }
    UpdateFrameTitle();
    UpdateCommandUI();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A busy program refuses to close before any save is offered.
    if (kv::RefuseCloseWhileBusy()) {
        event->ignore();
        return;
    }
    CKelvaroApp* app = CKelvaroApp::Instance();
    if (CProjectTemplate* projects = app ? app->GetProjectTemplate() : nullptr) {
        // A false answer keeps the window open, with every project still loaded.
        if (!projects->SaveAllModified()) {
            event->ignore();
            return;
        }
        // Projects are closed here, while the frame still exists, before the event is accepted.
        projects->CloseAllDocuments();
    }
    event->accept();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // One project file among the dragged items is enough; otherwise the drag is not accepted and
    // no drop arrives.
    if (std::any_of(urls.begin(), urls.end(), IsProjectFile)) {
        event->acceptProposedAction();
    }
}

void CMainFrame::dropEvent(QDropEvent* event) {
    CKelvaroApp* app = CKelvaroApp::Instance();
    const QList<QUrl> urls = event->mimeData()->urls();
    // The drop is accepted even when no item opens, and the frame is activated before any file is
    // opened.
    event->acceptProposedAction();
    activateWindow();
    for (const QUrl& url : urls) {
        // Items are opened in the order given. Items that are not local files are skipped, and
        // each failing open reports on its own.
        if (app && IsProjectFile(url)) {
            app->OpenDocumentFile(url.toLocalFile());
        }
    }
}
