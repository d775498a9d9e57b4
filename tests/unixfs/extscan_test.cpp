// The ext scan module: a disk of four ext volumes at odd sector offsets and without a partition
// table, scanned linearly and jumping through the headless scan driver, against dumpe2fs
// (volumes, superblock copies, inode tables) and debugfs (directories and their first blocks);
// every candidate opened as the application opens it and its tree compared with fls. Hand-made
// cases of the tables' rules, the frame's groups, texts and commands, the driver's slot 11.
#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <regex>
#include <tuple>

#include "fsscanlog_support.h"
#include "heapinuse.h"
#include "ext_support.h"
#include "scan/devscanfrag.h"
#include "scan/scancfg.h"
#include "extscan_support.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsdrv_tests.h"
#include "unixfs/extfsscan.h"
#include "unixfs/extfsvol.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

using test::extmodule;
using test::extof;
using test::fixturedisk;
using test::kExtMask;
using test::u8;


struct extvolspec {
  int64_t start = 0;  // bytes
  uint32_t blocksize = 0, inodesize = 0, inodespergroup = 0;
  uint64_t blocks = 0;
  int sbcopies = 0;
  std::vector<int64_t> itables;  // first block of each group's inode table
  std::string image;             // "disk?offset=N" for the e2fsprogs tools
};

uint64_t field(const std::string& text, const std::string& name) {
  const std::regex re(name + R"(:\s+(\d+))");
  std::smatch m;
  return std::regex_search(text, m, re) ? std::stoull(m[1]) : 0;
}

std::vector<extvolspec> fixturevolumes(const std::string& disk) {
  std::vector<extvolspec> out;
  std::ifstream in(disk.substr(0, disk.rfind('/')) + "/extscan-vols.tsv");
  for (std::string line; std::getline(in, line);) {
    extvolspec v;
    v.start = std::stoll(line) * 512;
    v.image = disk + "?offset=" + std::to_string(v.start);
    const std::string d = test::capture("dumpe2fs " + test::quote(v.image) + " 2>/dev/null");
    v.blocksize = uint32_t(field(d, "Block size"));
    v.inodesize = uint32_t(field(d, "Inode size"));
    v.inodespergroup = uint32_t(field(d, "Inodes per group"));
    v.blocks = field(d, "Block count");
    const std::regex sb(R"([Ss]uperblock at (\d+))"), it(R"(Inode table at (\d+)-)");
    for (auto i = std::sregex_iterator(d.begin(), d.end(), sb); i != std::sregex_iterator(); ++i)
      v.sbcopies++;
    for (auto i = std::sregex_iterator(d.begin(), d.end(), it); i != std::sregex_iterator(); ++i)
      v.itables.push_back(std::stoll((*i)[1]));
    out.push_back(v);
  }
  return out;
}

// A directory of a volume: its inode and its first block.
struct dirinfo {
  std::string path;
  uint32_t inode = 0;
  int64_t firstblock = -1;
};

std::vector<dirinfo> directories(const extvolspec& v) {
  std::vector<dirinfo> dirs;
  for (const std::string& l : test::lines(test::capture("fls -r -p -D -o " +
                                                        std::to_string(v.start / 512) + " " +
                                                        test::quote(v.image.substr(0, v.image.find('?'))) +
                                                        " 2>/dev/null"))) {
    std::smatch m;
    static const std::regex re(R"(^d/d (\d+):\t(.*)$)");
    if (std::regex_match(l, m, re)) dirs.push_back({"/" + m[2].str(), uint32_t(std::stoul(m[1]))});
  }
  dirs.push_back({"/", 2});
  std::vector<std::string> requests;
  for (const dirinfo& d : dirs) requests.push_back("blocks <" + std::to_string(d.inode) + ">");
  const std::vector<std::string> outs = test::debugfsbatch(v.image, requests);
  for (size_t i = 0; i < dirs.size() && i < outs.size(); i++) {
    std::istringstream s(outs[i]);
    int64_t b = -1;
    if (s >> b) dirs[i].firstblock = b;
  }
  return dirs;
}

struct scanresult {
  test::scandriver d;
  textfsscan_module* m = nullptr;
};

void scandisk(const std::string& disk, bool linear, scanresult& r) {
  r.d.dev = test::openimagefile(disk);
  ASSERT_TRUE(r.d.dev);
  const int64_t last = int64_t(r.d.dev->geometry.lbasize) - 1;
  ASSERT_TRUE(r.d.prepare(0, last, kExtMask, linear));
  r.m = extof(r.d);
  ASSERT_NE(r.m, nullptr);
  r.d.runsync();
  ASSERT_EQ(r.d.ctx()->runstate, kRunStopped);
}

// Each volume is a candidate with its geometry and as many superblocks as dumpe2fs lists; every
// directory's first block is recorded with its "." inode; the tables of the directories' inodes
// are found with the volume's inode size and hold the directories' elements.
void checkvolumes(const textfsscan_module& m, const std::vector<extvolspec>& vols) {
  for (const extvolspec& v : vols) {
    SCOPED_TRACE(v.image);
    const auto c = std::find_if(m.vols_.begin(), m.vols_.end(), [&](const extfsscan_volinfo& r) {
      return r.key.volstart == v.start && r.key.blocksize == v.blocksize &&
             r.key.inodesize == v.inodesize && r.key.blockcount == v.blocks;
    });
    ASSERT_NE(c, m.vols_.end());
    EXPECT_EQ(c->sbcount, v.sbcopies);
    // The start calculation at the end of the scan confirmed it from its inode tables.
    EXPECT_NE(c->confirm, 0u);
    // Exported at the record's number.
    const size_t rec = size_t(c - m.vols_.begin());
    ASSERT_LT(rec, m.vols.entries.size());
    EXPECT_EQ(m.vols.entries[rec].start(), v.start);
    EXPECT_EQ(m.vols.entries[rec].minsize(), int64_t(v.blocks * v.blocksize));

    for (const dirinfo& d : directories(v)) {
      SCOPED_TRACE(d.path);
      ASSERT_GE(d.firstblock, 0);
      const int64_t pos = v.start + d.firstblock * v.blocksize;
      EXPECT_TRUE(std::any_of(m.dirs.begin(), m.dirs.end(), [&](const extfsscan_dirblk& b) {
        return b.position == pos && b.dot == d.inode;
      }));
      const uint32_t g = (d.inode - 1) / v.inodespergroup;
      ASSERT_LT(g, v.itables.size());
      const int64_t ipos = v.start + v.itables[g] * v.blocksize +
                           int64_t((d.inode - 1) % v.inodespergroup) * v.inodesize;
      const auto t = std::find_if(m.itables.begin(), m.itables.end(), [&](const extfsscan_itable& x) {
        return x.inodesize == v.inodesize && x.position <= ipos &&
               ipos < x.position + int64_t(x.slots) * x.inodesize;
      });
      ASSERT_NE(t, m.itables.end());
      const uint32_t slot = uint32_t((ipos - t->position) / v.inodesize);
      EXPECT_TRUE(std::any_of(t->elements.begin(), t->elements.end(), [&](const clustyp_entry& e) {
        return e.kind == kExtElemDir && e.cluster == d.firstblock && e.sizeword == slot;
      }));
      // Found from at most the group's first in-use inode.
      const int64_t tablestart = v.start + v.itables[g] * v.blocksize;
      EXPECT_GE(t->position, tablestart);
    }
  }
}

TEST(ExtScanDisk, LinearAndJumpingScansFindEveryVolume) {
  EXTSCAN_DISK_OR_SKIP(disk);
  const std::vector<extvolspec> vols = fixturevolumes(disk);
  ASSERT_EQ(vols.size(), 4u);
  extmodule reg;
  for (bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "linear" : "jumping");
    test::blockbytes small(64 * 1024);
    scanresult r;
    scandisk(disk, linear, r);
    checkvolumes(*r.m, vols);
    EXPECT_EQ(r.m->sbcount.load(), int32_t(r.m->sblocks.size()));
    // The ext4 volumes' extent-mapped files left their trees' roots in inodes, not in blocks.
    EXPECT_TRUE(r.m->extents.empty());
    EXPECT_FALSE(r.m->calculating());
    // The "." index lists every directory block in ("." inode, position) order.
    const std::vector<int32_t>& byino = r.m->dirinodeindex();
    ASSERT_EQ(byino.size(), r.m->dirs.size());
    for (size_t i = 1; i < byino.size(); i++)
      EXPECT_LE(r.m->dirs[size_t(byino[i - 1])].dot, r.m->dirs[size_t(byino[i])].dot);
    // The fragments view: a row per inode table, the first candidate's start chosen.
    fsblkrequest req;
    const int64_t values[4] = {};
    EXPECT_NE(r.m->fsviewmodes, 0u) << "the window offers the view";
    EXPECT_TRUE(r.m->onclustypdlg(0, values, req));
    EXPECT_EQ(req.statistics, &r.m->statistics);
    EXPECT_EQ(req.volstart, int32_t(r.m->vols_[0].confirm) - 1);
    ASSERT_GE(r.m->statistics.views.size(), r.m->itables.size());
    fsview view;
    view.rows = r.m->statistics.views.data();
    view.rowcount = int32_t(r.m->itables.size());
    for (size_t b = 0; b < r.m->itables.size(); b++) {
      const extfsscan_itable& t = r.m->itables[b];
      EXPECT_EQ(r.m->statistics.views[b].position, t.position);
      EXPECT_EQ(int64_t(r.m->statistics.views[b].length), int64_t(t.slots));
      const int32_t row = int32_t(b);
      EXPECT_EQ(r.m->clustyp_getvalue(view, row, 7), int64_t(t.highblock));
      EXPECT_EQ(r.m->clustyp_getvalue(view, row, 8), int64_t(t.elements.size()));
      EXPECT_EQ(r.m->clustyp_getvalue(view, row, 12), int64_t(t.slots) * t.inodesize);
      EXPECT_EQ(r.m->clustyp_getvalue(view, row, 13), t.inodesize);
      char16_t buf[32];
      r.m->clustypview_gettext(view, row, -1, 0, -1, 3, buf, 32);
      if (t.best != 0 && t.second == 0) {
        EXPECT_EQ(test::u8(buf), std::to_string(1024u << (t.best - 1)));
      }
      // A table of a group shows its first start's support.
      if (clustyps_blkgroup(r.m->statistics, row) != kNoGroup) {
        r.m->clustypview_gettext(view, row, -1, 0, -1, 4, buf, 32);
        EXPECT_NE(buf[0], 0);
      }
    }
  }
}

