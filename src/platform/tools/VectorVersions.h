// Versions of a loop for the processor it runs on. A function marked KV_VECTOR_VERSIONS is built
// twice, once for AVX2 and once for the plain x86-64 instruction set, and the first call picks the
// version the processor runs (an ifunc resolved by the loader): the wider vector registers where
// the processor has them, with the same results bit for bit, since AVX2 brings no fused
// multiply-add and both versions make the same operations in the same order on each value.
// Mark functions of the file's own only (in an unnamed namespace), called in the same file:
// clang names the versions of a function other files call in a way those files do not link
// against. Elsewhere than on x86 the mark makes the one version.
//
// kv::ClearUpperVectorHalves returns the upper halves of the wide vector registers to their unused
// state. While wider code has left them in use without clearing them, plain x86-64 vector code (the
// program's own, GDAL's, the C library's arithmetic) runs several times slower on processors with
// AVX: each of its instructions then merges the upper halves. Some of the libraries' code leaves
// them so (Qt's, as it starts, between events and in its drawing calls); the program clears them
// where its own work starts after such code may have run: at its start, before each event's
// handler, before each picture of the drawing and each entity drawn, and after each pump of the
// events within a work.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KV_VECTOR_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define KV_VECTOR_VERSIONS
#endif

namespace kv {

inline void ClearUpperVectorHalves() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool kHaveAvx = __builtin_cpu_supports("avx");
    if (kHaveAvx) {
        __asm__ volatile("vzeroupper");
    }
#endif
}

}  // namespace kv
