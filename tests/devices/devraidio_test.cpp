// The RAID I/O path: sets of every kind read as the image they were striped from, with and
// without read-ahead; missing and failing members rebuilt from parity or a mirror, and refused
// when two are gone; writes; units of members with smaller sectors; on-demand image members.
// Real Linux md sets (tests/fixtures/raid.sh) read back as md wrote them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/devcfg.h"
#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devraidio.h"
#include "devices/devtitle.h"
#include "devtest_support.h"
#include "foundation/srcstr.h"
#include "raidstriper.h"

namespace vorn {
namespace {

using test::ScratchDir;

using DevicePtr = devhandle;

struct MemberSpec {
  bool null = false;
  std::set<uint64_t> bad;           // member sectors that fail
  TFaultyImage** image = nullptr;   // receives the member's image, for its counters
};

// A set over in-memory members, opened; the caller's record is released.
DevicePtr openset(const test::StripeLayout& l, const std::vector<std::vector<uint8_t>>& members,
                  std::vector<MemberSpec> specs = {}, uint32_t flags = 0) {
  specs.resize(members.size());
  raidparams r;
  r.raidtype = uint8_t(l.kind);
  r.stripe = l.stripe;
  r.delay = l.delay;
  r.raidflags = flags;
  for (size_t i = 0; i < members.size(); i++) {
    const uint64_t sectors = members[i].size() / l.bps;
    if (specs[i].null) {
      raid_addnulldisk(r, sectors);
      continue;
    }
    std::vector<devfault> faults;
    for (uint64_t s : specs[i].bad) faults.push_back({devfault::junk, s, s});
    devinitparams p = devfaulty_params(members[i], l.bps, faults, specs[i].image);
    EXPECT_EQ(_raid_adddisk(nullptr, r, p, 0, sectors), int32_t(i));
  }
  if (l.kind == 11) {
    r.rot->rows = uint32_t(l.table.size() / members.size());
    std::copy(l.table.begin(), l.table.end(), r.rot->forward.begin());
  }
  raid_updatesize(r, l.kind != 11);
  DevicePtr dev(open_device(nullptr, &r));
  close_devraidparams_ex(r);
  return dev;
}

// Every byte of the device, read in pieces of odd sizes; status the first failure.
std::vector<uint8_t> readall(device* dev, devio_status& status, uint32_t flags = 0,
                             uint64_t piece = 37 * 1024 + 512 * 3 + 100) {
  const uint64_t size = dev->geometry.lbasize * dev->sectorsize;
  std::vector<uint8_t> out(size);
  status = 0;
  for (uint64_t at = 0; at < size; at += piece) {
    uint64_t n = std::min(piece, size - at), done = 0;
    devio_status st = _readdevi(dev, out.data() + at, n, int64_t(at), &done, flags, 0);
    if (st != 0 && status == 0) status = st;
  }
  return out;
}

std::vector<uint8_t> source(size_t bytes, uint32_t seed) { return test::randombytes(bytes, seed); }

// The layouts checked: every kind with a few member counts and delays.
std::vector<test::StripeLayout> layouts() {
  std::vector<test::StripeLayout> v;
  for (uint32_t kind = 0; kind <= 10; kind++)
    for (uint32_t n : {3u, 4u, 5u})
      for (uint32_t delay : {1u, 3u}) {
        if (kind <= 2 && delay > 1) continue;
        if (kind >= 7 && n < 4) continue;
        v.push_back({kind, n, 8, delay, 512, {}});
      }
  return v;
}

size_t sourcebytes(const test::StripeLayout& l) {
  const uint64_t perrow = l.kind >= 7 ? l.members - 2 : l.kind >= 2 ? l.members - 1
                          : l.kind == 1 ? 1 : l.members;
  return size_t(perrow * l.members * l.delay * 3 * l.stripe * l.bps);
}

TEST(RaidIo, EveryKindReadsAsItsImage) {
  for (const test::StripeLayout& l : layouts())
    for (uint32_t flags : {0u, uint32_t(kRaidReadAhead)}) {
      auto src = source(sourcebytes(l), l.kind * 100 + l.members * 10 + l.delay);
      auto members = test::stripe(l, src, 5);
      DevicePtr dev = openset(l, members, {}, flags);
      ASSERT_NE(dev, nullptr);
      ASSERT_EQ(dev->geometry.lbasize * 512, src.size());
      devio_status st = 0;
      EXPECT_TRUE(readall(dev.get(), st) == src)
          << "kind " << l.kind << " members " << l.members << " delay " << l.delay << " flags " << flags;
      EXPECT_EQ(st, 0);
    }
}

TEST(RaidIo, OneMissingMemberIsRebuilt) {
  for (const test::StripeLayout& l : layouts()) {
    if (l.kind == 0) continue;
    auto src = source(sourcebytes(l), 7 + l.kind);
    auto members = test::stripe(l, src);
    for (uint32_t missing = 0; missing < l.members; missing++)
      for (uint32_t flags : {0u, uint32_t(kRaidReadAhead)}) {
        std::vector<MemberSpec> specs(l.members);
        specs[missing].null = true;
        DevicePtr dev = openset(l, members, specs, flags);
        ASSERT_NE(dev, nullptr);
        devio_status st = 0;
        EXPECT_TRUE(readall(dev.get(), st) == src) << "kind " << l.kind << " members " << l.members
                                                   << " delay " << l.delay << " missing " << missing
                                                   << " flags " << flags;
        EXPECT_EQ(st, 0);
      }
  }
}

TEST(RaidIo, TwoMissingMembersFailInsteadOfGuessing) {
  for (uint32_t kind : {2u, 3u, 5u, 9u})
    for (uint32_t flags : {0u, uint32_t(kRaidReadAhead)}) {
      test::StripeLayout l{kind, 4, 8, 1, 512, {}};
      auto src = source(sourcebytes(l), 70 + kind);
      auto members = test::stripe(l, src);
      std::vector<MemberSpec> specs(4);
      specs[0].null = specs[1].null = true;
      DevicePtr dev = openset(l, members, specs, flags);
      ASSERT_NE(dev, nullptr);
      // Block by block: a block on a present member reads; one on a missing member fails
      // and never holds the XOR of the rest.
      const uint64_t blocks = dev->geometry.lbasize / 8;
      int failed = 0;
      for (uint64_t b = 0; b < blocks; b++) {
        raidmapping m = raid_mapsector(dev->params.raid, b * 8, 8, false);
        std::vector<uint8_t> buf(4096, 0xAB);
        uint64_t done = 0;
        devio_status st = _readdevi(dev.get(), buf.data(), buf.size(), int64_t(b * 4096), &done,
                                    kDioBypassCache, 0);
        // Lost: the block is on a missing member, and the other missing member holds more
        // than Q parity in that row (Q is never used).
        const int32_t other = m.member == 0 ? 1 : 0;
        const raidrottable& t = *dev->params.raid.rot;
        const bool lost = (m.member == 0 || m.member == 1) &&
                          !(dev->params.raid.raidtype == kRaidCustom &&
                            t.forward[size_t(m.row) * 4 + size_t(other)] == kRotQ);
        if (lost) {
          failed++;
          EXPECT_NE(st, 0) << "kind " << kind << " block " << b << " member " << m.member << " flags " << flags;
          EXPECT_FALSE(std::equal(buf.begin(), buf.end(), src.begin() + long(b * 4096)));
          std::vector<uint8_t> x(4096, 0);  // what the XOR of the other members gives
          for (uint32_t i = 2; i < 4; i++)
            for (size_t k = 0; k < 4096; k++) x[k] ^= members[i][m.sector * 512 + k];
          EXPECT_NE(buf, x) << "kind " << kind << " block " << b;
        } else {
          EXPECT_EQ(st, 0) << "kind " << kind << " block " << b;
          EXPECT_TRUE(std::equal(buf.begin(), buf.end(), src.begin() + long(b * 4096)));
        }
      }
      EXPECT_GT(failed, 0);
    }
}

TEST(RaidIo, FailingSectorsAreRebuilt) {
  // A single-parity set whose member 2 fails a few sectors, and mirrors whose copies fail.
  test::StripeLayout l5{5, 4, 8, 1, 512, {}};
  auto src = source(sourcebytes(l5), 5);
  auto members = test::stripe(l5, src);
  std::vector<MemberSpec> specs(4);
  specs[2].bad = {3, 17, 18, 40};
  devio_status st = 0;
  DevicePtr dev;
  for (uint32_t flags : {0u, uint32_t(kRaidReadAhead)}) {
    dev = openset(l5, members, specs, flags);
    EXPECT_TRUE(readall(dev.get(), st, 0, 40 * 512) == src) << flags;
    EXPECT_EQ(st, 0);
  }

  test::StripeLayout m2{1, 2, 8, 1, 512, {}};
  auto msrc = source(64 * 512, 9);
  auto copies = test::stripe(m2, msrc);
  specs.assign(2, {});
  specs[0].bad = {5, 6, 30};
  dev = openset(m2, copies, specs);
  EXPECT_TRUE(readall(dev.get(), st) == msrc);
  EXPECT_EQ(st, 0);
  // Three copies: member 0 and member 1 fail sector 9, member 2 has it.
  test::StripeLayout m3{1, 3, 8, 1, 512, {}};
  copies = test::stripe(m3, msrc);
  specs.assign(3, {});
  specs[0].bad = {9};
  specs[1].bad = {9, 10};
  dev = openset(m3, copies, specs);
  EXPECT_TRUE(readall(dev.get(), st) == msrc);
  EXPECT_EQ(st, 0);
  // All three fail: an error, not a copy's garbage.
  specs[2].bad = {9};
  dev = openset(m3, copies, specs);
  std::vector<uint8_t> buf(512);
  uint64_t done = 0;
  EXPECT_NE(_readdevi(dev.get(), buf.data(), 512, 9 * 512, &done, kDioBypassCache, 0), 0);
}

TEST(RaidIo, DoubleParityNeverReadsQ) {
  // A custom table with Q always on member 3: that member fails every read.
  test::StripeLayout l{11, 4, 8, 1, 512, {0, 1, -1, -2, 2, 3, -1, -2}};
  auto src = source(4 * 8 * 512 * 6, 11);
  auto members = test::stripe(l, src);
  std::vector<MemberSpec> specs(4);
  std::set<uint64_t> all;
  for (uint64_t s = 0; s < members[3].size() / 512; s++) all.insert(s);
  specs[3].bad = all;
  for (uint32_t missing : {0u, 1u}) {
    specs[0].null = missing == 0;
    specs[1].null = missing == 1;
    DevicePtr dev = openset(l, members, specs);
    ASSERT_NE(dev, nullptr);
    devio_status st = 0;
    EXPECT_TRUE(readall(dev.get(), st) == src) << "missing " << missing;
    EXPECT_EQ(st, 0);
  }
}

TEST(RaidIo, Writes) {
  auto src = source(3 * 8 * 512 * 4, 3);
  // A parity set refuses writes and touches no member.
  test::StripeLayout l5{3, 4, 8, 1, 512, {}};
  auto members = test::stripe(l5, src);
  DevicePtr dev = openset(l5, members);
  std::vector<uint8_t> w(1024, 0x5A);
  EXPECT_EQ(_writedevi(dev.get(), w.data(), w.size(), 0, 0, 0), kDevWriteNotSupported);
  devio_status st = 0;
  EXPECT_TRUE(readall(dev.get(), st) == src);
  // Stripe and spanned sets write to the mapped member: the write reads back, the rest stays.
  for (uint32_t kind : {0u, 12u}) {
    test::StripeLayout l{kind, 3, 8, 1, 512, {}};
    auto ms = kind == 0 ? test::stripe(l, src)
                        : std::vector<std::vector<uint8_t>>{
                              {src.begin(), src.begin() + 10 * 512},
                              {src.begin() + 10 * 512, src.begin() + 30 * 512},
                              {src.begin() + 30 * 512, src.end()}};
    dev = openset(l, ms);
    ASSERT_NE(dev, nullptr);
    std::vector<uint8_t> data(9 * 512 + 100, uint8_t(0x30 + kind));
    const int64_t at = 6 * 512 + 7;
    EXPECT_EQ(_writedevi(dev.get(), data.data(), data.size(), at, 0, 0), 0) << kind;
    auto want = src;
    std::copy(data.begin(), data.end(), want.begin() + at);
    devcache_clear(dev->cache);
    EXPECT_TRUE(readall(dev.get(), st) == want) << kind;
  }
}

TEST(RaidIo, MembersWithSmallerSectors) {
  // A set of 4,096-byte sectors over 512-byte members: member position = sector * 8 + start.
  test::StripeLayout l{0, 2, 2, 1, 4096, {}};
  auto src = source(2 * 2 * 4096 * 8, 21);
  auto members = test::stripe(l, src);
  raidparams r;
  r.raidtype = kRaidStripe;
  r.stripe = 2;
  for (int i = 0; i < 2; i++) {
    // Member i holds 3 sectors of its own in front of the set's data.
    std::vector<uint8_t> data(3 * 512, 0xEE);
    data.insert(data.end(), members[size_t(i)].begin(), members[size_t(i)].end());
    std::set<uint64_t> bad;
    if (i == 1) bad = {3 + 8 * 5 + 3};  // member sector 3 of the 6th set sector of member 1
    devinitparams p = test::memparams(data, 512, bad);
    raid_setbps(r, 4096);
    ASSERT_EQ(raid_adddiskat(nullptr, r, i, p, 3, (data.size() - 3 * 512) / 4096, true), i);
  }
  raid_updatesize(r, true);
  DevicePtr dev(open_device(nullptr, &r));
  close_devraidparams_ex(r);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->sectorsize, 4096u);
  std::vector<uint8_t> buf(4096 * 4);
  uint64_t done = 0;
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, &done, 0, 0), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), src.begin()));
  // The member serves 3 of the 8 sectors of one set sector: one set sector is done, and what
  // the member did not deliver is zeros.
  std::vector<uint8_t> one(4096, 0xCD);
  dev_ioresult got = dev_raidsubservice(devio_op::read, dev.get(), 1, dev->params.raid.members[1].params, 5,
                                         1, one.data(), false, false);
  EXPECT_EQ(got.done, 1u);
  EXPECT_NE(got.status, 0);
  EXPECT_TRUE(std::equal(one.begin(), one.begin() + 3 * 512, members[1].begin() + 5 * 4096));
  EXPECT_TRUE(std::all_of(one.begin() + 4 * 512, one.end(), [](uint8_t b) { return b == 0; }));
  // Byte offsets as member positions for the record viewers.
  int32_t member = 0;
  int64_t pos = 0;
  uint32_t off = 0, len = 0;
  dev_devofs_to_disksector(dev.get(), 100, member, 3 * 4096 + 1000, pos, off, len);
  EXPECT_EQ(member, 1);               // block 1 of stripe 2: set sector 3 is member 1's sector 1
  EXPECT_EQ(pos, 1 * 8 + 1 + 3);      // 1000 bytes in: member sector 1 of that set sector
  EXPECT_EQ(off, 1000u - 512);
}

