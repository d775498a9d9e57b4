// The OS service on a faulty image: retries with the configured counts, the best-agreeing retry
// copy, the fill patterns, the jump over a bad region and its return, the saved result of a
// single-pass read, short transfers; and one read through a real faulty file (FUSE) and a loop
// device where the machine allows it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devices/devlock.h"
#include "devices/devservice.h"
#include "devfuse_support.h"
#include "devdialog_fake.h"
#include "devtest_support.h"

namespace vorn {
namespace {

// Answers questions from a script (then Ignore).
using ScriptPolicy = test::ScriptDialog;

// A device on a faulty image of the given sectors of 512 bytes.
struct Faulty {
  Faulty(uint64_t sectors, std::vector<devfault> faults, uint32_t seed = 1) {
    devcfg::devcfg_reset();
    data = test::randombytes(sectors * 512, seed);
    devinitparams p = devfaulty_params(data, 512, faults, &image);
    dev.reset(open_device(&p, nullptr));
    close_device_initparams(p);
  }
  iosets& io() { return dev->params.init.iosets; }
  // The request record and job as the engine prepares them for a read.
  dev_iorequest& request(uint32_t flags) {
    dev->iojob.flags = flags;
    dev->iojob.pending = 1;
    dev_iorequest& r = dev->iorequest;
    r.mode = devio_op::read;
    r.dev = dev.get();
    r.member = 0;
    r.params = &dev->params.init;
    r.sectorsize = 512;
    return r;
  }
  const uint8_t* sector(uint64_t s) const { return data.data() + s * 512; }
  std::vector<uint8_t> data;
  TFaultyImage* image = nullptr;
  devhandle dev;
};

bool filledwith(const uint8_t* b, size_t bytes, const char* pattern) {
  for (size_t i = 0; i < bytes; i++)
    if (b[i] != uint8_t(pattern[i & 3])) return false;
  return true;
}

// ---- Retries ----

TEST(DevService, RetriesFollowTheConfiguredCounts) {
  // Attempts on a sector that never reads: the first one, then the retry loop. A failure
  // without data counts as a seek retry, one with data as a retry.
  // With a retry count of 0 the engine reads in single-pass mode (seek retries or not): one
  // attempt, and the sectors after the failing one in the same request are skipped.
  struct Case {
    devfault::Kind kind;
    uint32_t retries, seekretries;
    uint32_t attempts;
  } cases[] = {
      {devfault::eio, 1, 1, 2},      {devfault::eio, 1, 3, 4},      {devfault::eio, 1, 2, 3},
      {devfault::eio, 0, 5, 1},      {devfault::eio, 0, 0, 1},      {devfault::unstable, 1, 1, 2},
      {devfault::unstable, 3, 1, 4}, {devfault::unstable, 6, 0, 7}, {devfault::unstable, 0, 0, 1},
  };
  for (const Case& c : cases) {
    for (uint32_t len : {1u, 8u}) {  // the failing sector alone, and inside a longer read
      ScriptPolicy policy;
      Faulty f(64, {{c.kind, 20, 20}});
      f.io().retries = c.retries;
      f.io().seekretries = c.seekretries;
      const bool singlepass = c.retries == 0;
      std::vector<uint8_t> buf(len * 512);
      uint64_t at = 20 - (len - 1) / 2;
      devio_status want = singlepass && len > 1 ? kDevSkipped : 5;
      EXPECT_EQ(_readdev(f.dev.get(), 0, buf.data(), int64_t(at), buf.size(), nullptr, nullptr, 0, 0), want);
      EXPECT_EQ(f.image->attempts(20), c.attempts)
          << "kind " << int(c.kind) << " retries " << c.retries << " seek " << c.seekretries
          << " length " << len;
      EXPECT_TRUE(filledwith(buf.data() + (20 - at) * 512, 512, "BAD "));
      EXPECT_EQ(0, std::memcmp(buf.data(), f.sector(at), (20 - at) * 512));
      for (uint64_t s = 21; s < at + len; s++) {
        const uint8_t* b = buf.data() + (s - at) * 512;
        if (singlepass) EXPECT_TRUE(filledwith(b, 512, "SKIP")) << s;
        else EXPECT_EQ(0, std::memcmp(b, f.sector(s), 512)) << s;
      }
      // The question comes once the budget is spent, or at once in single-pass mode.
      EXPECT_EQ(policy.asked, 1);
    }
  }
}

TEST(DevService, ASectorThatReadsOnARetryIsGood) {
  ScriptPolicy policy;
  Faulty f(64, {{devfault::eio, 30, 30, 2}});  // fails twice, then reads
  f.io().seekretries = 3;
  std::vector<uint8_t> buf(16 * 512);
  uint64_t done = 0, good = 0;
  EXPECT_EQ(_readdeviex(f.dev.get(), buf.data(), buf.size(), 24 * 512, &done, &good, 0, 0), 0);
  // The good sectors before the failure come first; the next request gets the rest.
  EXPECT_EQ(good, 6u * 512);
  // Sector 30 from the saved result's retries, alone (the request ends at a failing piece)...
  EXPECT_EQ(_readdeviex(f.dev.get(), buf.data() + 6 * 512, 10 * 512, 30 * 512, &done, &good, 0, 0), 0);
  EXPECT_EQ(good, 512u);
  // ... and the rest.
  EXPECT_EQ(_readdeviex(f.dev.get(), buf.data() + 7 * 512, 9 * 512, 31 * 512, &done, &good, 0, 0), 0);
  EXPECT_EQ(good, 9u * 512);
  EXPECT_EQ(0, std::memcmp(buf.data(), f.sector(24), buf.size()));
  EXPECT_EQ(f.image->attempts(30), 3u);
  EXPECT_EQ(policy.asked, 0);
  // The device's status text names the failing sector.
  const std::u16string text = f.dev->statustext;
  EXPECT_EQ(text.rfind(u"LBA: 30 (try ", 0), 0u);
}

TEST(DevService, RetryAtTheQuestionExtendsTheBudget) {
  ScriptPolicy policy;
  policy.answers = {kAnsRetry, kAnsRetry, kAnsIgnore};
  Faulty f(64, {{devfault::eio, 5, 5}});
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(_readdevi(f.dev.get(), buf.data(), 512, 5 * 512, nullptr, 0, 0), 5);
  EXPECT_EQ(policy.asked, 3);
  EXPECT_EQ(f.image->attempts(5), 4u);  // 2 within the budget, one more for each Retry
  EXPECT_GE(policy.hidden, 1);

  // Abort ends the request as aborted; flag 0x1 never asks and never retries.
  ScriptPolicy abort;
  abort.answers = {kAnsAbort};
  Faulty g(64, {{devfault::eio, 5, 5}});
  EXPECT_EQ(_readdevi(g.dev.get(), buf.data(), 512, 5 * 512, nullptr, 0, 0), kDevAborted);
  Faulty h(64, {{devfault::eio, 5, 5}});
  ScriptPolicy quiet;
  EXPECT_EQ(_readdevi(h.dev.get(), buf.data(), 512, 5 * 512, nullptr, kDioErrorsBack, 0), 5);
  EXPECT_EQ(quiet.asked, 0);
  EXPECT_EQ(h.image->attempts(5), 1u);
  // Ignore all stops the questions for the rest of the operation (while its lock is held).
  ScriptPolicy all;
  all.answers = {kAnsIgnoreAll};
  Faulty k(64, {{devfault::eio, 5, 6}});
  std::vector<uint8_t> two(1024);
  ASSERT_TRUE(DeviceLockToThread(k.dev.get()));
  EXPECT_EQ(_readdevi(k.dev.get(), two.data(), 1024, 5 * 512, nullptr, 0, 0), 5);
  EXPECT_EQ(all.asked, 1);
  EXPECT_FALSE(k.io().queryioerrors_op);
  EXPECT_TRUE(k.io().queryioerrors);
  DeviceUnlockFromThread(k.dev.get());
  EXPECT_TRUE(k.io().queryioerrors_op);
}

TEST(DevService, TheBestAgreeingCopyAnswersWhenTheBadFillerIsOff) {
  ScriptPolicy policy;
  Faulty f(64, {{devfault::unstable, 9, 9}});
  const std::vector<size_t> differ = {3, 100, 200, 511};
  std::vector<uint8_t> junk = test::randombytes(512, 77);
  f.image->setunstable([&](uint64_t, uint32_t n, uint8_t* d, uint32_t) {
    if (n == 1) std::memcpy(d, junk.data(), 512);  // a copy that agrees with nothing
    if (n == 3)
      for (size_t i : differ) d[i] ^= 0xFF;  // agrees with the second copy but for 4 bytes
  });
  f.io().retries = 2;
  f.io().badfilleron = 0;
  std::vector<uint8_t> buf(512, 0xCC);
  EXPECT_EQ(_readdevi(f.dev.get(), buf.data(), 512, 9 * 512, nullptr, 0, 0), 5);
  EXPECT_EQ(f.image->attempts(9), 3u);
  EXPECT_EQ(f.dev->retrycopies, 3u);
  std::vector<uint8_t> want(f.sector(9), f.sector(9) + 512);
  for (size_t i : differ) want[i] = 0;
  EXPECT_EQ(buf, want);

  // numofcoincidence: counts and the map.
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 0, 3, 0}, map[4];
  EXPECT_EQ(numofcoincidence(a, b, map, 4), 2);
  EXPECT_EQ(map[0] + map[1] * 2 + map[2] * 4 + map[3] * 8, 5);
}

TEST(DevService, FillPatternsFromTheConfiguration) {
  ASSERT_TRUE(devcfg::devcfg_setline("deviobadfiller=0x44434241"));  // "ABCD"
  ASSERT_TRUE(devcfg::devcfg_setline("devioskipfiller=0x5a5a5958"));  // "XYZZ"
  devinitparams p;
  devinit_setdefiosets(p.iosets);
  std::vector<uint8_t> buf(10, 0);
  dev_buffillerror(p, buf.data(), 10);
  EXPECT_TRUE(filledwith(buf.data(), 10, "ABCD"));
  dev_buffillskipped(p, buf.data(), 10);
  EXPECT_TRUE(filledwith(buf.data(), 10, "XYZZ"));
  ASSERT_TRUE(devcfg::devcfg_setline("deviobadfiller="));  // empty: off
  devinit_setdefiosets(p.iosets);
  std::fill(buf.begin(), buf.end(), 7);
  dev_buffillerror(p, buf.data(), 10);
  EXPECT_EQ(buf[0], 7);
  devcfg::devcfg_reset();

  // Through the engine: unreadable sectors are zeros with the filler off.
  ScriptPolicy policy;
  Faulty f(32, {{devfault::eio, 10, 11}});
  f.io().badfilleron = 0;
  std::vector<uint8_t> r(16 * 512, 0xCC);
  EXPECT_EQ(_readdev(f.dev.get(), 0, r.data(), 4, r.size(), nullptr, nullptr, 0, 0), 5);
  for (size_t i = 6 * 512; i < 8 * 512; i++) ASSERT_EQ(r[i], 0) << i;
  EXPECT_EQ(0, std::memcmp(r.data() + 8 * 512, f.sector(12), 8 * 512));
  EXPECT_EQ(dev_service_processreset(), 0);  // the handle reset of this platform
}

// ---- Jumps ----

TEST(DevService, JumpLengthZeroNeverSkips) {
  ScriptPolicy policy;
  Faulty f(4096, {{devfault::eio, 1000, 1099}});
  std::vector<uint8_t> buf(400 * 512);
  EXPECT_EQ(_readdev(f.dev.get(), 0, buf.data(), 900, buf.size(), nullptr, nullptr, 0, 0), 5);
  for (uint64_t s = 900; s < 1300; s++) {
    const uint8_t* b = buf.data() + (s - 900) * 512;
    if (s >= 1000 && s <= 1099) ASSERT_TRUE(filledwith(b, 512, "BAD ")) << s;
    else ASSERT_EQ(0, std::memcmp(b, f.sector(s), 512)) << s;
  }
  for (uint64_t s = 1000; s <= 1099; s++) EXPECT_GE(f.image->attempts(s), 2u) << s;
}

// One request of the OS service after a failure at sector 1,000 that opened the range
// [1,000, 1,008): jump length 256, with and without the return.
TEST(DevService, JumpTable) {
  struct Case {
    bool jumpreturn;
    uint64_t s;
    uint32_t n;
    devio_status result;
    uint32_t handled;
    uint32_t skipped;   // leading sectors filled with "SKIP"
    uint64_t badend;    // B afterwards
    uint32_t reads;     // reader calls
  } cases[] = {
      // Return off: the region and J sectors after it are skipped.
      {false, 1001, 300, kDevSkipped, 1008 + 256 - 1001, 263, 1008, 0},
      {false, 1264, 8, 0, 8, 0, 1008, 1},
      // Return on: inside the range skipped; past it, read back from B + J - 1 down to B.
      {true, 1001, 300, kDevSkipped, 7, 7, 1008, 0},
      {true, 1008, 300, 5, 92, 91, 1100, 165},  // 1,263 down to 1,100 read, 1,099 fails
      {true, 990, 20, 0, 10, 0, 1008, 1},       // cut to end before the range
  };
  for (const Case& c : cases) {
    ScriptPolicy policy;
    Faulty f(4096, {{devfault::eio, 1000, 1099}});
    f.io().deviojump = 256;
    f.io().deviojumpreturn = c.jumpreturn;
    dev_iorequest& req = f.request(0);
    std::vector<uint8_t> buf(512 * 512, 0xCC);
    dev_serviceresult r;
    EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 1000, buf.data(), false, false, r), 5);
    EXPECT_EQ(r.handled, 1u);
    EXPECT_EQ(f.io().badstart, 1000u);
    EXPECT_EQ(f.io().badend, 1008u);
    f.dev->savedio.sectors = 0;  // the piece service would have retried sector 1,000
    f.image->resetcounts();
    std::fill(buf.begin(), buf.end(), 0xCC);
    EXPECT_EQ(_dev_stdservice(f.dev.get(), req, c.n, c.s, buf.data(), false, false, r), c.result)
        << c.s;
    EXPECT_EQ(r.handled, c.handled) << c.s;
    EXPECT_TRUE(filledwith(buf.data(), size_t(c.skipped) * 512, "SKIP")) << c.s;
    EXPECT_EQ(f.io().badend, c.badend) << c.s;
    EXPECT_EQ(f.image->calls(), c.reads) << c.s;
    if (c.result == 5 && c.jumpreturn) {
      // What was read back is the device's data, and the failing sector fixed the range's end.
      EXPECT_TRUE(f.io().badendfixed);
      EXPECT_EQ(0, std::memcmp(buf.data() + 92 * 512, f.sector(1100), 164 * 512));
    }
  }
}

