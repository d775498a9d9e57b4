// The exFAT module of the device scan: boot sectors and directory pieces recorded from blocks,
// the volume entries and their exports, the calculation's grouping and work items, the
// "[exfatscan]" log section, and the whole path on real mkfs.exfat images whose boot sectors
// were zeroed (dump.exfat of the intact image as the oracle).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

#include "devices/devio.h"
#include "fat/exfatscan_module.h"
#include "fat/fatdrv.h"
#include "fat/fatscan.h"
#include "fattest_support.h"
#include "fatwalk_support.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "volumes/drvdata.h"
#include "volumes/volscan.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

using bytes::putle16;
using bytes::putle32;
using bytes::putle64;

// An exFAT boot sector: heap at `heap` sectors, 2^cshift sectors per cluster.
std::vector<uint8_t> bootsector(uint32_t heap, uint8_t cshift, bool good = true) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x76;
  b[2] = 0x90;
  std::memcpy(&b[3], good ? "EXFAT   " : "EXFAX   ", 8);
  putle64(b, kXbVolLength, 65536);
  putle32(b, kXbFatOffset, 128);
  putle32(b, kXbFatLength, 64);
  putle32(b, kXbHeapOffset, heap);
  putle32(b, kXbClusterCount, 1000);
  putle32(b, kXbRootCluster, 4);
  putle16(b, kXbRevision, 0x100);
  b[kXbSectorShift] = 9;
  b[kXbClusterShift] = cshift;
  b[kXbNumFats] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// Writes an entry set at off: a file or directory with its first cluster, data and valid
// lengths and name, its clusters chained in the FAT or one after the other; the offset after it.
size_t entryset(std::vector<uint8_t>& b, size_t off, bool dir, uint32_t first, uint64_t length,
                const std::u16string& name, bool deleted = false, bool contiguous = false) {
  const uint32_t names = uint32_t((name.size() + 14) / 15);
  b[off] = deleted ? 0x05 : 0x85;
  b[off + 1] = uint8_t(1 + names);
  putle16(b, off + 4, dir ? 0x10 : 0x20);
  const size_t s = off + 32;
  b[s] = deleted ? 0x40 : 0xC0;
  b[s + 1] = contiguous ? 3 : 1;
  b[s + 3] = uint8_t(name.size());
  putle64(b, s + 8, length);
  putle32(b, s + 0x14, first);
  putle64(b, s + 0x18, length);
  for (uint32_t k = 0; k < names; k++) {
    const size_t n = s + 32 * (k + 1);
    b[n] = deleted ? 0x41 : 0xC1;
    for (uint32_t c = 0; c < 15 && k * 15 + c < name.size(); c++)
      putle16(b, n + 2 + 2 * c, name[k * 15 + c]);
  }
  const size_t end = s + 32 * (names + 1);
  putle16(b, off + 2, ExFATEntryChecksum(std::span<const uint8_t>(b).subspan(off, end - off)));
  return end;
}

struct scanfixture {
  test::DevicePtr dev;
  devscan_info* ctx = nullptr;
  texfatscan_module* m = nullptr;
  explicit scanfixture(size_t bytes = 1 << 20) {
    std::vector<uint8_t> disk(bytes, 0);
    dev = test::memdevice(disk);
    ctx = devscan_allocinfo(dev.get());
    m = devscan_newmodule<texfatscan_module>(ctx);
    m->onSetDevScanInfo();
  }
  // Feeds bytes as one fresh block at the sector.
  void feed(const std::vector<uint8_t>& data, int64_t sector) {
    ctx->scanbuf.assign(data.begin(), data.end());
    ctx->scanbufsize = uint32_t(data.size());
    m->processblock(uint32_t(data.size()), 0, sector, sector, 0);
  }
  const exfatscan_vinfo* entry(int64_t position, uint32_t cs) const {
    for (const exfatscan_vinfo& v : m->vinfo)
      if (v.key.position == position && v.key.clustersize == cs) return &v;
    return nullptr;
  }
};

// Adds a candidate to the statistics by hand (as a merge would).
int32_t addcandidate(clustyps& s, int64_t position, uint32_t cs, int64_t extent = 0) {
  vstart v;
  v.position = position;
  v.clustersize = cs;
  v.allsum = 3;
  s.vstarts.push_back(v);
  s.links.emplace_back();
  s.links.back().x.linkextent = extent;
  s.vstartindex.push_back(s.vstartcount);
  return s.vstartcount++;
}

TEST(ExfatScanModule, BootSectorsMakeMainAndBackupEntries) {
  scanfixture f;
  std::vector<uint8_t> block(8192, 0);
  const std::vector<uint8_t> boot = bootsector(2048, 3, false);  // graded 4 (wrong name)
  std::copy(boot.begin(), boot.end(), block.begin() + 3 * 512);
  f.feed(block, 100);
  const int64_t P = 100 * 512 + 3 * 512;
  ASSERT_EQ(f.m->vinfo.size(), 2u);
  const exfatscan_vinfo* main = f.entry(P + 2048 * 512, 4096);
  const exfatscan_vinfo* backup = f.entry(P + 2048 * 512 - 12 * 512, 4096);
  ASSERT_TRUE(main && backup);
  EXPECT_EQ(main->maingrade, 4);
  EXPECT_EQ(main->backupgrade, 0);
  EXPECT_EQ(backup->backupgrade, 4);
  // The same sector again: no new entry; a good grade replaces 4, never the reverse.
  f.feed(block, 100);
  EXPECT_EQ(f.m->vinfo.size(), 2u);
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 1, true, P);
  EXPECT_EQ(f.entry(P + 2048 * 512, 4096)->maingrade, 1);
  EXPECT_EQ(f.m->vinfo.size(), 2u);
  const std::vector<uint8_t> good = bootsector(2048, 3);
  std::copy(good.begin(), good.end(), block.begin() + 3 * 512);
  f.feed(block, 200);
  const exfatscan_vinfo* g = f.entry(200 * 512 + 3 * 512 + 2048 * 512, 4096);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->maingrade, 1);
  f.m->exfatscan_addbootinfo(bootsector(2048, 3, false), 4, true, 200 * 512 + 3 * 512);
  EXPECT_EQ(f.entry(200 * 512 + 3 * 512 + 2048 * 512, 4096)->maingrade, 1);
  // Shifts adding up to more than 25, or a FAT offset not below the heap: not recorded.
  const size_t n = f.m->vinfo.size();
  std::vector<uint8_t> wide = bootsector(2048, 17);
  f.m->exfatscan_addbootinfo(wide, 1, true, 0);
  std::vector<uint8_t> badfat = bootsector(100, 3);
  f.m->exfatscan_addbootinfo(badfat, 1, true, 0);
  EXPECT_EQ(f.m->vinfo.size(), n);
  // A backup with the same heap and cluster size but a larger key is an entry of its own, after
  // the main one.
  std::vector<uint8_t> other = bootsector(2048, 3);
  putle32(other, kXbFatLength, 200);
  f.m->exfatscan_addbootinfo(other, 1, false, 200 * 512 + 3 * 512 + 12 * 512);
  EXPECT_EQ(f.m->vinfo.size(), n + 1);
  // The order stays sorted by key.
  for (size_t i = 1; i < f.m->order.size(); i++)
    EXPECT_LT(exfatscan_vinfocompare(f.m->vinfo[size_t(f.m->order[i - 1])].key,
                                     f.m->vinfo[size_t(f.m->order[i])].key),
              0);
}

