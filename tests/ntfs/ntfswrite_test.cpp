// The NTFS write engine on copies of the mkntfs fixtures: the update sequence and new FILE
// headers, the cluster bitmap and allocation, attribute writes that change the form of an
// attribute, and MFT growth. Every change goes into the device's modification journal; it is
// applied to the copy, which ntfsfix, ntfsresize and The Sleuth Kit then read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "devices/devapply.h"
#include "devices/devmod.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsalloc.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsload.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfswriteop.h"
#include "ntfswrite_support.h"

namespace vorn {
namespace {

// ---- Records without a volume ----

TEST(NtfsWriteRecords, UpdateSequenceSavesTheSectorTails) {
  std::vector<uint8_t> rec(1024, 0);
  bytes::putle16(rec, kFileUsaOffset, 48);
  bytes::putle16(rec, kFileUsaCount, 3);
  bytes::putle16(rec, 48, 5);
  bytes::putle16(rec, 510, 0x1234);
  bytes::putle16(rec, 1022, 0x5678);
  ASSERT_TRUE(ntfs_insert_fixups(rec));
  EXPECT_EQ(bytes::le16(rec, 48), 6);
  EXPECT_EQ(bytes::le16(rec, 50), 0x1234);
  EXPECT_EQ(bytes::le16(rec, 52), 0x5678);
  EXPECT_EQ(bytes::le16(rec, 510), 6);
  EXPECT_EQ(bytes::le16(rec, 1022), 6);
  ntfs_remove_fixups(rec);
  EXPECT_EQ(bytes::le16(rec, 510), 0x1234);
  EXPECT_EQ(bytes::le16(rec, 1022), 0x5678);
  EXPECT_EQ(bytes::le16(rec, 48), 6) << "the sequence number stays incremented";
  // An array that does not fit the record changes nothing.
  for (auto [offset, count] : {std::pair{510, 3}, {48, 4}, {48, 0}, {1020, 2}}) {
    std::vector<uint8_t> r(1024, 0xEE);
    bytes::putle16(r, kFileUsaOffset, uint16_t(offset));
    bytes::putle16(r, kFileUsaCount, uint16_t(count));
    const std::vector<uint8_t> before = r;
    EXPECT_FALSE(ntfs_insert_fixups(r)) << offset << " " << count;
    EXPECT_EQ(r, before);
  }
}

// ---- On a copy of a fixture ----

class NtfsWriteEngine : public test::NtfsWriteImage {
 protected:
  void SetUp() override { load("ntfs-4k.img"); }
};

// hello.txt (MFT 65) holds 13 resident bytes; 100 bytes written at 4,000 make its $DATA
// non-resident with the old bytes kept, zeros between them and the new bytes.
TEST_F(NtfsWriteEngine, ResidentDataGrowsIntoClusters) {
  const int64_t before = freeclusters();
  const std::vector<uint8_t> old = test::icat(image, "65");
  ASSERT_EQ(old.size(), 13u);
  ntfile f = openfile(65);
  int32_t index;
  logerror err;
  ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err);
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->nonresident);
  std::vector<uint8_t> bytes(100, 0xAB);
  devio_request req;
  req.buffer = bytes.data();
  req.count = 100;
  ASSERT_EQ(_ntfs_write_attr(&f, a, req, 4000), kLeOk);
  EXPECT_EQ(req.count, 100u);
  a = &f.attrs[size_t(index)];
  EXPECT_TRUE(a->nonresident);
  EXPECT_EQ(a->datasize, 4100);
  EXPECT_EQ(a->allocsize, 4096 * 2);
  ASSERT_EQ(ntfs_update_file(f), kLeOk);
  EXPECT_EQ(freeclusters(), before - 2);
  // The journal holds the change; the image is untouched until it is applied.
  EXPECT_EQ(test::icat(image, "65"), old);
  apply();
  std::vector<uint8_t> want = old;
  want.resize(4000, 0);
  want.insert(want.end(), 100, 0xAB);
  EXPECT_EQ(test::icat(image, "65"), want);
  EXPECT_EQ(freeclusters(), before - 2);
  expectclean();
}

