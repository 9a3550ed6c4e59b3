// What the program keeps of the memory a piece of work used: the heap as the application object
// sets it, a command that fills memory on its own thread and on a worker thread and frees it all
// but a few small blocks (below what it freed, and above it on its own thread), and a project
// whose DEM is loaded and then closed.
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "document/KelvaroDoc.h"
#include "document/UserCommands.h"
#include "platform/cad/Cad.h"
#include "platform/ui/CadCommandIds.h"
#include "raster/DEM.h"
#include "support/RasterFixtures.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

#if defined(__SANITIZE_ADDRESS__)
#define KV_MEMORY_TEST_SKIPPED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_MEMORY_TEST_SKIPPED 1
#endif
#endif

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// What a piece of work may leave behind (the heap's own bookkeeping, pages a library keeps).
constexpr double kLeftMiB = 24.0;

double ResidentMiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (!f || std::fscanf(f, "%lu %lu", &size, &resident) != 2) {
        resident = 0;
    }
    if (f) {
        std::fclose(f);
    }
    return double(resident) * 4096.0 / kMiB;
}

// Blocks of 256 KiB written through (so that their pages are the process's), `mib` of them in all,
// after a small block (and before another when `above`); the large ones freed, the small ones
// kept. Without the block above, what they leave lies at the top of their thread's heap.
std::vector<void*> FillAndFree(int mib, bool above) {
    std::vector<void*> kept{std::malloc(2400)};
    std::vector<void*> blocks;
    for (int k = 0; k < mib * 4; ++k) {
        blocks.push_back(std::malloc(256 * 1024));
        std::memset(blocks.back(), k, 256 * 1024);
    }
    if (above) {
        kept.push_back(std::malloc(2400));
    }
    for (void* block : blocks) {
        std::free(block);
    }
    return kept;
}

std::vector<void*> g_kept;

// The command: 200 MiB on its own thread, 48 MiB on a worker thread.
void FillingCommand(CadDrawing*) {
    g_kept = FillAndFree(200, true);
    std::thread worker([] {
        const std::vector<void*> kept = FillAndFree(48, false);
        g_kept.insert(g_kept.end(), kept.begin(), kept.end());
    });
    worker.join();
}

}  // namespace

TEST(ProgramMemory, ACommandAndAClosedProjectGiveBackWhatTheyFreedOnEveryThread) {
#ifdef KV_MEMORY_TEST_SKIPPED
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory on purpose";
#endif
    kvtest::AppUnderTest app;
    ASSERT_EQ(GetCommandRegistry().Supply(CMD_CONTOURS, FillingCommand), 1);
    auto* doc = new CKelvaroDoc();
    const double before = ResidentMiB();
    CadExecute(doc->m_pCad, nullptr, CMD_CONTOURS);
    ASSERT_EQ(g_kept.size(), 3u);
    EXPECT_LT(ResidentMiB(), before + kLeftMiB) << "before the command " << before << " MiB";
    for (void* block : g_kept) {
        std::free(block);
    }
    GetCommandRegistry().Reset();

    // A DEM of 40 MiB loaded into the project, and the project closed.
    const QString folder = kvtest::NewTempFolder("program memory");
    kvtest::RasterSpec spec;
    spec.width = spec.height = 3300;
    const QString path = kvtest::WriteRaster(folder + "/dem.tif", spec, {});
    ASSERT_FALSE(path.isEmpty());
    const double open = ResidentMiB();
    kvtest::ScriptedInteraction ui;
    ui.AnswerMessage(IDNO);  // no overviews
    ASSERT_EQ(doc->AddDEM(path, 0), 1);
    CDEM* dem = doc->m_DEMs.begin()->second;
    ASSERT_EQ(dem->LoadData(nullptr), 1);
    std::vector<void*> after{std::malloc(2400)};
    EXPECT_GT(ResidentMiB(), open + 30.0);
    doc->OnCloseDocument();
    EXPECT_LT(ResidentMiB(), open + kLeftMiB) << "with the project open " << open << " MiB";
    std::free(after[0]);
}