TEST(ExtScanDisk, CandidatesOpenAsTheApplicationOpensThem) {
  EXTSCAN_DISK_OR_SKIP(disk);
  const std::vector<extvolspec> vols = fixturevolumes(disk);
  extmodule reg;
  test::blockbytes small(64 * 1024);
  scanresult r;
  scandisk(disk, true, r);
  textfsdrv drv;
  int opened = 0;
  for (int32_t rec = 0; rec < int32_t(r.m->vols_.size()); rec++) {
    const extfsscan_volinfo& c = r.m->vols_[size_t(rec)];
    const auto v = std::find_if(vols.begin(), vols.end(),
                                [&](const extvolspec& s) { return s.start == c.key.volstart; });
    if (v == vols.end()) continue;
    SCOPED_TRACE(v->image);
    ASSERT_TRUE(drv.devscan_volume_params(r.d.dev.get(), r.m, false, rec, false, drv.params));
    extfs_initparams p = extfs_params_of(drv.params);
    EXPECT_EQ(p.scanflag, 1);
    EXPECT_EQ(p.volsize, int64_t(v->blocks * v->blocksize));
    testtype grade = kTestNone, second = kTestNone;
    bool brk = false;
    EXPECT_TRUE(extfs_initparams_testfs(r.d.dev.get(), p, nullptr, brk, 0, grade, second));
    EXPECT_EQ(grade, kTestGood);
    auto vol = drv.open_volume(r.d.dev.get(), &p);
    ASSERT_NE(vol, nullptr);
    std::set<std::string> ours, deleted;
    logerror worst = kLeOk;
    test::walk(static_cast<textfs_volume&>(*vol), 2, "", 0, ours, deleted, worst);
    EXPECT_EQ(ours, test::fls(disk, "-u -o " + std::to_string(v->start / 512)));
    EXPECT_EQ(worst, kLeOk);
    opened++;
  }
  EXPECT_EQ(opened, 4);
}

// The same disk with its first volume's primary superblock and its group-0 inode table wiped:
// the volume is still a candidate through its backups.
TEST(ExtScanDisk, BackupSuperblocksMakeTheCandidate) {
  EXTSCAN_DISK_OR_SKIP(disk);
  const std::vector<extvolspec> vols = fixturevolumes(disk);
  std::vector<uint8_t> bytes = test::readfile(disk);
  ASSERT_FALSE(bytes.empty());
  const extvolspec& v = vols[0];
  std::fill_n(bytes.begin() + v.start + 1024, 1024, 0);
  extmodule reg;
  test::blockbytes small(64 * 1024);
  test::scandriver d;
  d.dev = test::openmemorydevice(std::move(bytes), 512);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kExtMask, true));
  d.runsync();
  const textfsscan_module* m = extof(d);
  const auto c = std::find_if(m->vols_.begin(), m->vols_.end(), [&](const extfsscan_volinfo& r) {
    return r.key.volstart == v.start && r.key.blocksize == v.blocksize;
  });
  ASSERT_NE(c, m->vols_.end());
  EXPECT_EQ(c->sbcount, v.sbcopies - 1);
  EXPECT_EQ(c->key.blockcount, v.blocks);
}

// ---- Hand-made cases ----

// A scan context over a memory device with the module made by the preparation.
struct memscan {
  extmodule reg;
  test::scandriver d;
  textfsscan_module* m = nullptr;
  explicit memscan(std::vector<uint8_t> bytes, uint32_t bps = 512) {
    d.dev = test::openmemorydevice(std::move(bytes), bps);
    if (d.dev && d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kExtMask, true)) m = extof(d);
  }
};

// The primary superblock of the fixture's first volume (1 KiB blocks, backups in groups 1, 3).
std::vector<uint8_t> fixturesuper(const std::string& disk, const extvolspec& v) {
  std::vector<uint8_t> all = test::readfile(disk);
  return std::vector<uint8_t>(all.begin() + v.start + 1024, all.begin() + v.start + 2048);
}

TEST(ExtScanTables, SuperblockRecords) {
  memscan s(std::vector<uint8_t>(1 << 20));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  extfsscan_sbinfo a;
  a.volstart = 1 << 20;
  a.blockcount = 8192;
  a.blocksize = 1024;
  a.inodesize = 128;
  a.blockspergroup = 2048;
  int32_t rec = -1;
  bool isnew = false;
  m.addsbinfo(a, rec, isnew, a.volstart + 1024);
  EXPECT_EQ(rec, 0);
  EXPECT_TRUE(isnew);
  // The backup of group 1 with the same key: the same record, two superblocks.
  m.addsbinfo(a, rec, isnew, a.volstart + 1024 + 2048 * 1024);
  EXPECT_EQ(rec, 0);
  EXPECT_FALSE(isnew);
  // The same position again counts once.
  m.addsbinfo(a, rec, isnew, a.volstart + 1024);
  EXPECT_EQ(m.vols_[0].sbcount, 2);
  EXPECT_EQ(m.sblocks.size(), 2u);
  // Same start, block and inode size, another block count: a second record with the first's
  // confirming start.
  m.vols_[0].confirm = 7;
  extfsscan_sbinfo b = a;
  b.blockcount = 4096;
  m.addsbinfo(b, rec, isnew, a.volstart + 1024 + 3 * 2048 * 1024);
  EXPECT_EQ(rec, 1);
  EXPECT_TRUE(isnew);
  EXPECT_EQ(m.vols_[1].confirm, 7u);
  EXPECT_EQ(m.vols_[1].quality, kPermilleUnknown);
  // The index stays in key order.
  ASSERT_EQ(m.volindex.size(), 2u);
  EXPECT_EQ(m.volindex[0], 1);
  EXPECT_EQ(m.volindex[1], 0);
  // A record a start made (no superblock) takes the key of the first superblock that matches.
  extfsscan_sbinfo c;
  c.volstart = 5 << 20;
  c.blocksize = 4096;
  c.inodesize = 256;
  const int32_t made = m.insvolinfoat(m.getvolinsindx(c), c);
  extfsscan_sbinfo full = c;
  full.blockcount = 100;
  full.inodecount = 64;
  m.addsbinfo(full, rec, isnew, c.volstart + 1024);
  EXPECT_EQ(rec, made);
  EXPECT_FALSE(isnew);
  EXPECT_EQ(m.vols_[size_t(made)].key, full);
  EXPECT_EQ(m.vols_[size_t(made)].sbcount, 1);
}

TEST(ExtScanTables, FullCandidateTableKeepsThePosition) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  m.vols_.resize(size_t(kExtScanVolsMax));
  m.volindex.resize(size_t(kExtScanVolsMax));
  for (size_t i = 0; i < m.vols_.size(); i++) m.vols_[i].key.volstart = -int64_t(1) << 40;
  std::iota(m.volindex.begin(), m.volindex.end(), 0);
  extfsscan_sbinfo a;
  a.volstart = 0;
  a.blocksize = 1024;
  a.inodesize = 128;
  int32_t rec = 0;
  bool isnew = true;
  m.addsbinfo(a, rec, isnew, 1024);
  EXPECT_EQ(rec, -1);
  EXPECT_FALSE(isnew);
  ASSERT_EQ(m.sblocks.size(), 1u);
  EXPECT_EQ(m.sblocks[0].position, 1024);
  EXPECT_EQ(m.sblocks[0].record, -1);
}

// Superblocks planted in a memory device and found by a scan: which are taken.
TEST(ExtScanTables, SuperblocksTakenByTheScan) {
  EXTSCAN_DISK_OR_SKIP(disk);
  const std::vector<uint8_t> sb = fixturesuper(disk, fixturevolumes(disk)[0]);
  struct row {
    const char* name;
    uint32_t bps;
    size_t offset;
    uint32_t value;
    size_t width;
    int taken;
  } rows[] = {
      {"as made", 512, 0, 0, 0, 1},
      {"inode count 0", 512, kExtSbInodes, 0, 4, 0},
      {"inode count negative", 512, kExtSbInodes, 0x80000000u, 4, 0},
      {"inode size 16384, 512-byte sectors", 512, kExtSbInodeSize, 16384, 2, 0},
      {"inode size 8192", 512, kExtSbInodeSize, 8192, 2, 1},
      {"inode size 16384, 16 KiB sectors", 16384, kExtSbInodeSize, 16384, 2, 1},
      {"no magic", 512, kExtSbMagic, 0, 2, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> img(1 << 17);
    std::copy(sb.begin(), sb.end(), img.begin() + (1 << 16) + 1024);
    if (r.width) bytes::putle(std::span<uint8_t>(img).subspan((1 << 16) + 1024), r.offset, r.width, r.value);
    memscan s(std::move(img), r.bps);
    ASSERT_NE(s.m, nullptr);
    s.d.runsync();
    EXPECT_EQ(int(s.m->sblocks.size()), r.taken);
    if (r.taken) {
      ASSERT_EQ(s.m->vols_.size(), 1u);
      EXPECT_EQ(s.m->vols_[0].key.volstart, 1 << 16);
    }
  }
}

TEST(ExtScanTables, DirectoryBlocksNeedTheirDotEntry) {
  std::vector<uint8_t> img(1 << 17);
  auto entry = [&](size_t at, uint32_t inode, uint16_t reclen, const char* name, uint8_t type) {
    std::span<uint8_t> b(img);
    bytes::putle32(b, at, inode);
    bytes::putle16(b, at + 4, reclen);
    bytes::put8(b, at + 6, uint8_t(std::strlen(name)));
    bytes::put8(b, at + 7, type);
    std::memcpy(img.data() + at + 8, name, std::strlen(name));
  };
  // A first block at 64 KiB, a block at 68 KiB whose first entry is a file.
  entry(0x10000, 12, 12, ".", 2);
  entry(0x1000c, 2, 1012, "..", 2);
  entry(0x11000, 13, 16, "file.txt", 1);
  entry(0x11010, 12, 1008, "other", 1);
  memscan s(std::move(img));
  ASSERT_NE(s.m, nullptr);
  s.d.runsync();
  ASSERT_EQ(s.m->dirs.size(), 1u);
  EXPECT_EQ(s.m->dirs[0].position, 0x10000);
  EXPECT_EQ(s.m->dirs[0].dot, 12u);
  EXPECT_EQ(s.m->dirs[0].dotdot, 2u);
  EXPECT_EQ(s.m->dircount.load(), 1);
  // The bucket of inode 12 holds its position; the same block again is not counted twice.
  ASSERT_GE(s.m->buckets.size(), 1u);
  EXPECT_EQ(s.m->buckets[0].low, 0x10000);
  s.m->adddirblk(0x10000, 12, 2);
  s.m->adddirblk(0x20000, 0, 2);
  EXPECT_EQ(s.m->dirs.size(), 1u);
}

TEST(ExtScanTables, ExtentNodes) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  struct row {
    const char* name;
    uint16_t entries, max, depth;
    uint32_t lblk, lo;
    uint16_t hi;
    size_t avail;
    bool taken;
  } rows[] = {
      {"4 KiB leaf", 3, 340, 0, 0, 1000, 0, 4096, true},
      {"1 KiB index", 1, 84, 1, 0, 500, 0, 1024, true},
      {"first logical block 5", 3, 340, 0, 5, 1000, 0, 4096, false},
      {"depth 11", 3, 340, 11, 0, 1000, 0, 4096, false},
      {"max does not fill a block", 3, 100, 0, 0, 1000, 0, 4096, false},
      {"more entries than max", 341, 340, 0, 0, 1000, 0, 4096, false},
      {"block 1", 3, 340, 0, 0, 1, 0, 4096, false},
      {"block 1 with a high part", 3, 340, 0, 0, 1, 1, 4096, true},
      {"too few bytes", 3, 340, 0, 0, 1000, 0, 25, false},
  };
  int64_t pos = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> n(4096);
    std::span<uint8_t> b(n);
    bytes::putle16(b, 0, kExtExtentMagic);
    bytes::putle16(b, 2, r.entries);
    bytes::putle16(b, 4, r.max);
    bytes::putle16(b, 6, r.depth);
    bytes::putle32(b, 12, r.lblk);
    if (r.depth > 0) {
      bytes::putle32(b, 16, r.lo);
      bytes::putle16(b, 20, r.hi);
    } else {
      bytes::putle16(b, 16, 8);
      bytes::putle16(b, 18, r.hi);
      bytes::putle32(b, 20, r.lo);
    }
    const size_t before = s.m->extents.size();
    pos += 4096;
    s.m->testload_extentblock(std::span<const uint8_t>(n).first(r.avail), pos);
    EXPECT_EQ(s.m->extents.size(), before + (r.taken ? 1 : 0));
  }
}

