// The ReFS manager over a found-node list (every page of a generated image classified as a scan
// would), its node reader, technical records, self information and names a path cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "foundation/sysfunc_format.h"
#include "hostilevolume.h"
#include "refsman_support.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

using test::managed;

// Every page of a version-1 image that classifies, at its device position.
std::vector<refs_noderec> foundnodes(const std::vector<uint8_t>& image) {
  std::vector<refs_noderec> out;
  std::vector<int64_t> children(kRefsMaxChildPages);
  for (size_t at = 0; at + 16384 <= image.size(); at += 16384) {
    refs_noderec r;
    int32_t count = 0;
    const size_t len = std::min<size_t>(65536, image.size() - at);
    if (!refs_processnodepageex(r.info, std::span(image).subspan(at, len), count, children.data()))
      continue;
    r.devpos = int64_t(at);
    out.push_back(std::move(r));
  }
  return out;
}

int32_t parentdir(trefs_volumemanager& m, int32_t d) {
  treelock lock(&m);
  return m.dirs[size_t(d)].parent;
}

int64_t rootpage(managed& g, int64_t objid) {
  logerror e = kLeOk;
  return refs_findpage_by_dirid(g.m->vol()->st, e, objid, {});
}

// The arrays' orders: roots by table id then newest first, nodes by table id then page.
void expectorders(const trefs_volumemanager& m) {
  const auto& all = *m.foundnodes;
  for (int32_t list : {kRefsListRoots, kRefsListOtherRoots, kRefsListNodes, kRefsListOtherNodes}) {
    const std::vector<int32_t>& a = m.nodelists[list];
    for (size_t i = 0; i < a.size(); i++) {
      const refs_nodeinfo& x = all[size_t(a[i])].info;
      EXPECT_GT(x.tableid, 34);
      if (list <= kRefsListOtherRoots) {
        EXPECT_TRUE(x.flags & kRefsInfoRootType);
      }
      if (i == 0) continue;
      const refs_nodeinfo& w = all[size_t(a[i - 1])].info;
      if (list <= kRefsListOtherRoots)
        EXPECT_TRUE(w.tableid < x.tableid || (w.tableid == x.tableid && w.seq >= x.seq)) << list;
      else
        EXPECT_TRUE(w.tableid < x.tableid || (w.tableid == x.tableid && w.self <= x.self)) << list;
    }
  }
}