// Read-ahead reads the members of a request in large pieces where the request's own pieces are
// small (4 KiB stripe blocks) or where recovery would read a row's blocks twice (a NULL member);
// a complete set of large (64 KiB) blocks is read piece by piece as without it, since reading
// ahead would only add copies.
TEST(RaidIo, ReadAheadReadsMembersInLargePiecesWhereThatPays) {
  struct Case {
    const char* what;
    test::StripeLayout l;
    int null;       // the NULL member, -1 for none
    bool fewer;     // read-ahead makes fewer member reads
  } cases[] = {
      {"4 KiB blocks", {0, 2, 8, 1, 512, {}}, -1, true},
      {"64 KiB blocks", {0, 2, 128, 1, 512, {}}, -1, false},
      {"64 KiB blocks, RAID 5", {5, 3, 128, 1, 512, {}}, -1, false},
      {"64 KiB blocks, RAID 5 without a member", {5, 3, 128, 1, 512, {}}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = source(4096 * 512, 31);
    auto members = test::stripe(c.l, src);
    uint64_t with = 0, without = 0;
    for (uint32_t flags : {0u, uint32_t(kRaidReadAhead)}) {
      std::vector<TFaultyImage*> images(members.size(), nullptr);
      std::vector<MemberSpec> specs(members.size());
      for (size_t i = 0; i < members.size(); i++) {
        specs[i].null = int(i) == c.null;
        specs[i].image = &images[i];
      }
      DevicePtr dev = openset(c.l, members, specs, flags);
      auto reads = [&] {
        uint64_t n = 0;
        for (TFaultyImage* m : images) n += m ? m->calls() : 0;
        return n;
      };
      std::vector<uint8_t> buf(4000 * 512);
      uint64_t done = 0;
      ASSERT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, &done, kDioBypassCache, 0), 0);
      EXPECT_TRUE(std::equal(buf.begin(), buf.end(), src.begin()));
      (flags ? with : without) = reads();
      // A new request reads the members again.
      const uint64_t before = reads();
      ASSERT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, &done, kDioBypassCache, 0), 0);
      EXPECT_GT(reads(), before);
    }
    if (c.fewer) EXPECT_LT(with * 2, without) << with << " " << without;
    else EXPECT_EQ(with, without);
  }
}

