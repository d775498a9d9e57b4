// The sector cache: sizing, least-recently-used replacement, lookups and their status rules,
// the change stamp, pinning for owners with its limit, and reads through the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "devices/devcache.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/devio.h"
#include "devtest_support.h"

namespace vorn {
namespace {


// Sector s of a made-up device: 512 bytes of (s & 0xFF) ^ salt.
std::vector<uint8_t> sectors(uint64_t s, uint64_t n, uint8_t salt = 0) {
  std::vector<uint8_t> v(n * 512);
  for (uint64_t i = 0; i < n; i++) std::memset(v.data() + i * 512, int((s + i) & 0xFF) ^ salt, 512);
  return v;
}

// True when the cache holds sector s (any view, data needed).
bool holds(devcache& c, uint64_t s, bool lockheld = true) {
  uint64_t off, avail;
  bool refused;
  return devcache_getcacheblock(c, 1, lockheld, s, true, false, false, off, avail, 0, false,
                                refused) >= 0;
}

class DevCache : public ::testing::Test {
 protected:
  void SetUp() override { devcfg::devcfg_reset(); }
  void TearDown() override { devcfg::devcfg_reset(); }
};

TEST_F(DevCache, SizingFromTheConfiguration) {
  struct Case {
    uint32_t sectorsize;
    uint64_t cachesectors;
    int32_t buffers;
    uint32_t blocksectors, piecelimit;
  } cases[] = {
      {512, 32768, 4096, 8, 8},  // 16 MiB of 512-byte sectors
      {512, 1, 2, 8, 8},         // one sector still gets 2 buffers
      {512, 0, 0, 8, 8},         // off
      {4096, 4096, 4096, 1, 1},  {8192, 100, 100, 1, 1}, {128, 64, 2, 32, 16},
  };
  for (const Case& c : cases) {
    devcache cache;
    devcache_init(cache, c.sectorsize, c.cachesectors);
    EXPECT_EQ(cache.tempcount, c.buffers) << c.sectorsize << " " << c.cachesectors;
    EXPECT_EQ(cache.blocksectors, c.blocksectors);
    EXPECT_EQ(cache.piecelimit, c.piecelimit);
    EXPECT_EQ(cache.pinnedlimit, 209715200u / c.sectorsize);
  }
  devcache cache;
  devcache_init(cache, 512, 32768);
  devcache_settempsize(cache, 16);
  EXPECT_EQ(cache.tempcount, 4096);  // never lowered

  // "diskcache=": 0 or a power of two from 2,048; "diskmaxmodsize=": only lowered, >= 2,048.
  struct Line {
    const char* line;
    uint32_t diskcache, diskmaxmodsize;
  } lines[] = {{"diskcache=5000", 8192, 209715200},     {"diskcache=0", 0, 209715200},
               {"diskcache=16777216", 16777216, 209715200}, {"diskcache=1", 2048, 209715200},
               {"diskmaxmodsize=300000000", 16777216, 209715200},
               {"diskmaxmodsize=1000", 16777216, 2048}};
  for (const Line& l : lines) {
    if (std::strncmp(l.line, "diskmaxmodsize", 14) == 0) devcfg::diskcache = 16777216;
    else devcfg::devcfg_reset();
    ASSERT_TRUE(devcfg::devcfg_setline(l.line));
    EXPECT_EQ(devcfg::diskcache, l.diskcache) << l.line;
    EXPECT_EQ(devcfg::diskmaxmodsize, l.diskmaxmodsize) << l.line;
  }
  devcache small;
  devcache_init(small, 512, 64);
  EXPECT_EQ(small.pinnedlimit, 4u);
}

TEST_F(DevCache, LeastRecentlyUsedBuffersAreReplaced) {
  devcache c;
  devcache_init(c, 512, 16);  // 2 buffers of 8 sectors
  ASSERT_EQ(c.tempcount, 2);
  std::vector<uint8_t> a = sectors(0, 8), b = sectors(8, 8), d = sectors(16, 8);
  EXPECT_GE(devcache_addblock(c, 8, 0, 0, a.data(), 0, 0, 0), 0);
  EXPECT_GE(devcache_addblock(c, 8, 0, 8, b.data(), 0, 0, 0), 0);
  // Reading sectors 0 to 7 makes their buffer the most recent; the next insertion replaces the
  // other one, and every block in it goes.
  std::vector<uint8_t> out(512);
  uint64_t off, avail;
  bool refused;
  int32_t pos = devcache_getcacheblock(c, 8, true, 3, true, false, false, off, avail, 0, false, refused);
  ASSERT_GE(pos, 0);
  EXPECT_EQ(off, 3u);
  EXPECT_EQ(avail, 5u);
  EXPECT_EQ(devcache_getblock(c, pos, off * 512, 512, false, out.data()), 0);
  EXPECT_EQ(out[0], 3);
  EXPECT_GE(devcache_addblock(c, 8, 0, 16, d.data(), 0, 0, 0), 0);
  EXPECT_TRUE(holds(c, 0));
  EXPECT_FALSE(holds(c, 8));
  EXPECT_FALSE(holds(c, 15));
  EXPECT_TRUE(holds(c, 23));
  // A miss tells how far to read: up to the next usable block.
  pos = devcache_getcacheblock(c, 20, true, 8, true, false, false, off, avail, 0, false, refused);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(avail, 8u);
  pos = devcache_getcacheblock(c, 4, true, 30, true, false, false, off, avail, 0, false, refused);
  EXPECT_EQ(avail, 4u);
  EXPECT_EQ(devcache_getcacheblock(c, 0, true, 0, true, false, false, off, avail, 0, false, refused), -1);

  // With 4,096-byte sectors a buffer holds one sector.
  devcache big;
  devcache_init(big, 4096, 3);
  std::vector<uint8_t> three(3 * 4096, 7);
  devcache_addblock(big, 3, 0, 0, three.data(), 0, 0, 0);
  EXPECT_TRUE(holds(big, 0) && holds(big, 1) && holds(big, 2));
  devcache_addblock(big, 1, 0, 10, three.data(), 0, 0, 0);
  EXPECT_FALSE(holds(big, 0));
  EXPECT_TRUE(holds(big, 10));
}

TEST_F(DevCache, TheChangeStampMovesOnlyWithChangedData) {
  devcache c;
  devcache_init(c, 512, 64);
  std::vector<uint8_t> a = sectors(0, 8);
  devcache_addblock(c, 8, 0, 0, a.data(), 0, 0, 0);
  uint64_t stamp = c.stamp;
  devcache_addblock(c, 8, 0, 0, a.data(), 0, 0, 0);
  EXPECT_EQ(c.stamp, stamp);
  a[600] ^= 1;
  devcache_addblock(c, 8, 0, 0, a.data(), 0, 0, 0);
  EXPECT_GT(c.stamp, stamp);
  std::vector<uint8_t> out(512);
  uint64_t off, avail;
  bool refused;
  int32_t pos = devcache_getcacheblock(c, 1, true, 1, true, false, false, off, avail, 0, false, refused);
  devcache_getblock(c, pos, off * 512, 512, false, out.data());
  EXPECT_EQ(0, std::memcmp(out.data(), a.data() + 512, 512));
}

TEST_F(DevCache, StatusRules) {
  devcache c;
  devcache_init(c, 512, 64);
  std::vector<uint8_t> a = sectors(0, 8);
  // A read that stopped with status 5 right after sector 7.
  devcache_addblock(c, 8, 0, 0, a.data(), kBlkStopped, 5, 0);
  uint64_t off, avail;
  bool refused;
  // Without the device lock the last sector is not served; the rest is.
  EXPECT_EQ(devcache_getcacheblock(c, 8, false, 7, true, false, false, off, avail, 0, false, refused), -1);
  int32_t pos = devcache_getcacheblock(c, 8, false, 0, true, false, false, off, avail, 0, false, refused);
  ASSERT_GE(pos, 0);
  EXPECT_EQ(avail, 7u);
  EXPECT_EQ(devcache_getblock(c, pos, 0, 7 * 512, false, nullptr), 0);
  // The holder of the lock gets all of it, with the status at the last sector.
  pos = devcache_getcacheblock(c, 8, true, 0, true, false, false, off, avail, 0, false, refused);
  EXPECT_EQ(avail, 8u);
  EXPECT_EQ(devcache_getblock(c, pos, 0, 8 * 512, false, nullptr), 5);
  // Not accepting statuses: without the last sector; a status over the whole block: nothing.
  pos = devcache_getcacheblock(c, 8, true, 0, false, false, false, off, avail, 0, false, refused);
  EXPECT_EQ(avail, 7u);
  devcache_addblock(c, 8, 0, 16, a.data(), kBlkWholeStatus, 5, 0);
  EXPECT_EQ(devcache_getcacheblock(c, 8, true, 16, false, false, false, off, avail, 0, false, refused), -1);
}

TEST_F(DevCache, PinningByOwners) {
  devcache c;
  devcache_init(c, 512, 64);
  std::vector<uint8_t> a = sectors(0, 8);
  devcache_addblock(c, 8, 0, 0, a.data(), 0, 0, 0);
  // Pinning the middle of a temporary block leaves three blocks.
  uint64_t off, avail;
  bool refused;
  int32_t pos = devcache_getcacheblock(c, 2, true, 3, true, false, false, off, avail, 70000, true, refused);
  ASSERT_GE(pos, 0);
  EXPECT_FALSE(refused);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(avail, 2u);
  EXPECT_EQ(c.pool[size_t(pos)].owner, 70000u);
  EXPECT_EQ(c.pool[size_t(pos)].start, 3u);
  EXPECT_EQ(c.pinnedblocks, 1);
  EXPECT_EQ(c.pinnedsectors, 2u);
  EXPECT_EQ(c.lowowner, 70000u);
  EXPECT_EQ(c.index.size(), 3u);
  for (uint64_t s = 0; s < 8; s++) {
    std::vector<uint8_t> out(512);
    pos = devcache_getcacheblock(c, 1, true, s, true, false, false, off, avail, 0, false, refused);
    ASSERT_GE(pos, 0) << s;
    devcache_getblock(c, pos, off * 512, 512, false, out.data());
    EXPECT_EQ(out[0], s) << s;
  }
  // Pinned blocks are never evicted.
  devcache tiny;
  devcache_init(tiny, 512, 16);
  devcache_addblock(tiny, 4, 70000, 100, a.data(), 0, 0, 0);
  for (uint64_t s = 0; s < 64; s += 8) devcache_addblock(tiny, 8, 0, s, a.data(), 0, 0, 0);
  EXPECT_TRUE(holds(tiny, 100));
  EXPECT_FALSE(holds(tiny, 0));
  // Unpinning with keep data returns the data to the temporary buffers; without it, it goes.
  devcache_ownerunlock(c, 70000, 70000, true);
  EXPECT_EQ(c.pinnedblocks, 0);
  EXPECT_EQ(c.pinnedsectors, 0u);
  EXPECT_EQ(c.lowowner, 0u);
  EXPECT_TRUE(holds(c, 3) && holds(c, 4));
  devcache_ownerunlock(tiny, 0, 0xFFFFFFFF, false);
  EXPECT_FALSE(holds(tiny, 100));
  // Putting data with an owner pins it.
  EXPECT_GE(devcache_addblock(c, 4, 70001, 40, a.data(), 0, 0, 0), 0);
  EXPECT_EQ(c.pinnedsectors, 4u);
  devcache_clear(c);
  EXPECT_FALSE(holds(c, 40));
  EXPECT_FALSE(holds(c, 0));
  EXPECT_EQ(c.pinnedblocks, 0);
}

TEST_F(DevCache, ThePinnedLimitRefusesPinningButNotReading) {
  ASSERT_TRUE(devcfg::devcfg_setline("diskmaxmodsize=4096"));  // 8 sectors of 512 bytes
  devcache c;
  devcache_init(c, 512, 64);
  EXPECT_EQ(c.pinnedlimit, 8u);
  std::vector<uint8_t> a = sectors(0, 16);
  EXPECT_GE(devcache_addblock(c, 6, 70000, 0, a.data(), 0, 0, 0), 0);
  EXPECT_TRUE(devcache_canallocconstbuf(c, 2));
  EXPECT_FALSE(devcache_canallocconstbuf(c, 3));
  EXPECT_EQ(devcache_addblock(c, 4, 70001, 20, a.data(), 0, 0, 0), -1);
  // A temporary block that cannot be pinned is still found and read.
  devcache_addblock(c, 8, 0, 40, a.data(), 0, 0, 0);
  uint64_t off, avail;
  bool refused;
  int32_t pos = devcache_getcacheblock(c, 8, true, 40, true, false, false, off, avail, 70002, true, refused);
  EXPECT_TRUE(refused);
  ASSERT_GE(pos, 0);
  EXPECT_EQ(c.pool[size_t(pos)].owner, 0u);

  // Through the engine: reads with an owner still work; with 0x40000000 they say so.
  TFaultyImage* image = nullptr;
  devinitparams p = devfaulty_params(sectors(0, 256, 0x33), 512, {}, &image);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->cache.pinnedlimit, 8u);
  std::vector<uint8_t> buf(16 * 512);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, 0, 70000), 0);
  EXPECT_EQ(buf, sectors(0, 16, 0x33));
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 32 * 512, nullptr, kDioPinRefusedStatus, 70000),
            kDevPinRefused);
  EXPECT_EQ(buf, sectors(32, 16, 0x33));
  EXPECT_LE(dev->cache.pinnedsectors, 8u);
}

