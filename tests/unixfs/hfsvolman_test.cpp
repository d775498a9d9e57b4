// The HFS+ volume manager on the fixture images: the tree it loads folder by folder equals
// fls (names with ":" as fls shows them, CNIDs, kinds), the records agree with istat, recovery
// writes what tsk_recover writes and what the source tree held, "$MetaData" and "$NonameFiles",
// the objects of the volume's structures, list texts, the find API's filters, the resource fork
// as the next stream, "Go to File record", and damaged copies recovered within a budget.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "hfs_support.h"
#include "hostilehfs.h"
#include "sha256.h"
#include "unixfs/hfsdrv_open.h"
#include "unixfs/hfsvolman.h"
#include "volumes/dirtime.h"
#include "volumes/tfilepanelmodel.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

using namespace test;

// A name with its control characters as "_" (the tree keeps zero characters so; fls shows
// them as "^", which flsmap turns into "_").
std::string flsname(const char16_t* s, size_t n) {
  std::u16string x(s, n);
  for (char16_t& c : x) c = c < 0x20 ? u'_' : c;
  return utf8(x.data(), x.size());
}

struct flsitem {
  std::string kind, path;
};

// fls -r -p of the volume at start, by CNID, the "$" special files aside.
std::map<uint32_t, flsitem> flsmap(const hfsimage& img) {
  std::map<uint32_t, flsitem> out;
  for (const std::string& l : lines(capture("fls -r -p -f hfs -o " +
                                            std::to_string(img.start / 512) + " " +
                                            quote(img.path)))) {
    const size_t sp = l.find(' '), colon = l.find(":\t");
    if (sp == std::string::npos || colon == std::string::npos) continue;
    std::string path = l.substr(colon + 2);
    if (path[0] == '$') continue;
    std::string kind = l.substr(0, sp);
    if (kind == "l/l") kind = "r/r";
    for (char& c : path) c = c == '^' ? '_' : c;
    out[uint32_t(std::stoul(l.substr(sp + 1, colon - sp - 1)))] = {kind, path};
  }
  return out;
}

// The volume of an image with its manager, the roots inserted.
struct managed {
  ExtDevice dev;
  drvdata dd;
  std::unique_ptr<thfsvolumemanager> m;
  explicit managed(const hfsimage& img) : managed(readfile(img.path), img.start) {}
  managed(const std::vector<uint8_t>& bytes, int64_t start) {
    dev = memorydevice(bytes);
    if (!dev) return;
    auto vol = hostile::openhfs(dev.get(), start);
    if (!vol) return;
    m = std::make_unique<thfsvolumemanager>(std::move(vol), &dd);
    m->InsRoots(false);
  }
  ~managed() {
    m.reset();
    _clear_drive_object(dd);
  }
  bool load(int32_t d) {
    bool brk = false;
    const bool entered = !m->processing();
    if (entered) m->OnProcessingTree(true);
    const bool ok = m->LoadDir(d, true, brk);
    if (entered) m->OnProcessingTree(false);
    return ok && !brk;
  }
  void loadall() {
    std::vector<int32_t> todo = {kDirFsRoot};
    std::set<int32_t> seen;
    while (!todo.empty()) {
      const int32_t d = todo.back();
      todo.pop_back();
      if (!seen.insert(d).second) continue;
      if (!m->IsDirLoaded(d)) {
        ASSERT_TRUE(load(d)) << d;
      }
      treelock lock(m.get());
      if (const auto& s = m->lists[size_t(d)].subdirs)
        for (int32_t e : *s) todo.push_back(int32_t(uint32_t(e) & kSubdirMask));
      if (d == kDirFsRoot && m->lists[kDirMetadata].subdirs)
        for (int32_t e : *m->lists[kDirMetadata].subdirs)
          todo.push_back(int32_t(uint32_t(e) & kSubdirMask));
    }
  }
  // The path of a directory below the root folder; "$MetaData" stands for the root folder.
  std::string dirpath(int32_t d) {
    std::vector<std::string> parts;
    for (int n = 0; d != kDirFsRoot && d != kDirMetadata && m->validdir(d) && n < 1000; n++) {
      char16_t name[kTreeNameMax + 1];
      const int len = m->GetDirName(d, name, kTreeNameMax);
      parts.push_back(flsname(name, size_t(len)));
      d = m->dirs[size_t(d)].parent;
    }
    std::string p;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) p += (p.empty() ? "" : "/") + *it;
    return p;
  }
  struct item {
    FId id;
    std::string path;
    hfs_frec rec;
    finddata fd;
  };
  std::vector<item> items() {
    std::vector<item> out;
    for (int32_t d = kDirMetadata; d < m->dircount(); d++) {
      if (d > kDirMetadata && d < kReservedDirCount) continue;
      if (d > kDirFsRoot) {
        item i{{d, kFIdDir}, dirpath(d), {}, {}};
        logerror err;
        EXPECT_TRUE(m->PrepareFileRecEx(i.id, nullptr, i.rec, false, nullptr, &i.fd, 0, 0, err))
            << i.path;
        out.push_back(i);
      }
      const tfilelist* files = m->lists[size_t(d)].files.get();
      for (int32_t e = 0; files && e < int32_t(files->items.size()); e++) {
        item i{{d, e}, "", {}, {}};
        logerror err;
        EXPECT_TRUE(m->PrepareFileRecEx(i.id, nullptr, i.rec, false, nullptr, &i.fd, 0, 0, err));
        const std::string dp = dirpath(d);
        i.path = (dp.empty() ? "" : dp + "/") + flsname(i.rec.name, WideStrLen(i.rec.name, 255));
        out.push_back(i);
      }
    }
    return out;
  }
};

