// Which vector forms this build has: the one place that decides, read by
// every file with a vector or word form.
//
//  TAMSEL_SIMD_SSE2  x86_64, where SSE2 is always present.
//  TAMSEL_SIMD_NEON  AArch64, where Advanced SIMD is always present.
//  TAMSEL_SIMD_AVX2  forms for wider vectors on x86_64, compiled for AVX2 alone
//                    (a target attribute, not a build flag) and chosen at run
//                    time from `kHaveAvx2`.
//  TAMSEL_SIMD_AVX512 forms for processors with AVX-512: with its 52-bit
//                    integer multiplies (IFMA), or with its byte and word
//                    instructions (BW), compiled for them alone and chosen at
//                    run time from `kHaveAvx512Ifma` and `kHaveAvx512Bw`.
// Without any of them, and on every processor, each routine has a portable
// form of plain or word-sized (8 bytes at a time) arithmetic, which also
// serves the tests as the reference the vector forms must equal.
//
// TAMSEL_FORCE_SCALAR leaves every vector form out, so that the portable
// forms, which AArch64 takes where it has no vector form and other
// processors take everywhere, are built and tested on this machine too.
#pragma once

#if !defined(TAMSEL_FORCE_SCALAR)
#if defined(__SSE2__) || defined(_M_X64)
#define TAMSEL_SIMD_SSE2 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define TAMSEL_SIMD_NEON 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAMSEL_SIMD_AVX2 1
#define TAMSEL_SIMD_AVX512 1
#endif
#endif

#if defined(TAMSEL_SIMD_AVX2)
namespace tamsel {

// Whether the processor (and the operating system, which must save the wide
// registers) supports AVX2; fixed when the module is loaded. The feature data
// is filled in first: the order of load-time initialisers is not fixed.
inline const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Whether the processor has AVX-512 (foundation) and IFMA, and the operating
// system saves the 512-bit and mask registers (the compiler's feature test
// asks it before it reports any AVX-512 feature). TAMSEL_AVX512_IFMA is the
// target attribute of the code it guards: the same features, named once, as
// a declaration and its definition must name them alike.
#define TAMSEL_AVX512_IFMA gnu::target("avx512f,avx512ifma")
inline const bool kHaveAvx512Ifma = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512ifma") != 0;
}();

// The same for AVX-512 (foundation) with its byte and word instructions.
#define TAMSEL_AVX512_BW gnu::target("avx512f,avx512bw")
inline const bool kHaveAvx512Bw = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
}();

}  // namespace tamsel
#endif
