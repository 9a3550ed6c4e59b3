// Start-up and shut-down of the application object, driven in this process.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "AppTestSupport.h"
#include "app/CommandLineInfo.h"
#include "app/FileTypeRegistration.h"
#include "app/FrameworkSettings.h"
#include "app/KelvaroDocTemplate.h"
#include "app/MainFrm.h"
#include "app/Ribbon.h"
#include "app/UserDataDlg.h"
#include "document/MapToolWindows.h"
#include "document/UserCommands.h"
#include "platform/changelog/ChangeLog.h"
#include "platform/crash/CrashReporter.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/ElevationColorRamp.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

namespace {

using kvtest::AppUnderTest;
using kvtest::RecordingTemplate;
using kvtest::StoreCompleteUserData;

// Walks the panels by index from 0 to GetPanelCount() - 1, so the list keeps ribbon order and the
// expectations below compare order as well as names; a category with no panels gives an empty
// list.
QStringList PanelNames(CRibbonCategory* category) {
    QStringList names;
    for (int i = 0; i < category->GetPanelCount(); ++i) {
        names << category->GetPanel(i)->GetName();
    }
    return names;
}

TEST(Startup, WithoutArgumentsShowsTheMainWindowWithItsRibbonAndNoProject) {
    // Complete user data keep the user-data step after start-up from opening its dialog, so the
    // check below for no messages holds.
    StoreCompleteUserData();
    kvtest::ScriptedInteraction ui;
    AppUnderTest t;
    // Set before InitInstance, because the window title is built during start-up; the expected
    // title shows "4.2.1", so the version's fourth part does not appear in it.
    QCoreApplication::setApplicationVersion(QStringLiteral("4.2.1.0"));
    ASSERT_NE(t.App().InitInstance(), 0);
    CMainFrame* frame = t.App().GetMainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    // No project was given, so the MDI area holds no sub-window.
    EXPECT_TRUE(frame->GetMDIArea()->subWindowList().isEmpty());
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Kelvaro 4.2.1 - Drovane Software - www.drovane.example"));
    // Compared exactly, so the trailing spaces in both panes are part of the expected text.
    EXPECT_EQ(frame->GetStatusPane(0)->text(),
              QStringLiteral("Kelvaro - Zirozadarazivad - No value             ."));
    EXPECT_EQ(frame->GetStatusPane(1)->text(), QStringLiteral("Drovane Software                "));
    EXPECT_TRUE(ui.Messages().empty());

    CRibbonBar* ribbon = frame->GetRibbonBar();
    // Categories are collected by index, so the list comparison below checks their order too.
    QStringList categories;
    for (int i = 0; i < ribbon->GetCategoryCount(); ++i) {
        categories << ribbon->GetCategory(i)->GetName();
    }
    EXPECT_EQ(categories,
              QStringList({"Main", "CAD", "Mosaic Merge", "DEM Split / Merge", "AgriTools", "Help"}));
    EXPECT_EQ(PanelNames(frame->GetRibbonCategory("Main")),
              QStringList({"Add", "Orthophoto", "Measurements", "DEM Tools", "DEM Analysis", "Utility",
                           "Layers", "View"}));
    EXPECT_EQ(PanelNames(frame->GetRibbonCategory("CAD")),
              QStringList({"Drawing I/O", "Draw", "Format", "OSnap"}));
    EXPECT_EQ(PanelNames(frame->GetRibbonCategory("Mosaic Merge")),
              QStringList({"SeamLines", "Mosaicing", "View"}));
    EXPECT_EQ(PanelNames(frame->GetRibbonCategory("DEM Split / Merge")),
              QStringList({"Split DEM", "Merge DEMs"}));
    EXPECT_EQ(PanelNames(frame->GetRibbonCategory("AgriTools")), QStringList({"Tools"}));
    EXPECT_EQ(PanelNames(frame->GetRibbonCategory("Help")), QStringList({"Help"}));
    // Lookup by name is case-sensitive: "main" finds nothing, though "Main" exists.
    EXPECT_EQ(frame->GetRibbonCategory("main"), nullptr);

    // The debugging panel's commands and the two DEM buttons are gone; the other DEM buttons
    // keep their order.
    for (int id : {ID_CUT_CUTSECTION, ID_CUT_ROT, ID_DRAW_DRAWARROW, ID_TOOLS_WRITEOBJ, ID_DRAW_ADDQUOTES}) {
        EXPECT_EQ(frame->FindRibbonElement(id), nullptr) << id;
    }
    // Index 3 of the Main category is "DEM Tools", after Add (0), Orthophoto (1) and Measurements
    // (2) in the list checked above.
    CRibbonPanel* demTools = frame->GetRibbonCategory("Main")->GetPanel(3);
    QList<int> ids;
    for (int i = 0; i < demTools->GetCount(); ++i) {
        ids << demTools->GetElement(i)->GetID();
    }
    EXPECT_EQ(ids, QList<int>({ID_BUTTON_DEMUNDO, ID_BUTTON_DEMREDO, ID_BUTTON_DEMHOLE, ID_BUTTON_CLOSEGAP,
                               ID_BUTTON_FLOODFILL, ID_BUTTON_DEMDELTAOFFSET, ID_BUTTON_DEMPATCHDEM,
                               ID_DEMEDITING_ERODE, ID_DEMEDITING_ELEVATIONBYENTITIES,
                               ID_TOOLS_RASTERIZEENTITIESONDEM, ID_TOOLS_QUOTEDWGOBJECT,
                               ID_DEMEDITING_EDITDEMFROMTIN, ID_DEMEDITING_DEMFROMTIM,
                               ID_TOOLS_CREATEDEMFROMLAS, ID_DRAW_CONTOURLINE, ID_DEMEDITING_RESIZE}));
    // The element FindRibbonElement gives with no id must be the opacity slider; dynamic_cast
    // yields nullptr for any other element type, and the ASSERT_NE after it rules out both sides
    // being null.
    EXPECT_EQ(frame->GetOpacitySlider(), dynamic_cast<CRibbonSlider*>(frame->FindRibbonElement()));
    ASSERT_NE(frame->GetOpacitySlider(), nullptr);
    // A range of 0 to 100 lets a document opacity such as 0.6 show as position 60.
    EXPECT_EQ(frame->GetOpacitySlider()->GetRangeMax(), 100);

    // The program-wide colour ramp exists once the application object does.
    EXPECT_EQ(ElevationColorRampSize, kElevationColorRampEntries);
}

// Start-up writes a desktop entry, a MIME package and the icons under the user's local data
// folder; each is read back from there.
TEST(Startup, RegistersTheProjectFileTypeInTheUsersDataFolder) {
    kvtest::ScriptedInteraction ui;
    AppUnderTest t;
    ASSERT_NE(t.App().InitInstance(), 0);
    QDir data(ZQT_GetSpecialFolder(CSIDL_LOCAL_APPDATA, 0, 0));
    QFile desktop(data.filePath("applications/DrovaneSoftware.Kelvaro.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    QString entry = QString::fromUtf8(desktop.readAll());
    EXPECT_TRUE(entry.contains("MimeType=application/x-kelvaro-document;"));
    // The executable path is quoted, so a path with spaces stays one argument, and %f passes the
    // opened file.
    EXPECT_TRUE(entry.contains("Exec=\"" + QCoreApplication::applicationFilePath() + "\" %f"))
        << entry.toStdString();
    QFile mime(data.filePath("mime/packages/DrovaneSoftware.Kelvaro.xml"));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mime.readAll().contains("<glob pattern=\"*.kvp\"/>"));
    EXPECT_TRUE(QFile::exists(data.filePath("icons/hicolor/48x48/apps/DrovaneSoftware.Kelvaro.png")));

    // A later start leaves an icon that shows the right picture as it is and puts back a spoilt
    // one, byte for byte.
    const QString small = data.filePath("icons/hicolor/48x48/apps/DrovaneSoftware.Kelvaro.png");
    // The 256-pixel icon is the one spoilt below; the 48-pixel one stays as written and shows what
    // is left alone.
    const QString large = data.filePath("icons/hicolor/256x256/apps/DrovaneSoftware.Kelvaro.png");
    QFile smallFile(small), largeFile(large);
    ASSERT_TRUE(smallFile.open(QIODevice::ReadOnly) && largeFile.open(QIODevice::ReadOnly));
    const QByteArray smallBytes = smallFile.readAll(), largeBytes = largeFile.readAll();
    smallFile.close();
    largeFile.close();
    // Spoilt: another picture of the same size.
    QImage other(256, 256, QImage::Format_ARGB32);
    other.fill(Qt::red);
    ASSERT_TRUE(other.save(large, "PNG"));
    // The small icon's inode is taken before the second registration; the same inode afterwards
    // shows the file was not deleted and written again or renamed over.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(small).constData(), &before), 0);
    // Calling the registration directly does what a later start does, without a second application
    // object; 1 is its success result.
    ASSERT_EQ(RegisterShellFileTypes(data.path(), QCoreApplication::applicationFilePath()), 1);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(small).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_TRUE(largeFile.open(QIODevice::ReadOnly));
    // The large icon must hold the bytes of the first registration again, not the red picture.
    EXPECT_EQ(largeFile.readAll(), largeBytes);
    ASSERT_TRUE(smallFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(smallFile.readAll(), smallBytes);
}

TEST(Startup, AProjectThatCannotBeOpenedIsReportedAndEndsStartUp) {
    kvtest::ScriptedInteraction ui;
    QString bogus = kvtest::TempDir() + "/missing/nothing.kvp";
    {
        AppUnderTest t({bogus});
        // A missing project makes InitInstance return 0 after one message naming the path; the
        // main frame exists but is never shown.
        EXPECT_EQ(t.App().InitInstance(), 0);
        ASSERT_EQ(ui.Messages().size(), 1u);
        EXPECT_TRUE(ui.Messages()[0].text.contains(bogus)) << ui.Messages()[0].text.toStdString();
        EXPECT_FALSE(t.App().GetMainFrame()->isVisible());
    }
    // The whole run ends with a failure status, without entering the event loop.
    AppUnderTest t({bogus});
    // A fresh application object, since the one above has already ended its start-up.
    EXPECT_NE(t.App().Run(), 0);
}

// An operator who reads a message for a while: the message box keeps the program's events
// running, as a real one does, and notes every dialog that opens meanwhile.
class SlowReader : public kvtest::ScriptedInteraction {
public:
    // The answer comes from the scripted base class first; during the 1200 ms wait that follows,
    // Qt keeps delivering events and timers, so any dialog that start-up would open meanwhile
    // reaches RunModal while reading is true.
    int ShowMessage(const QString& text, unsigned type, const QString& caption) override {
        const int answer = ScriptedInteraction::ShowMessage(text, type, caption);
        reading = true;
        QTest::qWait(1200);
        reading = false;
        return answer;
    }
    int RunModal(QDialog& dialog) override {
        // Only dialogs opened during a message's wait are noted; every dialog still goes to the
        // scripted base class for its answer.
        if (reading)
            openedWhileReading << QString::fromLatin1(dialog.metaObject()->className());
        return ScriptedInteraction::RunModal(dialog);
    }
    bool reading = false;
    QStringList openedWhileReading;
};

TEST(Startup, OnAFirstRunAProjectThatCannotBeOpenedIsReportedAloneAndNothingFollows) {
    // A first run: no user data yet, so going on would ask for them.
    for (const char* key : {"UserData_Name", "UserData_Surname", "UserData_EMail"}) {
        // Blank name, surname and e-mail make the user data incomplete, as on a first run.
        ZQT_WriteUserProfileString("UserData", key, "");
    }
    SlowReader ui;
    AppUnderTest t({kvtest::TempDir() + "/missing/first.kvp"});
    EXPECT_EQ(t.App().InitInstance(), 0);
    EXPECT_EQ(ui.Messages().size(), 1u);
    EXPECT_TRUE(ui.openedWhileReading.isEmpty()) << ui.openedWhileReading.join(", ").toStdString();
    // Start-up has ended: nothing opens afterwards either.
    QTest::qWait(800);
    EXPECT_TRUE(ui.Dialogs().isEmpty()) << ui.Dialogs().join(", ").toStdString();
    // The flag that the step after start-up sets, as the user-data tests below wait for, stays 0,
    // so that step never ran.
    EXPECT_EQ(t.App().m_bCrashReporterInstalled, 0);
}

TEST(Startup, AProjectTheTemplateRefusesEndsStartUp) {
    kvtest::ScriptedInteraction ui;
    RecordingTemplate::Log log;
    // The recording template is made to refuse its open; the log still records the attempt.
    log.failOpen = true;
    QString project = kvtest::WriteFile(kvtest::TempDir() + "/damaged.kvp");
    AppUnderTest t({project});
    t.App().SetProjectTemplate(std::make_unique<RecordingTemplate>(&log));
    EXPECT_EQ(t.App().InitInstance(), 0);
    EXPECT_EQ(log.opened, QStringList({project}));
    // A refused project does not join the recent files.
    EXPECT_FALSE(t.App().GetRecentFileList().Files().contains(project));
}

TEST(Startup, AProjectOnTheCommandLineOpensAndJoinsTheRecentFiles) {
    kvtest::ScriptedInteraction ui;
    RecordingTemplate::Log log;
    QString project = kvtest::WriteFile(kvtest::TempDir() + "/site.kvp");
    AppUnderTest t({project});
    t.App().SetProjectTemplate(std::make_unique<RecordingTemplate>(&log));
    ASSERT_NE(t.App().InitInstance(), 0);
    EXPECT_EQ(log.opened, QStringList({project}));
    // A project on the command line is opened, not a new document made.
    EXPECT_EQ(log.newDocuments, 0);
    // The opened project becomes the first entry of the stored recent file list.
    EXPECT_EQ(KvGetProfileString("Recent File List", "File1", QString()), project);
    EXPECT_TRUE(ui.Messages().empty());
}

TEST(Startup, PrintAndDdeSwitchesStartWithoutRunningTheirCommand) {
    kvtest::ScriptedInteraction ui;
    RecordingTemplate::Log log;
    QString project = kvtest::WriteFile(kvtest::TempDir() + "/print.kvp");
    // Each switch starts its own application object with the same recording log, so the log counts
    // all three runs together.
    for (const QStringList& args :
         {QStringList{"-p", project}, QStringList{"-dde"}, QStringList{"-pt", project}}) {
        AppUnderTest t(args);
        t.App().SetProjectTemplate(std::make_unique<RecordingTemplate>(&log));
        EXPECT_NE(t.App().InitInstance(), 0);
    }
    EXPECT_TRUE(log.opened.isEmpty());
    EXPECT_EQ(log.newDocuments, 0);

    // Parsing alone: a bare path means open that file, and no arguments means a new document.
    CCommandLineInfo open;
    open.ParseCommandLine({project});
    EXPECT_EQ(open.m_nShellCommand, CCommandLineInfo::FileOpen);
    EXPECT_EQ(open.m_strFileName, project);
    CCommandLineInfo none;
    none.ParseCommandLine({});
    EXPECT_EQ(none.m_nShellCommand, CCommandLineInfo::FileNew);
}

TEST(Startup, UserDataDialogOpensAfterStartUpWhenTheDataAreMissing) {
    kvtest::ScriptedInteraction ui;
    // Only the name is stored, so the dialog must start with it filled in and the other two fields
    // empty.
    ZQT_WriteUserProfileString("UserData", "UserData_Name", "Ada");
    ZQT_WriteUserProfileString("UserData", "UserData_Surname", "");
    ZQT_WriteUserProfileString("UserData", "UserData_EMail", "");
    bool refusedWhileIncomplete = false;
    ui.AnswerModal([&](QDialog& dialog) {
        auto& dlg = dynamic_cast<CUserDataDlg&>(dialog);
        EXPECT_EQ(dlg.m_editName->text(), QStringLiteral("Ada"));
        dlg.m_editSurname->setText("Rossi");
        // The first OK click comes with the e-mail still empty: it must leave the dialog open
        // without an IDOK result and show the one message checked below.
        dlg.m_btnOK->click();
        refusedWhileIncomplete = dlg.isVisible() && dlg.result() != IDOK;
        dlg.m_editEmail->setText("ada@example.org");
        // With all three fields filled, the second click is accepted and the data are stored.
        dlg.m_btnOK->click();
        return -1;
    });
    AppUnderTest t;
    ASSERT_NE(t.App().InitInstance(), 0);
    // Start-up itself asks nothing; the dialog comes with the one-shot step after it.
    EXPECT_TRUE(ui.Dialogs().isEmpty());
    // The crash reporter is installed by the same step, so its flag marks the point where the
    // dialog has come and gone.
    ASSERT_TRUE(kvtest::WaitFor([&] { return t.App().m_bCrashReporterInstalled != 0; }));
    EXPECT_EQ(ui.Dialogs(), QStringList({"CUserDataDlg"}));
    EXPECT_TRUE(refusedWhileIncomplete);
    EXPECT_EQ(ui.MessageTexts(), QStringList({"Name, Surname and EMail address are required!"}));
    EXPECT_EQ(ZQT_GetUserProfileString("UserData", "UserData_EMail", ""), QStringLiteral("ada@example.org"));
    EXPECT_EQ(IsCrashReporterInstalled(), 1);
    t.App().ExitInstance();
    // ExitInstance takes the crash reporter down again.
    EXPECT_EQ(IsCrashReporterInstalled(), 0);
}

TEST(Startup, UserDataDialogStaysAwayWhenTheDataAreComplete) {
    StoreCompleteUserData();
    kvtest::ScriptedInteraction ui;
    AppUnderTest t;
    ASSERT_NE(t.App().InitInstance(), 0);
    ASSERT_TRUE(kvtest::WaitFor([&] { return t.App().m_bCrashReporterInstalled != 0; }));
    EXPECT_TRUE(ui.Dialogs().isEmpty());
    // The change-log feed was asked for without a word to the operator, whatever the network.
    EXPECT_TRUE(kvtest::WaitFor([] { return RSSCL_IsFetching() == 0; }));
    EXPECT_TRUE(ui.Messages().empty());
}

TEST(Startup, ShutDownRemovesLeftoverUndoFiles) {
    kvtest::ScriptedInteraction ui;
    // The working folder is looked up before start-up so that the file can be placed there once
    // the program runs.
    QString working = ZQT_GetSpecialFolder(CSIDL_COMMON_APPDATA, 1, 1);
    AppUnderTest t;
    ASSERT_NE(t.App().InitInstance(), 0);
    // The undo file is written after start-up, so only shut-down can remove it.
    kvtest::WriteFile(working + "/late.demundo");
    t.App().ExitInstance();
    EXPECT_FALSE(QFile::exists(working + "/late.demundo"));
}

// Whether the upper halves of the wide vector registers are in use: 1 or 0, -1 where the
// processor does not tell.
int UpperHalvesInUse() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // -1 unless the processor has AVX and CPUID leaf 0xD, sub-leaf 1 reports in EAX bit 2 that
    // XGETBV accepts ECX = 1.
    if (!__builtin_cpu_supports("avx") || !__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || !(a & 4)) {
        return -1;
    }
    unsigned low = 0, high = 0;
    // XGETBV with ECX = 1 returns the state components in use; bit 2 is the AVX state, the upper
    // halves of the YMM registers.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return int((low >> 2) & 1);
#else
    return -1;
#endif
}

// Leaves them in use, as code built for AVX that does not clear them does.
void UseUpperHalves() {
#if defined(__x86_64__)
    // Comparing ymm1 with itself writes all ones into the full 256-bit register, so its upper half
    // is in use; the clobber tells the compiler xmm1 has changed.
    __asm__ volatile("vpcmpeqd %%ymm1, %%ymm1, %%ymm1" ::: "xmm1");
#endif
}

// Qt's own code leaves the upper halves in use at times, which slows every plain vector
// instruction after it several times over: the program's handlers get each event with them
// unused.
TEST(Startup, EveryEventReachesTheProgramWithTheWideRegistersUpperHalvesUnused) {
    if (UpperHalvesInUse() < 0) {
        // Skipped rather than failed where the state cannot be read.
        GTEST_SKIP() << "the processor does not say whether they are in use";
    }
    AppUnderTest t;
    // The probe reads the state inside the handler of a user event, which is where the program's
    // own handlers would run; other events go to QObject as usual.
    struct Probe : QObject {
        int seen = -1;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) {
                return QObject::event(e);
            }
            seen = UpperHalvesInUse();
            return true;
        }
    } probe;
    UseUpperHalves();
    // Confirms the reading works: right after the instruction the state must read 1.
    ASSERT_EQ(UpperHalvesInUse(), 1);
    // Set again just before sending, since the code run by the assertion could clear the upper
    // halves.
    UseUpperHalves();
    QEvent event(QEvent::User);
    // sendEvent delivers at once through the application object, so a 0 in the handler means the
    // delivery path cleared the upper halves.
    QCoreApplication::sendEvent(&probe, &event);
    EXPECT_EQ(probe.seen, 0);
}

}  // namespace