#define MANAGED_OR_FAIL(var, img) \
  managed var(img);               \
  ASSERT_TRUE(var.m) << (img).path

TEST(HfsManagerImages, TreeRecordsAndRecoveryAgreeWithTsk) {
  HFS_IMAGES_OR_SKIP(dir, "fls", "istat", "tsk_recover");
  for (const hfsimage& img : hfsimagelist(dir)) {
    SCOPED_TRACE(img.path);
    MANAGED_OR_FAIL(v, img);
    // Folders are created not loaded and read one by one when opened.
    EXPECT_FALSE(v.m->IsDirLoaded(kDirFsRoot));
    ASSERT_TRUE(v.load(kDirFsRoot));
    for (int32_t d = kReservedDirCount + 1; d < v.m->dircount(); d++)
      EXPECT_TRUE(v.m->dparams[size_t(d)].status & kDirNotLoaded) << d;
    v.loadall();

    std::map<uint32_t, flsitem> want = flsmap(img);
    std::map<uint32_t, flsitem> got;
    std::vector<managed::item> items = v.items();
    for (const managed::item& i : items) got[i.rec.cnid] = {i.id.isdir() ? "d/d" : "r/r", i.path};
    ASSERT_EQ(got.size(), want.size());
    for (auto& [cnid, e] : want) {
      ASSERT_TRUE(got.count(cnid)) << cnid << " " << e.path;
      EXPECT_EQ(got[cnid].path, e.path) << cnid;
      EXPECT_EQ(got[cnid].kind, e.kind) << cnid;
    }
    // A name stored with "/" is shown, named in objects and recovered with ":".
    for (const managed::item& i : items) {
      if (i.path.find(':') == std::string::npos || i.id.isdir()) continue;
      drvdata dd;
      ASSERT_TRUE(v.m->FileFId2Object(i.id, nullptr, nullptr, &dd, 0, nullptr));
      EXPECT_EQ(std::u16string(dynamic_cast<hfs_file*>(dd.object)->hname), u"na:me.txt");
      _clear_drive_object(dd);
    }
    // The records of a sample of files: owner, group, mode, size and the four dates as istat
    // shows them.
    int checked = 0;
    for (const managed::item& i : items) {
      if (i.id.isdir() || checked++ >= 6) continue;
      SCOPED_TRACE(i.path);
      const std::string st = capture("TZ=UTC istat -f hfs -o " + std::to_string(img.start / 512) +
                                     " " + quote(img.path) + " " + std::to_string(i.rec.cnid));
      auto field = [&](const std::string& name) {
        const size_t at = st.find("\n" + name);
        if (at == std::string::npos) return std::string();
        const size_t from = at + 1 + name.size(), end = st.find('\n', from);
        return st.substr(from, end - from);
      };
      EXPECT_EQ(field("uid / gid: "), std::to_string(i.fd.uid) + " / " + std::to_string(i.fd.gid));
      EXPECT_EQ(field("Size:\t"), std::to_string(i.fd.size));
      EXPECT_EQ(i.rec.size, i.fd.size);
      std::string perms;
      for (int b = 8; b >= 0; b--)
        perms += (i.rec.attributes >> 16) & (1u << b) ? "rwx"[(8 - b) % 3] : '-';
      EXPECT_EQ(field("Mode:\t").substr(1), perms);
      EXPECT_EQ(i.fd.mtime, i.rec.modified);
      auto when = [](int64_t ft) {
        const time_t t = time_t(ft / 10000000 - 11644473600LL);
        tm g{};
        gmtime_r(&t, &g);
        char b[40];
        strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S (UTC)", &g);
        return std::string(b);
      };
      EXPECT_EQ(field("Created:\t"), when(i.fd.ctime));
      EXPECT_EQ(field("Content Modified:\t"), when(i.fd.mtime));
      EXPECT_EQ(field("Attributes Modified:\t"), when(i.fd.chtime));
      EXPECT_EQ(field("Accessed:\t"), when(i.fd.atime));
    }

    // Recovery: every file of the tree, against tsk_recover and the manifest.
    hostile::tempfolder out(::testing::TempDir());
    hostile::tempfolder ref(::testing::TempDir());
    ASSERT_FALSE(out.path.empty());
    const hostile::outcome o = hostile::recover(v.dev.get(), *v.m, kRmClasses, out.path, {});
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.counters.badrecovered, 0);
    EXPECT_EQ(o.counters.openfailed, 0);
    capture("tsk_recover -a -f hfs -o " + std::to_string(img.start / 512) + " " +
            quote(img.path) + " " + ref.path + " >/dev/null 2>&1");
    std::map<std::string, std::string> ours, theirs;
    auto hashes = [](const std::string& root, std::map<std::string, std::string>& m) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::vector<uint8_t> data = readfile(e.path().string());
        test::sha256 h;
        h.update(data.data(), data.size());
        m[std::filesystem::relative(e.path(), root).string()] = h.hex();
      }
    };
    hashes(out.path, ours);
    hashes(ref.path, theirs);
    for (auto& [path, sum] : theirs) {
      // tsk_recover also writes the special files and the root folder's journal files, which
      // "$MetaData" holds here.
      if (path.rfind(".journal", 0) == 0 || path[0] == '$') continue;
      ASSERT_TRUE(ours.count(path)) << path;
      EXPECT_EQ(ours[path], sum) << path;
    }
    for (const hfsfork& f : hfsmanifest(dir)) {
      if (f.image != img.path || f.rsrc || f.path.rfind(".journal", 0) == 0) continue;
      ASSERT_TRUE(ours.count(f.path)) << f.path;
      EXPECT_EQ(ours[f.path], f.sha256) << f.path;
    }
  }
}