TEST(DevService, CrossingABadRegionWithJumps) {
  // Reads through the engine across 2,000 bad sectors; longer jumps read less.
  uint64_t previous = UINT64_MAX;
  for (uint32_t J : {0u, 256u, 1024u}) {
    ScriptPolicy policy;
    Faulty f(8192, {{devfault::eio, 3000, 4999}});
    f.io().deviojump = J;
    std::vector<uint8_t> buf(6000 * 512);
    EXPECT_EQ(_readdev(f.dev.get(), 0, buf.data(), 1000, buf.size(), nullptr, nullptr, 0, 0), 5);
    uint64_t calls = f.image->calls();
    EXPECT_LT(calls, previous) << J;
    previous = calls;
    for (uint64_t s = 1000; s < 7000; s++) {
      const uint8_t* b = buf.data() + (s - 1000) * 512;
      bool bad = s >= 3000 && s <= 4999;
      if (!bad) {
        ASSERT_EQ(0, std::memcmp(b, f.sector(s), 512)) << "J " << J << " sector " << s;
      } else {
        ASSERT_TRUE(filledwith(b, 512, "BAD ") || (J && filledwith(b, 512, "SKIP")))
            << "J " << J << " sector " << s;
      }
    }
  }
}

// ---- The saved result ----

TEST(DevService, TheSavedResultOfASinglePassRead) {
  ScriptPolicy policy;
  Faulty f(64, {{devfault::eio, 14, 14}});
  f.io().retries = f.io().seekretries = 0;
  dev_iorequest& req = f.request(0);
  std::vector<uint8_t> buf(8 * 512, 0xCC);
  dev_serviceresult r;
  // 8 sectors from 10 with the no-fill flag: nothing is served, the request ends.
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 10, buf.data(), true, true, r), 0);
  EXPECT_EQ(r.handled, 0u);
  EXPECT_TRUE(r.endofrequest);
  EXPECT_EQ(f.image->calls(), 1u);
  // At the same sector: the 4 good sectors and the failing sector's status, nothing read.
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 10, buf.data(), true, false, r), 5);
  EXPECT_EQ(r.handled, 5u);
  EXPECT_EQ(r.good, 4u);
  EXPECT_EQ(0, std::memcmp(buf.data(), f.sector(10), 4 * 512));
  EXPECT_EQ(f.image->calls(), 1u);
  // After the failing sector: the 3 remaining sectors, skipped.
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 15, buf.data(), true, false, r), kDevSkipped);
  EXPECT_EQ(r.handled, 3u);
  EXPECT_TRUE(filledwith(buf.data(), 3 * 512, "SKIP"));
  EXPECT_EQ(f.image->calls(), 1u);
  // Past the saved range the device is read again.
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 18, buf.data(), true, false, r), 0);
  EXPECT_EQ(f.image->calls(), 2u);
  // A new lock of the device forgets the saved result.
  ASSERT_NE(f.dev->savedio.sectors, 0u);
  ASSERT_TRUE(DeviceLockToThread(f.dev.get()));
  EXPECT_EQ(f.dev->savedio.sectors, 0u);
  DeviceUnlockFromThread(f.dev.get());
}

