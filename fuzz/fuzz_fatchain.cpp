// FAT chains and cluster reads on small arbitrary volumes: the image comes from the input's
// records, its parameters from its boot sector changed by the input's header (fuzz_fat_support.h).
// From clusters spread over the volume: every run-following mode, the run lists of live and
// deleted objects (and contiguous exFAT ones), and a read of every cluster they list, up to a
// budget of clusters per input.
#include <cstdint>
#include <vector>

#include "fuzz_fat_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::fatvolume f = fuzz::openfat(data, size);
  if (!f.vol) return 0;
  _tfat_volume& v = *f.vol;
  std::vector<int64_t> starts = {0, 1, 2, 3, 4, 5, v.rootcluster, v.highest, v.highest + 1};
  for (int k = 1; k <= 8; k++) starts.push_back(v.highest / 9 * k);
  const uint32_t modes[] = {kChainAuto, kChainFollow, kChainFree, kChainAllocated, kChainBad,
                            kChainAllocatedNoBad};
  std::vector<uint8_t> buf(v.clustersize);
  int64_t budget = 256;  // clusters read per input
  for (int64_t start : starts) {
    for (uint32_t mode : modes) {
      int64_t c = start;
      const int64_t n = v.__fat_nextclusters(c, f.mode >> 4, true, mode);
      if (n < 0) __builtin_trap();
    }
    for (int variant = 0; variant < 3; variant++) {
      fat_fileobj o;
      o.cluster = uint32_t(start);
      o.isdir = variant == 2;
      const int64_t length = int64_t(f.mode) * 1000;
      o.entry.setsizes(uint64_t(length), uint64_t(length));
      if (!v.fat_process_runsEx(start, variant == 1 && v.isexfat(), 0, 0, o.runlist, variant != 1,
                                o.isdir ? 0 : length))
        continue;
      const int64_t clusters = runs_len(o.runlist);
      if (clusters < 0) __builtin_trap();
      for (int64_t k = 0; k < clusters && budget > 0; k++, budget--) {
        uint32_t done = 0;
        v.read_disk_data(&o, v.clustersize, k * int64_t(v.clustersize), buf.data(), kRwRawAccess,
                         done, 0);
        if (done > v.clustersize) __builtin_trap();
      }
    }
  }
  return 0;
}
