// The ReFS volume manager on the generated images: the tree it loads directory by directory
// equals the manifest (names, sizes, kinds), every file opened through its record reads as the
// manifest says, list texts and records, the structures' objects and the geometry slots.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "foundation/bytes.h"
#include "refsman_support.h"
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsdrv_values.h"
#include "unixfs/refsvolman.h"
#include "volumes/drvdata.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

using test::managed;
using test::hexname;
using test::shownodd;
using test::utf8of;

TEST(RefsManager, TreeAndFilesAreTheManifests) {
  REFS_IMAGES_OR_SKIP(dir);
  const test::refsmanifest mf = test::readrefsmanifest(dir);
  for (const auto& v : mf.vols) {
    SCOPED_TRACE(v.image);
    managed g(dir + "/" + v.image);
    ASSERT_TRUE(g.m);
    std::set<std::string> want, got;
    for (const auto& d : mf.dirs)
      if (d.image == v.image) want.insert("d " + d.path);
    std::map<std::string, const test::refsmanifest::file*> files;
    for (const auto& f : mf.files)
      if (f.image == v.image) {
        want.insert("f " + f.path);
        files[f.path] = &f;
      }
    // Names holding "/", NUL or "..", and names cut at 255 characters.
    for (const auto& f : mf.oddfiles)
      if (f.image == v.image) {
        want.insert("f " + shownodd(f.path));
        files[shownodd(f.path)] = &f;
      }
    std::vector<int32_t> todo{kDirFsRoot};
    std::set<int32_t> seen;
    while (!todo.empty()) {
      const int32_t d = todo.back();
      todo.pop_back();
      if (!seen.insert(d).second) continue;
      ASSERT_TRUE(g.load(d)) << d;
      const std::string path = g.dirpath(d);
      if (d != kDirFsRoot) {
        got.insert("d " + path);
        // A directory's record takes its attributes and times from its row in the parent.
        refs_frec rec;
        int32_t err;
        ASSERT_TRUE(g.m->PrepareFileDrawRec({d, kFIdDir}, &rec, nullptr, 0, err));
        EXPECT_EQ(rec.attributes, 0x10u) << path;
        EXPECT_EQ(rec.modified, (1700000000 + 11644473600LL) * 10000000 + 10000000) << path;
      }
      std::vector<int32_t> subs;
      int32_t nfiles = 0;
      {
        treelock lock(g.m.get());
        if (const auto& s = g.m->lists[size_t(d)].subdirs)
          for (int32_t e : *s) subs.push_back(int32_t(uint32_t(e) & kSubdirMask));
        if (const auto& l = g.m->lists[size_t(d)].files) nfiles = int32_t(l->items.size());
      }
      todo.insert(todo.end(), subs.begin(), subs.end());
      for (int32_t e = 0; e < nfiles; e++) {
        refs_frec rec;
        int32_t err;
        ASSERT_TRUE(g.m->PrepareFileDrawRec({d, e}, &rec, nullptr, 0, err));
        const std::string fp =
            path + "/" + (path == "/odd" ? hexname(rec.name) : utf8of(rec.name));
        got.insert("f " + fp);
        auto it = files.find(fp);
        if (it == files.end()) continue;
        EXPECT_EQ(rec.size, it->second->size) << fp;
        // Archive, and sparse for the file with holes.
        EXPECT_EQ(rec.attributes, fp == "/sparse.bin" ? 0x220u : 0x20u) << fp;
        EXPECT_FALSE(rec.flags & kFxDamaged) << fp;
        EXPECT_NE(rec.mtime, 0) << fp;
        char16_t text[64];
        g.m->GetListItemSzText(rec, 0, 3, text, 63);
        EXPECT_NE(std::u16string(text), u"") << fp;
        drvdata dd;
        ASSERT_TRUE(g.m->FileFId2Object({d, e}, nullptr, nullptr, &dd, 0, nullptr)) << fp;
        auto* o = dynamic_cast<refs_object*>(dd.object);
        ASSERT_NE(o, nullptr);
        logerror status;
        EXPECT_EQ(test::refsdigest(*g.m->vol(), *o, status), it->second->sha256) << fp;
        _clear_drive_object(dd);
      }
    }
    EXPECT_EQ(got, want);
    // A directory's record: its object id in column 3.
    refs_frec rec;
    int32_t err;
    ASSERT_TRUE(g.m->PrepareFileDrawRec({kDirFsRoot, kFIdDir}, &rec, nullptr, 0, err));
    char16_t text[64];
    g.m->GetListItemSzText(rec, 0, 3, text, 63);
    EXPECT_EQ(std::u16string(text), u"0x600");
  }
}

TEST(RefsManager, ObjectsAndGeometry) {
  REFS_IMAGES_OR_SKIP(dir);
  managed g(dir + "/refs-v3-4k.img");
  ASSERT_TRUE(g.m);
  trefs_volumemanager& m = *g.m;
  const refs_initparams& p = m.vol()->st.params;
  EXPECT_EQ(m.getmaxcluster(), p.sectors * 512 / 4096 - 1);
  char16_t t[64];
  EXPECT_EQ(m.devSectorTitle(t, 63, 5, 3 * 4096 + 1), 40);
  EXPECT_EQ(std::u16string(t), u"cluster:0x3" + std::u16string(11, u' ') + u"  rec:5" +
                                   std::u16string(11, u' '));
  EXPECT_EQ(m.devSectorTitle(t, 63, 5, -1), 0);
  volpartinfo info;
  ASSERT_TRUE(m.GetPartitionInfo(&info));
  EXPECT_EQ(info.fsystem, 7u);
  EXPECT_EQ(info.paramssize, sizeof(refs_initparams));
  drvdata dd;
  EXPECT_FALSE(m.PageObjectEx(dd, 0, -1, 0, 0x600));
  ASSERT_TRUE(m.RootObject(dd));
  EXPECT_EQ(dd.viewkind, 150u);
  ASSERT_TRUE(m.SuperBlockObject(dd, false));
  EXPECT_EQ(dd.currec, 30);
  EXPECT_EQ(dd.viewkind, 147u);
  ASSERT_TRUE(m.SuperBlockObject(dd, true));
  EXPECT_EQ(dd.currec, m.getmaxcluster() - 1);
  ASSERT_TRUE(m.MainFSNodeObject(dd, false));
  // A page found away from where the geometry puts it: one record there.
  ASSERT_TRUE(m.PageObjectEx(dd, 8, 12345 * 512, 7, 0x600));
  ASSERT_NE(dd.object, nullptr);
  EXPECT_EQ(dd.object->records, 1);
  EXPECT_EQ(dd.object->start, 12345 * 512);
  EXPECT_EQ(dd.object->recsize, 16384u);
  _clear_drive_object(dd);
  uint32_t kind, ref;
  EXPECT_FALSE(refsvolume_page2fparams(kind, ref, int64_t(1) << 56));
  ASSERT_TRUE(refsvolume_page2fparams(kind, ref, (int64_t(1) << 56) - 1));
  EXPECT_EQ(kind, 0xFFFFFFu);
  EXPECT_EQ(ref, 0xFFFFFFFFu);
}

TEST(RefsOpenParams, RepairWithoutTheDialog) {
  struct cas {
    bool v3;
    uint32_t sector, cluster, node;
    uint32_t wantcluster, wantnode;
    bool validbefore;
  } cases[] = {
      {true, 512, 3000, 16384, 4096, 16384, false},
      {false, 512, 3000, 16384, 16384, 16384, false},
      {true, 512, 4096, 65536, 4096, 16384, false},  // more than four clusters
      {true, 512, 65536, 65536, 65536, 65536, true},
      {true, 512, 4096, 16384, 4096, 16384, true},
  };
  for (const cas& c : cases) {
    refs_initparams p;
    p.v3 = c.v3;
    p.sectorsize = c.sector;
    p.unit = c.cluster;
    p.pagesize = c.node;
    EXPECT_EQ(refs_params_valid(p), c.validbefore) << c.cluster << " " << c.node;
    refs_params_repair(p);
    EXPECT_TRUE(refs_params_valid(p));
    EXPECT_EQ(p.unit, c.wantcluster);
    EXPECT_EQ(p.pagesize, c.wantnode);
  }
  trefsdrv drv;
  EXPECT_EQ(drv.scan_module_id(), 7);
}

}  // namespace
}  // namespace vorn
namespace vorn {
namespace {

using test::managed;

// Menu commands: the backup superblock, the tables, an item's entry page with the cursor on its
// row, and the go-to question (none installed: nothing shown).
TEST(RefsManager, Commands) {
  REFS_IMAGES_OR_SKIP(dir);
  managed g(dir + "/refs-v1.img");
  ASSERT_TRUE(g.m);
  trefs_volumemanager& m = *g.m;
  m.NewObject(kCmdRefsBootCopy);
  EXPECT_EQ(g.dd.viewkind, 147u);
  EXPECT_EQ(g.dd.currec, m.getmaxcluster() - 1);
  m.NewObject(kCmdRefsRootDir);
  EXPECT_EQ(g.dd.viewkind, 149u);
  const int64_t rootrec = g.dd.currec;
  m.NewObject(kCmdRefsObjects);
  EXPECT_NE(g.dd.currec, rootrec);
  const int64_t id = 0x600;
  m.newobjectparam = reinterpret_cast<intptr_t>(&id);
  m.NewObject(kCmdRefsObjectTable);
  EXPECT_EQ(g.dd.currec, rootrec);
  m.newobjectparam = 0;
  g.dd.currec = 5;
  m.NewObject(kCmdRefsGotoFile);  // no question installed: unchanged
  EXPECT_EQ(g.dd.currec, 5);
  // The entry of the root's first file: its page with the cursor on its row.
  ASSERT_TRUE(g.load(kDirFsRoot));
  ASSERT_TRUE(m.FileFId2EntryObject({kDirFsRoot, 0}, 0));
  EXPECT_EQ(g.dd.currec, rootrec);
  EXPECT_GT(g.dd.recofs, 48u);
  EXPECT_LT(g.dd.recofs, 16384u);
  // An empty file opened without the entry flag shows the node page that holds its row; a
  // file with data shows the file.
  int32_t empty = -1, hello = -1;
  for (int32_t e = 0; e < 16; e++) {
    refs_frec rec;
    int32_t err;
    if (!m.PrepareFileDrawRec({kDirFsRoot, e}, &rec, nullptr, 0, err)) break;
    if (std::u16string(rec.name) == u"empty.txt") empty = e;
    if (std::u16string(rec.name) == u"hello.txt") hello = e;
  }
  ASSERT_GE(empty, 0);
  ASSERT_GE(hello, 0);
  ASSERT_TRUE(m.OpenObjectOnFile(nullptr, {kDirFsRoot, empty}, false));
  EXPECT_EQ(g.dd.viewkind, 149u);
  EXPECT_EQ(g.dd.currec, rootrec);
  ASSERT_TRUE(m.OpenObjectOnFile(nullptr, {kDirFsRoot, hello}, false));
  ASSERT_NE(dynamic_cast<refs_object*>(g.dd.object), nullptr);
  EXPECT_EQ(g.dd.object->size, 11);
  // The linked object of an item: its file and its path.
  drvdata link;
  char16_t path[300] = {};
  int32_t width = 299;
  ASSERT_TRUE(m.FileFId2LinkObject({kDirFsRoot, hello}, path, width, link, 0));
  ASSERT_NE(link.object, nullptr);
  EXPECT_EQ(link.object->size, 11);
  const std::u16string p16(path);
  EXPECT_EQ(p16.substr(p16.size() - 9), u"hello.txt");
  _clear_drive_object(link);
}

}  // namespace
}  // namespace vorn
namespace vorn {
namespace {

// The dialog's values: the start in LBA or in bytes, the band shift from clusters per band, a
// mirror chosen with no page gives no copy, overflowing sizes are refused.
TEST(RefsOpenParams, DialogValues) {
  refs_initparams p;
  p.v3 = 1;
  p.sectorsize = 512;
  p.unit = 4096;
  p.pagesize = 16384;
  p.volstart = 2048 * 512;
  p.bandshift = 9;
  p.objpages[0] = 0x40;
  p.objchoice = 0;
  refs_dlgvalues v = refs_dlg_values(p, 512);
  EXPECT_EQ(v.start, 2048);
  EXPECT_EQ(v.startunit, 0u);
  EXPECT_EQ(v.bandclusters, 512u);
  p.volstart = 1000;
  v = refs_dlg_values(p, 512);
  EXPECT_EQ(v.start, 1000);
  EXPECT_EQ(v.startunit, 1u);  // not a multiple of the sector size: bytes
  v.bandclusters = 0;
  v.objusemirror = 1;  // the mirror's page is 0: no copy
  v.start = 7;
  v.startunit = 0;
  ASSERT_TRUE(refs_dlg_apply(v, p, 512));
  EXPECT_EQ(p.bandshift, 0);
  EXPECT_EQ(p.objchoice, -1);
  EXPECT_EQ(p.volstart, 7 * 512);
  v.start = INT64_MAX / 256;  // × 512 overflows
  EXPECT_FALSE(refs_dlg_apply(v, p, 512));
  EXPECT_EQ(p.volstart, 7 * 512);
  v.start = 0;
  v.sectors = INT64_MAX / 2;
  EXPECT_FALSE(refs_dlg_apply(v, p, 512));
}

}  // namespace
}  // namespace vorn
namespace vorn {
namespace {

using test::managed;

// A table whose root has root type 0 and an id below 0x600 is refused; "$MetaData" is only
// marked loaded; a leaf of a directory that cannot be read leaves the others loaded and the
// directory marked damaged.
TEST(RefsManager, DirectoryFaults) {
  REFS_IMAGES_OR_SKIP(dir);
  std::vector<uint8_t> image = test::readfile(dir + "/refs-v1.img");
  ASSERT_FALSE(image.empty());
  // The "many" directory's table: its root and four leaves; the second leaf is made unreadable.
  int64_t leaf = -1;
  {
    managed g(dir + "/refs-v1.img");
    ASSERT_TRUE(g.m);
    refs_btrvcbands t;
    refsvol_translator(g.m->vol()->st, t, {});
    logerror e = kLeOk;
    EXPECT_FALSE(g.m->refsvolume_processdir(
        t, kDirFsRoot, e, refs_findpage_by_dirid(g.m->vol()->st, e, 0x500, {}), 0x500, {}));
    EXPECT_EQ(e, kLeNoData);
    const int64_t many = refs_findpage_by_dirid(g.m->vol()->st, e, 0x702, {});
    int64_t devofs = -1;
    refs_nodeptr root = refsvol_getnode(g.m->vol()->st, nullptr, devofs, e, {}, false, many, 0x702);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->keycount, 4);
    leaf = refs_nodeentry_subnodepage(refs_node_getentry(*root, 1));
    ASSERT_GT(leaf, 0);
  }
  const uint64_t first = uint64_t(leaf) * 16384 / 512;
  managed g(test::memorydevice(image, {{devfault::eio, first, first + 31}}));
  ASSERT_TRUE(g.m);
  ASSERT_TRUE(g.load(kDirMetadata));
  EXPECT_TRUE(g.m->IsDirLoaded(kDirMetadata));
  ASSERT_TRUE(g.load(kDirFsRoot));
  const int32_t many = [&] {
    treelock lock(g.m.get());
    for (int32_t e : *g.m->lists[kDirFsRoot].subdirs) {
      const int32_t d = int32_t(uint32_t(e) & kSubdirMask);
      if (g.m->dirs[size_t(d)].fsid == 0x702) return d;
    }
    return -1;
  }();
  ASSERT_GE(many, 0);
  g.load(many);
  treelock lock(g.m.get());
  ASSERT_TRUE(g.m->lists[size_t(many)].files);
  EXPECT_EQ(g.m->lists[size_t(many)].files->items.size(), 90u - 24u);
  EXPECT_TRUE(g.m->dparams[size_t(many)].status & kDirDamaged);
}

// A file row whose standard information gives another size than its data attribute: listed as
// damaged and read as damaged, never as good. The undamaged volumes list no damaged file.
TEST(RefsManager, RowSizesThatDisagreeAreDamaged) {
  REFS_IMAGES_OR_SKIP(dir);
  for (const char* name : {"refs-v1.img", "refs-v3-4k.img"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> image = test::readfile(dir + "/" + name);
    ASSERT_FALSE(image.empty());
    // The "many" directory's files of a volume: their ids, the file of the given name's too.
    auto files = [](managed& g, const char16_t* want, FId& found) {
      found = FId{-1, -1};
      std::vector<FId> out;
      if (!g.load(kDirFsRoot)) return out;
      int32_t many = -1;
      {
        treelock lock(g.m.get());
        for (int32_t e : *g.m->lists[kDirFsRoot].subdirs) {
          const int32_t d = int32_t(uint32_t(e) & kSubdirMask);
          if (g.m->dirs[size_t(d)].fsid == 0x702) many = d;
        }
      }
      if (many < 0 || !g.load(many)) return out;
      treelock lock(g.m.get());
      for (int32_t e = 0; e < int32_t(g.m->lists[size_t(many)].files->items.size()); e++) {
        out.push_back(FId{many, e});
        refs_frec rec;
        logerror err;
        if (g.m->PrepareFileRecEx(out.back(), nullptr, rec, nullptr, {}, nullptr, err) &&
            std::u16string(rec.name) == want)
          found = out.back();
      }
      return out;
    };
    size_t at = 0;
    {
      managed g(dir + "/" + name);
      ASSERT_TRUE(g.m);
      FId id;
      for (const FId& f : files(g, u"file069.dat", id)) {
        refs_frec rec;
        logerror err;
        ASSERT_TRUE(g.m->PrepareFileRecEx(f, nullptr, rec, nullptr, {}, nullptr, err));
        EXPECT_FALSE(rec.flags & kFxDamaged) << utf8of(rec.name);
      }
      ASSERT_GE(id.dir, 0);
      refs_frec rec;
      refs_nodeptr node;
      logerror err;
      ASSERT_TRUE(g.m->PrepareFileRecEx(id, nullptr, rec, nullptr, {}, &node, err));
      ASSERT_TRUE(node);
      const bool v3 = g.m->vol()->st.params.v3;
      const std::span<const uint8_t> info =
          refs_dirfullentry_stdinfo(v3, refs_node_getentry(*node, rec.row), true);
      ASSERT_FALSE(info.empty());
      ASSERT_EQ(refs_stdinfo_filesize(v3, info), 2603);
      const size_t inpage = size_t(info.data() - node->bytes.data()) + (v3 ? 0x30 : 0x40);
      at = size_t(node->devofs) + inpage;
      // The page is one piece on the device.
      ASSERT_EQ(std::memcmp(image.data() + at, node->bytes.data() + inpage, 8), 0);
    }
    image[at] ^= 0x01;  // 2603 becomes 2602
    managed g{test::memorydevice(image)};
    ASSERT_TRUE(g.m);
    FId id;
    files(g, u"file069.dat", id);
    ASSERT_GE(id.dir, 0);
    refs_frec rec;
    logerror err;
    ASSERT_TRUE(g.m->PrepareFileRecEx(id, nullptr, rec, nullptr, {}, nullptr, err));
    EXPECT_TRUE(rec.flags & kFxDamaged);
    drvdata dd;
    ASSERT_TRUE(g.m->FileFId2Object(id, nullptr, nullptr, &dd, 0, nullptr));
    uint8_t buf[512];
    uint32_t done = 0;
    EXPECT_EQ(read_disk_data(dd, sizeof buf, buf, 0, done, 0, 0), kLeDamaged);
    _clear_drive_object(dd);
  }
}

// A file of the root directory: its id, its record and the node holding its row.
struct rootfile {
  FId id{-1, -1};
  refs_frec rec;
  refs_nodeptr node;
};

rootfile findroot(managed& g, const char16_t* name) {
  rootfile out;
  if (!g.load(kDirFsRoot)) return out;
  int32_t count;
  {
    treelock lock(g.m.get());
    count = int32_t(g.m->lists[kDirFsRoot].files->items.size());
  }
  for (int32_t e = 0; e < count; e++) {
    logerror err;
    if (g.m->PrepareFileRecEx({kDirFsRoot, e}, nullptr, out.rec, nullptr, {}, &out.node, err) &&
        std::u16string(out.rec.name) == name) {
      out.id = {kDirFsRoot, e};
      return out;
    }
  }
  return rootfile{};
}

// The file's damage mark in the panel, and what a read of all of it returns.
void expectdamage(managed& g, const char16_t* name, bool damaged) {
  SCOPED_TRACE(utf8of(name));
  const rootfile f = findroot(g, name);
  ASSERT_GE(f.id.dir, 0);
  EXPECT_EQ((f.rec.flags & kFxDamaged) != 0, damaged);
  drvdata dd;
  ASSERT_TRUE(g.m->FileFId2Object(f.id, nullptr, nullptr, &dd, 0, nullptr));
  std::vector<uint8_t> buf(size_t(f.rec.size));
  uint32_t done = 0;
  EXPECT_EQ(read_disk_data(dd, uint32_t(buf.size()), buf.data(), 0, done, 0, 0),
            damaged ? kLeDamaged : kLeOk);
  _clear_drive_object(dd);
}

// Where table.bin's extent of file cluster 70 lies in its extent table: the row's offset in the
// image and the offset of its volume cluster (extent rows on 16 KiB units, compact reference
// rows on 4 KiB clusters).
bool tableextent(const std::vector<uint8_t>& image, bool compact, size_t& rowat, size_t& clat) {
  uint8_t want[16] = {};
  size_t skip;
  if (compact) {  // flags 0x40, value offset 24, file cluster, 0, length
    want[0] = 0x40, want[2] = 24, want[4] = 70, want[12] = 1;
    skip = 8;
  } else {  // file cluster, length, volume cluster, 0x08000000
    want[0] = 70, want[8] = 1;
    skip = 0;
  }
  int found = 0;
  for (size_t at = skip; at + 32 <= image.size(); at += 8)
    if (std::memcmp(image.data() + at, want, 16) == 0 &&
        (compact || bytes::le64(image, at + 24) == 0x08000000)) {
      rowat = at - skip;
      clat = compact ? rowat : at + 16;
      found++;
    }
  return found == 1;
}

TEST(RefsManager, ExtentsThatFailTheirChecksAreDamaged) {
  REFS_IMAGES_OR_SKIP(dir);
  for (const char* name : {"refs-v1.img", "refs-v3-4k.img"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> clean = test::readfile(dir + "/" + name);
    ASSERT_FALSE(clean.empty());
    int64_t rootpage = 0;
    {
      managed g(dir + "/" + name);
      ASSERT_TRUE(g.m);
      // Whole files in the row and in an extent table, and a sparse file with holes, are good.
      for (const char16_t* f : {u"hello.txt", u"frag.bin", u"table.bin", u"sparse.bin",
                                u"twolevel.txt"})
        expectdamage(g, f, false);
      const rootfile t = findroot(g, u"table.bin");
      ASSERT_TRUE(t.node);
      rootpage = t.node->page;
    }
    const bool compact = std::string(name) == "refs-v3-4k.img";
    size_t rowat = 0, clat = 0;
    ASSERT_TRUE(tableextent(clean, compact, rowat, clat));
    struct fault {
      const char* what;
      std::function<void(std::vector<uint8_t>&)> make;
    } faults[] = {
        // The sector of the extent table holding the row zeroed: the row no longer parses.
        {"row's sector zeroed", [&](auto& b) { std::memset(&b[rowat / 512 * 512], 0, 512); }},
        // The extent moved onto the page of the directory holding the file's row.
        {"extent on a directory page",
         [&](auto& b) { bytes::putle64(b, clat, uint64_t(rootpage)); }},
        // The row's file cluster moved on: a gap where the file is not sparse.
        {"extent moved on in the file",
         [&](auto& b) { b[compact ? rowat + 12 : rowat] = 200; }},
    };
    for (const fault& f : faults) {
      SCOPED_TRACE(f.what);
      std::vector<uint8_t> image = clean;
      f.make(image);
      managed g{test::memorydevice(image)};
      ASSERT_TRUE(g.m);
      expectdamage(g, u"table.bin", true);
      expectdamage(g, u"frag.bin", false);
    }
    // sparse.bin without its sparse attribute: its holes are gaps in its extents.
    std::vector<uint8_t> image = clean;
    {
      managed g(dir + "/" + name);
      ASSERT_TRUE(g.m);
      const rootfile s = findroot(g, u"sparse.bin");
      ASSERT_TRUE(s.node);
      const bool v3 = g.m->vol()->st.params.v3;
      const std::span<const uint8_t> info =
          refs_dirfullentry_stdinfo(v3, refs_node_getentry(*s.node, s.rec.row), true);
      ASSERT_FALSE(info.empty());
      const size_t at = size_t(s.node->devofs) + size_t(info.data() - s.node->bytes.data()) + 0x21;
      ASSERT_EQ(image[at] & 0x02, 0x02);
      image[at] &= uint8_t(~0x02);
    }
    managed g{test::memorydevice(image)};
    ASSERT_TRUE(g.m);
    expectdamage(g, u"sparse.bin", true);
  }
}

}  // namespace
}  // namespace vorn
namespace vorn {
namespace {

using test::managed;

// The row under the cursor of a version-1 node page: a file row opens the file, a subdirectory
// row its table; the same bytes found elsewhere on the device open the same way.
TEST(RefsManager, RowUnderTheCursor) {
  REFS_IMAGES_OR_SKIP(dir);
  const std::vector<uint8_t> image = test::readfile(dir + "/refs-v1.img");
  managed g(dir + "/refs-v1.img");
  ASSERT_TRUE(g.m);
  trefs_volumemanager& m = *g.m;
  logerror e = kLeOk;
  const int64_t root = refs_findpage_by_dirid(m.vol()->st, e, 0x600, {}),
                deep = refs_findpage_by_dirid(m.vol()->st, e, 0x701, {});
  int64_t devofs = -1;
  refs_nodeptr node = refsvol_getnode(m.vol()->st, nullptr, devofs, e, {}, false, root, 0x600);
  ASSERT_TRUE(node);
  uint32_t hello = 0, sub = 0;
  for (int32_t i = 0; i < node->keycount; i++) {
    const refs_row r = refs_node_getentry(*node, i);
    char16_t name[kFRecNameMax + 1];
    refs_entry_getname(r, name);
    int64_t id;
    if (std::u16string(name) == u"hello.txt") hello = r.offset + 8;
    if (refs_value_isdirentry(false, r, id) && id == 0x701) sub = r.offset + 8;
  }
  ASSERT_NE(hello, 0u);
  ASSERT_NE(sub, 0u);
  ASSERT_GE(devofs, 0);
  std::vector<uint8_t> page(image.begin() + devofs, image.begin() + devofs + 16384);
  for (int64_t at : {devofs, devofs + 512}) {  // where the volume puts it, and elsewhere
    SCOPED_TRACE(at);
    viewercursor c;
    c.data = page.data();
    c.size = uint32_t(page.size());
    c.position = at;
    c.offset = hello;
    ASSERT_TRUE(m.RootObject(g.dd));
    m.newobjectparam = reinterpret_cast<intptr_t>(&c);
    m.NewObject(kCmdRefsCursorRow);
    ASSERT_NE(dynamic_cast<refs_object*>(g.dd.object), nullptr);
    EXPECT_EQ(g.dd.object->size, 11);
    ASSERT_TRUE(m.RootObject(g.dd));
    c.offset = sub;
    m.NewObject(kCmdRefsCursorRow);
    EXPECT_EQ(g.dd.viewkind, 149u);
    EXPECT_EQ(g.dd.currec, deep);
    c.offset = 20;  // the page header: no row
    m.NewObject(kCmdRefsCursorRow);
    EXPECT_EQ(g.dd.currec, deep);
    m.newobjectparam = 0;
  }
}

}  // namespace
}  // namespace vorn
