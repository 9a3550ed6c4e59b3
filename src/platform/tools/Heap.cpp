#include "platform/tools/Heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace kv {

void TuneHeapForRasters() {
#ifdef M_MMAP_THRESHOLD
    constexpr int kHeapFrom = 64 << 20;
    constexpr int kKeptFree = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, kHeapFrom);
    mallopt(M_TRIM_THRESHOLD, kKeptFree);
    mallopt(M_MXFAST, 0);
    // A thread's own arena would keep what it freed at its top whatever malloc_trim does.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void GiveBackFreeMemory() {
#ifdef M_MMAP_THRESHOLD
    malloc_trim(0);
#endif
}

size_t ResidentBytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) {
        return 0;
    }
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(f, "%lu %lu", &size, &resident) == 2;
    std::fclose(f);
    return read ? size_t(resident) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace kv
