// Tree reconstruction from FILE records: a pure reconstruction of an intact image lists what
// fls lists (deleted records as removed entries), the interpretation of single records
// (short names, containers, record objects, misaligned records), and damaged MFTs: zeroed
// record ranges reported or silent, a break resumed where it stopped.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "foundation/bytes.h"
#include "ntfs/ntfsfind.h"
#include "ntfs/ntfsindex.h"
#include "ntfs/ntfsmktree.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/tntvolman.h"
#include "ntfsfls_support.h"
#include "ntfsmktree_support.h"
#include "ntfsvol_support.h"

namespace vorn {
namespace {

using test::flsdeleted;
using test::item;
using test::rebuilt;
using test::utf8;

// The live items compared with fls of the undamaged image, less the records lost for good; the
// removed items come back.
std::vector<item> expecttree(rebuilt& r, const std::string& image,
                             const std::set<uint32_t>& lost = {}) {
  std::vector<item> live, removed, want, missing, extra;
  r.list(live, removed);
  for (const item& i : test::flslist(image))
    if (!lost.count(i.mft)) want.push_back(i);
  std::set_difference(want.begin(), want.end(), live.begin(), live.end(),
                      std::back_inserter(missing));
  std::set_difference(live.begin(), live.end(), want.begin(), want.end(),
                      std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first: "
                               << (missing.empty() ? item{} : missing.front());
  EXPECT_TRUE(extra.empty()) << extra.size() << " extra, the first: "
                             << (extra.empty() ? item{} : extra.front());
  return removed;
}

class NtfsMakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::havetool("fls")) GTEST_SKIP() << "fls (sleuthkit) is not installed";
    std::string why;
    dir = test::ntfsimages(why);
    if (dir.empty()) GTEST_SKIP() << why;
  }
  std::string dir;
};

TEST_F(NtfsMakeTree, PureReconstructionListsLikeFls) {
  // Walking every index block of an intact volume adds nothing.
  for (const auto& [name, allindx] : std::vector<std::pair<const char*, bool>>{
           {"ntfs-512.img", false}, {"ntfs-4k.img", false}, {"ntfs-512.img", true},
           {"ntfs-4k.img", true}}) {
    SCOPED_TRACE(name + std::string(allindx ? ", every index" : ""));
    const std::string image = dir + "/" + name;
    rebuilt r(test::opendevice(image));
    ASSERT_TRUE(r.m);
    r.t.params.allindx = allindx;
    ASSERT_TRUE(r.scan());
    EXPECT_EQ(r.t.state.indxdone > 0, allindx) << "index allocations walked";
    EXPECT_TRUE(r.t.state.complete);
    EXPECT_TRUE(r.gaps.empty());
    const std::vector<item> removed = expecttree(r, image);
    std::set<std::pair<std::string, uint32_t>> gone;
    for (const item& i : removed) gone.insert({i.path, i.mft});
    std::set<std::string> streamed;
    for (const item& i : r.streams) streamed.insert(i.path);
    EXPECT_TRUE(streamed.count("hello.txt") && streamed.count("blob.bin"))
        << "named streams give entries of their own";
    for (const auto& d : flsdeleted(image))
      EXPECT_TRUE(gone.count(d)) << d.first << " (" << d.second << ") is listed as removed";
  }
}

// The byte offset of MFT record n in the image (the MFT's first run holds records 0 to 23).
size_t recordat(const std::vector<uint8_t>& img, uint32_t n) {
  const initparams p = test::bootparams(img);
  return size_t(p.mftcluster * p.clustersize + int64_t(n) * p.mftrecsize);
}

TEST_F(NtfsMakeTree, ZeroedRecordsAreReportedOutsideTheReservedOnes) {
  struct row {
    uint32_t first, last;
    bool reported;
  } rows[] = {{10, 14, true}, {14, 20, false}, {30, 31, true}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.first);
    std::vector<uint8_t> img = test::readfile(dir + "/ntfs-512.img");
    const initparams p = test::bootparams(img);
    for (uint32_t n = c.first; n <= c.last; n++)
      std::fill_n(img.begin() + ptrdiff_t(recordat(img, n)), p.mftrecsize, 0);
    rebuilt r(test::memorydevice(std::move(img)));
    ASSERT_TRUE(r.m);
    ASSERT_TRUE(r.scan());
    if (c.reported) {
      ASSERT_EQ(r.gaps.size(), 1u);
      EXPECT_EQ(r.gaps[0], (std::pair<int64_t, int64_t>(c.first, c.last)));
    } else {
      EXPECT_TRUE(r.gaps.empty());
    }
    EXPECT_EQ(r.t.state.badrecs, int32_t(c.last - c.first + 1));
    std::vector<item> live, removed;
    r.list(live, removed);
    EXPECT_GT(live.size(), 10u) << "the rest of the tree is rebuilt";
  }
}

TEST_F(NtfsMakeTree, BreakThenContinueResumesAtTheSameRecord) {
  const std::string image = dir + "/ntfs-512.img";
  rebuilt whole(test::opendevice(image));
  ASSERT_TRUE(whole.m);
  ASSERT_TRUE(whole.scan());
  std::vector<item> want, wantgone;
  whole.list(want, wantgone);

  rebuilt r(test::opendevice(image));
  ASSERT_TRUE(r.m);
  r.breakafter = 40;
  EXPECT_FALSE(r.scan());
  EXPECT_EQ(r.t.state.processed, 40);
  EXPECT_FALSE(r.t.state.complete);
  ASSERT_TRUE(r.scan());
  EXPECT_TRUE(r.t.state.complete);
  std::vector<item> got, gone;
  r.list(got, gone);
  EXPECT_EQ(got, want);
  EXPECT_EQ(gone, wantgone);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A FILE record of 1,024 bytes built attribute by attribute (already fixed up).
struct recbuilder {
  std::vector<uint8_t> r = std::vector<uint8_t>(1024);
  size_t at = 56;
  recbuilder(uint16_t seq, uint16_t flags, uint32_t base = 0, uint16_t baseseq = 0) {
    bytes::putle32(r, kFileMagic, kNtfsMagicFILE);
    bytes::putle16(r, kFileUsaOffset, 48);
    bytes::putle16(r, kFileUsaCount, 3);
    bytes::putle16(r, kFileSeqNo, seq);
    bytes::putle16(r, kFileAttrsOffset, 56);
    bytes::putle16(r, kFileFlags, flags);
    bytes::putle32(r, kFileBytesAlloc, 1024);
    bytes::putle32(r, kFileBaseRef, base);
    bytes::putle16(r, kFileBaseSeq, baseseq);
    end();
  }
  void end() {
    bytes::putle32(r, at, kAttrEnd);
    bytes::putle32(r, kFileBytesInUse, uint32_t(at + 8));
  }
  void resident(uint32_t type, const std::vector<uint8_t>& value) {
    const uint32_t len = uint32_t((24 + value.size() + 7) & ~size_t(7));
    bytes::putle32(r, at + kAttrType, type);
    bytes::putle32(r, at + kAttrLength, len);
    bytes::putle32(r, at + kAttrValueLength, uint32_t(value.size()));
    bytes::putle16(r, at + kAttrValueOffset, 24);
    std::copy(value.begin(), value.end(), r.begin() + ptrdiff_t(at + 24));
    at += len;
    end();
  }
  // A non-resident unnamed $DATA of clusters clusters at lcn (0 clusters: an empty one).
  void nonresident(int64_t clusters, int64_t lcn, uint32_t clus = 512) {
    bytes::putle32(r, at + kAttrType, kAttrData);
    bytes::putle32(r, at + kAttrLength, 72);
    r[at + kAttrNonResident] = 1;
    bytes::putle64(r, at + kAttrLastVcn, uint64_t(clusters - 1));
    bytes::putle16(r, at + kAttrRunsOffset, 64);
    bytes::putle64(r, at + kAttrAllocSize, uint64_t(clusters * clus));
    bytes::putle64(r, at + kAttrDataSize, uint64_t(clusters * clus));
    bytes::putle64(r, at + kAttrInitSize, uint64_t(clusters * clus));
    if (clusters > 0) {
      r[at + 64] = 0x11;
      r[at + 65] = uint8_t(clusters);
      r[at + 66] = uint8_t(lcn);
    }
    at += 72;
    end();
  }
  void filename(std::u16string_view name, uint32_t parent, uint16_t pseq, uint8_t space) {
    std::vector<uint8_t> v(66 + 2 * name.size());
    bytes::putle32(v, 0, parent);
    bytes::putle16(v, 6, pseq);
    v[0x40] = uint8_t(name.size());
    v[0x41] = space;
    for (size_t i = 0; i < name.size(); i++) bytes::putle16(v, 0x42 + 2 * i, name[i]);
    resident(kAttrFileName, v);
  }
};

// The named entries (files "name", directories "name/") of a directory, and its file count.
std::multiset<std::string> entriesof(tntvolumemanager& m, int32_t d) {
  std::multiset<std::string> out;
  treelock lock(&m);
  if (const auto& s = m.lists[size_t(d)].subdirs)
    for (int32_t e : *s) {
      char16_t name[kTreeNameMax + 1];
      const int len = m.GetDirName(int32_t(uint32_t(e) & kSubdirMask), name, kTreeNameMax);
      out.insert(utf8({name, size_t(len)}) + "/");
    }
  const tfilelist* files = m.lists[size_t(d)].files.get();
  for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
    char16_t name[kTreeNameMax + 1];
    out.insert(utf8({name, size_t(m.getname(files->items[size_t(e)].name, name, kTreeNameMax))}));
  }
  return out;
}

