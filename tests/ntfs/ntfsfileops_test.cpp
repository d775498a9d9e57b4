// Files and directories created, removed and re-indexed by the NTFS write engine on copies of the
// mkntfs fixtures, each operation one journal action, applied and then read by ntfsfix,
// ntfsresize, fls, an ntfs-3g mount and our own check.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/uihooks.h"
#include "devices/devmod.h"
#include "ntfs/ntfsattrlistfile.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsfileops.h"
#include "ntfs/ntfsindexwrite.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfswriteop.h"
#include "ntfswrite_support.h"

namespace vorn {
namespace {

int64_t fixedclock() { return kNtfsFixedTime; }

class NtfsFileOps : public test::NtfsWriteImage {
 protected:
  void SetUp() override {
    ntfs_setclock(fixedclock);
    load("ntfs-4k.img");
  }
  void TearDown() override {
    ntfs_setclock(nullptr);
    SetMessageBoxHook(nullptr);
    test::NtfsWriteImage::TearDown();
  }
  ntfile opendir(uint32_t mft) {
    ntfile d;
    logerror err;
    EXPECT_TRUE(_ntfs_init_file(d, *vol, mft, 0, err, 0));
    return d;
  }
  // The value of the file's first $FILE_NAME.
  std::vector<uint8_t> fnvalueof(ntfile& f) {
    logerror err;
    return test::readall(f, kAttrFileName, {}, err);
  }
  // The key of the directory's entry for the name.
  std::vector<uint8_t> entrykey(ntfile& dir, const std::u16string& name) {
    ntfs_indexcursor c;
    logerror err;
    std::vector<uint8_t> key;
    bool ok = _ntfs_find_first_entry(c, dir, name, 0, err, 0);
    while (ok && c.cmp > 0) ok = _ntfs_find_next_entry(c, err);
    if (ok && c.cmp == 0) {
      std::span<const uint8_t> e = c.entry();
      key.assign(e.begin() + kEntryKey, e.begin() + kEntryKey + bytes::le16(e, kEntryKeyLength));
    }
    ntfs_complete_search_entry(c);
    return key;
  }
};

// With room at $MFT's end a new file takes the record after the last (sequence 1) even when
// lower records are free; its name is in namespace 0, its $STANDARD_INFORMATION holds the clock
// as creation, modification and change time and 0 as access time, and the $FILE_NAME of its
// record holds "VORN fmt" where the directory's entry holds the clock.
TEST_F(NtfsFileOps, NewFileTakesTheAppendedRecordAndCarriesTheMarker) {
  const ntattr* d = vol->mftdata();
  ASSERT_TRUE(d);
  const bool room = d->datasize + int64_t(vol->mftrecsize) <= d->allocsize;
  const uint32_t count = vol->mftrecords;
  int64_t freerec;
  ASSERT_EQ(new_ntfile(*vol, freerec), kLeOk);
  ASSERT_LT(freerec, count) << "a free record lower down";
  ntfile dir = opendir(5), f;
  {
    ntfs_writeop op(*vol, vol->writeowner);
    ASSERT_TRUE(op.begin(nullptr));
    logerror r = ntfs_alloc_datafile(dir, f, u"new file.txt", -1, 0x20, nullptr, nullptr,
                                     nullptr, 0);
    if (!r) r = ntfs_update_file(dir);
    if (!r) r = ntfs_update_file(f);
    ASSERT_EQ(op.end(r), kLeOk);
  }
  EXPECT_EQ(f.loc.mftno, room ? count : uint32_t(freerec));
  if (room) {
    EXPECT_EQ(f.seqno, 1);
  }
  apply();
  expectclean();
  dir = opendir(5);
  logerror err;
  EXPECT_EQ(ntfs_find_file(dir, u"NEW FILE.TXT", -1, err), int64_t(f.loc.mftno));
  ntfile g = opendir(f.loc.mftno);
  const std::vector<uint8_t> si = test::readall(g, kAttrStandardInformation, {}, err);
  ASSERT_EQ(si.size(), 48u);
  for (uint32_t at : {0u, 8u, 16u}) EXPECT_EQ(bytes::le64(si, at), uint64_t(kNtfsFixedTime));
  EXPECT_EQ(bytes::le64(si, 24), 0u);
  EXPECT_EQ(bytes::le32(si, 32), 0x20u);
  const std::vector<uint8_t> fn = fnvalueof(g);
  ASSERT_EQ(fn.size(), 66u + 2 * 12);
  EXPECT_EQ(fn[kFnNameSpace], 0);
  EXPECT_EQ(std::string(fn.begin() + 24, fn.begin() + 32), "VORN fmt");
  EXPECT_EQ(bytes::le32(fn, kFnParent), 5u);
  const std::vector<uint8_t> key = entrykey(dir, u"new file.txt");
  ASSERT_EQ(key.size(), fn.size());
  EXPECT_EQ(bytes::le64(key, 24), uint64_t(kNtfsFixedTime));
  EXPECT_EQ(test::icat(image, std::to_string(f.loc.mftno)).size(), 0u);
  int st = -1;
  const std::string ls = test::withmount(image, "ro", "ls -l \"$M/new file.txt\"", &st);
  if (st != 77) {
    EXPECT_EQ(st, 0) << ls;
  }
}

// A directory made, a file made in it, then both removed again: every tool finds the volume
// clean and the names gone.
TEST_F(NtfsFileOps, DirectoryMadeFilledAndRemoved) {
  ntfile root = opendir(5), sub, file;
  {
    ntfs_writeop op(*vol, vol->writeowner);
    ASSERT_TRUE(op.begin(nullptr));
    logerror r = ntfs_mkdir(root, u"made here", -1, sub, 0, nullptr, nullptr, nullptr, 0);
    if (!r) r = ntfs_alloc_datafile(sub, file, u"inside.bin", -1, 0x20, nullptr, nullptr,
                                    nullptr, 0);
    if (!r) r = ntfs_update_file(sub);
    if (!r) r = ntfs_update_file(file);
    ASSERT_EQ(op.end(r), kLeOk);
  }
  const uint32_t subno = sub.loc.mftno, fileno = file.loc.mftno;
  apply();
  expectclean();
  int st = -1;
  std::string ls = test::withmount(image, "ro", "ls \"$M/made here\"", &st);
  if (st != 77) {
    EXPECT_EQ(ls, "inside.bin\n");
  }
  test::expectconsistent(*vol, subno);
  {
    ntfs_writeop op(*vol, vol->writeowner);
    ASSERT_TRUE(op.begin(nullptr));
    ntfile f = opendir(fileno);
    logerror r = ntfs_remove_file(f);
    ntfile d = opendir(subno);
    if (!r) r = ntfs_remove_file(d);
    ASSERT_EQ(op.end(r), kLeOk);
  }
  apply();
  expectclean();
  ntfile r = opendir(5);
  logerror err;
  EXPECT_EQ(ntfs_find_file(r, u"made here", -1, err), -1);
  test::expectconsistent(*vol, 5);
}

// blob.bin (MFT 68) whose parent cannot be opened: its clusters and record are freed all the
// same and the directory's error comes back.
TEST_F(NtfsFileOps, RemovalGoesOnWhenTheParentCannotBeOpened) {
  int64_t longest;
  const int64_t before = ntfs_get_free_cluster_count(*vol->sysfile(kSysBitmap), longest);
  ntfile f = opendir(68);
  int32_t index;
  logerror err;
  ntattr* fn = _ntfs_prepare_attr_uni(f, kAttrFileName, {}, 0, 0, index, err);
  ASSERT_TRUE(fn);
  std::vector<uint8_t> v(fn->header().value().begin(), fn->header().value().end());
  bytes::putle32(v, kFnParent, 0x00FFFFFF);  // no such record
  ASSERT_EQ(_write_resident_attr(fn, v.data(), 0, uint32_t(v.size())), kLeOk);
  EXPECT_NE(ntfs_remove_file(f), kLeOk);
  EXPECT_GT(ntfs_get_free_cluster_count(*vol->sysfile(kSysBitmap), longest), before + 10);
  apply();
  std::vector<uint8_t> rec(vol->mftrecsize);
  ASSERT_TRUE(_ntfs_read_mft_record(*vol, 68, rec, 0, err, 0));
  EXPECT_FALSE(bytes::le16(rec, kFileFlags) & kFileInUse);
  EXPECT_EQ(check::volume(*vol), "");
}

// A file with two names in one directory re-indexes cleanly with a link count of 2; with a link
// count of 1 both names are inserted and the rebuild reports 32773.
TEST_F(NtfsFileOps, RebuiltIndexChecksLinkCounts) {
  for (uint16_t links : {2, 1}) {
    SCOPED_TRACE(links);
    vol.reset();
    dev.reset();
    std::filesystem::remove_all(folder);
    load("ntfs-4k.img");
    ntfile dir = opendir(74), f;
    ASSERT_EQ(ntfs_alloc_datafile(dir, f, u"first name", -1, 0x20, nullptr, nullptr, nullptr, 0),
              kLeOk);
    ntfs_dupinfo dup{};
    ASSERT_EQ(ntfile_addname(f, dir, u"second name", dup, dup), kLeOk);
    bytes::putle16(f.rec, kFileLinks, links);
    ASSERT_EQ(ntfs_update_file(f), kLeOk);
    ASSERT_EQ(ntfs_update_file(dir), kLeOk);
    dir = opendir(74);
    EXPECT_EQ(ntfs_recreate_dir(dir, nullptr), links == 2 ? kLeOk : kLeNoData);
    ASSERT_EQ(ntfs_update_file(dir), kLeOk);
    apply();
    expectclean();
    dir = opendir(74);
    int damaged;
    const std::vector<std::u16string> names = test::listdir(dir, damaged);
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"first name", u"mixed.bin", u"random.bin",
                                                  u"second name", u"short.txt", u"text.txt"}));
  }
}

