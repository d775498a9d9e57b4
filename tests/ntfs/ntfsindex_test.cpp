// The directory index cursor and the free-run search: on the fixture images the block walk
// lists a 2,000-entry directory in fls's order and the tree walk in collation order; on
// hand-made indexes the in-order walk, the end of a branch whose child points back up, and a
// damaged block passed over; bitmaps searched for free runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/_utf8.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfsvol_support.h"

namespace vorn {
namespace {

using test::manifestline;

struct listed {
  std::u16string name;
  uint32_t mft;
  bool operator==(const listed&) const = default;
  bool operator<(const listed& o) const { return name < o.name || (name == o.name && mft < o.mft); }
};

std::u16string entryname(ntfs_indexcursor& c) {
  std::span<const uint8_t> e = c.entry();
  return std::u16string(ntfs_fnname(e.subspan(kEntryKey)).view());
}

// Every used entry the cursor passes, from the first on.
std::vector<listed> walk(ntfs_indexcursor& c, bool ok, logerror& err, int limit = 1 << 20) {
  std::vector<listed> out;
  for (int steps = 0; ok && steps < limit; steps++) {
    if (c.used)
      out.push_back({entryname(c), bytes::le32(c.entry(), kEntryFileRef)});
    ok = ntfs_next_entry(c, err);
  }
  ntfs_complete_search_entry(c);
  return out;
}

// A name search: the first entry, then on while the name lies after the entry.
bool search(ntfs_indexcursor& c, ntfile& dir, std::u16string_view name, logerror& err) {
  bool ok = _ntfs_find_first_entry(c, dir, name, 0, err, 0);
  while (ok && c.cmp > 0) ok = ntfs_next_entry(c, err);
  return ok;
}

// fls's listing of a directory: (name, MFT number), allocated entries in its order.
std::vector<listed> fls(const std::string& image, uint32_t dir) {
  std::istringstream in(test::capture("fls " + image + " " + std::to_string(dir)));
  std::vector<listed> out;
  std::u16string last;
  uint32_t lastmft = UINT32_MAX;
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;
    const size_t num = line.find_first_of("0123456789");
    std::string name = line.substr(tab + 1);
    std::u16string w(name.size(), u'\0');
    w.resize(
        size_t(std::max(0, utf8_to_wc(name.data(), w.data(), int(name.size()), int(w.size())))));
    const uint32_t mft = uint32_t(std::stoul(line.substr(num)));
    // fls adds a line per named stream ("file:stream") and its virtual $OrphanFiles; neither
    // is an index entry. $Secure has no unnamed stream, so only its streams are listed.
    if (mft == lastmft && w.starts_with(last + u":")) continue;
    if (w == u"$OrphanFiles") continue;
    if (w.starts_with(u"$Secure:")) w = u"$Secure";
    if (mft == lastmft && w == last) continue;
    last = w;
    lastmft = mft;
    out.push_back({w, mft});
  }
  return out;
}

class NtfsIndexImages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::havetool("fls")) GTEST_SKIP() << "fls (sleuthkit) is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
    for (const manifestline& m : test::ntfsmanifest(dir))
      if (m.has("index2000")) big = m;
    ASSERT_FALSE(big.image.empty());
    path = dir + "/" + big.image;
  }
  std::string dir, path;
  manifestline big;
};

// A directory on a device: the volume, the directory's file and its $I30 allocation.
struct opendir {
  std::unique_ptr<tntfs_volume> vol;
  ntfile d;
  ntattr* alloc = nullptr;
  opendir(device* dev, uint32_t mft) {
    vol = test::openvolume(dev);
    logerror err;
    int32_t index;
    if (vol && _ntfs_init_file(d, *vol, mft, 0, err, 0))
      alloc = _ntfs_prepare_attr_uni(d, kAttrIndexAllocation, u"$I30", 0, 0, index, err);
  }
};