// Long reads that continue the read before them are a stream: only their last block stays,
// blocks already cached are refreshed; a long read elsewhere, a short one, or one with a status
// is kept whole.
TEST_F(DevCache, AStreamKeepsOnlyItsLastBlock) {
  devcache c;
  devcache_init(c, 512, 32768);
  auto put = [&](uint64_t start, uint64_t n, uint8_t salt, devio_status status = 0) {
    std::vector<uint8_t> d = sectors(start, n, salt);
    devcache_addblock(c, n, 0, start, d.data(), status ? kBlkStopped : 0, status, 0);
  };
  put(300, 1, 0x11);       // cached before the stream reaches it
  put(0, 128, 0);          // 64 KiB, the first of its kind: kept whole
  put(128, 128, 0);        // continues it: a stream
  put(256, 128, 0x22);     // still the stream, over the cached sector 300
  put(1000, 128, 0);       // elsewhere: kept whole
  put(1128, 8, 0);         // short
  put(1136, 128, 0, 5);    // continues, but stopped at a failure
  for (uint64_t s : {0u, 127u, 1000u, 1127u, 1128u, 1136u, 1200u}) EXPECT_TRUE(holds(c, s)) << s;
  // The stream keeps only the last block of its latest read.
  for (uint64_t s : {128u, 200u, 247u, 248u, 255u, 256u, 299u, 301u, 375u})
    EXPECT_FALSE(holds(c, s)) << s;
  for (uint64_t s : {376u, 383u}) EXPECT_TRUE(holds(c, s)) << s;
  uint64_t off, avail;
  bool refused;
  int32_t pos = devcache_getcacheblock(c, 1, true, 300, true, false, false, off, avail, 0, false, refused);
  ASSERT_GE(pos, 0);
  std::vector<uint8_t> got(512);
  devcache_getblock(c, pos, off * 512, 512, false, got.data());
  EXPECT_EQ(got, sectors(300, 1, 0x22));  // refreshed by the stream

  // A stream many times longer than the cache leaves what the cache held before.
  devcache small;
  devcache_init(small, 512, 64 * 8);  // 64 buffers of 8 sectors
  std::vector<uint8_t> one = sectors(90000, 1);
  devcache_addblock(small, 1, 0, 90000, one.data(), 0, 0, 0);
  std::vector<uint8_t> d = sectors(0, 128);
  for (uint64_t at = 0; at < 128 * 200; at += 128)
    devcache_addblock(small, 128, 0, at, d.data(), 0, 0, 0);
  EXPECT_TRUE(holds(small, 90000));
  EXPECT_TRUE(holds(small, 128 * 200 - 1));
  EXPECT_FALSE(holds(small, 128 * 199 - 1));

  // A stream goes on past a cached sector that a read took from the cache (a pending change),
  // also in pieces shorter than a stream's first read.
  devcache cut;
  devcache_init(cut, 512, 32768);
  auto putcut = [&](uint64_t start, uint64_t n) {
    std::vector<uint8_t> v = sectors(start, n);
    devcache_addblock(cut, n, 0, start, v.data(), 0, 0, 0);
  };
  putcut(5128, 1);    // held before the stream reaches it
  putcut(4872, 128);  // kept whole
  putcut(5000, 128);  // a stream
  putcut(5129, 100);  // after the held sector: the stream goes on
  putcut(5229, 20);   // and on
  for (uint64_t s : {4872u, 4999u, 5128u, 5241u, 5248u}) EXPECT_TRUE(holds(cut, s)) << s;
  for (uint64_t s : {5000u, 5127u, 5129u, 5220u, 5228u, 5229u, 5240u}) EXPECT_FALSE(holds(cut, s)) << s;
}

