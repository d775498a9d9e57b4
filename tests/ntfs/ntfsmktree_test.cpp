// Tree reconstruction from FILE records: a pure reconstruction of an intact image lists what
// fls lists (deleted records as removed entries), the interpretation of single records
// (short names, containers, record objects, misaligned records), and damaged MFTs: zeroed
// record ranges reported or silent, a break resumed where it stopped.
#include <gtest/gtest.h>

#include <set>

#include "foundation/bytes.h"
#include "ntfs/ntfsmktree.h"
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
  for (const char* name : {"ntfs-512.img", "ntfs-4k.img"}) {
    SCOPED_TRACE(name);
    const std::string image = dir + "/" + name;
    rebuilt r(test::opendevice(image));
    ASSERT_TRUE(r.m);
    ASSERT_TRUE(r.scan());
    EXPECT_TRUE(r.t.state.complete);
    EXPECT_TRUE(r.gaps.empty());
    std::vector<item> live, removed;
    r.list(live, removed);
    std::vector<item> want = test::flslist(image), missing, extra;
    std::set_difference(want.begin(), want.end(), live.begin(), live.end(),
                        std::back_inserter(missing));
    std::set_difference(live.begin(), live.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first: "
                                 << (missing.empty() ? item{} : missing.front());
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra, the first: "
                               << (extra.empty() ? item{} : extra.front());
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

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

// A zeroed directory record: its files are still found, in a placeholder folder under the
// reserved root that keeps the directory's key, with the MFT numbers fls gives them.
TEST_F(NtfsMakeTree, FilesOfALostDirectoryLandUnderTheReservedRoot) {
  const std::string image = dir + "/ntfs-512.img";
  std::vector<item> want = test::flslist(image);
  uint32_t docs = 0;
  std::set<std::pair<std::string, uint32_t>> inside;
  for (const item& i : want)
    if (i.path == "Docs" && i.dir) docs = i.mft;
  for (const item& i : want)
    if (i.path.rfind("Docs/", 0) == 0 && i.path.find('/', 5) == std::string::npos && !i.dir)
      inside.insert({i.path.substr(5), i.mft});
  ASSERT_NE(docs, 0u);
  ASSERT_FALSE(inside.empty());
  std::vector<uint8_t> img = test::readfile(image);
  const initparams p = test::bootparams(img);
  std::fill_n(img.begin() + ptrdiff_t(recordat(img, docs)), p.mftrecsize, 0);
  rebuilt r(test::memorydevice(std::move(img)));
  ASSERT_TRUE(r.m);
  ASSERT_TRUE(r.scan());
  EXPECT_EQ(r.gaps, (std::vector<std::pair<int64_t, int64_t>>{{docs, docs}}));
  _ntfs_maketree_finish(r.t);
  int32_t lost = -1;
  for (int32_t d = kDirFsRoot + 1; d < r.m->dircount(); d++)
    if (r.m->dirs[size_t(d)].fsid == int32_t(docs)) lost = d;
  ASSERT_GE(lost, 0);
  EXPECT_EQ(r.m->dirs[size_t(lost)].parent, kDirRoot);
  std::set<std::pair<std::string, uint32_t>> got;
  const tfilelist* files = r.m->lists[size_t(lost)].files.get();
  for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
    char16_t name[kTreeNameMax + 1];
    const int len = r.m->getname(files->items[size_t(e)].name, name, kTreeNameMax);
    got.insert({utf8({name, size_t(len)}), uint32_t(files->items[size_t(e)].value)});
  }
  for (const auto& f : inside) EXPECT_TRUE(got.count(f)) << f.first << " (" << f.second << ")";
}

}  // namespace
}  // namespace vorn