constexpr uint16_t kInUse = 0x1;

TEST_F(NtfsMakeTree, RecordsBecomeEntries) {
  rebuilt r(test::opendevice(dir + "/ntfs-512.img"));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.m->OnProcessingTree(true));
  auto process = [&](recbuilder& b, int64_t mft, int64_t pos = -1) {
    _ntfs_process_filerec(r.t, b.r, mft, pos, 0, int32_t(mft), 0, false);
  };
  // A long and a short name in one directory give one entry; a hard link known only by its
  // short name in a second directory gives one there.
  recbuilder dirrec(3, kInUse | kFileDirectory);
  dirrec.filename(u"Other", kMftRoot, kMftRoot, 1);
  process(dirrec, 40);
  recbuilder twonames(1, kInUse);
  twonames.filename(u"Long name.txt", kMftRoot, kMftRoot, 1);
  twonames.filename(u"LONGNA~1.TXT", kMftRoot, kMftRoot, 2);
  twonames.filename(u"LINK~1.TXT", 40, 3, 2);
  process(twonames, 41);
  // A file with an attribute list: its entry, and a container holding its record object.
  recbuilder listed(2, kInUse);
  listed.filename(u"report.doc", kMftRoot, kMftRoot, 3);
  listed.resident(kAttrAttributeList, std::vector<uint8_t>(32));
  listed.nonresident(4, 100);
  process(listed, 42);
  // Nameless records: 16 without data is dropped, 30 with data becomes a record object, 31
  // without data is dropped.
  recbuilder sys16(1, kInUse), with30(1, kInUse), empty31(1, kInUse);
  with30.nonresident(2, 120);
  empty31.nonresident(0, 0);
  process(sys16, 16);
  process(with30, 30);
  process(empty31, 31);
  // A record 4 bytes past a sector boundary with an empty $DATA: only with "misaligned".
  recbuilder odd(1, kInUse);
  odd.filename(u"odd.bin", kMftRoot, kMftRoot, 3);
  odd.nonresident(0, 0);
  r.t.params.misaligned = 0;
  process(odd, 43, 4096 + 4);
  r.t.params.misaligned = 1;
  recbuilder odd2(1, kInUse);
  odd2.filename(u"odd2.bin", kMftRoot, kMftRoot, 3);
  odd2.nonresident(0, 0);
  process(odd2, 44, 4096 + 4);
  ASSERT_TRUE(r.m->OnProcessingTree(false));

  const std::multiset<std::string> root = entriesof(*r.m, kDirFsRoot);
  EXPECT_EQ(root, (std::multiset<std::string>{"Other/", "Long name.txt", "report.doc",
                                              "[report.doc]/", "odd2.bin"}));
  const int32_t other = r.m->GetFSDirIndex(40, 3);
  ASSERT_GE(other, 0);
  EXPECT_EQ(entriesof(*r.m, other), (std::multiset<std::string>{"LINK~1.TXT"}));
  int32_t container = -1;
  for (int32_t d = kDirFsRoot + 1; d < r.m->dircount(); d++)
    if (r.m->dirs[size_t(d)].fsid == 42) container = d;
  ASSERT_GE(container, 0);
  EXPECT_EQ(r.m->dirs[size_t(container)].parent, kDirFsRoot);
  EXPECT_EQ(entriesof(*r.m, container), (std::multiset<std::string>{""}))
      << "the record object, nameless";
  EXPECT_LT(r.m->GetFSDirIndex(16, 1 | 0x10000), 0);
  EXPECT_LT(r.m->GetFSDirIndex(31, 1 | 0x10000), 0);
  const int32_t obj30 = r.m->GetFSDirIndex(30, 1 | 0x10000);
  ASSERT_GE(obj30, 0);
  EXPECT_EQ(entriesof(*r.m, obj30), (std::multiset<std::string>{""}));
}

// The shapes a rebuilt tree gets wrong most easily, on a volume filled by ntfs-3g: a folder of
// 2,000 files whose $FILE_NAME lies in an extension record keeps its name and place; a file
// with three names, two in one folder, gives an entry under each; names of 255 characters.
TEST_F(NtfsMakeTree, ExtensionNamesHardLinksAndLongNamesListLikeFls) {
  const std::string image = dir + "/ntfs-tree.img";
  uint32_t big = 0;
  for (const test::manifestline& m : test::ntfsmanifest(dir))
    if (m.image == "ntfs-tree.img" && m.has("extname")) big = m.mft;
  ASSERT_NE(big, 0u);
  // The fixture holds what it should: istat lists the folder's $FILE_NAME (type 48) in
  // another record.
  const std::string st = test::capture("istat " + image + " " + std::to_string(big));
  const size_t at = st.find("MFT Entry: ", st.find("Type: 48-"));
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(std::stoul(st.substr(at + 11)), big) << "the folder's $FILE_NAME is in its base record";
  rebuilt r(test::opendevice(image));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.scan());
  _ntfs_maketree_finish(r.t);
  expecttree(r, image);
  // Nothing nameless stands for the folder's extension records, and the folder stands for its
  // base record (read with its extension records), not for the one that held its name.
  EXPECT_TRUE(entriesof(*r.m, kDirNoName).empty());
  const int32_t d = r.m->GetFSDirIndex(int32_t(big), 1);
  ASSERT_GE(d, 0);
  ntfs_finddata fd;
  ASSERT_TRUE(r.m->_frec2SysFindData(FId{d, kFIdDir}, nullptr, false, false, false,
                                     kNtfsTreeReadFlags, 0, fd, nullptr));
  EXPECT_EQ(fd.mftno, int32_t(big));
  EXPECT_EQ(utf8({fd.name, size_t(fd.namelen)}), "Big");
  EXPECT_TRUE(fd.attributes & kAttrDirectory);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// Applies and restores the update sequence of a record as it lies on disk, so that a test can
// change bytes anywhere in it.
void unprotect(std::span<uint8_t> rec) {
  const uint16_t usa = bytes::le16(rec, kFileUsaOffset), n = bytes::le16(rec, kFileUsaCount);
  for (uint32_t i = 1; i < n && size_t(i) * 512 <= rec.size(); i++)
    bytes::putle16(rec, i * 512 - 2, bytes::le16(rec, usa + 2 * i));
}
void protect(std::span<uint8_t> rec) {
  const uint16_t usa = bytes::le16(rec, kFileUsaOffset), n = bytes::le16(rec, kFileUsaCount);
  const uint16_t usn = bytes::le16(rec, usa);
  for (uint32_t i = 1; i < n && size_t(i) * 512 <= rec.size(); i++) {
    bytes::putle16(rec, usa + 2 * i, bytes::le16(rec, i * 512 - 2));
    bytes::putle16(rec, i * 512 - 2, usn);
  }
}

