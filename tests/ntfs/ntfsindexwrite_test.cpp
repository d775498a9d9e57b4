// Directory index writing on copies of the mkntfs fixtures: names inserted until nodes split
// over several levels and removed until blocks are given back, through the modification journal;
// the applied copy is then read by ntfsfix, ntfsresize, fls and an ntfs-3g mount, and by our own
// reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsindexwrite.h"
#include "ntfs/ntfsmftwrite.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfswriteop.h"
#include "ntfsfls_support.h"
#include "ntfsfnattr.h"
#include "ntfswrite_support.h"

namespace vorn {
namespace {

TEST(NtfsIndexRecords, NewNodesAndEntries) {
  std::vector<uint8_t> b(4096, 0xEE);
  ntfs_fill_index_header(b, 4096, 24);
  EXPECT_EQ(bytes::le32(b, 0), kNtfsMagicINDX);
  EXPECT_EQ(bytes::le16(b, kFileUsaOffset), 0x28);
  EXPECT_EQ(bytes::le16(b, kFileUsaCount), 9);
  EXPECT_EQ(bytes::le16(b, 0x28), 0) << "the first write makes it 1";
  EXPECT_EQ(bytes::le64(b, kIndxVcn), 24u);
  EXPECT_EQ(bytes::le32(b, kIndxNode + kNodeFirstEntry), 40u);
  EXPECT_EQ(bytes::le32(b, kIndxNode + kNodeLength), 56u);
  EXPECT_EQ(bytes::le32(b, kIndxNode + kNodeAllocated), 4072u);
  EXPECT_EQ(bytes::le16(b, 0x40 + kEntryLength), 16);
  EXPECT_EQ(b[0x40 + kEntryFlags], kEntryLast);
  int64_t parent = -1;
  EXPECT_TRUE(ntfs_checkdir_record(b, kCheckIndxRecord, parent));

  const std::vector<uint8_t> root = ntfs_fill_root(4096, 1);
  ASSERT_EQ(root.size(), 48u);
  EXPECT_EQ(bytes::le32(root, kRootIndexedType), kAttrFileName);
  EXPECT_EQ(bytes::le32(root, kRootCollation), 1u);
  EXPECT_EQ(bytes::le32(root, kRootBlockSize), 4096u);
  EXPECT_EQ(bytes::le32(root, kRootClustersPerBlock), 1u);
  EXPECT_TRUE(ntfs_checkdir_record(root, kCheckIndexRoot, parent));

  ntfile file;
  file.loc.mftno = 70;
  file.seqno = 3;
  const ntattr fn = test::fnattr(5, u"abcd");  // 74 bytes
  std::vector<uint8_t> dup(kDupInfoBytes, 0x77);
  const std::vector<uint8_t> e = _ntfs_create_direntry(file, &fn, dup);
  ASSERT_EQ(e.size(), 96u);
  EXPECT_EQ(bytes::le64(e, 0), 70u | (uint64_t(3) << 48));
  EXPECT_EQ(bytes::le16(e, kEntryLength), 96);
  EXPECT_EQ(bytes::le16(e, kEntryKeyLength), 74);
  EXPECT_EQ(e[kEntryFlags], 0);
  EXPECT_EQ(bytes::le32(e, kEntryKey), 5u);
  EXPECT_EQ(e[kEntryKey + 8], 0x77);
  EXPECT_EQ(e[kEntryKey + 59], 0x77);
  EXPECT_EQ(e[kEntryKey + 60], 0) << "the name's length byte stays";
}

class NtfsIndexWrite : public test::NtfsWriteImage {
 protected:
  ntfile opendir(uint32_t mft) {
    ntfile d;
    logerror err;
    EXPECT_TRUE(_ntfs_init_file(d, *vol, mft, 0, err, 0));
    return d;
  }
  // A name of the directory that names file 65.
  logerror insert(ntfile& dir, const std::u16string& name) {
    ntfile file;
    file.loc.mftno = 65;
    file.seqno = 1;
    const ntattr fn = test::fnattr(dir.loc.mftno, name);
    return ntfs_dirindx_insertname(dir, file, &fn, {});
  }
  logerror remove(ntfile& dir, const std::u16string& name, uint32_t mft = 65) {
    ntfile file;
    file.loc.mftno = mft;
    const ntattr fn = test::fnattr(dir.loc.mftno, name);
    return ntfs_dirremove_filename(dir, file, &fn);
  }
  std::vector<uint8_t> value(ntfile& dir, uint32_t type) {
    logerror err;
    std::vector<uint8_t> v = test::readall(dir, type, ntfs_sysfilenames[kSysNameI30], err);
    EXPECT_EQ(err, kLeOk);
    return v;
  }
  std::vector<std::u16string> names(ntfile& dir) {
    int damaged;
    std::vector<std::u16string> n = test::listdir(dir, damaged);
    EXPECT_EQ(damaged, 0);
    return n;
  }
  // Everything the tools and our reader check, with the names the directory must list.
  void expectwritten(uint32_t dirmft, const std::string& path,
                     const std::vector<std::u16string>& want) {
    expectclean();
    test::expectconsistent(*vol, dirmft);
    ntfile d = opendir(dirmft);
    EXPECT_EQ(names(d), want);
    // fls reads one index block per cluster when clusters are larger than blocks and finds the
    // others' names only as leftovers whose files it checks; these names share one file.
    if (vol->clustersize <= vol->indxrecsize) {
      std::set<std::string> listed;
      std::istringstream fls(test::capture("fls " + image + " " + std::to_string(dirmft)));
      for (std::string l; std::getline(fls, l);)
        if (auto tab = l.find('\t'); tab != std::string::npos) listed.insert(l.substr(tab + 1));
      for (const std::u16string& n : want) EXPECT_TRUE(listed.count(test::utf8(n))) << test::utf8(n);
    }
    int st = -1;
    const std::string ls = test::withmount(image, "ro", "ls -1 \"$M/" + path + "\"", &st);
    if (st == 77) return;  // no FUSE here
    EXPECT_EQ(st, 0) << ls;
    std::set<std::string> mounted;
    std::istringstream in(ls);
    for (std::string l; std::getline(in, l);) mounted.insert(l);
    for (const std::u16string& n : want) EXPECT_TRUE(mounted.count(test::utf8(n))) << test::utf8(n);
  }
};

// "Compressed" (MFT 74) holds four names in its root and has no index blocks. Names inserted
// until the root cannot grow create the allocation with one block and an 8-byte bitmap; from
// then on the root holds only its terminal entry (flags 3) and every insertion splits it. A
// name that exists in another case is refused and changes nothing.
TEST_F(NtfsIndexWrite, RootSplitsIntoTheFirstIndexBlock) {
  load("ntfs-4k.img");
  ntfile dir = opendir(74);
  int32_t index;
  ASSERT_FALSE(
      _ntfs_find_attr_uni(dir, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30], index));
  EXPECT_EQ(insert(dir, u"TEXT.TXT"), kLeExists);
  EXPECT_FALSE(devmod_hasmodactions(dev.get()));
  std::vector<std::u16string> want = names(dir);
  ASSERT_EQ(want.size(), 4u);
  int n = 0;
  for (; n < 40; n++) {
    const std::u16string name = u"entry-" + std::u16string(1, char16_t(u'a' + n % 26)) +
                                std::u16string(1, char16_t(u'a' + n / 26)) + u".dat";
    ASSERT_EQ(insert(dir, name), kLeOk) << n;
    want.push_back(name);
    if (_ntfs_find_attr_uni(dir, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30], index))
      break;
  }
  ASSERT_LT(n, 40) << "the root never split";
  std::vector<uint8_t> bitmap = value(dir, kAttrBitmap);
  EXPECT_EQ(bitmap, std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(value(dir, kAttrIndexAllocation).size(), 4096u);
  auto rootholdsterminalonly = [&] {
    const std::vector<uint8_t> root = value(dir, kAttrIndexRoot);
    ASSERT_EQ(root.size(), 56u);
    EXPECT_EQ(root[kRootNode + kNodeFlags], kNodeHasChildren);
    EXPECT_EQ(bytes::le16(root, 32 + kEntryLength), 24);
    EXPECT_EQ(root[32 + kEntryFlags], kEntryLast | kEntryHasChild);
  };
  rootholdsterminalonly();
  // Further names go down to the block; the root splits again only when an entry moves up.
  ASSERT_EQ(insert(dir, u"zzz-after.dat"), kLeOk);
  want.push_back(u"zzz-after.dat");
  rootholdsterminalonly();
  EXPECT_EQ(value(dir, kAttrBitmap)[0], 1);
  EXPECT_EQ(insert(dir, u"ENTRY-AA.DAT"), kLeExists);
  logerror err;
  EXPECT_EQ(ntfs_find_file(dir, u"Entry-BA.dat", -1, err), 65);
  EXPECT_EQ(err, kLeOk);
  EXPECT_EQ(ntfs_find_file(dir, u"text.txt", -1, err), 75);
  EXPECT_EQ(ntfs_find_file(dir, u"missing", -1, err), -1);
  EXPECT_EQ(err, kLeOk);
  EXPECT_EQ(ntfs_find_file(dir, u"", -1, err), -1);
  EXPECT_EQ(err, kLeNoData);
  ASSERT_EQ(ntfs_update_file(dir), kLeOk);
  apply();
  std::sort(want.begin(), want.end(), [&](const std::u16string& a, const std::u16string& b) {
    return ntfs_uni_strincmp(vol->upcase, a, b) < 0;
  });
  expectwritten(74, "Compressed", want);
}

// A two-level tree made by inserting names in order: the root leads to a block holding one
// separator P between the leaves. Removing every name of the right leaf gives the leaf's block
// back and moves P down into the left leaf; a name that names another file is not removed.
TEST_F(NtfsIndexWrite, EmptiedLeafIsFreedAndItsSeparatorMovesDown) {
  load("ntfs-4k.img");
  ntfile dir = opendir(74);
  std::vector<std::u16string> all = names(dir);
  for (int n = 0;; n++) {
    ASSERT_LT(n, 200);
    const std::u16string name = u"name-" + std::u16string(3, char16_t(u'0' + n / 100)) +
                                char16_t(u'0' + n / 10 % 10) + char16_t(u'0' + n % 10);
    ASSERT_EQ(insert(dir, name), kLeOk);
    all.push_back(name);
    int32_t index;
    if (_ntfs_find_attr_uni(dir, kAttrBitmap, ntfs_sysfilenames[kSysNameI30], index) &&
        value(dir, kAttrBitmap).at(0) == 7)
      break;  // B0 and B1 the leaves, B2 above them
  }
  // P: the only entry of the block the root leads to; the root moved it there whole.
  const std::vector<uint8_t> root = value(dir, kAttrIndexRoot);
  ASSERT_EQ(root.size(), 56u);
  const int32_t top = int32_t(bytes::le64(root, 32 + 16));
  int32_t index;
  logerror err;
  ntattr* alloc = _ntfs_prepare_attr_uni(dir, kAttrIndexAllocation,
                                         ntfs_sysfilenames[kSysNameI30], 0, 0, index, err);
  ASSERT_TRUE(alloc);
  std::vector<uint8_t> block(4096);
  ASSERT_EQ(_ntfs_readdir_record(dir, alloc, top, vol->rootblocksize, 4096, block, 0, 0), kLeOk);
  const uint32_t p = kIndxNode + bytes::le32(block, kIndxNode);
  const uint32_t plen = bytes::le16(block, p + kEntryLength);
  ASSERT_TRUE(block[p + kEntryFlags] & kEntryHasChild);
  ASSERT_EQ(block[p + plen + kEntryFlags], kEntryLast | kEntryHasChild) << "one separator";
  const std::u16string sep(ntfs_fnname(std::span(block).subspan(p + kEntryKey, plen - 24)).view());
  const int32_t right = int32_t(bytes::le64(block, p + plen + 16));
  std::vector<std::u16string> keep;
  std::vector<std::u16string> gone;
  for (const std::u16string& n : all)
    (ntfs_uni_strincmp(vol->upcase, n, sep) > 0 ? gone : keep).push_back(n);
  ASSERT_GT(gone.size(), 1u);
  EXPECT_EQ(remove(dir, gone.front(), 66), kLeNotInIndex) << "the name names file 65";
  EXPECT_EQ(remove(dir, u"no-such-name"), kLeNotInIndex);
  for (const std::u16string& n : gone) {
    const int64_t mft = ntfs_find_file(dir, n, -1, err);
    ASSERT_EQ(remove(dir, n, uint32_t(mft)), kLeOk) << test::utf8(n);
  }
  const std::vector<uint8_t> bits = value(dir, kAttrBitmap);
  EXPECT_EQ(bits[0], 7 & ~(1 << (right / vol->rootblocksize))) << "the right leaf's bit";
  EXPECT_EQ(ntfs_find_file(dir, sep, -1, err), 65);
  // The block above the leaves keeps only its terminal entry, which leads to the left leaf.
  alloc = _ntfs_prepare_attr_uni(dir, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30], 0,
                                 0, index, err);
  ASSERT_EQ(_ntfs_readdir_record(dir, alloc, top, vol->rootblocksize, 4096, block, 0, 0), kLeOk);
  EXPECT_EQ(block[p + kEntryFlags], kEntryLast | kEntryHasChild);
  ASSERT_EQ(ntfs_update_file(dir), kLeOk);
  apply();
  std::sort(keep.begin(), keep.end(), [&](const std::u16string& a, const std::u16string& b) {
    return ntfs_uni_strincmp(vol->upcase, a, b) < 0;
  });
  expectwritten(74, "Compressed", keep);
}

// 2,000 random insertions and removals in one directory of each image (several levels of
// blocks, blocks freed and handed out again), then ntfs-3g changes the directory further and
// the volume stays clean.
class NtfsIndexRandom : public NtfsIndexWrite, public ::testing::WithParamInterface<const char*> {};

TEST_P(NtfsIndexRandom, InsertionsAndRemovalsKeepTheVolumeClean) {
  load(GetParam());
  ntfile dir = opendir(64);  // Docs
  auto less = [&](const std::u16string& a, const std::u16string& b) {
    return ntfs_uni_strincmp(vol->upcase, a, b) < 0;
  };
  std::set<std::u16string, decltype(less)> model(less);
  for (const std::u16string& n : names(dir)) model.insert(n);
  const size_t original = model.size();
  std::mt19937 rng(1234);
  std::vector<std::u16string> added;
  for (int op = 0; op < 2000; op++) {
    if (added.empty() || rng() % 10 < 6) {
      std::u16string name = u"file ";
      const size_t len = 4 + rng() % 40;
      for (size_t i = 0; i < len; i++) name += char16_t(u'a' + rng() % 26);
      const bool exists = model.count(name);
      ASSERT_EQ(insert(dir, name), exists ? kLeExists : kLeOk) << op;
      if (!exists) {
        model.insert(name);
        added.push_back(name);
      }
    } else {
      const size_t i = rng() % added.size();
      ASSERT_EQ(remove(dir, added[i]), kLeOk) << op << " " << test::utf8(added[i]);
      model.erase(added[i]);
      added[i] = added.back();
      added.pop_back();
    }
    ASSERT_EQ(ntfs_update_file(dir), kLeOk);
  }
  ASSERT_GT(model.size(), original + 300);
  apply();
  std::vector<std::u16string> want(model.begin(), model.end());
  expectwritten(64, "Docs", want);
  int st = -1;
  const std::string out = test::withmount(
      image, "", "for i in $(seq 1 30); do echo $i > \"$M/Docs/ntfs-3g $i.txt\" || exit 1; done", &st);
  if (st == 77) return;
  ASSERT_EQ(st, 0) << out;
  open();
  expectclean();
  ntfile d = opendir(64);
  EXPECT_EQ(names(d).size(), want.size() + 30);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsIndexRandom,
                         ::testing::Values("ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img",
                                           "ntfs-4kn.img"));

}  // namespace
}  // namespace vorn