TEST(ExfatScanModule, CandidatesAndBootEntriesMeet) {
  scanfixture f;
  const int64_t P = 64 * 512;
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 1, true, P);
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 1, false, P);
  ASSERT_EQ(f.m->vinfo.size(), 2u);
  // A candidate at a boot entry's heap updates it (link and quality), no new entry.
  const int64_t heap = P + 2048 * 512;
  const int32_t c = addcandidate(f.m->statistics, heap, 4096);
  const int32_t i = f.m->exfat_exportvolstart(c);
  ASSERT_EQ(f.m->vinfo.size(), 2u);
  EXPECT_EQ(f.m->vinfo[size_t(i)].key.position, heap);
  EXPECT_EQ(f.m->vinfo[size_t(i)].link, uint32_t(c + 1));
  // A candidate elsewhere makes a candidate-only entry, exported at its heap with the size of
  // its span.
  const int64_t lost = 900 * 512;
  const int32_t c2 = addcandidate(f.m->statistics, lost, 4096, 9);
  const int32_t j = f.m->exfat_exportvolstart(c2);
  ASSERT_EQ(f.m->vinfo.size(), 3u);
  EXPECT_EQ(f.m->vinfo[size_t(j)].key.bps, 0u);
  f.m->onvolumeschanged();
  ASSERT_GT(f.m->vols.entries.size(), size_t(j));
  EXPECT_EQ(f.m->vols.entries[size_t(j)].start(), lost);
  EXPECT_EQ(f.m->vols.entries[size_t(j)].minsize(), 10 * 4096);
  // A boot sector that matches it fills in its key.
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 2, true, lost - 2048 * 512);
  ASSERT_EQ(f.m->vinfo.size(), 3u);
  EXPECT_EQ(f.m->vinfo[size_t(j)].key.bps, 512u);
  EXPECT_EQ(f.m->vinfo[size_t(j)].maingrade, 2);
  EXPECT_EQ(f.m->vinfo[size_t(j)].link, uint32_t(c2 + 1));
  f.m->onvolumeschanged();
  EXPECT_EQ(f.m->vols.entries[size_t(j)].start(), lost - 2048 * 512);
  char16_t text[32];
  f.m->GetText(f.m->vols.entries[size_t(j)], 8, text, 31);
  EXPECT_EQ(std::u16string(text), u"B+C-");
  f.m->GetText(f.m->vols.entries[size_t(j)], 9, text, 31);
  EXPECT_EQ(std::u16string(text), u"4K");
  // The label of a volume opened at that heap.
  fat_initparams p;
  p.bps = 512;
  p.spc = 8;
  p.volstart = lost - 2048 * 512;
  p.firstdatasector = 2048;
  std::vector<uint8_t> blk(sizeof(fat_initparams));
  fat_initparams_toblock(p, blk.data());
  volpartinfo info;
  info.fsystem = 4;
  info.params = blk.data();
  info.paramssize = uint32_t(blk.size());
  ASSERT_GT(f.m->getvolumelabelex(nullptr, info, text, 31), 0);
  EXPECT_EQ(std::u16string(text), u"exFAT " + std::u16string(1, u'0' + char16_t(j)));
}

// After a calculation that began by clearing the candidates, entries standing for candidates
// it did not touch are stale: withdrawn, unless they carry a boot sector (then only unlinked).
TEST(ExfatScanModule, StaleCandidatesWithdrawn) {
  scanfixture f;
  const int64_t P = 64 * 512, heap = P + 2048 * 512;
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 1, true, P);
  const int32_t c0 = addcandidate(f.m->statistics, heap, 4096);
  const int32_t c1 = addcandidate(f.m->statistics, 900 * 512, 4096);
  const int32_t c2 = addcandidate(f.m->statistics, 1900 * 512, 4096);
  const int32_t boot = f.m->exfat_exportvolstart(c0);
  const int32_t stale = f.m->exfat_exportvolstart(c1);
  const int32_t kept = f.m->exfat_exportvolstart(c2);
  f.m->onvolumeschanged();
  f.m->statistics.vstarts[size_t(c2)].touched = 1;
  f.m->task.clearstarts = 1;
  f.m->exfatscan_taskclear(true);
  f.m->onvolumeschanged();
  EXPECT_EQ(f.m->vinfo[size_t(boot)].link, 0u);
  EXPECT_NE(f.m->vols.entries[size_t(boot)].state, 3);
  EXPECT_EQ(f.m->vols.entries[size_t(stale)].state, 3);
  EXPECT_EQ(f.m->vinfo[size_t(kept)].link, uint32_t(c2 + 1));
  EXPECT_NE(f.m->vols.entries[size_t(kept)].state, 3);
}

