// The string search on arbitrary buffers against a plain scan: forward and backward, from a
// cursor and over the whole object, exact and folded (8-bit and UTF-16 with the odd buffer), at
// a sector offset, with repetitions and runs, in blocks of one or more sectors so that the
// overlap carries hits across seams; and Searchstr / SearchstrBk against memmem-like scans.
//
// Input: 8 bytes of settings, the pattern, then the object's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/codepages.h"
#include "sectortools/strsearch.h"

namespace {

using namespace vorn;

// The input is decoded into settings, a pattern and an object, and strsearch_run reads the object
// through a memory reader. Its answer must equal that of model, which tries one offset after
// another with matchat.
constexpr int64_t kSector = 64;

// The image arrives already folded when case is ignored, so only the copy of the data is folded
// here. An offset without room for the whole image is no match.
bool matchat(const std::vector<uint8_t>& data, int64_t c, const std::vector<uint8_t>& image,
             const strsearchsettings& s) {
  const int64_t T = int64_t(image.size());
  if (c < 0 || c + T > int64_t(data.size())) return false;
  if (s.secofson && c % kSector != s.secofs) return false;
  std::vector<uint8_t> b(data.begin() + c, data.begin() + c + T);
  if (!s.casesensitive) searchstr_fold(b.data(), T, s.unicode, false);
  return b == image;
}

// Returns the offset expected from the search, -1 for no hit, or -2 for a case the caller must not
// compare.
int64_t model(const std::vector<uint8_t>& data, const strsearchsettings& s, int64_t cursor,
              const std::vector<uint8_t>& image) {
  const int64_t T = int64_t(image.size()), Z = int64_t(data.size());
  if (Z < T) return -1;
  int64_t Q;
  if (s.fromcursor) {
    int64_t P = cursor;
    // Moves the cursor to the wanted offset within its own sector: cursor 130 with offset 5 gives
    // 128 + 5 = 133.
    if (s.secofson) P = P / kSector * kSector + s.secofs;
    if (s.seekend && P + T <= Z && matchat(data, P, image, s)) {
      if (s.secofson || s.repetitions >= 2) return -2;  // not modelled
      // From a hit under the cursor, steps whole images to the first place that does not match.
      // With length 3 and hits at 10 and 13, the forward answer is 16.
      for (int64_t X = P;;) {
        X += s.forward ? T : -T;
        if (X < 0 || X + T > Z) return -1;
        if (!matchat(data, X, image, s)) return X;
      }
    }
    const int64_t D = s.secofson ? kSector : 1;
    if (s.forward) {
      Q = P + D;
    } else {
      // Going back, the cursor's own position is left first, then any start where the image would
      // overrun the end. With Z 20, T 4 and cursor 19, Q passes 18 and 17 and stops at 16.
      Q = P;
      do Q -= D;
      while (Q >= 0 && Q + T > Z);
    }
  } else {
    Q = s.forward ? 0 : Z - T;
  }
  if (s.forward) {
    for (int64_t c = std::max<int64_t>(Q, 0); c + T <= Z; c++)
      if (matchat(data, c, image, s)) return c;
  } else {
    for (int64_t c = Q; c >= 0; c--)
      if (matchat(data, c, image, s)) return c;
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  if (size < 8) return 0;
  strsearchsettings s;
  const uint8_t flags = in[0];
  s.casesensitive = flags & 1;
  s.unicode = (flags >> 1) & 1;
  s.forward = (flags >> 2) & 1;
  s.fromcursor = (flags >> 3) & 1;
  s.secofson = (flags >> 4) & 1;
  s.seekend = (flags >> 5) & 1;
  s.length = 1 + in[1] % 8;
  s.repetitions = in[2] % 4;
  s.secofs = in[3] % kSector;
  const int64_t blocksectors = 1 + in[4] % 4;
  if (size < 8 + size_t(s.length)) return 0;
  std::memcpy(s.pattern, in + 8, size_t(s.length));
  const std::vector<uint8_t> data(in + 8 + s.length, in + size);
  const int64_t Z = int64_t(data.size());
  // The remainder keeps the cursor inside the object; an empty object gets 0.
  const int64_t cursor = Z > 0 ? int64_t((in[5] | (in[6] << 8) | (in[7] << 16)) % Z) : 0;
  const int64_t T = searchstr_imagelen(s);
  std::vector<uint8_t> image(static_cast<size_t>(T));
  // The pattern repeats to fill the image: "ab" with T 6 gives "ababab".
  for (int64_t i = 0; i < T; i++) image[size_t(i)] = s.pattern[size_t(i % s.length)];
  if (!s.casesensitive) searchstr_fold(image.data(), T, s.unicode, false);

  strsearchreader read = [&](int64_t pos, uint32_t count, uint8_t* buf, uint32_t& done, uint32_t) {
    done = 0;
    if (pos < 0 || pos >= Z) return logerror(0);
    done = uint32_t(std::min<int64_t>(count, Z - pos));
    std::memcpy(buf, data.data() + pos, done);
    return logerror(0);
  };
  int64_t got = -1;
  const int32_t r =
      strsearch_run(read, Z, uint32_t(kSector), blocksectors * kSector, cursor, s, nullptr, got);
  // An image that cannot fit in a sector from the wanted offset can never be found: with T 10,
  // offsets above 54 qualify.
  const bool nothing = s.secofson && s.secofs > kSector - T;
  if (nothing) {
    if (r != kStrNothing) abort();
  } else {
    const int64_t want = model(data, s, cursor, image);
    if (want != -2) {
      if ((r == kStrFound) != (want >= 0)) abort();
      if (want >= 0 && got != want) abort();
    }
  }

  // The first-byte scans against a plain comparison.
  if (Z >= T && T > 0) {
    // Counts the possible starts, not bytes: Z 10 and T 4 leave 7, offsets 0 to 6.
    const int64_t cand = Z - T + 1;
    int64_t first = -1, last = -1;
    for (int64_t c = 0; c < cand; c++)
      if (std::memcmp(data.data() + c, image.data(), size_t(T)) == 0) {
        if (first < 0) first = c;
        last = c;
      }
    if (Searchstr(data.data(), image.data(), cand, int32_t(T)) != first) abort();
    if (SearchstrBk(data.data(), image.data(), cand, int32_t(T)) != last) abort();
  }
  return 0;
}