TEST(HfsManagerImages, MetadataHoldsJournalFilesAndThePrivateFolder) {
  HFS_IMAGES_OR_SKIP(dir);
  MANAGED_OR_FAIL(v, (hfsimage{dir + "/gen-hfsplus.img", 0}));
  // Opening "$MetaData" first lists the root folder; then both count as loaded.
  EXPECT_FALSE(v.m->IsDirLoaded(kDirMetadata));
  ASSERT_TRUE(v.m->OnDirOpen(kDirMetadata));
  EXPECT_TRUE(v.m->IsDirLoaded(kDirFsRoot));
  EXPECT_TRUE(v.m->IsDirLoaded(kDirMetadata));
  std::set<std::u16string> meta, root;
  const tfilelist* files = v.m->lists[kDirMetadata].files.get();
  ASSERT_TRUE(files);
  for (const tfileentry& e : files->items) {
    char16_t n[256];
    meta.insert(std::u16string(n, size_t(v.m->getname(e.name, n, 255))));
  }
  EXPECT_EQ(meta, (std::set<std::u16string>{u".journal", u".journal_info_block"}));
  ASSERT_TRUE(v.m->lists[kDirMetadata].subdirs);
  const int32_t priv = (*v.m->lists[kDirMetadata].subdirs)[0] & int32_t(kSubdirMask);
  char16_t n[256];
  const int len = v.m->GetDirName(priv, n, 255);
  // The tree keeps zero characters as "_": the name reaches the panel and recovery safe.
  EXPECT_EQ(std::u16string(n, size_t(len)), u"____HFS+ Private Data");
  for (const tfileentry& e : v.m->lists[kDirFsRoot].files->items)
    root.insert(std::u16string(n, size_t(v.m->getname(e.name, n, 255))));
  EXPECT_FALSE(root.count(u".journal"));
  // Items of "$MetaData" report the root folder as their parent; folders below the root
  // folder report 2, the root folder's own entry 0 (made by ID).
  hfs_frec rec;
  logerror err;
  ASSERT_TRUE(v.m->PrepareFileRecEx({kDirMetadata, 0}, nullptr, rec, false, nullptr, nullptr, 0, 0,
                                    err));
  EXPECT_EQ(rec.parentcnid, kHfsRootFolderId);
  EXPECT_EQ(rec.size, 3 * 4096);
  ASSERT_TRUE(v.m->PrepareFileRecEx({priv, kFIdDir}, nullptr, rec, false, nullptr, nullptr, 0, 0,
                                    err));
  EXPECT_EQ(rec.parentcnid, kHfsRootFolderId);
  EXPECT_EQ(rec.attributes & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(rec.kind, kHfsKindCatalog);
  ASSERT_TRUE(v.m->PrepareFileRecEx({kDirFsRoot, kFIdDir}, nullptr, rec, false, nullptr, nullptr,
                                    0, 0, err));
  EXPECT_EQ(rec.cnid, kHfsRootFolderId);
  EXPECT_EQ(rec.parentcnid, 0u);

  // A special file's entry (as the reconstruction files them): the allocation file's size and
  // title, opened as the allocation file.
  const int32_t e = v.m->InsDirFile(kDirMetadata, hfs_entryref(0, kHfsSpecialRecOff), nullptr,
                                    tname(u"x"), 0, int32_t(kHfsAllocationFileId));
  ASSERT_GE(e, 0);
  finddata fd;
  ASSERT_TRUE(v.m->PrepareFileRecEx({kDirMetadata, e}, nullptr, rec, false, nullptr, &fd, 0, 0,
                                    err));
  EXPECT_EQ(std::u16string(rec.name), u"HFSAllocationFile");
  EXPECT_EQ(rec.size, (2048 + 7) / 8);
  EXPECT_EQ(rec.cnid, kHfsAllocationFileId);
  drvdata dd;
  ASSERT_TRUE(v.m->FileFId2Object({kDirMetadata, e}, nullptr, nullptr, &dd, 0, nullptr));
  auto* f = dynamic_cast<hfs_file*>(dd.object);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->loc.cnid, kHfsAllocationFileId);
  EXPECT_EQ(f->logicalsize, (2048 + 7) / 8);
  _clear_drive_object(dd);
}