TEST(RaidIo, ReadAheadHoldsOnlyWhatWasRead) {
  // A stripe set whose member 0 fails member sector 200 (set sector 400): the sectors before it
  // come out good from the read-ahead, and the request goes up to the failing one.
  test::StripeLayout l{0, 2, 8, 1, 512, {}};
  auto src = source(1024 * 512, 33);
  auto members = test::stripe(l, src);
  std::vector<MemberSpec> specs(2);
  specs[0].bad = {200};
  for (uint32_t flags : {0u, uint32_t(kRaidReadAhead)}) {
    DevicePtr dev = openset(l, members, specs, flags);
    std::vector<uint8_t> buf(1000 * 512);
    uint64_t done = 0, good = 0;
    EXPECT_NE(_readdeviex(dev.get(), buf.data(), buf.size(), 0, &done, &good, kDioBypassCache, 0),
              0);
    EXPECT_EQ(good, 400u * 512) << flags;
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 400 * 512, src.begin())) << flags;
  }
}

TEST(RaidIo, OnDemandImageMembers) {
  srcstr_initialize();
  ScratchDir dir;
  std::string text = "[RAID]\nraidtype=-2\nraidflags=0x1\n";
  std::vector<uint8_t> all;
  for (int i = 0; i < 10; i++) {
    auto part = source(size_t(16 + i) * 512, 40 + uint32_t(i));
    all.insert(all.end(), part.begin(), part.end());
    std::string name = "part" + std::to_string(i) + ".img";
    ASSERT_TRUE(test::writefile(dir.file(name), part));
    text += "dev=0:" + std::to_string(16 + i) + "::2:-1:0:-1:0x0:512:0:\"" + name + "\"\n";
  }
  ASSERT_TRUE(test::writefile(dir.file("set.ini"), {text.begin(), text.end()}));
  raidparams r;
  std::u16string desc = test::u16(dir.file("set.ini"));
  ASSERT_TRUE(raid_loadinfofromfile(nullptr, desc.c_str(), "[RAID]", r));
  EXPECT_EQ(r.openlimit, 2);
  DevicePtr dev(open_device(nullptr, &r));
  close_devraidparams_ex(r);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->geometry.lbasize * 512, all.size());
  devio_status st = 0;
  EXPECT_TRUE(readall(dev.get(), st, kDioBypassCache, 5 * 512) == all);
  EXPECT_EQ(st, 0);
  int open = 0;
  for (const raidmember& m : dev->params.raid.members) open += m.params.openstate != nullptr;
  EXPECT_LE(open, 2);
  EXPECT_GT(open, 0);

  // A RAID 5 set of image members opened on demand (the set itself carries only the write
  // bit, bit 0 of a striped set naming a calculation in progress) reads as its image.
  test::StripeLayout l5{5, 3, 8, 1, 512, {}};
  auto src5 = source(sourcebytes(l5), 44);
  auto members5 = test::stripe(l5, src5);
  std::string text5 = "[RAID]\nraidtype=5\nstripe=8\nraidflags=0x1\n";
  for (size_t i = 0; i < members5.size(); i++) {
    const std::string name = "r5-" + std::to_string(i) + ".img";
    ASSERT_TRUE(test::writefile(dir.file(name), members5[i]));
    text5 += "dev=0:" + std::to_string(members5[i].size() / 512) + "::2:-1:0:-1:0x0:512:0:\"" +
             name + "\"\n";
  }
  ASSERT_TRUE(test::writefile(dir.file("r5.ini"), {text5.begin(), text5.end()}));
  raidparams r5;
  ASSERT_TRUE(raid_loadinfofromfile(nullptr, test::u16(dir.file("r5.ini")).c_str(), "[RAID]", r5));
  EXPECT_EQ(r5.raidflags, uint32_t(kRaidOpenWrite));
  DevicePtr set5(open_device(nullptr, &r5));
  close_devraidparams_ex(r5);
  ASSERT_NE(set5, nullptr);
  EXPECT_TRUE(readall(set5.get(), st) == src5);
  EXPECT_EQ(st, 0);

  // A closed image member of a set that does not open members on demand: zeros, skipped.
  raidparams c;
  c.raidtype = kRaidJbod;
  raid_addimagepath(c, test::u16(dir.file("part0.img")).c_str(), 0, 16);
  raid_addimagepath(c, test::u16(dir.file("part1.img")).c_str(), 0, 17);
  raid_updatesize(c, true);
  DevicePtr closed(open_device(nullptr, &c));
  std::vector<uint8_t> buf(512, 0x11);
  uint64_t done = 0;
  EXPECT_EQ(_readdevi(closed.get(), buf.data(), 512, 0, &done, kDioBypassCache, 0), kDevSkipped);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
}

