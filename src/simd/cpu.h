// What the processor offers beyond the baseline the module is compiled for.
//
// x86_64 guarantees only SSE2. Forms for wider vectors are compiled for AVX2
// alone (a target attribute, not a build flag) and chosen at run time from
// `kHaveAvx2`.
#pragma once

#if !defined(TAMSEL_FORCE_SCALAR) && defined(__x86_64__) && \
    (defined(__GNUC__) || defined(__clang__))
#define TAMSEL_HAVE_AVX2_FORMS 1

namespace tamsel {

// Whether the processor (and the operating system, which must save the wide
// registers) supports AVX2; fixed when the module is loaded. The feature data
// is filled in first: the order of load-time initialisers is not fixed.
inline const bool kHaveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace tamsel
#endif
