// Two projects in tabs of the main window, driven with the mouse: the "Layers Order" window, the
// map tool windows, the Output pane and the status bar follow the project whose tab is active, and
// what the operator changes in a tool window reaches only the project the window shows.
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <gdal.h>
#include <gtest/gtest.h>
#include <string>

#include "AppTestSupport.h"
#include "app/MainFrm.h"
#include "app/OutputWnd.h"
#include "app/Ribbon.h"
#include "document/KelvaroDoc.h"
#include "document/MapToolWindows.h"
#include "platform/cad/Cad.h"
#include "platform/ui/ActiveCommand.h"
#include "platform/ui/MainWindowService.h"
#include "support/MouseInput.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

namespace {

// The drawing's layers from the top-most down, as the "Layers Order" window lists them.
std::string LayersOf(CadDrawing* drawing) {
    QStringList names;
    for (CadLayer* l = CadGetFirstLayer(drawing); l; l = CadGetNextLayer(drawing, l)) {
        char name[256] = {};
        CadLayerGetName(l, name, sizeof name);
        if (!CadLayerGetDeleted(l)) {
            names.prepend(QString::fromUtf8(name));
        }
    }
    return names.join(QStringLiteral(" | ")).toStdString();
}

std::string Listed(QWidget* order) {
    QStringList names;
    auto* list = order ? order->findChild<QListWidget*>() : nullptr;
    for (int i = 0; list && i < list->count(); ++i) {
        names << list->item(i)->text();
    }
    return names.join(QStringLiteral(" | ")).toStdString();
}

class ProjectTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        GDALAllRegister();
        kvtest::StoreCompleteUserData();
        ActiveCadCommandId = 0;
        ASSERT_NE(m_app.App().InitInstance(), 0);
        m_frame = m_app.App().GetMainFrame();
        m_frame->resize(1280, 800);
        m_frame->show();
        m_frame->activateWindow();
        ASSERT_TRUE(kvtest::WaitFor([this] { return QApplication::activeWindow() == m_frame; }));
    }
    void TearDown() override {
        ActiveCadCommandId = 0;
        m_app.App().GetProjectTemplate()->CloseAllDocuments();
    }

    QWidget* CommandLine() const {
        return m_frame->GetOutputWnd()->CommandLineHost()->GetCommandLineWindow();
    }
    QString CommandLines() const { return CommandLine()->findChild<QPlainTextEdit*>()->toPlainText(); }
    QString StatusText() const { return m_frame->GetStatusPane(0)->text(); }
    // The operator types a command at the command line of the Output pane.
    void Type(const QString& command) {
        auto* edit = CommandLine()->findChild<QLineEdit*>();
        QTest::keyClicks(edit, command);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    // The mouse over the project's plan view at a share of its size; the readout it leaves.
    QString ReadoutAt(CKelvaroDoc* doc, double share) {
        QWidget* cad = CadGetWindow(doc->m_pCad);
        kvtest::MoveThroughWindow(cad, QPoint(int(cad->width() * share), int(cad->height() * share)));
        return StatusText();
    }
    // Lets the program wait for the operator: its idle step marks edited projects as modified.
    static void Idle() {
        QEventLoop idle;
        QTimer::singleShot(50, &idle, &QEventLoop::quit);
        idle.exec();
    }
    void ClickTab(int index) {
        QTabBar* tabs = m_frame->GetMDIArea()->findChild<QTabBar*>();
        ASSERT_NE(tabs, nullptr);
        ASSERT_LT(index, tabs->count());
        kvtest::ClickThroughWindow(tabs, tabs->tabRect(index).center());
        Idle();
    }
    void ClickRibbon(int id) {
        auto* button = dynamic_cast<CRibbonButton*>(m_frame->FindRibbonElement(id));
        ASSERT_NE(button, nullptr);
        m_frame->UpdateCommandUI();
        kvtest::ClickThroughWindow(button);
    }

    kvtest::ScriptedInteraction m_ui;
    kvtest::AppUnderTest m_app;
    CMainFrame* m_frame = nullptr;
};