// Records placed by hand: a file whose key names parent 1 goes to "$NonameFiles", a folder with
// parent 1 directly under the root; journal-pass records carry their flags and a folder already
// linked stays where it is.
TEST(HfsManagerImages, RecordsOfParentOneAndOfTheJournalPass) {
  HFS_IMAGES_OR_SKIP(dir);
  MANAGED_OR_FAIL(v, (hfsimage{dir + "/gen-hfsx.img", 0}));
  uint64_t files = 0;
  uint32_t folders = 0;
  int32_t curdir = -1;
  uint32_t curparent = 0;
  auto place = [&](const std::vector<uint8_t>& r, uint32_t pass) {
    v.m->hfsvolume_processkey(curdir, curparent, pass, 7, r, 100, files, folders);
  };
  place(catrec(1, u"orphan.txt", 2, 500), 0);
  place(catrec(1, u"lostdir", 1, 501), 0);
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(folders, 1u);
  ASSERT_TRUE(v.m->lists[kDirNoName].files);
  EXPECT_EQ(v.m->lists[kDirNoName].files->items.size(), 1u);
  const int32_t lost = v.m->GetFSDirIndex(501, 0);
  ASSERT_GE(lost, 0);
  EXPECT_EQ(v.m->dirs[size_t(lost)].parent, kDirRoot);
  hfs_frec rec;
  logerror err;
  // The record's node does not hold it (node 7 is elsewhere): the panel record fails.
  EXPECT_FALSE(v.m->PrepareFileRecEx({lost, kFIdDir}, nullptr, rec, false, nullptr, nullptr, 0, 0,
                                     err));
  EXPECT_EQ(rec.parentcnid, kHfsRootParentId);

  // The journal pass: folder flag 0x10, file flag 0x10000000, no second link.
  place(catrec(501, u"j.txt", 2, 502), kHfsKindJournal);
  place(catrec(2, u"lostdir", 1, 501), kHfsKindJournal);
  EXPECT_EQ(v.m->dirs[size_t(lost)].parent, kDirRoot);
  const tfilelist* l = v.m->lists[size_t(lost)].files.get();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->items[0].flags & kEntRemoved, kEntRemoved);
  EXPECT_EQ(hfs_entrypass(l->items[0].flags), kHfsKindJournal);
  EXPECT_EQ(hfs_entryrecoff(l->items[0].flags), 100u);
  place(catrec(2, u"jdir", 1, 503), kHfsKindJournal);
  const int32_t jd = v.m->GetFSDirIndex(503, 0);
  ASSERT_GE(jd, 0);
  EXPECT_TRUE(v.m->dparams[size_t(jd)].status & 0x10);
  // Short and wrong records are skipped.
  std::vector<uint8_t> shortrec = catrec(2, u"short", 2, 504);
  shortrec.resize(shortrec.size() - 1);
  place(shortrec, 0);
  place(threadrec(505, 3, 2, u"t"), 0);
  EXPECT_EQ(files, 2u);
}

