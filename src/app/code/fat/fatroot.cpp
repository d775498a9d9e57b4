// The root directory test: the only structure test that reads the device itself.
#include <algorithm>
#include <cstring>

#include "devices/devio.h"
#include "fat/fatstruct.h"
#include "foundation/bytes.h"

namespace vorn {
namespace {

bool readat(device* dev, uint8_t* buf, uint32_t n, __int128 pos, int32_t owner) {
  // The 128-bit position can hold sums of volume and root offsets beyond 64 bits; it is narrowed
  // only once its start and end are known to fit.
  if (!dev || pos < 0 || pos > INT64_MAX - int64_t(n)) return false;
  return _readdevi(dev, buf, n, int64_t(pos), nullptr, 0, owner) == kDevOk;
}

}  // namespace

testtype fat_testroot(device* dev, uint32_t rootsize, uint32_t highest, testtype& subdir,
                      int32_t owner, std::span<uint8_t> buffer, uint32_t clustersize,
                      int64_t datastart, int64_t rootstart, int64_t volstart) {
  subdir = kTestNone;
  // Rounded down to whole entries: a 1,000-byte buffer with 4,096-byte clusters gives chunks of
  // 992 bytes.
  const uint32_t chunk = std::min<uint64_t>(clustersize, buffer.size()) / kDirEntrySize *
                         kDirEntrySize;
  if (chunk == 0 || rootsize == 0) return kTestNone;
  uint32_t goodchunks = 0, warnings = 0, badmarks = 0;
  bool endseen = false, afterend = false, confirmed = false;
  const __int128 base = __int128(volstart) + rootstart;
  for (uint32_t at = 0; at < rootsize; at += chunk) {
    const uint32_t n = std::min(chunk, rootsize - at) / kDirEntrySize * kDirEntrySize;
    if (n == 0) break;
    auto b = buffer.first(n);
    // An unreadable chunk is passed over without a warning, so a root that cannot be read at all
    // ends as kTestNone.
    if (!readat(dev, b.data(), n, base + at, owner)) continue;
    uint32_t errors = 0;
    bool endmark = false, dotpair = false;
    bool pass = _fat_fasttest_dir_sector(b, highest, errors, endmark, dotpair, true);
    // A root directory has no "." and ".." entries, so a chunk with the pair fails, at the cost of
    // two warnings unless it starts with a zero byte.
    if (pass && !dotpair) {
      pass = _fat_fasttest_dir_sector(b, highest, errors, endmark, dotpair, false);
      if (pass) goodchunks++;
    } else {
      pass = false;
    }
    if (!pass) {
      if (b[0] == 0) endseen = true;
      else if (dotpair) warnings += 2;
    }
    warnings += errors;
    for (uint32_t off = 0; off < n; off += kDirEntrySize) {
      auto e = b.subspan(off, kDirEntrySize);
      if (e[0] == 0) {
        endseen = true;
        afterend = false;
        continue;
      }
      // One warning per run of entries behind an end mark: zero, A, B, zero, C counts two. The
      // flags outlive the chunk, so a run crossing into the next one is not counted again.
      if (endseen && !afterend) {
        afterend = true;
        warnings++;
      }
      if (confirmed || e[0] == kDeDeleted || e[kDeAttr] == kAttrLongName ||
          !(e[kDeAttr] & kAttrDirectory))
        continue;
      const uint32_t c = fat_getentrycluster(e);
      if (c < 2 || c > highest) {
        if (!endseen) warnings++;
        continue;
      }
      uint8_t head[2 * kDirEntrySize] = {};
      // Clusters are numbered from 2: cluster 5 with 4,096-byte clusters lies 12,288 bytes after
      // datastart.
      const __int128 pos = __int128(volstart) + datastart + __int128(c - 2) * clustersize;
      const bool read = readat(dev, head, sizeof head, pos, owner);
      std::span<const uint8_t> h(head);
      // A directory directly below the root names its parent as cluster 0. One match is enough:
      // confirmed ends the subdirectory reads for the rest of the root.
      if (read && bytes::eq(h, 0, ".          ") && fat_getentrycluster(h.first(32)) == c &&
          bytes::eq(h, 32, "..         ") && bytes::le16(h, 32 + kDeClusterLow) == 0) {
        confirmed = true;
        if (subdir == kTestNone) subdir = kTestGood;
        else if (subdir == kTestInvalid) subdir = kTestPlausible;
      } else if (!endseen) {
        if (read) warnings++;
        else badmarks++;
        if (subdir == kTestNone) subdir = kTestInvalid;
        else if (subdir == kTestGood || subdir == kTestValid) subdir = kTestPlausible;
      }
    }
  }
  // Warnings and unreadable subdirectories only lower the verdict by a step; without a good chunk
  // or a confirmed subdirectory nothing speaks for a root.
  if (confirmed || goodchunks) return warnings || badmarks ? kTestPlausible : kTestGood;
  return warnings || badmarks ? kTestInvalid : kTestNone;
}

}  // namespace vorn