TEST_F(ProjectTabsTest, ToolWindowsOutputAndStatusBarFollowTheActiveProject) {
    const QString first = kvtest::CopySampleProject("tabs_first");
    const QString second = kvtest::CopySampleProject("tabs_second");
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    // The second project gets a drawing layer of its own, so that the two list different layers,
    // and goes into the recent projects.
    ASSERT_EQ(m_app.App().OpenDocumentFile(second + "/olinda.kvp"), 1);
    ASSERT_NE(CadAddLayer(CKelvaroDoc::GetOpenDocuments()[0]->m_pCad, "survey", 3, 0, 0), nullptr);
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_SAVE));
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_CLOSE));
    ASSERT_TRUE(CKelvaroDoc::GetOpenDocuments().isEmpty());

    // The first project, with a readout and a command line of its own.
    ASSERT_EQ(m_app.App().OpenDocumentFile(first + "/olinda.kvp"), 1);
    CKelvaroDoc* a = CKelvaroDoc::GetOpenDocuments()[0];
    QTest::qWait(50);
    const QString readoutA = ReadoutAt(a, 0.3);
    Type(QStringLiteral("FIRSTPROJECT"));
    ASSERT_TRUE(CommandLines().contains(QStringLiteral("FIRSTPROJECT")));

    // The second through File > Recent, in a second tab; its readout, its command line, its map
    // representation window and the "Layers Order" window of its layers.
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_MRU_FILE1 + 1));
    ASSERT_EQ(CKelvaroDoc::GetOpenDocuments().size(), 2);
    CKelvaroDoc* b = CKelvaroDoc::GetOpenDocuments()[1];
    ASSERT_EQ(b->GetPathName(), second + "/olinda.kvp");
    ASSERT_EQ(m_frame->GetMDIArea()->findChild<QTabBar*>()->count(), 2);
    QTest::qWait(50);
    const QString readoutB = ReadoutAt(b, 0.6);
    ASSERT_NE(readoutA, readoutB);
    Type(QStringLiteral("SECONDPROJECT"));
    Type(QStringLiteral("MR"));
    auto* mapWindowB = dynamic_cast<QWidget*>(b->m_pMapRepresentationDlg);
    ASSERT_NE(mapWindowB, nullptr);
    ASSERT_TRUE(mapWindowB->isVisible());
    ClickRibbon(ID_BUTTON_LAYERSORDER);
    ASSERT_NE(CadLayersOrderWindow(), nullptr);
    const std::string layersA = LayersOf(a->m_pCad), layersB = LayersOf(b->m_pCad);
    ASSERT_NE(layersB.find("survey"), std::string::npos);
    ASSERT_EQ(layersA.find("survey"), std::string::npos);
    EXPECT_EQ(Listed(CadLayersOrderWindow()), layersB);
    Idle();
    ASSERT_FALSE(a->IsModified());
    ASSERT_FALSE(b->IsModified());

    // The first project's tab: every window shows the first project.
    ClickTab(0);
    EXPECT_EQ(kv::GetCommandTarget(), a);
    QWidget* order = CadLayersOrderWindow();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(Listed(order), layersA);
    EXPECT_TRUE(CommandLines().contains(QStringLiteral("FIRSTPROJECT")));
    EXPECT_FALSE(CommandLines().contains(QStringLiteral("SECONDPROJECT")));
    EXPECT_EQ(StatusText(), readoutA);
    EXPECT_FALSE(mapWindowB->isVisible());

    // The second layer up: the first project's order changes, and only it is marked modified.
    auto* list = order->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    kvtest::ClickThroughWindow(list->viewport(), list->visualItemRect(list->item(1)).center());
    ASSERT_EQ(list->currentRow(), 1);
    QPushButton* up = nullptr;
    for (QPushButton* button : order->findChildren<QPushButton*>()) {
        up = button->text() == QStringLiteral("Up") ? button : up;
    }
    ASSERT_NE(up, nullptr);
    kvtest::ClickThroughWindow(up);
    Idle();
    QStringList raisedList = QString::fromStdString(layersA).split(QStringLiteral(" | "));
    ASSERT_GE(raisedList.size(), 2);
    raisedList.swapItemsAt(0, 1);
    const std::string raised = raisedList.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(LayersOf(a->m_pCad), raised);
    EXPECT_EQ(LayersOf(b->m_pCad), layersB);
    EXPECT_EQ(Listed(order), raised);
    EXPECT_TRUE(a->IsModified());
    EXPECT_FALSE(b->IsModified());

    // Back in the second project's tab, each shows the second project again.
    ClickTab(1);
    EXPECT_EQ(kv::GetCommandTarget(), b);
    ASSERT_NE(CadLayersOrderWindow(), nullptr);
    EXPECT_EQ(Listed(CadLayersOrderWindow()), layersB);
    EXPECT_TRUE(CommandLines().contains(QStringLiteral("SECONDPROJECT")));
    EXPECT_FALSE(CommandLines().contains(QStringLiteral("FIRSTPROJECT")));
    EXPECT_EQ(StatusText(), readoutB);

    // Closed, the second project leaves the first one's texts in view.
    ASSERT_TRUE(m_frame->OnCmdMsg(ID_FILE_CLOSE));
    ASSERT_EQ(CKelvaroDoc::GetOpenDocuments().size(), 1);
    Idle();
    EXPECT_EQ(kv::GetCommandTarget(), a);
    EXPECT_TRUE(CommandLines().contains(QStringLiteral("FIRSTPROJECT")));
    EXPECT_FALSE(CommandLines().contains(QStringLiteral("SECONDPROJECT")));
    EXPECT_EQ(StatusText(), readoutA);
    EXPECT_TRUE(m_ui.MessageTexts().isEmpty()) << m_ui.MessageTexts().join('\n').toStdString();
}

}  // namespace
