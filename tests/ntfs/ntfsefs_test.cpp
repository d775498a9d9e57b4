// The EFS raw backup stream. Linux makes no encrypted files: the write engine turns blob.bin of
// the 4 KiB fixture (30,000 bytes, streams "blob" of 20,000 and "tiny" of 4) into one by
// flagging its $DATA encrypted and adding a "$EFS" stream; the applied copy is opened in backup
// form and read against a model written from the format's tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsattrwrite.h"
#include "ntfs/ntfsefs.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsobj.h"
#include "ntfs/ntfsvol.h"
#include "ntfswrite_support.h"

namespace vorn {
namespace {

constexpr uint16_t kEncrypted = 0x4000;

void put(std::vector<uint8_t>& out, std::initializer_list<uint32_t> words32) {
  for (uint32_t w : words32)
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(w >> (8 * i)));
}
void putu16(std::vector<uint8_t>& out, std::u16string_view s) {
  for (char16_t c : s) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
}
void zeros(std::vector<uint8_t>& out, size_t n) { out.insert(out.end(), n, 0); }

// A stream header as the format's table gives it.
void header(std::vector<uint8_t>& out, std::u16string_view name) {
  put(out, {uint32_t(42 + 2 * name.size())});
  putu16(out, u"NTFS");
  zeros(out, 12);
  put(out, {uint32_t(2 * (name.size() + 7))});
  putu16(out, u":");
  putu16(out, name);
  putu16(out, u":$DATA");
}
// The data part: 65,536-byte blocks of the stored bytes behind their headers.
void datapart(std::vector<uint8_t>& out, const std::vector<uint8_t>& stored, size_t size) {
  for (size_t s = 0, k = 0; s < stored.size(); s += 65536, k++) {
    const uint32_t len = uint32_t(std::min<size_t>(65536, stored.size() - s));
    const uint32_t valid = s >= size ? 0 : uint32_t(std::min<size_t>(65536, size - s));
    put(out, {len + 512});
    putu16(out, u"GURE");
    zeros(out, 6);
    put(out, {uint32_t(k)});
    zeros(out, 2);
    put(out, {0x1F0, valid, valid, 0, 0x00010100, len});
    zeros(out, 464);
    out.insert(out.end(), stored.begin() + ptrdiff_t(s), stored.begin() + ptrdiff_t(s + len));
  }
}

TEST(NtfsEfsLayout, SizesAndBlockHeaders) {
  ntattr a;
  a.nonresident = 1;
  a.allocsize = 65537;
  a.datasize = 100;
  EXPECT_EQ(ntfs_efsbackup_streamdatasize(&a, kEfsChunk), 65537 + 2 * 512);
  a.allocsize = 4096;
  EXPECT_EQ(ntfs_efsbackup_streamdatasize(&a, kEfsChunk), 4096 + 512);
  a.allocsize = INT64_MAX - 10;
  EXPECT_EQ(ntfs_efsbackup_streamdatasize(&a, kEfsChunk), -1) << "overflow";
  EXPECT_EQ(ntfs_efsbackup_streamnamehdrsize(nullptr), 42u);
  a.name = u"abc";
  EXPECT_EQ(ntfs_efsbackup_streamnamehdrsize(&a), 48u);
  std::vector<uint8_t> h(48), want;
  ntfs_efsbackup_streamheader(u"abc", h);
  header(want, u"abc");
  EXPECT_EQ(h, want);
  EXPECT_EQ(bytes::le32(h, 24), 20u);
  std::array<uint8_t, kEfsBlockHeader> b;
  ntfs_efsbackup_blockheader(1, 1, 0, b);
  EXPECT_EQ(bytes::le32(b, 0), 513u);
  EXPECT_EQ(bytes::le32(b, 18), 1u);
  EXPECT_EQ(bytes::le32(b, 28), 0u);
  EXPECT_EQ(bytes::le32(b, 44), 1u);
}

class NtfsEfsStream : public test::NtfsWriteImage {
 protected:
  void SetUp() override { load("ntfs-4k.img"); }
  void TearDown() override {
    _clear_drive_object(dd);
    test::NtfsWriteImage::TearDown();
  }
  // blob.bin made encrypted with a $EFS stream of `efs` bytes.
  void encrypt(const std::vector<uint8_t>& efs) {
    ntfile f;
    logerror err;
    ASSERT_TRUE(_ntfs_init_file(f, *vol, 68, 0, err, 0));
    int32_t index;
    ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, {}, 0, 0, index, err);
    ASSERT_TRUE(a);
    a->flags |= kEncrypted;
    bytes::putle16(a->hdr, kAttrFlags, a->flags);
    a->state = kAttrChanged;
    ntattr* e;
    ASSERT_EQ(_ntfs_create_attr(f, kAttrLoggedUtilityStream, u"$EFS", efs, e), kLeOk);
    ASSERT_EQ(ntfs_update_file(f), kLeOk);
    apply();
  }
  // The stored bytes of a stream of blob.bin, its whole allocation.
  std::vector<uint8_t> stored(std::u16string_view name) {
    ntfile f;
    logerror err;
    EXPECT_TRUE(_ntfs_init_file(f, *vol, 68, 0, err, 0));
    int32_t index;
    ntattr* a = _ntfs_prepare_attr_uni(f, kAttrData, name, 0, 0, index, err);
    if (!a) return {};
    std::vector<uint8_t> out(size_t(a->nonresident ? a->allocsize : a->datasize));
    uint32_t got = 0;
    EXPECT_EQ(read_ntfs_attribute(f, a, out.data(), 0, uint32_t(out.size()), a->nonresident, 0,
                                  got, 0),
              kLeOk);
    return out;
  }
  // The whole object as read_disk_data gives it, in pieces of `piece` bytes.
  std::vector<uint8_t> readobject(uint32_t piece) {
    const int64_t size = vol->objdata_getsize64(dd.object, true);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    for (int64_t at = 0; at < size;) {
      const uint32_t n = uint32_t(std::min<int64_t>(piece, size - at));
      uint32_t done = 0;
      EXPECT_EQ(vol->read_disk_data(dd.object, n, at, out.data() + at, 0, done, 0), kLeOk);
      EXPECT_EQ(done, n) << at;
      if (done == 0) break;
      at += done;
    }
    return out;
  }
  drvdata dd;
};

