// The FAT volume manager on the real images of tests/fixtures/fat.sh and exfat.sh: every folder
// loaded through the find API that recovery uses, the tree compared with fls -r -p, every live
// and every intact deleted file read back and compared with the manifest's SHA-256; and the
// manager's sector titles, cluster states, menus, list texts and records on hand-made cases.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "fat/fatdir.h"
#include "fat/fatobjects.h"
#include "fat/fatvol.h"
#include "fat/tfatvolman.h"
#include "fattest_support.h"
#include "fatwalk_support.h"
#include "foundation/codepages.h"
#include "foundation/datetime.h"
#include "volumes/drvdata.h"
#include "volumes/tfilepanelmodel.h"

namespace vorn {
namespace {

using test::item;
using test::utf8;
using test::walk;

struct manager {
  test::DevicePtr dev;
  drvdata dd;
  std::unique_ptr<tfatpnlvolumemanager> m;
  explicit manager(const test::fatimage& img) {
    dev = test::imagedevice(img.path, img.sector);
    if (!dev) return;
    const auto boot = test::readat(img.path, 0, 4096);
    fat_initparams p = test::handparams(std::span<const uint8_t>(boot).first(img.sector));
    m = std::make_unique<tfatpnlvolumemanager>(_tfat_volume::Open(dev.get(), p), &dd);
    m->InsRoots(false);
  }
  ~manager() {
    m.reset();
    _clear_drive_object(dd);
  }
};

// The paths found that share the first 12 characters of path (for the failure message).
std::string near(const std::map<std::string, item>& ours, const std::string& path) {
  std::string out;
  for (const auto& [p, it] : ours)
    if (p.compare(0, 12, path, 0, 12) == 0) out += "  have: " + p + "\n";
  return out;
}

// The path with the first character of every name replaced by "_".
std::string blank(const std::string& path) {
  std::string out = path;
  for (size_t at = 0; at < out.size();
       at = out.find('/', at) == std::string::npos ? out.size() : out.find('/', at) + 1)
    out[at] = '_';
  return out;
}

// The item of an fls path; fls cuts names of about 240 characters and more, so a long last name
// matches the item it begins.
std::map<std::string, item>::const_iterator findpath(const std::map<std::string, item>& ours,
                                                     const std::string& path) {
  auto it = ours.find(path);
  const size_t slash = path.rfind('/');
  const size_t last = path.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (it != ours.end() || last < 200) return it;
  it = ours.lower_bound(path);
  return it != ours.end() && it->first.compare(0, path.size(), path) == 0 ? it : ours.end();
}

class FatManagerImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, exwhy;
    images = test::fatfixtures(why, &exwhy);
    if (images.empty()) GTEST_SKIP() << why;
    if (!test::havetool("fls")) GTEST_SKIP() << "no fls";
  }
  std::vector<test::fatimage> images;
};