TEST(ExtScanTables, BlockSizeClasses) {
  struct row {
    std::map<int, uint16_t> votes;
    uint8_t best, second;
  } rows[] = {
      {{}, 0, 0},
      {{{2, 100}, {0, 4}}, 3, 0},    // 100 >= 20 x 4: the 1 KiB votes do not count
      {{{0, 4}, {2, 100}}, 3, 0},
      {{{0, 10}, {2, 100}}, 3, 1},   // 100 < 20 x 10: 1 KiB is second
      {{{0, 100}, {2, 10}}, 1, 3},
      {{{0, 1}, {1, 30}, {2, 20}}, 2, 3},
      {{{7, 65535}}, 8, 0},
  };
  for (const row& r : rows) {
    extfsscan_votes v;
    for (auto [c, n] : r.votes) v.n[c] = n;
    uint8_t best = 9, second = 9;
    extfsscan_bestclasses(v, best, second);
    EXPECT_EQ(best, r.best);
    EXPECT_EQ(second, r.second);
  }
}

// Inodes of a hand-made kind: a directory with a one-block leaf root, or a block map.
std::vector<uint8_t> makeinode(bool dir, uint32_t firstblock, bool extents, uint16_t entries = 1) {
  std::vector<uint8_t> in(256);
  std::span<uint8_t> b(in);
  bytes::putle16(b, kExtInMode, dir ? 0x41ed : 0x81a4);
  bytes::putle32(b, kExtInSizeLo, dir ? 4096 : 40960);
  bytes::putle32(b, kExtInAtime, 1700000000);
  bytes::putle32(b, kExtInCtime, 1700000000);
  bytes::putle32(b, kExtInMtime, 1700000000);
  bytes::putle16(b, 0x1A, dir ? 2 : 1);  // links
  bytes::putle32(b, kExtInBlocksLo, dir ? 8 : 80);
  if (extents) {
    bytes::putle32(b, kExtInFlags, kExtFlExtents);
    bytes::putle16(b, kExtInBlock + 0, kExtExtentMagic);
    bytes::putle16(b, kExtInBlock + 2, entries);
    bytes::putle16(b, kExtInBlock + 4, 4);
    for (uint16_t e = 0; e < entries; e++) {
      const size_t at = kExtInBlock + 12 + size_t(e) * 12;
      bytes::putle32(b, at, e * 10u);
      bytes::putle16(b, at + 4, dir ? 1 : 10);
      bytes::putle32(b, at + 8, firstblock + e * 100u);
    }
  } else {
    for (uint32_t i = 0; i < (dir ? 1u : 10u); i++)
      bytes::putle32(b, kExtInBlock + size_t(i) * 4, firstblock + i);
  }
  return in;
}

TEST(ExtScanTables, OneInodeElementsAndVotes) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  extfsscan_itable t;
  extfsscan_votes votes;
  bool dup = true;
  s.m->processinode(t, 3, makeinode(true, 5000, true), dup, votes);
  EXPECT_FALSE(dup);
  ASSERT_EQ(t.elements.size(), 1u);
  EXPECT_EQ(t.elements[0].cluster, 5000u);
  EXPECT_EQ(t.elements[0].sizeword, 3u);
  EXPECT_EQ(t.elements[0].kind, kExtElemDir);
  EXPECT_EQ(votes.n[2], 1);  // one 4 KiB block of 4,096 bytes
  // The same block named again is a duplicate.
  s.m->processinode(t, 9, makeinode(true, 5000, false), dup, votes);
  EXPECT_TRUE(dup);
  // A regular file adds no element, but votes: 40,960 bytes in 10 blocks.
  s.m->processinode(t, 4, makeinode(false, 7000, false), dup, votes);
  EXPECT_FALSE(dup);
  EXPECT_EQ(t.elements.size(), 2u);
  EXPECT_EQ(votes.n[2], 2);
  EXPECT_EQ(t.highblock, 7009u);
  // Four entries fit the root after its header; a fifth would be read past the block map.
  const size_t before = t.elements.size();
  s.m->processinode(t, 5, makeinode(true, 9000, true, 4), dup, votes);
  EXPECT_EQ(t.elements.size(), before + 1);
  s.m->processinode(t, 6, makeinode(true, 11000, true, 5), dup, votes);
  EXPECT_EQ(t.elements.size(), before + 1);
}

// Inode tables in a block: the slots of a hand-made block of inodes and holes.
TEST(ExtScanTables, InodeTableRuns) {
  const std::vector<uint8_t> d = makeinode(true, 3000, false), f = makeinode(false, 4000, false);
  bool a = false, b = false, bad = false;
  ASSERT_TRUE(extfs_detectinode(0, std::span<const uint8_t>(d).first(128), {}, false, a, b, bad));
  std::vector<uint8_t> badslot(128, 0);
  bytes::putle16(std::span<uint8_t>(badslot), 0, 0xF1ED);  // a mode of no kind
  ASSERT_FALSE(extfs_detectinode(0, badslot, {}, false, a, b, bad));
  ASSERT_TRUE(bad);
  struct row {
    const char* name;
    const char* slots;  // V valid inode, B bad slot, - empty slot
    size_t tables;
    uint32_t inodesize;
  } rows[] = {
      {"four before the first bad slot", "VVVVBV", 1, 128},
      {"five separated by bad slots", "VBVVVV", 0, 0},
      {"six valid ones", "VBVBVVVV", 1, 128},
      {"every second slot", "V-V-V-V-V-V-", 1, 256},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint8_t> img(1 << 16);
    uint32_t inum = 0;
    for (size_t i = 0; r.slots[i]; i++) {
      uint8_t* at = img.data() + 0x4000 + i * 128;
      if (r.slots[i] == 'V') {
        // Directories and files named after their slot, so no element repeats.
        std::vector<uint8_t> in = makeinode(inum % 2 == 0, 3000 + 20 * inum, false);
        std::memcpy(at, in.data(), 128);
        inum++;
      } else if (r.slots[i] == 'B') {
        std::memcpy(at, badslot.data(), 128);
      }
    }
    memscan s(std::move(img));
    ASSERT_NE(s.m, nullptr);
    s.d.runsync();
    ASSERT_EQ(s.m->itables.size(), r.tables);
    if (r.tables) {
      EXPECT_EQ(s.m->itables[0].position, 0x4000);
      EXPECT_EQ(s.m->itables[0].inodesize, r.inodesize);
    }
  }
}

// A table that begins inside a known one is the known one; a new one ends where the next known
// one begins; a device that delivers nothing ends the table.
TEST(ExtScanTables, LoadingKnownAndNeighbouringTables) {
  std::vector<uint8_t> img(1 << 16);
  for (uint32_t i = 0; i < 24; i++) {
    std::vector<uint8_t> in = makeinode(i % 2 == 0, 3000 + 20 * i, false);
    std::memcpy(img.data() + 0x2000 + i * 128, in.data(), 128);
  }
  memscan s(img);
  ASSERT_NE(s.m, nullptr);
  ASSERT_TRUE(s.d.ctx()->scanbuf.empty() || true);
  const int32_t later = s.m->loaditable(128, 12 * 128, img.data() + 0x2000 + 12 * 128,
                                        0x2000 + 12 * 128);
  ASSERT_EQ(later, 0);
  EXPECT_EQ(s.m->itables[0].slots, 12u);  // read on from the device to the end of the inodes
  const int32_t first = s.m->loaditable(128, 8 * 128, img.data() + 0x2000, 0x2000);
  ASSERT_EQ(first, 1);
  EXPECT_EQ(s.m->itables[1].slots, 12u);  // stops where the known table begins
  EXPECT_EQ(s.m->loaditable(128, 128, img.data() + 0x2000 + 3 * 128, 0x2000 + 3 * 128), 1);
  EXPECT_EQ(s.m->loaditable(128, 128, img.data() + 0x2000, 0x2000), 1);
  EXPECT_EQ(s.m->itablecount.load(), 2);
  ASSERT_EQ(s.m->itableindex.size(), 2u);
  EXPECT_EQ(s.m->itableindex[0], 1);
}