// A subdirectory of the root whose entry lies in one of the root's INDX blocks: its name, MFT
// number, and the device offset and VCN of that block.
struct indexed {
  std::string name;
  uint32_t mft = 0;
  int64_t blockpos = -1;
  int32_t blockvcn = -1;
};
indexed dirinblock(const std::string& image, const std::string& prefer, int32_t minvcn = 0) {
  indexed out;
  test::NtfsDevice dev = test::opendevice(image);
  std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
  if (!vol) return out;
  ntfile root;
  logerror err;
  if (!_ntfs_init_file(root, *vol, kMftRoot, 0, err, 0)) return out;
  ntfs_indexcursor c;
  for (bool ok = _ntfs_find_first_entry(c, root, {}, 0, err, 0); ok; ok = ntfs_next_entry(c, err)) {
    if (!c.used || c.blockvcn < minvcn || !c.allocattr) continue;
    const std::span<const uint8_t> key = c.entry().subspan(kEntryKey);
    if (!(bytes::le32(key, 0x38) & kNtfsKeyDirectory) || bytes::u8(key, kFnNameSpace) == 2) continue;
    const std::string name = utf8(ntfs_fnname(key).view());
    if (name[0] == '$' || (!out.name.empty() && name != prefer)) continue;
    out.name = name;
    out.mft = bytes::le32(c.entry(), kEntryFileRef);
    out.blockvcn = c.blockvcn;
    out.blockpos = ntrun_getclus(c.allocattr, c.blockvcn) * vol->clustersize;
  }
  ntfs_complete_search_entry(c);
  ntfs_clear_file(root);
  return out;
}

// A zeroed directory record whose name stays in an INDX block of its parent: the index walk
// names it again in its place with everything below it; without index processing its files
// land in a placeholder under the reserved root. A child pointer of that block naming the block
// itself changes nothing.
TEST_F(NtfsMakeTree, ALostDirectoryIsNamedFromItsParentsIndex) {
  const std::string image = dir + "/ntfs-512.img";
  const indexed lost = dirinblock(image, "Docs");
  ASSERT_FALSE(lost.name.empty()) << "a subdirectory of the root listed in an INDX block";
  ASSERT_GE(lost.blockpos, 0);
  std::vector<item> below;
  for (const item& i : test::flslist(image))
    if (i.path == lost.name || i.path.rfind(lost.name + "/", 0) == 0) below.push_back(i);
  ASSERT_GT(below.size(), 1u);
  struct row {
    const char* what;
    bool doindx, selfchild, named;
  } rows[] = {{"index", true, false, true},
              {"no index", false, false, false},
              {"child pointing to its own block", true, true, true}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> img = test::readfile(image);
    const initparams p = test::bootparams(img);
    std::fill_n(img.begin() + ptrdiff_t(recordat(img, lost.mft)), p.mftrecsize, 0);
    if (c.selfchild) {
      // Every entry of the block gets a child pointer, the block itself.
      std::span<uint8_t> b(img.data() + lost.blockpos, p.indxrecsize);
      unprotect(b);
      const uint32_t node = kIndxNode;
      const uint32_t first = node + bytes::le32(b, node + kNodeFirstEntry);
      const uint32_t end = node + bytes::le32(b, node + kNodeLength);
      std::vector<uint8_t> entries;
      for (uint32_t pos = first, n = 0; pos < end && n < 1000; n++) {
        const uint32_t len = bytes::le16(b, pos + kEntryLength);
        ASSERT_GE(len, kEntryMinLength);
        const size_t at = entries.size();
        entries.insert(entries.end(), b.begin() + pos, b.begin() + pos + len);
        entries.resize(at + len + 8);
        bytes::putle16(entries, at + kEntryLength, uint16_t(len + 8));
        entries[at + kEntryFlags] |= kEntryHasChild;
        bytes::putle64(entries, at + len, uint64_t(lost.blockvcn));
        if (b[pos + kEntryFlags] & kEntryLast) break;
        pos += len;
      }
      ASSERT_LE(first + entries.size(), node + bytes::le32(b, node + kNodeAllocated));
      std::copy(entries.begin(), entries.end(), b.begin() + first);
      bytes::putle32(b, node + kNodeLength, uint32_t(first - node + entries.size()));
      b[node + kNodeFlags] |= kNodeHasChildren;
      protect(b);
    }
    rebuilt r(test::memorydevice(std::move(img)));
    ASSERT_TRUE(r.m);
    r.t.params.doindx = c.doindx;
    ASSERT_TRUE(r.scan());
    EXPECT_EQ(r.gaps, (std::vector<std::pair<int64_t, int64_t>>{{lost.mft, lost.mft}}));
    _ntfs_maketree_finish(r.t);
    std::vector<item> live, removed;
    r.list(live, removed);
    const std::set<item> got(live.begin(), live.end());
    int32_t d = -1;
    for (int32_t i = kDirFsRoot + 1; i < r.m->dircount(); i++)
      if (r.m->dirs[size_t(i)].fsid == int32_t(lost.mft)) d = i;
    ASSERT_GE(d, 0);
    if (c.named) {
      EXPECT_TRUE(r.t.state.forceindx) << "the orphan makes the index blocks walked";
      EXPECT_EQ(r.m->dirs[size_t(d)].parent, kDirFsRoot);
      for (const item& i : below) EXPECT_TRUE(got.count(i)) << i;
    } else {
      EXPECT_EQ(r.m->dirs[size_t(d)].parent, kDirRoot);
      for (const item& i : below) EXPECT_FALSE(got.count(i)) << i;
    }
    // Either way the directory keeps its files with their MFT numbers.
    std::set<std::pair<std::string, uint32_t>> files;
    const tfilelist* list = r.m->lists[size_t(d)].files.get();
    for (int32_t e = 0; list && e < int32_t(list->items.size()); e++) {
      char16_t name[kTreeNameMax + 1];
      const int len = r.m->getname(list->items[size_t(e)].name, name, kTreeNameMax);
      files.insert({utf8({name, size_t(len)}), uint32_t(list->items[size_t(e)].value)});
    }
    for (const item& i : below) {
      const std::string rest = i.path.substr(std::min(i.path.size(), lost.name.size() + 1));
      if (!i.dir && i.path.size() > lost.name.size() && rest.find('/') == std::string::npos) {
        EXPECT_TRUE(files.count({rest, i.mft})) << i;
      }
    }
  }
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A deleted directory (its record freed: not in use, sequence one up) whose only subdirectory
// record is zeroed: the deleted directory's index names that subdirectory again only with
// "max. process INDX'es".
TEST_F(NtfsMakeTree, DeletedDirectoriesIndexesOnlyWithMaxIndx) {
  const std::string image = dir + "/ntfs-512.img";
  uint32_t deep = 0, d1 = 0;
  for (const item& i : test::flslist(image)) {
    if (i.path == "deep") deep = i.mft;
    if (i.path == "deep/d") d1 = i.mft;
  }
  ASSERT_TRUE(deep && d1);
  for (bool allindx : {false, true}) {
    SCOPED_TRACE(allindx);
    std::vector<uint8_t> img = test::readfile(image);
    const initparams p = test::bootparams(img);
    const size_t at = recordat(img, deep);
    bytes::putle16(img, at + kFileFlags, bytes::le16(img, at + kFileFlags) & ~kFileInUse);
    bytes::putle16(img, at + kFileSeqNo, uint16_t(bytes::le16(img, at + kFileSeqNo) + 1));
    std::fill_n(img.begin() + ptrdiff_t(recordat(img, d1)), p.mftrecsize, 0);
    rebuilt r(test::memorydevice(std::move(img)));
    ASSERT_TRUE(r.m);
    r.t.params.allindx = allindx;
    ASSERT_TRUE(r.scan());
    _ntfs_maketree_finish(r.t);
    std::vector<item> live, removed;
    r.list(live, removed);
    auto has = [&](const std::vector<item>& l, const std::string& path) {
      return std::any_of(l.begin(), l.end(), [&](const item& i) { return i.path == path; });
    };
    EXPECT_TRUE(has(removed, "deep")) << "the deleted directory itself";
    EXPECT_EQ(has(removed, "deep/d/d/d"), allindx);
    EXPECT_FALSE(has(live, "deep/d"));
  }
}

// The record folders keyed by a file's base record: (directory, its name, its file count).
std::vector<std::tuple<int32_t, std::string, size_t>> recordfolders(tntvolumemanager& m,
                                                                     uint32_t base) {
  std::vector<std::tuple<int32_t, std::string, size_t>> out;
  treelock lock(&m);
  for (int32_t d = kDirFsRoot + 1; d < m.dircount(); d++) {
    if (m.dirs[size_t(d)].fsid != int32_t(base) || !(m.dirs[size_t(d)].fsparam & 0x10000))
      continue;
    char16_t name[kTreeNameMax + 1];
    const int len = m.GetDirName(d, name, kTreeNameMax);
    const tfilelist* files = m.lists[size_t(d)].files.get();
    out.push_back({d, utf8({name, size_t(len)}), files ? files->items.size() : 0});
  }
  return out;
}

// A file with an attribute list whose extension record (the one holding its name) comes before
// its base record in the MFT: its record object still lands in the one folder of the base
// record, beside the base's and every other extension's object, as when read in order.
TEST_F(NtfsMakeTree, AnExtensionRecordBeforeItsBaseLandsOnItsBase) {
  const std::string image = dir + "/ntfs-4k.img";
  uint32_t base = 0, fragdir = 0;
  for (const item& i : test::flslist(image)) {
    if (i.path == "frag/attrlist.bin") base = i.mft;
    if (i.path == "frag") fragdir = i.mft;
  }
  ASSERT_TRUE(base && fragdir);
  std::vector<uint8_t> img = test::readfile(image);
  std::vector<uint32_t> ext;
  uint32_t rs = 0;
  auto posof = [&](tntfs_volume& v, uint32_t n) {
    const int64_t byte = int64_t(n) * v.mftrecsize;
    return ntrun_getclus(v.mftdata(), byte / v.clustersize) * v.clustersize +
           byte % v.clustersize;
  };
  int64_t extpos = -1, slotpos = -1;
  constexpr uint32_t kSlot = 20;  // a reserved record, not in use
  {
    test::NtfsDevice dev = test::opendevice(image);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol);
    rs = vol->mftrecsize;
    std::vector<uint8_t> rec(rs);
    logerror err;
    for (uint32_t n = 24; n < vol->mftrecords; n++)
      if (_ntfs_read_mft_record(*vol, n, rec, 0, err, 0) && bytes::le32(rec, kFileBaseRef) == base)
        ext.push_back(n);
    ASSERT_FALSE(ext.empty());
    _ntfs_read_mft_record(*vol, kSlot, rec, 0, err, 0);
    ASSERT_FALSE(bytes::le16(rec, kFileFlags) & kFileInUse);
    extpos = posof(*vol, ext.front());
    slotpos = posof(*vol, kSlot);
  }
  ASSERT_GT(extpos, 0);
  std::copy_n(img.begin() + extpos, rs, img.begin() + slotpos);
  bytes::putle32(img, size_t(slotpos) + kFileMftNo, kSlot);
  std::fill_n(img.begin() + extpos, rs, 0);

  rebuilt whole(test::opendevice(image));
  ASSERT_TRUE(whole.m);
  ASSERT_TRUE(whole.scan());
  _ntfs_maketree_finish(whole.t);
  rebuilt r(test::memorydevice(std::move(img)));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.scan());
  _ntfs_maketree_finish(r.t);
  for (rebuilt* x : {&whole, &r}) {
    const auto folders = recordfolders(*x->m, base);
    ASSERT_EQ(folders.size(), 1u) << "one folder for the base record";
    EXPECT_EQ(std::get<2>(folders.front()), 1 + ext.size())
        << "the base's object and one per extension record";
    std::vector<item> live, removed;
    x->list(live, removed);
    EXPECT_TRUE(std::count(live.begin(), live.end(), item{"frag/attrlist.bin", base, -1, false}))
        << "the file under its name, which only its extension record holds";
  }
}

