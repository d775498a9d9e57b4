// The scan log: a scan written and read back, the track checks and their messages, sector-size
// conversion, autosave settings, older logs, hostile positions and lines, failed saves and loads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "../devices/devtest_support.h"
#include "scan/devscan_log.h"
#include "scan/devscan_sort.h"
#include "scanlog_support.h"

namespace vorn::test {
namespace {

constexpr int64_t kImageBytes = 8 << 20;

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An image file of the size with the sector size (a file device of 4,096-byte sectors reports
// them from its parameters).
devptr makeimage(const std::string& path, int64_t bytes, uint32_t bps = 512) {
  {
    std::ofstream f(path, std::ios::binary);
  }
  if (::truncate(path.c_str(), bytes) != 0) return nullptr;
  devinitparams p;
  const std::u16string w = wide(path);
  if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return nullptr;
  if (bps != 512) {
    p.bps = bps;
    p.lbasize = uint64_t(bytes) / bps;
  }
  devptr d(open_device(&p, nullptr));
  close_device_initparams(p);
  return d;
}

// A jumping scan of raw, NTFS and FAT that has read some blocks, with every setting the log keeps.
struct scanfixture {
  blockbytes bb{65536};
  ScratchDir dir;
  logmodules mods;
  scandriver d;
  std::string log = dir.file("scan.log");
  explicit scanfixture(uint32_t bps = 512) {
    d.dev = makeimage(dir.file("disk.img"), kImageBytes, bps);
  }
  devscan_info* ctx() { return d.ctx(); }
  logmodule* mod(int32_t kind) { return static_cast<logmodule*>(devscan_getmodule(ctx(), kind)); }
  void scan(bool linear = false, uint32_t blocks = 3) {
    ASSERT_TRUE(d.dev);
    const int64_t sectors = kImageBytes / d.dev->sectorsize;
    ASSERT_TRUE(d.prepare(0, sectors / 2 - 1, 0b111, linear));
    devscan_recordinitialtrack(ctx());
    d.runsync(blocks);
    d.stop();
  }
  int32_t save() { return devscan_savefile(ctx(), wide(log).c_str(), false); }
  int32_t load(devscan_loadreport& r) {
    const int32_t rc = devscan_loadfile(d.dev.get(), wide(log).c_str(), r);
    d.runner.ctx = ctx();  // the load replaced the context
    return rc;
  }
  // The log with a line replaced (regex over the whole text).
  void edit(const std::string& pattern, const std::string& replacement) {
    spit(log, std::regex_replace(slurp(log), std::regex(pattern), replacement));
  }
};

TEST(ScanLog, ScanReadsBackWithEverySetting) {
  scanfixture f;
  f.scan();
  devscan_info* c = f.ctx();
  ASSERT_GT(c->readsectors, 0);
  f.mod(kScanModuleNtfs)->values = {5, -7, 1LL << 40};
  f.mod(kScanModuleNtfs)->volumes = 3;
  f.mod(kScanModuleFat)->values = {1};
  f.mod(kScanModuleNtfs)->update_volumes_sync(true, nullptr);
  devscan_importvolumeparams(c);
  c->module_flags[1] = 0x15;
  c->module_states[2] = kModStateDone | 3;
  f.mod(kScanModuleNtfs)->expgrp = 0x5;
  f.mod(kScanModuleFat)->expgrp = 0x2;
  c->volsortcol = 0;  // column 0 descending: the sign cannot say it
  c->descending = 1;
  for (int32_t i = 0; i < c->module_count; i++)
    if (c->modules[i]->kind == kScanModuleNtfs) c->modselected = int16_t(i);
  c->volselected = 2;
  const std::u16string as = wide(f.dir.file("auto.log")), as1 = wide(f.dir.file("auto1.log"));
  std::copy(as.begin(), as.end(), c->autosave_path);
  std::copy(as1.begin(), as1.end(), c->autosave_path1);
  c->autosave_step = 1000;
  c->autosave_next = uint64_t(c->readsectors) + 1000;
  c->autosave_base = uint64_t(c->readsectors) + 500;
  c->unsaved = true;

  const int64_t block = c->block, inc = c->inc, first = c->first, shift = c->shift,
                sec = c->sec, readsectors = c->readsectors;
  const uint32_t mask = c->scan_modules, scanflags = c->scanflags;
  const int64_t rs = c->rangestart, re = c->rangeend;
  ASSERT_EQ(f.save(), 0);
  EXPECT_FALSE(c->unsaved);
  EXPECT_TRUE(c->saved);
  const std::string text = slurp(f.log);
  EXPECT_EQ(text.find("[devscan]\nscan_dev="), 0u) << text;
  EXPECT_NE(text.find("module_flags=\"8;0x3,0x15,0x3,0x3,0x3,0x3,0x3,0x3,\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("volsortcol=0\nvolsortdesc=1\n"), std::string::npos) << text;

  devscan_loadreport r;
  ASSERT_EQ(f.load(r), 0);
  devscan_info* n = f.ctx();
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(r.any()) << int(r.anotherdevice) << int(r.incorrect) << int(r.older);
  EXPECT_EQ(r.logsectorsize, 0u);
  EXPECT_EQ(n->rangestart, rs);
  EXPECT_EQ(n->rangeend, re);
  EXPECT_EQ(n->block, block);
  EXPECT_EQ(n->inc, inc);
  EXPECT_EQ(n->first, first);
  EXPECT_EQ(n->shift, shift);
  EXPECT_EQ(n->sec, sec);
  EXPECT_EQ(n->readsectors, readsectors);
  EXPECT_EQ(n->scan_modules, mask);
  EXPECT_EQ(n->scanflags, scanflags);
  EXPECT_EQ(n->module_flags[1], 0x15u);
  EXPECT_EQ(n->module_states[2], kModStateDone | 3u);
  EXPECT_EQ(f.mod(kScanModuleNtfs)->expgrp, 0x5);
  EXPECT_EQ(f.mod(kScanModuleFat)->expgrp, 0x2);
  EXPECT_EQ(f.mod(kScanModuleNtfs)->values, (std::vector<int64_t>{5, -7, 1LL << 40}));
  EXPECT_EQ(n->volsortcol, 0);
  EXPECT_EQ(n->descending, 1);
  ASSERT_GE(n->modselected, 0);
  EXPECT_EQ(n->modules[n->modselected]->kind, kScanModuleNtfs);
  EXPECT_EQ(n->volselected, 2);
  EXPECT_EQ(std::u16string(n->autosave_path), as);
  EXPECT_EQ(std::u16string(n->autosave_path1), as1);
  EXPECT_EQ(n->autosave_step, 1000u);
  // The base lies beyond the read count: the next autosave is there.
  EXPECT_EQ(n->autosave_next, uint64_t(readsectors) + 500);
  // Settings from a file wait for the user's confirmation.
  EXPECT_TRUE(n->autosave_proposed);
  EXPECT_TRUE(n->saved);
  EXPECT_EQ(n->set, devscan_scancompleted(n) ? 0 : 1);

  // Saved again unchanged and loaded: still no message.
  ASSERT_EQ(f.save(), 0);
  ASSERT_EQ(f.load(r), 0);
  EXPECT_FALSE(r.any());
  devscan_updatelogtrack(f.ctx());
  EXPECT_EQ(f.ctx()->ltrack.flags & 0x20E, 0u);
}

// Edits of a saved log and what the load tells (the messages' flags), and the track flags the
// next update adds.
TEST(ScanLog, EditedLogsAndTheirMessages) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* replacement;
    bool incorrect, older, another;
    // Flags the first update after the load adds: the check value covers the increment and the
    // position, not the block and the shift.
    uint32_t updateflags;
  };
  const Case cases[] = {
      {"no track", "scan_ltrack(org)?=[^\n]*\n", "", false, true, false, 0},
      {"build edited", "(scan_ltrack=1\\.1:0x[0-9a-f]+:1\\.1:)770", "$01771", false, false, false,
       0x202},
      {"range outside the initial one", "scan_range=\"0x0-0x[0-9a-f]+\"",
       "scan_range=\"0x0-0x800000\"", true, false, false, 0},
      {"count flag once recorded", "(scan_ltrack=1\\.1:0x)0", "$014", true, false, false, 0x2},
      {"older flag once recorded", "(scan_ltrack=1\\.1:0x)0", "$01100", true, true, false,
       0x2},
      {"element count differs", "values=5,", "values=5,6,", true, false, false, 0},
      {"another device", "scan_dev=[^\n]*", "scan_dev=\"/nonexistent/other.img\"", false, false,
       true, 0},
      {"block 0", "block:0x[0-9a-f]+", "block:0x0", true, false, false, 0},
      {"increment not block times a power of two", "inc:0x[0-9a-f]+", "inc:0x3", true, false,
       false, 0x2},
      {"shift not half the increment", "shift:0x[0-9a-f]+", "shift:0x7", true, false, false, 0},
      {"position past the range", "sec:0x[0-9a-f]+", "sec:0xffffffffff", true, false, false, 0x2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    scanfixture f;
    f.scan();
    f.mod(kScanModuleNtfs)->values = {5};
    ASSERT_EQ(f.save(), 0);
    f.edit(k.pattern, k.replacement);
    devscan_loadreport r;
    ASSERT_EQ(f.load(r), 0) << slurp(f.log);
    EXPECT_EQ(bool(r.incorrect), k.incorrect);
    EXPECT_EQ(bool(r.older), k.older);
    EXPECT_FALSE(r.newer);
    EXPECT_EQ(bool(r.anotherdevice), k.another);
    devscan_info* c = f.ctx();
    // Whatever the position said, the loop can go on from the one loaded.
    EXPECT_GE(c->block, 1);
    EXPECT_GE(c->sec, c->rangestart);
    EXPECT_LE(c->sec, c->rangeend);
    EXPECT_LE(c->rangeend, c->lastsector + 1);
    const uint32_t before = c->ltrack.flags;
    devscan_updatelogtrack(c);
    EXPECT_EQ((c->ltrack.flags & ~before) & 0x202, k.updateflags);
    // What the load found is kept: the message comes again at every later load.
    if (k.incorrect || k.older) {
      ASSERT_EQ(f.save(), 0);
      ASSERT_EQ(f.load(r), 0);
      EXPECT_EQ(bool(r.incorrect), k.incorrect);
      EXPECT_EQ(bool(r.older), k.older);
    }
  }
}

TEST(ScanLog, LogOf512ByteSectorsOnA4096ByteDevice) {
  scanfixture f;
  f.scan(false, 5);
  devscan_info* c = f.ctx();
  const int64_t block = c->block, inc = c->inc, first = c->first, shift = c->shift, sec = c->sec;
  const int64_t rsb = c->rangestartbyte, reb = c->rangeendbyte;
  ASSERT_EQ(f.save(), 0);
  scandriver big;
  big.dev = makeimage(f.dir.file("big.img"), kImageBytes, 4096);
  ASSERT_TRUE(big.dev);
  ASSERT_EQ(big.dev->sectorsize, 4096u);
  devscan_loadreport r;
  ASSERT_EQ(devscan_loadfile(big.dev.get(), wide(f.log).c_str(), r), 0);
  devscan_info* n = big.ctx();
  big.runner.ctx = n;
  EXPECT_EQ(r.logsectorsize, 512u);
  EXPECT_EQ(n->block, block / 8);
  EXPECT_EQ(n->inc, inc / 8);
  EXPECT_EQ(n->first, first / 8);
  EXPECT_EQ(n->shift, shift / 8);
  EXPECT_EQ(n->sec, sec / 8);
  EXPECT_EQ(n->rangestart, rsb / 4096);
  EXPECT_EQ(n->rangeend, reb / 4096);
}

TEST(ScanLog, AutosaveStepDividedWhenTheBaseIsBehind) {
  scanfixture f;
  f.scan(true, 2);
  devscan_info* c = f.ctx();
  const std::u16string as = wide(f.dir.file("auto.log"));
  std::copy(as.begin(), as.end(), c->autosave_path);
  c->autosave_step = 1000;
  c->autosave_div = 4;
  c->autosave_base = 1;
  const int64_t read = c->readsectors;
  ASSERT_GT(read, 1);
  ASSERT_EQ(f.save(), 0);
  devscan_loadreport r;
  ASSERT_EQ(f.load(r), 0);
  EXPECT_EQ(f.ctx()->autosave_step, 250u);
  EXPECT_EQ(f.ctx()->autosave_next, uint64_t(read) + 250);
  // A proposal: the loop does not write it until the user confirms the settings.
  EXPECT_TRUE(f.ctx()->autosave_proposed);
}

TEST(ScanLog, OldNtfsSearchLogIsAJumpingScanOfItsRange) {
  scanfixture f;
  ASSERT_TRUE(f.d.dev);
  const std::string text =
      "[ntfsscan]\n"
      "scan_range=\"100-2000\"\n"
      "scan_state=\"block:0x40;inc:0x800;first:0x64;shift:0x400;sec:0x464;set:1\"\n"
      "values=3,4,\n";
  spit(f.log, text);
  devscan_loadreport r;
  ASSERT_EQ(f.load(r), 0);
  devscan_info* c = f.ctx();
  EXPECT_EQ(c->rangestart, 100);
  EXPECT_EQ(c->rangeend, 2001);
  EXPECT_EQ(c->scanflags & kScanFlagLinear, 0u);
  EXPECT_EQ(c->inc, 0x800);
  EXPECT_EQ(c->sec, 0x464);
  EXPECT_EQ(c->scan_modules, 1u << kScanModuleNtfs);
  EXPECT_NE(devscan_getmodule(c, kScanModuleRaw), nullptr);  // made, but outside the mask
  EXPECT_EQ(f.mod(kScanModuleNtfs)->values, (std::vector<int64_t>{3, 4}));
  EXPECT_TRUE(r.older);
}

// A line over the reader's limit is skipped whole: its tail never becomes a key line.
TEST(ScanLog, OverlongLinesAreSkippedWhole) {
  scanfixture f;
  f.scan();
  ASSERT_EQ(f.save(), 0);
  const uint32_t mask = f.ctx()->scan_modules;
  std::string text = slurp(f.log);
  const size_t at = text.find("modselected=");
  ASSERT_NE(at, std::string::npos);
  text.insert(at, "x=" + std::string(kScanLogLineMax, 'y') + "scan_modules=0x80\n");
  spit(f.log, text);
  devscan_loadreport r;
  ASSERT_EQ(f.load(r), 0);
  EXPECT_EQ(f.ctx()->scan_modules, mask);
}

// Range and sector-size keys from a file: a reversed range is ordered, one past the device is
// clipped to it, and a sector size that is not a power of two from 512 to 65,536 is ignored
// (no conversion, no message).
TEST(ScanLog, RangeAndSectorSizeKeysAreCheckedOnLoad) {
  struct Case {
    const char* name;
    const char* pattern;
    const char* replacement;
    uint32_t logsectorsize;
  };
  const Case cases[] = {
      {"reversed range", "scan_range=\"0x0-0x([0-9a-f]+)\"", "scan_range=\"0x$01-0x200\"", 0},
      {"range past the device", "scan_range=\"0x0-0x[0-9a-f]+\"",
       "scan_range=\"0x0-0x7fffffffffffffff\"", 0},
      {"negative range", "scan_range=\"0x0-0x[0-9a-f]+\"", "scan_range=\"-5--1\"", 0},
      {"sector size not a power of two", "scan_lbps=512", "scan_lbps=3000", 0},
      {"sector size above 64 KiB", "scan_lbps=512", "scan_lbps=131072", 0},
      {"sector size of 1 KiB", "scan_lbps=512", "scan_lbps=1024", 1024},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    scanfixture f;
    f.scan();
    ASSERT_EQ(f.save(), 0);
    ASSERT_NE(slurp(f.log).find("scan_lbps=512\n"), std::string::npos);
    f.edit(k.pattern, k.replacement);
    devscan_loadreport r;
    ASSERT_EQ(f.load(r), 0) << slurp(f.log);
    EXPECT_EQ(r.logsectorsize, k.logsectorsize);
    const devscan_info* c = f.ctx();
    EXPECT_LE(0, c->rangestart);
    EXPECT_LE(c->rangestart, c->rangeend);
    EXPECT_LE(c->rangeend, c->lastsector + 1);
    EXPECT_LE(c->rangestartbyte, c->rangeendbyte);
    EXPECT_GE(c->sec, c->rangestart);
    EXPECT_LE(c->sec, c->rangeend);
  }
}

// A failed load leaves the device's context, its results and its settings as they were.
TEST(ScanLog, FailedLoadsKeepTheContext) {
  scanfixture f;
  f.scan();
  f.mod(kScanModuleNtfs)->values = {9};
  devscan_info* before = f.ctx();
  const int64_t sec = before->sec;
  devscan_loadreport r;
  EXPECT_EQ(devscan_loadfile(f.d.dev.get(), wide(f.dir.file("missing.log")).c_str(), r), 1654);
  EXPECT_EQ(devscan_loadfile(f.d.dev.get(), wide(f.dir.path()).c_str(), r), 1654);
  spit(f.log, "this is not a scan log\n[other]\nkey=1\n");
  EXPECT_EQ(f.load(r), 1653);
  spit(f.log, "");
  EXPECT_EQ(f.load(r), 1653);
  // A "[RAID]" section that cannot be read, before the main one.
  spit(f.log, "[RAID]\nraidflags=0x100\n\n[devscan]\nscan_modules=0x40\n");
  EXPECT_EQ(f.load(r), 1653);
  EXPECT_EQ(f.ctx(), before);
  EXPECT_EQ(f.ctx()->sec, sec);
  EXPECT_EQ(f.mod(kScanModuleNtfs)->values, (std::vector<int64_t>{9}));
}

TEST(ScanLog, FailedSavesKeepThePreviousLogAndTheUnsavedMark) {
  scanfixture f;
  f.scan();
  spit(f.log, "previous log\n");
  f.ctx()->unsaved = true;
  f.mod(kScanModuleFat)->failstore = true;
  EXPECT_EQ(f.save(), 1652);
  EXPECT_EQ(slurp(f.log), "previous log\n");
  EXPECT_TRUE(f.ctx()->unsaved);
  // A folder that cannot be written.
  const std::string ro = f.dir.file("ro");
  std::filesystem::create_directory(ro);
  ::chmod(ro.c_str(), 0500);
  f.mod(kScanModuleFat)->failstore = false;
  const int32_t rc = devscan_savefile(f.ctx(), wide(ro + "/scan.log").c_str(), false);
  if (::geteuid() != 0) {
    EXPECT_EQ(rc, 1651);
  }
  if (rc) {
    EXPECT_TRUE(f.ctx()->unsaved);
  }
  EXPECT_EQ(devscan_savefile(f.ctx(), wide(f.dir.path() + "/").c_str(), false), 1651);
  // No temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

}  // namespace
}  // namespace vorn::test