TEST(DevService, AfterAFailureOneSectorIsReadUntilOneReads) {
  ScriptPolicy policy;
  Faulty f(64, {{devfault::eio, 12, 12}});
  dev_iorequest& req = f.request(0);
  std::vector<uint8_t> buf(8 * 512, 0xCC);
  dev_serviceresult r;
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 3, 10, buf.data(), false, false, r), 5);
  EXPECT_EQ(r.handled, 3u);
  EXPECT_EQ(r.good, 2u);
  // The sector after the failing one alone (the request ended with the failure, so no bad
  // range lies ahead); once it reads, full requests again.
  f.image->resetcounts();
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 13, buf.data(), false, false, r), 0);
  EXPECT_EQ(r.handled, 1u);
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 14, buf.data(), false, false, r), 0);
  EXPECT_EQ(r.handled, 8u);
  EXPECT_EQ(f.image->calls(), 2u);
  EXPECT_EQ(0, std::memcmp(buf.data(), f.sector(14), 8 * 512));
}

TEST(DevService, AFailureWithoutItsPlaceIsNarrowedDown) {
  // Like a disk read directly: the failing request tells nothing; the sectors before the bad
  // one come back one at a time, the bad one is the failing sector, and the sectors the
  // request covered after it are read one at a time by the next requests.
  ScriptPolicy policy;
  Faulty f(64, {{devfault::eio, 12, 12}, {devfault::eio, 15, 15}});
  f.image->setpositionless(true);
  dev_iorequest& req = f.request(0);
  std::vector<uint8_t> buf(8 * 512, 0xCC);
  dev_serviceresult r;
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 10, buf.data(), false, false, r), 5);
  EXPECT_EQ(r.handled, 3u);
  EXPECT_EQ(r.good, 2u);
  EXPECT_EQ(0, std::memcmp(buf.data(), f.sector(10), 2 * 512));
  EXPECT_EQ(f.image->attempts(12), 2u);  // the request and the narrowing: its retry
  EXPECT_EQ(f.image->attempts(15), 1u);
  f.image->resetcounts();
  f.image->trace(true);
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 13, buf.data(), false, false, r), 5);
  EXPECT_EQ(r.handled, 3u);  // 13, 14 and the failing 15
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 16, buf.data(), false, false, r), 0);
  EXPECT_EQ(r.handled, 2u);  // 16 and 17, the rest of what the request covered
  EXPECT_EQ(_dev_stdservice(f.dev.get(), req, 8, 18, buf.data(), false, false, r), 0);
  EXPECT_EQ(r.handled, 8u);
  EXPECT_EQ(f.image->attempts(15), 1u);
  EXPECT_EQ(f.image->calls(), 6u);
  for (uint64_t s = 13; s < 26; s++) EXPECT_EQ(f.image->touched(s), 1u) << s;
}

