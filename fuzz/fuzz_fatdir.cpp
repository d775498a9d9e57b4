// FAT and exFAT directory walks on small arbitrary volumes (fuzz_fat_support.h): the root and the
// folders it names are walked with every combination of the two damage flags, with and without
// the parent check, and searched by cluster; the free cluster by low word is looked for.
#include <cstdint>
#include <vector>

#include "fat/fatdir.h"
#include "fuzz_fat_support.h"

namespace {

using namespace vorn;

// Walks a directory; the folders it delivers (at most a few) go into subdirs.
void walk(_tfat_volume& v, const runs& r, int64_t parent, bool firstonly, bool skipbad,
          uint32_t bufsize, std::vector<fat_entryrec>* subdirs) {
  fat_findrec f;
  logerror err = 0;
  int64_t steps = 0;
  const uint32_t limit = uint32_t(std::min<int64_t>(v.highest, UINT32_MAX));
  for (bool ok = _fat_dir_find_first_entry(&v, parent, r, 0, err, limit, firstonly, skipbad,
                                           bufsize, f);
       ok; ok = fat_dir_find_next_entry(f, err)) {
    if (++steps > (int64_t(8) << 20) / 32) __builtin_trap();  // more steps than a walk allows
    if (f.lfnlen < 0 || f.lfnlen > 255 || f.lfn[f.lfnlen] != 0) __builtin_trap();
    if (f.position < 0 || f.position >= f.dirsize) __builtin_trap();
    if (!f.present) continue;
    char16_t name[300];
    const int32_t n = fat_GetFileNameW(f.entry.shortentry(), f.lfn, f.lfnlen, true, 260, name);
    if (n < 0 || n > 260) __builtin_trap();
    if (subdirs && subdirs->size() < 4 && f.entry.isdir() && !f.deleted) subdirs->push_back(f.entry);
  }
  fat_dir_complete_search_entries(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::fatvolume fv = fuzz::openfat(data, size);
  if (!fv.vol) return 0;
  _tfat_volume& v = *fv.vol;
  runs root{};
  v.fat_process_runsEx(v.fixedroot() ? 0 : v.rootcluster, false, 0, 0, root, true, 0);
  std::vector<fat_entryrec> subdirs;
  const uint32_t bufsize = uint32_t(fv.mode >> 2) * 512;
  for (int k = 0; k < 4; k++) walk(v, root, -1, k & 1, k & 2, bufsize, k == 0 ? &subdirs : nullptr);
  const int64_t self = v.fixedroot() ? 0 : v.rootcluster;
  for (const fat_entryrec& e : subdirs) {
    runs r{};
    v.fat_process_runsEx(e.cluster(), e.nofatchain(), 0, 0, r, true, int64_t(e.datalength()));
    for (int k = 0; k < 4; k++) walk(v, r, k & 1 ? self : -1, k & 2, true, bufsize, nullptr);
    int32_t len = 0;
    char16_t name[256];
    fat_entryrec found;
    fat_search_entry(&v, root, e.cluster(), len, name, &found);
    if (len < 0 || len > 255) __builtin_trap();
    runs_clear(r);
  }
  int32_t len = 0;
  fat_search_entry(&v, root, uint32_t(fv.mode) << 8, len, nullptr, nullptr);
  const int64_t c = _fat_search_free_cluster_by_loword(&v, uint16_t(fv.mode), 4096, true);
  if (c != -1 && (c < 2 || c > v.highest || (c & 0xFFFF) != fv.mode)) __builtin_trap();
  runs_clear(root);
  return 0;
}