TEST(ExfatScanModule, ExportGroups) {
  scanfixture f;
  // Five entries without support: only those with both boot grades reach group 1.
  for (int k = 0; k < 5; k++) f.m->exfatscan_addbootinfo(bootsector(2048, 3), 1, true, k * 65536);
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 4, false, 12 * 512);  // the first one's backup
  ASSERT_EQ(f.m->vinfo.size(), 5u);
  f.m->onvolumeschanged();
  int both = 0, rest = 0;
  for (size_t i = 0; i < 5; i++) {
    const exfatscan_vinfo& v = f.m->vinfo[i];
    const int32_t g = f.m->vols.entries[i].state;
    if (v.maingrade && v.backupgrade) {
      EXPECT_EQ(g, 1);
      both++;
    } else {
      EXPECT_EQ(g, 2);
      rest++;
    }
  }
  EXPECT_EQ(both, 1);
  EXPECT_EQ(rest, 4);
  // Ten supporting elements in parameter runs: the main group.
  exfatscan_vinfo& v = f.m->vinfo[1];
  v.quality.supporting = 10;
  v.quality.paramruns = 1;
  EXPECT_EQ(f.m->exportgroup(v), 0);
}

TEST(ExfatScanModule, DirectoryPiecesAndTheirElements) {
  scanfixture f;
  std::vector<uint8_t> block(4096, 0);
  size_t o = entryset(block, 0, true, 10, 65536, u"Photos");
  o = entryset(block, o, true, 20, 8192, u"A");  // a directory counts whatever its name
  o = entryset(block, o, true, 40, 4096, u"Old", true);
  o = entryset(block, o, false, 30, 5000, u"ab");          // too short a name: no element
  entryset(block, o, false, 31, 5000, u"x\u4e2d.txt");     // a character above 0xFF
  f.feed(block, 8);
  ASSERT_GE(f.m->dirs.size(), 1u);
  const exfatscan_dirblk& d = f.m->dirs[0];
  EXPECT_EQ(d.position, 8 * 512);
  EXPECT_EQ(d.primary, 1);
  EXPECT_EQ(d.power, 12) << "the smallest power over the directories";
  EXPECT_EQ(d.highest, 38u);
  EXPECT_EQ(d.entrysets, 5);
  ASSERT_EQ(d.elements.size(), 3u) << "three directories, no file element";
  for (const clustyp_entry& e : d.elements) EXPECT_EQ(e.kind, -1);
  EXPECT_TRUE(d.elements.back().deleted());
  // The same piece again is ignored.
  const size_t n = f.m->dirs.size();
  f.feed(block, 8);
  EXPECT_EQ(f.m->dirs.size(), n);
  // Powers and trial sizes.
  EXPECT_EQ(szclustpow(65536), 16);
  EXPECT_EQ(szclustpow(8192 + 65536), 13);
  EXPECT_EQ(szclustpow(1000), 0);
  uint32_t sizes[kExfatSizesMax];
  ASSERT_EQ(exfatscan_getcsizes(13, sizes), 2);
  EXPECT_EQ(sizes[0], 8192u);
  EXPECT_EQ(sizes[1], 4096u);
  ASSERT_EQ(exfatscan_getcsizes(0, sizes), 14);
  EXPECT_EQ(sizes[0], 4096u);
  EXPECT_EQ(sizes[13], 32u << 20);
  EXPECT_EQ(exfatscan_getcsizes(11, sizes), 1);
  EXPECT_EQ(sizes[0], 2048u);
  EXPECT_EQ(powindx(30), -1);
  EXPECT_EQ(powindx(0), 17);
  EXPECT_EQ(powindx(9), 0);
}

// The makeclusarr walk reads name entries past the piece only within the valid bytes.
TEST(ExfatScanModule, NamesPastThePieceStayInTheValidBytes) {
  std::vector<uint8_t> buf(512, 0x03);  // unused label entries before it
  // A file set at the piece's end whose name entries would lie beyond it.
  buf[448] = 0x85;
  buf[480] = 0xC0;
  buf[480 + 3] = 200;
  putle64(buf, 480 + 8, 100);
  putle32(buf, 480 + 0x14, 7);
  exfatscan_dirblk d;
  exfatscan_makeclusarr(nullptr, buf, d);
  EXPECT_EQ(d.entrysets, 1);
  EXPECT_TRUE(d.elements.empty());
}

// The data runs a piece keeps for the volume's extent: counted sets whose clusters follow each
// other and whose data passes 512 bytes; where such a run ends for a cluster size, and lengths
// that would pass the device (or any exFAT volume) believed not at all.
TEST(ExfatScanModule, ContiguousRunsAndWhereTheyEnd) {
  std::vector<uint8_t> buf(1024, 0);
  size_t o = entryset(buf, 0, false, 12, 9000, u"long.bin", false, true);
  o = entryset(buf, o, false, 40, 9000, u"chain.bin");              // chained: first cluster only
  o = entryset(buf, o, false, 50, 512, u"one.bin", false, true);     // one cluster at any size
  o = entryset(buf, o, true, 30, 65536, u"dir", false, true);        // a folder's clusters too
  entryset(buf, o, false, 60, 100000, u"gone.bin", true, true);      // deleted ones too
  exfatscan_dirblk d;
  std::vector<exfatscan_tail> tails(3);  // runs of earlier pieces
  exfatscan_makeclusarr(nullptr, buf, d, &tails);
  EXPECT_EQ(d.highest, 58u);
  EXPECT_EQ(d.tailfirst, 3u);
  ASSERT_EQ(d.tailcount, 3);
  ASSERT_EQ(tails.size(), 6u);
  auto run = [&](size_t k) { return std::make_pair(tails[k].cluster, tails[k].length); };
  EXPECT_EQ(run(3), std::make_pair(10u, uint64_t(9000)));
  EXPECT_EQ(run(4), std::make_pair(28u, uint64_t(65536)));
  EXPECT_EQ(run(5), std::make_pair(58u, uint64_t(100000)));
  // Without a place for them the piece keeps none.
  exfatscan_dirblk plain;
  exfatscan_makeclusarr(nullptr, buf, plain);
  EXPECT_EQ(plain.tailcount, 0);
  EXPECT_EQ(plain.elements, d.elements);
  struct endcase {
    uint32_t cluster;
    uint64_t length;
    uint32_t C, last, end;
  };
  const endcase cases[] = {
      {10, 9000, 4096, 1000, 12},                 // three clusters
      {10, 8192, 4096, 1000, 11},                 // exactly two
      {10, 9000, 32768, 1000, 10},                // one at a larger size
      {10, 9000, 4096, 12, 12},                   // ends on the device's last cluster
      {10, 9000, 4096, 11, 0},                    // would pass it: not believed
      {10, UINT64_MAX, 512, UINT32_MAX, 0},       // past any volume
      {kExfatTopCluster - 1, 1024, 512, UINT32_MAX, kExfatTopCluster},
      {kExfatTopCluster, 1024, 512, UINT32_MAX, 0},
      {10, 0, 4096, 1000, 0},
      {10, 9000, 0, 1000, 0},
  };
  for (const endcase& c : cases)
    EXPECT_EQ(exfatscan_tailend({c.cluster, c.length}, c.C, c.last), c.end)
        << c.cluster << " " << c.length << " " << c.C << " " << c.last;
}