// A read that nothing before it bears on is transferred before the service's steps; a saved
// result, a bad range or a narrowing under way leave the read to the steps, untouched.
TEST(DevService, OnlyAReadThatNothingBearsOnIsTransferredAtOnce) {
  struct Case {
    const char* state;
    bool singlepass;
    bool plain;
  } cases[] = {
      {"fresh", false, true},          {"saved", false, false},
      {"saved other member", false, true}, {"bad range", false, false},
      {"covered", false, false},       {"covered before", false, true},
      {"runs into covered", false, false}, {"one sector due", false, false},
      {"one sector due", true, true},  {"narrowing of another member", false, true},
  };
  for (const Case& c : cases) {
    ScriptPolicy policy;
    Faulty f(64, {});
    dev_iorequest& req = f.request(0);
    const std::string state = c.state;
    dev_narrowing& nw = f.dev->narrowing;
    if (state == "saved" || state == "saved other member") {
      f.dev->savedio.sectors = 4;
      f.dev->savedio.first = 40;
      f.dev->savedio.member = state == "saved" ? 0 : 1;
    } else if (state == "bad range") {
      f.io().badstart = 40;
      f.io().badend = 44;
    } else if (state == "covered" || state == "covered before" || state == "runs into covered") {
      nw.member = 0;
      nw.coveredfrom = state == "covered before" ? 2 : state == "runs into covered" ? 14 : 8;
      nw.coveredto = state == "covered before" ? 6 : 20;
    } else if (state == "one sector due") {
      nw.member = 0;
      nw.untilgood = 10;
    } else if (state == "narrowing of another member") {
      nw.member = 1;
      nw.coveredfrom = 8;
      nw.coveredto = 20;
      nw.untilgood = 10;
    }
    std::vector<uint8_t> buf(8 * 512, 0xCC);
    dev_transfer t;
    EXPECT_EQ(dev_plaintransfer(f.dev.get(), req, 8, 10, buf.data(), c.singlepass, t), c.plain)
        << c.state;
    EXPECT_EQ(f.image->calls(), c.plain ? 1u : 0u) << c.state;
    if (!c.plain) continue;
    EXPECT_EQ(t.status, kDevOk) << c.state;
    EXPECT_EQ(t.n, 8u) << c.state;
    EXPECT_EQ(0, std::memcmp(buf.data(), f.sector(10), buf.size())) << c.state;
    if (state == "one sector due") {
      EXPECT_EQ(nw.untilgood, UINT64_MAX);  // it read
    }
  }
}