TEST(RefsNodeLists, PreparedReadAndAdded) {
  REFS_IMAGES_OR_SKIP(dir);
  const std::vector<uint8_t> image = test::readfile(dir + "/refs-v1.img");
  ASSERT_FALSE(image.empty());
  std::vector<refs_noderec> all = foundnodes(image);
  managed g(dir + "/refs-v1.img");
  ASSERT_TRUE(g.m);
  trefs_volumemanager& m = *g.m;
  const int64_t many = rootpage(g, 0x702);
  ASSERT_GT(many, 0);
  // The "many" table's root and leaves are among the found nodes.
  int32_t rootnode = -1;
  std::vector<int64_t> leaves;
  for (size_t n = 0; n < all.size(); n++) {
    if (all[n].info.tableid != 0x702) continue;
    if (all[n].info.self == many) rootnode = int32_t(n);
    else leaves.push_back(all[n].info.self);
  }
  ASSERT_GE(rootnode, 0);
  ASSERT_EQ(leaves.size(), 4u);
  // A second, newer copy of the root elsewhere on the device: the newest comes first.
  refs_noderec newer = all[size_t(rootnode)];
  newer.info.seq += 5;
  newer.devpos = int64_t(image.size());
  all.push_back(newer);
  // One leaf left out: it is read outside the list.
  const int64_t outside = leaves[2];
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const refs_noderec& r) {
                             return r.info.tableid == 0x702 && r.info.self == outside;
                           }),
            all.end());
  rootnode = int32_t(std::find_if(all.begin(), all.end(), [&](const refs_noderec& r) {
                       return r.info.tableid == 0x702 && r.info.self == many;
                     }) - all.begin());
  m.foundnodes = &all;
  for (int32_t n = 0; size_t(n) < all.size(); n++) m.fragsel.push_back({n, true});
  m.preparenodes();
  ASSERT_TRUE(m.nodesprepared);
  expectorders(m);
  // The copy is not where the volume puts the page: not reliable, first of its table.
  const std::vector<int32_t>& other = m.nodelists[kRefsListOtherRoots];
  const auto firstof = std::find_if(other.begin(), other.end(), [&](int32_t n) {
    return all[size_t(n)].info.tableid == 0x702;
  });
  ASSERT_NE(firstof, other.end());
  EXPECT_EQ(all[size_t(*firstof)].devpos, int64_t(image.size()));

  // A unique read: the node once, then 32774.
  const int64_t leaf = leaves[0];
  logerror e = kLeOk;
  EXPECT_TRUE(m.mktree_getnode(-1, true, e, {}, nullptr, false, false, true, leaf, 0x702));
  EXPECT_EQ(e, kLeOk);
  EXPECT_FALSE(m.mktree_getnode(-1, true, e, {}, nullptr, false, false, true, leaf, 0x702));
  EXPECT_EQ(e, kLeDamaged);
  EXPECT_TRUE(m.mktree_getnode(-1, true, e, {}, nullptr, false, false, false, leaf, 0x702));
  // A page outside the list: recorded once as an added node.
  EXPECT_TRUE(m.mktree_getnode(-1, true, e, {}, nullptr, false, false, true, outside, 0x702));
  ASSERT_EQ(m.nodelists[kRefsListAdded].size(), 1u);
  EXPECT_FALSE(m.mktree_getnode(-1, true, e, {}, nullptr, false, false, true, outside, 0x702));
  EXPECT_EQ(e, kLeDamaged);
  EXPECT_EQ(m.nodelists[kRefsListAdded].size(), 1u);
  int64_t page, devofs;
  m.refsvolume_fparams2pageofs(kRefsKindAddedNode, 0, page, devofs);
  EXPECT_EQ(page, outside);
  EXPECT_EQ(devofs, -1);
  m.refsvolume_fparams2pageofs(kRefsKindFoundNode | kRefsLocNodeEntry, uint32_t(rootnode), page,
                               devofs);
  EXPECT_EQ(page, many);
  EXPECT_EQ(devofs, all[size_t(rootnode)].devpos);
  m.refsvolume_fparams2pageofs(kRefsKindFoundNode, uint32_t(all.size()), page, devofs);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(devofs, -1);

  // Tables up to 34 only: nothing in any array.
  std::vector<refs_noderec> system;
  for (const refs_noderec& r : all)
    if (r.info.tableid <= 34) system.push_back(r);
  ASSERT_FALSE(system.empty());
  m.ClearDirsTree(false, false);
  EXPECT_FALSE(m.nodesprepared);
  m.foundnodes = &system;
  m.preparenodes();
  EXPECT_TRUE(m.nodesprepared);
  for (const auto& l : m.nodelists) EXPECT_TRUE(l.empty());
  m.ClearDirsTree(false, false);
  m.foundnodes = nullptr;
  m.fragsel.clear();
}

// A tree built in one piece with technical records: the directory's entries and one node entry
// per page that made it, named after the page.
TEST(RefsNodeLists, TechnicalRecords) {
  REFS_IMAGES_OR_SKIP(dir);
  const std::vector<uint8_t> image = test::readfile(dir + "/refs-v1.img");
  std::vector<refs_noderec> all = foundnodes(image);
  managed g(dir + "/refs-v1.img");
  ASSERT_TRUE(g.m);
  trefs_volumemanager& m = *g.m;
  m.setloadingenabled(false);
  m.reconopts |= 4;
  m.foundnodes = &all;
  for (int32_t n = 0; size_t(n) < all.size(); n++) m.fragsel.push_back({n, true});
  m.preparenodes();
  int32_t d;
  {
    treelock lock(&m);
    d = m.InsDirId(0x702, 0, 0, tname(u"many", 4));
  }
  ASSERT_GE(d, 0);
  refs_btrvcbands t;
  refsvol_translator(m.vol()->st, t, {});
  logerror e = kLeOk;
  ASSERT_TRUE(m.refsvolume_processdir(t, d, e, rootpage(g, 0x702), 0x702, {}));
  EXPECT_EQ(e, kLeOk);
  int32_t files = 0;
  std::vector<std::u16string> nodes;
  for (int32_t i = 0;; i++) {
    refs_frec rec;
    int32_t err;
    {
      treelock lock(&m);
      if (!m.lists[size_t(d)].files || size_t(i) >= m.lists[size_t(d)].files->items.size()) break;
    }
    ASSERT_TRUE(m.PrepareFileDrawRec({d, i}, &rec, nullptr, 0, err)) << i;
    if (rec.nodeentry) {
      nodes.push_back(rec.name);
      EXPECT_EQ(rec.row, -1);
    } else {
      files++;
    }
  }
  EXPECT_EQ(files, 90);
  ASSERT_EQ(nodes.size(), 5u);  // the root and its four leaves
  char16_t want[32];
  FmtArgs a;
  a.I(rootpage(g, 0x702));
  FormatStrW(want, u"Node-0x%Ix", &a, 31);
  EXPECT_NE(std::find(nodes.begin(), nodes.end(), std::u16string(want)), nodes.end());
  EXPECT_EQ(m.nodecounters[0], 1);  // the root, through the roots' array
  EXPECT_EQ(m.nodecounters[1], 4);  // the leaves
  // Loading again meets every node already used: nothing new enters.
  auto entries = [&] {
    treelock lock(&m);
    return m.lists[size_t(d)].files ? m.lists[size_t(d)].files->items.size() : 0;
  };
  const size_t before = entries();
  logerror e2 = kLeOk;
  m.refsvolume_processdir(t, d, e2, rootpage(g, 0x702), 0x702, {});
  EXPECT_EQ(entries(), before);
  m.ClearDirsTree(false, false);
  m.foundnodes = nullptr;
}

