// Test main: the heap set as the program sets it, an offscreen application, this process's profile
// and working folder in a temporary folder, quiet library logs.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <vtkObject.h>

#include "platform/tools/Heap.h"
#include "support/TestEnv.h"

int main(int argc, char** argv) {
    // First, as in the program: the limit of one heap for every thread holds only for a process
    // whose threads have not yet made heaps of their own, and the application starts threads.
    kv::TuneHeapForRasters();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    kvtest::BeginTestProcess(&tmp);
    vtkObject::GlobalWarningDisplayOff();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    kvtest::EndTestProcess();
    return rc;
}
