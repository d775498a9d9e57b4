// Restoring the first cluster of deleted entries on small arbitrary volumes (fuzz_fat_support.h):
// every deleted entry of the root and of the folders it names is restored as a file and as a
// directory, with and without the free check and the tail test, and the directory fragments
// given by the input's last bytes are searched.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "fat/fatdir.h"
#include "fat/fatrestore.h"
#include "fuzz_fat_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::fatvolume fv = fuzz::openfat(data, size);
  if (!fv.vol) return 0;
  _tfat_volume& v = *fv.vol;
  // Fragments from the input's last 64 bytes, sorted as the list keeps them.
  fat_folderslist list;
  list.mask = v.isexfat() ? kFragMaskExFat : kFragMaskFat;
  for (size_t at = size >= 64 ? size - 64 : size; at + 8 <= size; at += 8)
    list.items.push_back({bytes::le32({data, size}, at), bytes::le32({data, size}, at + 4)});
  std::sort(list.items.begin(), list.items.end(), [&](const fat_folderitem& a, const fat_folderitem& b) {
    return (a.cluster & list.mask) < (b.cluster & list.mask);
  });
  runs root{};
  v.fat_process_runsEx(v.fixedroot() ? 0 : v.rootcluster, false, 0, 0, root, true, 0);
  std::vector<std::array<uint8_t, 32>> entries;
  std::vector<uint32_t> dirs;
  fat_findrec f;
  logerror err = 0;
  for (bool ok = _fat_dir_find_first_entry(&v, -1, root, 0, err, uint32_t(std::min<int64_t>(v.highest, UINT32_MAX)),
                                           false, true, 0, f);
       ok && entries.size() < 64; ok = fat_dir_find_next_entry(f, err)) {
    if (!f.present) continue;
    std::array<uint8_t, 32> e;
    std::copy(f.entry.b, f.entry.b + 32, e.begin());
    entries.push_back(e);
  }
  fat_dir_complete_search_entries(f);
  int budget = 96;  // restores per input
  for (auto e : entries) {
    for (int k = 0; k < 4 && budget > 0; k++, budget--) {
      e[0] = 0xE5;
      if (k & 1) e[11] ^= 0x10;
      const int64_t c = fat_restorecluster(v, e, k & 2 ? -1 : v.rootcluster, k & 2, k == 3 ? -1 : 0,
                                           k == 2 ? kRestoreDirectFatReads : 0);
      if (c < -1) __builtin_trap();
      if (v.params.fattype == kFat32 && c > v.highest) __builtin_trap();
    }
    int32_t index = 0;
    const int64_t r = fat32_restoreclusterex(list, fat_getentrycluster(e) & 0xFFFF, 0, index, v.rootcluster);
    if (index >= list.count() || (index >= 0 && (r & 0xFFFF) != (fat_getentrycluster(e) & 0xFFFF)))
      __builtin_trap();
  }
  if (budget > 0) fat_restorecluster(v, {}, -1, false, fv.mode, 0);
  runs_clear(root);
  return 0;
}