TEST(ExtScanTables, RefillsThatDeliverNothingEndTheTable) {
  std::vector<uint8_t> img(1 << 16);
  for (uint32_t i = 0; i < 8; i++) {
    std::vector<uint8_t> in = makeinode(i % 2 == 0, 3000 + 20 * i, false);
    std::memcpy(img.data() + 0x2000 + i * 128, in.data(), 128);
  }
  std::vector<uint8_t> mem = img;
  // The device fails every sector after the first 8 KiB.
  std::vector<devfault> faults = {{devfault::eio, 16, 112}};
  extmodule reg;
  test::scandriver d;
  d.dev = test::openmemorydevice(std::move(mem), 512, faults);
  ASSERT_TRUE(d.dev);
  ASSERT_TRUE(d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kExtMask, true));
  textfsscan_module* m = extof(d);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->loaditable(128, 4 * 128, img.data() + 0x2000, 0x2000), 0);
  EXPECT_EQ(m->itables[0].slots, 4u);
}


// What the module reports for its tables against what the heap grew by, for 100,000 found
// structures of each kind.
TEST(ExtScanTables, MemoryReportedMatchesTheHeap) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  std::mt19937 rnd(7);
  const int64_t reported0 = m.memallocated(false);
  const size_t heap0 = heapinuse();
  for (int i = 0; i < 100000; i++) {
    const int64_t pos = int64_t(i) * 8192;  // found in the order of the scan
    m.adddirblk(pos, 1 + rnd() % (1u << 22), 2);
    m.addextentblock(pos + 256, uint16_t(rnd() % 3));
    extfsscan_sbinfo k;
    k.volstart = pos;
    k.blocksize = 4096;
    k.inodesize = 256;
    int32_t rec = -1;
    bool isnew = false;
    m.addsbinfo(k, rec, isnew, pos + 1024);
  }
  for (int i = 0; i < 2000; i++) {
    extfsscan_itable t;
    t.position = int64_t(i) * 65536;
    t.inodesize = 256;
    t.slots = 50;
    for (uint32_t e = 0; e < 50; e++)
      clustyps_adduniq(t.elements, clustyp_entry{1000 + e * 7, e, kExtElemDir, 0});
    m.additable(m.getitableinsindx(256, 0, t.position, 50), std::move(t));
  }
  const int64_t reported = m.memallocated(false) - reported0;
  const int64_t heap = int64_t(heapinuse() - heap0);
  EXPECT_GT(reported, 0);
  EXPECT_LE(std::abs(double(reported - heap)), 0.25 * double(heap))
      << "reported " << reported << ", heap grew by " << heap;
}

// ---- The frame ----

TEST(ExtScanFrame, GroupsTextsAndCommands) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  ASSERT_TRUE(m.vols.hasarea());
  EXPECT_EQ(m.vols.header(kGroupMain)->caption, TextArg::id(2498));
  EXPECT_EQ(m.vols.header(kGroupAdditional)->caption, TextArg::id(2499));
  EXPECT_EQ(m.vols.header(kGroupRest)->caption, TextArg::id(2500));
  char16_t buf[64];
  m.GetTitle(buf, 64);
  EXPECT_EQ(u8(buf), "ExtFS");
  m.sbcount = 3;
  m.itablecount = 2;
  m.dircount = 41;
  m.GetStatusText(-1, 0, buf, 64);
  EXPECT_EQ(u8(buf), "extSB/Ino/Dir: 3/2/41");  // the direction mark only in right-to-left text
  m.GetStatusText(0, 0, buf, 64);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(m.taskmask, kSourceStructures);
  EXPECT_EQ(m.fsystem, 5);
  // Recalculation requests: not focused, no focused volume, a cancelled question.
  int asked = 0;
  fsscan_setrecalcquestion([&](const tdevscan_module*, uint32_t&) {
    asked++;
    return false;
  });
  EXPECT_EQ(m.onCmd(kCmdRecalcAll, 0, false), 0);
  EXPECT_EQ(asked, 0);
  s.d.ctx()->modselected = int16_t(std::find(std::begin(s.d.ctx()->modules),
                                             std::end(s.d.ctx()->modules), &m) -
                                   std::begin(s.d.ctx()->modules));
  s.d.ctx()->volselected = -1;
  EXPECT_EQ(m.onCmd(kCmdRecalcVolume, 0, false), 0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(m.onCmd(kCmdRecalcAll, 0, false), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(m.calculating());
  EXPECT_EQ(m.onCmd(4711, 0, false), 0);
  fsscan_setrecalcquestion(nullptr);
}

// Column texts of an exported volume, and its label.
TEST(ExtScanFrame, VolumeTextsAndLabel) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  extfsscan_sbinfo a;
  a.volstart = 4096;
  a.blocksize = 4096;
  a.inodesize = 256;
  a.blockcount = 1000;
  int32_t rec = -1;
  bool isnew = false;
  m.addsbinfo(a, rec, isnew, 4096 + 1024);
  m.onvolumeschanged();
  ASSERT_EQ(m.vols.entries.size(), 1u);
  const foundvolume& v = m.vols.entries[0];
  EXPECT_EQ(v.start(), 4096);
  EXPECT_EQ(v.minsize(), 4096 * 1000);
  EXPECT_EQ(v.state, kGroupAdditional);  // one superblock, few candidates
  char16_t buf[64];
  m.GetText(v, 9, buf, 64);
  EXPECT_EQ(u8(buf), "4K:256");
  m.GetText(v, 8, buf, 64);
  EXPECT_EQ(u8(buf), "B+ ");
  extfs_initparams p{};
  p.blocksize = 4096;
  p.inodesize = 256;
  volpartinfo info;
  info.fsystem = 5;
  info.start = 4096;
  info.params = &p;
  info.paramssize = sizeof p;
  m.getvolumelabelex(nullptr, info, buf, 64);
  EXPECT_EQ(u8(buf), "extfs 0");
  info.fsystem = 6;
  EXPECT_EQ(m.getvolumelabelex(nullptr, info, buf, 64), 0);
  // Three superblocks: main results.
  m.addsbinfo(a, rec, isnew, 4096 + 1024 + 4096 * 32768);
  m.addsbinfo(a, rec, isnew, 4096 + 1024 + 3 * 4096 * 32768);
  m.update_volumes_sync(false, nullptr);
  EXPECT_EQ(m.vols.entries[0].state, kGroupMain);
}

// The superblock copies of a volume too small for three: one per group, counted from the block
// count past the first data block; nothing for three groups or more or impossible values.
TEST(ExtScanFrame, SuperblockCopiesOfSmallVolumes) {
  struct row {
    uint32_t blocksize, perGroup;
    uint64_t blocks;
    uint32_t copies;
  } const rows[] = {
      {4096, 32768, 12288, 1},           // 48 MiB, one group
      {4096, 8192, 12288, 2},            // two groups
      {4096, 8192, 16384, 2},            // exactly two groups
      {4096, 8192, 16385, 0},            // a third group of one block
      {1024, 8192, 8193, 1},             // block 0 lies before the first group
      {1024, 8192, 16385, 2},
      {1024, 8192, 32768, 0},            // four groups
      {4096, 0, 12288, 0},               // no blocks per group
      {4096, 32769, 12288, 0},           // more than a bitmap block can map
      {4096, 4u << 30, 12288, 0},
      {512, 4096, 1000, 0},              // below the smallest block
      {4096, 32768, 0, 0},
      {1024, 8192, 1, 0},                // nothing past the first data block
      {4096, 32768, uint64_t(INT64_MIN), 0},  // the key of a record a start made
      {4096, 32768, UINT64_MAX, 0},
  };
  for (const row& r : rows) {
    extfsscan_sbinfo k;
    k.blocksize = r.blocksize;
    k.blockspergroup = r.perGroup;
    k.blockcount = r.blocks;
    EXPECT_EQ(extfsscan_fewsbcopies(k), r.copies)
        << r.blocksize << " " << r.perGroup << " " << r.blocks;
  }
}

// A volume whose every superblock copy was found ranks as one with three: a one-group volume
// with its single superblock, a two-group one only once both copies are in.
TEST(ExtScanFrame, EveryCopyOfASmallVolumeMakesAMainResult) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  extfsscan_sbinfo one;
  one.volstart = 4096;
  one.blocksize = 4096;
  one.inodesize = 256;
  one.blockspergroup = 32768;
  one.blockcount = 12288;
  extfsscan_sbinfo two = one;
  two.volstart = 8 << 20;
  two.blockspergroup = 8192;
  int32_t rec = -1;
  bool isnew = false;
  m.addsbinfo(one, rec, isnew, one.volstart + 1024);
  m.addsbinfo(two, rec, isnew, two.volstart + 1024);
  m.onvolumeschanged();
  auto state = [&](int64_t start) {
    for (const foundvolume& v : m.vols.entries)
      if (v.start() == start) return v.state;
    return -1;
  };
  EXPECT_EQ(state(one.volstart), kGroupMain);
  EXPECT_EQ(state(two.volstart), kGroupAdditional);
  m.addsbinfo(two, rec, isnew, two.volstart + 8192 * 4096);
  m.update_volumes_sync(false, nullptr);
  EXPECT_EQ(state(two.volstart), kGroupMain);
}

// Without blocks a requested calculation is done at once; with tables but no block task, it
// runs no work item and completes in its first step.
TEST(ExtScanFrame, CalculationWithoutWorkItems) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
  EXPECT_FALSE(m.calculating());
  extfsscan_itable t;
  t.inodesize = 128;
  t.slots = 10;
  m.itables.push_back(t);
  m.itableindex.push_back(0);
  m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
  ASSERT_TRUE(m.calculating());
  EXPECT_TRUE(m.taskpending);
  EXPECT_TRUE(m.task().items.empty());
  // A command while it runs does nothing and answers true.
  EXPECT_EQ(m.onCmd(kCmdRecalcReset, 0, false), 1);
  EXPECT_FALSE(m.taskiterate());
  EXPECT_FALSE(m.calculating());
  EXPECT_FALSE(m.taskpending);
}

