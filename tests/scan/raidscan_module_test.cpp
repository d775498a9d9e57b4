// The RAID calculation as a scan: member images of real NTFS and ext4 volumes opened side by side
// as a set under calculation, scanned with the defaults; the best row opens as a set that reads the
// volume byte for byte. Also the module's log section, its parameter corrections and its read
// stripe.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/devio.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "scan/devscan_log.h"
#include "scan/devscan_logwriter.h"
#include "scan/raidscan_module.h"
#include "raidcalc_support.h"
#include "raidset_support.h"
#include "scandriver.h"
#include "sha256.h"
#include "testcmd.h"

namespace vorn {
namespace {

using test::devptr;

struct registered {
  registered() { raidscan_registermodule(true); }
  ~registered() { raidscan_registermodule(false); }
};

// SHA-256 of the first `bytes` of a device.
std::string devicehash(device* dev, uint64_t bytes) {
  test::sha256 h;
  std::vector<uint8_t> buf(1 << 20);
  const uint64_t ss = dev->sectorsize;
  for (uint64_t at = 0; at < bytes; at += buf.size()) {
    const uint64_t n = std::min<uint64_t>(buf.size(), bytes - at);
    if (_readdev(dev, 0, buf.data(), int64_t(at / ss), n, nullptr, nullptr, 0, 0) != 0) return "";
    h.update(buf.data(), size_t(n));
  }
  return h.hex();
}

std::string filehash(const std::string& path, uint64_t bytes) {
  return test::capture("head -c " + std::to_string(bytes) + " " + path + " | sha256sum | cut -c1-64 | tr -d '\\n'");
}

// A set under calculation over the member images (nothing attached to it yet).
bool imageset(const std::vector<std::string>& paths, raidparams& r) {
  raid_initparams(r);
  r.raidtype = kRaidStripe;
  r.raidflags = kRaidAutoCalc;
  for (const std::string& path : paths) {
    devinitparams p;
    const std::u16string w(path.begin(), path.end());
    if (!get_imagedevice_params(nullptr, p, w.c_str(), -1, 0)) return false;
    const int32_t k = _raid_adddisk(nullptr, r, p, 0, p.lbasize);
    close_device_initparams(p);
    if (k < 0) return false;
  }
  return true;
}

// Opens the set (its description released) and scans it whole with the RAID module alone; the
// module, nil when the set does not open or the scan cannot be prepared.
traidscan_module* scanset(raidparams& r, test::scandriver& d) {
  raid_updatesize(r, false);
  d.dev = devptr(open_device(nullptr, &r));
  close_devraidparams_ex(r);
  if (!d.dev || !d.prepare(0, int64_t(d.dev->geometry.lbasize) - 1, kScanMaskRaid, true))
    return nullptr;
  d.runsync();
  return dynamic_cast<traidscan_module*>(devscan_getmodule(d.ctx(), kScanModuleRaid));
}

// The best row of the results: state 0 first, then the highest score.
const raidscan_row* toprow(const std::vector<raidscan_row>& rows) {
  const raidscan_row* top = nullptr;
  for (const raidscan_row& row : rows)
    if (row.state != 3 && row.level > 0 &&
        (!top || row.state < top->state || (row.state == top->state && row.score > top->score)))
      top = &row;
  return top;
}

TEST(RaidScanModule, ScannedSetsOpenAsTheVolume) {
  int status = 0;
  std::string log;
  const std::string out = raidfixture("raidcalc", status, log);
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  registered reg;
  struct setcase {
    const char* name;
    int members;
    uint8_t kind;
    uint32_t chunk;
  };
  for (const setcase& s : {setcase{"r0-2x16k", 2, kRaidStripe, 16384},
                           setcase{"r5bd-3x64k", 3, kRaid5BackwardDyn, 65536},
                           setcase{"r5f-3x64k", 3, kRaid5Forward, 65536}}) {
    SCOPED_TRACE(s.name);
    raidparams r;
    std::vector<std::string> paths;
    for (int k = 0; k < s.members; k++)
      paths.push_back(out + "/" + s.name + "-m" + std::to_string(k) + ".img");
    ASSERT_TRUE(imageset(paths, r));
    ASSERT_TRUE(raidscan_attachparams(r));
    EXPECT_EQ(uint64_t(r.stripe) * 512, uint64_t(8) << 20) << "twice 3 x 1 MiB per part, rounded up";
    test::scandriver d;
    traidscan_module* m = scanset(r, d);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->prepared);
    EXPECT_GT(m->testnum, 0);
    const std::vector<raidscan_row> rows = raidscan_rank(m->calc);
    const raidscan_row* top = toprow(rows);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->stripebytes, s.chunk);
    raidparams found;
    raid_initparams(found);
    ASSERT_TRUE(raidscan_getraidparams(m, top->position, found));
    EXPECT_EQ(found.raidtype, s.kind);
    EXPECT_EQ(found.configuration, top->position + 1);
    devptr set(open_device(nullptr, &found));
    close_devraidparams_ex(found);
    ASSERT_TRUE(set);
    const uint64_t bytes = uint64_t(set->geometry.lbasize) * set->sectorsize;
    EXPECT_EQ(bytes, uint64_t(32) << 20);
    EXPECT_EQ(devicehash(set.get(), bytes), filehash(out + "/raidcalc.img", bytes));
    // Null rows and rows past the list build nothing.
    raidparams none;
    raid_initparams(none);
    for (const raidscan_row& row : rows) {
      if (row.level == 0) {
        EXPECT_FALSE(raidscan_getraidparams(m, row.position, none));
      }
    }
    EXPECT_FALSE(raidscan_getraidparams(m, int32_t(rows.size()), none));
    EXPECT_FALSE(raidscan_getraidparams(m, -1, none));