TEST_F(NtfsIndexImages, BlockWalkListsLikeFlsAndTreeWalkInOrder) {
  test::NtfsDevice dev = test::opendevice(path);
  opendir o(dev.get(), big.mft);
  ASSERT_TRUE(o.alloc);
  std::unique_ptr<tntfs_volume>& vol = o.vol;
  ntfile& d = o.d;
  ntattr* alloc = o.alloc;
  const std::vector<listed> want = fls(path, big.mft);
  ASSERT_EQ(want.size(), 2000u);

  logerror err;
  ntfs_indexcursor c;
  bool ok = _ntfs_find_first_entry_ex(c, &d, big.mft, vol.get(), alloc, {}, 0, err, 0);
  std::vector<listed> blocks = walk(c, ok, err);
  EXPECT_EQ(blocks, want) << "the root, then every index block in VCN order";

  ok = _ntfs_find_first_entry(c, d, {}, 0, err, 0);
  EXPECT_GT(c.stack.size(), 0u) << "the first entry lies in a leaf below the root";
  std::vector<listed> tree = walk(c, ok, err);
  ASSERT_EQ(tree.size(), want.size());
  for (size_t i = 1; i < tree.size(); i++)
    EXPECT_LT(ntfs_uni_strincmp(vol->upcase, tree[i - 1].name, tree[i].name), 0) << i;
  std::vector<listed> a = tree, b = want;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << "the same entries";

  // Name searches: found, not found, past every name.
  for (const listed& l : {want[0], want[777], want[1999]}) {
    ASSERT_TRUE(search(c, d, l.name, err));
    EXPECT_EQ(c.cmp, 0);
    EXPECT_EQ(bytes::le32(c.entry(), kEntryFileRef), l.mft);
    ntfs_complete_search_entry(c);
  }
  std::u16string upper = want[5].name;
  for (char16_t& ch : upper) ch = vol->upcase[ch];
  ASSERT_TRUE(search(c, d, upper, err));
  EXPECT_EQ(c.cmp, 0) << "names compare through the upper-case table";
  ntfs_complete_search_entry(c);
  ASSERT_TRUE(search(c, d, u"\uFFEE-past-everything", err));
  EXPECT_LT(c.cmp, 0);
  EXPECT_FALSE(c.used) << "the terminal entry of the last leaf";
  EXPECT_GT(c.stack.size(), 0u);
  EXPECT_FALSE(ntfs_next_entry(c, err));
  ntfs_complete_search_entry(c);
}

TEST_F(NtfsIndexImages, EveryDirectoryOfEveryImageListsLikeFls) {
  int walked = 0;
  for (const char* name : {"ntfs-4k.img", "ntfs-512.img", "ntfs-64k.img", "ntfs-4kn.img"}) {
    const std::string image = dir + "/" + name;
    test::NtfsDevice dev = test::opendevice(image, std::string(name) == "ntfs-4kn.img" ? 4096 : 0);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol) << name;
    std::vector<uint32_t> dirs = {5};
    for (const manifestline& m : test::ntfsmanifest(dir))
      if (m.image == name && m.has("dir")) dirs.push_back(m.mft);
    for (uint32_t mft : dirs) {
      SCOPED_TRACE(std::string(name) + " directory " + std::to_string(mft));
      ntfile d;
      logerror err;
      ASSERT_TRUE(_ntfs_init_file(d, *vol, mft, 0, err, 0));
      std::vector<listed> want = fls(image, mft);
      ntfs_indexcursor c;
      bool ok = _ntfs_find_first_entry(c, d, {}, 0, err, 0);
      std::vector<listed> tree = walk(c, ok, err);
      EXPECT_EQ(err, kLeOk);
      // The root lists itself as "."; fls leaves it out.
      std::erase_if(tree, [](const listed& l) { return l.name == u"."; });
      for (size_t i = 1; i < tree.size(); i++)
        EXPECT_LT(ntfs_uni_strincmp(vol->upcase, tree[i - 1].name, tree[i].name), 0) << i;
      std::vector<listed> a = tree, b = want;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
      walked++;
    }
  }
  EXPECT_GE(walked, 12);
}