// A long request that fails without telling where: it is read again in 32 KiB pieces, only
// the failing piece one sector at a time (up to the bad sector, then the rest of the piece), so
// the good runs come back in few requests; the bad sector is read by the request, its piece and
// alone, and every good sector comes back.
TEST(DevService, ALongFailureIsNarrowedDownInPieces) {
  ScriptPolicy policy;
  Faulty f(4096, {{devfault::eio, 1000, 1000}});
  f.image->setpositionless(true);
  std::vector<uint8_t> buf(f.data.size());
  for (uint64_t at = 0; at < buf.size(); at += 1 << 20)
    (void)_readdevi(f.dev.get(), buf.data() + at, 1 << 20, int64_t(at), nullptr, 0, 0);
  for (uint64_t s = 0; s < 4096; s++) {
    if (s == 1000) EXPECT_TRUE(filledwith(buf.data() + s * 512, 512, "BAD "));
    else EXPECT_EQ(0, std::memcmp(buf.data() + s * 512, f.sector(s), 512)) << s;
  }
  EXPECT_EQ(f.image->attempts(1000), 3u);
  // The device's 16 transfers of 128 KiB, the failed one [768, 1024) again in 4 pieces, the
  // failing piece [960, 1024) one sector at a time (a sector at a time from 768: 256 reads).
  EXPECT_EQ(f.image->calls(), 16u + 4u + 64u);
}