// plain-100k.bin (MFT 66) resized to 0 gives its 25 clusters back and turns resident; resizing
// to the size it has changes nothing.
TEST_F(NtfsWriteEngine, ShrinkingToNothingFreesEveryClusterAndGoesResident) {
  const int64_t before = freeclusters();
  ntfile f = openfile(66);
  int32_t index;
  logerror err;
  ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err);
  ASSERT_TRUE(a && a->nonresident);
  EXPECT_EQ(ntfs_resize_attr(f, a, 100000), kLeOk);
  EXPECT_NE(a->state, kAttrChanged);
  ASSERT_EQ(ntfs_resize_attr(f, a, 0), kLeOk);
  EXPECT_FALSE(a->nonresident);
  EXPECT_EQ(a->datasize, 0);
  ASSERT_EQ(ntfs_update_file(f), kLeOk);
  EXPECT_EQ(freeclusters(), before + 25);
  apply();
  EXPECT_TRUE(test::icat(image, "66").empty());
  EXPECT_EQ(freeclusters(), before + 25);
  expectclean();
}

// One record appended to $MFT: the count grows, the new record is a FILE record not in use, and
// its bit stays clear until a caller sets it; freeing a record clears its bit and steps its
// sequence number.
TEST_F(NtfsWriteEngine, MftGrowsByOneRecordAndRecordsAreFreed) {
  const uint32_t count = vol->mftrecords;
  std::vector<uint8_t> rec(vol->mftrecsize);
  ASSERT_EQ(ntfs_extend_mft(*vol, rec), kLeOk);
  EXPECT_EQ(vol->mftrecords, count + 1);
  EXPECT_EQ(bytes::le32(rec, 0), kNtfsMagicFILE);
  EXPECT_EQ(bytes::le32(rec, kFileMftNo), count);
  EXPECT_EQ(bytes::le16(rec, kFileFlags) & kFileInUse, 0);
  logerror err;
  int32_t index;
  ntattr* bits = _ntfs_prepare_attr_uni(*vol->sysfile(kSysMft), kAttrBitmap, {}, 0, 0, index, err);
  ASSERT_TRUE(bits);
  EXPECT_TRUE(_ntfs_get_bit(*vol->sysfile(kSysMft), bits, 0, 64, 0, err));
  EXPECT_FALSE(_ntfs_get_bit(*vol->sysfile(kSysMft), bits, 0, count, 0, err));
  int64_t n;
  ASSERT_EQ(new_ntfile(*vol, n), kLeOk);
  EXPECT_GE(n, 24);
  // hello.txt's record freed: bit clear, sequence number one higher, not in use.
  std::vector<uint8_t> r65(vol->mftrecsize);
  ASSERT_TRUE(_ntfs_read_mft_record(*vol, 65, r65, 0, err, 0));
  const uint16_t seq = bytes::le16(r65, kFileSeqNo);
  ASSERT_EQ(ntfs_freemft_record(*vol, 65), kLeOk);
  apply();
  EXPECT_EQ(vol->mftrecords, count + 1);
  ASSERT_TRUE(_ntfs_read_mft_record(*vol, 65, r65, 0, err, 0));
  EXPECT_EQ(bytes::le16(r65, kFileSeqNo), uint16_t(seq + 1));
  EXPECT_EQ(bytes::le16(r65, kFileFlags) & kFileInUse, 0);
  std::vector<uint8_t> added(vol->mftrecsize);
  ASSERT_TRUE(_ntfs_read_mft_record(*vol, count, added, 0, err, 0));
  EXPECT_EQ(bytes::le32(added, kFileMftNo), count);
}