TEST(HfsManagerImages, ObjectsOfTheVolumeStructures) {
  HFS_IMAGES_OR_SKIP(dir);
  MANAGED_OR_FAIL(v, (hfsimage{dir + "/gen-hfsplus.img", 0}));
  thfsvolumemanager& m = *v.m;
  EXPECT_EQ(m.unit, 512u);
  char16_t t[64];
  EXPECT_EQ(m.devSectorTitle(t, 63, 5, 4096 * 3 + 10), 34);
  EXPECT_EQ(std::u16string(t), u"blk:3" + std::u16string(11, u' ') + u"  rec:5" +
                                   std::u16string(11, u' '));
  // Before the volume start of a volume inside a disk: empty.
  MANAGED_OR_FAIL(x, (hfsimage{dir + "/hfs-2k.img", 65536}));
  EXPECT_EQ(x.m->devSectorTitle(t, 63, 5, 65535), 0);
  EXPECT_EQ(t[0], 0);

  m.ClusterToObject(3);
  EXPECT_EQ(v.dd.currec, 3 * 8);
  m.BootObject();
  EXPECT_EQ(v.dd.currec, 2);
  EXPECT_EQ(v.dd.recofs, 0u);
  EXPECT_EQ(v.dd.viewkind, 141u);
  EXPECT_EQ(v.dd.object->records, 2048 * 8);
  ASSERT_TRUE(m.CatalogObject(v.dd));
  EXPECT_EQ(v.dd.viewkind, 143u);
  EXPECT_EQ(v.dd.currec, 0);
  ASSERT_TRUE(m.HFSFileID2Object(kHfsExtentsFileId, v.dd, 0, 0));
  EXPECT_EQ(v.dd.viewkind, 144u);
  // The root folder opens on its thread record's node.
  ASSERT_TRUE(m.RootObject(v.dd));
  EXPECT_EQ(v.dd.viewkind, 143u);
  EXPECT_GT(v.dd.recofs, 0u);
  std::vector<uint8_t> node(4096);
  uint32_t off, got;
  ASSERT_EQ(v.dd.volume->objdata_read_record(v.dd.object, node.data(), v.dd.currec, 4096, off, got,
                                             0, 0, 0),
            kLeOk);
  EXPECT_EQ(bytes::be32(node, v.dd.recofs + 2), kHfsRootFolderId);
  EXPECT_FALSE(m.HFSFileID2Object(999999, v.dd, 0, 0));
  for (uint32_t cnid : {kHfsAllocationFileId, kHfsStartupFileId, kHfsAttributesFileId}) {
    ASSERT_TRUE(m.HFSFileID2Object(cnid, v.dd, 0, 0));
    EXPECT_EQ(dynamic_cast<hfs_file*>(v.dd.object)->loc.cnid, cnid);
  }
  // The backup header.
  m.NewObject(kCmdHfsBootCopy);
  EXPECT_EQ(v.dd.viewkind, 142u);
  EXPECT_EQ(v.dd.currec * 512 + v.dd.recofs, 2048 * 4096 - 1024);

  // A volume without extents-overflow file: CNID 3 is the volume sectors at 192.
  if (x.m->vol()->extfile.totalblocks == 0) {
    ASSERT_TRUE(x.m->HFSFileID2Object(kHfsExtentsFileId, x.dd, 0, 0));
    EXPECT_EQ(x.dd.currec * 512 + x.dd.recofs, 192);
  }
  volpartinfo info;
  ASSERT_TRUE(m.GetPartitionInfo(&info));
  EXPECT_EQ(info.fsystem, 6);
  EXPECT_EQ(info.length, 2048 * 4096);
  EXPECT_EQ(info.paramssize, sizeof(hfs_initparams));
  EXPECT_EQ(m.getmaxcluster(), 2047);
}

TEST(HfsManagerImages, ListTextsSuffixesAndDates) {
  HFS_IMAGES_OR_SKIP(dir);
  MANAGED_OR_FAIL(v, (hfsimage{dir + "/gen-hfsx.img", 0}));
  hfs_frec r;
  std::copy_n(u"name.txt", 9, r.name);
  r.id = {kDirFsRoot, 0};
  r.cnid = 77;
  char16_t out[64];
  auto text = [&](int32_t col, int32_t cap) {
    const int n = v.m->GetListItemSzText(r, 0, col, out, cap);
    return std::u16string(out, size_t(n));
  };
  EXPECT_EQ(text(0, 64), u"name.txt");
  r.kind = kHfsKindJournal;
  // The suffix's direction marks stand for nothing in left-to-right text.
  EXPECT_EQ(text(0, 64), u"name.txt [J]");
  r.kind = kHfsKindFound;
  EXPECT_EQ(text(0, 64), u"name.txt [0]");
  // Too little room for the suffix and three characters: the name alone.
  EXPECT_EQ(text(0, 8), u"na. [0]");
  EXPECT_EQ(text(0, 7).find(u"[0]"), std::u16string::npos);
  EXPECT_EQ(text(3, 64), u"77");
  r.mtime = 5000;  // 5,000 x 65,536 s after 1989-12-10
  EXPECT_EQ(text(2, 64), u"2000-04-28");
  r.mtime = 0;
  EXPECT_EQ(text(2, 64), u"");
}

TEST(HfsManagerImages, FindFiltersAndSkippedItems) {
  HFS_IMAGES_OR_SKIP(dir);
  MANAGED_OR_FAIL(v, (hfsimage{dir + "/gen-hfsplus.img", 0}));
  ASSERT_TRUE(v.load(kDirFsRoot));
  auto names = [&](rcvparams& p) {
    std::set<std::string> out;
    enumdirrec e;
    if (!v.m->enumdirfilesfirst(kDirFsRoot, true, e)) return out;
    finddata fd;
    for (findhandle* h = v.m->FindFirstFileStart(kDirFsRoot, &p, 0, e, &fd); h;) {
      if (!(fd.attributes & kAttrDirectory)) out.insert(utf8(fd.name, size_t(fd.namelen)));
      if (!v.m->FindNextFile(h, &fd)) {
        v.m->FindClose(h);
        break;
      }
    }
    return out;
  };
  rcvparams p;
  p.rmask = kRmClasses;
  p.sizeon = 1;
  EXPECT_EQ(names(p), (std::set<std::string>{"empty.txt"}));
  p.sizemin = 100;
  const std::set<std::string> big = names(p);
  EXPECT_TRUE(big.count("frag.bin"));
  EXPECT_FALSE(big.count("hello.txt"));
  p.sizeon = 0;
  p.idon = 1;
  EXPECT_EQ(names(p).size(), 4u);  // hello, empty, frag, forked
  // An item whose node no longer holds its record is reported skipped and not prepared.
  static std::vector<bool> failed;
  failed.clear();
  p.idon = 0;
  p.onskip = [](rcvparams*, FId, bool f, bool) { failed.push_back(f); };
  {
    treelock lock(v.m.get());
    auto& items = v.m->lists[kDirFsRoot].files->items;
    items[0].flags = (items[0].flags & ~kRefMask) | hfs_entryref(0, 14);
  }
  const std::set<std::string> rest = names(p);
  EXPECT_EQ(rest.size(), 3u);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0]);
}

