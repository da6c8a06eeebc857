// The decoder's other byte-run helpers, whitespace_prefix and is_ascii,
// against byte-by-byte definitions: every length up to 64, every position of
// the byte that ends the run, input ending right before an inaccessible page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "simd/ascii.h"
#include "simd/whitespace.h"

namespace {

// `bytes` copied so that they end where a PROT_NONE page begins.
class GuardedCopy {
 public:
  explicit GuardedCopy(const std::vector<uint8_t>& bytes) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base_ = static_cast<uint8_t*>(p);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    data_ = base_ + page_ - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedCopy() { munmap(base_, 2 * page_); }
  const uint8_t* data() const { return data_; }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
};

TEST(WhitespacePrefix, EveryLengthAndStop) {
  const uint8_t spaces[] = {' ', '\t', '\n', '\r'};
  const uint8_t stops[] = {'a', 0x00, 0x0B, 0x0C, 0x1F, 0x21, 0x80, 0xFF, '"', '\\'};
  for (size_t length = 0; length <= 64; ++length) {
    for (size_t stop = 0; stop <= length; ++stop) {
      std::vector<uint8_t> bytes(length);
      for (size_t i = 0; i < length; ++i) bytes[i] = spaces[(i * 7 + length) % 4];
      for (uint8_t s : stops) {
        if (stop < length) bytes[stop] = s;
        GuardedCopy copy(bytes);
        EXPECT_EQ(tamsel::whitespace_prefix(copy.data(), length), stop)
            << "length " << length << " stop " << stop << " byte " << int(s);
        if (stop == length) break;
      }
    }
  }
}

TEST(IsAscii, EveryLengthAndPosition) {
  for (size_t length = 0; length <= 64; ++length) {
    std::vector<uint8_t> bytes(length, 0x7F);
    {
      GuardedCopy copy(bytes);
      EXPECT_TRUE(tamsel::is_ascii(copy.data(), length)) << length;
    }
    for (size_t at = 0; at < length; ++at) {
      for (uint8_t high : {uint8_t(0x80), uint8_t(0xC3), uint8_t(0xFF)}) {
        std::vector<uint8_t> with = bytes;
        with[at] = high;
        GuardedCopy copy(with);
        EXPECT_FALSE(tamsel::is_ascii(copy.data(), length)) << length << " at " << at;
      }
    }
  }
}

}  // namespace