// A rebuilt file whose records are filed under its base record's key: the key's folder gives
// the locators of its other records, and the file read through them equals icat's.
TEST_F(NtfsMakeTree, ARebuiltFileIsReadWithTheRecordsFiledUnderItsKey) {
  const std::string image = dir + "/ntfs-4k.img";
  uint32_t base = 0;
  for (const item& i : test::flslist(image))
    if (i.path == "frag/attrlist.bin") base = i.mft;
  ASSERT_TRUE(base);
  rebuilt r(test::opendevice(image));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.scan());
  _ntfs_maketree_finish(r.t);
  std::vector<uint8_t> rec(r.m->vol()->mftrecsize);
  logerror err;
  ASSERT_TRUE(_ntfs_read_mft_record(*r.m->vol(), base, rec, 0, err, 0));
  uint32_t count = 0;
  const std::vector<mftrecloc> ext =
      r.m->getextmfnums(int32_t(base), GetFileSeqNo(rec), mftrecloc{-1, base}, count);
  std::set<uint32_t> got;
  for (const mftrecloc& l : ext) {
    EXPECT_EQ(l.pos, -1);
    got.insert(l.mftno);
  }
  std::set<uint32_t> want;
  for (uint32_t n = 24; n < r.m->vol()->mftrecords; n++)
    if (_ntfs_read_mft_record(*r.m->vol(), n, rec, 0, err, 0) && bytes::le32(rec, kFileBaseRef) == base)
      want.insert(n);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  EXPECT_EQ(count, 1 + want.size());

  // The file's entry in frag.
  FId id;
  {
    treelock lock(r.m.get());
    for (int32_t d = kDirFsRoot + 1; d < r.m->dircount() && id.isdir(); d++) {
      const tfilelist* files = r.m->lists[size_t(d)].files.get();
      for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
        char16_t name[kTreeNameMax + 1];
        const int len = r.m->getname(files->items[size_t(e)].name, name, kTreeNameMax);
        if (utf8({name, size_t(len)}) == "attrlist.bin" &&
            files->items[size_t(e)].value == int32_t(base) &&
            !(files->items[size_t(e)].flags & (kMkFileAltStream | kMkFileSecondary)))
          id = FId{d, e};
      }
    }
  }
  ASSERT_FALSE(id.isdir());
  ntfs_finddata fd;
  ntfile f;
  ASSERT_TRUE(r.m->_frec2SysFindData_ex(id, nullptr, nullptr, 0, 0, fd, &f));
  EXPECT_EQ(fd.keycount, count);
  const std::vector<uint8_t> data = test::readall(f, kAttrData, {}, err);
  EXPECT_EQ(err, kLeOk);
  EXPECT_EQ(test::sha256(data), test::sha256(test::icat(image, std::to_string(base))));
  ntfs_clear_file(f);
}

// A mapping pair of one run: length and LCN in as few bytes as they need (the LCN signed).
std::vector<uint8_t> onerun(int64_t length, int64_t lcn) {
  auto bytesof = [](int64_t v, bool sign) {
    std::vector<uint8_t> b;
    do {
      b.push_back(uint8_t(v));
      v >>= 8;
    } while (sign ? !((v == 0 && !(b.back() & 0x80)) || (v == -1 && (b.back() & 0x80))) : v != 0);
    return b;
  };
  const std::vector<uint8_t> l = bytesof(length, false), o = bytesof(lcn, true);
  std::vector<uint8_t> out{uint8_t(l.size() | (o.size() << 4))};
  out.insert(out.end(), l.begin(), l.end());
  out.insert(out.end(), o.begin(), o.end());
  out.push_back(0);
  return out;
}