    // The section: parameters, the test counter and every configuration.
    logwriter_memory w;
    ASSERT_TRUE(m->store(w));
    EXPECT_EQ(w.text.rfind("[raidscan]\n", 0), 0u) << w.text.substr(0, 200);
    std::ostringstream params;
    params << "params=" << s.members << ":0x" << (s.members == 2 ? "1" : "f4") << ":"
           << (s.members == 2 ? 512 : 4096) << ":1048576:1:1:" << (s.members == 2 ? 2048 : 2048)
           << ":0x2:4096\n";
    EXPECT_NE(w.text.find(params.str()), std::string::npos) << w.text.substr(0, 300);
    EXPECT_NE(w.text.find("offset=0x0\n"), std::string::npos);
    EXPECT_EQ(w.text.find("devfixorder="), std::string::npos) << "no fixed order";
    EXPECT_NE(w.text.find("testnum=" + std::to_string(m->testnum) + "\n"), std::string::npos);
    EXPECT_NE(w.text.find("configs=\"" + std::to_string(m->calc.table.configs.size()) + ";"),
              std::string::npos);

    // Saved and loaded again: the same configurations with their counters, the same rows.
    const std::string logpath = out + "/" + s.name + ".log";
    const std::u16string wlog(logpath.begin(), logpath.end());
    ASSERT_EQ(devscan_savefile(d.ctx(), wlog.c_str(), false), 0);
    const std::vector<raidscan_config> before = m->calc.table.configs;
    const int64_t testnum = m->testnum;
    devscan_loadreport report;
    ASSERT_EQ(devscan_loadfile(d.dev.get(), wlog.c_str(), report), 0) << test::capture("head -c 1500 " + logpath);
    d.runner.ctx = d.ctx();
    auto* l = dynamic_cast<traidscan_module*>(devscan_getmodule(d.ctx(), kScanModuleRaid));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->testnum, testnum);
    ASSERT_TRUE(l->modparamsprepare());
    ASSERT_EQ(l->calc.table.configs.size(), before.size());
    for (size_t i = 0; i < before.size(); i++) {
      const raidscan_config &a = before[i], &b = l->calc.table.configs[i];
      ASSERT_EQ(std::tie(a.votes, a.diffsum, a.pairs, a.stripe, a.level, a.order, a.shift),
                std::tie(b.votes, b.diffsum, b.pairs, b.stripe, b.level, b.order, b.shift))
          << "configuration " << i;
    }
    const std::vector<raidscan_row> again = raidscan_rank(l->calc);
    ASSERT_FALSE(again.empty());

    // A calculation log loads only on a calculation device, and the reverse: the other device's
    // load fails ("Error reading file" from the caller) and keeps its context.
    test::scandriver plain;
    plain.dev = test::openimagefile(out + "/" + s.name + "-m0.img");
    ASSERT_TRUE(plain.dev);
    ASSERT_TRUE(plain.prepare(0, 1023, 1u << kScanModuleRaw, true));
    const devscan_info* plainctx = plain.ctx();
    EXPECT_EQ(devscan_loadfile(plain.dev.get(), wlog.c_str(), report), 1653);
    EXPECT_EQ(plain.ctx(), plainctx);
    const std::string plainlog = out + "/" + s.name + "-plain.log";
    const std::u16string wplain(plainlog.begin(), plainlog.end());
    ASSERT_EQ(devscan_savefile(plain.ctx(), wplain.c_str(), false), 0);
    const devscan_info* calcctx = d.ctx();
    EXPECT_EQ(devscan_loadfile(d.dev.get(), wplain.c_str(), report), 1653);
    EXPECT_EQ(d.ctx(), calcctx);
    EXPECT_EQ(devscan_loadfile(plain.dev.get(), wplain.c_str(), report), 0) << "its own device";
    plain.runner.ctx = plain.ctx();
    std::remove(plainlog.c_str());
    std::remove(logpath.c_str());
  }
}

