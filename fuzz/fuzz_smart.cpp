// The drive's answers on arbitrary bytes: an IDENTIFY sector, then the SMART values and
// thresholds sectors, handed back by a stand-in for the ATA pass-through; every cell of the
// attribute list is written out.
#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/devsmart.h"

namespace {

constexpr size_t kSector = vorn::kAtaSectorSize;
constexpr size_t kCdbCommand = 14, kCdbFeatures = 4;
const uint8_t* g_data = nullptr;
size_t g_size = 0;

// Sector k of the input (zero-padded): 0 IDENTIFY, 1 values, 2 thresholds.
void sectorof(size_t k, uint8_t* out) {
  std::memset(out, 0, kSector);
  const size_t at = k * kSector;
  if (at < g_size) std::memcpy(out, g_data + at, std::min(kSector, g_size - at));
}

int drive(int, const uint8_t* cdb, uint32_t cdblen, uint8_t* data, uint32_t datalen, uint32_t) {
  if (cdblen != 16 || datalen != kSector) return 5;
  if (cdb[kCdbCommand] == vorn::kAtaCmdIdentify) sectorof(0, data);
  else if (cdb[kCdbFeatures] == vorn::kSmartReadValues) sectorof(1, data);
  else sectorof(2, data);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  g_data = data;
  g_size = size;
  dev_setatapassthrough(drive);
  static const auto state = std::make_shared<devopenstate>(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  devinitparams p;
  p.isphysical = 1;
  p.exdrv.satpossible = 1;
  p.openstate = state;
  uint8_t flags = 0;
  if (dev_sat_ident(nullptr, &p, 0)) (void)dev_smartioenabled(nullptr, &p, flags);
  smartview v;
  if (read_smart_values(p, v.values) && read_smart_thresholds(p, v.thresholds)) {
    v.thresholdsloaded = 1;
    const int32_t rows = smart_rowcount(v.values);
    char16_t text[64];
    for (int32_t r = 0; r < rows; ++r)
      for (int c = 0; c < kSmartColumns; ++c) (void)smart_celltext(v, r, c, text, 63);
  }
  p.openstate.reset();
  return 0;
}