TEST(ExfatScanCalc, GroupsAndSingleCandidateItems) {
  scanfixture f;
  auto piece = [&](int64_t sector, uint32_t first, uint64_t dirlen) {
    std::vector<uint8_t> b(512, 0);
    entryset(b, 0, true, first, dirlen, u"Dir");
    entryset(b, 96, true, first + 1, dirlen, u"Dir2");
    f.feed(b, sector);
  };
  piece(10, 5, 8192);           // power 13: 8K, 4K
  piece(20, 6, 8192);           // same class
  piece(30, 7, 32768);          // power 15
  piece(40, 8, uint64_t(1) << 30);  // power 30: a group of its own each
  piece(50, 9, uint64_t(1) << 30);
  ASSERT_EQ(f.m->dirs.size(), 5u);
  f.m->exfatscan_prepareGblocks();
  EXPECT_EQ(f.m->statistics.gblkcount, 4);
  EXPECT_EQ(clustyps_blkgroup(f.m->statistics, 0), clustyps_blkgroup(f.m->statistics, 1));
  EXPECT_NE(clustyps_blkgroup(f.m->statistics, 3), clustyps_blkgroup(f.m->statistics, 4));
  EXPECT_TRUE(f.m->csize_contained(0, 4096));
  EXPECT_FALSE(f.m->csize_contained(0, 16384));
  EXPECT_TRUE(f.m->csize_contained(2, 16384));
  // One candidate of 8 KiB clusters: the groups of power 30 (2^30 down to 16 KiB) are left out.
  const int32_t c = addcandidate(f.m->statistics, 1 << 20, 8192);
  ASSERT_TRUE(f.m->exfatscan_preparetask(kCalcModeSingle, kCalcStructures, c));
  ASSERT_EQ(f.m->task.items.size(), 2u);
  for (const auto& it : f.m->task.items) {
    const uint32_t g = uint32_t(-(it.second + 1));
    EXPECT_TRUE(g == clustyps_blkgroup(f.m->statistics, 0) ||
                g == clustyps_blkgroup(f.m->statistics, 2));
  }
  EXPECT_EQ(f.m->task.forcedcs, 8192u);
  int steps = 0;
  while (f.m->exfatscan_taskiterate() && steps < 100000) steps++;
  EXPECT_FALSE(f.m->calculating());
  EXPECT_FALSE(f.m->calcblocked);
}

TEST(ExfatScanLog, SaveAndLoadGiveTheSameEntriesAndPieces) {
  scanfixture f;
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 2, true, 4096);
  f.m->exfatscan_addbootinfo(bootsector(2048, 3), 4, false, 4096);
  std::vector<uint8_t> b(512, 0);
  entryset(b, 0, true, 5, 8192, u"Dir");
  entryset(b, 96, false, 9, 3000, u"note.txt");
  f.feed(b, 30);
  std::vector<uint8_t> lost(512, 0);
  entryset(lost, 0, true, 7, 4096, u"Sub", true);
  f.feed(lost, 10);
  ASSERT_EQ(f.m->dirs.size(), 2u);
  logwriter_memory w;
  ASSERT_TRUE(f.m->store(w));
  EXPECT_EQ(w.text.rfind("[exfatscan]\n", 0), 0u);

  scanfixture g;
  TTextFileEx r;
  r.loadinitEx(false, -1, w.text.data(), w.text.size(), 16384, '[', 0);
  char line[16385] = {};
  ASSERT_TRUE(r.loadgetnextstrex(line, true));
  ASSERT_TRUE(g.m->load(&r, line));
  r.loaddone();
  ASSERT_EQ(g.m->vinfo.size(), f.m->vinfo.size());
  for (size_t i = 0; i < f.m->vinfo.size(); i++) {
    EXPECT_EQ(exfatscan_vinfocompare(g.m->vinfo[i].key, f.m->vinfo[i].key), 0);
    EXPECT_EQ(g.m->vinfo[i].maingrade, f.m->vinfo[i].maingrade == 2 ? 1 : f.m->vinfo[i].maingrade);
    EXPECT_EQ(g.m->vinfo[i].backupgrade, f.m->vinfo[i].backupgrade);
  }
  EXPECT_EQ(g.m->order, f.m->order);
  ASSERT_EQ(g.m->dirs.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    const exfatscan_dirblk &a = f.m->dirs[i], &c = g.m->dirs[i];
    EXPECT_EQ(a.position, c.position);
    EXPECT_EQ(a.highest, c.highest);
    EXPECT_EQ(a.entrysets, c.entrysets);
    EXPECT_EQ(a.power, c.power);
    EXPECT_EQ(a.primary, c.primary);
    EXPECT_EQ(a.plausible, c.plausible);
    EXPECT_EQ(a.elements, c.elements);
  }
}

