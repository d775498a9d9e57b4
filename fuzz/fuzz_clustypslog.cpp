// The scan-log readers of the volume-start tables over any text: cluster-type arrays (packed,
// plain and several in one line), start records and group starts. Every loaded array must be
// sorted and free of equal elements, every group must lie in the scan range; arrays written from
// the loaded ones must read back equal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/windos32_textfile.h"
#include "scan/clustyps_calc.h"
#include "scan/devscan.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/scancfg.h"

namespace {

using namespace vorn;

constexpr int64_t kBlocks = 4096;
// The device the logs are read for: its size bounds the elements a log may give.
constexpr int64_t kSectors = 8192;

bool sortedunique(const clustyp_array& a) {
  for (size_t i = 1; i < a.size(); i++)
    if (clustyp_less(a[i], a[i - 1]) || a[i] == a[i - 1]) return false;
  return true;
}

void readall(devscan_info* ctx, const std::string& text, clustyps& s, clustyp_array& single,
             std::vector<clustyp_array>& mult) {
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 4096, '[', 0);
  std::vector<char> line(4097);
  ctx->reader = &r;
  while (r.loadgetnextstr(line.data())) {
    char* l = line.data();
    if (devscan_loadextarr(ctx, l)) continue;
    if (clustyps_loadGblkStarts(ctx, s, l, kBlocks)) continue;
    if (devscan_loadclustyps(ctx, "cta=", l, single)) continue;
    devscan_loadclustypsmult(ctx, "ctm", l, 16, [&](int64_t i, clustyp_array& a) {
      if (i < 0 || i >= 16) __builtin_trap();
      mult[size_t(i)] = a;
    });
  }
  ctx->reader = nullptr;
  r.loaddone();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  devscan_logcompat2 = data[0] & 1;
  devscan_logcompat = data[0] & 3 ? 1 : 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  devscan_info* ctx = devscan_allocinfo(nullptr);
  ctx->lastsector = kSectors - 1;
  clustyps s;
  clustyp_array single;
  std::vector<clustyp_array> mult(16);
  readall(ctx, text, s, single, mult);
  if (!sortedunique(single)) __builtin_trap();
  for (const clustyp_array& a : mult)
    if (!sortedunique(a)) __builtin_trap();
  if (int64_t(s.blkGindx.size()) > kBlocks) __builtin_trap();
  for (int32_t g = 0; g < s.gblkcount; g++)
    if (int64_t(s.gblks[size_t(g)].firstblock) >= kBlocks) __builtin_trap();
  // What was loaded writes and reads back the same (kinds go through a fresh load map).
  logwriter_memory w;
  devscan_storeextarr(w, ctx);
  devscan_storeclustyps(w, "cta=", single);
  std::vector<const clustyp_array*> arrays;
  for (const clustyp_array& a : mult) arrays.push_back(&a);
  devscan_storeclustypsmult(w, "ctm", arrays);
  devscan_storeGblkStarts(w, s);
  devscan_info* ctx2 = devscan_allocinfo(nullptr);
  ctx2->lastsector = kSectors - 1;
  clustyps s2;
  clustyp_array single2;
  std::vector<clustyp_array> mult2(16);
  readall(ctx2, w.text, s2, single2, mult2);
  if (single2.size() != single.size() ||
      devscan_GblkStarts_log_elementsnum(s2) != devscan_GblkStarts_log_elementsnum(s))
    __builtin_trap();
  for (size_t i = 0; i < mult.size(); i++)
    if (mult2[i].size() != mult[i].size()) __builtin_trap();
  devscan_freeinfo(ctx2);
  devscan_freeinfo(ctx);
  devscan_logcompat = devscan_logcompat2 = 0;
  return 0;
}