TEST_F(NtfsIndexImages, UnreadableBlockIsPassedOver) {
  const std::vector<listed> want = fls(path, big.mft);
  int64_t lcn;
  uint32_t cluster;
  // The entries of the third block, from the block's own bytes.
  std::vector<listed> third;
  {
    test::NtfsDevice dev = test::opendevice(path);
    opendir o(dev.get(), big.mft);
    ASSERT_TRUE(o.alloc);
    ASSERT_GE(o.alloc->datasize / o.vol->indxrecsize, 4);
    const int32_t vcn = int32_t(2 * o.vol->rootblocksize);
    lcn = ntrun_getclus(o.alloc, vcn);
    cluster = o.vol->clustersize;
    ntfs_indexcursor c;
    logerror err;
    bool ok = _ntfs_find_first_entry_ex(c, &o.d, big.mft, o.vol.get(), o.alloc, {}, 0, err, 0);
    for (; ok; ok = ntfs_next_entry(c, err))
      if (c.used && c.blockvcn == vcn)
        third.push_back({entryname(c), bytes::le32(c.entry(), kEntryFileRef)});
    ntfs_complete_search_entry(c);
  }
  ASSERT_FALSE(third.empty());

  TFaultyImage* image = nullptr;
  test::NtfsDevice dev = test::memorydevice(test::readfile(path), 512, &image);
  const uint64_t sector = uint64_t(lcn) * cluster / 512;
  image->addfault({devfault::eio, sector, sector + 7});
  opendir o(dev.get(), big.mft);
  ASSERT_TRUE(o.alloc);
  ntfs_indexcursor c;
  logerror err;
  bool ok = _ntfs_find_first_entry_ex(c, &o.d, big.mft, o.vol.get(), o.alloc, {}, 0, err, 0);
  std::vector<listed> got = walk(c, ok, err);
  std::vector<listed> expect;
  for (const listed& l : want)
    if (std::find(third.begin(), third.end(), l) == third.end()) expect.push_back(l);
  EXPECT_EQ(got, expect) << "blocks 1, 2, 4 ... are listed";
}

TEST_F(NtfsIndexImages, RootOnlyDirectoryAndBitmapSearch) {
  test::NtfsDevice dev = test::opendevice(path);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  uint32_t docs = 0;
  for (const manifestline& m : test::ntfsmanifest(dir))
    if (m.image == big.image && m.path == "Compressed") docs = m.mft;
  ntfile d;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(d, *vol, docs, 0, err, 0));
  ntfs_indexcursor c;
  bool ok = _ntfs_find_first_entry(c, d, {}, 0, err, 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.allocattr, nullptr);
  EXPECT_EQ(ntfs_enter_subnode(c), kLeNoData);
  std::vector<listed> got = walk(c, ok, err);
  std::vector<listed> want = fls(path, docs);
  std::sort(want.begin(), want.end(), [&](const listed& a, const listed& b) {
    return ntfs_uni_strincmp(vol->upcase, a.name, b.name) < 0;
  });
  EXPECT_EQ(got, want);

  // Free runs in $Bitmap, checked against its bytes as icat reads them.
  ntfile bitmap;
  ASSERT_TRUE(_ntfs_init_file(bitmap, *vol, 6, 0, err, 0));
  const std::vector<uint8_t> bits = test::icat(path, "6");
  auto isfree = [&](int64_t cl) { return !((bits[size_t(cl / 8)] >> (cl % 8)) & 1); };
  int64_t start = 0, length = 16;
  ASSERT_EQ(ntfs_search_bits(bitmap, start, length, 0), kLeOk);
  EXPECT_EQ(length, 16);
  for (int64_t cl = start; cl < start + length; cl++) EXPECT_TRUE(isfree(cl)) << cl;
  EXPECT_FALSE(isfree(start - 1)) << "the first run that fits";
  // From a given cluster; at a used one.
  int64_t s2 = start + 3, l2 = 5;
  EXPECT_EQ(ntfs_search_bits(bitmap, s2, l2, kBitsAtStart | kBitsExact), kLeOk);
  EXPECT_EQ(s2, start + 3);
  s2 = 0;
  l2 = 1;
  EXPECT_EQ(ntfs_search_bits(bitmap, s2, l2, kBitsAtStart), kLeNoFreeSpace) << "cluster 0";
  EXPECT_EQ(s2, -1);
  EXPECT_EQ(l2, 0);
  // Longer than any free run: the longest is reported, and refused when exact.
  int64_t s3 = 0, l3 = vol->clustercount;
  EXPECT_EQ(ntfs_search_bits(bitmap, s3, l3, kBitsExact), kLeNoFreeSpace);
  ASSERT_GT(l3, 0);
  for (int64_t cl = s3; cl < s3 + l3; cl += 97) EXPECT_TRUE(isfree(cl));
}

