// FILE and INDX records: sizes, update sequences, header repair, the FILE-record check and the
// index node check, on hand-made records.
#include "ntfs/ntfsrec.h"

#include <gtest/gtest.h>

#include "volumes/logerror.h"
#include "ntfstest_support.h"

namespace vorn {
namespace {

using test::fnvalue;
using test::recbuilder;

// A 1,024-byte FILE record with nothing but the magic and the two fields that can tell its size.
// The count is one update number plus one word for each 512 bytes, so 3 stands for 1,024 bytes.
std::vector<uint8_t> filerecheader(uint32_t alloc, uint16_t count) {
  std::vector<uint8_t> r(1024, 0);
  bytes::putle32(r, kFileMagic, kNtfsMagicFILE);
  bytes::putle32(r, kFileBytesAlloc, alloc);
  bytes::putle16(r, kFileUsaCount, count);
  return r;
}

TEST(NtfsRecSize, FromTheHeader) {
  std::vector<uint8_t> indx(4096, 0);
  bytes::putle32(indx, kFileMagic, kNtfsMagicINDX);
  // The allocated size counts from the node header at byte 24: 4,072 + 24 = 4,096.
  bytes::putle32(indx, kIndxNode + kNodeAllocated, 4072);
  EXPECT_EQ(ntfs_recsize(indx, kNtfsMagicINDX), 4096u);
  EXPECT_EQ(ntfs_recsize(indx, 0), 4096u) << "magic 0: the record's own";

  // A plausible allocated size wins, even with count 0. Otherwise the count decides: 1,536 is no
  // power of two, so count 3 gives (3 - 1) * 512 = 1,024, and count 129 gives 65,536, the largest
  // size accepted. Count 1 describes no sector and 0xFFFF far too many, so both give 0. The result
  // may exceed the 1,024-byte buffer, so callers must compare it with their room.
  struct {
    uint32_t alloc;
    uint16_t count;
    uint32_t want;
  } cases[] = {
      {1024, 3, 1024}, {0, 3, 1024},    {1536, 3, 1024},   {0, 1, 0},      {1536, 1, 0},
      {0, 0xFFFF, 0},  {4096, 0, 4096}, {65536, 0, 65536}, {131072, 0, 0}, {0, 129, 65536},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ntfs_recsize(filerecheader(c.alloc, c.count), kNtfsMagicFILE), c.want)
        << "allocated " << c.alloc << ", count " << c.count;
  }
  // An empty buffer gives 0 and is not read for a magic.
  EXPECT_EQ(ntfs_recsize(std::span<const uint8_t>(), 0), 0u);
}

// The byte is signed. A negative value is a power of two: 0xF6 is -10, so 1 << 10 = 1,024, while
// 0xF8 (256) and 0xEF (131,072) fall outside 512 to 65,536 and give 0. A positive value counts
// clusters: 2 * 4,096 = 8,192 is accepted, but 3 * 4,096 = 12,288 is no power of two and gives 0.
// For 0x80 the shift would be 128, beyond the width of the integer, so the range must be checked
// before shifting.
TEST(NtfsRecSize, BootSectorByteNeverShiftsOutOfRange) {
  struct {
    uint8_t value;
    uint32_t cluster;
    uint32_t want;
  } cases[] = {
      {0xF6, 4096, 1024}, {0xF4, 512, 4096}, {0xF7, 4096, 512}, {0xF0, 4096, 65536},
      {0xF8, 4096, 0},    {0xEF, 4096, 0},   {0x80, 4096, 0},   {0x81, 4096, 0},
      {1, 4096, 4096},    {2, 4096, 8192},   {16, 4096, 65536}, {3, 4096, 0},
      {32, 4096, 0},      {1, 256, 0},       {0, 4096, 0},      {0x40, 65536, 0},
  };
  for (auto& c : cases)
    EXPECT_EQ(ntfs_boot_recsize(c.value, c.cluster), c.want)
        << "byte 0x" << std::hex << int(c.value) << ", cluster " << std::dec << c.cluster;
}

// A 1,024-byte record whose sector tails hold data of their own.
recbuilder tailedrecord() {
  recbuilder b;
  b.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0x11));
  b.resident(kAttrData, std::vector<uint8_t>(600, 0x5A));  // crosses the first sector's tail
  return b;
}