// A name the directory holds already: the question is asked, and No keeps the error.
TEST_F(NtfsFileOps, ExistingNameAsksAndNoRefuses) {
  static int asked = 0;
  asked = 0;
  SetMessageBoxHook([](const char16_t*, uint32_t) {
    asked++;
    return kIdNo;
  });
  ntfile dir = opendir(5), f;
  ntfs_writeop op(*vol, vol->writeowner);
  ASSERT_TRUE(op.begin(nullptr));
  EXPECT_EQ(op.end(ntfs_alloc_datafile(dir, f, u"HELLO.TXT", -1, 0, nullptr, nullptr, nullptr, 0)),
            kLeExists);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(devmod_hasmodactions(dev.get()));
}

// Attribute list entries sorted by (type as a signed number, starting VCN), a new one before
// those of the same key; $ATTRIBUTE_LIST itself left out; a record's attributes in 32-byte
// entries with its number and sequence number.
TEST_F(NtfsFileOps, AttributeListEntriesSortedByTypeAndVcn) {
  std::vector<uint8_t> list;
  add_attr(list, 0x80, 10, 1, 1, 1);
  add_attr(list, 0x30, 0, 2, 1, 2);
  add_attr(list, 0x80, 0, 3, 1, 3);
  add_attr(list, 0x20, 0, 4, 1, 4);
  add_attr(list, 0xFFFFFF00, 0, 5, 1, 5);  // negative as a signed number: first
  add_attr(list, 0x80, 10, 6, 1, 6);       // same key: before the one there
  ASSERT_EQ(list.size(), 5u * kAttrListEntryBytes);
  std::vector<uint32_t> ids;
  for (size_t at = 0; at < list.size(); at += kAttrListEntryBytes) {
    EXPECT_EQ(bytes::le16(list, at + 4), kAttrListEntryBytes);
    EXPECT_EQ(list[at + 7], 0x1A);
    ids.push_back(bytes::le16(list, at + 24));
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{5, 2, 3, 6, 1}));

  list.clear();
  std::vector<uint8_t> rec(vol->mftrecsize);
  ASSERT_TRUE(add_mftrec(list, *vol, 65, rec));  // hello.txt: $SI, $FN, two $DATA and more
  ASSERT_GE(list.size(), 4u * kAttrListEntryBytes);
  for (size_t at = 0; at < list.size(); at += kAttrListEntryBytes) {
    EXPECT_EQ(bytes::le32(list, at + 16), 65u);
    EXPECT_EQ(bytes::le16(list, at + 22), bytes::le16(rec, kFileSeqNo));
    if (at) {
      EXPECT_LE(bytes::le32(list, at - kAttrListEntryBytes), bytes::le32(list, at));
    }
  }
  EXPECT_FALSE(add_mftrec(list, *vol, 3109, rec)) << "a deleted file's record";
}