// The bitmap read in chunks of one sector: runs that cross chunk borders are joined, and every
// wanted length finds the run a plain scan of the bits finds.
TEST_F(NtfsIndexImages, BitmapSearchAcrossChunksMatchesAPlainScan) {
  const std::string image = dir + "/ntfs-512.img";
  test::NtfsDevice dev = test::opendevice(image);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  ntfile bitmap;
  logerror err;
  ASSERT_TRUE(_ntfs_init_file(bitmap, *vol, 6, 0, err, 0));
  std::vector<uint8_t> bits = test::icat(image, "6");
  ASSERT_GT(bits.size(), 2048u) << "several chunks";
  auto used = [&](int64_t cl) {
    return cl >= vol->clustercount || (cl >= vol->mftzonestart && cl < vol->mftzoneend) ||
           ((bits[size_t(cl / 8)] >> (cl % 8)) & 1);
  };
  // The first run of at least `wanted` clusters, and the first of the longest runs.
  auto plain = [&](int64_t wanted, int64_t& start, int64_t& longest, int64_t& at) {
    start = -1;
    longest = 0;
    at = -1;
    for (int64_t cl = 0, n = int64_t(bits.size()) * 8; cl < n;) {
      if (used(cl)) {
        cl++;
        continue;
      }
      int64_t e = cl;
      while (e < n && !used(e)) e++;
      if (e - cl > longest) {
        longest = e - cl;
        at = cl;
      }
      if (start < 0 && e - cl >= wanted) start = cl;
      cl = e;
    }
  };
  int64_t s, longest, at;
  plain(1, s, longest, at);
  ASSERT_GT(longest, 600) << "a free run longer than a chunk's bits";
  dev.get()->dblbuf.capacity = 2;  // a read buffer of one sector
  ASSERT_EQ(dev_readbufsize(dev.get(), 0), 512u);
  for (int64_t wanted : {int64_t(1), int64_t(7), int64_t(100), int64_t(4095), longest,
                         longest + 1}) {
    SCOPED_TRACE(wanted);
    int64_t want, l;
    plain(wanted, want, l, at);
    int64_t start = 0, length = wanted;
    const logerror r = ntfs_search_bits(bitmap, start, length, kBitsExact);
    if (want >= 0) {
      EXPECT_EQ(r, kLeOk);
      EXPECT_EQ(start, want);
      EXPECT_EQ(length, wanted);
    } else {
      EXPECT_EQ(r, kLeNoFreeSpace);
      EXPECT_EQ(start, at) << "the longest run is reported";
      EXPECT_EQ(length, longest);
    }
  }
}

// ---- Hand-made indexes ----

constexpr uint32_t kDir = 40;