TEST(NtfsFixup, RestoresTheTailsAndIsIdempotent) {
  recbuilder b = tailedrecord();
  // The record's own bytes must differ from the update number, or a restored tail could not be
  // told from an untouched one.
  ASSERT_NE(bytes::le16(b.rec, 510), 0x0A0B);
  std::vector<uint8_t> r = b.disk();
  EXPECT_EQ(bytes::le16(r, 510), 0x0A0B);
  // Goes in as the caller's room and comes back as the record's size.
  uint32_t size = 4096;
  EXPECT_TRUE(ntfs_test_record(r, kNtfsMagicFILE, size));
  EXPECT_EQ(size, 1024u);

  ASSERT_TRUE(_ntfs_fixup_record_ex(r, kNtfsMagicFILE, 1024));
  // Compared from byte 56, where the attributes start; the header and the update sequence array
  // before it are left out.
  EXPECT_EQ(std::vector<uint8_t>(r.begin() + 56, r.end()),
            std::vector<uint8_t>(b.rec.begin() + 56, b.rec.end()));
  // The second pass finds the saved words already in the tails instead of the update number. It
  // must accept them and change nothing, since a record can reach the fixup twice.
  std::vector<uint8_t> once = r;
  ASSERT_TRUE(_ntfs_fixup_record_ex(r, kNtfsMagicFILE, 1024)) << "a fixed record passes again";
  EXPECT_EQ(r, once);

  // ntfs_test_record is stricter than the fixup: it wants the update number in the tails, so it
  // recognises a record only as it lies on disk.
  size = 4096;
  EXPECT_FALSE(ntfs_test_record(r, kNtfsMagicFILE, size)) << "tails no longer hold the number";
  std::vector<uint8_t> d = b.disk();
  size = 512;
  EXPECT_FALSE(ntfs_test_record(d, kNtfsMagicFILE, size)) << "larger than the caller's room";
}

TEST(NtfsFixup, TornTailPastTheUsedPartIsTolerated) {
  recbuilder b;
  b.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0x11));
  std::vector<uint8_t> r = b.disk();
  // Makes sure that the used part ends in the first sector; otherwise the tail at 1022 would
  // belong to it and the record would count as damaged.
  ASSERT_LT(bytes::le32(r, kFileBytesInUse), 512u);
  bytes::putle16(r, 1022, 0xBEEF);  // the second sector was never written
  ASSERT_TRUE(_ntfs_fixup_record_ex(r, kNtfsMagicFILE, 1024));
  EXPECT_EQ(bytes::le16(r, 1022), 0xBEEF) << "the torn tail is left as read";
  EXPECT_EQ(bytes::le16(r, 510), bytes::le16(b.rec, 510)) << "the first sector is restored";

  // Inside the used part the same tail makes the record damaged.
  recbuilder big = tailedrecord();
  std::vector<uint8_t> d = big.disk();
  // Now the used part reaches the end of the record and takes in the bad tail at 1022.
  bytes::putle32(d, kFileBytesInUse, 1024);
  bytes::putle16(d, 1022, 0xBEEF);
  EXPECT_FALSE(_ntfs_fixup_record_ex(d, kNtfsMagicFILE, 1024));
  // A failed fixup does not undo its work: the sectors before the bad tail stay restored, so the
  // buffer is no longer the one read from disk.
  EXPECT_EQ(bytes::le16(d, 510), bytes::le16(big.rec, 510)) << "restored up to the bad tail";
}

TEST(NtfsFixup, RefusesHeadersThatDoNotDescribeTheRecord) {
  std::vector<uint8_t> good = tailedrecord().disk();
  // Offset 0 marks the case that changes no field and passes a wrong size instead. Count 5 stands
  // for (5 - 1) * 512 = 2,048 bytes, and an array of 3 words at 1020 would end at 1026, past the
  // 1,024-byte record.
  struct {
    const char* what;
    size_t offset;
    uint16_t value;
    uint32_t size;
  } cases[] = {
      {"size other than the count says", 0, 0, 2048},
      {"count 0", kFileUsaCount, 0, 1024},
      {"count for 2,048 bytes", kFileUsaCount, 5, 1024},
      {"array past the record", kFileUsaOffset, 1020, 1024},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> r = good;
    if (c.offset) bytes::putle16(r, c.offset, c.value);
    r.resize(2048, 0);  // room enough: the header must still describe the record
    EXPECT_FALSE(_ntfs_fixup_record_ex(r, kNtfsMagicFILE, c.size)) << c.what;
  }
  std::vector<uint8_t> r = good;
  EXPECT_FALSE(_ntfs_fixup_record_ex(r, kNtfsMagicINDX, 1024)) << "another magic";
  // The header still describes 1,024 bytes, but the buffer holds 512, so the second tail must not
  // be touched.
  std::vector<uint8_t> shorter(good.begin(), good.begin() + 512);
  EXPECT_FALSE(_ntfs_fixup_record_ex(shorter, kNtfsMagicFILE, 1024)) << "buffer shorter";
}