// Every command of the drawing's table and every ribbon command of the project reaches its tool:
// none of them answers "not available yet" or stays disabled for want of a procedure once the
// program has connected its parts, and a new project gets the map tools' windows.
TEST(Startup, EveryCommandHasItsToolOnceThePartsAreConnected) {
    ConnectProjectParts();
    QStringList missing;
    for (const CadUserCommand& command : GetCommandRegistry().Commands()) {
        // Both a null procedure and the "not available yet" one count as missing; names are
        // collected so the failure lists every missing command at once.
        if (command.procedure == nullptr || command.procedure == CmdNotAvailableYet) {
            missing << QString::fromLatin1(command.name);
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();
    for (int id : {ID_BUTTON_BUILDSEAMLINES, ID_DEMSPLITMERGE_BUILDSEAMLINES, ID_MOSAICMERGE_BUILDMOSAIC,
                   ID_MOSAICMERGE_SETUPTILES, ID_MOSAICMERGE_IMPORTTILES, ID_MOSAICMERGE_REMOVEALLTILES,
                   ID_DRAW_SHEETLAYOUT}) {
        // Each of these ribbon ids needs a document procedure, otherwise its button would stay
        // disabled.
        EXPECT_NE(GetDocumentProcedures().Find(id), nullptr) << id;
    }
    // Without a window maker a new project would get no map tool windows.
    EXPECT_NE(GetMapToolWindowMaker(), nullptr);
}
