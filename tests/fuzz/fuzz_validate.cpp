// The validating decoder (the Fragment flavour) over arbitrary bytes: no crash,
// no read outside the input (libFuzzer hands over an exactly sized heap copy,
// which ASan guards), and the verdict equal to the reference grammar check of
// reference.h, without a depth limit and with one taken from the first byte.
#include <cstdio>

#include "de/validating_sink.h"
#include "reference.h"
#include "stubs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t depth = 0;
  const bool expected = reference::validate(data, size, depth);

  tamsel::DecodeError err;
  const bool got = tamsel::validate_json(data, size, 0, err);
  FUZZ_CHECK(got == expected, "decoder %s, reference %s (kind %d at %zu)", got ? "accepts" : "rejects",
             expected ? "accepts" : "rejects", int(err.kind), err.position);
  if (!got) {
    FUZZ_CHECK(err.position <= size, "position %zu past the input (%zu)", err.position, size);
    FUZZ_CHECK(err.kind != tamsel::DecodeErrorKind::PythonError &&
                   err.kind != tamsel::DecodeErrorKind::DepthLimitExceeded,
               "kind %d without a limit", int(err.kind));
  }

  // With a limit: accepted exactly when valid and the deepest frame stack stays
  // below the limit.
  if (size > 0) {
    const uint64_t limit = 1 + data[0] % 8;
    tamsel::DecodeError err2;
    const bool got2 = tamsel::validate_json(data, size, limit, err2);
    const bool expected2 = expected && depth < limit;
    FUZZ_CHECK(got2 == expected2, "limit %llu: decoder %s, reference %s (depth %zu)",
               (unsigned long long)limit, got2 ? "accepts" : "rejects", expected2 ? "accepts" : "rejects",
               depth);
    // Without the limit's own failure, the failure is the unlimited one.
    if (!got2 && err2.kind != tamsel::DecodeErrorKind::DepthLimitExceeded) {
      FUZZ_CHECK(!got && err2.kind == err.kind && err2.position == err.position,
                 "limit %llu changed the failure: kind %d at %zu, unlimited kind %d at %zu",
                 (unsigned long long)limit, int(err2.kind), err2.position, int(err.kind), err.position);
    }
  }
  return 0;
}
