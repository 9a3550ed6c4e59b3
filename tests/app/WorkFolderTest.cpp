// What an instance of the program killed during a drawing export or while a command had its
// temporaries in the working folder leaves there, and what the next start of the program removes
// of it.
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "AppTestSupport.h"
#include "analysis/ComparisonReport.h"
#include "analysis/GroundFiltering.h"
#include "document/KelvaroDoc.h"
#include "platform/cad/Cad.h"
#include "platform/tools/ZQT.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/DemUndoFolder.h"
#include "raster/ClassReport.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool Ended(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

bool WaitUntil(const std::function<bool()>& condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < 20000) {
        QThread::msleep(10);
    }
    return condition();
}

// Another instance of the program exporting the project's drawing: a child process in which
// CAD > Export runs while its converter, once it has been given its input, hangs.
class ExportingInstance {
public:
    ExportingInstance(CKelvaroDoc& doc, kvtest::ScriptedInteraction& ui, const QString& target) {
        m_folder = kvtest::NewTempFolder(QStringLiteral("converter_%1").arg(QFileInfo(target).baseName()));
        const QString converter = m_folder + "/konvertel";
        kvtest::WriteFileBytes(
            converter,
            "#!/bin/sh\n"
            "printf '%s' \"$1\" | cut -d'|' -f1 | tr -d '\"' > \"$(dirname \"$0\")/input\"\n"
            "echo $$ > \"$(dirname \"$0\")/pid.tmp\"\n"
            "mv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname \"$0\")/pid\"\n"
            "exec sleep 60\n");
        QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SetDrawingConverterProgram(converter);
        ui.AnswerFile(target);
        // The child takes a work folder of its own, not this process's.
        ReleaseDemUndoFolder();
        m_program = ::fork();
        if (m_program == 0) {
            doc.OnCommand(ID_BUTTON_EXPORTDRAWING);
            ::_exit(0);
        }
        SetDrawingConverterProgram(QString());
        if (WaitUntil([this] { return QFileInfo::exists(m_folder + "/pid"); })) {
            m_converter = pid_t(ReadAll(m_folder + "/pid").trimmed().toLongLong());
            m_input = QString::fromLocal8Bit(ReadAll(m_folder + "/input").trimmed());
        }
    }
    ~ExportingInstance() { Kill(); }

    // The drawing the instance handed to its converter; empty when the converter never ran.
    QString Input() const { return m_input; }
    // Kills the instance as the system would; its converter ends with it.
    bool Kill() {
        if (m_program > 0) {
            ::kill(m_program, SIGKILL);
            ::waitpid(m_program, nullptr, 0);
            m_program = -1;
        }
        if (m_converter > 0 && !WaitUntil([this] { return Ended(m_converter); })) {
            ::kill(m_converter, SIGKILL);
            return false;
        }
        return true;
    }

private:
    QString m_folder;
    QString m_input;
    pid_t m_program = -1;
    pid_t m_converter = -1;
};

// The drawing an export hands to the converter lies in the exporting instance's own folder: a
// kill leaves it, the next start of the program removes it, and an instance that still runs
// keeps its own.
TEST(WorkFolder, AStartRemovesTheDrawingAKilledExportLeftAndKeepsARunningOnes) {
    kvtest::ScriptedInteraction ui;
    CKelvaroDoc doc;
    CadAddPoint(doc.m_pCad, 1, 2, 3);
    const QString output = kvtest::NewTempFolder("killed_export");
    ExportingInstance killed(doc, ui, output + "/killed.dxf");
    ExportingInstance running(doc, ui, output + "/running.dxf");
    ASSERT_FALSE(killed.Input().isEmpty());
    ASSERT_FALSE(running.Input().isEmpty());
    EXPECT_TRUE(killed.Input().startsWith(ZQT_GetSpecialFolder(CSIDL_COMMON_APPDATA) + '/'))
        << killed.Input().toStdString();
    ASSERT_TRUE(killed.Kill());
    ASSERT_TRUE(QFileInfo::exists(killed.Input()));
    {
        kvtest::AppUnderTest start;
        ASSERT_NE(start.App().InitInstance(), 0);
        EXPECT_FALSE(QFileInfo::exists(killed.Input()));
        EXPECT_TRUE(QFileInfo::exists(running.Input()));
    }
    // Once that instance has been killed too, the next start removes its drawing as well.
    ASSERT_TRUE(running.Kill());
    kvtest::AppUnderTest next;
    ASSERT_NE(next.App().InitInstance(), 0);
    EXPECT_FALSE(QFileInfo::exists(running.Input()));
}

// The temporaries of the commands that work in the working folder (a ground filtering run's work
// raster, a class report's and a comparison report's colour swatches, a DEM difference, a drawing
// for the converter) lie in the instance's own folder: a kill leaves them, the next start removes
// them.
TEST(WorkFolder, AStartRemovesTheTemporariesOfCommandsAKilledInstanceLeft) {
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The child takes a work folder of its own, not this process's.
    ReleaseDemUndoFolder();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const QStringList made = {
            GroundFilteringWorkFolder() + "/work.gtif", kv::ReportScratchFolder() + "/class.jpg",
            ReportSwatchFolder() + "/col1.jpg", NewProcessWorkPath("gtif"), NewWorkDrawingPath()};
        QByteArray told;
        for (const QString& path : made) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("left") != 4) {
                ::_exit(1);
            }
            file.close();
            told += QFile::encodeName(path) + '\n';
        }
        (void)!::write(channel[1], told.constData(), size_t(told.size()));
        ::close(channel[1]);
        for (;;) {
            ::pause();
        }
    }
    ::close(channel[1]);
    QByteArray told;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        told.append(buffer, n);
    }
    ::close(channel[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const QStringList left = QFile::decodeName(told).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(left.size(), 5) << told.toStdString();
    const QString theirs =
        ZQT_GetSpecialFolder(CSIDL_COMMON_APPDATA) + QStringLiteral("/undo-%1/").arg(child);
    for (const QString& path : left) {
        EXPECT_TRUE(path.startsWith(theirs)) << path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
    kvtest::AppUnderTest start;
    ASSERT_NE(start.App().InitInstance(), 0);
    for (const QString& path : left) {
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_FALSE(QDir(theirs).exists());
}

}  // namespace