TEST(NtfsFixup, IndxTailPastTheIndexLengthIsTolerated) {
  std::vector<uint8_t> r(4096, 0);
  bytes::putle32(r, kFileMagic, kNtfsMagicINDX);
  bytes::putle16(r, kFileUsaOffset, 40);
  // One update number and eight saved words for the 512-byte sectors of 4,096 bytes. The saved
  // words stay zero.
  bytes::putle16(r, kFileUsaCount, 9);
  bytes::putle16(r, 40, 7);
  for (int k = 1; k < 9; k++) bytes::putle16(r, k * 512 - 2, 7);
  // Counted from the node header at 24, the index ends at 924, before the second sector's tail at
  // 1022. Taken as a full 32-bit number the length would cover that tail and the record would
  // fail.
  bytes::putle32(r, kIndxNode + kNodeLength, 0x10000 + 900);  // low 16 bits: 900
  bytes::putle16(r, 2 * 512 - 2, 0x1234);
  EXPECT_TRUE(_ntfs_fixup_record_ex(r, kNtfsMagicINDX, 4096));
  // The end moves to 24 + 1,000 = 1,024, so the tail at 1022 is now in use. The other tails hold
  // zeros from the first pass, equal to their saved words, and pass again.
  bytes::putle32(r, kIndxNode + kNodeLength, 1000);
  bytes::putle16(r, 2 * 512 - 2, 0x1234);
  EXPECT_FALSE(_ntfs_fixup_record_ex(r, kNtfsMagicINDX, 4096));
}

// The result is a set of flags naming what was repaired or found bad; 0 means a sound header. A
// last argument of 0 leaves the record size to be found from the header and the sector size.
TEST(NtfsForceFixup, RepairsTheHeader) {
  recbuilder b = tailedrecord();
  {
    std::vector<uint8_t> r = b.disk();
    EXPECT_EQ(ntfs_mftrec_force_fixup(512, r, kNtfsMagicFILE, 0), 0u);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 56, r.end()),
              std::vector<uint8_t>(b.rec.begin() + 56, b.rec.end()))
        << "a sound record: tails restored, nothing else changed";
  }
  {
    std::vector<uint8_t> r = b.disk();
    // With the offset lost, 48 is tried: the array of 3 words ends at 54, which fits before the
    // attributes at 56.
    bytes::putle16(r, kFileUsaOffset, 0);
    ASSERT_EQ(bytes::le16(r, kFileAttrsOffset), 56);
    EXPECT_EQ(ntfs_mftrec_force_fixup(512, r, kNtfsMagicFILE, 0), uint32_t(kFixUsaOffset));
    EXPECT_EQ(bytes::le16(r, kFileUsaOffset), 48);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 56, r.end()),
              std::vector<uint8_t>(b.rec.begin() + 56, b.rec.end()));
  }
  {
    // An almost empty header with no allocated size and no count. The size becomes one 4,096-byte
    // sector, and the count 1 + 4,096 / 512 = 9, as the update sequence works in 512-byte steps
    // whatever the sector size.
    std::vector<uint8_t> r(4096, 0);
    bytes::putle32(r, kFileMagic, kNtfsMagicFILE);
    bytes::putle16(r, kFileUsaOffset, 48);
    bytes::putle16(r, kFileAttrsOffset, 72);
    uint32_t flags = ntfs_mftrec_force_fixup(4096, r, 0, 0);
    EXPECT_TRUE(flags & kFixAllocSize);
    EXPECT_TRUE(flags & kFixUsaCount);
    EXPECT_EQ(bytes::le32(r, kFileBytesAlloc), 4096u) << "the sector size wins over 1,024";
    EXPECT_EQ(bytes::le16(r, kFileUsaCount), 9);
    EXPECT_FALSE(flags & kFixAttrsOffset) << "72 lies within the window after 48 + 18";
  }
  {
    std::vector<uint8_t> r = b.disk();
    // An offset of 30 lies inside the header. The new one follows the array: 48 + 3 * 2 = 54,
    // rounded up to 56.
    bytes::putle16(r, kFileAttrsOffset, 30);
    // Neither the update number nor the saved word, and in the used part, so it is reported by
    // kFixTail but kept as read.
    bytes::putle16(r, 1022, 0x7777);
    bytes::putle32(r, kFileMagic, 0x44414142);  // "BAAD"
    uint32_t flags = ntfs_mftrec_force_fixup(512, r, kNtfsMagicFILE, 1024);
    EXPECT_EQ(flags, kFixMagic | kFixAttrsOffset | kFixTail);
    EXPECT_EQ(bytes::le32(r, kFileMagic), 0x44414142u) << "the magic is never rewritten";
    EXPECT_EQ(bytes::le16(r, kFileAttrsOffset), 56);
    EXPECT_EQ(bytes::le16(r, 1022), 0x7777);
  }
  {
    // A size of 2,048 asks for count 5, and the longer array ends at 48 + 10 = 58, past the old
    // attribute offset of 56. The offset therefore moves to 60, although the attributes themselves
    // still lie at 56: a wrong size from the caller makes a sound record unreadable.
    std::vector<uint8_t> r = b.disk();
    EXPECT_EQ(ntfs_mftrec_force_fixup(512, r, kNtfsMagicFILE, 2048),
              kFixAllocSize | kFixUsaCount | kFixAttrsOffset)
        << "the caller's size wins; the tails it names past the buffer are left alone";
    EXPECT_EQ(bytes::le16(r, kFileAttrsOffset), 60) << "after a 5-word array at 48";
  }
}