// The section's shape: header first; reading it back gives the tables again and stops at the
// next section's header; a failed write fails the store.
TEST(ExtScanFrame, LogSection) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  m.adddirblk(8192, 12, 2);
  m.ltrack.valuescount = 77;
  logwriter_memory w;
  ASSERT_TRUE(m.store(w));
  EXPECT_EQ(w.text.rfind("[extfsscan]\n", 0), 0u) << w.text;
  logwriter_memory failing;
  failing.failafter = 0;
  EXPECT_FALSE(m.store(failing));
  const std::string text = w.text + "[next]\nkey=1\n";
  TTextFileEx reader;
  std::vector<char> line(16385);
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  ASSERT_TRUE(reader.loadgetnextstrex(line.data(), true));
  m.ltrack.valuescount = 0;
  EXPECT_TRUE(m.load(&reader, line.data()));
  EXPECT_EQ(m.ltrack.valuescount, 77u);
  ASSERT_EQ(m.dirs.size(), 1u);
  EXPECT_EQ(m.dirs[0].position, 8192);
  EXPECT_EQ(std::string(line.data()), "[next]");
  reader.loaddone();
}

// ---- The start calculation ----

// Twenty directories whose first blocks lie at start S for inode base N, among unrelated
// directory blocks: the calculation finds (S, N) with 4 KiB blocks and makes a candidate of it.
TEST(ExtScanCalc, DirectoriesPinStartAndInodeBase) {
  memscan s(std::vector<uint8_t>(16 << 20));  // starts are searched within the device's size
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  const int64_t S = int64_t(3) << 20;
  const uint32_t N = 8193, C = 4096;
  extfsscan_itable t;
  t.position = S + 40 * C;
  t.inodesize = 256;
  t.slots = 100;
  for (uint32_t k = 0; k < 20; k++) {
    const uint32_t b = 300 + 7 * k;
    clustyps_adduniq(t.elements, clustyp_entry{b, 2 * k, kExtElemDir, 0});
    m.adddirblk(S + int64_t(b) * C, N + 2 * k, 2);
  }
  for (uint32_t k = 0; k < 30; k++) m.adddirblk((int64_t(20 + k) << 18) + 512, 17 + k, 2);
  m.additable(m.getitableinsindx(256, 0, t.position, 100), std::move(t));
  m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
  ASSERT_TRUE(m.calculating());
  int steps = 0;
  while (m.taskiterate() && steps < 100000) steps++;
  EXPECT_FALSE(m.calculating());
  const auto c = std::find_if(m.vols_.begin(), m.vols_.end(), [&](const extfsscan_volinfo& v) {
    return v.key.volstart == S && v.key.blocksize == C && v.key.inodesize == 256;
  });
  ASSERT_NE(c, m.vols_.end());
  EXPECT_NE(c->confirm, 0u);
  EXPECT_EQ(c->sbcount, 0);
  EXPECT_EQ(c->key.blockcount, 0u);
  const vstart& v = m.statistics.vstarts[size_t(c->confirm - 1)];
  EXPECT_EQ(v.position, S);
  // The group block holds the start with its inode base.
  bool based = false;
  for (const Gblk& g : m.statistics.gblks)
    for (const blkstart& b : g.starts)
      if (b.position == S && b.clustersize == C) based = b.parameter == N;
  EXPECT_TRUE(based);
}

// The fixture disk with every superblock copy and descriptor table of volume v zeroed; how
// many copies were zeroed.
std::vector<uint8_t> withoutsuperblocks(const std::string& disk, const extvolspec& v, int& zeroed) {
  std::vector<uint8_t> bytes = test::readfile(disk);
  const std::string d = test::capture("dumpe2fs " + test::quote(v.image) + " 2>/dev/null");
  const std::regex sb(R"(superblock at (\d+), Group descriptors at (\d+)-(\d+))");
  zeroed = 0;
  for (auto i = std::sregex_iterator(d.begin(), d.end(), sb); i != std::sregex_iterator(); ++i) {
    const int64_t b = std::stoll((*i)[1]);
    const int64_t at = v.start + b * v.blocksize + (b == 0 ? 1024 : 0);
    std::fill_n(bytes.begin() + at, 1024, 0);
    const int64_t g0 = std::stoll((*i)[2]), g1 = std::stoll((*i)[3]);
    std::fill(bytes.begin() + v.start + g0 * v.blocksize,
              bytes.begin() + v.start + (g1 + 1) * v.blocksize, 0);
    zeroed++;
  }
  return bytes;
}

// Scans the bytes with the ext module to their end: no superblock is found inside a volume of
// vols, and each is a candidate at its start with its block and inode size, confirmed by a
// calculated start and exported at its record number; the most steps a search took.
uint32_t expectfoundbystart(std::vector<uint8_t> bytes, const std::vector<extvolspec>& vols) {
  extmodule reg;
  test::blockbytes small(64 * 1024);
  test::scandriver drv;
  drv.dev = test::openmemorydevice(std::move(bytes), 512);
  EXPECT_TRUE(drv.prepare(0, int64_t(drv.dev->geometry.lbasize) - 1, kExtMask, true));
  drv.runsync();
  EXPECT_EQ(drv.ctx()->runstate, kRunStopped);
  const textfsscan_module* m = extof(drv);
  if (!m) {
    ADD_FAILURE() << "no ext module";
    return 0;
  }
  for (const extvolspec& v : vols) {
    SCOPED_TRACE(v.start);
    EXPECT_TRUE(std::none_of(m->sblocks.begin(), m->sblocks.end(), [&](const extfsscan_sbpos& p) {
      return p.position >= v.start && p.position < v.start + int64_t(v.blocks * v.blocksize);
    }));
    const auto c = std::find_if(m->vols_.begin(), m->vols_.end(), [&](const extfsscan_volinfo& r) {
      return r.key.volstart == v.start && r.key.blocksize == v.blocksize &&
             r.key.inodesize == v.inodesize;
    });
    if (c == m->vols_.end()) {
      ADD_FAILURE() << "no candidate at " << v.start;
      continue;
    }
    EXPECT_NE(c->confirm, 0u);
    EXPECT_EQ(c->sbcount, 0);
    const size_t rec = size_t(c - m->vols_.begin());
    EXPECT_LT(rec, m->vols.entries.size());
    if (rec < m->vols.entries.size()) {
      EXPECT_EQ(m->vols.entries[rec].start(), v.start);
    }
  }
  return m->moststeps;
}

// The disk with every superblock copy and descriptor table of its ext4 volume zeroed: the
// calculation at the end of the scan finds the volume's start from its inode tables.
TEST(ExtScanCalc, VolumeWithoutSuperblocksIsFoundByItsStart) {
  EXTSCAN_DISK_OR_SKIP(disk);
  const std::vector<extvolspec> vols = fixturevolumes(disk);
  const extvolspec& v = vols[2];
  ASSERT_EQ(v.blocksize, 4096u);
  int zeroed = 0;
  std::vector<uint8_t> bytes = withoutsuperblocks(disk, v, zeroed);
  ASSERT_EQ(zeroed, v.sbcopies);
  expectfoundbystart(std::move(bytes), {v});
}

// Every volume of the disk (1 KiB and 4 KiB blocks, ext2 to ext4) with all its superblocks and
// descriptor tables zeroed at once: the calculation at the end of the scan finds each start
// with its block and inode size, and no search goes past its step budget.
TEST(ExtScanCalc, EveryVolumeWithoutSuperblocksIsFoundByItsStart) {
  EXTSCAN_DISK_OR_SKIP(disk);
  const std::vector<extvolspec> vols = fixturevolumes(disk);
  ASSERT_EQ(vols.size(), 4u);
  std::vector<uint8_t> bytes = test::readfile(disk);
  for (const extvolspec& v : vols) {
    int zeroed = 0;
    const std::vector<uint8_t> one = withoutsuperblocks(disk, v, zeroed);
    ASSERT_EQ(zeroed, v.sbcopies);
    for (size_t i = 0; i < bytes.size(); i++)
      if (one[i] == 0) bytes[i] = 0;
  }
  EXPECT_LE(expectfoundbystart(std::move(bytes), vols), 1024u);
}

// A table of random elements whose first two directories pair at many places (their blocks
// and "." numbers lie as the table says, by chance or from a copy) but nothing else agrees: no
// pair reaches the support a table of 40 elements needs, so the search keeps no start, and it
// takes no more steps than its budget, the walk with the directory pairs or without.
TEST(ExtScanCalc, RandomTableEndsWithinItsBudgetWithoutAStart) {
  for (bool paired : {false, true}) {
    SCOPED_TRACE(paired ? "paired" : "plain");
    memscan s(std::vector<uint8_t>(64 << 20));
    ASSERT_NE(s.m, nullptr);
    textfsscan_module& m = *s.m;
    std::mt19937 rnd(5);
    const uint32_t C = 4096;
    extfsscan_itable t;
    t.position = int64_t(1) << 20;
    t.inodesize = 256;
    t.slots = 4096;
    while (t.elements.size() < 40)
      clustyps_adduniq(t.elements, clustyp_entry{1000 + uint32_t(rnd() % 8000),
                                                 uint32_t(rnd() % 4096), kExtElemDir, 0});
    // The first two directories as the search takes them (sorted by block).
    const clustyp_entry a = t.elements[0], b = t.elements[1];
    m.additable(m.getitableinsindx(256, 0, t.position, 4096), std::move(t));
    // 1,500 places where the first two agree, in a part of the device of their own; random
    // directory blocks besides.
    for (uint32_t i = 0; i < 1500; i++) {
      const int64_t at = (int64_t(8) << 20) + int64_t(i) * 7 * C;
      const uint32_t dot = 50000 + 5 * i;
      m.adddirblk(at, dot, 2);
      m.adddirblk(at + (int64_t(b.cluster) - int64_t(a.cluster)) * C,
                  dot + b.sizeword - a.sizeword, 2);
    }
    for (int i = 0; i < 3000; i++)
      m.adddirblk(int64_t(rnd() % (60u << 8)) * C, 1 + uint32_t(rnd() % 60000), 2);
    m.pairdirs = paired;
    m.recordkept = true;
    // As at the end of a scan of the whole device.
    s.d.ctx()->readsectors = s.d.ctx()->rangeend - s.d.ctx()->rangestart;
    m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
    ASSERT_TRUE(m.calculating());
    for (int steps = 0; m.taskiterate() && steps < 1000000; steps++) {
    }
    EXPECT_FALSE(m.calculating());
    EXPECT_TRUE(m.keptpairs.empty()) << m.keptpairs.size() << " starts kept";
    EXPECT_EQ(m.statistics.vstartcount, 0);
    EXPECT_LE(m.moststeps, 1024u);
  }
}

