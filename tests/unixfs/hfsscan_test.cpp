// The HFS+ scan module: catalog records and their votes, node runs, candidate records and their
// grades, ranking and export, the start calculation (with the raw module's finds), the log
// section and the texts; on a real disk made by tests/fixtures/hfsscan.sh with fsstat and fls
// as oracles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fsscanlog_support.h"
#include "foundation/windos32_textfile.h"
#include "hfsscan_support.h"
#include "rawsearch/rawscanmod.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/devscanfrag.h"
#include "unixfs/hfsdrv.h"
#include "unixfs/hfsvol.h"
#include "volumes/volpartinfo.h"

namespace vorn {
namespace {

using test::cat;
using test::hfsfile;
using test::hfskey;
using test::hfsleaf;

std::string u8(const char16_t* s) {
  std::string o;
  for (; *s; s++) o += *s < 0x80 ? char(*s) : '?';
  return o;
}

// ---- Records of a leaf ----

TEST(HfsScanRecords, ExtensionOfAName) {
  struct row {
    std::u16string name;
    std::u16string ext;  // empty: none
  } rows[] = {
      {u"ab", u""},
      {u"abc", u"abc"},
      {u"abcd", u"abcd"},
      {u"0123456789", u"56789"},
      {std::u16string(255, u'x'), u"xxxxx"},
      {std::u16string(256, u'x'), u""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(u8(r.name.c_str()));
    const std::vector<uint8_t> key = hfskey(2, r.name);
    char16_t chars[5] = {};
    const int32_t n = hfs_catalogkey_getext(key, chars);
    EXPECT_EQ(std::u16string(chars, size_t(n)), r.ext);
  }
  // A key too short for its name count gives nothing.
  std::vector<uint8_t> key = hfskey(2, u"photo.jpg");
  bytes::putbe16(key, 0, 10);
  char16_t chars[5];
  EXPECT_EQ(hfs_catalogkey_getext(key, chars), 0);
}

TEST(HfsScanRecords, BlockSizeVotes) {
  struct row {
    uint64_t size;
    uint32_t total;
    int32_t vote;
  } rows[] = {
      {100, 1, -1},            // one block never votes
      {1024, 3, -1},           // 3 blocks of 512 where 2 are enough
      {6000, 2, 3},            // 4 KiB
      {1025, 3, 0},            // 512
      {4096 * 5 + 1, 6, 3},    // last block barely used
      {uint64_t(1) << 40, 2, -1},  // beyond 16 MiB blocks
      {0, 0, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.size);
    hfsscan_noderun run;
    const std::vector<uint8_t> rec = cat(hfskey(16, u"x.bin"), hfsfile(20, r.size, r.total, {{50, r.total}}));
    const std::vector<uint8_t> node = hfsleaf(4096, {rec});
    EXPECT_EQ(hfsscan_processkey(nullptr, run, node, 14, 4094), r.vote);
    EXPECT_EQ(run.filerecs, 1u);
  }
}

TEST(HfsScanRecords, RecordsOfALeafVoteOnlyWhenTheyAgree) {
  test::hfsmemscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  devscan_info* ctx = s.d.ctx();
  // The extension table: "jpg" linked to a raw type.
  devscan_extadd(ctx, devscan_extkey8("jpg", 3), 20, 1, 1, 0);
  const auto file = [](const std::u16string& name, uint64_t size, uint32_t total,
                       std::vector<std::pair<uint32_t, uint32_t>> ext) {
    return cat(hfskey(16, name), hfsfile(30, size, total, ext));
  };
  uint16_t votes[kHfsVoteShifts] = {};
  hfsscan_noderun run;
  // Two files voting 4 KiB, a folder and a one-block file: two votes for shift 3.
  hfsscan_processnode(ctx, run,
                      hfsleaf(4096, {cat(hfskey(2, u"pics"), test::hfsfolder(16)),
                                     file(u"a.jpg", 6000, 2, {{100, 2}}),
                                     file(u"b.jpg", 9000, 3, {{300, 1}, {700, 2}}),
                                     file(u"c.txt", 10, 1, {{900, 1}})}),
                      votes);
  EXPECT_EQ(votes[3], 2);
  EXPECT_EQ(run.filerecs, 3u);
  EXPECT_EQ(run.highext, 900u);
  EXPECT_EQ(run.highend, 901u);
  // The two JPEG files' first extents; the text file's extension has no raw type.
  ASSERT_EQ(run.exts.size(), 2u);
  EXPECT_EQ(run.exts[0].cluster, 100u);
  EXPECT_EQ(run.exts[0].sizeword & kCtSizeMask, 6000u);
  EXPECT_EQ(run.exts[1].cluster, 300u);
  // A node whose files disagree gives no vote.
  hfsscan_processnode(ctx, run,
                      hfsleaf(4096, {file(u"d.bin", 6000, 2, {{10, 2}}),
                                     file(u"e.bin", 1025, 3, {{20, 3}})}),
                      votes);
  EXPECT_EQ(votes[3], 2);
  EXPECT_EQ(votes[0], 0);
  // A file record reaching over its offset-table slot is not read.
  std::vector<uint8_t> node = hfsleaf(4096, {file(u"f.jpg", 6000, 2, {{40, 2}})});
  hfsscan_noderun other;
  EXPECT_EQ(hfsscan_processkey(ctx, other, node, 14, 14 + 16 + 200), -1);
  EXPECT_EQ(other.filerecs, 0u);
}

TEST(HfsScanRecords, BlockSizeDecision) {
  struct row {
    std::vector<std::pair<int, uint16_t>> votes;
    uint32_t blocksize;
  } rows[] = {
      {{}, 0},
      {{{3, 1}}, 4096},
      {{{3, 9}, {0, 1}}, 4096},
      {{{3, 7}, {0, 1}}, 0},
      {{{3, 31}, {1, 2}}, 0},
      {{{3, 32}, {1, 2}}, 4096},
      {{{2, 5}, {3, 5}}, 0},
      {{{15, 65535}}, 512u << 15},
  };
  for (const row& r : rows) {
    uint16_t v[kHfsVoteShifts] = {};
    for (auto [s, n] : r.votes) v[s] = n;
    EXPECT_EQ(hfsscan_decideblocksize(v), r.blocksize);
  }
}

// ---- Node runs ----

// n catalog leaves of 4 KiB, each with two files of 4 KiB blocks, from node `first` on.
std::vector<uint8_t> leaves(uint32_t n) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < n; i++) {
    const std::vector<uint8_t> node =
        hfsleaf(4096, {cat(hfskey(16, u"a" + std::u16string(1, char16_t(u'a' + i % 26)) + u".jpg"),
                           hfsfile(40 + i, 6000, 2, {{100 + 4 * i, 2}})),
                       cat(hfskey(16, u"b" + std::u16string(1, char16_t(u'a' + i % 26)) + u".jpg"),
                           hfsfile(80 + i, 7000, 2, {{102 + 4 * i, 2}}))});
    out.insert(out.end(), node.begin(), node.end());
  }
  return out;
}

TEST(HfsScanRuns, BufferBelowTheMinimumIsNotSearched) {
  test::hfsmemscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  std::vector<uint8_t> buf = leaves(1);
  buf.resize(kHfsScanMinBuffer);
  s.m->scannoderun(buf.data(), 1 << 20, 0, kHfsScanMinBuffer - 1);
  EXPECT_TRUE(s.m->runs.empty());
  s.m->scannoderun(buf.data(), 1 << 20, 0, kHfsScanMinBuffer);
  ASSERT_EQ(s.m->runs.size(), 1u);
  EXPECT_EQ(s.m->runs[0].start, 1 << 20);
  EXPECT_EQ(s.m->runs[0].nodecount, 1u);
  EXPECT_EQ(s.m->runs[0].nodesize, 4096);
  EXPECT_EQ(s.m->runs[0].filerecs, 2u);
  EXPECT_EQ(s.m->runs[0].blocksize, 4096u);
  EXPECT_EQ(s.m->runs[0].highext, 102u);
  // Searching the same buffer again finds the known run.
  s.m->scannoderun(buf.data(), 1 << 20, 0, kHfsScanMinBuffer);
  EXPECT_EQ(s.m->runs.size(), 1u);
}

TEST(HfsScanRuns, BackwardOnlyNearTheScanStart) {
  // Eight leaves at 4 KiB, a gap of 3 empty nodes, two more: one run of 13 nodes.
  std::vector<uint8_t> disk(4 << 20);
  const int64_t at = 1 << 20;
  std::vector<uint8_t> a = leaves(8), b = leaves(2);
  std::copy(a.begin(), a.end(), disk.begin() + at);
  std::copy(b.begin(), b.end(), disk.begin() + at + 11 * 4096);
  test::hfsmemscan s(disk);
  ASSERT_NE(s.m, nullptr);
  const uint8_t* node = s.d.ctx() ? disk.data() + at + 5 * 4096 : nullptr;
  // Met at its sixth node 20 KiB after the scan's first byte: read back to its first node.
  int32_t r = s.m->loadnoderun(node, at + 5 * 4096, at, 4096, 4096);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(s.m->runs[0].start, at);
  EXPECT_EQ(s.m->runs[0].nodecount, 13u);
  EXPECT_EQ(s.m->runs[0].filerecs, 20u);
  EXPECT_EQ(s.m->runs[0].blocksize, 4096u);
  // Any node inside it gives the same run.
  EXPECT_EQ(s.m->loadnoderun(disk.data() + at + 11 * 4096, at + 11 * 4096, at, 4096, 4096), 0);
  // 128 nodes or more after the scan's first byte: not read backward.
  test::hfsmemscan t(disk);
  ASSERT_NE(t.m, nullptr);
  r = t.m->loadnoderun(node, at + 5 * 4096, at + 5 * 4096 - 128 * 4096, 4096, 4096);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(t.m->runs[0].start, at + 5 * 4096);
  EXPECT_EQ(t.m->runs[0].nodecount, 8u);
  // One node less: read backward.
  test::hfsmemscan u(disk);
  ASSERT_NE(u.m, nullptr);
  u.m->loadnoderun(node, at + 5 * 4096, at + 5 * 4096 - 127 * 4096, 4096, 4096);
  EXPECT_EQ(u.m->runs[0].start, at);
}

TEST(HfsScanRuns, ForwardReadStopsAtTheNextRunAndTheDeviceEnd) {
  std::vector<uint8_t> disk(1 << 20);
  std::vector<uint8_t> a = leaves(4);
  std::copy(a.begin(), a.end(), disk.begin() + 16 * 4096);
  // The last node ends the device.
  std::copy(a.begin(), a.begin() + 4096, disk.end() - 4096);
  test::hfsmemscan s(disk);
  ASSERT_NE(s.m, nullptr);
  // The scan's first byte far back: no backward reading.
  const int64_t far = -(int64_t(1) << 30);
  // The run at node 18 first, then the one at 16 meets it: cut there, not merged.
  EXPECT_EQ(s.m->loadnoderun(disk.data() + 18 * 4096, 18 * 4096, far, 4096, 4096), 0);
  EXPECT_EQ(s.m->runs[0].nodecount, 2u);
  EXPECT_EQ(s.m->loadnoderun(disk.data() + 16 * 4096, 16 * 4096, far, 4 * 4096, 4096), 1);
  ASSERT_EQ(s.m->runs.size(), 2u);
  EXPECT_EQ(s.m->runs[1].nodecount, 2u);
  const int64_t last = int64_t(disk.size()) - 4096;
  EXPECT_EQ(s.m->loadnoderun(disk.data() + last, last, far, 4096, 4096), 2);
  ASSERT_EQ(s.m->runs.size(), 3u);
  EXPECT_EQ(s.m->runs[2].nodecount, 1u);
  // The index is in (node size, phase, start) order.
  ASSERT_EQ(s.m->runindex.size(), 3u);
  EXPECT_EQ(s.m->runindex[0], 1);
  EXPECT_EQ(s.m->runindex[1], 0);
  EXPECT_EQ(s.m->runindex[2], 2);
}

// ---- Candidates ----

hfsscan_ident ident(int64_t start, uint32_t bs, uint32_t ns, uint32_t total, uint8_t forkbyte = 0) {
  hfsscan_ident id;
  id.volstart = start;
  id.blocksize = bs;
  id.catnodesize = ns;
  id.totalblocks = total;
  id.version = 4;
  id.catalogfork[16] = forkbyte;
  return id;
}

TEST(HfsScanCandidates, GradesMergeAndForksDiffer) {
  test::hfsmemscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  const hfsscan_ident a = ident(1 << 20, 4096, 4096, 1000);
  m.addident(a, kTestPlausible, kTestNone, kTestGood);
  ASSERT_EQ(m.vols_.size(), 1u);
  EXPECT_EQ(m.vols_[0].primary, kTestPlausible);
  EXPECT_EQ(m.vols_[0].quality.liveshare, kPermilleUnknown);
  // A 4 is raised by a later 1; a valid grade is kept against a later 4; the catalog grade is
  // always the new test's.
  m.addident(a, kTestGood, kTestNone, kTestPlausible);
  EXPECT_EQ(m.vols_[0].primary, kTestGood);
  EXPECT_EQ(m.vols_[0].catalog, kTestPlausible);
  m.addident(a, kTestPlausible, kTestValid, kTestGood);
  EXPECT_EQ(m.vols_[0].primary, kTestGood);
  EXPECT_EQ(m.vols_[0].backup, kTestValid);
  m.addident(a, kTestNone, kTestGood, kTestGood);
  EXPECT_EQ(m.vols_[0].backup, kTestValid);
  EXPECT_EQ(m.vols_.size(), 1u);
  // Other fork data at the same start: a second record, before the first in the index.
  m.vols_[0].confirm = 5;
  m.addident(ident(1 << 20, 4096, 4096, 1000, 7), kTestGood, kTestNone, kTestGood);
  ASSERT_EQ(m.vols_.size(), 2u);
  EXPECT_EQ(m.vols_[1].confirm, 5u);
  EXPECT_EQ(m.volindex.front(), 1);
  // A record the start calculation made takes a header's identification.
  const int32_t made = m.insvolinfoat(m.getvinfoinsindx(3 << 20), ident(3 << 20, 4096, 0, 0));
  m.addident(ident(3 << 20, 4096, 8192, 500), kTestGood, kTestNone, kTestGood);
  EXPECT_EQ(m.vols_.size(), 3u);
  EXPECT_EQ(m.vols_[size_t(made)].id.totalblocks, 500u);
  EXPECT_EQ(m.vols_[size_t(made)].id.catnodesize, 8192u);
}

TEST(HfsScanCandidates, Groups) {
  hfsscan_volinfo v;
  hfsscan_evidence none, ten, two;
  ten.second = 10;
  ten.distinct = 1;
  two.second = 2;
  struct row {
    uint8_t p, b, c;
    const hfsscan_evidence* e;
    int32_t count;
    int32_t group;
  } rows[] = {
      {0, 0, kTestGood, &none, 9, kGroupRest},   // catalog alone
      {0, 0, kTestGood, &ten, 9, kGroupMain},    // with start evidence of 10
      {kTestGood, 0, kTestGood, &none, 9, kGroupMain},
      {kTestPlausible, 0, kTestPlausible, &none, 9, kGroupMain},
      {0, 0, 0, &none, 4, kGroupAdditional},     // a small table
      {kTestGood, 0, 0, &none, 5, kGroupRest},   // one header, no evidence
      {kTestGood, kTestGood, 0, &none, 5, kGroupAdditional},
      {0, 0, 0, &two, 5, kGroupAdditional},
  };
  for (const row& r : rows) {
    v.primary = r.p;
    v.backup = r.b;
    v.catalog = r.c;
    EXPECT_EQ(hfsscan_group(v, *r.e, r.count), r.group)
        << int(r.p) << " " << int(r.b) << " " << int(r.c) << " " << r.count;
  }
}

TEST(HfsScanCandidates, ExportOfAStartOnlyRecord) {
  test::hfsmemscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  m.onSetDevScanInfo();
  const int32_t r = m.insvolinfoat(0, ident(1 << 20, 4096, 4096, 0));
  m.vols_[size_t(r)].confirm = 1;
  m.vols_[size_t(r)].lastblock = 999;
  m.vols_[size_t(r)].quality.allsum = 12;
  m.vols_[size_t(r)].quality.paramruns = 1;
  m.hfs_exportvolume(r);
  ASSERT_EQ(m.vols.entries.size(), 1u);
  EXPECT_EQ(m.vols.entries[0].start(), 1 << 20);
  EXPECT_EQ(m.vols.entries[0].minsize(), 4096000);
  EXPECT_EQ(m.vols.entries[0].checkcount(), 12);
  EXPECT_EQ(m.vols.entries[0].state, kGroupMain);
  uint32_t data[3];
  std::memcpy(data, m.vols.entries[0].data, sizeof data);
  EXPECT_EQ(data[0], 4096u);
  EXPECT_EQ(data[1], 4096u);
  // Its start cleared: exported again without the evidence.
  m.vols_[size_t(r)].confirm = 0;
  m.hfs_exportvolume(r);
  EXPECT_EQ(m.vols.entries[0].checkcount(), 0);
  EXPECT_EQ(m.vols.entries[0].minsize(), 0);
}

TEST(HfsScanCandidates, TextsAndLabel) {
  test::hfsmemscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  m.onSetDevScanInfo();
  foundvolume rec;
  const uint32_t data[3] = {4096, 8192, kHfsExpPrimary | kHfsExpCatalogPl};
  std::memcpy(rec.data, data, sizeof data);
  char16_t buf[64];
  m.GetText(rec, 8, buf, 64);
  EXPECT_EQ(u8(buf), "B+C-F~");
  m.GetText(rec, 9, buf, 64);
  EXPECT_EQ(u8(buf), "4K:8K");
  const uint32_t odd[3] = {0, 0, 0};
  std::memcpy(rec.data, odd, sizeof odd);
  m.GetText(rec, 9, buf, 64);
  EXPECT_EQ(u8(buf), "?:0K");
  const uint32_t small[3] = {1536, 4096, 0};
  std::memcpy(rec.data, small, sizeof small);
  m.GetText(rec, 9, buf, 64);
  EXPECT_EQ(u8(buf), "1536:4K");
  // Without room for the node size only the block size.
  m.GetText(rec, 9, buf, 10);
  EXPECT_EQ(u8(buf), "1536");
  m.GetText(rec, 7, buf, 64);
  EXPECT_EQ(u8(buf), "");
  // The title and the status line.
  m.GetTitle(buf, 64);
  EXPECT_EQ(u8(buf), "HFS");
  for (int i = 0; i < 12; i++) {
    hfsscan_noderun run;
    run.start = int64_t(i) * 8192;
    run.nodesize = 4096;
    m.addnoderun(std::move(run), m.getnoderuninsindx(4096, int64_t(i) * 8192, 0));
  }
  m.GetStatusText(-1, 0, buf, 64);
  EXPECT_NE(u8(buf).find("HFS:"), std::string::npos);
  EXPECT_NE(u8(buf).find(" 12"), std::string::npos);
  // The label of an opened volume that matches a record exactly.
  m.addident(ident(1 << 20, 4096, 4096, 100), kTestGood, kTestNone, kTestGood);
  m.addident(ident(1 << 20, 4096, 8192, 100), kTestGood, kTestNone, kTestGood);
  hfs_initparams p{};
  p.volstart = 1 << 20;
  p.blocksize = 4096;
  p.catnodesize = 8192;
  volpartinfo vp;
  vp.fsystem = 6;
  vp.start = p.volstart;
  vp.params = &p;
  vp.paramssize = sizeof p;
  EXPECT_GT(m.getvolumelabelex(nullptr, vp, buf, 64), 0);
  EXPECT_EQ(u8(buf), "HFS 1");
  p.catnodesize = 2048;
  EXPECT_EQ(m.getvolumelabelex(nullptr, vp, buf, 64), 0);
}

// ---- The calculation ----

// A run of 4 KiB nodes at start whose n file extents are typed "jpg".
hfsscan_noderun typedrun(devscan_info* ctx, int64_t start, int n) {
  hfsscan_noderun r;
  r.start = start;
  r.nodesize = 4096;
  r.nodecount = 4;
  r.blocksize = 4096;
  for (int i = 0; i < n; i++) {
    clustyp_entry e;
    e.cluster = uint32_t(100 + 10 * i);
    e.sizeword = 5000;
    clustyps_addext(ctx, r.exts, u"x.jpg", 5, e);
  }
  return r;
}

struct calcscan : test::hfsmemscan {
  calcscan() : hfsmemscan(std::vector<uint8_t>(1 << 20)) {
    if (!m) return;
    devscan_extadd(d.ctx(), devscan_extkey8("jpg", 3), 20, 1, 1, 0);
    m->enabled = 1;
    d.ctx()->module_flags[kScanModuleHfs] = kModFlagCalcDuringScan | kCalcSignatures;
  }
  void addrun(int64_t start, int n) {
    m->addnoderun(typedrun(d.ctx(), start, n), m->getnoderuninsindx(4096, start, 4));
  }
  void finish() {
    for (int i = 0; i < 1000 && m->calculating(); i++) m->taskiterate();
    ASSERT_FALSE(m->calculating());
  }
};

TEST(HfsScanCalc, NeedsRawEvidenceAndRunsWithTwoExtents) {
  calcscan s;
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  // No runs: nothing starts.
  EXPECT_FALSE(m.hfspreparetask(kCalcAsked | kCalcSignatures, -1, kCalcModeNormal, false));
  // Only runs with fewer than two file extents: a requested calculation ends at once.
  s.addrun(0, 1);
  s.addrun(1 << 16, 0);
  ASSERT_TRUE(m.hfspreparetask(kCalcAsked | kCalcSignatures, -1, kCalcModeNormal, false));
  EXPECT_TRUE(m.task().items.empty());
  EXPECT_FALSE(m.taskiterate());
  EXPECT_FALSE(m.calculating());
  // Without raw signatures among the evidences nothing starts.
  s.addrun(1 << 17, 3);
  EXPECT_FALSE(m.hfspreparetask(kCalcAsked | kCalcStructures, -1, kCalcModeNormal, false));
  EXPECT_FALSE(m.calculating());
  ASSERT_TRUE(m.hfspreparetask(kCalcAsked | kCalcSignatures, -1, kCalcModeNormal, false));
  ASSERT_EQ(m.task().items.size(), 1u);
  EXPECT_EQ(m.task().items[0].key, 2);
  EXPECT_EQ(m.task().items[0].weight, 3u);
  s.finish();
}

TEST(HfsScanCalc, NewRunsGoThroughOneIncrementalCalculation) {
  calcscan s;
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  // Two runs found between idle calls: one calculation over both.
  s.addrun(0, 2);
  s.addrun(1 << 16, 3);
  EXPECT_TRUE(m.processblock(0, 0, 0, 0, 0));
  ASSERT_TRUE(m.calculating());
  EXPECT_EQ(m.task().items.size(), 2u);
  EXPECT_EQ(m.runsatcalc, 2);
  s.finish();
  // No new run: none; a third: only that one.
  m.processblock(0, 0, 0, 0, 0);
  EXPECT_FALSE(m.calculating());
  s.addrun(1 << 17, 2);
  m.processblock(0, 0, 0, 0, 0);
  ASSERT_TRUE(m.calculating());
  ASSERT_EQ(m.task().items.size(), 1u);
  EXPECT_EQ(m.task().items[0].key, 2);
  s.finish();
  // Not while the calculation during the scan is off.
  s.d.ctx()->module_flags[kScanModuleHfs] = kCalcSignatures;
  s.addrun(1 << 18, 2);
  m.processblock(0, 0, 0, 0, 0);
  EXPECT_FALSE(m.calculating());
}

TEST(HfsScanCalc, StartsReachTheirRecords) {
  calcscan s;
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  m.onSetDevScanInfo();
  // A header record of 4 KiB catalog nodes; starts of 4 and 8 KiB nodes at its position.
  m.addident(ident(1 << 20, 4096, 4096, 100), kTestGood, kTestNone, kTestGood);
  clustyps& st = m.statistics;
  for (uint32_t ns : {4096u, 8192u}) {
    vstart v;
    v.position = 1 << 20;
    v.clustersize = 4096;
    v.modparam = ns;
    st.vstarts.push_back(v);
    st.links.emplace_back();
    st.vstartcount++;
  }
  m.onstartadded(0);
  EXPECT_EQ(m.vols_[0].confirm, 1u);
  m.onstartadded(1);
  ASSERT_EQ(m.vols_.size(), 2u);
  EXPECT_EQ(m.vols_[1].confirm, 2u);
  EXPECT_EQ(m.vols_[1].id.catnodesize, 8192u);
  EXPECT_EQ(m.vols_[1].id.totalblocks, 0u);
  // Inserted after the header's record.
  EXPECT_EQ(m.volindex, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(m.vols.entries.size(), 2u);
}

// ---- The driver's parameters of a found volume ----

TEST(HfsScanDriver, CandidateToParameters) {
  test::hfsmemscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  hfsscan_ident a = ident(1 << 20, 4096, 8192, 300);
  a.extentsfork[3] = 9;
  m.addident(a, kTestGood, kTestNone, kTestGood);
  const int32_t start = m.insvolinfoat(int32_t(m.volindex.size()), ident(5 << 20, 2048, 4096, 0));
  m.vols_[size_t(start)].lastblock = 999;
  thfsdrv drv;
  hfs_initparams p{};
  ASSERT_TRUE(drv.devscan_volume_params(nullptr, &m, false, 0, true, &p));
  EXPECT_EQ(p.volstart, 1 << 20);
  EXPECT_EQ(p.blocksize, 4096u);
  EXPECT_EQ(p.catnodesize, 8192u);
  EXPECT_EQ(p.totalblocks, 300u);
  EXPECT_EQ(p.version, 4u);
  EXPECT_EQ(p.extentsfork[3], 9);
  EXPECT_EQ(p.autoreconstruct, 0);
  EXPECT_EQ(p.startgrade, 0);
  ASSERT_TRUE(drv.devscan_volume_params(nullptr, &m, false, start, false, &p));
  EXPECT_EQ(p.totalblocks, 1000u);
  EXPECT_EQ(p.autoreconstruct, 1);
  EXPECT_FALSE(drv.devscan_volume_params(nullptr, &m, true, 0, false, &p));
  EXPECT_FALSE(drv.devscan_volume_params(nullptr, &m, false, 2, false, &p));
  EXPECT_FALSE(drv.devscan_volume_params(nullptr, nullptr, false, 0, false, &p));
}

// ---- The log section ----


using test::loadsection;
using test::storesection;

void expectsame(const thfsscan_module& a, const thfsscan_module& b) {
  ASSERT_EQ(a.vols_.size(), b.vols_.size());
  for (size_t i = 0; i < a.vols_.size(); i++) {
    EXPECT_EQ(a.vols_[i].id, b.vols_[i].id) << i;
    EXPECT_EQ(a.vols_[i].primary == kTestValid ? kTestGood : a.vols_[i].primary, b.vols_[i].primary);
    EXPECT_EQ(a.vols_[i].backup, b.vols_[i].backup);
    EXPECT_EQ(a.vols_[i].catalog, b.vols_[i].catalog);
  }
  ASSERT_EQ(a.runs.size(), b.runs.size());
  for (size_t i = 0; i < a.runs.size(); i++) {
    const hfsscan_noderun &x = a.runs[i], &y = b.runs[i];
    EXPECT_EQ(x.start, y.start);
    EXPECT_EQ(x.nodecount, y.nodecount);
    EXPECT_EQ(x.highext, y.highext);
    // Extent ends are not logged: the highest start is the last block a loaded run knows.
    EXPECT_EQ(y.highend, y.highext != 0 ? y.highext + 1 : 0u);
    EXPECT_EQ(x.nodesize, y.nodesize);
    EXPECT_EQ(x.phase, y.phase);
    EXPECT_EQ(x.blocksize, y.blocksize);
    EXPECT_EQ(x.filerecs, y.filerecs);
    EXPECT_EQ(x.exts.size(), y.exts.size());
  }
  EXPECT_EQ(a.runindex, b.runindex);
  EXPECT_EQ(a.volindex, b.volindex);
}

TEST(HfsScanLog, RoundTrip) {
  test::hfsmemscan s(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(s.m, nullptr);
  thfsscan_module& m = *s.m;
  // Values long enough that the line continues before its first fork text.
  hfsscan_ident a = ident(-2, 0xFFFFFFFF, 0xFFFFFFF0, 0xFFFFFFF1);
  a.version = 0x7FFFFFFF;
  // A fork with every descriptor set and a long size: the line continues.
  for (int k = 0; k < 8; k++) {
    bytes::putbe32(a.extentsfork, 16 + 8 * k, 1000000 + uint32_t(k));
    bytes::putbe32(a.extentsfork, 20 + 8 * k, 2000000 + uint32_t(k));
  }
  bytes::putbe64(a.extentsfork, 0, 123456789012345ull);
  bytes::putbe32(a.extentsfork, 8, 65536);
  bytes::putbe32(a.extentsfork, 12, 99);
  bytes::putbe32(a.catalogfork, 16, 7);
  bytes::putbe32(a.catalogfork, 20, 64);
  m.addident(a, kTestValid, kTestPlausible, kTestGood);
  // No extents at all in the extents fork, a catalog fork after it; a start before the device.
  hfsscan_ident b = ident(-4096, 512, 1024, 77);
  bytes::putbe32(b.catalogfork, 16, 3);
  bytes::putbe32(b.catalogfork, 20, 5);
  m.addident(b, kTestNone, kTestGood, kTestPlausible);
  // A run at 69,632 with 8 KiB nodes (phase 4,096) and one at 0 with 4 KiB nodes.
  devscan_extadd(s.d.ctx(), devscan_extkey8("jpg", 3), 20, 1, 1, 0);
  hfsscan_noderun r1;
  r1.start = 69632;
  r1.nodesize = 8192;
  r1.phase = 4096;
  r1.nodecount = 12;
  r1.highext = 5000;
  r1.blocksize = 4096;
  r1.filerecs = 30;
  clustyp_entry e;
  e.cluster = 77;
  e.sizeword = 6000;
  const char16_t jpg[] = u"x.jpg";
  clustyps_addext(s.d.ctx(), r1.exts, jpg, 5, e);
  e.cluster = 99;
  clustyps_addext(s.d.ctx(), r1.exts, jpg, 5, e);
  m.addnoderun(std::move(r1), m.getnoderuninsindx(8192, 69632, 12));
  hfsscan_noderun r2;
  r2.nodesize = 4096;
  r2.nodecount = 3;
  m.addnoderun(std::move(r2), m.getnoderuninsindx(4096, 0, 3));
  for (const bool compat : {false, true}) {
  SCOPED_TRACE(compat);
  devscan_logcompat2 = compat;
  const std::string text = storesection(m);
  devscan_logcompat2 = false;
  EXPECT_NE(text.find(compat ? "fsruns_ct[0]=" : "fsruns_ct="), std::string::npos) << text;
  EXPECT_NE(text.find("[hfsscan]"), std::string::npos);
  EXPECT_NE(text.find("volsnum=2"), std::string::npos);
  // Grade 2 is written as 256 (and read back as 1).
  EXPECT_NE(text.find(":0x1900\\\n::"), std::string::npos) << text;
  EXPECT_NE(text.find("\\\n::"), std::string::npos) << text;
  EXPECT_NE(text.find("::0:0:0:0;::"), std::string::npos) << text;

  test::hfsmemscan t(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(t.m, nullptr);
  devscan_extadd(t.d.ctx(), devscan_extkey8("jpg", 3), 20, 1, 1, 0);
  // The extension table as the scan log's own section hands it over.
  logwriter_memory ext;
  ASSERT_TRUE(devscan_storeextarr(ext, s.d.ctx()));
  std::vector<char> extline(ext.text.begin(), ext.text.end());
  extline.push_back(0);
  if (char* nl = std::strchr(extline.data(), '\n')) *nl = 0;
  ASSERT_TRUE(devscan_loadextarr(t.d.ctx(), extline.data()));
  loadsection(*t.m, text + "[next]\n");
  expectsame(m, *t.m);
  EXPECT_EQ(t.m->vols_[0].primary, kTestGood);
  EXPECT_EQ(t.m->runs[0].phase, 4096);
  ASSERT_EQ(t.m->runs[0].exts.size(), 2u);
  EXPECT_EQ(t.m->runs[0].exts[1].cluster, 99u);
  // And again: the same text (the file-extent kinds are the new context's extension indexes).
  const auto withoutkinds = [](std::string x) { return x.substr(0, x.find("fsruns_ct")); };
  devscan_logcompat2 = compat;
  EXPECT_EQ(withoutkinds(storesection(*t.m)), withoutkinds(text));
  devscan_logcompat2 = false;
  EXPECT_EQ(t.m->log_elementsnum(), m.log_elementsnum());
  }
}

TEST(HfsScanLog, HostileAndSparseLines) {
  test::hfsmemscan t(std::vector<uint8_t>(1 << 16));
  ASSERT_NE(t.m, nullptr);
  thfsscan_module& m = *t.m;
  loadsection(m, std::string("[hfsscan]\n") +
                     "vol[5]=\"0x100000:4096:4096:10:4:0x5500::0:0:0:0;::0:0:4:99;1:2,3:4,5:6,7:8,9:10,11:12,13:14,15:16,17:18\"\n"
                     "vol[1048576]=\"0x1:1:1:1:1:0x1::0:0:0:0;::0:0:0:0;\"\n"
                     "vol[2]=garbage\n"
                     "fsrun[3]=0x10000:5:0:4096:4096:2\n"
                     "fsrun[16777216]=0x10000:5:0:4096:4096:2\n"
                     "fsrun[1]=0x10000:5:0:3000:4096:2\n"
                     "fsrun[0]ct=!1;\n"
                     "vol[3]=\"0x200000:4096:0:0:4:0x0::1:2:3:4;\\\n"
                     "5:6\\\n"
                     ",7:8,9:10,11:12::0:0:0:0;\"\n"
                     "[next]\n");
  // Records 0 to 5, 0 to 4 zero but 3.
  ASSERT_EQ(m.vols_.size(), 6u);
  EXPECT_EQ(m.vols_[0].id, hfsscan_ident{});
  EXPECT_EQ(m.vols_[5].id.volstart, 0x100000);
  EXPECT_EQ(m.vols_[5].primary, kTestGood);
  EXPECT_EQ(m.vols_[5].backup, kTestGood);
  EXPECT_EQ(m.vols_[5].catalog, kTestGood);
  // At most eight descriptors whatever n says.
  EXPECT_EQ(bytes::be32(std::span<const uint8_t>(m.vols_[5].id.catalogfork), 16 + 8 * 7), 15u);
  // Continued over three lines.
  EXPECT_EQ(m.vols_[3].id.volstart, 0x200000);
  EXPECT_EQ(bytes::be32(std::span<const uint8_t>(m.vols_[3].id.extentsfork), 16), 5u);
  EXPECT_EQ(bytes::be32(std::span<const uint8_t>(m.vols_[3].id.extentsfork), 16 + 8 * 3), 11u);
  EXPECT_EQ(bytes::be32(std::span<const uint8_t>(m.vols_[3].id.extentsfork), 12), 3u);
  // Runs: 3 read, 1 with an impossible node size left inert; the huge number skipped.
  ASSERT_EQ(m.runs.size(), 4u);
  EXPECT_EQ(m.runs[3].nodecount, 5u);
  EXPECT_EQ(m.runs[1].nodesize, 0);
  EXPECT_EQ(m.volindex.size(), 6u);
  // No section: false and the lists kept.
  TTextFileEx reader;
  std::vector<char> line(16385);
  const std::string none = "[other]\nx=1\n";
  reader.loadinitEx(false, -1, none.data(), none.size(), 16384, '[', 0);
  ASSERT_TRUE(reader.loadgetnextstrex(line.data(), true));
  m.load(&reader, line.data());
  reader.loaddone();
}

// ---- A real disk ----

TEST(HfsScanDisk, HeadersAndRunsOfAVolume) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  test::hfsfoundscan s(spec.dir + "/hfsscan-disk.img", spec.start, false);
  ASSERT_NE(s.module(), nullptr);
  thfsscan_module& m = *static_cast<thfsscan_module*>(s.module());
  EXPECT_EQ(s.ctx()->runstate, kRunStopped);
  // One candidate at fsstat's start from both header copies, its catalog consistent.
  const auto v = std::find_if(m.vols_.begin(), m.vols_.end(), [&](const hfsscan_volinfo& x) {
    return x.id.volstart == spec.start;
  });
  ASSERT_NE(v, m.vols_.end());
  EXPECT_EQ(v->id.blocksize, spec.blocksize);
  EXPECT_EQ(v->id.catnodesize, spec.catnodesize);
  EXPECT_EQ(v->primary, kTestGood);
  EXPECT_EQ(v->backup, kTestGood);
  EXPECT_EQ(v->catalog, kTestGood);
  EXPECT_EQ(std::count_if(m.vols_.begin(), m.vols_.end(), [&](const hfsscan_volinfo& x) {
              return x.id.volstart == spec.start;
            }), 1);
  // Exported in the main group with the volume's size.
  const size_t rec = size_t(v - m.vols_.begin());
  ASSERT_LT(rec, m.vols.entries.size());
  EXPECT_EQ(m.vols.entries[rec].start(), spec.start);
  EXPECT_EQ(m.vols.entries[rec].minsize(), int64_t(v->id.totalblocks) * spec.blocksize);
  EXPECT_EQ(m.vols.entries[rec].state, kGroupMain);
  // The catalog's nodes are one run whose votes give fsstat's block size, with every file.
  ASSERT_FALSE(m.runs.empty());
  const hfsscan_noderun* cat = nullptr;
  for (const hfsscan_noderun& r : m.runs)
    if (r.nodesize == spec.catnodesize && r.filerecs > 0) cat = &r;
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(cat->blocksize, spec.blocksize);
  EXPECT_EQ(cat->filerecs, spec.files.size());
  EXPECT_EQ((cat->start - spec.start) % spec.blocksize, 0);
  // The candidate opens as the found-volume list opens it.
  thfsdrv drv;
  hfs_initparams p{};
  ASSERT_TRUE(drv.devscan_volume_params(s.dev(), &m, false, int32_t(rec), true, &p));
  EXPECT_NE(drv.open_volume(s.dev(), &p), nullptr);
}

TEST(HfsScanDisk, VolumeWithoutHeadersIsFoundByItsStart) {
  HFSSCAN_FIXTURE_OR_SKIP(spec);
  test::hfsfoundscan s(spec.dir + "/hfsscan-nohdr.img", spec.start);
  ASSERT_NE(s.module(), nullptr);
  thfsscan_module& m = *static_cast<thfsscan_module*>(s.module());
  EXPECT_EQ(s.ctx()->runstate, kRunStopped);
  ASSERT_FALSE(m.runs.empty());
  // The start calculation with the raw finds gives fsstat's start and block size.
  const auto v = std::find_if(m.vols_.begin(), m.vols_.end(), [&](const hfsscan_volinfo& x) {
    return x.id.volstart == spec.start && x.confirm != 0;
  });
  ASSERT_NE(v, m.vols_.end()) << m.vols_.size() << " candidates";
  EXPECT_EQ(v->id.blocksize, spec.blocksize);
  EXPECT_EQ(v->id.catnodesize, spec.catnodesize);
  EXPECT_EQ(v->id.totalblocks, 0u);
  const size_t rec = size_t(v - m.vols_.begin());
  ASSERT_LT(rec, m.vols.entries.size());
  EXPECT_EQ(m.vols.entries[rec].start(), spec.start);
  // Sized to the end of the last extent its files reach (istat's highest data block), so its
  // last file lies whole inside it.
  const int64_t last = test::hfsscanlastblock(spec);
  ASSERT_GT(last, 0);
  EXPECT_EQ(v->lastblock, last);
  EXPECT_EQ(m.vols.entries[rec].minsize(), (last + 1) * spec.blocksize);
}

}  // namespace
namespace test {

struct hfsfoundscan::state {
  hfsmodule reg;
  scandriver d;
  thfsscan_module* m = nullptr;
};

hfsfoundscan::hfsfoundscan(const std::string& image, int64_t start, bool withraw)
    : s_(std::make_unique<state>()) {
  if (withraw) rawscan_registermodule(true);
  s_->d.dev = openimagefile(image);
  if (!s_->d.dev) return;
  const int64_t last = int64_t(s_->d.dev->geometry.lbasize) - 1;
  if (!s_->d.prepare(0, last, kHfsMask | (withraw ? 1u << kScanModuleRaw : 0u), true)) return;
  s_->d.ctx()->module_flags[kScanModuleHfs] |= kCalcSignatures;
  s_->m = hfsof(s_->d);
  s_->d.runsync();
  for (int32_t i = 0; s_->m && i < int32_t(s_->m->vols_.size()); i++)
    if (s_->m->vols_[size_t(i)].id.volstart == start && s_->m->vols_[size_t(i)].confirm != 0)
      rec_ = i;
}

hfsfoundscan::~hfsfoundscan() {
  s_.reset();
  rawscan_registermodule(false);
}

device* hfsfoundscan::dev() const { return s_->d.dev.get(); }
devscan_info* hfsfoundscan::ctx() const { return s_->d.ctx(); }
tdevscan_module* hfsfoundscan::module() const { return s_->m; }

}  // namespace test
}  // namespace vorn
