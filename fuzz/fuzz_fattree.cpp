// Whole FAT and exFAT volumes through their manager: a small image from the input (the header
// and records of fuzz_fat_support.h), every folder loaded with both "fatinvdirtotree=" values,
// every item found, its record and object built and every file recovered into a temporary
// folder under an output budget and a time limit (tests/support/hostilefat.h).
#include <cstdint>
#include <string>

#include "fat/fatcfg.h"
#include "fuzz_fat_support.h"
#include "hostilefat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::fatvolume fv = fuzz::openfat(data, size);
  if (!fv.dev || !fv.vol) return 0;
  const fat_initparams p = fv.vol->params;
  fv.vol.reset();
  hostile::budget b;
  b.perfile = int64_t(fuzz::kFatImageMax) + 1;
  b.total = int64_t(64) << 20;
  b.millis = 20000;
  for (uint8_t inv : {uint8_t(0), uint8_t(1)}) {
    fatinvdirtotree = inv;
    hostile::tempfolder out(hostile::scratchparent());
    if (out.path.empty()) return 0;
    const hostile::outcome o = hostile::recoverfat(fv.dev.get(), p, out.path, b);
    if (o.ran && !o.withinbudget()) __builtin_trap();
  }
  fatinvdirtotree = 0;
  return 0;
}
