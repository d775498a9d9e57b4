// Opening a FAT or exFAT volume with parameters on small arbitrary images (fuzz_fat_support.h):
// the checks run without the dialog on the parameters from the image's boot sector changed by
// the input's header, the questions answered by the input's mode byte, then the FAT tables test
// and the volume opened on what was accepted.
#include <cstdint>

#include "fat/fatdrv.h"
#include "fat/fatopen.h"
#include "fat/fattables.h"
#include "fuzz_fat_support.h"

namespace {

// Answers every question with the next two bits of a word (0 go on, 1 detect, 2 or 3 back)
// and accepts the tables dialog as preset.
class answers : public vorn::fat_openui {
 public:
  uint32_t bits = 0;
  bool fattables_dlg(vorn::TUIObjectCtrl*, vorn::fat_tablesdlg& d) override {
    if (d.choice > d.copies) __builtin_trap();
    return true;
  }
  int32_t request(vorn::TUIObjectCtrl*, uint16_t, const vorn::FmtArgs*, bool, uint16_t, int32_t,
                  bool, bool) override {
    const uint32_t a = bits & 3;
    bits >>= 2;
    return a == 0 ? 0 : a == 1 ? 1 : -1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  fuzz::fatvolume fv = fuzz::openfat(data, size);
  if (!fv.dev) return 0;
  static answers ui;
  static fat_openui* installed = fatopenui_install(&ui);
  (void)installed;
  ui.bits = uint32_t(fv.mode) * 0x01010101u;
  static tfatdrvex fat;
  static texfatdrvex exfat;
  fat_initparams p = fv.params;
  int64_t end = 0, start = 0;
  uint8_t scan = fv.mode & 1;
  const tfsdrv* d = p.fattype == kExFat ? static_cast<const tfsdrv*>(&exfat) : &fat;
  if (!fat_open_volume_ex(nullptr, d, false, end, start, scan, p, fv.dev.get())) return 0;
  if (p.fatchoice > kFatUseNone || p.totalsectors < 0) __builtin_trap();
  p.fatchoice = kFatUseTest;
  _fat_testfats(fv.dev.get(), p.clustercount + 1, true, p);
  if (p.fatchoice > kFatUseNone) __builtin_trap();
  auto v = _tfat_volume::Open(fv.dev.get(), p);
  int64_t c = 2;
  v->__fat_nextclusters(c, 4096, true, kChainAuto);  // the opened volume follows a chain
  return 0;
}