TEST(NtfsCheckMftRecord, SoundDamagedAndImplausible) {
  recbuilder b(1024, 48, 77);
  b.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0));
  b.resident(kAttrFileName, fnvalue(5, u"name.txt"));
  // Starts as nonzero, so that the later comparison with 0 proves that the check sets it.
  logerror err = 1;
  {
    std::vector<uint8_t> r = b.disk();
    EXPECT_TRUE(ntfs_check_mft_record_ex(512, 1024, 77, 0, r, err));
    EXPECT_EQ(err, 0);
    // Built anew for each call, because the check restores the tails in the buffer it is given.
    r = b.disk();
    // A wrong number does not make the record unusable: the result is still true, and the damage
    // shows in `err` alone. Callers must look at both.
    EXPECT_TRUE(ntfs_check_mft_record_ex(512, 1024, 78, 0, r, err));
    EXPECT_EQ(err, kLeDamaged) << "its own number differs";
    r = b.disk();
    // With -1 the caller does not know the number, and the comparison is left out.
    EXPECT_TRUE(ntfs_check_mft_record_ex(512, 1024, -1, 0, r, err));
    EXPECT_EQ(err, 0);
  }
  {
    // With the array at 42, the place of the record number at byte 44 falls inside the array, so
    // reading it there would give update sequence words.
    recbuilder old(1024, 42);
    old.resident(kAttrStandardInformation, std::vector<uint8_t>(48, 0));
    std::vector<uint8_t> r = old.disk();
    EXPECT_TRUE(ntfs_check_mft_record_ex(512, 1024, 78, 0, r, err));
    EXPECT_EQ(err, 0) << "an older record carries no number to compare";
  }
  // A repaired header whose attributes parse: usable, with error 32774; a base reference with
  // bits 32-47 set is cleared.
  {
    // The allocated size is cleared and the caller gives none either, so the header needs repair
    // before the attributes can be parsed.
    std::vector<uint8_t> r = b.disk();
    bytes::putle32(r, kFileBytesAlloc, 0);
    bytes::putle32(r, kFileBaseRef, 9);
    // The record number in the reference becomes 0x100000009, beyond 32 bits. The whole 64-bit
    // field is cleared, the sequence number included.
    bytes::putle16(r, kFileBaseRefHigh, 1);
    EXPECT_TRUE(ntfs_check_mft_record_ex(512, 0, 77, 0, r, err));
    EXPECT_EQ(err, kLeDamaged);
    EXPECT_EQ(bytes::le64(r, kFileBaseRef), 0u);
  }
  // An implausible header keeps its base reference unless the read failed.
  for (int32_t prev : {0, int32_t(kLeReadError)}) {
    std::vector<uint8_t> r = b.disk();
    bytes::putle32(r, kFileBytesAlloc, 0);
    // 300 hard links make the header implausible, while the attributes still parse and keep the
    // record usable.
    bytes::putle16(r, kFileLinks, 300);
    bytes::putle32(r, kFileBaseRef, 9);
    EXPECT_TRUE(ntfs_check_mft_record_ex(512, 0, 77, prev, r, err));
    EXPECT_EQ(bytes::le32(r, kFileBaseRef), prev ? 0u : 9u) << "previous error " << prev;
  }
  // No attribute parses: not usable, and an implausible base reference goes whatever the read.
  {
    std::vector<uint8_t> r = b.disk();
    bytes::putle32(r, kFileBytesAlloc, 0);
    // The first attribute claims a length of 6 bytes, less than its own header, so parsing stops
    // before any attribute is found.
    bytes::putle32(r, 56 + kAttrLength, 6);
    bytes::putle16(r, kFileFlags, 0x100);
    bytes::putle32(r, kFileBaseRef, 9);
    EXPECT_FALSE(ntfs_check_mft_record_ex(512, 0, 77, 0, r, err));
    EXPECT_EQ(err, kLeDamaged);
    EXPECT_EQ(bytes::le32(r, kFileBaseRef), 0u);
  }
}