// ---- Linux md sets made by mdadm (tests/fixtures/raid.sh) ----

struct MdSet {
  std::string name, layout;
  int level = 0, chunk = 0, members = 0;
  uint64_t offset = 0, component = 0, bytes = 0;
};

// Builds the fixtures once per build folder (a few seconds without the guest, about a minute
// with it). skipped receives why the md sets are missing.
std::string raidfixtures(std::vector<MdSet>& sets, std::string& skipped) {
  const std::string out = VORN_TEST_BUILD_FIXTURES "/raid";
  std::filesystem::create_directories(out);
  const std::string cmd = std::string(VORN_TEST_FIXTURES) + "/raid.sh " + out + " >" + out +
                          ".log 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    skipped = "tests/fixtures/raid.sh failed, see " + out + ".log";
    return {};
  }
  std::ifstream tsv(out + "/raid.tsv");
  for (std::string line; std::getline(tsv, line);) {
    std::istringstream f(line);
    MdSet s;
    std::string chunk;
    f >> s.name >> s.level >> s.layout >> chunk >> s.members >> s.offset >> s.component >> s.bytes;
    s.chunk = chunk == "-" ? 0 : std::stoi(chunk);
    sets.push_back(s);
  }
  std::ifstream why(out + "/md.skipped");
  std::getline(why, skipped);
  return out;
}

