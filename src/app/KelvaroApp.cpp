/*
 * Drives the program's life: the constructor prepares GDAL, the QApplication, the application
 * names and the thread pools, and Run calls InitInstance, the Qt event loop and ExitInstance in
 * that order. InitInstance builds the project template and the main frame, then opens a project
 * named on the command line. The crash reporter and the change-log feed come later, through
 * OnStartupStep, which the main frame's timer triggers. Commands the frame does not handle reach
 * OnCommand and OnUpdateCommand, which open projects and keep the recent list shown on the ribbon.
 * The object registers itself in g_app so that other code reaches it through Instance.
 */
#include "app/KelvaroApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>

#include "app/AboutDlg.h"
#include "app/CommandLineInfo.h"
#include "app/FileTypeRegistration.h"
#include "app/FrameworkSettings.h"
#include "app/KelvaroDocTemplate.h"
#include "app/MainFrm.h"
#include "app/ProgramVersion.h"
#include "app/Ribbon.h"
#include "app/UserDataDlg.h"
#include "document/LayerFiles.h"
#include "platform/cad/Cad.h"
#include "platform/changelog/ChangeLog.h"
#include "platform/crash/CrashReporter.h"
#include "platform/tools/Heap.h"
#include "platform/tools/MakerInfo.h"
#include "platform/tools/SafeFile.h"
#include "platform/tools/Threads.h"
#include "platform/tools/VectorVersions.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/DemUndoFolder.h"
#include "platform/ui/ElevationColorRamp.h"
#include "platform/ui/Interaction.h"
#include "platform/ui/MainWindowService.h"

