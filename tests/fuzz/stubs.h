// What the interpreter stand-ins of stubs.cpp record (see there).
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

namespace fuzz_stub {

struct IntegerCall {
  enum Kind { None, Unsigned, Signed, Text } kind = None;
  unsigned long long u = 0;
  long long s = 0;
  std::string text;
};

// The last call of PyLong_FromUnsignedLongLong, PyLong_FromLongLong or
// PyLong_FromString.
extern IntegerCall last_integer;

}  // namespace fuzz_stub

// Stops the run with a message; libFuzzer saves the input that caused it.
#define FUZZ_CHECK(cond, ...)                                            \
  do {                                                                   \
    if (!(cond)) {                                                       \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #cond, __FILE__, \
                   __LINE__);                                            \
      std::fprintf(stderr, __VA_ARGS__);                                 \
      std::fprintf(stderr, "\n");                                        \
      std::abort();                                                      \
    }                                                                    \
  } while (0)