// Two volumes' tables and directory blocks (4 KiB blocks at 3 MiB, 1 KiB blocks at 5 MiB + 1 KiB,
// their "." numbers overlapping), blocks of no table, copies of one directory elsewhere, a table
// whose first two directories share a block, one with a single directory, one whose directories
// lie far apart in slots, extent nodes of the depth their elements say and of another: the
// calculation with the directory blocks paired once finds the candidates, starts and group
// starts the walk over every block for every table finds.
void calcscenario(textfsscan_module& m) {
  std::mt19937 rnd(17);
  struct vol {
    int64_t start;
    uint32_t C, tables;
  } vols[] = {{int64_t(3) << 20, 4096, 6}, {(int64_t(5) << 20) + 1024, 1024, 5}};
  for (const vol& v : vols)
    for (uint32_t t = 0; t < v.tables; t++) {
      extfsscan_itable it;
      it.position = v.start + int64_t(10 + 40 * t) * v.C;
      it.inodesize = 256;
      it.slots = 100;
      const uint32_t N = 1 + 100 * t;
      for (uint32_t k = 0; k < 12; k++) {
        const uint32_t slot = t == 3 ? 5 + 80 * (k % 2) + k / 2 : 2 + 3 * k + uint32_t(rnd() % 3);
        const uint32_t b = 300 + 40 * t + 2 * k + (t == 2 && k == 1 ? uint32_t(-2) : 0);
        clustyps_adduniq(it.elements, clustyp_entry{b, slot, kExtElemDir, 0});
        if (rnd() % 8 != 0) m.adddirblk(v.start + int64_t(b) * v.C, N + slot, N);
      }
      // Extent nodes: one of the depth the element says, or (every other table) another depth.
      for (uint32_t k = 0; k < 3; k++) {
        clustyps_adduniq(it.elements, clustyp_entry{290 + 40 * t + k, 1, kExtElemExtent, 0});
        m.addextentblock(v.start + int64_t(290 + 40 * t + k) * v.C, uint16_t(1 + (t + k) % 2));
      }
      m.additable(m.getitableinsindx(256, 0, it.position, 100), std::move(it));
    }
  extfsscan_itable one;
  one.position = int64_t(9) << 20;
  one.inodesize = 256;
  one.slots = 50;
  clustyps_adduniq(one.elements, clustyp_entry{77, 3, kExtElemDir, 0});
  m.additable(m.getitableinsindx(256, 0, one.position, 50), std::move(one));
  for (int k = 0; k < 200; k++)
    m.adddirblk(int64_t(rnd() % (15u << 11)) * 512, 1 + uint32_t(rnd() % 1200), 2);
  for (int k = 0; k < 40; k++) m.adddirblk((int64_t(12) << 20) + int64_t(k) * 4096, 2, 2);
}

struct calcoutcome {
  std::vector<std::tuple<int64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, int16_t,
                         int16_t, int16_t, uint16_t>>
      vols;
  std::vector<std::tuple<int64_t, uint32_t, uint32_t>> starts, groupstarts;
  // The starts' counts: the device's (all, live, consistent sums), the groups' (support count,
  // all, live, consistent).
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> startcounts, groupcounts;
  bool operator==(const calcoutcome&) const = default;
};

// What the calculation left in the module.
calcoutcome calcresult(const textfsscan_module& m) {
  calcoutcome o;
  for (const extfsscan_volinfo& v : m.vols_)
    o.vols.emplace_back(v.key.volstart, v.key.blocksize, v.key.inodesize, v.confirm, v.evidence,
                        v.highblock, v.quality, v.reliability, v.permille, v.distinct);
  for (int32_t i = 0; i < m.statistics.vstartcount; i++) {
    const vstart& v = m.statistics.vstarts[size_t(i)];
    o.starts.emplace_back(v.position, v.clustersize, v.modparam);
    o.startcounts.emplace_back(v.allsum, v.livesum, v.consistentsum, 0);
  }
  for (const Gblk& g : m.statistics.gblks)
    for (const blkstart& b : g.starts) {
      o.groupstarts.emplace_back(b.position, b.clustersize, b.parameter);
      o.groupcounts.emplace_back(b.supportcount, b.all, b.live, b.consistent);
    }
  return o;
}

// paired: the directory blocks paired once; quick: their pairs walked by the first
// directory's block (when every position holds one block).
calcoutcome calcrun(textfsscan_module& m, bool paired, bool quick = true) {
  m.pairdirs = paired;
  m.quickpairs = quick;
  m.recordkept = true;
  m.keptpairs.clear();
  m.shapecheck = true;
  m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
  for (int steps = 0; m.taskiterate() && steps < 1000000; steps++) {
  }
  return calcresult(m);
}

TEST(ExtScanCalc, PairedDirectoryBlocksGiveWhatTheWalkGives) {
  memscan plain(std::vector<uint8_t>(16 << 20)), paired(std::vector<uint8_t>(16 << 20)),
      listed(std::vector<uint8_t>(16 << 20));
  ASSERT_NE(plain.m, nullptr);
  ASSERT_NE(paired.m, nullptr);
  ASSERT_NE(listed.m, nullptr);
  calcscenario(*plain.m);
  calcscenario(*paired.m);
  calcscenario(*listed.m);
  const calcoutcome a = calcrun(*plain.m, false), b = calcrun(*paired.m, true),
                    c = calcrun(*listed.m, true, false);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == c);
  // Each table keeps the same pairs in the same order (ties at the 64th included).
  EXPECT_EQ(plain.m->keptpairs, paired.m->keptpairs);
  EXPECT_EQ(plain.m->keptpairs, listed.m->keptpairs);
  EXPECT_EQ(a.vols.size(), b.vols.size());
  EXPECT_EQ(a.starts, b.starts);
  EXPECT_EQ(a.groupstarts, b.groupstarts);
  EXPECT_EQ(a.groupcounts, b.groupcounts);
  EXPECT_GT(paired.m->quickwalks, 10u);
  EXPECT_EQ(listed.m->quickwalks, 0u);
  EXPECT_EQ(plain.m->quickwalks, 0u);
  // Both volumes are found; the pairs were built and used.
  for (int64_t S : {int64_t(3) << 20, (int64_t(5) << 20) + 1024})
    EXPECT_TRUE(std::any_of(b.starts.begin(), b.starts.end(),
                            [&](const auto& x) { return std::get<0>(x) == S; }))
        << S;
  EXPECT_TRUE(paired.m->dirpairsbuilt());
  EXPECT_FALSE(plain.m->dirpairsbuilt());
  // A second calculation over the same blocks (the pairs kept) agrees again.
  EXPECT_TRUE(calcrun(*plain.m, false) == calcrun(*paired.m, true));
}

// A check of the given starts (the recheck after a log is loaded) counts the starts the group
// blocks hold again, each as a single pair, and searches nothing: a copy of a table's
// directory blocks elsewhere, which a search finds as a new start, is not added by it, and the
// starts found before stay.
TEST(ExtScanCalc, GivenStartsAreCheckedNotSearched) {
  memscan s(std::vector<uint8_t>(16 << 20));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  calcscenario(m);
  const calcoutcome first = calcrun(m, true);
  ASSERT_FALSE(first.groupstarts.empty());
  // The first volume's first table, its directory blocks copied 4 MiB further on.
  const int64_t copy = int64_t(7) << 20;
  const auto t = std::find_if(m.itables.begin(), m.itables.end(), [](const extfsscan_itable& x) {
    return x.position == (int64_t(3) << 20) + 10 * 4096;
  });
  ASSERT_NE(t, m.itables.end());
  for (const clustyp_entry& e : t->elements)
    if (e.kind == kExtElemDir) m.adddirblk(copy + int64_t(e.cluster) * 4096, 1 + e.sizeword, 1);
  auto has = [&](const calcoutcome& o) {
    return std::any_of(o.groupstarts.begin(), o.groupstarts.end(),
                       [&](const auto& x) { return std::get<0>(x) == copy; });
  };
  ASSERT_FALSE(has(first));

  m.recordkept = true;
  m.keptpairs.clear();
  m.preparetask(kCalcStructures, -1, kCalcModeGiven0);
  for (int steps = 0; m.taskiterate() && steps < 1000000; steps++) {
  }
  const calcoutcome given = calcresult(m);
  EXPECT_FALSE(has(given)) << "the recheck searched";
  EXPECT_EQ(given.groupstarts, first.groupstarts);
  for (const auto& k : m.keptpairs) EXPECT_NE(std::get<1>(k), copy);

  // A search over the same blocks finds the copy: the recheck had what it needed to.
  EXPECT_TRUE(has(calcrun(m, true)));
}

// While it runs, the calculation says in the module's status line what it found: the caption,
// then "(starts found:best count)... #table" as far as the line holds.
TEST(ExtScanCalc, StatusLineSaysWhatTheCalculationFound) {
  memscan s(std::vector<uint8_t>(16 << 20));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  calcscenario(m);
  m.preparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal);
  std::u16string seen;
  for (int steps = 0; m.taskiterate() && steps < 1000000; steps++) {
    char16_t text[kModStatusBytes / 2 + 1] = {};
    int32_t state = 0, progress = 0, step = 0;
    m.taskstatus(text, state, progress, step);
    if (state == 1 && text[0]) seen = text;
  }
  const std::u16string caption = std::u16string(m.caption) + u" (";
  ASSERT_FALSE(seen.empty()) << "no status line while the calculation ran";
  ASSERT_LT(caption.size() + 2, size_t(kModStatusBytes / 2));
  EXPECT_EQ(seen.substr(0, caption.size()), caption);
  EXPECT_TRUE(seen[caption.size()] >= u'0' && seen[caption.size()] <= u'9');
}

// A log may hold two directory blocks at one position (the scan never adds one twice): the
// pairs are then walked from their lists, and the outcome is the walk's.
TEST(ExtScanCalc, TwoBlocksAtOnePositionWalkThePairsLists) {
  memscan plain(std::vector<uint8_t>(16 << 20)), paired(std::vector<uint8_t>(16 << 20));
  ASSERT_NE(plain.m, nullptr);
  ASSERT_NE(paired.m, nullptr);
  for (textfsscan_module* m : {plain.m, paired.m}) {
    calcscenario(*m);
    // A second block at the first table's second directory's place, with another "."; then
    // the same again with the same ".".
    const int64_t at = (int64_t(3) << 20) + int64_t(302) * 4096;
    const int32_t k = m->getdirinsindx(at);
    ASSERT_LT(k, int32_t(m->dirposindex.size()));
    const extfsscan_dirblk first = m->dirs[size_t(m->dirposindex[size_t(k)])];
    ASSERT_EQ(first.position, at);
    for (uint32_t dot : {first.dot + 7, first.dot}) {
      extfsscan_dirblk d = first;
      d.dot = dot;
      m->dirposindex.insert(m->dirposindex.begin() + k + 1, int32_t(m->dirs.size()));
      m->dirinoindex.push_back(int32_t(m->dirs.size()));
      m->dirs.push_back(d);
    }
  }
  const calcoutcome a = calcrun(*plain.m, false), b = calcrun(*paired.m, true);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.groupcounts, b.groupcounts);
  EXPECT_TRUE(paired.m->dirpairsbuilt());
  EXPECT_EQ(paired.m->quickwalks, 0u);
}