// An index allocation that is an extent of a longer attribute (its first VCN not 0) is walked
// at its own VCNs: a block it maps whose header carries the VCN it is mapped at names its
// directories; the same block carrying another VCN does not. A break ends the walk and keeps
// the allocation for a later pass.
TEST_F(NtfsMakeTree, AnIndexAllocationExtentIsWalkedAtItsOwnVcns) {
  const std::string image = dir + "/ntfs-512.img";
  const indexed lost = dirinblock(image, "Docs");
  ASSERT_FALSE(lost.name.empty());
  std::vector<uint8_t> hdr;
  uint32_t vpb = 0;
  {
    test::NtfsDevice dev = test::opendevice(image);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol);
    std::vector<uint8_t> rec(vol->mftrecsize);
    logerror err;
    ASSERT_TRUE(_ntfs_read_mft_record(*vol, kMftRoot, rec, 0, err, 0));
    ntfs_attrcursor cur(rec, rec.size());
    for (mftattr a = ntfs_firstmftattr(cur); cur.valid() && hdr.empty(); a = ntfs_nextmftattr(cur))
      if (a && a.type() == kAttrIndexAllocation && a.nonresident())
        hdr.assign(a.bytes().begin(), a.bytes().begin() + a.length());
    ASSERT_FALSE(hdr.empty());
    vpb = vol->indxrecsize / vol->clustersize;
    ASSERT_GT(vpb, 0u);
  }
  for (auto [ownvcn, brk] : {std::pair{true, false}, {false, false}, {true, true}}) {
    SCOPED_TRACE(std::to_string(ownvcn) + (brk ? ", break" : ""));
    std::vector<uint8_t> img = test::readfile(image);
    const initparams p = test::bootparams(img);
    std::fill_n(img.begin() + ptrdiff_t(recordat(img, lost.mft)), p.mftrecsize, 0);
    // A copy of the block that lists the lost directory, near the volume's end, mapped at VCN
    // 4 blocks on by an extent of one block.
    const int64_t start = 4 * int64_t(vpb);
    const int64_t lcn = p.totalsectors * p.sectorsize / p.clustersize - 4 * int64_t(vpb);
    std::copy_n(img.begin() + lost.blockpos, p.indxrecsize, img.begin() + lcn * p.clustersize);
    if (ownvcn) bytes::putle64(img, size_t(lcn * p.clustersize) + kIndxVcn, uint64_t(start));
    rebuilt r(test::memorydevice(std::move(img)));
    ASSERT_TRUE(r.m);
    r.t.params.doindx = 0;
    ASSERT_TRUE(r.scan());
    std::vector<uint8_t> ext(hdr.begin(), hdr.begin() + kAttrNonResidentHeader);
    const std::vector<uint8_t> run = onerun(vpb, lcn);
    ext.insert(ext.end(), run.begin(), run.end());
    ext.resize((ext.size() + 7) & ~size_t(7));
    bytes::putle32(ext, kAttrLength, uint32_t(ext.size()));
    bytes::putle16(ext, kAttrRunsOffset, kAttrNonResidentHeader);
    bytes::putle16(ext, kAttrNameOffset, 0);
    ext[kAttrNameLength] = 0;
    bytes::putle64(ext, kAttrStartVcn, uint64_t(start));
    bytes::putle64(ext, kAttrLastVcn, uint64_t(start + vpb - 1));
    for (uint32_t f : {kAttrAllocSize, kAttrDataSize, kAttrInitSize}) bytes::putle64(ext, f, 0);
    r.t.params.doindx = 1;
    r.t.params.allindx = 1;
    ntfsallocarr_addmftattr(r.t.ix, ext, kDirFsRoot);
    ASSERT_EQ(r.t.ix.allocs.size(), 1u);
    mktree_host host;
    host.breakrequested = [brk] { return brk; };
    ASSERT_TRUE(r.m->OnProcessingTree(true));
    EXPECT_EQ(processIndexes(r.t, host, 0), !brk);
    ASSERT_TRUE(r.m->OnProcessingTree(false));
    bool named = false;
    for (int32_t d = kDirFsRoot + 1; d < r.m->dircount(); d++)
      if (r.m->dirs[size_t(d)].fsid == int32_t(lost.mft))
        named = named || r.m->dirs[size_t(d)].parent == kDirFsRoot;
    EXPECT_EQ(named, ownvcn && !brk);
    EXPECT_EQ(r.t.ix.allocs.size(), brk ? 1u : 0u);
    EXPECT_EQ(r.t.state.indxdone, brk ? 0 : 1);
  }
}

// Unreadable sectors cost only the records on them: the MFT is read in large chunks, and a
// chunk that stops at a bad sector keeps the records before it and goes on after it. The tree
// equals the one of an image whose records on those sectors are zeroed, and each bad sector
// is met by few reads.
TEST_F(NtfsMakeTree, UnreadableSectorsCostOnlyTheirRecords) {
  const std::string image = dir + "/ntfs-512.img";
  struct row {
    uint32_t first, last;  // records on the bad sectors
    bool halves;           // only the first sector of each record fails
  } rows[] = {{30, 30, false}, {31, 33, true}, {40, 40, true}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.first);
    std::vector<uint8_t> img = test::readfile(image);
    const initparams p = test::bootparams(img);
    ASSERT_EQ(p.mftrecsize, 1024u);
    const std::vector<uint8_t> boot(img.begin(), img.begin() + 512);
    std::vector<uint8_t> zeroed = img;
    for (uint32_t n = c.first; n <= c.last; n++)
      std::fill_n(zeroed.begin() + ptrdiff_t(recordat(zeroed, n)), p.mftrecsize, 0);
    rebuilt want(test::memorydevice(std::move(zeroed)));
    ASSERT_TRUE(want.m);
    ASSERT_TRUE(want.scan());
    TFaultyImage* faulty = nullptr;
    rebuilt r(test::memorydevice(std::move(img), 512, &faulty));
    ASSERT_TRUE(r.m && faulty);
    std::vector<uint64_t> bad;
    for (uint32_t n = c.first; n <= c.last; n++)
      for (uint32_t k = 0; k < (c.halves ? 1u : 2u); k++)
        bad.push_back(recordat(boot, n) / 512 + k);
    for (uint64_t sec : bad) faulty->addfault({devfault::eio, sec, sec});
    ASSERT_TRUE(r.scan());
    EXPECT_EQ(r.gaps, (std::vector<std::pair<int64_t, int64_t>>{{c.first, c.last}}));
    EXPECT_EQ(r.t.state.badrecs, int32_t(c.last - c.first + 1));
    std::vector<item> got, gone, wantlive, wantgone;
    r.list(got, gone);
    want.list(wantlive, wantgone);
    EXPECT_EQ(got, wantlive);
    EXPECT_EQ(gone, wantgone);
    for (uint64_t sec : bad) EXPECT_LE(faulty->attempts(sec), 8u) << sec;
  }
}

