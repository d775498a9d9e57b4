// Run lists built from arbitrary run records (as a file system's runlist decoder would hand
// them over), every lookup on them, and run-based reads through them with the device detached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "volumes/runsio.h"

namespace {

constexpr size_t kRecord = 26;  // op, kind, position, cluster, length

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  std::span<const uint8_t> in(data, size);
  runs r;
  for (size_t off = 0; off + kRecord <= size && off < 300 * kRecord; off += kRecord) {
    uint8_t op = in[off];
    logerror kind = in[off + 1] % 3 == 0 ? 0 : in[off + 1] % 3 == 1 ? kLeReadError : kLeNoData;
    int64_t position = int64_t(bytes::le64(in, off + 2));
    int64_t cluster = int64_t(bytes::le64(in, off + 10));
    int64_t length = int64_t(bytes::le64(in, off + 18));
    if (op & 0x80) length &= 0xFFFF;  // mostly plausible lengths, sometimes hostile ones
    if (op & 0x40) position &= 0xFFFFF;
    switch (op % 3) {
      case 0: runs_append(r, kind, cluster, length); break;
      case 1: runs_addrun(r, op & 0x8, kind, position, cluster, length); break;
      default: runs_insert(r, int32_t(op >> 2), kind, position, cluster, length); break;
    }
  }
  int64_t total = runs_len(r);
  for (int32_t i = -1; i <= r.count; i++) {
    logerror kind;
    int64_t length, gap, cluster, left;
    runs_getrun(r, i, kind, length, gap, cluster);
    if (i >= 0 && i < r.count) {
      int64_t p = r.items[i].position;
      runs_getclusrun(r, cluster, p, gap, left, kind);
      runs_getclus(r, p - 1);
      int64_t distance, start, runlength;
      run_clusnextrun(r, true, distance, r.items[i].cluster, start, runlength);
    }
  }
  int64_t probe = size >= 8 ? int64_t(bytes::le64(in, 0)) : 0;
  runs_getclus(r, probe);
  runs_getclus(r, total);
  run_clusnum(r, probe);
  runs copy;
  runs_copy(copy, r);
  runs_clear(copy);

  // Reads through the runs with the device detached: the transfer callback counts and fills.
  clust_io io;
  io.clustersize = size ? 1u << (data[size - 1] % 13) : 512;
  io.holeszero = size > 1 && (data[size - 2] & 1);
  io.getput = getput_clusters_falseproc;
  io.runslen = runs_len_proc;
  io.getclusrun = runs_getclusrun_proc;
  io.getrun = runs_getrun_proc;
  std::vector<uint8_t> buffer(4096);
  const int64_t half = total / 2;
  const int64_t middle = half > INT64_MAX / io.clustersize ? INT64_MAX - 4096 : half * io.clustersize;
  for (int64_t pos : {int64_t(0), probe % 100000, middle, int64_t(-5000)}) {
    for (uint32_t flags : {0u, kRwStopAtError, kRwStopAfterData | kRwZerosPastEnd}) {
      devio_request req{buffer.data(), uint32_t(buffer.size()), flags, 0, kRwRead};
      readwrite_runs(io, &r, req, pos);
      if (req.count > buffer.size() || req.buffer > buffer.data() + buffer.size()) __builtin_trap();
    }
  }
  runs_clear(r);
  return 0;
}