// The live tree equals fls's; every deleted entry fls lists in a live folder is there; every
// live file and every deleted one whose clusters were not reused reads back byte-exact, unmarked;
// one whose clusters were reused never reads another file's bytes as good.
TEST_F(FatManagerImages, TreeAndDataEqualTheOracles) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    manager mg(img);
    ASSERT_TRUE(mg.m);
    std::map<std::string, item> ours;
    ASSERT_TRUE(mg.m->OnProcessingTree(true));
    walk(*mg.m, kDirFsRoot, "", ours);
    mg.m->OnProcessingTree(false);
    std::set<std::string> livedirs;
    for (const auto& e : test::fls(img.path))
      if (!e.deleted && e.dir) livedirs.insert(e.path);
    for (const auto& e : test::fls(img.path)) {
      auto it = findpath(ours, e.path);
      if (!e.deleted) {
        ASSERT_NE(it, ours.end()) << e.path << "\n" << near(ours, e.path);
        EXPECT_EQ(it->second.dir, e.dir) << e.path;
        EXPECT_FALSE(it->second.deleted) << e.path;
        continue;
      }
      const size_t slash = e.path.rfind('/');
      const bool inlive = slash == std::string::npos || livedirs.count(e.path.substr(0, slash));
      if (inlive && !e.dir) {
        EXPECT_NE(it, ours.end()) << "deleted " << e.path;
      }
    }
    // Live items: not deleted, and not inside a deleted folder (an exFAT folder removed whole
    // keeps its entries in use).
    auto inremoved = [&](const std::string& path) {
      for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
        if (auto d = ours.find(path.substr(0, at)); d != ours.end() && d->second.deleted) return true;
      return false;
    };
    size_t live = 0;
    for (const auto& [path, it] : ours)
      if (!it.deleted && !inremoved(path)) live++;
    size_t tsklive = 0;
    for (const auto& e : test::fls(img.path)) tsklive += !e.deleted;
    EXPECT_EQ(live, tsklive);
    // Deleted names lose their first character: the manifest's paths are matched with every
    // name's first character blanked out.
    std::map<std::string, const item*> blanked;
    for (const auto& [path, it] : ours) blanked[blank(path)] = &it;
    size_t overwritten = 0, reported = 0;
    for (const auto& m : test::fatmanifest(img.name)) {
      if (m.isdir()) continue;
      const item* it = nullptr;
      if (auto f = ours.find(m.path); f != ours.end())
        it = &f->second;
      else if (auto b = blanked.find(blank(m.path)); b != blanked.end() && m.state != "present")
        it = b->second;
      if (m.state == "deleted-overwritten") {
        // Its clusters hold another file now: it reads as its own bytes, as unreadable or not
        // at all, and what the panel marks damaged does not read as good; never the other
        // file's bytes as good.
        if (!it || it->dir) continue;
        overwritten++;
        const bool bad = !it->opened || it->sha == "unreadable";
        EXPECT_TRUE(bad || it->sha == m.sha256) << m.path << ": " << it->sha;
        if (it->damaged) {
          EXPECT_TRUE(bad) << m.path;
        }
        reported += it->damaged;
        continue;
      }
      ASSERT_NE(it, nullptr) << m.path << "\n" << near(ours, m.path);
      EXPECT_EQ(it->size, int64_t(m.size)) << m.path;
      EXPECT_EQ(it->sha, m.sha256) << m.path << " (" << m.state << ")";
      EXPECT_FALSE(it->damaged) << m.path << " (" << m.state << ") is marked damaged";
    }
    if (overwritten > 0) {
      EXPECT_GT(reported, 0u) << "no overwritten file is marked damaged";
    }
  }
}

// A folder removed with mdeltree whose entries span several clusters of 2 and 4 sectors: the
// own tree reads all of them, and every file comes back byte-exact; a long name with
// characters outside the Basic Multilingual Plane keeps them, a removed short name of code
// page 850 bytes has no lone surrogates, and a removed file whose first cluster a later file
// took reads as damaged and shows the damage mark.
TEST(FatManagerDeltree, RemovedFolderComesBackWhole) {
  std::string why;
  const auto images = test::deltreefixtures(why);
  if (images.empty()) GTEST_SKIP() << why;
  for (const auto& d : images) {
    SCOPED_TRACE(d.img.name);
    manager mg(d.img);
    ASSERT_TRUE(mg.m);
    std::map<std::string, item> ours;
    ASSERT_TRUE(mg.m->OnProcessingTree(true));
    walk(*mg.m, kDirFsRoot, "", ours);
    mg.m->OnProcessingTree(false);
    std::map<std::string, const item*> blanked;
    for (const auto& [path, it] : ours) blanked[blank(path)] = &it;
    ASSERT_GT(d.files.size(), d.img.type == kFat32 ? 150u : 1u);
    for (const auto& f : d.files) {
      const auto b = blanked.find(blank(f.path));
      ASSERT_NE(b, blanked.end()) << f.path << "\n" << near(ours, f.path);
      EXPECT_EQ(b->second->deleted, f.state != "live") << f.path;
      if (f.state == "reused") {
        // Its first cluster is another file's now: its reads say so instead of passing
        // that file's bytes off as its own, and the panel marks it.
        EXPECT_EQ(b->second->sha, "unreadable") << f.path;
        EXPECT_TRUE(b->second->damaged) << f.path;
        continue;
      }
      EXPECT_EQ(b->second->sha, f.sha256) << f.path;
      EXPECT_FALSE(b->second->damaged) << f.path;
      if (f.state == "live") {
        EXPECT_TRUE(ours.count(f.path)) << f.path;
      }
    }
    if (d.img.name == "deltree-s2.img") {
      // The OEM page is 437, built in, unless code page 850 is loaded and chosen: the bytes are
      // the characters of the one or of the other.
      EXPECT_TRUE(ours.count("_Ü╪.TXT") || ours.count("_ÜÏ.TXT")) << ours.begin()->first;
    }
  }
}