// Scan answers faked: where a complete ReFS scan found no node, a page is not read unless the
// caller insists (first flag).
class scanned : public volscan {
 public:
  bool hasscancontext(device*) override { return true; }
  bool devscan_rangecompleted(device*, uint32_t modules, int64_t start, int64_t end) override {
    asked++;
    mask = modules;
    range = end - start;
    return true;
  }
  int asked = 0;
  uint32_t mask = 0;
  int64_t range = 0;
};

TEST(RefsNodeLists, CompletelyScannedRangeIsNotRead) {
  REFS_IMAGES_OR_SKIP(dir);
  managed g(dir + "/refs-v1.img");
  ASSERT_TRUE(g.m);
  scanned s;
  volscan* before = volscan_install(&s);
  const int64_t page = rootpage(g, 0x702);
  logerror e = kLeOk;
  EXPECT_FALSE(g.m->mktree_getnode(-1, false, e, {}, nullptr, false, true, true, page, 0x702));
  EXPECT_EQ(e, kLeNoData);
  EXPECT_EQ(s.mask, 1u << 7);
  EXPECT_EQ(s.range, 16384);
  EXPECT_TRUE(g.m->mktree_getnode(-1, true, e, {}, nullptr, false, true, true, page, 0x702));
  EXPECT_EQ(s.asked, 1);
  volscan_install(before);
}

// Self information: a system directory naming the root lands under "$MetaData"; parents that
// would close a cycle are not taken.
TEST(RefsSelfInfo, SystemDirectoryAndCycles) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest mf = test::readrefsmanifest(dir);
  managed g(dir + "/refs-v3-4k.img");
  ASSERT_TRUE(g.m);
  trefs_volumemanager& m = *g.m;
  m.setloadingenabled(false);
  ASSERT_FALSE(mf.sysdirs.empty());
  const int64_t sysid = mf.sysdirs[0].objid;
  int32_t d;
  {
    treelock lock(&m);
    d = m.InsDirId(int32_t(sysid), 0, 0, tname());
  }
  refs_btrvcbands t;
  refsvol_translator(m.vol()->st, t, {});
  logerror e = kLeOk;
  ASSERT_TRUE(m.refsvolume_processdir(t, d, e, rootpage(g, sysid), sysid, {}));
  EXPECT_EQ(parentdir(m, d), kDirMetadata);
  char16_t name[kTreeNameMax + 1];
  m.GetDirName(d, name, kTreeNameMax);
  EXPECT_EQ(test::utf8of(name), mf.sysdirs[0].path);

  // Self information of a version-3 volume: parent at +8, name length at +0x48, name at +0x52.
  auto selfinfo = [](int64_t parent, const std::u16string& n) {
    std::vector<uint8_t> b(0x52 + 2 * n.size() + 8);
    for (int i = 0; i < 8; i++) b[size_t(8 + i)] = uint8_t(uint64_t(parent) >> (8 * i));
    b[0x48] = uint8_t(n.size());
    for (size_t i = 0; i < n.size(); i++) b[0x52 + 2 * i] = uint8_t(n[i]);
    return b;
  };
  int32_t a, b;
  {
    treelock lock(&m);
    a = m.InsDirId(0x801, 0, 0, tname());
    b = m.InsDirId(0x802, 0, 0, tname());
  }
  m.ondirselfinfo(a, selfinfo(0x801, u"self"));  // itself
  EXPECT_EQ(parentdir(m, a), -1);
  m.ondirselfinfo(a, selfinfo(0x802, u"a"));  // a under b
  EXPECT_EQ(parentdir(m, a), b);
  m.ondirselfinfo(b, selfinfo(0x801, u"b"));  // b under a: a cycle
  EXPECT_EQ(parentdir(m, b), -1);
  m.GetDirName(b, name, kTreeNameMax);
  EXPECT_EQ(std::u16string(name), u"b");
}