// Host files of 0 bytes, 100 bytes and 1 MiB copied into new files, and 100 bytes appended to
// one of them: icat and an ntfs-3g mount read back what was copied.
TEST_F(NtfsFileOps, HostFilesCopiedInAndAppended) {
  std::mt19937 rng(9);
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> files = {
      {u"empty.host", {}}, {u"small.host", std::vector<uint8_t>(100)},
      {u"large.host", std::vector<uint8_t>(1 << 20)}};
  for (auto& [name, bytes] : files)
    for (uint8_t& b : bytes) b = uint8_t(rng());
  auto hostfile = [&](const std::vector<uint8_t>& bytes) {
    const std::string p = folder + "/host.bin";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
    return ::open(p.c_str(), O_RDONLY);
  };
  std::vector<uint32_t> numbers;
  for (auto& [name, bytes] : files) {
    ntfile dir = opendir(5), f;
    const int fd = hostfile(bytes);
    ASSERT_GE(fd, 0);
    ntfs_writeop op(*vol, vol->writeowner);
    ASSERT_TRUE(op.begin(nullptr));
    logerror r = ntfs_alloc_datafile(dir, f, name, -1, 0x20, nullptr, nullptr, nullptr, 0);
    if (!r) r = ntfs_update_file(f);
    if (!r) r = ntfs_update_file(dir);
    uint16_t failed = 0;
    int oserror = 0;
    // Pieces of 64 KiB, as a device's read length gives them: journal blocks of 128 sectors.
    if (!r) r = ntfs_copyhostfile(f, fd, false, 65536, nullptr, failed, oserror);
    ::close(fd);
    ASSERT_EQ(op.end(r), kLeOk) << failed;
    numbers.push_back(f.loc.mftno);
  }
  {
    const int fd = hostfile(files[1].second);
    ntfile f = opendir(numbers[1]);
    ntfs_writeop op(*vol, vol->writeowner);
    ASSERT_TRUE(op.begin(nullptr));
    uint16_t failed = 0;
    int oserror = 0;
    ASSERT_EQ(op.end(ntfs_copyhostfile(f, fd, true, 64, nullptr, failed, oserror)), kLeOk);
    ::close(fd);
    files[1].second.insert(files[1].second.end(), files[1].second.begin(),
                           files[1].second.end());
  }
  apply();
  expectclean();
  for (size_t i = 0; i < files.size(); i++) {
    EXPECT_EQ(test::icat(image, std::to_string(numbers[i])), files[i].second) << i;
    ntfile dir = opendir(5);
    const std::vector<uint8_t> key = entrykey(dir, files[i].first);
    ASSERT_GE(key.size(), 56u);
    EXPECT_EQ(bytes::le64(key, 48), files[i].second.size()) << "the entry's data size";
  }
  int st = -1;
  const std::string sums = test::withmount(
      image, "ro", "cd \"$M\" && sha256sum empty.host small.host large.host", &st);
  if (st == 77) return;
  ASSERT_EQ(st, 0) << sums;
  for (const auto& [name, bytes] : files)
    EXPECT_NE(sums.find(test::sha256(bytes)), std::string::npos) << sums;
}

}  // namespace
}  // namespace vorn