// Records that the $MFT data holds past the records its runs map form a gap at the MFT's end:
// reported only when it holds 256 records or more, and not once the user silenced the
// messages.
TEST_F(NtfsMakeTree, TheEndGapIsMeasuredToTheMftDataSize) {
  const std::string image = dir + "/ntfs-512.img";
  int64_t mapped = 0, records = 0;  // records the $MFT runs map, and its data size holds
  {
    test::NtfsDevice dev = test::opendevice(image);
    std::unique_ptr<tntfs_volume> vol = test::openvolume(dev.get());
    ASSERT_TRUE(vol);
    mapped = _ntrunslen(vol->mftdata()) * vol->clustersize / vol->mftrecsize;
    records = vol->mftdata()->datasize / vol->mftrecsize;
  }
  struct row {
    int64_t count;  // the gap from the last record in use to the end of the data
    bool silenced, reported;
  } rows[] = {{256, false, true}, {255, false, false}, {256, true, false}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.count);
    ASSERT_GT(records + c.count, mapped);
    std::vector<uint8_t> img = test::readfile(image);
    const initparams p = test::bootparams(img);
    std::span<uint8_t> rec0(img.data() + recordat(img, 0), p.mftrecsize);
    unprotect(rec0);
    ntfs_attrcursor cur(rec0, rec0.size());
    size_t at = 0;
    for (mftattr a = ntfs_firstmftattr(cur); cur.valid() && !at; a = ntfs_nextmftattr(cur))
      if (a && a.type() == kAttrData && a.namelength() == 0 && a.nonresident()) at = cur.pos;
    ASSERT_GT(at, 0u);
    bytes::putle64(rec0, at + kAttrDataSize, uint64_t(records + c.count) * p.mftrecsize);
    protect(rec0);
    // A zeroed record whose message is answered with "do not show this message again".
    if (c.silenced) std::fill_n(img.begin() + ptrdiff_t(recordat(img, 30)), p.mftrecsize, 0);
    rebuilt r(test::memorydevice(std::move(img)));
    ASSERT_TRUE(r.m);
    ASSERT_EQ(int64_t(r.m->vol()->mftrecords), mapped) << "the runs bound the MFT";
    r.silence = c.silenced;
    ASSERT_TRUE(r.scan());
    std::vector<std::pair<int64_t, int64_t>> want;
    if (c.silenced) want.push_back({30, 30});
    if (c.reported) want.push_back({records, records + c.count - 1});
    EXPECT_EQ(r.gaps, want);
  }
}

// The extension-record list: sorted by MFT number (signed) and sequence, each pair once; the
// reconstruction's ascending lookups move a cursor, the others search.
TEST(NtfsMakeTreeLists, ExtensionRecordList) {
  std::vector<mftextref> l;
  for (auto [mft, seq] : std::vector<std::pair<int32_t, uint16_t>>{
           {40, 2}, {7, 1}, {40, 1}, {-3, 5}, {7, 1}, {40, 0xFFFF}, {100, 3}})
    extmftrecs_add(l, mft, seq);
  std::vector<std::pair<int32_t, uint16_t>> got;
  for (const mftextref& r : l) got.push_back({int32_t(r.mftno), r.seqno});
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, uint16_t>>{
                     {-3, 5}, {7, 1}, {40, 1}, {40, 2}, {40, 0xFFFF}, {100, 3}}));
  EXPECT_TRUE(extmftrecs_found(l, 40, 0xFFFF));
  EXPECT_FALSE(extmftrecs_found(l, 40, 3));
  EXPECT_EQ(extmftrecs_getinsindx(l, 0, l.size(), 40, 3), 4u);
  EXPECT_EQ(extmftrecs_getinsindx(l, 0, l.size(), 200, 0), l.size());

  ntfs_mktree t;
  mftsecruns frags;
  frags.runs.resize(2);
  frags.runs[0].ext = {{40, 2}, {7, 1}};
  frags.runs[1].ext = {{100, 3}, {7, 1}};
  mktree_loadextrecs(t, &frags);
  EXPECT_EQ(t.ix.extrecs.size(), 3u);
  // Ascending: each answer as a search gives it.
  for (int32_t mft : {1, 7, 8, 40, 41, 100, 101})
    for (uint16_t seq : {1, 2, 3})
      EXPECT_EQ(mktree_hasextrecs(t, mft, seq, true), extmftrecs_found(t.ix.extrecs, mft, seq))
          << mft << "," << seq;
  EXPECT_TRUE(mktree_hasextrecs(t, 7, 1, false)) << "a lookup out of order still finds it";
}

}  // namespace
}  // namespace vorn

#include "ntfssearch/mftsecruns.h"

namespace vorn {
namespace {

// A copy of a fixture image whose MFT records [first, last] are zeroed, with intact copies of
// other records written where a test places them (after the image's end, or inside the zeroed
// range); each copy's device position is remembered with its MFT number.
struct damagedimage {
  std::string image;
  std::vector<uint8_t> orig, img;
  initparams p;
  std::map<int64_t, uint32_t> copies;
  damagedimage(const std::string& path, uint32_t first, uint32_t last)
      : image(path), orig(test::readfile(path)), img(orig), p(test::bootparams(orig)) {
    for (uint32_t n = first; n <= last; n++)
      std::fill_n(img.begin() + ptrdiff_t(recordat(orig, n)), p.mftrecsize, 0);
  }
  // Copies records [first, last] to pos (-1: the image's end); their position.
  int64_t copy(uint32_t first, uint32_t last, int64_t pos = -1) {
    if (pos < 0) pos = int64_t(img.size());
    const size_t bytes = size_t(last - first + 1) * p.mftrecsize;
    if (img.size() < size_t(pos) + bytes) img.resize(size_t(pos) + bytes);
    std::copy_n(orig.begin() + ptrdiff_t(recordat(orig, first)), bytes,
                img.begin() + ptrdiff_t(pos));
    for (uint32_t n = first; n <= last; n++) copies[pos + int64_t(n - first) * p.mftrecsize] = n;
    return pos;
  }
};

// A reconstruction of a damaged image with a fragment list; entries found in fragments and short
// runs are listed under the MFT numbers of the records copied there.
struct fragrun : rebuilt {
  mftsecruns fl;
  explicit fragrun(damagedimage& d) : rebuilt(test::memorydevice(d.img)) {
    if (!m) return;
    m->activefrags = &fl;
    mftof = [this, &d](uint32_t source, int32_t value) -> uint32_t {
      int64_t pos = -1;
      if (source >= 1 && source <= fl.runs.size())
        pos = fl.runs[source - 1].ofs + int64_t(value) * d.p.mftrecsize;
      else if (source >= kMkShortRun && source - kMkShortRun < fl.rest.size())
        pos = fl.rest[source - kMkShortRun].pos + int64_t(value) * d.p.mftrecsize;
      if (pos < 0) return uint32_t(value);
      auto it = d.copies.find(pos);
      return it == d.copies.end() ? 0xFFFFFFFFu : it->second;
    };
  }
  void fragment(int64_t pos, int64_t firstmft, uint32_t records, const damagedimage& d) {
    mftsecfrag f;
    f.ofs = pos;
    f.file = int32_t(firstmft);
    f.len = int32_t(records);
    f.FILE = d.p.mftrecsize;
    f.CLUS = d.p.clustersize;
    f.selected = 1;
    t.frags.selected.push_back(int32_t(fl.runs.size()));
    fl.runs.push_back(f);
  }
  void shortrun(int64_t pos, uint32_t records, const damagedimage& d) {
    fl.rest.push_back(mftshortrun{pos, records, d.p.mftrecsize});
    mftsecruns_sortshortruns(fl);
  }
};

// Zeroed records 64 to 80 (directories, files with streams, a directory chain) come back from an
// intact copy described as a fragment, with or without its first MFT number.
TEST_F(NtfsMakeTree, FragmentRestoresZeroedRecords) {
  const std::string image = dir + "/ntfs-512.img";
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "first MFT number known" : "numbers from the records");
    damagedimage d(image, 64, 80);
    const int64_t at = d.copy(64, 80);
    fragrun r(d);
    ASSERT_TRUE(r.m);
    r.fragment(at, known ? 64 : -1, 17, d);
    ASSERT_TRUE(r.scan());
    EXPECT_TRUE(r.t.state.complete);
    EXPECT_EQ(r.gaps, (std::vector<std::pair<int64_t, int64_t>>{{64, 80}}));
    EXPECT_EQ(r.t.state.badrecs, 17);
    EXPECT_EQ(r.t.state.skipped, 0);
    EXPECT_EQ(r.t.state.processed, int64_t(r.m->vol()->mftrecords) + 17);
    expecttree(r, image);
  }
}