// A whole-device read in 1 MiB requests, as a copy does: every good sector comes back, every
// unreadable one is filled and never good, and no unreadable sector is read more often than
// once plus the retries where the device tells where a read failed; where it does not, the
// 32 KiB piece of the failed request that holds it reads it once more.
TEST(DevService, EachBadSectorIsReadAtMostOncePlusItsRetries) {
  const std::vector<devfault> faults = {
      {devfault::eio, 7, 7},       {devfault::eio, 1000, 1000}, {devfault::eio, 2047, 2048},
      {devfault::eio, 5000, 5099}, {devfault::eio, 6001, 6001}, {devfault::eio, 8191, 8191},
  };
  struct Case {
    bool positionless;
    uint32_t retries, seekretries;
    uint32_t most;  // reads of one bad sector at most
  } cases[] = {
      {false, 1, 1, 2}, {true, 1, 1, 3}, {false, 3, 3, 4}, {true, 3, 3, 5}, {true, 1, 0, 3},
  };
  for (const Case& c : cases) {
    ScriptPolicy policy;
    Faulty f(8192, faults);
    f.image->setpositionless(c.positionless);
    f.io().retries = c.retries;
    f.io().seekretries = c.seekretries;
    std::vector<uint8_t> buf(f.data.size());
    for (uint64_t at = 0; at < buf.size(); at += 1 << 20)
      (void)_readdevi(f.dev.get(), buf.data() + at, 1 << 20, int64_t(at), nullptr, 0, 0);
    uint32_t most = 0;
    for (uint64_t s = 0; s < 8192; s++) {
      const bool bad = std::any_of(faults.begin(), faults.end(),
                                   [&](const devfault& x) { return s >= x.first && s <= x.last; });
      if (bad) {
        most = std::max(most, f.image->attempts(s));
        EXPECT_TRUE(filledwith(buf.data() + s * 512, 512, "BAD ")) << s;
      } else {
        EXPECT_EQ(0, std::memcmp(buf.data() + s * 512, f.sector(s), 512)) << s;
      }
    }
    EXPECT_LE(most, c.most) << c.positionless << " " << c.retries;
    EXPECT_GE(most, 1u);
  }
}