TEST(ExfatScanLog, HostileLines) {
  struct row {
    const char* text;
    size_t vols, dirs;
  } rows[] = {
      // A gap of three zero-filled entries before entry 5.
      {"vol[0]=0x1000:4096:512:0x10000:128:64:2048:1000:4:0x101\n"
       "vol[1]=0x2000:4096:512:0x10000:128:64:2048:1000:4:0x101\n"
       "vol[5]=0x3000:4096:512:0x10000:128:64:2048:1000:4:0x501\n",
       6, 0},
      // Far past what the file holds, outside the index range, fields missing.
      {"vol[1048575]=0x1000:4096:512:0x10000:128:64:2048:1000:4:0x101\n"
       "vol[1048576]=0x1000:4096:512:0x10000:128:64:2048:1000:4:0x101\n"
       "vol[0]=0x1000:4096\n",
       0, 0},
      // A huge piece header holds two pieces; pieces out of order are sorted, repeats dropped,
      // power 30 forgotten.
      {"", 0, 2},
      {"dir[0]=8192:0:1:13:1\ndir[1]=4096:0:1:13:1\ndir[2]=4096:0:1:13:1\ndir[900]=1:1:1:1:1\n",
       0, 2},
  };
  for (const row& t : rows) {
    SCOPED_TRACE(t.text);
    scanfixture f;
    std::string body = t.text;
    if (body.empty()) {
      // Two pieces out of order under a header of a million.
      logwriter_memory w;
      const int64_t v[2][5] = {{0x2000, 0, 1, 30, 0}, {0x1000, 0, 1, 9, 0}};
      ASSERT_TRUE(log_storevalues(w, u"dirs=", nullptr, u"dir[%l]=", 2, false, 5,
                                  [&](int64_t i, int32_t, int64_t* x) {
                                    std::copy(v[i], v[i] + 5, x);
                                    return int64_t(0);
                                  }));
      body = w.text;
      const size_t at = body.find("\"2;");
      ASSERT_NE(at, std::string::npos) << body;
      body.replace(at, 3, "\"1000000;");
    }
    const std::string text = "[exfatscan]\n" + body;
    TTextFileEx r;
    r.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
    char line[16385] = {};
    ASSERT_TRUE(r.loadgetnextstrex(line, true));
    ASSERT_TRUE(f.m->load(&r, line));
    r.loaddone();
    EXPECT_EQ(f.m->vinfo.size(), t.vols);
    EXPECT_EQ(f.m->dirs.size(), t.dirs);
    for (size_t i = 1; i < f.m->dirs.size(); i++)
      EXPECT_LT(f.m->dirs[i - 1].position, f.m->dirs[i].position);
    for (const exfatscan_dirblk& d : f.m->dirs) EXPECT_TRUE(d.power == 0 || (d.power >= 9 && d.power <= 25));
    if (t.vols == 6) {
      EXPECT_EQ(f.m->vinfo[3].key.position, 0);
      EXPECT_EQ(f.m->vinfo[3].quality.allshare, 0);
      EXPECT_EQ(f.m->vinfo[5].quality.allshare, kExfatAllShareUnknown);
      EXPECT_EQ(f.m->vinfo[5].backupgrade, 1);
      EXPECT_EQ(f.m->vinfo[5].key.nfats, 1);
    }
  }
}

// Runs the module over a whole device (read runs after the reads) and the calculation over every
// piece.
void scandevice(device* dev, devscan_info* ctx, texfatscan_module* m,
                const std::function<void()>& read = [] {}) {
  const int64_t size = int64_t(dev->geometry.lbasize);
  m->onSetDevScanInfo();
  const int64_t block = 8192;
  ctx->scanbuf.assign(size_t(block) * 512, 0);
  ctx->scanbufsize = uint32_t(ctx->scanbuf.size());
  for (int64_t sec = 0; sec < size; sec += block) {
    const int64_t n = std::min<int64_t>(block, size - sec);
    uint64_t done = 0;
    ASSERT_EQ(_readdev(dev, 0, ctx->scanbuf.data(), sec, uint64_t(n) * 512, &done, nullptr, 0, 0),
              0);
    m->processblock(uint32_t(n * 512), 0, sec, sec, 0);
  }
  read();
  ASSERT_TRUE(m->exfatscan_preparetask(kCalcModeNormal, kCalcAsked | kCalcStructures, -1));
  int steps = 0;
  while (m->exfatscan_taskiterate() && steps < 1000000) steps++;
  EXPECT_FALSE(m->calculating());
  m->onvolumeschanged();
}

// ---- Real images ----

class ExfatScanImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why, exwhy;
    for (const test::fatimage& i : test::fatfixtures(why, &exwhy))
      if (i.type == kExFat && i.sector == 512 && i.cluster == 4096) images.push_back(i);
    if (images.empty()) GTEST_SKIP() << "no exFAT images: " << exwhy;
    // A volume whose folders lie between file data (the fixtures' folders are contiguous, so
    // their directory facts alone fit several starts).
    const std::string dir = test::buildfixtures("exfatscan.sh", why);
    if (dir.empty()) GTEST_SKIP() << why;
    test::fatimage scan;
    scan.name = "exfatscan-32k.img";
    scan.path = dir + "/" + scan.name;
    scan.type = kExFat;
    scan.cluster = 32768;
    images.push_back(scan);
  }
  std::vector<test::fatimage> images;
};