TEST_F(DevCache, ALookupRightAfterAStreamsBlockFindsWhatStartsThere) {
  // Right after the block a stream kept only a block that starts there can hold the next
  // sector: one cached there meanwhile (another reader's) is found, also when it is pinned.
  for (uint32_t owner : {0u, 7u}) {
    SCOPED_TRACE(owner);
    devcache c;
    devcache_init(c, 512, 32768);
    for (uint64_t at : {0u, 128u}) {
      std::vector<uint8_t> d = sectors(at, 128);
      devcache_addblock(c, 128, 0, at, d.data(), 0, 0, 0);
    }
    ASSERT_TRUE(c.streaming);
    ASSERT_TRUE(holds(c, 255));
    uint64_t off, avail, o2, n2;
    bool refused;
    EXPECT_EQ(devcache_getcacheblock(c, 128, true, 256, true, false, false, off, avail, 0, false,
                                     refused),
              -1);
    EXPECT_EQ(avail, 128u);
    std::vector<uint8_t> other = sectors(256, 4, 0x66);
    ASSERT_GE(devcache_addblockex(c, 4, owner, 256, owner != 0, other.data(), 0, 0, 0, o2, n2), 0);
    const int32_t pos = devcache_getcacheblock(c, 128, true, 256, true, false, false, off, avail,
                                               0, false, refused);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(avail, 4u);
    std::vector<uint8_t> got(4 * 512);
    devcache_getblock(c, pos, 0, got.size(), false, got.data());
    EXPECT_EQ(got, other);
    // Past the block cached there, the rest of the read is a gap.
    EXPECT_EQ(devcache_getcacheblock(c, 124, true, 260, true, false, false, off, avail, 0, false,
                                     refused),
              -1);
    EXPECT_EQ(avail, 124u);
  }
}

