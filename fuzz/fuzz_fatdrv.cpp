// The FAT and exFAT drivers on small arbitrary images held as an in-memory device
// (fuzz_fat_support.h): boot recognition of the first sector and of the places of the copies,
// the parameter record from every boot view, the same-volume test and updates between them,
// labels and the exFAT root test, with the parameters changed by the input's header.
#include <cstdint>
#include <vector>

#include "editor/viewt.h"
#include "fat/fatdrv.h"
#include "fuzz_fat_support.h"
#include "partitions/fsbootrecog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::fatvolume fv = fuzz::openfat(data, size);
  if (!fv.dev) return 0;
  device* dev = fv.dev.get();
  static tfatdrvex fat;
  static texfatdrvex exfat;
  const uint32_t ss = dev->sectorsize;
  std::vector<uint8_t> sector(512);
  const viewt views[] = {kViewFatBoot, kViewFat32Boot, kViewFat32Copy, kViewExfatBoot,
                         kViewExfatCopy};
  for (const tfatdrv* d : {static_cast<const tfatdrv*>(&fat), static_cast<const tfatdrv*>(&exfat)}) {
    for (int64_t at : {int64_t(0), int64_t(6) * ss, int64_t(12) * ss}) {
      (void)_readdevi(dev, sector.data(), sector.size(), at, nullptr, 0, 0);
      for (bool primary : {true, false}) {
        fsbootrecog r;
        if (d->recognize_boot(sector, ss, r, primary, at) &&
            (r.bps == 0 || (primary ? r.volstart != at : r.copypos != at)))
          __builtin_trap();
      }
    }
    fat_initparams p;
    d->setinitparams(sector, &p);
    for (viewt t : views) {
      fat_initparams q;
      for (int64_t at : {int64_t(0), int64_t(6) * ss, int64_t(12) * ss})
        if (d->setinitparamsex(dev, t, at, &q)) {
          (void)d->initparams_thesame(&q, &fv.params, false);
          (void)d->initparams_thesame(&fv.params, &q, true);
        }
    }
    fat_initparams u = fv.params;
    d->initparams_update(&u, true, false, false, int64_t(fv.mode) << 20, 0);
    d->initparams_update(&u, false, true, false, -int64_t(fv.mode), 1);
    d->initparams_update(&u, false, false, true, int64_t(fv.mode) << 9, 2);
    char16_t label[40];
    bool aborted = false;
    const int32_t n = d->getvollabel(dev, &fv.params, label, 32, 0, aborted, 0);
    if (n > 32) __builtin_trap();
    uint8_t copy = 0, root = 0;
    if (d->paramtest) d->initparams_testfs(dev, &fv.params, copy, root, 0, aborted, nullptr);
    if (root > 4) __builtin_trap();
  }
  return 0;
}
