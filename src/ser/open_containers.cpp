#include "ser/open_containers.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TAMSEL_OPEN_SSE2 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
#define TAMSEL_OPEN_NEON 1
#endif

namespace tamsel {

OpenContainers::~OpenContainers() {
  PyMem_Free(set_);
}

bool OpenContainers::contains_linear(PyObject* const* ids, size_t n, PyObject* key) noexcept {
  size_t i = 0;
#if defined(TAMSEL_OPEN_SSE2)
  static_assert(sizeof(PyObject*) == 8);
  // SSE2 has no 64-bit lane compare: compare 32-bit halves, then AND each half's
  // flag with its neighbour's (the shuffle swaps the halves of every 64-bit
  // lane), so a lane is all ones only when both halves are equal.
  const __m128i k = _mm_set1_epi64x(static_cast<long long>(reinterpret_cast<intptr_t>(key)));
  for (; i + 8 <= n; i += 8) {
    __m128i any = _mm_setzero_si128();
    for (size_t j = 0; j < 8; j += 2) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + i + j));
      const __m128i eq = _mm_cmpeq_epi32(v, k);
      any = _mm_or_si128(any, _mm_and_si128(eq, _mm_shuffle_epi32(eq, 0xB1)));
    }
    if (_mm_movemask_epi8(any) != 0) return true;
  }
#elif defined(TAMSEL_OPEN_NEON)
  const uint64x2_t k = vdupq_n_u64(reinterpret_cast<uint64_t>(key));
  for (; i + 8 <= n; i += 8) {
    uint64x2_t any = vdupq_n_u64(0);
    for (size_t j = 0; j < 8; j += 2) {
      const uint64x2_t v = vld1q_u64(reinterpret_cast<const uint64_t*>(ids + i + j));
      any = vorrq_u64(any, vceqq_u64(v, k));
    }
    if (vmaxvq_u32(vreinterpretq_u32_u64(any)) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    if (ids[i] == key) return true;
  }
  return false;
}

bool OpenContainers::set_contains(PyObject* key) const noexcept {
  const size_t mask = set_capacity_ - 1;
  for (size_t slot = slot_of(key);; slot = (slot + 1) & mask) {
    PyObject* entry = set_[slot];
    if (entry == key) return true;
    if (entry == nullptr) return false;
  }
}

bool OpenContainers::set_grow() noexcept {
  const size_t capacity = set_capacity_ == 0 ? 256 : set_capacity_ * 2;
  if (capacity > static_cast<size_t>(PY_SSIZE_T_MAX) / sizeof(PyObject*)) {
    PyErr_NoMemory();
    return false;
  }
  auto* table = static_cast<PyObject**>(PyMem_Malloc(capacity * sizeof(PyObject*)));
  if (table == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  std::memset(table, 0, capacity * sizeof(PyObject*));
  PyObject** old = set_;
  const size_t old_capacity = set_capacity_;
  set_ = table;
  set_capacity_ = capacity;
  set_shift_ = 64 - std::countr_zero(capacity);
  const size_t mask = capacity - 1;
  for (size_t i = 0; i < old_capacity; ++i) {
    if (old[i] == nullptr) continue;
    size_t slot = slot_of(old[i]);
    while (set_[slot] != nullptr) slot = (slot + 1) & mask;
    set_[slot] = old[i];
  }
  PyMem_Free(old);
  return true;
}

bool OpenContainers::set_insert(PyObject* key) noexcept {
  // The caller has checked that `key` is absent.
  if ((set_count_ + 1) * 2 > set_capacity_ && !set_grow()) return false;
  const size_t mask = set_capacity_ - 1;
  size_t slot = slot_of(key);
  while (set_[slot] != nullptr) slot = (slot + 1) & mask;
  set_[slot] = key;
  ++set_count_;
  return true;
}

void OpenContainers::set_erase(PyObject* key) noexcept {
  const size_t mask = set_capacity_ - 1;
  size_t hole = slot_of(key);
  while (set_[hole] != key) hole = (hole + 1) & mask;
  // Backward shift: move later members of the probe run into the hole when
  // their home slot does not lie cyclically within (hole, current].
  for (size_t next = (hole + 1) & mask; set_[next] != nullptr; next = (next + 1) & mask) {
    const size_t home = slot_of(set_[next]);
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (!stays) {
      set_[hole] = set_[next];
      hole = next;
    }
  }
  set_[hole] = nullptr;
  --set_count_;
}

}  // namespace tamsel
