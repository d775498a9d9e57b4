// Attribute lists built from MFT records.
#include "ntfs/ntfsattrlistfile.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// Entries are written without a name, yet carry the offset where one would begin: right after the
// 2-byte id at 24, so 26.
constexpr uint32_t kNameOffset = 0x1A;

// Sign extension makes a type with the top bit set sort ahead of the ordinary ones: 0xFFFFFFFF
// counts as -1, below 0x10.
int64_t keytype(std::span<const uint8_t> e) { return int32_t(bytes::le32(e, 0)); }
int64_t keyvcn(std::span<const uint8_t> e) { return int64_t(bytes::le64(e, 8)); }

}  // namespace

void add_attr(std::vector<uint8_t>& list, uint32_t type, int64_t startvcn, uint32_t mftno,
              uint16_t seqno, uint16_t id) {
  if (type == kAttrAttributeList) return;
  const size_t n = list.size() / kAttrListEntryBytes;
  // Binary search for the first entry whose key is not smaller.
  size_t lo = 0, hi = n;
  // With keys 0x10, 0x30, 0x30 and a new 0x30 at the same VCN, lo ends at 1: the newcomer goes
  // before its equals.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const std::span<const uint8_t> e(list.data() + mid * kAttrListEntryBytes, kAttrListEntryBytes);
    const bool smaller = keytype(e) < int32_t(type) ||
                         (keytype(e) == int32_t(type) && keyvcn(e) < startvcn);
    if (smaller) lo = mid + 1;
    else hi = mid;
  }
  std::vector<uint8_t> e(kAttrListEntryBytes, 0);
  bytes::putle32(e, 0, type);
  bytes::putle16(e, 4, kAttrListEntryBytes);
  e[6] = 0;
  e[7] = kNameOffset;
  bytes::putle64(e, 8, uint64_t(startvcn));
  bytes::putle32(e, 16, mftno);
  bytes::putle16(e, 22, seqno);
  bytes::putle16(e, 24, id);
  list.insert(list.begin() + ptrdiff_t(lo * kAttrListEntryBytes), e.begin(), e.end());
}

bool add_mftrec(std::vector<uint8_t>& list, tntfs_volume& vol, uint32_t mftno,
                std::span<uint8_t> rec) {
  logerror err;
  if (!_ntfs_read_mft_record(vol, mftno, rec, 0, err, 0)) return false;
  // A record that was read but is free leaves the list untouched and gives false, like a failed
  // read.
  if (!(bytes::le16(rec, kFileFlags) & kFileInUse)) return false;
  const uint16_t seq = bytes::le16(rec, kFileSeqNo);
  ntfs_attrcursor c(rec, std::min<size_t>(rec.size(), bytes::le32(rec, kFileBytesInUse)));
  for (mftattr a = ntfs_firstmftattr(c); c.valid(); a = ntfs_nextmftattr(c)) {
    if (!a) continue;
    // A resident header holds the value length at 0x10, where a non-resident one has its start
    // VCN, so a resident attribute is entered with VCN 0.
    add_attr(list, a.type(), a.nonresident() ? a.startvcn() : 0, mftno, seq, a.id());
  }
  return true;
}

}  // namespace vorn