// ---- Short transfers ----

TEST(DevService, AShortTransferIsNeverGoodData) {
  ScriptPolicy policy;
  Faulty f(64, {{devfault::shortread, 20, 20}});
  std::vector<uint8_t> buf(16 * 512, 0xCC);
  EXPECT_EQ(_readdev(f.dev.get(), 0, buf.data(), 16, buf.size(), nullptr, nullptr, 0, 0), -9);
  EXPECT_EQ(0, std::memcmp(buf.data(), f.sector(16), 4 * 512));
  EXPECT_TRUE(filledwith(buf.data() + 4 * 512, 512, "BAD "));
  EXPECT_EQ(0, std::memcmp(buf.data() + 5 * 512, f.sector(21), 11 * 512));
  EXPECT_EQ(f.image->attempts(20), 2u);  // retried like any failure

  Faulty g(64, {{devfault::shortread, 20, 20}});
  uint64_t done = 0, good = 0;
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_readdeviex(g.dev.get(), buf.data(), buf.size(), 16 * 512, &done, &good, 0, 0), 0);
  EXPECT_EQ(good, 4u * 512);
  std::fill(buf.begin(), buf.end(), 0xCC);
  EXPECT_EQ(_readdeviex(g.dev.get(), buf.data(), 512, 20 * 512, &done, &good, 0, 0), -9);
  EXPECT_EQ(good, 0u);
  EXPECT_EQ(buf[0], 0xCC);
}

// ---- A real faulty disk ----