// Bits changed one by one at the edges and by whole bytes between them; the bytes around keep
// their other bits. Clearing gives the clusters back.
TEST_F(NtfsWriteEngine, BitRangesChangeOnlyTheirBits) {
  ntfile& bitmap = *vol->sysfile(kSysBitmap);
  int64_t start = 0, length = 64;
  ASSERT_EQ(ntfs_search_bits(bitmap, start, length, kBitsExact), kLeOk);
  const int64_t byte = start / 8;
  auto bytesat = [&](int64_t at, uint32_t n) {
    std::vector<uint8_t> b(n);
    devio_request req;
    req.buffer = b.data();
    req.count = n;
    EXPECT_EQ(ntfs_read_attr_uni(bitmap, kAttrData, {}, at, req), kLeOk);
    return b;
  };
  const std::vector<uint8_t> before = bytesat(byte, 10);
  const int64_t free0 = freeclusters();
  ASSERT_EQ(_ntfs_set_bitrange(bitmap, true, start + 6, 3), kLeOk);
  std::vector<uint8_t> after = bytesat(byte, 10);
  std::vector<uint8_t> want = before;
  const int64_t b0 = start + 6 - byte * 8;
  for (int64_t b = b0; b < b0 + 3; b++) want[size_t(b / 8)] |= uint8_t(1u << (b % 8));
  EXPECT_EQ(after, want);
  EXPECT_EQ(freeclusters(), free0 - 3);
  ASSERT_EQ(_ntfs_set_bitrange(bitmap, false, start + 6, 3), kLeOk);
  EXPECT_EQ(bytesat(byte, 10), before);
  // Outside the volume: refused, nothing changed.
  EXPECT_EQ(_ntfs_set_bitrange(bitmap, true, vol->clustercount - 1, 2), kLeNoData);
  EXPECT_EQ(_ntfs_set_bitrange(bitmap, true, -1, 2), kLeNoData);
  EXPECT_EQ(freeclusters(), free0);
}

// New resident attributes: an empty unnamed one is 24 bytes with its value at 24; a 74-byte
// $FILE_NAME takes 104 bytes and is indexed; the same attribute again is refused. Written, the
// record still reads as fls and istat expect.
TEST_F(NtfsWriteEngine, NewResidentAttributesTakeTheirPlaceInTheRecord) {
  ntfile f = openfile(65);
  const uint16_t nextid = bytes::le16(f.rec, kFileNextAttrId);
  ntattr* a = nullptr;
  ASSERT_EQ(_ntfs_create_attr(f, kAttrLoggedUtilityStream, {}, {}, a), kLeOk);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->hdr.size(), 24u);
  EXPECT_EQ(bytes::le16(a->hdr, kAttrValueOffset), 24);
  EXPECT_EQ(a->id, nextid);
  EXPECT_EQ(bytes::le16(f.rec, kFileNextAttrId), nextid + 1);
  const std::vector<uint8_t> fn = test::fnvalue(5, u"abcd");
  ASSERT_EQ(fn.size(), 74u);
  ASSERT_EQ(_ntfs_create_attr(f, kAttrFileName, u"", fn, a), kLeOk);
  EXPECT_EQ(a->hdr.size(), 104u);
  EXPECT_EQ(a->hdr[kAttrIndexedFlag], 1);
  EXPECT_EQ(_ntfs_create_attr(f, kAttrLoggedUtilityStream, {}, {}, a), kLeExists);
  // More than the record holds.
  EXPECT_EQ(_ntfs_create_attr(f, kAttrLoggedUtilityStream, u"big",
                              std::vector<uint8_t>(vol->mftrecsize - 100, 1), a),
            kLeNoRoom);
  ASSERT_EQ(ntfs_update_file(f), kLeOk);
  apply();
  int st = -1;
  const std::string istat = test::capture("istat " + image + " 65 2>&1", &st);
  EXPECT_EQ(st, 0) << istat;
  EXPECT_NE(istat.find("abcd"), std::string::npos) << istat;
  EXPECT_EQ(test::icat(image, "65").size(), 13u);
  expectclean();
}