// Two exFAT volumes (4 KiB and 32 KiB clusters) on one disk without a partition table: the first
// lost its main boot sector, the second its main and backup boot sectors. The scan lists the first at its heap by its
// backup, and the calculation over the directory pieces finds the second's heap and cluster size.
TEST_F(ExfatScanImages, LostVolumesFoundAtTheirHeaps) {
  const std::string disk = std::string(VORN_FAT_IMAGES) + "/exfatscan-disk.img";
  struct vol {
    test::fatimage img;
    int64_t offset = 0, heap = 0;
  };
  std::vector<vol> vols;
  {
    std::ofstream out(disk, std::ios::binary | std::ios::trunc);
    int64_t at = 1 << 20;
    out.seekp(at);
    for (const test::fatimage& i : images) {
      const auto f = test::fsstatfields(i.path, true);
      ASSERT_GT(f.count("Cluster Heap Offset (sector offset)"), 0u);
      std::ifstream in(i.path, std::ios::binary);
      std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
      out.seekp(at);
      out.write(data.data(), std::streamsize(data.size()));
      vols.push_back({i, at, at + f.at("Cluster Heap Offset (sector offset)") * 512});
      at += int64_t(data.size()) + (1 << 20);
    }
    out.seekp(at - 1);
    out.put(0);
    // Damage: the first volume's main boot sector, the second's main and backup.
    std::vector<char> zero(512, 0);
    out.seekp(vols[0].offset);
    out.write(zero.data(), 512);
    out.seekp(vols[1].offset);
    out.write(zero.data(), 512);
    out.seekp(vols[1].offset + 12 * 512);
    out.write(zero.data(), 512);
  }
  test::DevicePtr dev = test::imagedevice(disk);
  ASSERT_TRUE(dev);
  devscan_info* ctx = devscan_allocinfo(dev.get());
  auto* m = devscan_newmodule<texfatscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  // The first volume by its backup boot sector, before the calculation (which adds entries).
  int32_t fi = -1;
  scandevice(dev.get(), ctx, m, [&] {
    EXPECT_GT(m->dirs.size(), 2u);
    for (int32_t i = 0; i < int32_t(m->vinfo.size()); i++) {
      const exfatscan_vinfo& v = m->vinfo[size_t(i)];
      if (v.key.position != vols[0].heap || v.key.clustersize != vols[0].img.cluster) continue;
      fi = i;
      EXPECT_EQ(v.maingrade, 0);
      EXPECT_EQ(v.backupgrade, 1);
    }
  });
  if (HasFatalFailure()) return;
  ASSERT_GE(fi, 0);
  int32_t found = -1;
  for (int32_t i = 0; i < int32_t(m->vinfo.size()); i++) {
    const exfatscan_vinfo& v = m->vinfo[size_t(i)];
    if (v.key.position == vols[1].heap && v.key.clustersize == vols[1].img.cluster) found = i;
  }
  ASSERT_GE(found, 0) << "the volume without boot sectors";
  const exfatscan_vinfo& v = m->vinfo[size_t(found)];
  EXPECT_EQ(v.key.bps, 0u);
  EXPECT_NE(v.link, 0u);
  EXPECT_GE(v.quality.supporting, 2u);
  ASSERT_GT(m->vols.entries.size(), size_t(found));
  EXPECT_EQ(m->vols.entries[size_t(found)].start(), vols[1].heap);
  // Opened through the driver: an exFAT volume at that heap with that cluster size.
  texfatdrvex drv;
  std::vector<uint8_t> blk(sizeof(fat_initparams));
  ASSERT_TRUE(drv.devscan_volume_params(dev.get(), m, false, found, false, blk.data()));
  const fat_initparams p = fat_initparams_fromblock(blk.data());
  EXPECT_EQ(p.volstart + int64_t(p.firstdatasector) * p.bps, vols[1].heap);
  EXPECT_EQ(p.bps * p.spc, vols[1].img.cluster);
  EXPECT_EQ(p.autoreconstruct, 1);
  // And the first volume from its backup: the real layout.
  ASSERT_TRUE(drv.devscan_volume_params(dev.get(), m, false, fi, true, blk.data()));
  const fat_initparams q = fat_initparams_fromblock(blk.data());
  EXPECT_EQ(q.volstart, vols[0].offset);
  EXPECT_EQ(q.copypos, vols[0].offset + 12 * 512);
  EXPECT_EQ(q.autoreconstruct, 0);
  dev->devscan.reset();
  std::remove(disk.c_str());
}