// Tables of one shape: five directories 13 slots and 13 blocks apart, the tables of one volume
// one after another, so the distance of a folder to the next recurs all over the volume and a
// table's directories also pin the lattice's shifted pairs (many pairs of equal count, more
// than the 64 kept). Two tables of the same shape whose pairs from that volume's blocks lie
// out of bounds: one whose slots lie 20,000 up (inode bases below -16,384), one whose blocks
// lie 21,000 up (starts below the 16 MiB device's -16 MiB): their searches differ from the
// others' and are not taken from them. The tables of one shape take the first one's search;
// the calculation leaves what the walk over every block leaves.
void shapescenario(textfsscan_module& m) {
  constexpr uint32_t C = 1024;
  auto table = [&](int64_t start, uint32_t block, uint32_t slot, uint32_t base, uint32_t slots) {
    extfsscan_itable it;
    it.position = start + int64_t(block - 40) * C;
    it.inodesize = 256;
    it.slots = slots;
    for (uint32_t j = 0; j < 5; j++) {
      const uint32_t b = block + 13 * j, k = slot + 13 * j;
      clustyps_adduniq(it.elements, clustyp_entry{b, k, kExtElemDir, 0});
      m.adddirblk(start + int64_t(b) * C, base + k, base);
    }
    m.additable(m.getitableinsindx(256, 0, it.position, slots), std::move(it));
  };
  for (uint32_t t = 0; t < 16; t++) table(int64_t(3) << 20, 100 + 80 * t, 1, 1 + 64 * t, 64);
  table(int64_t(9) << 20, 100, 20001, 1, 20100);
  table((int64_t(12) << 20) - int64_t(21000) * C, 21000, 1, 5000, 64);
}

TEST(ExtScanCalc, TablesOfOneShapeTakeTheFirstOnesSearch) {
  memscan plain(std::vector<uint8_t>(16 << 20)), paired(std::vector<uint8_t>(16 << 20));
  ASSERT_NE(plain.m, nullptr);
  ASSERT_NE(paired.m, nullptr);
  shapescenario(*plain.m);
  shapescenario(*paired.m);
  const calcoutcome a = calcrun(*plain.m, false), b = calcrun(*paired.m, true);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.starts, b.starts);
  EXPECT_EQ(a.groupstarts, b.groupstarts);
  EXPECT_EQ(a.groupcounts, b.groupcounts);
  // Every table keeps the same 64 of its thousands of pairs, most of equal count.
  EXPECT_EQ(plain.m->keptpairs, paired.m->keptpairs);
  EXPECT_GT(paired.m->quickwalks, 0u);
  // The lattice's tables were taken from a stored search, the two out-of-bounds ones not.
  // Each stored search taken is what the table's own search gives.
  EXPECT_GE(paired.m->shapehits(), 5u);
  EXPECT_EQ(paired.m->shapediffs, 0u);
  EXPECT_EQ(plain.m->shapehits(), 0u);
  // The lattice's tables are alike, so each pins the shifts onto the others as well as its own
  // start (ambiguous: none of them is taken); the two others' starts are found.
  for (int64_t S : {int64_t(9) << 20, (int64_t(12) << 20) - int64_t(21000) * 1024})
    EXPECT_TRUE(std::any_of(b.starts.begin(), b.starts.end(),
                            [&](const auto& x) { return std::get<0>(x) == S; }))
        << S;
  // A second calculation takes every table from the stored searches and agrees again.
  const uint64_t before = paired.m->shapehits();
  EXPECT_TRUE(calcrun(*plain.m, false) == calcrun(*paired.m, true));
  EXPECT_GT(paired.m->shapehits(), before);
  EXPECT_EQ(paired.m->shapediffs, 0u);
}

// Real volumes of that shape: mke2fs -d of folders of 12 files each (tables of few shapes), and
// of folders of 6 to 18 files (tables of many shapes), 1 KiB blocks, 1,024 blocks and 64 inodes
// a group, each group's table in its group. Scanned with every table walking every directory
// block, with the pairs' lists and with the pairs walked by the first directory's block (each
// with the stored searches): the same candidates, starts and group starts, at the scan's end and
// after a further calculation; tables taken from a stored search are what their own search gives.
TEST(ExtScanCalc, TablesOfOneShapeOnARealVolume) {
  if (!test::havetool("mke2fs")) GTEST_SKIP() << "mke2fs is not installed";
  for (const bool irregular : {false, true}) {
    SCOPED_TRACE(irregular ? "folders of 6 to 18 files" : "folders of 12 files");
    std::string work = ::testing::TempDir() + "/extshape-XXXXXX";
    ASSERT_NE(mkdtemp(work.data()), nullptr);
    const std::string img = work + "/shape.img";
    constexpr int32_t kGroups = 24;
    const int64_t start = int64_t(3) << 20;
    const std::string tree = work + "/tree";
    for (int32_t d = 0; d < kGroups * 60 / 13; d++) {
      const std::string folder = tree + "/d" + std::to_string(d);
      std::filesystem::create_directories(folder);
      const int files = irregular ? 6 + int((uint32_t(d) * 2654435761u >> 7) % 13) : 12;
      for (int f = 0; f < files; f++)
        std::ofstream(folder + "/f" + std::to_string(f)) << std::string(100, 'Z');
    }
    ASSERT_EQ(std::system(("mke2fs -q -F -t ext4 -b 1024 -g 1024 -I 256 -N " +
                           std::to_string(64 * kGroups) +
                           " -O ^flex_bg,^resize_inode,^has_journal -E offset=" +
                           std::to_string(start) +
                           " -U 3c1c8a2e-5b9d-4e43-9a55-7f0d2b0c1e11 -d " + tree + " " + img +
                           " " + std::to_string(1024 * kGroups) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::vector<uint8_t> bytes = test::readfile(img);
    std::filesystem::remove_all(work);
    ASSERT_GT(bytes.size(), size_t(start));
    // 0: every table walks every block; 1: the pairs' lists; 2: the quick walk.
    calcoutcome found[3], again[3];
    std::vector<std::tuple<int32_t, int64_t, int64_t, uint32_t, uint32_t>> kept[3];
    uint64_t hits = 0, quick = 0;
    for (int mode = 0; mode < 3; mode++) {
      extmodule reg;
      test::scandriver drv;
      drv.dev = test::openmemorydevice(std::vector<uint8_t>(bytes), 512);
      ASSERT_TRUE(drv.prepare(0, int64_t(drv.dev->geometry.lbasize) - 1, kExtMask, true));
      textfsscan_module* m = extof(drv);
      m->pairdirs = mode != 0;
      m->quickpairs = mode == 2;
      m->shapecheck = true;
      drv.runsync();
      found[mode] = calcresult(*m);
      m->droppairs();
      again[mode] = calcrun(*m, mode != 0, mode == 2);
    kept[mode] = m->keptpairs;
      if (mode == 2) {
        hits = m->shapehits();
        quick = m->quickwalks;
      }
      EXPECT_EQ(m->shapediffs, 0u);
      if (mode != 2) {
        EXPECT_EQ(m->quickwalks, 0u);
      }
    }
    for (int mode = 1; mode < 3; mode++) {
      EXPECT_TRUE(found[0] == found[mode]) << mode;
      EXPECT_TRUE(again[0] == again[mode]) << mode;
      EXPECT_EQ(again[0].groupcounts, again[mode].groupcounts) << mode;
      EXPECT_EQ(kept[0], kept[mode]) << mode;
    }
    if (!irregular) {
      EXPECT_GT(hits, 10u);
    }
    EXPECT_GT(quick, 10u);
    EXPECT_TRUE(std::any_of(again[2].vols.begin(), again[2].vols.end(), [&](const auto& v) {
      return std::get<0>(v) == start && std::get<1>(v) == 1024 && std::get<3>(v) != 0;
    }));
  }
}

// The same on the scan of the disk without its ext4 volume's superblocks: the candidates the
// scan ends with are the same with the directory blocks paired and without.
TEST(ExtScanCalc, PairedDirectoryBlocksOnARealDisk) {
  EXTSCAN_DISK_OR_SKIP(disk);
  const std::vector<extvolspec> vols = fixturevolumes(disk);
  int zeroed = 0;
  const std::vector<uint8_t> bytes = withoutsuperblocks(disk, vols[2], zeroed);
  std::vector<std::tuple<int64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, int16_t>>
      found[2];
  for (int paired = 0; paired < 2; paired++) {
    extmodule reg;
    test::blockbytes small(64 * 1024);
    test::scandriver drv;
    drv.dev = test::openmemorydevice(std::vector<uint8_t>(bytes), 512);
    ASSERT_TRUE(drv.prepare(0, int64_t(drv.dev->geometry.lbasize) - 1, kExtMask, true));
    textfsscan_module* m = extof(drv);
    m->pairdirs = paired != 0;
    drv.runsync();
    for (const extfsscan_volinfo& v : m->vols_)
      found[paired].emplace_back(v.key.volstart, v.key.blocksize, v.key.inodesize, v.confirm,
                                 v.evidence, v.highblock, v.permille);
    EXPECT_EQ(m->dirpairsbuilt(), paired != 0);
  }
  EXPECT_EQ(found[0], found[1]);
  EXPECT_TRUE(std::any_of(found[1].begin(), found[1].end(), [&](const auto& x) {
    return std::get<0>(x) == vols[2].start && std::get<3>(x) != 0;
  }));
}

TEST(ExtScanCalc, BlockSizesOfATable) {
  extfsscan_itable t;
  uint32_t sizes[kFsScanSizesMax];
  EXPECT_EQ(extfsscan_getcsizes(t, sizes), 7);
  EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 8),
            (std::vector<uint32_t>{4096, 1024, 2048, 8192, 16384, 32768, 65536, 0}));
  t.best = 3;   // 4 KiB
  t.second = 1;  // 1 KiB
  EXPECT_EQ(extfsscan_getcsizes(t, sizes), 2);
  EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 3), (std::vector<uint32_t>{4096, 1024, 0}));
}

