// exFAT directory entries: the entry and directory tests and the entry-set checksum.
#include "fat/fatstruct.h"
#include "foundation/bytes.h"

namespace vorn {

uint16_t ExFATEntryChecksum(std::span<const uint8_t> set) {
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); i++) {
    if (i == kXeSetChecksum || i == kXeSetChecksum + 1) continue;
    // Every entry's type byte counts with its in-use bit, so deleted sets check like live ones.
    const uint8_t b = i % kDirEntrySize == 0 ? uint8_t(set[i] | kXeInUse) : set[i];
    sum = uint16_t(((sum & 1) << 15) | (sum >> 1));
    sum = uint16_t(sum + b);
  }
  return sum;
}

int32_t exfat_testentry(std::span<const uint8_t> buf, size_t off, bool allowsys, uint32_t limit) {
  if (off > buf.size() || buf.size() - off < kDirEntrySize) return 0;
  const size_t left = buf.size() - off;
  const uint8_t raw = buf[off];
  const uint8_t type = raw | kXeInUse;
  const bool inuse = raw & kXeInUse;
  const bool sys = type == kXeBitmap || type == kXeUpcase || type == kXeLabel;
  if (type != kXeFile && type != kXeStream && type != kXeName && !(allowsys && sys)) return -1;
  if (type == kXeFile) {
    const uint32_t count = buf[off + kXeSecondaryCount];
    if (count < 2 || count > kXeMaxSecondaries) return -1;
    if (left < 2 * kDirEntrySize) return 0;
    if ((buf[off + kDirEntrySize] | kXeInUse) != kXeStream) return -1;
    for (uint32_t i = 1; i <= count; i++) {
      const size_t at = off + size_t(i) * kDirEntrySize;
      if (at + kDirEntrySize > buf.size()) return 0;
      if ((buf[at] & kXeInUse) != (raw & kXeInUse)) return -1;
      if (i >= 2 && (buf[at] | kXeInUse) != kXeName) return -1;
    }
    const size_t setbytes = size_t(count + 1) * kDirEntrySize;
    if (ExFATEntryChecksum(buf.subspan(off, setbytes)) != bytes::le16(buf, off + kXeSetChecksum))
      return -1;
    const size_t stream = off + kDirEntrySize;
    if (bytes::le64(buf, stream + kXeDataLength) == 0) return 0;
    const uint32_t cluster = bytes::le32(buf, stream + kXeFirstCluster);
    if (cluster < 2 || cluster >= limit) return -1;
    return 2;
  }
  if (sys) return 0;
  // A secondary entry: in use, it must follow its own kind of entry.
  if (!inuse || off < kDirEntrySize) return 0;
  const uint8_t prev = buf[off - kDirEntrySize];
  if (!(prev & kXeInUse)) return -1;
  if (type == kXeStream) return prev == kXeFile ? 0 : -1;
  return prev == kXeStream || prev == kXeName ? 0 : -1;
}

testtype exfat_testdir(std::span<const uint8_t> buf, uint32_t clustersize, bool allowsys,
                       uint32_t limit) {
  uint32_t good = 0, bad = 0;
  for (size_t off = 0; buf.size() - off >= kDirEntrySize && buf[off] != 0;
       off += kDirEntrySize) {
    if (clustersize && off == clustersize && good == 0 && bad > 0) break;
    const int32_t r = exfat_testentry(buf, off, allowsys, limit);
    if (r > 0) {
      good++;
    } else if (r < 0) {
      if (good && clustersize) {
        // The directory goes on in another cluster: a cluster's first entry that fails, or a
        // set cut by its cluster's end, ends what this buffer shows of it.
        if (off % clustersize == 0) break;
        const size_t end = (off / clustersize + 1) * size_t(clustersize);
        if ((buf[off] | kXeInUse) == kXeFile && end < buf.size() &&
            exfat_testentry(buf.first(end), off, allowsys, limit) >= 0)
          break;
      }
      bad++;
    }
  }
  if (good) return bad ? kTestPlausible : kTestGood;
  return bad ? kTestInvalid : kTestNone;
}

bool exfat_dirrefused(std::span<const uint8_t> buf, uint32_t clustersize, bool allowsys) {
  // Only a file entry grades good; the test ends at an end mark, and at the first cluster's
  // end when it has seen no good entry and some bad one. The type byte alone makes an entry
  // bad when it is of no kind the test knows.
  bool bad = false;
  for (size_t off = 0; buf.size() - off >= kDirEntrySize; off += kDirEntrySize) {
    if (clustersize && off == clustersize) return bad;
    const uint8_t raw = buf[off];
    if (raw == 0) return true;
    const uint8_t type = raw | kXeInUse;
    if (type == kXeFile) return false;
    const bool sys = type == kXeBitmap || type == kXeUpcase || type == kXeLabel;
    bad |= type != kXeStream && type != kXeName && !(allowsys && sys);
  }
  return true;
}

}  // namespace vorn