// A fragment lying on the volume's own MFT adds nothing: its records are skipped a $MFT run at a
// time and counted, whether its MFT numbers are known or looked up from its clusters.
TEST_F(NtfsMakeTree, FragmentInsideTheVolumesMftIsSkipped) {
  const std::string image = dir + "/ntfs-512.img";
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "first MFT number known" : "numbers unknown");
    damagedimage d(image, 1, 0);  // nothing zeroed
    fragrun r(d);
    ASSERT_TRUE(r.m);
    const uint32_t recs = r.m->vol()->mftrecords;
    ASSERT_GT(recs, 100u);
    int polls = 0;
    r.fragment(int64_t(recordat(d.orig, 0)), known ? 0 : -1, recs, d);
    mktree_host host;
    host.breakrequested = [&] { return ++polls < 0; };
    ASSERT_TRUE(r.m->OnProcessingTree(true));
    ASSERT_TRUE(_ntfs_maketree_scan(r.t, host, 0));
    ASSERT_TRUE(r.m->OnProcessingTree(false));
    EXPECT_EQ(r.t.state.skipped, int32_t(recs));
    EXPECT_EQ(polls, int32_t(recs) + 1) << "one poll for the whole fragment";
    EXPECT_EQ(r.t.state.processed, 2 * int64_t(recs));
    std::vector<item> live, removed;
    r.list(live, removed);
    for (const item& i : live) EXPECT_NE(i.mft, 0xFFFFFFFFu) << i.path << " came from the fragment";
    expecttree(r, image);
  }
}

// Record 0 maps only the MFT's first 196 records; record 195 extends $MFT's $DATA over the last
// two. A fragment lying where those two records are is selected at the start, but once record
// 195 is read it is the MFT's own: it leaves the selection, the totals follow the grown MFT and
// the two records are read through the MFT only.
TEST_F(NtfsMakeTree, FragmentsTheGrownMftCoversLeaveTheSelection) {
  const std::string image = dir + "/ntfs-512.img";
  damagedimage d(image, 1, 0);  // nothing zeroed
  const uint32_t rs = d.p.mftrecsize, cs = d.p.clustersize;
  ASSERT_EQ(rs % cs, 0u);
  const uint32_t perrec = rs / cs;
  // Record 0: its $DATA's single run is cut at the split (the record's first sector holds it).
  const size_t r0 = recordat(d.img, 0);
  size_t at = r0 + bytes::le16(d.img, r0 + kFileAttrsOffset);
  while (bytes::le32(d.img, at) != kAttrData) {
    ASSERT_NE(bytes::le32(d.img, at), kAttrEnd);
    at += bytes::le32(d.img, at + 4);
  }
  const uint32_t total = uint32_t(bytes::le64(d.img, at + kAttrDataSize) / rs);
  ASSERT_EQ(total, 198u) << "the fixture's MFT";
  const int64_t split = int64_t(total - 2) * perrec;  // first VCN of the second segment
  const int64_t lastvcn = int64_t(bytes::le64(d.img, at + kAttrLastVcn));
  const size_t runs = at + bytes::le16(d.img, at + kAttrRunsOffset);
  ASSERT_EQ(d.img[runs] & 0x0F, 2) << "a two-byte run length";
  ASSERT_EQ(bytes::le16(d.img, runs + 1), lastvcn + 1);
  ASSERT_LT(lastvcn - split + 1, 0x80);
  const uint8_t lcnbytes = d.img[runs] >> 4;
  ASSERT_EQ(d.img[runs + 3 + lcnbytes], 0) << "a single run";
  ASSERT_LT(runs + 3 - r0, 510u) << "clear of the first sector's fixup";
  int64_t lcn = 0;
  for (uint8_t k = 0; k < lcnbytes; k++) lcn |= int64_t(d.img[runs + 3 + k]) << (8 * k);
  bytes::putle64(d.img, at + kAttrLastVcn, uint64_t(split - 1));
  bytes::putle16(d.img, runs + 1, uint16_t(split));

  // Record 195 (a deleted file's): an extension of $MFT holding the rest of its $DATA.
  test::recbuilder ext(rs, 48, total - 3);
  bytes::putle16(ext.rec, kFileBaseSeq, 1);
  const int64_t lcn2 = lcn + split;
  ext.nonresident(kAttrData, split, lastvcn,
                  {0x21, uint8_t(lastvcn - split + 1), uint8_t(lcn2), uint8_t(lcn2 >> 8)}, 0, {},
                  0, 1);
  ASSERT_LT(lcn2, 0x8000);
  const std::vector<uint8_t> disk = ext.disk();
  std::copy(disk.begin(), disk.end(), d.img.begin() + ptrdiff_t(recordat(d.img, total - 3)));

  fragrun r(d);
  ASSERT_TRUE(r.m);
  ASSERT_EQ(r.m->vol()->mftrecords, total - 2) << "the open maps only the first segment";
  r.fragment(int64_t(recordat(d.orig, total - 2)), total - 2, 2, d);
  ASSERT_TRUE(r.scan());
  EXPECT_TRUE(r.t.state.complete);
  EXPECT_EQ(r.m->vol()->mftrecords, total);
  EXPECT_TRUE(r.t.frags.selected.empty());
  EXPECT_EQ(r.t.frags.total1, total);
  EXPECT_EQ(r.t.frags.total2, total) << "the dropped fragment is not counted";
  EXPECT_EQ(r.t.state.skipped, 0) << "nor read";
  EXPECT_EQ(r.t.state.processed, int64_t(total));
  std::vector<item> live, removed;
  r.list(live, removed);
  bool last = false;
  for (const item& i : live) {
    EXPECT_NE(i.mft, 0xFFFFFFFFu) << i.path << " came from the fragment";
    last = last || i.mft == total - 1;
  }
  EXPECT_TRUE(last) << "the MFT's last record is read through the new segment";
}

// A break inside a fragment leaves the resume point at the record it stopped at; continuing gives
// the tree of one whole run.
TEST_F(NtfsMakeTree, BreakInAFragmentThenContinue) {
  const std::string image = dir + "/ntfs-512.img";
  damagedimage d(image, 64, 80);
  const int64_t at = d.copy(64, 80);
  fragrun whole(d);
  ASSERT_TRUE(whole.m);
  whole.fragment(at, 64, 17, d);
  ASSERT_TRUE(whole.scan());
  std::vector<item> want, wantgone;
  whole.list(want, wantgone);

  fragrun r(d);
  ASSERT_TRUE(r.m);
  r.fragment(at, 64, 17, d);
  const int64_t stop = int64_t(r.m->vol()->mftrecords) + 5;
  mktree_host host;
  bool broke = false;
  host.breakrequested = [&] { return !broke && r.t.state.processed == stop && (broke = true); };
  host.reportgap = [](int64_t, int64_t) { return false; };
  ASSERT_TRUE(r.m->OnProcessingTree(true));
  EXPECT_FALSE(_ntfs_maketree_scan(r.t, host, 0));
  ASSERT_TRUE(r.m->OnProcessingTree(false));
  EXPECT_TRUE(broke);
  EXPECT_EQ(r.t.state.processed, stop);
  EXPECT_FALSE(r.t.state.complete);
  ASSERT_TRUE(r.scan());
  EXPECT_TRUE(r.t.state.complete);
  EXPECT_TRUE(r.gaps.empty()) << "the MFT's gap is not asked about again";
  std::vector<item> got, gone;
  r.list(got, gone);
  EXPECT_EQ(got, want);
  EXPECT_EQ(gone, wantgone);
  expecttree(r, image);
}