namespace {

// Set at the end of the constructor and cleared by the destructor of the same object, so Instance
// returns null before construction finishes and after destruction.
CKelvaroApp* g_app = nullptr;

// What the kinds of failure a report names mean, one line per code.
const char* const kExceptionTypeMeaning =
    "0 Structured exception (a hardware fault without a signal of its own)\n"
    "1 Call of terminate\n"
    "2 Call of unexpected\n"
    "3 Call of a pure virtual function\n"
    "4 Fault of the new operator\n"
    "5 Buffer overrun\n"
    "6 Invalid parameter\n"
    "7 Signal SIGABRT\n"
    "8 Signal SIGFPE\n"
    "9 Signal SIGILL\n"
    "10 Signal SIGINT\n"
    "11 Signal SIGSEGV\n"
    "12 Signal SIGTERM;";

constexpr unsigned kCrashInstallFlags = 0xF01FFF;
constexpr int kRecentFileCount = 4;

// Handed to the crash reporter as info.crashCallback; it returns true whatever happened.
bool AllowCrashReport() {
    return true;
}

// The path is shown with the platform's own separators, so a path given with forward slashes
// appears with backslashes on Windows.
void ReportFailedOpen(const QString& path) {
    KvMessageBox(QStringLiteral("Unable to open the project \"%1\".").arg(QDir::toNativeSeparators(path)),
                 MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

// argc is taken by reference because a QApplication made here removes the options Qt understands
// from argv and lowers argc, so the loop below sees only the program's own arguments. When a
// QApplication exists already, argc and argv are read as given.
CKelvaroApp::CKelvaroApp(int& argc, char** argv)
    : m_recentFiles(QStringLiteral("Recent File List"), QStringLiteral("File%1"), kRecentFileCount) {
    kv::TuneHeapForRasters();
    // File names reach GDAL as they are, without a conversion from UTF-8.
    GDALAllRegister();
    CPLSetConfigOption("GDAL_FILENAME_IS_UTF8", "NO");

    // The owned QApplication is the first member declared, so it is destroyed after every other
    // member, the frame and the template included.
    if (QCoreApplication::instance() == nullptr) {
        m_ownApplication = std::make_unique<QApplication>(argc, argv);
    }
    // Installed on the application object, the filter sees every event of the process before its
    // receiver does; the destructor removes it.
    QCoreApplication::instance()->installEventFilter(this);
    kv::ClearUpperVectorHalves();
    // The arguments left after Qt took its own.
    for (int i = 1; i < argc; ++i) {
        m_arguments << QString::fromLocal8Bit(argv[i]);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("DrovaneSoftware"));
    QCoreApplication::setApplicationName(QStringLiteral("Kelvaro"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KV_VERSION_TEXT));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kelvaro"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kKelvaroAppId));
    // Registers the compiled resource set, so that resource paths such as the ribbon definition
    // the main frame reads resolve even when the resources are linked in from a static library.
    Q_INIT_RESOURCE(kelvaro);

    // As many threads as the processors this process may run on, in every pool.
    kv::UseAllowedProcessors();
    // Built here and freed in the destructor, so the ramp exists for the object's whole life.
    BuildElevationColorRamp();
    // Seeds rand with the start time in seconds; two starts within the same second get the same
    // sequence.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    g_app = this;
}

// Always returns false, so no event is ever stopped; the filter exists only for the call it makes
// before each event.
bool CKelvaroApp::eventFilter(QObject*, QEvent*) {
    kv::ClearUpperVectorHalves();
    return false;
}

// The filter goes first, so no event reaches an object being destroyed; then the splash, then the
// frame, then the template, then the colour ramp.
CKelvaroApp::~CKelvaroApp() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
    ZQT_CloseSplashScreen();
    m_pMainWnd.reset();
    m_pDocTemplate.reset();
    FreeElevationColorRamp();
    // Cleared only when it still points here, which leaves a later instance's registration alone.
    if (g_app == this) {
        g_app = nullptr;
    }
}

CKelvaroApp* CKelvaroApp::Instance() {
    return g_app;
}

// Replaces any template set before; InitInstance makes the default one only when none was set.
void CKelvaroApp::SetProjectTemplate(std::unique_ptr<CProjectTemplate> projectTemplate) {
    m_pDocTemplate = std::move(projectTemplate);
}

void CKelvaroApp::SetUpCadEngine() {
    CadAccelSetDefault();
    // The JPEG and TIFF readers are registered under both spellings of their extension, so .jpg
    // and .jpeg files go to the same reader.
    CadPluginImageRead("jpg", "image", "ImgReadJPEG", 1);
    CadPluginImageRead("jpeg", "image", "ImgReadJPEG", 1);
    CadPluginImageRead("tif", "image", "ImgReadTIFF", 1);
    CadPluginImageRead("tiff", "image", "ImgReadTIFF", 1);
    CadPluginImageRead("gif", "image", "ImgReadGIF", 1);
    CadPluginImageRead("bmp", "image", "ImgReadBMP", 1);
    CadSetParam(1, 0);
    CadSetParam(3, 1);
    CadSetParam(2, 5);
    CadSetParam(21, 0);
}

// Returns 0 at the first step that fails: a frame that does not load, or a project named on the
// command line that does not open. Run then calls ExitInstance and ends with status 1.
int CKelvaroApp::InitInstance() {
    KvSetRegistryKey(QStringLiteral("Kelvaro"));
    m_recentFiles.ReadList();

    SetUpCadEngine();
    GDALAllRegister();
    OGRRegisterAll();
    // What finishing an interrupted save cannot do is told in the active project's command line
    // (a project being opened tells its own).
    kv::SetFileSetTeller(TellInActiveProject);

    ConnectProjectParts();
    if (!m_pDocTemplate) {
        m_pDocTemplate = std::make_unique<CKelvaroDocTemplate>();
    }

    ZQT_ShowSplashScreen(KvSplashPicture(), 1500);

    // The frame stays in a local until it has loaded; on failure it is destroyed here and
    // m_pMainWnd stays null.
    auto frame = std::make_unique<CMainFrame>();
    if (!frame->LoadFrame()) {
        return 0;
    }
    m_pMainWnd = std::move(frame);
    // Runs after the frame has moved into m_pMainWnd; before that, ShowRecentFiles would find no
    // ribbon and show nothing.
    ShowRecentFiles();

    CCommandLineInfo cmdInfo;
    cmdInfo.ParseCommandLine(m_arguments);
    // The desktop learns at every start that this program opens project files.
    RegisterShellFileTypes(ZQT_GetSpecialFolder(CSIDL_LOCAL_APPDATA, 1, 1),
                           QCoreApplication::applicationFilePath());

    // Only an open is carried out here: no empty project at start-up, and a print or DDE
    // request starts the program without running its command.
    if (cmdInfo.m_nShellCommand == CCommandLineInfo::FileOpen && !OpenDocumentFile(cmdInfo.m_strFileName)) {
        return 0;
    }

    // The window appears only after a command-line project has opened, so a failed open never
    // shows an empty frame.
    m_pMainWnd->showMaximized();
    // Removes undo files a previous run left behind; ExitInstance does the same at the end.
    DeleteDemUndoTempFiles();
    // The step after start-up (user data, crash reporter, news) comes only when start-up went
    // through: a failed start ends with its own message alone.
    m_pMainWnd->StartStartupStep();
    return 1;
}

// Run calls this both after the event loop and after a failed InitInstance. The crash reporter is
// removed only when the flag says it was installed, so a start that never reached it does not try.
int CKelvaroApp::ExitInstance() {
    RSSCL_Uninit();
    if (m_bCrashReporterInstalled) {
        UninstallCrashReporter();
        m_bCrashReporterInstalled = 0;
    }
    DeleteDemUndoTempFiles();
    ReleaseDemUndoFolder();
    ZQT_CloseSplashScreen();
    m_pMainWnd.reset();
    kv::SetFileSetTeller({});
    return 0;
}

// For example, a normal quit gives a loop status of 0 and ExitInstance gives 0, so the result is
// 0; a loop ended with status 3 gives 3 whatever ExitInstance returns.
int CKelvaroApp::Run() {
    if (!InitInstance()) {
        ExitInstance();
        return 1;
    }
    int loop = QApplication::exec();
    int exit = ExitInstance();
    return loop != 0 ? loop : exit;
}

// Returns 1 at once when the reporter is installed already. On failure the flag stays 0, so a
// later call tries again.
int CKelvaroApp::InstallCrashReporter() {
    if (m_bCrashReporterInstalled) {
        return 1;
    }
    UserDataValues user = ReadUserDataProfile();
    char language[1024];
    // The language is read into a fixed 1024-byte buffer, with "english" as the default.
    ZQT_GetUserProfileString("Language", "lastLanguageFileName", "english", language, sizeof language);
    // The dialog is offered only when some user data are missing. The profile is read again only
    // after OK; otherwise the incomplete values go into the report.
    if (!user.IsComplete()) {
        CUserDataDlg dlg(m_pMainWnd.get());
        dlg.SetValues(user);
        if (dlg.DoModal() == IDOK) {
            user = ReadUserDataProfile();
        }
    }

    // The executable's name without its last suffix; for example, tool.x86.bin gives tool.x86.
    QString baseName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QString version = KvGetCutVersion();
    CrashReporterInstallInfo info;
    info.appName = baseName;
    info.appVersion = version;
    info.emailTo = QStringLiteral(KV_MAKER_SUPPORT_EMAIL);
    info.emailSubject =
        QStringLiteral("%1 %2 Error report - %3 %4").arg(baseName, version, user.name, user.surname);
    // The folder the User Data dialog's "View crash history" opens, whatever the program file is called.
    info.reportFolder = CrashReportsFolder(QStringLiteral("Kelvaro"), version);
    info.flags = kCrashInstallFlags;
    info.crashCallback = AllowCrashReport;
    if (!::InstallCrashReporter(info)) {
        // The error text is cut to 511 characters, then printed on standard output, flushed at
        // once, and shown in a message box.
        QString error = CrashReporterLastError().left(511);
        std::printf("%s\n", error.toLocal8Bit().constData());
        std::fflush(stdout);
        KvMessageBox(error, MB_OK | MB_ICONERROR);
        return 0;
    }
    m_bCrashReporterInstalled = 1;

    // Each property value is cut to 1023 characters before it is added.
    auto add = [](const QString& name, const QString& value) {
        CrashReporterAddProperty(name, value.left(1023));
    };
    add(QStringLiteral("ExceptionTypeMeaning"), QString::fromLatin1(kExceptionTypeMeaning));
    add(QStringLiteral("OS_Info"), ZQT_GetOSInfo());
    add(QStringLiteral("Screen_Pixel_Depth"), ZQT_GetPixelDepth());
    add(QStringLiteral("Screen_Resolution"), ZQT_GetResolution());
    add(QStringLiteral("RAM_Info"), ZQT_GetRAMInfo());
    QStringList adapters;
    ZQT_GetDisplayAdaptersList(&adapters);
    // Adapters are numbered from 0; for example, two adapters give Graphic_Adapter_0 and
    // Graphic_Adapter_1.
    for (int i = 0; i < adapters.size(); ++i) {
        add(QStringLiteral("Graphic_Adapter_%1").arg(i), adapters[i]);
    }
    add(QStringLiteral("User Data - Name"), user.name);
    add(QStringLiteral("User Data - Surname"), user.surname);
    add(QStringLiteral("User Data - email"), user.email);
    add(QStringLiteral("User Data - company"), user.company);
    add(QStringLiteral("User Data - telephone"), user.telephone);
    add(QStringLiteral("User Data - selected language"), QString::fromUtf8(language));
    return 1;
}

// The feed is fetched only when RSSCL_Init returns 0; the user agent carries the same cut version
// as the record.
void CKelvaroApp::SetUpChangeLog() {
    RSSCL_AppRecord record;
    record.feedUrl = QStringLiteral(KV_CHANGELOG_FEED_URL);
    record.pageUrl = QStringLiteral(KV_CHANGELOG_PAGE_URL);
    record.appName = QStringLiteral("Kelvaro");
    record.appVersion = KvGetCutVersion();
    record.userAgent = QStringLiteral("Kelvaro/%1 (Linux)").arg(record.appVersion);
    if (RSSCL_Init(record, m_pMainWnd.get(), 0) == 0) {
        RSSCL_GrabRSS(0, nullptr, 5000);
    }
}

// The flag is set before either step runs. InstallCrashReporter may show a modal dialog whose
// event loop could deliver another call, and that call then returns at once.
void CKelvaroApp::OnStartupStep() {
    if (m_startupStepDone) {
        return;
    }
    m_startupStepDone = true;
    InstallCrashReporter();
    SetUpChangeLog();
}

// A missing file gets one chance to be brought back by finishing its interrupted save; refresh is
// needed because QFileInfo caches what it first read.
int CKelvaroApp::OpenDocumentFile(const QString& path) {
    QFileInfo file(path);
    if (!file.exists()) {
        // The first save of a project, stopped before its archive took its place: finishing it
        // brings the file.
        kv::FinishFileSets(file.absoluteFilePath());
        file.refresh();
    }
    // Directories and files that are still missing get the message here. A template that fails to
    // open the file returns 0 without this message, and the recent list stays unchanged.
    if (!m_pDocTemplate || !file.isFile()) {
        ReportFailedOpen(path);
        return 0;
    }
    if (!m_pDocTemplate->OpenDocumentFile(file.absoluteFilePath())) {
        return 0;
    }
    // The list keeps absolute paths, so a relative path from the command line is stored resolved
    // against the current directory.
    m_recentFiles.Add(file.absoluteFilePath());
    ShowRecentFiles();
    return 1;
}

// Does nothing until the frame and its ribbon exist.
void CKelvaroApp::ShowRecentFiles() {
    if (m_pMainWnd && m_pMainWnd->GetRibbonBar()) {
        m_pMainWnd->GetRibbonBar()->SetRecentFiles(m_recentFiles.Files());
    }
}

// Returns true when the command was handled here. Exit only asks the main window to close, which
// goes through its closeEvent and may be refused there.
bool CKelvaroApp::OnCommand(int id) {
    switch (id) {
        case ID_APP_ABOUT:
            OnAppAbout();
            return true;
        case ID_FILE_NEW:
            OnFileNew();
            return true;
        case ID_FILE_OPEN:
            OnFileOpen();
            return true;
        case ID_APP_EXIT:
            if (m_pMainWnd) {
                m_pMainWnd->close();
            }
            return true;
        default:
            break;
    }
    // Recent entries map to indices counted from the first id; for example, ID_FILE_MRU_FILE1 + 2
    // opens the third file.
    if (id >= ID_FILE_MRU_FILE1 && id < ID_FILE_MRU_FILE1 + kRecentFileCount) {
        OnOpenRecentFile(id - ID_FILE_MRU_FILE1);
        return true;
    }
    return false;
}

// About, Open and Exit keep the state they were passed in with; New is enabled only while a
// template exists.
bool CKelvaroApp::OnUpdateCommand(kv::CommandUI& ui) {
    switch (ui.id) {
        case ID_APP_ABOUT:
        case ID_FILE_OPEN:
        case ID_APP_EXIT:
            return true;
        case ID_FILE_NEW:
            ui.enabled = m_pDocTemplate != nullptr;
            return true;
        default:
            break;
    }
    if (ui.id >= ID_FILE_MRU_FILE1 && ui.id < ID_FILE_MRU_FILE1 + kRecentFileCount) {
        // An entry is enabled only when the list holds a file at its index; for example, with two
        // files the third and fourth entries are disabled.
        ui.enabled = ui.id - ID_FILE_MRU_FILE1 < m_recentFiles.Files().size();
        return true;
    }
    return false;
}

void CKelvaroApp::OnAppAbout() {
    CAboutDlg dlg(m_pMainWnd.get());
    dlg.DoModal();
}

void CKelvaroApp::OnFileNew() {
    if (m_pDocTemplate) {
        m_pDocTemplate->NewDocument();
    }
}

void CKelvaroApp::OnFileOpen() {
    QString path = kv::GetInteraction().ChooseOpenFile(
        QStringLiteral("Open"), QString(), QStringLiteral("Kelvaro Files (*.kvp);;All Files (*)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) {
        OpenDocumentFile(path);
    }
}

void CKelvaroApp::OnOpenRecentFile(int index) {
    // value returns an empty string for an index past the end, so such an entry does nothing.
    QString path = m_recentFiles.Files().value(index);
    if (path.isEmpty()) {
        return;
    }
    if (!OpenDocumentFile(path)) {
        // A project that no longer opens leaves the list.
        m_recentFiles.Remove(m_recentFiles.Files().indexOf(path));
        ShowRecentFiles();
    }
}

// The folder comes from the shared application-data location. When that location cannot be found,
// nothing is removed and the stale folders are not checked.
int DeleteDemUndoTempFiles() {
    QString folder = ZQT_GetSpecialFolder(CSIDL_COMMON_APPDATA, 1, 1);
    if (folder.isEmpty()) {
        return 0;
    }
    int removed = 0;
    // Hidden and system files are listed too, so undo files marked hidden are removed as well.
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QStringLiteral("*.demundo")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& file : files) {
        if (!file.isDir() && QFile::remove(file.absoluteFilePath())) {
            ++removed;
        }
    }
    // For example, three files removed and one stale folder removed give 4.
    return removed + RemoveStaleDemUndoFolders();
}