// Names holding "/", NUL or "..", and names over 255 characters, recovered: every output lies
// inside the destination with a name the folder can hold, and reads as the manifest says.
TEST(RefsManager, OddNamesRecoverUnderSafeNames) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest mf = test::readrefsmanifest(dir);
  managed g(dir + "/refs-v1.img");
  ASSERT_TRUE(g.m);
  hostile::tempfolder out(hostile::scratchparent());
  ASSERT_FALSE(out.path.empty());
  const hostile::outcome o =
      hostile::recover(g.dev.get(), *g.m, kRmClasses, out.path, {64 << 20, 256 << 20, 60000});
  ASSERT_TRUE(o.withinbudget());
  std::multiset<std::string> want, got;
  for (const auto& f : mf.oddfiles)
    if (f.image == "refs-v1.img") want.insert(f.sha256);
  const std::filesystem::path odd = std::filesystem::path(out.path) / "odd";
  ASSERT_TRUE(std::filesystem::is_directory(odd));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(odd)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name, "..");
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(entry.path().parent_path(), odd) << name;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    test::sha256 h;
    h.update(data.data(), data.size());
    got.insert(h.hex());
  }
  EXPECT_EQ(got, want);
}

// Page offsets and reliability of found nodes, on the real superblock samples and on nodes of
// both generations.
TEST(RefsNodeInfo, PageOffsetAndReliability) {
  const std::vector<uint8_t> sb3 = test::readfile(std::string(VORN_TEST_FIXTURES) + "/refs/superblock.2");
  refs_noderec sb;
  int32_t count;
  ASSERT_TRUE(refs_processnodepageex(sb.info, sb3, count, nullptr));
  EXPECT_EQ(sb.info.kind, kRefsKindSuperblock);
  bool valid;
  EXPECT_EQ(refs_nodeinfo_pageofs(sb.info, valid), 30 * 4096);
  EXPECT_TRUE(valid);
  struct cas {
    const char* what;
    uint8_t flags, kind;
    int64_t tableid, self;
    int64_t ofs;
    bool valid;
  } cases[] = {
      {"v1 leaf", 0, kRefsKindLeaf, 0x600, 100, 100 * 16384, true},
      {"v3 4k, table 11", kRefsInfoV3, kRefsKindSystemTable, 11, 77, 77 * 4096, true},
      {"v3 4k, virtual page", kRefsInfoV3, kRefsKindLeaf, 0x600, 0x40000, 0, false},
      {"v3 4k, device cluster bit", kRefsInfoV3, kRefsKindLeaf, 0x600, 0x4000 | 5,
       (0x4000 | 5) * 4096, true},
      {"v3 4k, low page", kRefsInfoV3, kRefsKindLeaf, 0x600, 0x7FFF, 0x7FFF * 4096, true},
      {"v3 64k, virtual page", kRefsInfoV3 | kRefsInfoOnePiece, kRefsKindLeaf, 0x600, 0x1000,
       0, false},
      {"v3 64k, checkpoint", kRefsInfoV3 | kRefsInfoOnePiece, kRefsKindCheckpoint, 0, 0x1000,
       0x1000 * 65536, true},
      {"v1, overflowing page", 0, kRefsKindLeaf, 0x600, INT64_MAX / 1000, 0, false},
  };
  for (const cas& c : cases) {
    refs_nodeinfo i;
    i.flags = c.flags;
    i.kind = c.kind;
    i.tableid = c.tableid;
    i.self = c.self;
    EXPECT_EQ(refs_nodeinfo_pageofs(i, valid), c.ofs) << c.what;
    EXPECT_EQ(valid, c.valid) << c.what;
  }
  refs_initparams v1;
  v1.volstart = 1 << 20;
  refs_noderec n;
  n.info.self = 10;
  n.devpos = v1.volstart + 10 * 16384;
  EXPECT_TRUE(refs_nodeinfo_pageisreliable(v1, n));
  n.devpos += 512;
  EXPECT_FALSE(refs_nodeinfo_pageisreliable(v1, n));
  refs_initparams v3;
  v3.v3 = 1;
  v3.unit = 4096;
  v3.volsig = 0x1234;
  n.info.flags = kRefsInfoV3;
  n.info.kind = kRefsKindLeaf;
  n.info.volsig = 0x1234;
  EXPECT_TRUE(refs_nodeinfo_pageisreliable(v3, n));
  n.info.flags |= kRefsInfoOnePiece;  // a 64 KiB page on 4 KiB clusters
  EXPECT_FALSE(refs_nodeinfo_pageisreliable(v3, n));
  n.info.kind = kRefsKindSuperblock;  // fits either geometry
  EXPECT_TRUE(refs_nodeinfo_pageisreliable(v3, n));
  n.info.volsig = 1;
  EXPECT_FALSE(refs_nodeinfo_pageisreliable(v3, n));
}

}  // namespace
}  // namespace vorn
namespace vorn {
namespace {

using test::managed;

// The find API with its filters: size 0..0 finds only empty files, a minimum without a maximum
// has no upper bound, a name mask; a found file opens from its row; an item whose row has gone
// is reported skipped as not prepared.
TEST(RefsFind, FiltersOpenAndSkipped) {
  REFS_IMAGES_OR_SKIP(dir);
  managed g(dir + "/refs-v3-4k.img");
  ASSERT_TRUE(g.m);
  trefs_volumemanager& m = *g.m;
  ASSERT_TRUE(g.load(kDirFsRoot));
  std::map<std::string, int64_t> opened;
  auto names = [&](rcvparams& p) {
    std::set<std::string> out;
    enumdirrec e;
    if (!m.enumdirfilesfirst(kDirFsRoot, true, e)) return out;
    finddata fd;
    for (findhandle* h = m.FindFirstFileStart(kDirFsRoot, &p, 0, e, &fd); h;) {
      if (!(fd.attributes & kAttrDirectory)) {
        const std::string name = test::utf8of(std::u16string(fd.name, size_t(fd.namelen)).c_str());
        out.insert(name);
        drvdata dd;
        FId id;
        if (m.FindFile2Object(h, &dd, 0, id) && dd.object) opened[name] = dd.object->size;
        _clear_drive_object(dd);
      }
      if (!m.FindNextFile(h, &fd)) {
        m.FindClose(h);
        break;
      }
    }
    return out;
  };
  rcvparams p;
  p.rmask = kRmClasses;
  p.sizeon = 1;
  EXPECT_EQ(names(p), (std::set<std::string>{"empty.txt"}));
  p.sizemin = 4096;
  const std::set<std::string> big = names(p);
  EXPECT_TRUE(big.count("frag.bin"));
  EXPECT_TRUE(big.count("table.bin"));
  EXPECT_FALSE(big.count("hello.txt"));
  p.sizeon = 0;
  char16_t mask[] = u"*.txt;";
  p.namemask = mask;
  const std::set<std::string> txt = names(p);
  EXPECT_TRUE(txt.count("hello.txt"));
  EXPECT_FALSE(txt.count("frag.bin"));
  EXPECT_EQ(opened["hello.txt"], 11);
  EXPECT_EQ(opened["frag.bin"], 12 * 4096 - 123);
  // A row index that names no file row: skipped, not prepared.
  static std::vector<bool> failed;
  failed.clear();
  p.namemask = nullptr;
  p.onskip = [](rcvparams*, FId, bool f, bool) { failed.push_back(f); };
  {
    treelock lock(&m);
    auto& items = m.lists[kDirFsRoot].files->items;
    items[0].flags = (items[0].flags & ~kRefsRowMask) | kRefsRowMask;
  }
  names(p);
  EXPECT_NE(std::find(failed.begin(), failed.end(), true), failed.end());
}

}  // namespace
}  // namespace vorn