TEST(HfsManagerImages, ResourceForkIsTheNextStreamOnce) {
  HFS_IMAGES_OR_SKIP(dir, "icat");
  const hfsimage img{dir + "/gen-hfsx.img", 0};
  MANAGED_OR_FAIL(v, img);
  ASSERT_TRUE(v.load(kDirFsRoot));
  int32_t forked = -1, hello = -1;
  const auto& items = v.m->lists[kDirFsRoot].files->items;
  for (int32_t e = 0; e < int32_t(items.size()); e++) {
    char16_t n[256];
    const std::u16string name(n, size_t(v.m->getname(items[size_t(e)].name, n, 255)));
    if (name == u"forked.txt") forked = e;
    if (name == u"hello.txt") hello = e;
  }
  ASSERT_GE(forked, 0);
  drvdata dd;
  ASSERT_TRUE(v.m->FileFId2Object({kDirFsRoot, hello}, nullptr, nullptr, &dd, 0, nullptr));
  int32_t width = 0;
  EXPECT_FALSE(v.m->FileLinkObjectNextStream({kDirFsRoot, hello}, nullptr, width, dd, 0));
  ASSERT_TRUE(v.m->FileFId2Object({kDirFsRoot, forked}, nullptr, nullptr, &dd, 0, nullptr));
  char16_t path[300] = {};
  width = 299;
  ASSERT_TRUE(v.m->FileLinkObjectNextStream({kDirFsRoot, forked}, path, width, dd, 0));
  EXPECT_EQ(std::u16string(path).find(u"forked.txt:resfork") != std::u16string::npos, true);
  auto* f = dynamic_cast<hfs_file*>(dd.object);
  ASSERT_TRUE(f);
  std::string got(size_t(f->logicalsize), '\0');
  uint32_t done = 0;
  EXPECT_EQ(v.m->vol()->read_disk_data(f, uint32_t(got.size()), 0, got.data(), 0, done, 0), kLeOk);
  EXPECT_TRUE(got == icat(img, std::to_string(f->loc.cnid) + "-4353"));
  EXPECT_FALSE(v.m->FileLinkObjectNextStream({kDirFsRoot, forked}, nullptr, width, dd, 0));
  _clear_drive_object(dd);
}

// The panel's context menu of a file gets "Open (Hex Editor)" with "Cmd+Enter", which opens the
// file's catalog record.
TEST(HfsManagerImages, ContextMenuOpensTheCatalogRecord) {
  HFS_IMAGES_OR_SKIP(dir);
  MANAGED_OR_FAIL(v, (hfsimage{dir + "/gen-hfsx.img", 0}));
  ASSERT_TRUE(v.load(kDirFsRoot));
  tfilepanelmodel panel(v.m.get(), kPanelList);
  panel.focuskind = 1;
  panel.focusedfid = FId{kDirFsRoot, 0};
  const std::vector<panelmenuitem> menu = panel.contextmenu(true);
  auto it = std::find_if(menu.begin(), menu.end(),
                         [](const panelmenuitem& i) { return i.command == kCmdPanelOpenHex; });
  ASSERT_NE(it, menu.end());
  EXPECT_EQ(it->shortcut, u"Cmd+\u21B5");
  std::vector<panelmenuitem> none;
  panel.focusedfid = FId{kDirRoot, kFIdDir};
  EXPECT_FALSE(v.m->OnContextPopupMenuItem(&panel, none, false));
  EXPECT_TRUE(v.m->OnContextPopupMenuItem(&panel, none, true));
  // Opening the entry shows the node that holds the file's record, cursor on the record.
  ASSERT_TRUE(v.m->OpenObjectOnFile(nullptr, FId{kDirFsRoot, 0}, true));
  EXPECT_EQ(v.dd.viewkind, 143u);
  EXPECT_EQ(v.dd.recofs, hfs_entryrecoff(v.m->lists[kDirFsRoot].files->items[0].flags));
}

class gotoui : public hfs_openui {
 public:
  bool gotofile(TUIObjectCtrl*, uint32_t maxid, uint32_t& value) override {
    offered.push_back(value);
    max = maxid;
    value = next;
    return true;
  }
  std::vector<uint32_t> offered;
  uint32_t max = 0, next = 0;
};