// An index entry for a name, with a child VCN when child >= 0.
std::vector<uint8_t> indexentry(std::u16string name, int64_t child, uint32_t mft = 100) {
  std::vector<uint8_t> key = test::fnvalue(kDir, name);
  size_t len = (16 + key.size() + 7) & ~size_t(7);
  if (child >= 0) len += 8;
  std::vector<uint8_t> e(len, 0);
  bytes::putle64(e, kEntryFileRef, mft);
  bytes::putle16(e, kEntryLength, uint16_t(len));
  bytes::putle16(e, kEntryKeyLength, uint16_t(key.size()));
  e[kEntryFlags] = child >= 0 ? kEntryHasChild : 0;
  std::copy(key.begin(), key.end(), e.begin() + kEntryKey);
  if (child >= 0) bytes::putle64(e, len - 8, uint64_t(child));
  return e;
}
std::vector<uint8_t> terminal(int64_t child) {
  std::vector<uint8_t> e(child >= 0 ? 24 : 16, 0);
  bytes::putle16(e, kEntryLength, uint16_t(e.size()));
  e[kEntryFlags] = kEntryLast | (child >= 0 ? kEntryHasChild : 0);
  if (child >= 0) bytes::putle64(e, 16, uint64_t(child));
  return e;
}

// The entries after a node header at `at` in buf, with the node's flag.
size_t putnode(std::vector<uint8_t>& buf, size_t at, const std::vector<std::vector<uint8_t>>& es,
               bool children, uint32_t alloc) {
  size_t p = at + kNodeHeaderSize;
  for (const auto& e : es) {
    std::copy(e.begin(), e.end(), buf.begin() + p);
    p += e.size();
  }
  bytes::putle32(buf, at + kNodeFirstEntry, kNodeHeaderSize);
  bytes::putle32(buf, at + kNodeLength, uint32_t(p - at));
  bytes::putle32(buf, at + kNodeAllocated, alloc ? alloc : uint32_t(p - at));
  buf[at + kNodeFlags] = children ? kNodeHasChildren : 0;
  return p - at;
}

// An INDX block of 4,096 bytes as it lies on disk: the update sequence at 0x28, the entries
// from 0x40.
std::vector<uint8_t> indxblock(int64_t vcn, const std::vector<std::vector<uint8_t>>& es,
                               bool children) {
  constexpr size_t kFirst = 0x40;
  std::vector<uint8_t> b(4096, 0);
  bytes::putle32(b, 0, kNtfsMagicINDX);
  bytes::putle16(b, kFileUsaOffset, 0x28);
  bytes::putle16(b, kFileUsaCount, 9);
  bytes::putle16(b, 0x28, 7);  // the sequence number
  bytes::putle64(b, kIndxVcn, uint64_t(vcn));
  size_t p = kFirst;
  for (const auto& e : es) {
    std::copy(e.begin(), e.end(), b.begin() + p);
    p += e.size();
  }
  bytes::putle32(b, kIndxNode + kNodeFirstEntry, kFirst - kIndxNode);
  bytes::putle32(b, kIndxNode + kNodeLength, uint32_t(p - kIndxNode));
  bytes::putle32(b, kIndxNode + kNodeAllocated, 4096 - kIndxNode);
  b[kIndxNode + kNodeFlags] = children ? kNodeHasChildren : 0;
  test::encoderecord(b);
  return b;
}

// A volume of 4 KiB clusters over bytes in memory, without system files.
struct handvolume {
  test::NtfsDevice dev;
  std::unique_ptr<tntfs_volume> vol;
  explicit handvolume(std::vector<uint8_t> disk) {
    dev = test::memorydevice(std::move(disk));
    vol = std::make_unique<tntfs_volume>(dev.get());
    vol->clustersize = 4096;
    vol->mftrecsize = 1024;
    vol->indxrecsize = 4096;
    vol->rootblocksize = 1;
    vol->sectorsize = 512;
    vol->cio.dev = dev.get();
    vol->cio.clustersize = 4096;
    vol->cio.runslen = ntrun_runslen_proc;
    vol->cio.getclusrun = ntrun_getclusrun_proc;
    vol->cio.getrun = ntrun_getrun_proc;
  }
  // The file of record r, numbered mft.
  void file(ntfile& f, const test::recbuilder& r, uint32_t mft) {
    logerror err;
    EXPECT_TRUE(_ntfs_init_file_alt(f, vol.get(), dev.get(), mftrecloc{-1, mft}, r.rec, true,
                                    kLeOk, {}, false, 0, 0, err));
  }
};