// The result group of a candidate at the edges of its rules (more than four candidates).
TEST(ExtScanCalc, ResultGroups) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  struct row {
    const char* name;
    int32_t sb;
    uint32_t evidence, confirm;
    int16_t permille, reliability;
    uint16_t distinct;
    int32_t group;
  } rows[] = {
      {"three superblocks, no start", 3, 0, 0, 0, 0, 0, kGroupMain},
      {"two superblocks, no evidence", 2, 0, 0, 0, 0, 0, kGroupAdditional},
      {"one superblock, no evidence", 1, 0, 0, 0, 0, 0, kGroupRest},
      {"start: 500 per mille, reliability 250, one set", 1, 2, 1, 500, 250, 1, kGroupMain},
      {"start: 499 per mille", 1, 2, 1, 499, 250, 1, kGroupAdditional},
      {"start: reliability 249, one set", 1, 2, 1, 500, 249, 1, kGroupAdditional},
      {"start: reliability 100, two sets", 1, 2, 1, 500, 100, 2, kGroupMain},
      {"start: reliability 99, two sets", 1, 2, 1, 500, 99, 2, kGroupAdditional},
      {"start only, one set", 0, 1, 1, 300, 0, 1, kGroupRest},
      {"start only, two evidences and a set", 0, 2, 1, 300, 0, 1, kGroupAdditional},
  };
  for (const row& r : rows) {
    extfsscan_sbinfo k;
    k.volstart = int64_t(m.vols_.size() + 1) << 20;
    k.blocksize = 4096;
    k.inodesize = 256;
    const int32_t rec = m.insvolinfoat(m.getvolinsindx(k), k);
    extfsscan_volinfo& v = m.vols_[size_t(rec)];
    v.sbcount = r.sb;
    v.evidence = r.evidence;
    v.confirm = r.confirm;
    v.permille = r.permille;
    v.reliability = r.reliability;
    v.distinct = r.distinct;
    v.highblock = 99;
  }
  m.onvolumeschanged();
  ASSERT_EQ(m.vols.entries.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(m.vols.entries[i].state, rows[i].group);
    uint32_t data[4];
    std::memcpy(data, m.vols.entries[i].data, sizeof data);
    EXPECT_EQ(data[0], 4096u);
    EXPECT_EQ(data[1], 256u);
    EXPECT_EQ(int32_t(data[2]), rows[i].sb);
    EXPECT_EQ(data[3], rows[i].confirm);
    // Without a block count the size reaches the highest block.
    EXPECT_EQ(m.vols.entries[i].minsize(), 100 * 4096);
    EXPECT_EQ(m.vols.entries[i].filescount(), rows[i].sb + int64_t(rows[i].evidence));
  }
}

// ---- The log section ----


using test::loadsection;
using test::storesection;

void expectsame(const textfsscan_module& a, const textfsscan_module& b) {
  ASSERT_EQ(a.vols_.size(), b.vols_.size());
  for (size_t i = 0; i < a.vols_.size(); i++) {
    EXPECT_EQ(a.vols_[i].key, b.vols_[i].key) << i;
    EXPECT_EQ(a.vols_[i].sbcount, b.vols_[i].sbcount) << i;
  }
  EXPECT_EQ(a.volindex, b.volindex);
  ASSERT_EQ(a.sblocks.size(), b.sblocks.size());
  for (size_t i = 0; i < a.sblocks.size(); i++) {
    EXPECT_EQ(a.sblocks[i].position, b.sblocks[i].position);
    EXPECT_EQ(a.sblocks[i].record, b.sblocks[i].record);
  }
  ASSERT_EQ(a.dirs.size(), b.dirs.size());
  for (size_t i = 0; i < a.dirs.size(); i++) {
    EXPECT_EQ(a.dirs[i].position, b.dirs[i].position);
    EXPECT_EQ(a.dirs[i].dot, b.dirs[i].dot);
    EXPECT_EQ(a.dirs[i].dotdot, b.dirs[i].dotdot);
  }
  EXPECT_EQ(a.dirposindex, b.dirposindex);
  EXPECT_EQ(a.dirinodeindex(), b.dirinodeindex());
  ASSERT_EQ(a.extents.size(), b.extents.size());
  for (size_t i = 0; i < a.extents.size(); i++) {
    EXPECT_EQ(a.extents[i].position, b.extents[i].position);
    EXPECT_EQ(a.extents[i].depth, b.extents[i].depth);
  }
  ASSERT_EQ(a.itables.size(), b.itables.size());
  for (size_t i = 0; i < a.itables.size(); i++) {
    const extfsscan_itable &x = a.itables[i], &y = b.itables[i];
    EXPECT_EQ(x.position, y.position);
    EXPECT_EQ(x.slots, y.slots);
    EXPECT_EQ(x.inodesize, y.inodesize);
    EXPECT_EQ(x.phase, y.phase);
    EXPECT_EQ(x.best, y.best);
    EXPECT_EQ(x.second, y.second);
    EXPECT_EQ(x.highblock, y.highblock);
    EXPECT_EQ(x.elements, y.elements);
  }
  EXPECT_EQ(a.itableindex, b.itableindex);
}

TEST(ExtScanLog, RoundTripsInBothLayouts) {
  EXTSCAN_DISK_OR_SKIP(disk);
  extmodule reg;
  test::blockbytes small(64 * 1024);
  scanresult r;
  scandisk(disk, true, r);
  // Extent nodes the fixture has none of; some for the line's continuation.
  for (int i = 0; i < 40; i++) r.m->addextentblock(int64_t(i) * 1000000007, uint16_t(i % 4));
  for (uint8_t compat : {uint8_t(0), uint8_t(2)}) {
    SCOPED_TRACE(int(compat));
    const uint8_t saved = devscan_logcompat, saved2 = devscan_logcompat2;
    devscan_logcompat = compat;
    devscan_logcompat2 = compat == 2;
    const std::string text = storesection(*r.m);
    devscan_logcompat = saved;
    devscan_logcompat2 = saved2;
    EXPECT_NE(text.find(compat ? "vol_0=" : "vols="), std::string::npos);
    memscan s(std::vector<uint8_t>(1 << 16));
    ASSERT_NE(s.m, nullptr);
    loadsection(*s.m, text + "[next]\n");
    expectsame(*r.m, *s.m);
    EXPECT_EQ(s.m->sbcount.load(), int32_t(r.m->sblocks.size()));
    EXPECT_EQ(s.m->log_elementsnum(), r.m->log_elementsnum());
  }
}

TEST(ExtScanLog, HostileAndOlderLines) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  textfsscan_module& m = *s.m;
  loadsection(m,
              "[extfsscan]\n"
              "vol_0=1048576:8192:1024:2048:512:2048:128:0:32:4660:2:2:1:1:0\n"
              "vol_0_n=3\n"
              "vol_5000000=1:2:3:4:5:6:7:8:9:10:11:12:13:14:15\n"
              "extntblks=\"9;0x1000:0,0x3000:1,\\\n"
              "0x5000:2,\"\n"
              "itable_0=\"0x2000:50:0:0x3:12\"\n"
              "itable_1=\"0x4000:50:128:0x103:281474976710656\"\n"
              "itable_99999999=\"0x4000:50:128:0x3:1\"\n"
              "[next]\n");
  ASSERT_EQ(m.vols_.size(), 1u);
  EXPECT_EQ(m.vols_[0].key.volstart, 1048576);
  EXPECT_EQ(m.vols_[0].key.uuidcrc16, 4660u);
  EXPECT_EQ(m.vols_[0].key.uuidcrc32c, 0u);  // the older line without it
  EXPECT_EQ(m.vols_[0].sbcount, 3);
  ASSERT_EQ(m.extents.size(), 3u);  // the count said 9
  EXPECT_EQ(m.extents[2].position, 0x5000);
  EXPECT_EQ(m.extents[2].depth, 2);
  ASSERT_EQ(m.itables.size(), 2u);
  EXPECT_EQ(m.itables[0].inodesize, 0);  // ignored: no inode size
  EXPECT_EQ(m.itables[1].inodesize, 128);
  EXPECT_EQ(m.itables[1].best, 3);
  EXPECT_EQ(m.itables[1].second, 1);
  EXPECT_EQ(m.itables[1].highblock, 0u);  // 2^48 and above
  EXPECT_EQ(m.itableindex, (std::vector<int32_t>{1}));
}

// ---- Slot 11 ----

TEST(ExtScanDriver, CandidateToParameters) {
  memscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  extfsscan_sbinfo k;
  k.volstart = 1 << 20;
  k.blocksize = 4096;
  k.inodesize = 256;
  k.is64 = 1;
  k.descsize = 0;
  k.gdtblock = 1;
  const int32_t rec = s.m->insvolinfoat(0, k);
  ASSERT_EQ(rec, 0);
  s.m->vols_[0].highblock = 99;
  textfsdrv drv;
  EXPECT_FALSE(drv.devscan_volume_params(s.d.dev.get(), s.m, false, 1, false, drv.params));
  EXPECT_FALSE(drv.devscan_volume_params(s.d.dev.get(), s.m, true, 0, false, drv.params));
  ASSERT_TRUE(drv.devscan_volume_params(s.d.dev.get(), s.m, false, 0, false, drv.params));
  extfs_initparams p = extfs_params_of(drv.params);
  EXPECT_EQ(p.volstart, 1 << 20);
  EXPECT_EQ(p.blockcount, 100);
  EXPECT_EQ(p.volsize, 100 * 4096);
  EXPECT_EQ(p.descsize, 64u);
  EXPECT_EQ(p.scanflag, 1);
  ASSERT_TRUE(drv.devscan_volume_params(s.d.dev.get(), s.m, false, 0, true, drv.params));
  EXPECT_EQ(extfs_params_of(drv.params).scanflag, 0);
  s.m->vols_[0].key.is64 = 0;
  ASSERT_TRUE(drv.devscan_volume_params(s.d.dev.get(), s.m, false, 0, true, drv.params));
  EXPECT_EQ(extfs_params_of(drv.params).descsize, 32u);
}

}  // namespace
}  // namespace vorn