// Index entries: a keyed entry naming `parent`, and the terminal entry.
void putentry(std::vector<uint8_t>& v, uint32_t parent, uint8_t flags = 0) {
  std::vector<uint8_t> key = fnvalue(parent, u"ab");
  // A 16-byte entry header and the key, rounded up to a multiple of 8: a key of 70 bytes gives 86,
  // so 88. The key length field keeps the unrounded 70.
  size_t len = (16 + key.size() + 7) & ~size_t(7);
  size_t at = v.size();
  v.resize(at + len, 0);
  bytes::putle16(v, at + kEntryLength, uint16_t(len));
  bytes::putle16(v, at + kEntryKeyLength, uint16_t(key.size()));
  v[at + kEntryFlags] = flags;
  std::copy(key.begin(), key.end(), v.begin() + at + kEntryKey);
}
// The entry that ends a node: 16 bytes with no key. It must be appended last, as the helpers place
// entries in the order of the calls.
void putlast(std::vector<uint8_t>& v, uint8_t flags = 0) {
  size_t at = v.size();
  v.resize(at + 16, 0);
  bytes::putle16(v, at + kEntryLength, 16);
  v[at + kEntryFlags] = kEntryLast | flags;
}

// The value of an index root: root header, node header, then the entries. The first-entry offset
// and both sizes count from the node header, so a single terminal entry gives a length of 16 + 16
// = 32.
std::vector<uint8_t> indexroot(const std::vector<uint8_t>& entries, uint8_t nodeflags = 0) {
  std::vector<uint8_t> v(kRootNode + kNodeHeaderSize, 0);
  bytes::putle32(v, kRootIndexedType, kAttrFileName);
  bytes::putle32(v, kRootBlockSize, 4096);
  bytes::putle32(v, kRootNode + kNodeFirstEntry, kNodeHeaderSize);
  bytes::putle32(v, kRootNode + kNodeLength, uint32_t(kNodeHeaderSize + entries.size()));
  bytes::putle32(v, kRootNode + kNodeAllocated, uint32_t(kNodeHeaderSize + entries.size()));
  v[kRootNode + kNodeFlags] = nodeflags;
  v.insert(v.end(), entries.begin(), entries.end());
  return v;
}

// A 4,096-byte index block as it looks after the fixup, with no update sequence set. The entries
// start 0x28 bytes after the node header at 24, at byte 64, which leaves room for the array that a
// block on disk has in front of them.
std::vector<uint8_t> indxblock(const std::vector<uint8_t>& entries) {
  std::vector<uint8_t> v(4096, 0);
  bytes::putle32(v, kFileMagic, kNtfsMagicINDX);
  bytes::putle32(v, kIndxNode + kNodeFirstEntry, 0x28);
  bytes::putle32(v, kIndxNode + kNodeLength, uint32_t(0x28 + entries.size()));
  bytes::putle32(v, kIndxNode + kNodeAllocated, 4096 - 24);
  std::copy(entries.begin(), entries.end(), v.begin() + kIndxNode + 0x28);
  return v;
}