std::vector<uint8_t> diskwith(const std::vector<uint8_t>& b0, const std::vector<uint8_t>& b1) {
  std::vector<uint8_t> disk(16 * 4096, 0);
  std::copy(b0.begin(), b0.end(), disk.begin() + 10 * 4096);
  std::copy(b1.begin(), b1.end(), disk.begin() + 11 * 4096);
  return disk;
}

// A directory (MFT 40) with the root's entries and two index blocks at clusters 10 and 11 of
// an in-memory volume.
struct handindex : handvolume {
  ntfile dir;
  handindex(const std::vector<std::vector<uint8_t>>& root, const std::vector<uint8_t>& b0,
            const std::vector<uint8_t>& b1)
      : handvolume(diskwith(b0, b1)) {
    std::vector<uint8_t> value(0x10 + kNodeHeaderSize + 600, 0);
    bytes::putle32(value, kRootIndexedType, kAttrFileName);
    bytes::putle32(value, kRootCollation, 1);
    bytes::putle32(value, kRootBlockSize, 4096);
    value[kRootClustersPerBlock] = 1;
    const size_t n = putnode(value, kRootNode, root, true, 0);
    value.resize(kRootNode + n);
    test::recbuilder r(1024, 48, kDir, kFileInUse | kFileDirectory);
    r.resident(kAttrIndexRoot, value, u"$I30", 1);
    r.nonresident(kAttrIndexAllocation, 0, 1, {0x11, 2, 10}, 8192, u"$I30", 0, 2);
    file(dir, r, kDir);
  }
};

std::vector<std::u16string> names(const std::vector<listed>& l) {
  std::vector<std::u16string> out;
  for (const listed& x : l) out.push_back(x.name);
  return out;
}

TEST(NtfsIndexCursor, InOrderWalkOfTwoLevels) {
  handindex h({indexentry(u"m", 0), terminal(1)},
              indxblock(0, {indexentry(u"a", -1), indexentry(u"c", -1), terminal(-1)}, false),
              indxblock(1, {indexentry(u"x", -1), indexentry(u"z", -1), terminal(-1)}, false));
  ntfs_indexcursor c;
  logerror err;
  bool ok = _ntfs_find_first_entry(c, h.dir, {}, 0, err, 0);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(names(walk(c, ok, err)),
            (std::vector<std::u16string>{u"a", u"c", u"m", u"x", u"z"}));
  // The block walk: the root's entry, then the blocks in VCN order.
  int32_t index;
  ntattr* alloc = _ntfs_prepare_attr_uni(h.dir, kAttrIndexAllocation, u"$I30", 0, 0, index, err);
  ok = _ntfs_find_first_entry_ex(c, &h.dir, kDir, h.vol.get(), alloc, {}, 0, err, 0);
  EXPECT_EQ(names(walk(c, ok, err)),
            (std::vector<std::u16string>{u"m", u"a", u"c", u"x", u"z"}));
  // Searching a name between the leaves' entries: passed in the first leaf.
  ASSERT_TRUE(search(c, h.dir, u"b", err));
  EXPECT_LT(c.cmp, 0);
  EXPECT_EQ(entryname(c), u"c");
  ntfs_complete_search_entry(c);
}

TEST(NtfsIndexCursor, ChildPointingBackUpEndsTheBranch) {
  struct {
    const char* what;
    int64_t a, b;  // the child VCNs of block 0's and block 1's first entry
  } cases[] = {{"a block pointing to itself", 0, 1}, {"a block pointing to its parent", 1, 0}};
  for (auto k : cases) {
    handindex h({terminal(0)},
                indxblock(0, {indexentry(u"a", k.a), terminal(1)}, true),
                indxblock(1, {indexentry(u"b", k.b), terminal(1)}, true));
    ntfs_indexcursor c;
    logerror err = 0;
    const bool ok = _ntfs_find_first_entry(c, h.dir, {}, 0, err, 0);
    EXPECT_FALSE(ok) << k.what;
    EXPECT_EQ(err, kLeNoData) << k.what;
    EXPECT_TRUE(c.stack.empty()) << k.what;
  }
  {
    // Two entries naming one child: its entries are listed once, then the walk ends.
    handindex h({indexentry(u"m", 0), terminal(0)},
                indxblock(0, {indexentry(u"a", -1), indexentry(u"c", -1), terminal(-1)}, false),
                indxblock(1, {terminal(-1)}, false));
    ntfs_indexcursor c;
    logerror err;
    bool ok = _ntfs_find_first_entry(c, h.dir, {}, 0, err, 0);
    EXPECT_EQ(names(walk(c, ok, err)), (std::vector<std::u16string>{u"a", u"c", u"m"}));
    EXPECT_EQ(err, kLeNoData);
  }
  // A damaged block below the root ends that enumeration too, with no entry lost silently.
  handindex h({indexentry(u"m", 0), terminal(1)}, std::vector<uint8_t>(4096, 0),
              indxblock(1, {indexentry(u"x", -1), terminal(-1)}, false));
  ntfs_indexcursor c;
  logerror err;
  EXPECT_FALSE(_ntfs_find_first_entry(c, h.dir, {}, 0, err, 0));
  EXPECT_EQ(err, kLeNoData);
}

// A free run that ends a chunk, a chunk that begins with a used cluster and then a run longer
// than the rest of the wanted length: the later run is found whole.
TEST(NtfsBitmapSearch, RunAfterAChunkBorderThatDoesNotContinue) {
  std::vector<uint8_t> disk(4 * 4096, 0xFF);
  uint8_t* bits = disk.data() + 4096;  // cluster 1
  bits[511] = 0x00;                    // clusters 4088..4095 free, the end of the first chunk
  bits[512] = 0x01;                    // cluster 4096 used
  std::fill(bits + 513, bits + 522, uint8_t(0));  // clusters 4097..4175 free
  handvolume h(disk);
  h.vol->clustercount = 3 * 512 * 8;
  h.dev.get()->dblbuf.capacity = 2;  // chunks of 512 bytes
  test::recbuilder r(1024, 48, 6, kFileInUse);
  r.nonresident(kAttrData, 0, 0, {0x11, 1, 1}, 3 * 512, {}, 0, 1);
  ntfile bitmap;
  h.file(bitmap, r, 6);
  int64_t start = 0, length = 20;
  EXPECT_EQ(ntfs_search_bits(bitmap, start, length, kBitsExact), kLeOk);
  EXPECT_EQ(start, 4097);
  EXPECT_EQ(length, 20);
  start = 0;
  length = 8;
  EXPECT_EQ(ntfs_search_bits(bitmap, start, length, 0), kLeOk);
  EXPECT_EQ(start, 4088) << "the run at the chunk's end fits";
}

TEST(NtfsBitmapSearch, FreeBitsInAChunk) {
  struct {
    std::vector<uint8_t> bits;
    int64_t from, wanted;
    int64_t start, length, answer;
  } cases[] = {
      {{0xFF, 0x0F, 0x00, 0x00}, 0, 12, 12, 12, -1},  // reaches the wanted length: exactly it
      {{0xFF, 0x0F, 0x00, 0x00}, 0, 40, 12, 20, -1},  // runs to the end: all of it
      {{0x0F, 0xF0}, 0, 10, 4, 8, 1},                 // ends at a set bit in byte 1
      {{0x13, 0xFF}, 0, 2, 2, 2, 0},                  // inside the first byte
      {{0xFF, 0xFF}, 0, 1, 16, 0, -1},                // nothing free
      {{0x00, 0x00, 0xFF}, 3, 4, 3, 4, -1},
  };
  for (auto c : cases) {
    int64_t pos = c.from, len = -1;
    EXPECT_EQ(search_freebits(c.bits, pos, len, c.wanted), c.answer) << c.start;
    EXPECT_EQ(pos, c.start);
    EXPECT_EQ(len, c.length);
  }
}

}  // namespace
}  // namespace vorn