// A disk with scattered bad sectors and a bad run (the FUSE fixture), read whole with the
// default settings, as a block device (a read-only loop device over the faulty file, read
// directly), as an image file (the faulty file itself) and as the flat extent of a VMDK
// descriptor (read by an image reader): every good sector comes back exactly, every bad one is
// filled and reported not good, and no bad sector is reached by more than three requests (the
// failed one, its piece, the sector alone).
TEST(DevServiceFuse, ALoopDeviceAndAnImageFileOverAFaultyFile) {
  test::ScratchDir dir;
  std::vector<uint8_t> data = test::randombytes(4096 * 512, 21);
  const std::vector<std::pair<uint64_t, uint64_t>> bad = {
      {100, 107}, {1000, 1000}, {2047, 2048}, {2500, 2563}, {3000, 3000}, {3003, 3003}, {4095, 4095}};
  std::string ranges;
  for (auto [a, b] : bad) ranges += (ranges.empty() ? "" : ",") + std::to_string(a) + "-" + std::to_string(b);
  test::BadBlockDevice disk(VORN_TEST_FIXTURES, dir.path(), data, ranges, true);
  if (disk.node().empty()) GTEST_SKIP() << disk.skipreason();
  auto isbad = [&](uint64_t s) {
    return std::any_of(bad.begin(), bad.end(), [&](auto r) { return s >= r.first && s <= r.second; });
  };
  std::vector<uint64_t> badlist;
  for (uint64_t s = 0; s < 4096; s++)
    if (isbad(s)) badlist.push_back(s);

  const std::string desc = dir.path() + "/disk.vmdk";
  {
    std::ofstream(desc) << "# Disk DescriptorFile\nRW 4096 FLAT \"" << disk.file() << "\" 0\n";
  }
  const struct {
    std::string path;
    devio_status failure;  // the status of a bad sector
  } sources[] = {{disk.node(), EIO}, {disk.file(), EIO}, {desc, kDevNoErrorInfo}};
  for (const auto& [source, failure] : sources) {
    SCOPED_TRACE(source);
    devcfg::devcfg_reset();
    ScriptPolicy policy;
    devinitparams params;
    std::u16string w = test::u16(source);
    ASSERT_TRUE(get_imagedevice_params(nullptr, params, w.c_str(), -1, -1));
    devhandle dev(open_device(&params, nullptr));
    close_device_initparams(params);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->geometry.lbasize, 4096u);
    disk.clearlog();
    std::vector<uint8_t> buf(data.size(), 0xCC);
    for (uint64_t at = 0; at < buf.size(); at += 1 << 20)
      EXPECT_EQ(_readdevi(dev.get(), buf.data() + at, 1 << 20, int64_t(at), nullptr, 0, 0), failure);
    for (uint64_t s = 0; s < 4096; s++) {
      const uint8_t* b = buf.data() + s * 512;
      if (isbad(s)) EXPECT_TRUE(filledwith(b, 512, "BAD ")) << s;
      else EXPECT_EQ(0, std::memcmp(b, data.data() + s * 512, 512)) << s;
    }
    auto [most, median] = test::maxmedian(disk.requestsper(badlist));
    // The failed request, its 32 KiB piece, the sector alone.
    EXPECT_LE(most, 3u) << "median " << median;
    // Sector by sector around the bad ones: good sectors are good, bad ones are not. (A good
    // sector right before a bad one may carry the failure's status from the cache, which keeps
    // the status of a read with the block that ends before the failing sector.)
    for (auto [a, b] : bad) {
      for (uint64_t s = a >= 2 ? a - 2 : 0; s <= std::min<uint64_t>(b + 2, 4095); s++) {
        uint64_t done = 0, good = 0;
        std::vector<uint8_t> one(512, 0xCC);
        devio_status st = _readdeviex(dev.get(), one.data(), 512, int64_t(s) * 512, &done, &good, 0, 0);
        if (isbad(s)) {
          EXPECT_EQ(st, failure) << s;
          EXPECT_EQ(good, 0u) << s;
        } else {
          EXPECT_TRUE(st == 0 || isbad(s + 1)) << s;
          EXPECT_EQ(good, 512u) << s;
          EXPECT_EQ(0, std::memcmp(one.data(), data.data() + s * 512, 512)) << s;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorn
