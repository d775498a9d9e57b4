// FILE and INDX records: sizes, update sequences, header repair and the index node check.
#include "ntfs/ntfsrec.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "ntfs/ntfsattr.h"
#include "volumes/logerror.h"

namespace vorn {
namespace {

// A record size: a power of two, a multiple of 512, at most 64 KiB.
bool legalrecsize(uint64_t v) {
  // A power of two of at least 512 is already a multiple of 512, so that needs no test of its own.
  return v >= kNtfsUsaStride && v <= kNtfsMaxRecord && bytes::ispow2(v);
}

// The end of the used part of a record: sector tails at or past it may be torn without harm.
uint32_t usedbytes(std::span<const uint8_t> rec, uint32_t magic) {
  // The node length counts from the node header at 0x18, so kIndxNode is added to get an offset in
  // the record; a FILE record's bytes in use already count from its start.
  if (magic == kNtfsMagicINDX)
    return (bytes::le32(rec, kIndxNode + kNodeLength) & 0xFFFF) + kIndxNode;
  return bytes::le32(rec, kFileBytesInUse);
}

}  // namespace

// Takes the allocated size from the header first and falls back to the update sequence count when
// that size is not legal.
uint32_t ntfs_recsize(std::span<const uint8_t> rec, uint32_t magic) {
  if (magic == 0) magic = bytes::le32(rec, kFileMagic);
  if (magic == kNtfsMagicINDX) {
    uint32_t alloc = bytes::le32(rec, kIndxNode + kNodeAllocated);
    // An INDX record stores its allocated size without the 24 bytes before the node header: 4072
    // stands for a record of 4096.
    if (alloc >= 1 && alloc <= kNtfsMaxRecord - kIndxNode && legalrecsize(alloc + kIndxNode))
      return alloc + kIndxNode;
  } else {
    uint32_t alloc = bytes::le32(rec, kFileBytesAlloc);
    if (legalrecsize(alloc)) return alloc;
  }
  // The count includes the sequence number itself, hence the minus one: 3 gives 1024 bytes, while
  // 4 gives 1536, which is no power of two and ends in 0.
  uint32_t n = bytes::le16(rec, kFileUsaCount);
  if (n >= 2 && legalrecsize(uint64_t(n - 1) * kNtfsUsaStride)) return (n - 1) * kNtfsUsaStride;
  return 0;
}

uint32_t ntfs_boot_recsize(uint8_t value, uint32_t clustersize) {
  if (value & 0x80) {
    // The byte is a negative exponent in two's complement: 0xF6 is 246, so the shift is 10 and the
    // size 1024. Shifts 9 to 16 are exactly the sizes 512 to 65,536.
    uint32_t shift = 256 - value;
    return shift >= 9 && shift <= 16 ? 1u << shift : 0;
  }
  if (!bytes::ispow2(value)) return 0;
  // The product is taken in 64 bits so that a huge cluster size cannot wrap into a legal record
  // size.
  uint64_t size = uint64_t(value) * clustersize;
  return legalrecsize(size) ? uint32_t(size) : 0;
}

bool _ntfs_fixup_record_ex(std::span<uint8_t> rec, uint32_t magic, uint32_t recsize) {
  if (recsize > rec.size() || bytes::le32(rec, kFileMagic) != magic) return false;
  uint32_t usa = bytes::le16(rec, kFileUsaOffset);
  uint32_t n = bytes::le16(rec, kFileUsaCount);
  if (usa + 2 > recsize || n < 1 || recsize != (n - 1) * kNtfsUsaStride) return false;
  // The array holds n words, the sequence number and then one saved word per sector: at offset 48
  // with n = 3 it ends at 54.
  if (usa + 2 * n > recsize) return false;
  uint16_t seq = bytes::le16(rec, usa);
  // The tails lie at 510, 1022 and so on. The first tail with a foreign value ends the loop, so
  // the tails after it stay as they are even when the answer is true.
  for (uint32_t k = 1; k < n; k++) {
    uint32_t tail = k * kNtfsUsaStride - 2;
    uint16_t saved = bytes::le16(rec, usa + 2 * k);
    uint16_t now = bytes::le16(rec, tail);
    // A tail equal to its saved word was restored earlier; accepting it is what lets the routine
    // run twice on one buffer.
    if (now == seq || now == saved) {
      bytes::putle16(rec, tail, saved);
      continue;
    }
    // A torn tail past the used part is harmless: the record was written only that far.
    return tail >= usedbytes(rec, magic);
  }
  return true;
}

// Every tail must still hold the sequence number, so a record with restored tails normally fails
// here. On failure `size` keeps the caller's value.
bool ntfs_test_record(std::span<const uint8_t> rec, uint32_t magic, uint32_t& size) {
  if (bytes::le32(rec, kFileMagic) != magic) return false;
  uint32_t n = bytes::le16(rec, kFileUsaCount);
  if (n < 2) return false;
  uint64_t total = uint64_t(n - 1) * kNtfsUsaStride;
  if (total > size || total > rec.size()) return false;
  uint32_t usa = bytes::le16(rec, kFileUsaOffset);
  if (usa + 2 > total) return false;
  uint16_t seq = bytes::le16(rec, usa);
  for (uint32_t k = 1; k < n; k++)
    if (bytes::le16(rec, k * kNtfsUsaStride - 2) != seq) return false;
  size = uint32_t(total);
  return true;
}

// The order matters: the array offset is settled first, then the size, then the count that follows
// from the size, and only then the tails and the first-attribute offset, which depend on all
// three.
uint32_t ntfs_mftrec_force_fixup(uint32_t sectorsize, std::span<uint8_t> rec, uint32_t magic,
                                 uint32_t recsize) {
  uint32_t flags = 0;
  if (sectorsize == 0) sectorsize = kNtfsUsaStride;
  if (magic == 0) magic = bytes::le32(rec, kFileMagic);
  if (bytes::le32(rec, kFileMagic) != magic) flags |= kFixMagic;

  uint32_t usa = bytes::le16(rec, kFileUsaOffset);
  // The sequence number has to lie after the fixed header and before the first sector's own tail
  // at 510.
  if (usa < kFileUsaOffsetOld || usa + 2 > 510) {
    flags |= kFixUsaOffset;
    // Attributes that start beyond 48 leave room for an array at 48; otherwise the older offset 42
    // is taken.
    usa = bytes::le16(rec, kFileAttrsOffset) > kFileUsaOffsetNew ? kFileUsaOffsetNew
                                                                 : kFileUsaOffsetOld;
    bytes::putle16(rec, kFileUsaOffset, uint16_t(usa));
  }

  uint32_t size = recsize;
  if (size != 0) {
    // A size given by the caller overrules the header, even when the header's own size would be
    // legal.
    if (bytes::le32(rec, kFileBytesAlloc) != size) {
      bytes::putle32(rec, kFileBytesAlloc, size);
      flags |= kFixAllocSize;
    }
  } else {
    size = bytes::le32(rec, kFileBytesAlloc);
    if (!legalrecsize(size)) {
      // The sector size counts only here: a FILE record on 4096-byte sectors falls back to 4096
      // instead of 1024.
      uint32_t fallback = magic == kNtfsMagicFILE ? 1024 : 4096;
      size = std::min(std::max(fallback, sectorsize), kNtfsMaxRecord);
      bytes::putle32(rec, kFileBytesAlloc, size);
      flags |= kFixAllocSize;
    }
  }

  // One word per 512 bytes plus the sequence number: 1024 gives 3. The cap keeps the count within
  // its 16-bit field.
  uint64_t count = uint64_t(size) / kNtfsUsaStride + 1;
  if (count > 0xFFFF) count = 0xFFFF;
  if (bytes::le16(rec, kFileUsaCount) != count) {
    bytes::putle16(rec, kFileUsaCount, uint16_t(count));
    flags |= kFixUsaCount;
  }

  uint16_t seq = bytes::le16(rec, usa);
  for (uint64_t k = 1; k < count && k * kNtfsUsaStride <= size; k++) {
    size_t tail = k * kNtfsUsaStride - 2;
    if (!bytes::has(rec, tail, 2)) break;  // the buffer ends before the record
    uint16_t saved = bytes::le16(rec, usa + 2 * k);
    uint16_t now = bytes::le16(rec, tail);
    // Unlike _ntfs_fixup_record_ex, a foreign tail does not stop the loop: it is flagged and left
    // alone, and the later tails are still restored.
    if (now == seq || now == saved)
      bytes::putle16(rec, tail, saved);
    else
      flags |= kFixTail;
  }

  // The smallest first-attribute offset after the update sequence array, 4-aligned.
  uint64_t lowest = (usa + 2 * count + 3) / 4 * 4;
  uint32_t first = bytes::le16(rec, kFileAttrsOffset);
  // With the array at 48 and a count of 3, lowest is (48 + 6 + 3) / 4 * 4 = 56, and aligned
  // offsets from 56 to 72 are kept.
  if (first % 4 != 0 || first < lowest || first > lowest + 16) {
    bytes::putle16(rec, kFileAttrsOffset, uint16_t(lowest));
    flags |= kFixAttrsOffset;
  }
  return flags;
}

bool ntfs_check_mft_record_ex(uint32_t sectorsize, uint32_t recsize, int64_t expected,
                              logerror preverr, std::span<uint8_t> rec, logerror& err) {
  uint32_t flags = ntfs_mftrec_force_fixup(sectorsize, rec, kNtfsMagicFILE, recsize);
  if (flags == 0) {
    err = 0;
    // Only headers with the array at 48 or later carry their own number. A mismatch sets `err`,
    // but the record still counts as usable.
    if (expected != -1 && bytes::le16(rec, kFileUsaOffset) >= kFileUsaOffsetNew &&
        bytes::le32(rec, kFileMftNo) != uint64_t(expected))
      err = kLeDamaged;
    return true;
  }
  err = kLeDamaged;

  // The allocated size is read after the repair, and the buffer still limits it.
  uint32_t size = std::min<size_t>(bytes::le32(rec, kFileBytesAlloc), rec.size());
  ntfs_attrcursor c(rec, size);
  bool notinuse = false;
  bool parsed = false;
  // One attribute that parses is enough to call the damaged record usable.
  for (mftattr a = ntfs_firstmftattr_rdata(c, rec, notinuse); c.valid(); a = ntfs_nextmftattr(c)) {
    if (a) {
      parsed = true;
      break;
    }
  }

  uint32_t bytesinuse = bytes::le32(rec, kFileBytesInUse);
  bool implausible = bytes::le16(rec, kFileLinks) > kFileMaxLinks ||
                     bytes::le16(rec, kFileFlags) > kFileMaxFlags ||
                     bytesinuse <= kFileMinBytesInUse ||
                     bytesinuse > bytes::le32(rec, kFileBytesAlloc);
  bool highref = bytes::le16(rec, kFileBaseRefHigh) != 0;
  // A nonzero high half condemns the base reference by itself. Implausible header fields do so
  // only when no attribute parsed or the read itself had failed.
  if (highref || (implausible && (!parsed || preverr == kLeReadError))) {
    bytes::putle32(rec, kFileBaseRef, 0);
    bytes::putle16(rec, kFileBaseRefHigh, 0);
    bytes::putle16(rec, kFileBaseSeq, 0);
  }
  return parsed;
}

bool ntfs_checkdir_record(std::span<const uint8_t> node, int32_t mode, int64_t& parent) {
  const size_t size = node.size();
  size_t start, left;
  uint8_t nodeflag;
  if (mode == kCheckIndexRoot) {
    if (size < 32) return false;
    const size_t span = size - kRootNode;
    uint32_t length = bytes::le32(node, kRootNode + kNodeLength) & 0xFFFF;
    uint32_t alloc = bytes::le32(node, kRootNode + kNodeAllocated) & 0xFFFF;
    // Three agreements are accepted: the length fills the value, the allocated size fills it, or
    // both are equal and fit inside it. What is left must then be used up exactly by the entries.
    if (length == span)
      left = length;
    else if (span == alloc)
      left = span;
    else if (length == alloc && length <= span)
      left = length;
    else
      return false;
    uint32_t first = bytes::le32(node, kRootNode + kNodeFirstEntry);
    if (first >= left) return false;
    start = kRootNode + first;
    left -= first;
    nodeflag = bytes::u8(node, kRootNode + kNodeFlags) & kNodeHasChildren;
  } else {
    if (size < 40 || bytes::le32(node, kFileMagic) != kNtfsMagicINDX) return false;
    // The allocated size counts from the node header, so a record of 4096 bytes must say 4072.
    if (bytes::le32(node, kIndxNode + kNodeAllocated) != size - kIndxNode) return false;
    uint32_t length = bytes::le32(node, kIndxNode + kNodeLength) & 0xFFFF;
    uint32_t first = bytes::le32(node, kIndxNode + kNodeFirstEntry) & 0xFFFF;
    if (length > size - kIndxNode || first >= length) return false;
    start = kIndxNode + first;
    left = length - first;
    nodeflag = bytes::u8(node, kIndxNode + kNodeFlags) & kNodeHasChildren;
  }

  // Each turn moves `pos` and `left` by the same length, so the entry header being read stays
  // inside the node.
  for (size_t pos = start; left >= kEntryMinLength;) {
    uint32_t len = bytes::le16(node, pos + kEntryLength);
    uint8_t flags = bytes::u8(node, pos + kEntryFlags);
    // The minimum length guarantees progress, since a zero length would loop forever, and the
    // upper bound keeps the next entry inside the node.
    if (len % 8 != 0 || len < kEntryMinLength || len > left) return false;
    // Both flags are bit 0x1, so they compare directly: either all entries of a node have children
    // or none has.
    if ((flags & kEntryHasChild) != nodeflag) return false;
    // The closing entry needs no key, but it must end exactly where the node's used part ends.
    if (flags & kEntryLast) return len == left;
    if (len < kEntryMinKeyed) return false;
    // The key starts with the parent directory's reference, of which the low 32 bits are compared.
    // Read unsigned, it can never equal the -1 that means unknown.
    int64_t owner = bytes::le32(node, pos + kEntryKey);
    if (parent == -1)
      parent = owner;
    else if (owner != parent)
      return false;
    pos += len;
    left -= len;
  }
  // Fewer than 16 bytes remain and no closing entry was seen. `parent` may already have been
  // learned by then.
  return false;
}

// The closing entry names no file; it only ends the chain.
bool ntfs_entry_is_used(std::span<const uint8_t> entry) {
  return !(bytes::u8(entry, kEntryFlags) & kEntryLast);
}

bool ntfs_entry_has_subnodes(std::span<const uint8_t> entry) {
  return bytes::u8(entry, kEntryFlags) & kEntryHasChild;
}

}  // namespace vorn