TEST(HfsManagerImages, GotoFileOffersTheLastValue) {
  HFS_IMAGES_OR_SKIP(dir);
  MANAGED_OR_FAIL(v, (hfsimage{dir + "/gen-hfsx.img", 0}));
  gotoui ui;
  hfs_openui* old = hfsopenui_install(&ui);
  hfs_lastgotofile = 0;
  ui.next = 22;
  v.m->NewObject(kCmdHfsGotoFile);
  ui.next = 16;
  v.m->NewObject(kCmdHfsGotoFile);
  hfsopenui_install(old);
  EXPECT_EQ(ui.offered, (std::vector<uint32_t>{0, 22}));
  EXPECT_EQ(ui.max, v.m->vol()->params.nextcatalogid - 1);
  EXPECT_EQ(v.dd.viewkind, 143u);  // CNID 16's thread record
}

// Damaged copies of the fixtures open (or are refused) and recover within the budget: no
// output larger than the image, at most 64 MiB in all, 60 s per recovery.
TEST(HfsManagerImages, DamagedCopiesRecoverWithinTheBudget) {
  HFS_IMAGES_OR_SKIP(dir);
  for (const char* name : {"gen-hfsplus.img", "hfs-512.img"}) {
    const hfsimage img{dir + "/" + name, std::string(name) == "hfs-512.img" ? 65536 : 0};
    const std::vector<uint8_t> data = readfile(img.path);
    auto vol0 = [&] {
      ExtDevice d = memorydevice(data);
      auto v = hostile::openhfs(d.get(), img.start);
      std::pair<int64_t, int64_t> cat{0, 0};
      if (v && v->catfile.r.count > 0) {
        int64_t pos, gap, len;
        bool inl;
        uint32_t kind;
        v->objdata_getrun(&v->catfile, 0, pos, gap, len, inl, kind);
        cat = {pos, len};
      }
      return cat;
    }();
    ASSERT_GT(vol0.second, 0);
    hostile::budget b;
    b.perfile = int64_t(data.size()) + 1;
    b.total = int64_t(64) << 20;
    b.millis = 60000;
    std::mt19937 rnd(96);
    for (int k = 0; k < 24; k++) {
      std::vector<uint8_t> copy = data;
      std::string what;
      if (k < 16) {
        // Values put into the catalog's nodes: record offsets, key lengths, links, counts.
        const int64_t node = int64_t(rnd() % uint32_t(vol0.second / 512)) * 512;
        const uint32_t at = rnd() % 512;
        const uint32_t value = k % 4 == 0 ? 0xFFFF : k % 4 == 1 ? 0 : k % 4 == 2 ? 0x7FFF : rnd();
        bytes::putbe16(std::span<uint8_t>(copy), size_t(vol0.first + node + at), uint16_t(value));
        what = "catalog " + std::to_string(node + at) + "=" + std::to_string(uint16_t(value));
      } else {
        // Header fields: block size, total blocks, catalog fork sizes and extents.
        static constexpr size_t fields[] = {40, 44, 272, 280, 284, 288, 292, 192, 204};
        const size_t f = fields[size_t(k - 16) % std::size(fields)];
        bytes::putbe32(std::span<uint8_t>(copy), size_t(img.start + 1024 + int64_t(f)),
                       k % 2 ? 0xFFFFFFFFu : rnd());
        what = "header " + std::to_string(f);
      }
      SCOPED_TRACE(std::string(name) + " " + what);
      ExtDevice d = memorydevice(copy);
      auto vol = hostile::openhfs(d.get(), img.start);
      if (!vol) continue;
      hostile::tempfolder out(::testing::TempDir());
      const hostile::outcome o = hostile::recoverhfs(d.get(), std::move(vol), out.path, b);
      EXPECT_FALSE(o.overfile) << "an output of " << o.largest << " bytes";
      EXPECT_FALSE(o.overtotal) << o.written << " bytes written";
      EXPECT_FALSE(o.overtime);
    }
  }
}

// Regular files below dir by their path, those inside a "$Bad..." folder apart.
void outputs(const std::string& dir, const std::string& rel, std::set<std::string>& good,
             std::set<std::string>& bad, bool inbad) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const bool b = inbad || name.rfind("$Bad", 0) == 0;
    const std::string r = name.rfind("$Bad", 0) == 0 ? rel : rel + "/" + name;
    if (e.is_directory()) outputs(e.path().string(), r, good, bad, b);
    else if (e.is_regular_file()) (b ? bad : good).insert(r);
  }
}