// The description of an md set in vorn's terms; missing members are NULL members.
std::string mddescription(const MdSet& s, std::set<int> missing, uint32_t flags) {
  int kind = 0;
  std::string rotation;
  if (s.level == 1) kind = 1;
  if (s.level == 4) kind = 2;
  if (s.level == 5) {
    const std::map<std::string, int> kinds = {{"left-symmetric", 5}, {"left-asymmetric", 4},
                                              {"right-asymmetric", 3}, {"right-symmetric", 6}};
    kind = kinds.at(s.layout);
  }
  if (s.level == 6) {
    // md's left-symmetric double parity: P on member n-1-(row mod n), Q after it, the data
    // after Q; written as a custom rotation.
    kind = -1;
    const int n = s.members;
    rotation = "raidrotation=\\\n";
    for (int row = 0; row < n; row++) {
      const int p = n - 1 - row, q = (p + 1) % n;
      std::vector<int> cells(static_cast<size_t>(n), 0);
      cells[size_t(p)] = -1;
      cells[size_t(q)] = -2;
      for (int d = 0; d < n - 2; d++) cells[size_t((q + 1 + d) % n)] = row * (n - 2) + d;
      for (int m = 0; m < n; m++)
        rotation += std::to_string(cells[size_t(m)]) + (row == n - 1 && m == n - 1 ? "" : ",");
      rotation += row == n - 1 ? "\n" : "\\\n";
    }
  }
  std::string text = "[RAID]\nraidtype=" + std::to_string(kind) + "\nstripe=" +
                     std::to_string(s.chunk ? s.chunk * 2 : 128) + "\n";
  if (flags) text += "raidflags=" + std::to_string(flags) + "\n";
  text += rotation;
  for (int m = 0; m < s.members; m++) {
    const std::string size = std::to_string(s.component);
    if (missing.count(m))
      text += "dev=0:" + size + "::0:-1:0:-1:0x0:512:" + size + ":\n";
    else
      text += "dev=" + std::to_string(s.offset) + ":" + size + "::2:-1:0:-1:0x0:512:0:\"" +
              s.name + "-m" + std::to_string(m) + ".img\"\n";
  }
  return text;
}