// Short runs found where a gap of the MFT is (copies shifted by a sector inside the zeroed
// range) fill the gap with "Shifted"; with "Extra Found" the gap is not bridged, and every short
// run is read after the fragments instead.
TEST_F(NtfsMakeTree, ShortRunsFillGapsOrAreReadAfterwards) {
  const std::string image = dir + "/ntfs-512.img";
  damagedimage d(image, 120, 127);
  const int64_t at = int64_t(recordat(d.orig, 120)) + 512;
  d.copy(120, 122, at);
  d.copy(123, 124, at + 3 * d.p.mftrecsize);
  const std::set<uint32_t> lost = {125, 126, 127};
  struct row {
    const char* what;
    bool shifted, extra;
    std::set<uint32_t> lost;
  } rows[] = {{"neither", false, false, {120, 121, 122, 123, 124, 125, 126, 127}},
              {"Shifted", true, false, lost},
              {"Extra Found", true, true, lost}};
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    fragrun r(d);
    ASSERT_TRUE(r.m);
    r.shortrun(at + 3 * d.p.mftrecsize, 2, d);  // listed out of disk order
    r.shortrun(at, 3, d);
    r.t.params.shifted = c.shifted;
    if (c.extra) r.fl.flags |= kMftRunsReadShort;
    const int64_t total1 = r.m->vol()->mftrecords;
    // Stop at the first poll after the MFT phase: what the gap filling found is in the tree.
    mktree_host host;
    host.breakrequested = [&] { return r.t.state.processed >= total1; };
    host.reportgap = [](int64_t, int64_t) { return false; };
    ASSERT_TRUE(r.m->OnProcessingTree(true));
    const bool done = _ntfs_maketree_scan(r.t, host, 0);
    ASSERT_TRUE(r.m->OnProcessingTree(false));
    EXPECT_EQ(done, !c.extra) << "only the short-run phase polls after the MFT";
    expecttree(r, image, c.extra ? rows[0].lost : c.lost);
    if (!c.extra) continue;
    EXPECT_EQ(r.t.state.processed, total1);
    ASSERT_TRUE(r.scan());
    EXPECT_TRUE(r.t.state.complete);
    EXPECT_EQ(r.t.state.processed, total1 + 2);
    expecttree(r, image, c.lost);
  }
}

// Unreadable records inside a fragment open a gap at their disk position, bridged from a short
// run found there; the records after the gap are still read from the fragment.
TEST_F(NtfsMakeTree, GapInAFragmentIsBridgedAtItsDiskPosition) {
  const std::string image = dir + "/ntfs-512.img";
  damagedimage d(image, 114, 121);
  const int64_t at = d.copy(114, 121);
  const int64_t gappos = at + 3 * d.p.mftrecsize;  // records 117 and 118 of the copy
  std::fill_n(d.img.begin() + ptrdiff_t(gappos), 2 * d.p.mftrecsize, 0);
  d.copies.erase(gappos);
  d.copies.erase(gappos + d.p.mftrecsize);
  d.copy(117, 117, gappos + 512);
  for (const bool shifted : {false, true}) {
    SCOPED_TRACE(shifted ? "Shifted" : "without short runs");
    fragrun r(d);
    ASSERT_TRUE(r.m);
    r.fragment(at, 114, 8, d);
    r.shortrun(gappos + 512, 1, d);
    r.t.params.shifted = shifted;
    ASSERT_TRUE(r.scan());
    EXPECT_EQ(r.t.state.badrecs, 8 + 2);
    EXPECT_EQ(r.t.state.gapcount, 0) << "the fragment's gap is closed at its end";
    expecttree(r, image, shifted ? std::set<uint32_t>{118} : std::set<uint32_t>{117, 118});
  }
}

// The disk-ordered short run a position can be reached from: the first at or after it, or
// earlier ones that reach it when extended to "ntfsrestrunlen" records.
TEST(NtfsMakeTreeFrags, ShortRunLookup) {
  mftsecruns l;
  for (int64_t pos : {40960, 1024, 8192, 9216, 20480})
    l.rest.push_back(mftshortrun{pos, 1, 1024});
  ntfs_mktree t;
  t.frags.list = &l;
  mftsecruns_sortshortruns(l);
  t.frags.shortorder = l.restbyofs;  // disk order: 1024, 8192, 9216, 20480, 40960
  struct row {
    int64_t pos;
    size_t want;
  } rows[] = {{0, 0},     {1024, 0},  {4096, 0},  {5120, 1},  {8192, 1},  {12288, 2},
              {13312, 3}, {20480, 3}, {24575, 3}, {24576, 4}, {99999, 5}};
  for (const row& c : rows) EXPECT_EQ(ntfs_getMftShortRun(t, 1024, c.pos), c.want) << c.pos;
}

// Virtual numbering: the MFT's records, then every fragment, then the short runs; marks in steps
// of 4,096. Counts that would not fit 32 bits, or records past the device's end, refuse the list
// before anything is read.
TEST_F(NtfsMakeTree, VirtualNumberingAndOverflow) {
  const std::string image = dir + "/ntfs-512.img";
  damagedimage d(image, 1, 0);
  {
    fragrun r(d);
    ASSERT_TRUE(r.m);
    const int32_t mft = int32_t(r.m->vol()->mftrecords);
    r.fragment(1 << 20, 500, 100, d);
    r.fragment(2 << 20, -1, 4000, d);
    r.t.frags.selected = {1};
    r.shortrun(3 << 20, 3, d);
    r.shortrun(4 << 20, 2, d);
    r.t.params.shifted = 1;
    fsblocks_refs refs;
    EXPECT_EQ(preparemftfragrefvs(r.t, 0, refs), mft) << "no found kinds: the MFT only";
    EXPECT_TRUE(r.t.frags.fragbase.empty());
    EXPECT_EQ(refs.capacity, 4096);
    EXPECT_EQ(preparemftfragrefvs(r.t, 4, refs), mft + 4105);
    EXPECT_EQ(r.t.frags.fragbase, (std::vector<int32_t>{0, mft, mft + 100}));
    EXPECT_EQ(r.t.frags.restbase, (std::vector<int32_t>{mft + 4100, mft + 4103}));
    EXPECT_EQ(refs.entries, mft + 4105);
    EXPECT_EQ(refs.capacity, 8192);
    EXPECT_EQ(refs.low.size(), 8192u);
    EXPECT_EQ(r.t.frags.total2, mft + 4000) << "only the selected fragment is read";
    EXPECT_EQ(r.t.frags.total3, mft + 4002);
  }
  const int64_t big = INT32_MAX;
  struct row {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> frags;  // (first MFT number, records), all selected
    bool scanrefused, numberrefused;
  } rows[] = {
      {"two fragments summing past 32 bits", {{-1, big - 10}, {-1, 20}}, true, true},
      {"a fragment's MFT numbers past 32 bits", {{big - 5, 10}}, true, true},
      {"a count past 32 bits", {{-1, big + 1}}, true, true},
      {"records past the device's end", {{-1, 1 << 20}}, true, true},
      {"records that fit", {{100, 1000}}, false, false},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    fragrun r(d);
    ASSERT_TRUE(r.m);
    for (auto [first, n] : c.frags) r.fragment(1 << 20, first, uint32_t(n), d);
    ASSERT_TRUE(r.m->OnProcessingTree(true));
    mktree_host host;
    const bool ok = _ntfs_maketree_scan(r.t, host, 0);
    ASSERT_TRUE(r.m->OnProcessingTree(false));
    EXPECT_EQ(ok, !c.scanrefused);
    EXPECT_EQ(r.t.frags.error, c.scanrefused ? kStrMkFragsOverflow : 0u);
    if (c.scanrefused) {
      EXPECT_EQ(r.t.state.processed, 0) << "nothing is read";
      EXPECT_FALSE(r.t.state.complete);
    }
    fsblocks_refs refs;
    EXPECT_EQ(preparemftfragrefvs(r.t, 4, refs) < 0, c.numberrefused);
    if (c.numberrefused) {
      EXPECT_EQ(refs.capacity, 0);
    }
  }
  // Unselected fragments still take virtual numbers: they are checked too, and a count the
  // device cannot hold reserves nothing.
  fragrun r(d);
  ASSERT_TRUE(r.m);
  r.fragment(1 << 20, -1, uint32_t(big - 100), d);
  r.fragment(2 << 20, -1, 1000, d);
  r.t.frags.selected = {1};
  fsblocks_refs refs;
  EXPECT_FALSE(update_totalrecordsnumber(r.t));
  EXPECT_EQ(preparemftfragrefvs(r.t, 8, refs), -1);
  EXPECT_EQ(r.t.frags.error, kStrMkFragsOverflow);
  EXPECT_EQ(refs.capacity, 0);
}

}  // namespace
}  // namespace vorn