// A real ext4 volume (small files, half of it free space) striped as RAID 5 left-symmetric over 3
// members of 64 KiB, scanned with the defaults: the best row is the true layout, and the set it
// builds reads the volume byte for byte.
TEST(RaidScanModule, Ext4SetOpensAsTheVolume) {
  int status = 0;
  std::string log;
  const std::string out = raidfixture("raidcalc-ext4", status, log);
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  registered reg;
  raidparams r;
  std::vector<std::string> paths;
  for (int k = 0; k < 3; k++) paths.push_back(out + "/ext4-r5bd-3x64k-m" + std::to_string(k) + ".img");
  ASSERT_TRUE(imageset(paths, r));
  ASSERT_TRUE(raidscan_attachparams(r));
  test::scandriver d;
  traidscan_module* m = scanset(r, d);
  ASSERT_NE(m, nullptr);
  const std::vector<raidscan_row> rows = raidscan_rank(m->calc);
  const raidscan_row* top = toprow(rows);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->stripebytes, 65536);
  EXPECT_EQ(top->score, 1000);
  raidparams found;
  raid_initparams(found);
  ASSERT_TRUE(raidscan_getraidparams(m, top->position, found));
  EXPECT_EQ(found.raidtype, kRaid5BackwardDyn);
  devptr set(open_device(nullptr, &found));
  close_devraidparams_ex(found);
  ASSERT_TRUE(set);
  const uint64_t bytes = uint64_t(set->geometry.lbasize) * set->sectorsize;
  EXPECT_EQ(bytes, uint64_t(32) << 20);
  EXPECT_EQ(devicehash(set.get(), bytes), filehash(out + "/raidcalc-ext4.img", bytes));
}

// Linux md arrays (mdadm, metadata 1.2) holding an NTFS volume: scanned with every level ticked and
// md's data offset as the LBA offset, the top row of the results is the array's level, layout and
// chunk in disk order, and the set built from it reads the volume (SHA-256).
TEST(RaidScanModule, MdArraysRankTheirLayoutFirst) {
  const std::string out = std::string(VORN_SCAN_IMAGES) + "/raid";
  int status = 0;
  const std::string log =
      test::capture(std::string(VORN_TEST_FIXTURES) + "/raid.sh " + out + " ntfs 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const std::string skipped = test::capture("cat " + out + "/ntfs.skipped 2>/dev/null");
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  registered reg;
  const std::string volume = out + "/ntfs.img";
  const uint64_t volbytes = std::stoull(test::capture("stat -c %s " + volume));
  std::istringstream tsv(test::capture("cat " + out + "/ntfs.tsv"));
  std::string name, layout, chunk;
  int level = 0, n = 0, sets = 0;
  int64_t offset = 0, component = 0, bytes = 0;
  while (tsv >> name >> level >> layout >> chunk >> n >> offset >> component >> bytes) {
    SCOPED_TRACE(name);
    sets++;
    // md's layouts in vorn's kinds: left = parity moving backward, symmetric = data after it.
    int kind = level == 0 ? kRaidStripe : level == 4 ? kRaid4 : -1;
    if (level == 5) kind = layout == "left-symmetric"    ? kRaid5BackwardDyn
                           : layout == "left-asymmetric" ? kRaid5Backward
                           : layout == "right-symmetric" ? kRaid5ForwardDyn
                                                         : kRaid5Forward;
    if (level == 6) kind = kRaid6BackwardDyn;
    raidparams r;
    std::vector<std::string> paths;
    for (int k = 0; k < n; k++) paths.push_back(out + "/" + name + "-m" + std::to_string(k) + ".img");
    ASSERT_TRUE(imageset(paths, r));
    r.calc = raidscan_newcalcparams();
    raidscan_defparams(*r.calc, n, 512);
    r.calc->levelmask = kRsRaid0 | kRsRaid4 | kRsAllRaid5 | kRsAllRaid6;
    r.calc->offset = offset;
    ASSERT_TRUE(raidscan_attachparams(r));
    test::scandriver d;
    traidscan_module* m = scanset(r, d);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->prepared);
    const std::vector<raidscan_row> rows = raidscan_rank(m->calc);
    const raidscan_row* top = toprow(rows);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->stripebytes, uint32_t(std::stoi(chunk)) * 1024);
    EXPECT_EQ(top->shiftbytes, 0);
    EXPECT_EQ(top->state, 0);
    const raidscan_config& cf = m->calc.table.configs[size_t(top->config)];
    EXPECT_EQ(int(m->calc.table.types[size_t(cf.level)]), kind);
    const devrotation& order = m->calc.table.orderrows[size_t(cf.order)];
    // md's double parity puts P on member n-1-(row mod n) and Q on the member after it (wrapping
    // to member 0), where the backward dynamic layout has P and Q on the last two positions of its
    // row: the same layout with the disks taken from member 1 on.
    for (int k = 0; k < n; k++)
      EXPECT_EQ(order[size_t(k)], level == 6 ? (k + 1) % n : k) << "position " << k;
    raidparams found;
    raid_initparams(found);
    ASSERT_TRUE(raidscan_getraidparams(m, top->position, found));
    devptr set(open_device(nullptr, &found));
    close_devraidparams_ex(found);
    ASSERT_TRUE(set);
    const uint64_t setbytes = uint64_t(set->geometry.lbasize) * set->sectorsize;
    ASSERT_GE(setbytes, volbytes);
    EXPECT_EQ(devicehash(set.get(), volbytes), filehash(volume, volbytes));
    std::cerr << name << ": " << rows.size() << " rows, kind " << int(m->calc.table.types[size_t(cf.level)])
              << ", stripe " << top->stripebytes << ", score " << top->score << ", set "
              << setbytes << " bytes\n";
  }
  EXPECT_EQ(sets, 7) << "RAID 0, 4, the four RAID 5 layouts and RAID 6";
}

TEST(RaidScanModule, ParameterCorrections) {
  raidscan_params p;
  raidscan_defparams(p, 8, 512);
  p.disks = 12;
  EXPECT_TRUE(raidscan_correctparams(p, 8, 512));
  EXPECT_EQ(p.disks, 9) << "without a fixed order at most 9";
  p.disks = 3;
  p.levelmask = kRsAllRaid6 | kRsRaid6Backward | kRsAllRaid5;
  raidscan_correctparams(p, 3, 512);
  EXPECT_EQ(p.levelmask, uint32_t(kRsAllRaid5)) << "no double parity on 3 disks";
  p.disks = 4;
  p.levelmask = 0;
  raidscan_correctparams(p, 4, 512);
  EXPECT_EQ(p.levelmask, 0xF4u);
  p.minstripe = 3000;
  p.maxstripe = 5000;
  raidscan_correctparams(p, 4, 512);
  EXPECT_EQ(p.minstripe, 2048u);
  EXPECT_EQ(p.maxstripe, 8192u);
  p.samplespan = 12;
  raidscan_correctparams(p, 4, 512);
  EXPECT_EQ(p.samplespan, 4u);
  p.minstripe = 0;
  p.maxstripe = 0;
  p.mindelay = 0;
  p.maxdelay = 0;
  p.blocksize = 0;
  raidscan_correctparams(p, 4, 512);
  EXPECT_EQ(p.minstripe, 512u);
  EXPECT_EQ(p.maxstripe, 512u);
  EXPECT_EQ(p.mindelay, 1u);
  EXPECT_EQ(p.maxdelay, 1u);
  EXPECT_EQ(p.blocksize, 512u);
  EXPECT_FALSE(raidscan_correctparams(p, 4, 512)) << "a corrected record stays";
  // A fixed order: members out of range and repeats become missing disks.
  p.fixedorder = 1;
  p.disks = 4;
  p.order = {};
  p.order[0] = 2, p.order[1] = 2, p.order[2] = 7, p.order[3] = 0;
  raidscan_correctparams(p, 4, 512);
  EXPECT_EQ(p.order[0], 2);
  EXPECT_EQ(p.order[1], -1);
  EXPECT_EQ(p.order[2], -1);
  EXPECT_EQ(p.order[3], 0);
}

TEST(RaidScanModule, ReadStripeFillsTheBufferAndIsBounded) {
  raidscan_params p;
  raidscan_defparams(p, 3, 512);
  // 4 members, 3 disks, 1 MiB stripes, delay 1: 8 MiB per member exceeds 6 MiB.
  EXPECT_EQ(raidscan_suitstripesize(4, 512, p), 16384u);
  // 32 disks with 1 MiB stripes and delay 256 would want 16 GiB per member: the row stays
  // within the bound.
  p.disks = 32;
  p.maxdelay = 256;
  const uint32_t s = raidscan_suitstripesize(32, 512, p);
  EXPECT_LE(uint64_t(s) * 32 * 512, kRaidScanRowMax);
  EXPECT_GT(s, 0u);
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(RaidScanDialogRules, OrdersCountsAndAcceptance) {
  raidparams set = test::calcset(4, 1 << 16);
  raidscan_params p;
  raidscan_defparams(p, 3, 512);
  p.fixedorder = 1;
  // "2, 0 1" is the order 2, 0, 1; member 0 twice is refused; empty fills the default order.
  EXPECT_EQ(raidscan_dlgcheck(p, set, u"2, 0 1", false), raidscan_dlgstep::accept);
  EXPECT_EQ(p.order[0], 2);
  EXPECT_EQ(p.order[1], 0);
  EXPECT_EQ(p.order[2], 1);
  EXPECT_EQ(raidscan_dlgcheck(p, set, u"0,0,1", false), raidscan_dlgstep::showadditional);
  EXPECT_EQ(raidscan_dlgcheck(p, set, u"0,1", false), raidscan_dlgstep::showadditional);
  EXPECT_EQ(raidscan_dlgcheck(p, set, u"", false), raidscan_dlgstep::showadditional);
  EXPECT_EQ((std::array<int8_t, 3>{p.order[0], p.order[1], p.order[2]}),
            (std::array<int8_t, 3>{0, 1, 2}));
  EXPECT_EQ(raidscan_dlgcheck(p, set, u"7\t-1\r\n1", false), raidscan_dlgstep::accept)
      << "out of range numbers are missing disks, which may repeat";
  EXPECT_EQ(p.order[0], -1);

  // 5 disks on 4 members: 120 orders.
  raidscan_params q;
  raidscan_defparams(q, 5, 512);
  uint64_t K = 0;
  const uint64_t T = raidscan_configcount(q, 4, 512, K);
  EXPECT_EQ(K, 9u);
  int32_t unit = 0;
  const uint64_t S = uint64_t(raidscan_maxshiftsnum(5, 512, true, unit, q));
  EXPECT_EQ(T, 4u * 9u * 1u * 120u * S);
  // At the limits: the question above 4,194,304, the error above the memory bound.
  raidparams eight = test::calcset(8, 1 << 16);
  raidscan_params big;
  raidscan_defparams(big, 8, 512);
  big.disks = 9;
  big.levelmask = 0xFFF;
  big.minstripe = 512;
  big.maxstripe = 1 << 20;
  EXPECT_EQ(raidscan_dlgcheck(big, eight, u"", false), raidscan_dlgstep::toomany);
  big.levelmask = 0xF4;
  big.disks = 9;
  big.samplespan = 0;
  big.minstripe = 4096;
  big.maxstripe = 65536;
  EXPECT_EQ(raidscan_dlgcheck(big, eight, u"", false), raidscan_dlgstep::askmany)
      << "4 rotations x 5 stripe sizes x 9!/1! orders";
  EXPECT_EQ(raidscan_dlgcheck(big, eight, u"", true), raidscan_dlgstep::accept);
  // Unchanged parameters pass the corrections untouched.
  raidscan_params same = q;
  raidscan_correctparams(same, 4, 512);
  raidscan_params again = same;
  raidparams five = test::calcset(5, 1 << 16);
  EXPECT_EQ(raidscan_dlgcheck(again, five, u"", false), raidscan_dlgstep::accept);
  EXPECT_EQ(std::memcmp(&again, &same, sizeof same), 0);

  // A new record on 4 members, one missing: defaults for 4, the missing member removed.
  raidparams gap = test::calcset(4, 1 << 16, {2});
  raidscan_params n;
  raidscan_defparams(n, 4, 512);
  EXPECT_EQ(raidscan_dlgcheck(n, gap, u"", false), raidscan_dlgstep::accept)
      << "4 disks on 3 usable members (one missing disk) stay";
  raidscan_dlgaccept(gap, n, true);
  EXPECT_EQ(gap.members.size(), 3u);
  ASSERT_TRUE(gap.calc);
  EXPECT_EQ(gap.stripe, raidscan_suitstripesize(3, 512, n));
  close_devraidparams_ex(gap);
  close_devraidparams_ex(set);
  close_devraidparams_ex(eight);
  close_devraidparams_ex(five);
}

}  // namespace
}  // namespace vorn