TEST_F(DevCache, APutAfterALookupSeesWhatWasCachedMeanwhile) {
  // A miss notes the sectors no block holds, so that the put of the read that follows needs no
  // second lookup; a block cached in between (another thread's read while the device was read)
  // must still be found: whatever the cache holds then is the latest data, in blocks that do
  // not overlap.
  // In a full cache every insertion takes over the least recently used buffer's block.
  struct Case {
    uint64_t other, n;  // the block cached in between
    bool stream;        // the read is part of a stream (only its last block stays)
    bool full;          // the cache is full of other blocks
  } cases[] = {{100, 8, false, false}, {104, 8, false, false}, {120, 4, false, false},
               {96, 8, false, false},  {123, 1, false, false}, {260, 8, true, false},
               {380, 4, true, false},  {252, 8, true, false},  {100, 8, false, true},
               {104, 8, false, true},  {96, 8, false, true},   {380, 4, true, true},
               {252, 8, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.other << "+" << k.n << (k.stream ? " stream" : "")
                                    << (k.full ? " full" : ""));
    devcache c;
    devcache_init(c, 512, k.full ? 64 : 32768);
    if (k.full) {
      for (uint64_t at = 50000; at < 50000 + 64; at += 8) {
        std::vector<uint8_t> d = sectors(at, 8, 0x77);
        devcache_addblock(c, 8, 0, at, d.data(), 0, 0, 0);
      }
      ASSERT_EQ(c.inuse, c.tempcount);
    }
    const uint64_t start = k.stream ? 256 : 100, count = k.stream ? 128 : 24;
    if (k.stream) {
      for (uint64_t at : {0u, 128u}) {
        std::vector<uint8_t> d = sectors(at, 128);
        devcache_addblock(c, 128, 0, at, d.data(), 0, 0, 0);
      }
    }
    uint64_t off, avail, o2, n2;
    bool refused;
    ASSERT_EQ(devcache_getcacheblock(c, count, true, start, true, false, false, off, avail, 0,
                                     false, refused),
              -1);
    ASSERT_EQ(avail, count);
    std::vector<uint8_t> other = sectors(k.other, k.n, 0x55);
    ASSERT_GE(devcache_addblockex(c, k.n, 0, k.other, false, other.data(), 0, 0, 0, o2, n2), 0);
    std::vector<uint8_t> mine = sectors(start, count);
    devcache_addblock(c, count, 0, start, mine.data(), 0, 0, 0);
    EXPECT_EQ(k.stream, c.streaming);
    // No two blocks overlap.
    std::map<uint64_t, uint64_t> blocks;
    c.index.each([&](const cacheindex::entry& e) {
      const cacheblock& b = c.pool[size_t(e.pos)];
      if (b.count) blocks[b.start] = b.count;
    });
    uint64_t end = 0;
    for (const auto& [s, n] : blocks) {
      EXPECT_GE(s, end) << "block at " << s << " overlaps the one before";
      end = s + n;
    }
    // Every sector held shows the latest data put there.
    for (uint64_t sec = std::min(start, k.other); sec < std::max(start + count, k.other + k.n); sec++) {
      if (!holds(c, sec)) continue;
      const int32_t pos = devcache_getcacheblock(c, 1, true, sec, true, false, false, off, avail,
                                                 0, false, refused);
      std::vector<uint8_t> got(512);
      devcache_getblock(c, pos, off * 512, 512, false, got.data());
      const bool mineheld = sec >= start && sec < start + count;
      EXPECT_EQ(got, sectors(sec, 1, mineheld ? 0 : 0x55)) << "sector " << sec;
    }
    // The read's own sectors are held (a stream only its last block).
    for (uint64_t sec = k.stream ? start + count - 8 : start; sec < start + count; sec++)
      EXPECT_TRUE(holds(c, sec)) << sec;
    // The blocks that were taken over are gone; those left still hold their own data.
    if (k.full) {
      int kept = 0;
      for (uint64_t sec = 50000; sec < 50000 + 64; sec++) {
        if (!holds(c, sec)) continue;
        kept++;
        const int32_t pos = devcache_getcacheblock(c, 1, true, sec, true, false, false, off,
                                                   avail, 0, false, refused);
        std::vector<uint8_t> got(512);
        devcache_getblock(c, pos, off * 512, 512, false, got.data());
        EXPECT_EQ(got, sectors(sec, 1, 0x77)) << "sector " << sec;
      }
      EXPECT_LT(kept, 64);
      EXPECT_EQ(c.index.size() + c.freelist.size(), c.pool.size());
    }
  }
}

