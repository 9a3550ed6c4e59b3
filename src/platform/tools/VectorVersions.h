// Versions of a loop for the processor it runs on. A function marked KV_VECTOR_VERSIONS is built
// three times, for AVX-512, for AVX2 and for the plain x86-64 instruction set, and the first call
// picks the version the processor runs (an ifunc resolved by the loader): the widest vector
// registers the processor has, with the same results bit for bit. Every version makes the same
// operations in the same order on each value: AVX2 brings no fused multiply-add, and the build
// forbids contracting a multiply and an add into one where the instruction set has it
// (-ffp-contract=off, the top CMakeLists.txt), which would round once where the others round twice.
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
#define KV_VECTOR_VERSIONS __attribute__((target_clones("avx512f", "avx2", "default")))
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