// The backup of blob.bin holds the head, the $EFS value, then its three streams (unnamed first,
// then "blob" and "tiny" in the order of the attribute array), each block with the stored bytes
// of the allocation and the valid bytes of the data.
TEST_F(NtfsEfsStream, BackupStreamMatchesTheFormatTables) {
  std::vector<uint8_t> efs(300);
  for (size_t i = 0; i < efs.size(); i++) efs[i] = uint8_t(i * 7 + 1);
  encrypt(efs);
  const std::vector<uint8_t> data = stored({}), blob = stored(u"blob"), tiny = stored(u"tiny");
  ASSERT_EQ(data.size(), 32768u);
  ASSERT_EQ(blob.size(), 20480u);
  ASSERT_EQ(tiny.size(), 4u);
  // The unnamed stream's stored bytes as icat shows them with the slack.
  const std::vector<uint8_t> slack = [&] {
    const std::string s = test::capture("icat -s " + image + " 68");
    return std::vector<uint8_t>(s.begin(), s.end());
  }();
  EXPECT_EQ(slack, data);

  std::vector<uint8_t> want;
  put(want, {0x100});
  putu16(want, u"ROBS");
  zeros(want, 8);
  put(want, {30});
  putu16(want, u"NTFS");
  zeros(want, 12);
  put(want, {2});
  want.push_back(0x10);
  want.push_back(0x19);
  put(want, {uint32_t(efs.size() + 16)});
  putu16(want, u"GURE");
  zeros(want, 4);
  ASSERT_EQ(want.size(), 66u);
  want.insert(want.end(), efs.begin(), efs.end());
  header(want, u"");
  datapart(want, data, 30000);
  header(want, u"blob");
  datapart(want, blob, 20000);
  header(want, u"tiny");
  datapart(want, tiny, 4);

  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(f, *vol, 68, 0, err, 0));
  ntattrobjreq req;
  req.efsbackup = true;
  ASSERT_TRUE(init_ntfile_attr_ex(f, dd, *vol, req, -1, 0, u"", kAttrData, nullptr));
  ASSERT_EQ(vol->objdata_getsize64(dd.object, false), int64_t(want.size()));
  EXPECT_EQ(vol->objdata_recsnum(dd.object), int64_t((want.size() + 511) / 512));
  for (uint32_t piece : {uint32_t(want.size()), 777u, 512u})
    EXPECT_EQ(readobject(piece), want) << piece;
  // One byte at the head size: the low byte of the first stream header's length.
  uint8_t byte = 0;
  uint32_t done = 0;
  ASSERT_EQ(vol->read_disk_data(dd.object, 1, 66 + int64_t(efs.size()), &byte, 0, done, 0),
            kLeOk);
  EXPECT_EQ(byte, 42);
  // Past the end: nothing, and no error.
  EXPECT_EQ(vol->read_disk_data(dd.object, 10, int64_t(want.size()), &byte, 0, done, 0), kLeOk);
  EXPECT_EQ(done, 0u);
}

// Without a "$EFS" stream, or for a $DATA that is not encrypted, the request is dropped and the
// stream opens as it is.
TEST_F(NtfsEfsStream, RequestDroppedWithoutEfs) {
  ntfile f;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(f, *vol, 68, 0, err, 0));
  ntattrobjreq req;
  req.efsbackup = true;
  ASSERT_TRUE(init_ntfile_attr_ex(f, dd, *vol, req, -1, 0, u"", kAttrData, nullptr));
  const auto* o = static_cast<const ntfs_objdata*>(dd.object);
  EXPECT_EQ(o->efsbackup, 0);
  EXPECT_EQ(vol->objdata_getsize64(dd.object, false), 30000);
}

}  // namespace
}  // namespace vorn
