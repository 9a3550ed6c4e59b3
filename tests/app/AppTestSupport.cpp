/*
 * Gives the application tests a `CKelvaroApp` built from a synthetic command line, a poll that
 * keeps the event loop running while it waits, and file helpers for user data, scratch files and a
 * writable copy of the sample project.
 */
#include "AppTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/tools/ZQT.h"
#include "support/TestEnv.h"

namespace kvtest {

// Every argument string is stored before any pointer is taken, and `argv` ends with a null entry
// that `argc` leaves out: two arguments give `argc` 3 and four `argv` entries.
AppUnderTest::AppUnderTest(const QStringList& arguments) {
    m_storage.push_back(QByteArrayLiteral("kelvaro"));
    for (const QString& a : arguments) {
        m_storage.push_back(a.toLocal8Bit());
    }
    for (QByteArray& s : m_storage) {
        m_argv.push_back(s.data());
    }
    m_argv.push_back(nullptr);
    m_argc = static_cast<int>(m_storage.size());
    // `m_app` is declared after `m_storage` and `m_argv`, so it is destroyed before the strings
    // its `argv` points into.
    m_app = std::make_unique<CKelvaroApp>(m_argc, m_argv.data());
}

AppUnderTest::~AppUnderTest() {
    m_app->ExitInstance();
}

bool WaitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(10000);
    // The poll runs every 10 ms, and `qWait` processes events in between. On expiry the condition
    // is checked once more, so a state reached during the last wait still counts.
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QTest::qWait(10);
    }
    return true;
}

void StoreCompleteUserData() {
    ZQT_WriteUserProfileString("UserData", "UserData_Name", "Ada");
    ZQT_WriteUserProfileString("UserData", "UserData_Surname", "Rossi");
    ZQT_WriteUserProfileString("UserData", "UserData_EMail", "ada@example.org");
}

QString WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A file that fails to open is skipped without a report, and the path is still returned.
    if (f.open(QIODevice::WriteOnly)) {
        f.write(content);
    }
    return path;
}

QString SamplesPath(const QString& name) {
    return QStringLiteral(KV_TEST_DATA_DIR "/../../samples/") + name;
}

QString CopySampleProject(const QString& folderName) {
    const QString folder = NewTempFolder(folderName);
    for (const char* name : {"olinda.kvp", "olinda.vec", "olinda_dem.tif", "olinda_ortho.tif"}) {
        const QString target = folder + "/" + name;
        if (!QFile::copy(SamplesPath(name), target)) {
            ADD_FAILURE() << name;
            return QString();
        }
        // The copy's permissions are set to owner read and write, whatever the copy took, so tests
        // can change the copied files.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
    return folder;
}

}  // namespace kvtest
