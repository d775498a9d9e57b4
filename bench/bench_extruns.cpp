// Building the run list of a file: an extent tree of 10,000 and of 100,000 one-block extents
// (4 KiB blocks, depth 2), and a 1 KiB block map of 100,000 and of 1,000,000 blocks reaching the
// triple-indirect slot, read from an in-memory device. Ten times the extents or blocks may cost
// at most twelve times the time: the counter "per_item_ns" of the two sizes shows it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "foundation/bytes.h"
#include "unixfs/extfsdrv_runs.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

struct Tree {
  std::vector<uint8_t> disk, inode;
  uint32_t bs = 0;
  device* dev = nullptr;
  ~Tree() {
    if (dev) {
      close_device_defvolume(dev);
      (void)_close_device(dev);
    }
  }
  void open() {
    devinitparams p = devfaulty_params(disk, 512, {}, nullptr);
    dev = open_device(&p, nullptr);
    close_device_initparams(p);
  }
};

void header(std::span<uint8_t> b, uint16_t entries, uint16_t max, uint16_t depth) {
  bytes::putle16(b, 0, kExtExtentMagic);
  bytes::putle16(b, 2, entries);
  bytes::putle16(b, 4, max);
  bytes::putle16(b, 6, depth);
}

// n one-block extents at every other disk block (nothing merges), in leaves of 340 under index
// nodes of 340 under the root.
std::unique_ptr<Tree> extenttree(uint32_t n) {
  auto t = std::make_unique<Tree>();
  t->bs = 4096;
  const uint32_t leaves = (n + 339) / 340, nodes = (leaves + 339) / 340;
  t->disk.assign(size_t(1 + nodes + leaves) * 4096, 0);
  auto block = [&](uint32_t b) { return std::span<uint8_t>(t->disk).subspan(size_t(b) * 4096, 4096); };
  t->inode.assign(256, 0);
  bytes::putle16(t->inode, kExtInMode, 0x81A4);
  bytes::putle32(t->inode, kExtInFlags, kExtFlExtents | kExtFlHugeFile);
  bytes::putle32(t->inode, kExtInBlocksLo, n + nodes + leaves);
  bytes::putle32(t->inode, kExtInSizeLo, 0xFFFFFFFF);
  std::span<uint8_t> root(t->inode.data() + kExtInBlock, kExtBlockMapSize);
  header(root, uint16_t(nodes), 4, 2);
  for (uint32_t k = 0; k < nodes; k++) {
    const uint32_t nb = 1 + k;
    bytes::putle32(root, 12 * (k + 1), k * 340 * 340 * 2);
    bytes::putle32(root, 12 * (k + 1) + 4, nb);
    const uint32_t first = k * 340, count = std::min(340u, leaves - first);
    header(block(nb), uint16_t(count), 340, 1);
    for (uint32_t j = 0; j < count; j++) {
      const uint32_t lb = 1 + nodes + first + j;
      bytes::putle32(block(nb), 12 * (j + 1), (first + j) * 340 * 2);
      bytes::putle32(block(nb), 12 * (j + 1) + 4, lb);
      const uint32_t e0 = (first + j) * 340, ecount = std::min(340u, n - e0);
      header(block(lb), uint16_t(ecount), 340, 0);
      for (uint32_t e = 0; e < ecount; e++) {
        const size_t at = 12 * (e + 1);
        bytes::putle32(block(lb), at, (e0 + e) * 2);
        bytes::putle16(block(lb), at + 4, 1);
        bytes::putle32(block(lb), at + 8, 1000000 + (e0 + e) * 2);
      }
    }
  }
  t->open();
  return t;
}

// A 1 KiB block map of n data blocks at every other disk block, its indirect blocks on the
// device in the order they are met.
std::unique_ptr<Tree> blockmap(uint32_t n) {
  auto t = std::make_unique<Tree>();
  t->bs = 1024;
  const uint32_t b = 256;
  std::vector<std::vector<uint32_t>> blocks(2);  // blocks 0 and 1 (the superblock) unused
  auto newblock = [&]() {
    blocks.emplace_back(b, 0);
    return uint32_t(blocks.size() - 1);
  };
  t->inode.assign(256, 0);
  bytes::putle16(t->inode, kExtInMode, 0x81A4);
  bytes::putle32(t->inode, kExtInSizeLo, uint32_t(uint64_t(n) * 1024));
  bytes::putle32(t->inode, kExtInSizeHi, uint32_t((uint64_t(n) * 1024) >> 32));
  uint32_t next = 0;
  auto data = [&]() { return 4000000 + 2 * next++; };
  for (uint32_t i = 0; i < 12 && next < n; i++)
    bytes::putle32(t->inode, kExtInBlock + 4 * i, data());
  // fill(level) makes an indirect block of that level filled while data is left.
  std::function<uint32_t(int)> fill = [&](int level) {
    const uint32_t me = newblock();
    for (uint32_t i = 0; i < b && next < n; i++) {
      const uint32_t v = level == 0 ? data() : fill(level - 1);
      blocks[me][i] = v;
    }
    return me;
  };
  for (int level = 0; level < 3 && next < n; level++)
    bytes::putle32(t->inode, kExtInBlock + 4 * (12 + level), fill(level));
  t->disk.assign(blocks.size() * 1024, 0);
  for (size_t k = 2; k < blocks.size(); k++)
    for (uint32_t i = 0; i < b; i++) bytes::putle32(t->disk, k * 1024 + 4 * i, blocks[k][i]);
  t->open();
  return t;
}

std::map<std::pair<int, int>, double>& pertimes() {
  static std::map<std::pair<int, int>, double> m;
  return m;
}

void run(benchmark::State& state, Tree& t, uint32_t items, int kind) {
  clust_io io;
  clust_io_setdefaults(io);
  io.dev = t.dev;
  io.clustersize = t.bs;
  io.clustercount = int64_t(1) << 32;
  extfs_initparams p{};
  p.blocksize = t.bs;
  runs r{};
  bool bad = false;
  // One build first, untimed: it fills the device cache and the run array's pages, which every
  // later build finds in place.
  extfs_process_runs_ex(io, p, r, t.inode, kLeOk, 0, 0, 0, bad);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!extfs_process_runs_ex(io, p, r, t.inode, kLeOk, 0, 0, 0, bad) || bad ||
        r.count != int32_t(items))
      return state.SkipWithError("the run list is not what was built");
  }
  runs_clear(r);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                        .count() / double(state.iterations()) / items;
  state.counters["per_item_ns"] = ns;
  auto& m = pertimes();
  m[{kind, int(items)}] = ns;
  auto small = m.find({kind, int(items / 10)});
  if (small != m.end()) state.counters["x10_cost"] = 10 * ns / small->second;
}

void BM_extenttree(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  auto t = extenttree(n);
  run(state, *t, n, 0);
}

void BM_blockmap(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  auto t = blockmap(n);
  run(state, *t, n, 1);
}

BENCHMARK(BM_extenttree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_blockmap)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