// Short names of code page 437 (mtools with that page writes them without long names) decode
// through the built-in page while no table of it is loaded: every name as iconv -f CP437 reads
// the bytes of its entry (a removed one with its first byte blanked).
TEST(FatManagerNames, ShortNamesOfCodePage437WithoutItsTable) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "iconv", "python3"})
    if (!test::havetool(tool)) GTEST_SKIP() << tool << " is not installed";
  if (oemcodetable != 437 || xlt_gettable(437u) >= 0) GTEST_SKIP() << "another OEM page is set";
  const std::string work = test::run("mktemp -d " + ::testing::TempDir() + "cp437.XXXXXX");
  ASSERT_FALSE(work.empty());
  const std::string dir = work.substr(0, work.size() - 1);
  test::fatimage img{"cp437.img", dir + "/cp437.img", kFat12, 512, 512};
  const std::string built = test::run(
      "cd " + dir + " && export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 MTOOLSRC=" + dir + "/rc && "
      "echo 'drive z: file=\"" + img.path + "\" codepage=437' > rc && "
      "truncate -s 2M cp437.img && mkfs.fat -F 12 cp437.img >/dev/null && "
      "for n in AÄÖÜ.TXT BÉ£¥.DAT CÑ½Ç.BIN D░▒▓.TXT EΓΣΩ.DAT; do echo x > $n && "
      "mcopy $n z:/ || exit 1; done && mdel z:/EΓΣΩ.DAT && echo ok");
  ASSERT_EQ(built, "ok\n");
  // The root's short entries as 8-bit names (no long names among them), read through iconv.
  std::ofstream(dir + "/names.py") << R"(import struct, sys
b = open(sys.argv[1], 'rb').read()
at = (struct.unpack_from('<H', b, 14)[0] + b[16] * struct.unpack_from('<H', b, 22)[0]) * 512
for i in range(struct.unpack_from('<H', b, 17)[0]):
    e = b[at + 32 * i:at + 32 * i + 32]
    if e[0] == 0:
        break
    assert e[11] != 15, 'a long name'
    n = b'_' + e[1:8].rstrip() if e[0] == 0xE5 else e[:8].rstrip()
    sys.stdout.buffer.write(n + b'.' + e[8:11].rstrip() + b'\n')
)";
  const std::string names =
      test::run("python3 " + dir + "/names.py " + img.path + " | iconv -f CP437 -t UTF-8");
  std::set<std::string> want;
  std::istringstream in(names);
  for (std::string line; std::getline(in, line);) want.insert(line);
  ASSERT_EQ(want.size(), 5u) << names;
  EXPECT_TRUE(want.count("D░▒▓.TXT") && want.count("_ΓΣΩ.DAT")) << names;
  manager mg(img);
  ASSERT_TRUE(mg.m);
  std::set<std::string> got;
  for (const auto& [path, it] : test::walkall(*mg.m)) got.insert(path);
  EXPECT_EQ(got, want);
  test::run("rm -rf " + dir);
}