// Damaged copies of the generator's volume, one fault each in a file's catalog record or in
// the node holding it: the file is listed as damaged and recovered as damaged (or not at all
// when its record gives nothing to read), never as good. The undamaged images list no file as
// damaged.
TEST(HfsManagerImages, RecordsFailingTheirChecksAreDamaged) {
  HFS_IMAGES_OR_SKIP(dir);
  for (const hfsimage& img : hfsimagelist(dir)) {
    MANAGED_OR_FAIL(v, img);
    v.loadall();
    for (const managed::item& i : v.items())
      EXPECT_FALSE(!i.id.isdir() && (i.rec.flags & kFxDamaged)) << img.path << " " << i.path;
  }

  const hfsimage img{dir + "/gen-hfsplus.img", 0};
  const std::vector<uint8_t> clean = readfile(img.path);
  // Where the record of many/f058.txt lies: the catalog is one extent in this image.
  uint32_t cnid = 0, blocksize = 0, totalblocks = 0, catstart = 0;
  size_t nodepos = 0, recoff = 0, nodesize = 0;
  {
    MANAGED_OR_FAIL(v, img);
    v.loadall();
    const thfs_volume& vol = *v.m->vol();
    ASSERT_EQ(vol.catfile.r.count, 1);
    blocksize = vol.params.blocksize;
    totalblocks = vol.params.totalblocks;
    catstart = bytes::be32(std::span<const uint8_t>(vol.params.catalogfork), kHfsForkExtents);
    nodesize = vol.catnodesize;
    for (const managed::item& i : v.items()) {
      if (i.path != "many/f058.txt") continue;
      cnid = i.rec.cnid;
      nodepos = size_t(catstart) * blocksize + size_t(i.rec.node) * nodesize;
      recoff = i.rec.recoff;
    }
    ASSERT_NE(cnid, 0u);
  }
  const std::span<const uint8_t> node0(clean.data() + nodepos, nodesize);
  const size_t key = nodepos + recoff;
  const size_t data = key + 2 + bytes::be16(node0, recoff);
  const size_t fork = data + kHfsCrDataFork;
  // The record's slot in the offset table.
  size_t slot = 0;
  for (size_t k = 0; k < bytes::be16(node0, kHfsNdNumRecords); k++)
    if (bytes::be16(node0, nodesize - 2 * (k + 1)) == recoff) slot = nodepos + nodesize - 2 * (k + 1);
  ASSERT_NE(slot, 0u);

  struct fault {
    const char* what;
    std::function<void(std::span<uint8_t>)> apply;
  };
  const fault faults[] = {
      {"extent beyond the volume",
       [&](std::span<uint8_t> b) { bytes::putbe32(b, fork + kHfsForkExtents, totalblocks); }},
      {"extent on the catalog",
       [&](std::span<uint8_t> b) { bytes::putbe32(b, fork + kHfsForkExtents, catstart + 1); }},
      {"extent on the volume header",
       [&](std::span<uint8_t> b) { bytes::putbe32(b, fork + kHfsForkExtents, 0); }},
      {"logical size beyond the blocks",
       [&](std::span<uint8_t> b) { bytes::putbe64(b, fork + kHfsForkLogicalSize, uint64_t(blocksize) + 1); }},
      {"more blocks in the extents than the total",
       [&](std::span<uint8_t> b) { bytes::putbe32(b, fork + kHfsForkExtents + 4, 2); }},
      {"a CNID of the volume's own files",
       [&](std::span<uint8_t> b) { bytes::putbe32(b, data + kHfsCrId, kHfsCatalogFileId); }},
      // f058 becomes f057, the previous record's name: two equal keys.
      {"a key equal to its neighbour's",
       [&](std::span<uint8_t> b) { bytes::putbe16(b, key + kHfsCkName + 2 * 3, u'7'); }},
      {"a key length that is not its name's",
       [&](std::span<uint8_t> b) { bytes::putbe16(b, key, uint16_t(bytes::be16(b, key) - 2)); }},
      {"offset table out of order",
       [&](std::span<uint8_t> b) {
         const uint16_t a = bytes::be16(b, slot), n = bytes::be16(b, slot - 2);
         bytes::putbe16(b, slot, n);
         bytes::putbe16(b, slot - 2, a);
       }},
      {"node height", [&](std::span<uint8_t> b) { b[nodepos + kHfsNdHeight] = 2; }},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    std::vector<uint8_t> copy = clean;
    f.apply(copy);
    ASSERT_NE(copy, clean);
    managed v(copy, 0);
    ASSERT_TRUE(v.m);
    v.loadall();
    std::string path;
    for (const managed::item& i : v.items()) {
      if (i.id.isdir() || i.rec.cnid != cnid) continue;
      path = "/" + i.path;
      EXPECT_TRUE(i.rec.flags & kFxDamaged) << i.path;
    }
    if (path.empty()) {
      // Not listed at all (the record could not be placed): nothing presented as good.
      continue;
    }
    hostile::tempfolder out(::testing::TempDir());
    hostile::budget b;
    b.perfile = int64_t(copy.size()) + 1;
    b.total = int64_t(64) << 20;
    b.millis = 60000;
    // Files read with errors are moved aside, as the recovery's "move to $Bad" answer does.
    const hostile::outcome o =
        hostile::recover(v.dev.get(), *v.m, kRmClasses, out.path, b, kDirFsRoot, kReadMoveBad);
    std::set<std::string> good, bad;
    outputs(out.path, "", good, bad, false);
    EXPECT_FALSE(good.count(path)) << path << " recovered as good";
    EXPECT_GT(o.counters.badrecovered + o.counters.openfailed, 0);
  }
}

}  // namespace
}  // namespace vorn
