// The "[raidscan]" section of a scan log from any text, on a RAID set under calculation of 2 to
// 5 members chosen by the input: read into the module, its table prepared and ranked, written;
// once written, a section reads back and writes to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "devices/devraid.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devtitle.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_modreg.h"
#include "scan/devscpar.h"
#include "scan/raidscan_module.h"
#include "scan/scancfg.h"
#include "raidset_support.h"

using namespace vorn;

namespace {

// Tables the params line may ask for: one of 2^18 entries, written and read back three times,
// took 7 s per input under the sanitizers.
constexpr int64_t kFuzzConfigs = 1 << 14;

std::string roundtrip(devscan_info* ctx, const std::string& text) {
  auto* m = static_cast<traidscan_module*>(devscan_createmodule(ctx, kScanModuleRaid));
  if (!m) return "";
  m->configlimit = kFuzzConfigs;
  TTextFileEx reader;
  std::vector<char> line(16385);
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  ctx->reader = &reader;
  if (reader.loadgetnextstrex(line.data(), true)) m->load(&reader, line.data());
  ctx->reader = nullptr;
  reader.loaddone();
  m->modparamsprepare();
  m->onvolumeschanged();
  logwriter_memory w;
  if (!m->store(w)) __builtin_trap();
  devscan_freemodule(m);
  return w.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t members = 2 + data[0] % 4;
  const uint8_t compat = (data[0] >> 2) & 1;
  const std::string text = "[raidscan]\n" + std::string(reinterpret_cast<const char*>(data + 1),
                                                        size - 1) + "\n[next]\n";
  raidparams r = test::calcset(members, 128);
  r.calc = raidscan_newcalcparams();
  raid_updatesize(r, false);
  device* dev = open_device(nullptr, &r);
  close_devraidparams_ex(r);
  if (!dev) return 0;
  raidscan_registermodule(true);
  devscan_logcompat = compat ? 2 : 0;
  devscan_logcompat2 = compat;
  if (devscan_prepare_device(dev, kScanMaskRaid)) {
    devscan_info* ctx = dev->devscan.get();
    // A written section reads back to itself (the first write normalises: "configs=" after
    // "conf[n]=" lines takes over from them).
    const std::string first = roundtrip(ctx, roundtrip(ctx, text) + "[next]\n");
    const std::string second = roundtrip(ctx, first + "[next]\n");
    if (first != second) {
      if (std::getenv("RAIDSCANLOG_SHOW")) std::fprintf(stderr, "%s\n----\n%s\n", first.c_str(), second.c_str());
      __builtin_trap();
    }
  }
  devscan_logcompat = 0;
  devscan_logcompat2 = 0;
  (void)_close_device(dev);
  raidscan_registermodule(false);
  return 0;
}