// Sector titles, cluster states and the FAT table positions of the manager.
TEST_F(FatManagerImages, TitlesStatesAndTables) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    manager mg(img);
    ASSERT_TRUE(mg.m);
    tfatpnlvolumemanager& m = *mg.m;
    _tfat_volume& v = *m.vol();
    char16_t buf[128];
    EXPECT_EQ(m.devSectorTitle(buf, 127, 0, v.volstart - 1), 0);
    const int n = m.devSectorTitle(buf, 127, 0, v.volstart);
    const std::string t = utf8(buf, n);
    EXPECT_NE(t.find("BOOT sec:0"), std::string::npos) << t;
    // The last cluster's first sector, and the sector after it.
    const int64_t last = v.volstart + v.fat_clusteroffset(v.highest);
    const std::string tl = utf8(buf, m.devSectorTitle(buf, 127, (last - v.volstart) / v.bps, last));
    EXPECT_NE(tl.find("Clus:" + std::to_string(v.highest)), std::string::npos) << tl;
    const int64_t past = last + v.clustersize;
    const std::string tp = utf8(buf, m.devSectorTitle(buf, 127, (past - v.volstart) / v.bps, past));
    EXPECT_EQ(tp.find("Clus:"), std::string::npos) << tp;
    // Between the FATs and the data area: the root area only on FAT12/16.
    if (v.datastart > int64_t(v.reserved + v.nfats * v.spf) * v.bps) {
      const int64_t s = v.volstart + int64_t(v.reserved + v.nfats * v.spf) * v.bps;
      const std::string tr = utf8(buf, m.devSectorTitle(buf, 127, (s - v.volstart) / v.bps, s));
      EXPECT_EQ(tr.find("ROOT sec") != std::string::npos, v.fixedroot()) << tr;
    }
    int64_t count = 0;
    EXPECT_FALSE(m.clustersmapped(count, 0, 10));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(m.clustersmapped(count, 1, 10));
    EXPECT_EQ(count, 1);
    // The root cluster (or the first data cluster) is in use; any maximum is answered.
    EXPECT_TRUE(m.clustersmapped(count, v.fixedroot() ? 2 : v.rootcluster, 1));
    m.clustersmapped(count, 2, INT64_MAX);
    EXPECT_GE(count, 1);
    drvdata dd;
    ASSERT_TRUE(fat_fatcluster(v, 0, dd, 5));
    if (v.params.fattype == kFat12) {
      EXPECT_EQ(dd.currec * v.bps + dd.recofs, 8);
      ASSERT_TRUE(fat_fatcluster(v, 0, dd, 4));
      EXPECT_EQ(dd.currec * v.bps + dd.recofs, 6);
    }
    _clear_drive_object(dd);
    // The volume's sectors (command 5138): every sector from the boot sector on.
    EXPECT_EQ(fat_init_object(dd, v, true), nullptr);
    ASSERT_NE(dd.object, nullptr);
    EXPECT_EQ(dd.object->start, v.volstart);
    EXPECT_EQ(dd.object->records, int64_t(v.totalsectors));
    EXPECT_EQ(dd.object->size, int64_t(v.totalsectors) * v.bps);
    _clear_drive_object(dd);
    // The root object: cluster 0 on every type.
    ASSERT_TRUE(_fat_root(v, dd, 0, 0));
    EXPECT_EQ(static_cast<fat_fileobj*>(dd.object)->cluster, 0u);
    _clear_drive_object(dd);
  }
}

// The panel's context menu offers "Open (Hex Editor)" (13826, "Cmd+Enter") for a folder and a
// file with data, not for an empty file or the volume's top; asked for, always.
TEST_F(FatManagerImages, ContextMenuOpenHex) {
  for (const auto& img : images) {
    SCOPED_TRACE(img.name);
    manager mg(img);
    ASSERT_TRUE(mg.m);
    tfatpnlvolumemanager& m = *mg.m;
    m.LoadDirSafe(kDirFsRoot);
    std::map<std::string, FId> ids;
    for (int32_t i = 0; m.lists[kDirFsRoot].files &&
                     i < int32_t(m.lists[kDirFsRoot].files->items.size());
         i++) {
      fat_frec r;
      int32_t status = 0;
      if (m.PrepareFileRecEx(FId{kDirFsRoot, i}, nullptr, 0, 0, r, status))
        ids[utf8(r.name, WideStrLen(r.name, kFRecNameMax))] = FId{kDirFsRoot, i};
    }
    const int32_t docs = [&] {
      for (int32_t e : *m.lists[kDirFsRoot].subdirs) {
        char16_t n[kTreeNameMax + 1];
        const int32_t sd = int32_t(uint32_t(e) & kSubdirMask);
        if (utf8(n, m.GetDirName(sd, n, kTreeNameMax)) == "Docs") return sd;
      }
      return -1;
    }();
    ASSERT_TRUE(ids.count("hello.txt") && ids.count("empty.txt"));
    ASSERT_GE(docs, 0);
    tfilepanelmodel panel(&m, kPanelList);
    panel.focuskind = 1;
    const struct {
      FId id;
      bool forced, offered;
    } cases[] = {{ids["hello.txt"], false, true},  {FId{docs, kFIdDir}, false, true},
                 {ids["empty.txt"], false, false}, {FId{kDirRoot, kFIdDir}, false, false},
                 {ids["empty.txt"], true, true}};
    for (const auto& c : cases) {
      panel.focusedfid = c.id;
      std::vector<panelmenuitem> menu;
      EXPECT_EQ(m.OnContextPopupMenuItem(&panel, menu, c.forced), c.offered)
          << c.id.dir << ":" << c.id.entry;
      ASSERT_EQ(menu.size(), size_t(c.offered));
      if (c.offered) {
        EXPECT_EQ(menu[0].command, kCmdPanelOpenHex);
        EXPECT_EQ(menu[0].shortcut, u"Cmd+\u21B5");
      }
    }
  }
}