// A failed operation leaves nothing: its journal action is dropped whole and the system files
// show the device again.
TEST_F(NtfsWriteEngine, FailedOperationIsDroppedWhole) {
  const int64_t before = freeclusters();
  const uint32_t count = vol->mftrecords;
  {
    ntfs_writeop op(*vol, vol->writeowner);
    ASSERT_TRUE(op.begin(nullptr));
    std::vector<uint8_t> rec(vol->mftrecsize);
    ASSERT_EQ(ntfs_extend_mft(*vol, rec), kLeOk);
    int64_t start = -1, n = 3;
    ASSERT_EQ(__ntfs_allocate_clusters(*vol, start, n, kBitsExact), kLeOk);
    EXPECT_LT(freeclusters(), before);
    EXPECT_EQ(op.end(kLeNoFreeSpace), kLeNoFreeSpace);
  }
  EXPECT_FALSE(devmod_hasmodactions(dev.get()));
  EXPECT_EQ(vol->mftrecords, count);
  EXPECT_EQ(freeclusters(), before);
  EXPECT_TRUE(vol->writeprepared);
  // A kept one stays in the journal.
  {
    ntfs_writeop op(*vol, vol->writeowner);
    ASSERT_TRUE(op.begin(nullptr));
    int64_t start = -1, n = 3;
    ASSERT_EQ(__ntfs_allocate_clusters(*vol, start, n, kBitsExact), kLeOk);
    EXPECT_EQ(op.end(kLeOk), kLeOk);
  }
  EXPECT_TRUE(devmod_hasmodactions(dev.get()));
  EXPECT_EQ(freeclusters(), before - 3);
  // Clusters marked but in no file's runs: our check sees it.
  EXPECT_NE(check::volume(*vol).find("$Bitmap differs"), std::string::npos);
}

// The write preparation holds only while $MFT's data length matches its record count; an
// encrypted attribute is written inside its allocation only.
TEST_F(NtfsWriteEngine, RefusalsOfPreparationAndEncryptedData) {
  vol->writeprepared = 0;
  vol->mftrecords += 1;
  EXPECT_FALSE(ntfs_volume_writeprepare(*vol));
  EXPECT_FALSE(ntfs_volume_writeprepare(*vol));
  vol->mftrecords -= 1;
  EXPECT_TRUE(ntfs_volume_writeprepare(*vol));

  ntfile f = openfile(66);  // plain-100k.bin: 100,000 bytes in 25 clusters
  int32_t index;
  logerror err;
  ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err);
  ASSERT_TRUE(a && a->nonresident);
  a->flags |= 0x4000;  // encrypted
  const int64_t before = freeclusters();
  std::vector<uint8_t> bytes(200, 0x5A);
  devio_request req;
  req.buffer = bytes.data();
  req.count = 100;
  EXPECT_EQ(_ntfs_write_attr(&f, a, req, 1000), kLeOk);
  EXPECT_EQ(req.count, 100u);
  EXPECT_EQ(ntfs_resize_attr(f, a, 200000), kLeWriteNotPossible);
  req = devio_request{};
  req.buffer = bytes.data();
  req.count = 200;
  EXPECT_EQ(_ntfs_write_attr(&f, a, req, 25 * 4096 - 50), kLeOk);
  EXPECT_EQ(req.count, 50u) << "cut at the allocation's end";
  EXPECT_EQ(a->allocsize, 25 * 4096);
  EXPECT_EQ(freeclusters(), before);
  // Other compression methods are refused outright.
  a->flags = 0x0002;
  req = devio_request{};
  req.buffer = bytes.data();
  req.count = 10;
  EXPECT_EQ(_ntfs_write_attr(&f, a, req, 0), kLeWriteNotPossible);
  EXPECT_EQ(req.count, 0u);
}