// The exFAT partition of fat-recover.sh without its main and backup boot sectors: its root lists
// folders of one cluster (its pieces form one group), while the files of "fill" lie far above
// every cluster the root's pieces name, listed by a folder whose pieces name no folder (another
// group). The volume found at the heap reaches the first cluster of every live file (fls and
// istat of the intact partition as the oracle), so none is left outside the opened volume.
TEST(ExfatScanRecover, FoundVolumeReachesEveryFileItsFoldersList) {
  const std::string dir = VORN_FAT_IMAGES;
  int status = 0;
  const std::string log = test::run(std::string("bash '") + VORN_TEST_FIXTURES +
                                        "/fat-recover.sh' '" + dir + "' 2>&1",
                                    &status);
  if (status != 0) GTEST_SKIP() << "tests/fixtures/fat-recover.sh: " << log;
  const std::string intact = dir + "/fat-recover.img";
  const int64_t part = 100352, sectors = 16384;
  const std::string disk =
      dir + "/exfatscan-recover-" + std::to_string(::getpid()) + ".img";
  std::vector<char> data(size_t(sectors) * 512);
  {
    std::ifstream in(intact, std::ios::binary);
    in.seekg(part * 512);
    in.read(data.data(), std::streamsize(data.size()));
    ASSERT_TRUE(in.good());
  }
  const std::vector<uint8_t> backup(data.begin() + 12 * 512, data.begin() + 13 * 512);
  const int64_t heap = int64_t(bytes::le32(backup, kXbHeapOffset)) * 512;
  const uint32_t cluster = 512u << backup[kXbClusterShift];
  std::fill(data.begin(), data.begin() + 512, 0);
  std::fill(data.begin() + 12 * 512, data.begin() + 13 * 512, 0);
  {
    std::ofstream out(disk, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    ASSERT_TRUE(out.good());
  }
  // The first cluster of each live file of the intact partition.
  const std::string o = " -o " + std::to_string(part) + " ";
  std::map<std::string, int64_t> first;
  std::istringstream listing(test::run("fls -r -p -u" + o + intact));
  for (std::string l; std::getline(listing, l);) {
    const size_t tab = l.find('\t');
    if (l.rfind("r/r ", 0) != 0 || tab == std::string::npos) continue;
    const std::string inode = l.substr(4, l.find(':') - 4);
    std::istringstream st(test::run("istat" + o + intact + " " + inode +
                                    " | sed -n '/^Sectors:/{n;p}'"));
    int64_t sector = -1;
    if (st >> sector && sector > 0)
      first[l.substr(tab + 1)] = (sector * 512 - heap) / cluster + 2;
  }
  ASSERT_GT(first.size(), 10u);
  int64_t top = 0;
  for (const auto& [path, c] : first) top = std::max(top, c);

  test::DevicePtr dev = test::imagedevice(disk);
  ASSERT_TRUE(dev);
  devscan_info* ctx = devscan_allocinfo(dev.get());
  auto* m = devscan_newmodule<texfatscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  scandevice(dev.get(), ctx, m);
  if (HasFatalFailure()) return;
  int32_t found = -1;
  for (int32_t i = 0; i < int32_t(m->vinfo.size()); i++)
    if (m->vinfo[size_t(i)].key.position == heap && m->vinfo[size_t(i)].key.clustersize == cluster)
      found = i;
  ASSERT_GE(found, 0) << "no volume at the heap";
  const exfatscan_vinfo& v = m->vinfo[size_t(found)];
  EXPECT_EQ(v.key.bps, 0u);
  // The exported size and the opened volume's clusters reach the highest first cluster.
  EXPECT_GE(v.quality.linkextent + 2, top);
  ASSERT_GT(m->vols.entries.size(), size_t(found));
  texfatdrvex drv;
  std::vector<uint8_t> blk(sizeof(fat_initparams));
  ASSERT_TRUE(drv.devscan_volume_params(dev.get(), m, false, found, false, blk.data()));
  const fat_initparams p = fat_initparams_fromblock(blk.data());
  EXPECT_EQ(p.volstart + int64_t(p.firstdatasector) * p.bps, heap);
  for (const auto& [path, c] : first)
    EXPECT_LE(c, int64_t(p.clustercount) + 1) << path << " lies past the found volume";
  // Within the device.
  EXPECT_LE(heap + (v.quality.linkextent + 1) * int64_t(cluster), int64_t(data.size()));
  std::printf("highest first cluster %lld, found extent %lld\n", static_cast<long long>(top),
              static_cast<long long>(v.quality.linkextent));
  dev->devscan.reset();
  std::remove(disk.c_str());
}


// The scan services the reconstruction asks of the application: the device's modules and their
// volume-start candidates.
class DeviceScanServices : public volscan {
 public:
  DeviceScanServices() { previous = volscan_install(this); }
  ~DeviceScanServices() override { volscan_install(previous); }
  tdevscan_module* dev_getscanmodule(device* dev, int32_t kind) override {
    return vorn::dev_getscanmodule(dev, kind);
  }
  int32_t devscan_getclustypstartindx(device* dev, int64_t clustersize, int64_t modparam,
                                      int64_t volstart) override {
    texfatscan_module* m = dev ? exfatscan_moduleof(dev->devscan.get()) : nullptr;
    if (!m || clustersize <= 0 || clustersize > UINT32_MAX || modparam < 0 || modparam > UINT32_MAX)
      return -1;
    return vorn::devscan_getclustypstartindx(m->statistics, volstart, uint32_t(clustersize),
                                             uint32_t(modparam));
  }
  volscan* previous = nullptr;
};

// The image scanned by the exFAT module alone: its device, holding the scan, and the module.
texfatscan_module* scanimage(const std::string& path, test::DevicePtr& dev) {
  dev = test::imagedevice(path);
  if (!dev) return nullptr;
  devscan_info* ctx = devscan_allocinfo(dev.get());
  auto* m = devscan_newmodule<texfatscan_module>(ctx);
  if (m) scandevice(dev.get(), ctx, m);
  return m;
}

// The tree of the volume opened with p as its default reconstruction (asked quietly, as on
// opening a found volume) builds it from the scan's pieces.
void rebuilttree(device* dev, const fat_initparams& p, std::map<std::string, test::item>& all) {
  drvdata dd;
  {
    tfatpnlvolumemanager mg(_tfat_volume::Open(dev, p), &dd);
    ASSERT_NE(mg.vol(), nullptr);
    mg.InsRoots(false);
    ASSERT_TRUE(mg.ReconstructFS(true));
    EXPECT_TRUE(mg.rs.scantaken);
    ASSERT_TRUE(mg.OnProcessingTree(true));
    test::walk(mg, kDirRoot, "", all);
    mg.OnProcessingTree(false);
  }
  _clear_drive_object(dd);
}

// The files of the tree whose path ends in /name.
std::vector<const test::item*> named(const std::map<std::string, test::item>& all,
                                     const std::string& name) {
  std::vector<const test::item*> v;
  for (const auto& [path, it] : all)
    if (!it.dir && path.size() > name.size() &&
        path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0)
      v.push_back(&it);
  return v;
}

// exfatscan.sh's volume of 32 KiB clusters without its main and backup boot sectors. The file
// whose data lies highest (written last) has more than one cluster, placed one after the other
// (no FAT chain). The volume the scan finds at the heap holds its last cluster too, and the file
// read through that volume, in the tree the default reconstruction builds from the scan's
// pieces, has icat's bytes of the intact image (istat as the oracle of its clusters).
TEST(ExfatScanRecover, FoundVolumeHoldsTheHighestFileWhole) {
  std::string why;
  const std::string dir = test::buildfixtures("exfatscan.sh", why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::string intact = dir + "/exfatscan-32k.img";
  auto fields = test::fsstatfields(intact, true);
  const int64_t heap = fields["Cluster Heap Offset (sector offset)"];
  const int64_t spc = int64_t(1) << fields["Sector per Cluster bits"];
  ASSERT_GT(heap, 12);
  // The live file whose data starts highest: its first and last cluster.
  test::tskentry top;
  int64_t first = -1, last = -1;
  for (const test::tskentry& e : test::fls(intact)) {
    if (e.dir || e.deleted) continue;
    const std::vector<int64_t> s = test::istatsectors(intact, e.inode);
    if (s.empty() || (s.front() - heap) / spc + 2 <= first) continue;
    top = e;
    first = (s.front() - heap) / spc + 2;
    last = (s.back() - heap) / spc + 2;
  }
  ASSERT_GT(last, first) << top.path << ": the highest file must run over several clusters";
  const std::vector<uint8_t> want = test::icat(intact, top.inode);
  ASSERT_FALSE(want.empty());

  const std::string disk = dir + "/exfatscan-highest-" + std::to_string(::getpid()) + ".img";
  {
    std::ifstream in(intact, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(data.size(), size_t(heap) * 512);
    std::fill(data.begin(), data.begin() + 512, 0);
    std::fill(data.begin() + 12 * 512, data.begin() + 13 * 512, 0);
    std::ofstream out(disk, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    ASSERT_TRUE(out.good());
  }
  struct removal {
    std::string path;
    ~removal() { std::remove(path.c_str()); }
  } removed{disk};
  test::DevicePtr dev = test::imagedevice(disk);
  ASSERT_TRUE(dev);
  devscan_info* ctx = devscan_allocinfo(dev.get());
  auto* m = devscan_newmodule<texfatscan_module>(ctx);
  ASSERT_NE(m, nullptr);
  scandevice(dev.get(), ctx, m);
  if (HasFatalFailure()) return;
  const uint32_t cluster = uint32_t(spc * 512);
  int32_t found = -1;
  for (int32_t i = 0; i < int32_t(m->vinfo.size()); i++)
    if (m->vinfo[size_t(i)].key.position == heap * 512 &&
        m->vinfo[size_t(i)].key.clustersize == cluster)
      found = i;
  ASSERT_GE(found, 0) << "no volume at the heap";
  EXPECT_EQ(m->vinfo[size_t(found)].key.bps, 0u);
  texfatdrvex drv;
  std::vector<uint8_t> blk(sizeof(fat_initparams));
  ASSERT_TRUE(drv.devscan_volume_params(dev.get(), m, false, found, false, blk.data()));
  const fat_initparams p = fat_initparams_fromblock(blk.data());
  EXPECT_EQ(p.volstart + int64_t(p.firstdatasector) * p.bps, heap * 512);
  EXPECT_LE(p.volstart + p.maxsize, int64_t(dev->geometry.lbasize) * 512);
  EXPECT_GE(int64_t(p.clustercount) + 1, last)
      << top.path << " (clusters " << first << "-" << last << ") ends past the found volume";

  DeviceScanServices services;
  std::map<std::string, test::item> all;
  rebuilttree(dev.get(), p, all);
  if (HasFatalFailure()) return;
  const std::string name = top.path.substr(top.path.rfind('/') + 1);
  const std::vector<const test::item*> hits = named(all, name);
  for (const test::item* it : hits) {
    EXPECT_EQ(it->size, int64_t(want.size())) << name;
    EXPECT_EQ(it->sha, test::sha256hex(want)) << name << " read through the found volume";
  }
  EXPECT_EQ(hits.size(), 1u) << top.path << " in the rebuilt tree";
  std::printf("%s: clusters %lld-%lld, found volume clusters 2-%lld\n", top.path.c_str(),
              static_cast<long long>(first), static_cast<long long>(last),
              static_cast<long long>(int64_t(p.clustercount) + 1));
  dev->devscan.reset();
}

// exfatscan.sh's intact volume, found by its boot sector, after a scan that covered the whole
// device and whose calculation placed no start at its heap: the default reconstruction of the
// volume opened from that row builds its tree from the scan's pieces, and every file of the
// intact image is in it with icat's bytes.
TEST(ExfatScanRecover, BootSectorRowRebuildsItsTree) {
  std::string why;
  const std::string dir = test::buildfixtures("exfatscan.sh", why);
  if (dir.empty()) GTEST_SKIP() << why;
  const std::string image = dir + "/exfatscan-32k.img";
  auto fields = test::fsstatfields(image, true);
  const int64_t heap = fields["Cluster Heap Offset (sector offset)"] * 512;
  const uint32_t cluster = uint32_t(512) << fields["Sector per Cluster bits"];
  std::map<std::string, std::string> want;
  for (const test::tskentry& e : test::fls(image))
    if (!e.dir && !e.deleted) want[e.path] = test::sha256hex(test::icat(image, e.inode));
  ASSERT_GT(want.size(), 5u);

  test::DevicePtr dev;
  texfatscan_module* m = scanimage(image, dev);
  if (HasFatalFailure()) return;
  ASSERT_NE(m, nullptr);
  const auto row = std::find_if(m->vinfo.begin(), m->vinfo.end(), [&](const exfatscan_vinfo& v) {
    return v.key.position == heap && v.key.clustersize == cluster && v.key.bps == 512;
  });
  ASSERT_NE(row, m->vinfo.end()) << "no boot-sector row at the heap";
  const int32_t found = int32_t(row - m->vinfo.begin());
  texfatdrvex drv;
  std::vector<uint8_t> blk(sizeof(fat_initparams));
  ASSERT_TRUE(drv.devscan_volume_params(dev.get(), m, false, found, false, blk.data()));
  const fat_initparams p = fat_initparams_fromblock(blk.data());
  EXPECT_EQ(p.volstart, 0);

  // The scan went over the whole device and its calculation placed no start at the heap (as on a
  // volume of few folders): the row found by its boot sector is still the scan's find.
  class CompletedScan : public DeviceScanServices {
   public:
    bool devscan_rangecompleted(device*, uint32_t, int64_t, int64_t) override { return true; }
    int32_t devscan_getclustypstartindx(device*, int64_t, int64_t, int64_t) override { return -1; }
  } services;
  std::map<std::string, test::item> all;
  rebuilttree(dev.get(), p, all);
  if (HasFatalFailure()) return;
  for (const auto& [path, sha] : want) {
    const std::vector<const test::item*> hits = named(all, path.substr(path.rfind('/') + 1));
    for (const test::item* it : hits) EXPECT_EQ(it->sha, sha) << path << " in the rebuilt tree";
    EXPECT_FALSE(hits.empty()) << path << " in the rebuilt tree";
  }
  dev->devscan.reset();
}

}  // namespace
}  // namespace vorn
