// Versions of a loop for the processor it runs on. A function marked KV_VECTOR_VERSIONS is built
// twice, once for AVX2 and once for the plain x86-64 instruction set, and the first call picks the
// version the processor runs (an ifunc resolved by the loader): the wider vector registers where
// the processor has them, with the same results bit for bit, since AVX2 brings no fused
// multiply-add and both versions make the same operations in the same order on each value.
// Mark functions of the file's own only (in an unnamed namespace), called in the same file:
// clang names the versions of a function other files call in a way those files do not link
// against. Elsewhere than on x86 the mark makes the one version.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define KV_VECTOR_VERSIONS __attribute__((target_clones("avx2", "default")))
#else
#define KV_VECTOR_VERSIONS
#endif