// Free clusters count the bits below the cluster count only; the longest run counts whole zero
// bytes. With every free run inside the MFT zone, an allocation takes the zone's top and moves
// the zone's end down.
TEST_F(NtfsWriteEngine, FreeCountAndTheTopOfTheMftZone) {
  ntfile& bitmap = *vol->sysfile(kSysBitmap);
  const int64_t clusters = vol->clustercount;
  int64_t first = 0, len = 1;
  ASSERT_EQ(ntfs_search_bits(bitmap, first, len, kBitsFromStart), kLeOk);
  int64_t top = clusters - 10, n = 10;
  ASSERT_EQ(ntfs_search_bits(bitmap, top, n, kBitsAtStart | kBitsExact), kLeOk);
  vol->mftzonestart = first;
  vol->mftzoneend = clusters;
  int64_t start = 0, count = 10;  // the hint, cluster 0, is in use
  ASSERT_EQ(__ntfs_allocate_clusters(*vol, start, count, kBitsExact), kLeOk);
  EXPECT_EQ(start, clusters - 10);
  EXPECT_EQ(count, 10);
  EXPECT_EQ(vol->mftzoneend, clusters - 10);

  const uint8_t bits[] = {0x00, 0x0F, 0x00};
  devio_request req;
  req.buffer = const_cast<uint8_t*>(bits);
  req.count = 3;
  ASSERT_EQ(_ntfs_write_attr_uni(bitmap, kAttrData, {}, 0, req), kLeOk);
  vol->clustercount = 24;
  int64_t longest;
  EXPECT_EQ(ntfs_get_free_cluster_count(bitmap, longest), 20);
  EXPECT_EQ(longest, 8);
  vol->clustercount = 20;  // the last byte's upper half lies past the volume
  EXPECT_EQ(ntfs_get_free_cluster_count(bitmap, longest), 16);
}

// New FILE headers in both layouts, and the sequence number of a freed record: 0xFFFF wraps to
// 1, 0 stays 0. New records are never handed out below 24.
TEST_F(NtfsWriteEngine, RecordHeadersAndSequenceNumbers) {
  std::vector<uint8_t> rec(vol->mftrecsize);
  ntfs_fill_mft_header(rec, *vol, 70, 3);
  EXPECT_EQ(bytes::le16(rec, kFileUsaOffset), 48);
  EXPECT_EQ(bytes::le16(rec, kFileAttrsOffset), 56);
  EXPECT_EQ(bytes::le32(rec, kFileBytesInUse), 64u);
  EXPECT_EQ(bytes::le32(rec, kFileMftNo), 70u);
  EXPECT_EQ(bytes::le16(rec, kFileSeqNo), 3);
  ntfile& mft = *vol->sysfile(kSysMft);
  const uint16_t usa = bytes::le16(mft.rec, kFileUsaOffset);
  bytes::putle16(mft.rec, kFileUsaOffset, 42);
  ntfs_fill_mft_header(rec, *vol, 70, 3);
  bytes::putle16(mft.rec, kFileUsaOffset, usa);
  EXPECT_EQ(bytes::le16(rec, kFileUsaOffset), 42);
  EXPECT_EQ(bytes::le16(rec, kFileAttrsOffset), 48);
  EXPECT_EQ(bytes::le32(rec, kFileBytesInUse), 56u);
  EXPECT_EQ(bytes::le32(rec, kFileMftNo), 0u) << "the old layout has no number";

  logerror err;
  for (auto [mftno, before, after] : {std::tuple<uint32_t, uint16_t, uint16_t>{65, 0xFFFF, 1},
                                      {66, 0, 0}, {67, 7, 8}}) {
    ASSERT_TRUE(_ntfs_read_mft_record(*vol, mftno, rec, 0, err, 0));
    bytes::putle16(rec, kFileSeqNo, before);
    ASSERT_EQ(_ntfs_write_mft_record(*vol, mftno, rec), kLeOk);
    ASSERT_EQ(ntfs_freemft_record(*vol, mftno), kLeOk);
    ASSERT_TRUE(_ntfs_read_mft_record(*vol, mftno, rec, 0, err, 0));
    EXPECT_EQ(bytes::le16(rec, kFileSeqNo), after) << mftno;
    EXPECT_FALSE(bytes::le16(rec, kFileFlags) & kFileInUse);
  }
  int64_t n;
  ASSERT_EQ(new_ntfile(*vol, n), kLeOk);
  EXPECT_GE(n, 24);
  EXPECT_LE(n, 65) << "the first free record from 24 on";
}

}  // namespace
}  // namespace vorn
