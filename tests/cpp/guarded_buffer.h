// Test input that ends right where an inaccessible page begins, so that any
// read past the end of the input faults at once.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tamsel_test {

class GuardedBuffer {
 public:
  GuardedBuffer() {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base_ = static_cast<uint8_t*>(p);
    EXPECT_EQ(mprotect(base_ + 3 * page_, page_, PROT_NONE), 0);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  ~GuardedBuffer() { munmap(base_, 4 * page_); }

  // Copies `size` bytes (at most three pages) so that they end at the guard.
  const uint8_t* place(const void* bytes, size_t size) {
    EXPECT_LE(size, 3 * page_);
    uint8_t* start = base_ + 3 * page_ - size;
    if (size != 0) std::memcpy(start, bytes, size);
    return start;
  }
  const uint8_t* place(const std::string& bytes) { return place(bytes.data(), bytes.size()); }
  const uint8_t* place(const std::vector<uint8_t>& bytes) {
    return place(bytes.data(), bytes.size());
  }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace tamsel_test