TEST(NtfsCheckDir, IndexRootAndIndxNodes) {
  std::vector<uint8_t> e;
  putlast(e);
  // Both input and output: -1 lets the check learn the directory from the entries' keys, any other
  // number must match them.
  int64_t parent = -1;
  EXPECT_TRUE(ntfs_checkdir_record(indexroot(e), kCheckIndexRoot, parent));
  EXPECT_EQ(parent, -1) << "only the terminal entry: no parent learned";

  std::vector<uint8_t> two;
  putentry(two, 40);
  putentry(two, 40);
  putlast(two);
  parent = -1;
  EXPECT_TRUE(ntfs_checkdir_record(indxblock(two), kCheckIndxRecord, parent));
  EXPECT_EQ(parent, 40);
  parent = 41;
  EXPECT_FALSE(ntfs_checkdir_record(indxblock(two), kCheckIndxRecord, parent))
      << "the caller's number must match";

  std::vector<uint8_t> foreign;
  putentry(foreign, 40);
  putentry(foreign, 99);
  putlast(foreign);
  parent = -1;
  EXPECT_FALSE(ntfs_checkdir_record(indxblock(foreign), kCheckIndxRecord, parent))
      << "the second entry names another directory";

  // Each node breaks one rule. The first sets the child flag in the node header while its entry
  // has none; 31 bytes is one short of the two 16-byte headers; an allocated size of 2,048 does
  // not add up to 4,096 with the 24 bytes before the node header.
  struct {
    const char* what;
    std::vector<uint8_t> node;
    int32_t mode;
  } bad[] = {
      {"child flag differs from the node's", indexroot(e, kNodeHasChildren), kCheckIndexRoot},
      {"no terminal entry",
       [] {
         std::vector<uint8_t> v;
         putentry(v, 40);
         return indexroot(v);
       }(),
       kCheckIndexRoot},
      {"root too short", std::vector<uint8_t>(31, 0), kCheckIndexRoot},
      {"INDX with another magic",
       [&] {
         std::vector<uint8_t> v = indxblock(two);
         v[0] = 'X';
         return v;
       }(),
       kCheckIndxRecord},
      {"INDX allocated size other than the block's",
       [&] {
         std::vector<uint8_t> v = indxblock(two);
         bytes::putle32(v, kIndxNode + kNodeAllocated, 2048);
         return v;
       }(),
       kCheckIndxRecord},
      {"entry length not a multiple of 8",
       [&] {
         std::vector<uint8_t> v = indxblock(two);
         bytes::putle16(v, kIndxNode + 0x28 + kEntryLength, 90);
         return v;
       }(),
       kCheckIndxRecord},
  };
  for (auto& c : bad) {
    // Reset for each case, so that a number learned from one node cannot be the reason why the
    // next is refused.
    parent = -1;
    EXPECT_FALSE(ntfs_checkdir_record(c.node, c.mode, parent)) << c.what;
  }

  // A root whose index length disagrees with the value still passes when its allocated size
  // spans the value.
  std::vector<uint8_t> root = indexroot(two);
  // A length of 65,536 runs far past the value, but the allocated size still matches it, and the
  // walk over the entries finds the terminal one inside.
  bytes::putle32(root, kRootNode + kNodeLength, 0x10000);
  parent = -1;
  EXPECT_TRUE(ntfs_checkdir_record(root, kCheckIndexRoot, parent));

  // An entry counts as used unless it is the terminal one. The child flag is separate from that: a
  // terminal entry has subnodes only when the flag is set on it too.
  std::vector<uint8_t> entry(16, 0);
  entry[kEntryFlags] = kEntryHasChild;
  EXPECT_TRUE(ntfs_entry_is_used(entry));
  EXPECT_TRUE(ntfs_entry_has_subnodes(entry));
  entry[kEntryFlags] = kEntryLast;
  EXPECT_FALSE(ntfs_entry_is_used(entry));
  EXPECT_FALSE(ntfs_entry_has_subnodes(entry));
}

}  // namespace
}  // namespace vorn