TEST_F(DevCache, ReadsOfTheBuffersSizeStayOutOfTheCache) {
  // The chunk that `dev_readbufsize` offers is a long read: it does not go into the cache.
  const uint64_t n = 8192;
  TFaultyImage* image = nullptr;
  devinitparams p = devfaulty_params(sectors(0, n, 0x3C), 512, {}, &image);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  const uint64_t chunk = dev_readbufsize(dev.get(), 512);
  ASSERT_EQ(chunk, uint64_t(dev->dblbuf.capacity - 1) * 512);
  ASSERT_LT(chunk / 512 + 64, n);
  std::vector<uint8_t> buf(chunk);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), chunk, 64 * 512, nullptr, 0, 0), 0);
  EXPECT_EQ(buf, sectors(64, chunk / 512, 0x3C));
  EXPECT_FALSE(holds(dev->cache, 64));
  EXPECT_FALSE(holds(dev->cache, 64 + chunk / 512 - 1));
  // One sector less is an ordinary read and is cached.
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), chunk - 512, 64 * 512, nullptr, 0, 0), 0);
  EXPECT_TRUE(holds(dev->cache, 64));
}

TEST_F(DevCache, TheEngineReadsThroughTheCache) {
  TFaultyImage* image = nullptr;
  devinitparams p = devfaulty_params(sectors(0, 256, 0x5C), 512, {{devfault::eio, 100, 100}}, &image);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> buf(64 * 512);
  EXPECT_EQ(_readdevi(dev.get(), buf.data(), buf.size(), 0, nullptr, 0, 0), 0);
  uint64_t calls = image->calls();
  uint32_t change = dev->cachechange;
  EXPECT_NE(change, 0u);
  // The same sectors again: no device read, the stamp stays.
  std::vector<uint8_t> again(64 * 512);
  EXPECT_EQ(_readdevi(dev.get(), again.data(), again.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(image->calls(), calls);
  EXPECT_EQ(again, buf);
  EXPECT_EQ(dev->cachechange, change);
  // Bypassing the cache is served by the double buffer, which still holds the sectors;
  // resetting it as well reads the device.
  EXPECT_EQ(_readdevi(dev.get(), again.data(), 512, 0, nullptr, kDioBypassCache, 0), 0);
  EXPECT_EQ(image->calls(), calls);
  EXPECT_EQ(_readdevi(dev.get(), again.data(), 512, 0, nullptr, kDioBypassCache | kDioResetBuffer, 0), 0);
  EXPECT_EQ(image->calls(), calls + 1);
  // Only the gap between cached blocks is read.
  std::vector<uint8_t> mid(8 * 512);
  EXPECT_EQ(_readdevi(dev.get(), mid.data(), mid.size(), 80 * 512, nullptr, 0, 0), 0);
  image->resetcounts();
  std::vector<uint8_t> wide(96 * 512);
  EXPECT_EQ(_readdevi(dev.get(), wide.data(), wide.size(), 0, nullptr, 0, 0), 0);
  EXPECT_EQ(image->sectorsasked(), 24u);  // 64 .. 79 and 88 .. 95
  EXPECT_EQ(wide, sectors(0, 96, 0x5C));
  // A write updates the cached sectors.
  std::vector<uint8_t> w(512, 0xA5);
  EXPECT_EQ(_writedevi(dev.get(), w.data(), 512, 10 * 512, 0, 0), 0);
  image->resetcounts();
  EXPECT_EQ(_readdevi(dev.get(), mid.data(), 512, 10 * 512, nullptr, 0, 0), 0);
  EXPECT_EQ(image->calls(), 0u);
  EXPECT_EQ(mid[0], 0xA5);

  // A read that stopped at a bad sector: its status goes with the block before it, whose last
  // sector is read again by a thread that does not hold the device lock.
  std::vector<uint8_t> bad(16 * 512);
  EXPECT_EQ(_readdevi(dev.get(), bad.data(), bad.size(), 96 * 512, nullptr, kDioErrorsBack, 0), 5);
  image->resetcounts();
  EXPECT_EQ(_readdevi(dev.get(), bad.data(), 512, 96 * 512, nullptr, 0, 0), 0);
  EXPECT_EQ(image->calls(), 0u);
  EXPECT_EQ(_readdevi(dev.get(), bad.data(), 512, 99 * 512, nullptr, 0, 0), 0);
  EXPECT_EQ(image->calls(), 1u);
}

// Reads as the engine makes them (a lookup, then the put of what it missed), short ones,
// streams and reads that go on from inside a kept block, for 512-, 520- and 4,096-byte sectors
// and a cache small enough to evict all the time: every sector served is the device's.
TEST_F(DevCache, EveryServedSectorIsTheDevicesUnderEviction) {
  for (uint32_t ss : {512u, 520u, 4096u}) {
    SCOPED_TRACE(ss);
    auto content = [ss](uint64_t s, uint64_t n) {
      std::vector<uint8_t> v(n * ss);
      for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t((s + i / ss) * 7 + i % ss);
      return v;
    };
    devcache c;
    devcache_init(c, ss, 12 * (4096 / ss));
    std::mt19937_64 rng(ss);
    uint64_t next = 0;
    for (int op = 0; op < 8000; op++) {
      const uint64_t bs = c.blocksectors;
      uint64_t start = rng() % 4 ? rng() % 600 : next;
      uint64_t count;
      switch (rng() % 4) {
        case 0: count = 1; break;
        case 1: count = bs; break;
        case 2: count = 1 + rng() % (3 * bs); break;
        default: count = kCacheStreamBytes / ss + rng() % 3; break;
      }
      const uint64_t end = start + count;
      for (uint64_t s = start; s < end;) {
        uint64_t off, avail;
        bool refused;
        const int32_t pos = devcache_getcacheblock(c, end - s, false, s, false, false, false, off,
                                                   avail, 0, false, refused);
        ASSERT_GT(avail, 0u) << op;
        ASSERT_LE(avail, end - s);
        if (pos >= 0) {
          std::vector<uint8_t> got(avail * ss);
          devcache_getblock(c, pos, off * ss, got.size(), false, got.data());
          ASSERT_EQ(got, content(s, avail)) << "op " << op << " sector " << s;
        } else {
          const std::vector<uint8_t> data = content(s, avail);
          devcache_addblock(c, avail, 0, s, data.data(), 0, 0, 0);
        }
        s += avail;
      }
      next = end;
    }
  }
}

TEST(DevCacheMemory, LargeMappingsAreWholeAlignedHugePages) {
  for (size_t bytes : {size_t(1), cachemem::kMapFrom, cachemem::kHugePage, cachemem::kHugePage + 1,
                       size_t(5) << 20}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<uint8_t*>(cachemem::maplarge(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % cachemem::kHugePage, 0u);
    // Zeroed and writable up to the end of the last huge page.
    const size_t whole = (bytes + cachemem::kHugePage - 1) / cachemem::kHugePage * cachemem::kHugePage;
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[whole - 1], 0);
    p[0] = p[whole - 1] = 0x5A;
    cachemem::unmaplarge(p, bytes);
  }
  EXPECT_EQ(cachemem::maplarge(0), nullptr);
  EXPECT_EQ(cachemem::maplarge(SIZE_MAX), nullptr);
  // The tables' allocator hands out and takes back either kind.
  cachemem::allocator<uint64_t> a;
  for (size_t n : {size_t(4), cachemem::kMapFrom / 8 + 1}) {
    uint64_t* q = a.allocate(n);
    q[0] = q[n - 1] = 1;
    a.deallocate(q, n);
  }
}

// The index's window slots are one cache line each (alignas(64)): the tables' allocator must
// hand out memory aligned for its element type from the heap as well as from a mapping.
TEST(DevCacheMemory, TheAllocatorHonoursTheElementsAlignment) {
  struct alignas(64) line {
    uint64_t key = 0;
    uint8_t rest[56] = {};
  };
  cachemem::allocator<line> a;
  std::vector<std::pair<line*, size_t>> held;  // kept, so that the heap hands out new places
  for (int round = 0; round < 16; round++)
    for (size_t n : {size_t(1), size_t(2), size_t(3), size_t(64), cachemem::kMapFrom / 64 + 1}) {
      line* q = a.allocate(n);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignof(line), 0u) << n << " elements";
      held.emplace_back(q, n);
    }
  for (auto [q, n] : held) a.deallocate(q, n);
}

// The start index against an ordered map of the same blocks: short blocks around window and
// region edges, blocks longer than a window, windows that overflow their slot, removals, and
// blocks that shrink in place (a split keeps the start), for 512- and 4,096-byte sectors.
TEST(DevCacheIndex, AgreesWithAnOrderedMap) {
  // Temporary blocks are never longer than a window: with only those, the region table alone
  // answers most misses (vacant).
  for (auto [blocksectors, withlong] : {std::pair{8u, true}, {1u, true}, {8u, false}}) {
    SCOPED_TRACE(testing::Message() << blocksectors << (withlong ? " with long blocks" : ""));
    std::mt19937_64 rng(blocksectors + withlong);
    cacheindex index(blocksectors);
    std::map<uint64_t, std::pair<uint64_t, int32_t>> model;  // start -> count, pos
    auto overlaps = [&](uint64_t start, uint64_t count) {
      auto it = model.lower_bound(start);
      if (it != model.end() && it->first < start + count) return true;
      return it != model.begin() && std::prev(it)->first + std::prev(it)->second.first > start;
    };
    auto holding = [&](uint64_t s) -> int32_t {
      auto it = model.upper_bound(s);
      if (it == model.begin()) return -1;
      --it;
      return it->first + it->second.first > s ? it->second.second : -1;
    };
    const uint64_t lengths[] = {1, 2, 7, 8, 9, 31, 32, 33, 100, 5000};
    int32_t nextpos = 0;
    int vacants = 0;
    for (int step = 0; step < 20000; step++) {
      const uint64_t around = (rng() % 3) * 4096 + rng() % 300;  // near region edges
      const uint64_t s = rng() % 4 == 0 ? rng() % 100000 : around;
      switch (rng() % 6) {
        case 0:
        case 1: {
          const uint64_t count = lengths[rng() % (withlong ? std::size(lengths) : 5)];
          if (overlaps(s, count)) break;
          model[s] = {count, nextpos};
          index.insert(s, nextpos++, count);
          break;
        }
        case 2: {
          auto it = model.lower_bound(s);
          if (it == model.end()) break;
          index.erase(it->first, it->second.second);
          model.erase(it);
          break;
        }
        case 4: {  // a block moves near its place, often within its window
          auto it = model.lower_bound(s);
          if (it == model.end()) break;
          const uint64_t from = it->first, count = it->second.first;
          const int32_t pos = it->second.second;
          const uint64_t to = from + rng() % 48 - std::min<uint64_t>(from, 24);
          model.erase(it);
          if (overlaps(to, count)) {
            model[from] = {count, pos};
            break;
          }
          model[to] = {count, pos};
          const uint64_t gen = index.generation();
          index.move(from, to, pos, count);
          ASSERT_GT(index.generation(), gen);
          break;
        }
        case 3: {  // a block keeps its start and shrinks
          auto it = model.lower_bound(s);
          if (it == model.end() || it->second.first == 1) break;
          it->second.first = 1 + rng() % (it->second.first - 1);
          index.insert(it->first, it->second.second, it->second.first);
          break;
        }
        default: {
          cacheindex::entry e;
          int32_t got = -1;
          if (index.atorbefore(s, e)) {
            auto it = model.find(e.start);
            ASSERT_NE(it, model.end());
            if (e.start + it->second.first > s) got = e.pos;
          }
          ASSERT_EQ(got, holding(s)) << s;
          // Vacant only where no block holds s and none starts within the range.
          const uint64_t near = s + 1 + rng() % 40;
          if (index.vacant(s, near)) {
            vacants++;
            ASSERT_EQ(holding(s), -1) << s;
            auto it = model.upper_bound(s);
            ASSERT_TRUE(it == model.end() || it->first >= near) << s;
          }
          // The entries after s in order, every second one refused.
          const uint64_t end = s + 1 + rng() % 20000;
          std::vector<int32_t> want, seen;
          for (auto it = model.upper_bound(s); it != model.end() && it->first < end; ++it)
            want.push_back(it->second.second);
          int k = 0;
          int32_t stop = index.after(s, end, [&](const cacheindex::entry& x) {
            seen.push_back(x.pos);
            return ++k == 3;
          });
          want.resize(std::min<size_t>(want.size(), 3));
          ASSERT_EQ(seen, want) << s;
          ASSERT_EQ(stop, want.size() == 3 ? want[2] : -1);
        }
      }
      ASSERT_EQ(index.size(), model.size());
    }
    size_t visited = 0;
    index.each([&](const cacheindex::entry& e) {
      visited++;
      EXPECT_EQ(model.at(e.start).second, e.pos);
    });
    EXPECT_EQ(visited, model.size());
    if (!withlong) {
      EXPECT_GT(vacants, 100);
    }
  }
}

}  // namespace
}  // namespace vorn
