// Structure walks of found raw files: the first byte chooses the type (JPEG, PNG, GIF, PDF, ZIP,
// MP3 with and without its tag), the rest is the device from the file's start; the reach ends at
// the data's end. No crash, no read outside the reach, no size past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rawsearch/rawscan.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int32_t kTypes[] = {18, 102, 13, 20, 14, 65, 84, 26, 103};
  if (size < 1) return 0;
  const int32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  // An exact-size copy, so that any read past the end is caught.
  const std::vector<uint8_t> bytes(data + 1, data + size);
  const int64_t limit = int64_t(bytes.size());
  rawwalkreader rd(
      [&](int64_t at, uint8_t* buf, int64_t n) -> int64_t {
        if (at < 0 || n < 0 || at + n > limit) std::abort();
        std::memcpy(buf, bytes.data() + at, size_t(n));
        return n;
      },
      0, limit);
  const int64_t got = rawscan_walksize(type, rd);
  if (got < 0 || got > limit) std::abort();
  return 0;
}
