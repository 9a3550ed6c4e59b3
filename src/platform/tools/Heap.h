// The program's heap: how the C library's allocator is set for raster work, and the memory it
// gives back to the system once a piece of work is over.
#pragma once

#include <cstddef>

namespace kv {

// Sets the allocator for raster work, once at start-up before any other thread runs: the blocks
// GDAL caches while a raster is read or written and the scratch images of a tool come from the
// heap (below 64 MiB) and stay in the process once freed (up to 256 MiB at its top), so that the
// next read, write or tool within the same command takes pages the process already has instead of
// new ones, each cleared on its first use; small blocks merge with their free neighbours as they
// are freed. Every thread allocates from the one heap, so that GiveBackFreeMemory reaches all of
// it (the per-thread cache still serves each thread's hot small sizes without a lock).
void TuneHeapForRasters();

// Gives every whole page the heap holds free back to the system, inside the heap as at its top:
// called when a command ends and once a closed project's windows are gone, so that what a command
// used does not stay with the process for the rest of the session.
void GiveBackFreeMemory();

// The process's resident memory now, in bytes (0 when it cannot be read).
size_t ResidentBytes();

}  // namespace kv