DevicePtr openmd(const std::string& dir, const MdSet& s, std::set<int> missing, uint32_t flags) {
  const std::string text = mddescription(s, std::move(missing), flags);
  TTextFileEx reader;
  reader.loadinitEx(false, -1, text.data(), text.size(), kRaidLineMax, '[', 0);
  raidparams r;
  std::u16string base = test::u16(dir + "/set.ini");
  const bool ok = raid_loadinfoex(nullptr, base.c_str(), "[RAID]", reader, nullptr, true, r);
  reader.loaddone();
  EXPECT_TRUE(ok) << text;
  if (!ok) return nullptr;
  DevicePtr dev(open_device(nullptr, &r));
  close_devraidparams_ex(r);
  return dev;
}

TEST(RaidMd, SetsReadAsMdWroteThem) {
  std::vector<MdSet> sets;
  std::string skipped;
  const std::string dir = raidfixtures(sets, skipped);
  if (dir.empty()) GTEST_SKIP() << skipped;
  const auto src = test::readfile(dir + "/source.bin");
  ASSERT_FALSE(sets.empty());
  if (!skipped.empty()) std::printf("md sets skipped: %s\n", skipped.c_str());
  for (const MdSet& s : sets) {
    const std::vector<uint8_t> want(src.begin(), src.begin() + long(s.bytes));
    for (uint32_t flags : {0u, uint32_t(kRaidReadAhead)}) {
      DevicePtr dev = openmd(dir, s, {}, flags);
      ASSERT_NE(dev, nullptr) << s.name;
      EXPECT_EQ(dev->geometry.lbasize * 512, s.bytes) << s.name;
      devio_status st = 0;
      EXPECT_TRUE(readall(dev.get(), st) == want) << s.name << " flags " << flags;
      EXPECT_EQ(st, 0) << s.name;
      if (s.level == 0) continue;
      // Any one member missing: the same bytes.
      for (int m = 0; m < s.members; m++) {
        DevicePtr degraded = openmd(dir, s, {m}, flags);
        ASSERT_NE(degraded, nullptr);
        EXPECT_TRUE(readall(degraded.get(), st) == want) << s.name << " without member " << m;
        EXPECT_EQ(st, 0) << s.name << " without member " << m;
      }
    }
    if (s.level == 5 || s.level == 6) {
      // Two members missing: the set can rebuild one, so reading it all fails.
      DevicePtr two = openmd(dir, s, {0, 1}, 0);
      devio_status st = 0;
      auto got = readall(two.get(), st);
      EXPECT_NE(st, 0) << s.name;
      EXPECT_FALSE(got == want) << s.name;
    }
  }
}

}  // namespace
}  // namespace vorn