// Entry records: exFAT sets converted, and times with the exFAT UTC offset.
TEST(FatObjects, ExFatSetsAndTimes) {
  _tfat_volume v(nullptr);
  uint8_t set[4 * 32] = {};
  set[0] = kXeFile;
  set[1] = 2;
  set[32] = kXeName;  // not a stream extension: blank name, no cluster
  fat_entryrec e;
  char16_t name[256];
  int32_t n = 0;
  exfat_fillentry(v, set, e, name, n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(e.b + 1), 10), std::string(10, ' '));
  EXPECT_EQ(e.cluster(), 0u);
  uint8_t bitmap[32] = {};
  bitmap[0] = kXeBitmap;
  bitmap[1] = 1;  // the second bitmap
  bytes::putle32(bitmap, kXeFirstCluster, 2);
  exfat_fillentry(v, bitmap, e, name, n);
  EXPECT_EQ(std::u16string(name, size_t(n)), u"$Bitmap2");
  EXPECT_EQ(e.cluster(), 2u);
  // 2024-05-06 12:00:00 written at UTC+1 (4 quarters) and at UTC-1.
  TDateRec d{2024, 5, 6, 12, 0, 0, 0};
  const uint32_t dos = PackTime(d);
  const int64_t plain = DOSTimeToLocalTime(dos, 0, true, 0);
  EXPECT_EQ(DOSTimeToLocalTime(dos, 0, true, 0x84), plain - int64_t(3600) * 10000000);
  EXPECT_EQ(DOSTimeToLocalTime(dos, 0, true, 0xFC), plain + int64_t(3600) * 10000000);
  EXPECT_EQ(DOSTimeToLocalTime(dos, 0, true, 0x04), plain);  // bit 7 clear: no offset
  EXPECT_EQ(DOSTimeToLocalTime(dos, 150, false, 0), plain + 150 * 100000);
  EXPECT_EQ(DOSTimeToLocalTime(0, 0, false, 0), 0);
}

// Column texts and the sort tie-break.
TEST(FatPanel, ColumnsAndTieBreak) {
  tfatpnlvolumemanager m(nullptr, nullptr);
  struct {
    uint32_t cluster;
    uint8_t lowword;
    uint32_t write;
    int32_t column;
    const char16_t* want;
  } cases[] = {
      {0x2345, 1, 0, 3, u"_2345h"},
      {74565, 0, 0, 3, u"74565"},
      {0xFFFFFFFF, 0, 0, 3, u""},
      {5, 0, (uint32_t(((2024 - 1980) << 9) | (5 << 5) | 6) << 16) | (12 << 11) | (34 << 5), 2,
       u"2024-05-06 12:34"},
  };
  for (const auto& c : cases) {
    fat_frec r;
    r.cluster = c.cluster;
    r.lowword = c.lowword;
    r.write = c.write;
    char16_t out[64] = {};
    const int32_t n = m.GetListItemSzText(r, 0, c.column, out, 64);
    EXPECT_EQ(std::u16string(out, size_t(std::max(n, 0))), c.want);
  }
  EXPECT_EQ(fat_tiebreak(10, 5, 9, 3), -1);  // later first
  EXPECT_EQ(fat_tiebreak(9, 5, 9, 3), 1);    // then the lower cluster
  EXPECT_EQ(fat_tiebreak(9, 0xFFFFFFFF, 9, 3), 1);
  EXPECT_EQ(fat_tiebreak(9, 3, 9, 3), 0);
}

}  // namespace
}  // namespace vorn
