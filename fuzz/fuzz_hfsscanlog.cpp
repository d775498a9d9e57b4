// The "[hfsscan]" section of a scan log from any text: read into the HFS+ module, written again,
// read into a second module and written: the two writes are equal, and nothing read sizes more
// than the lines hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "foundation/windos32_textfile.h"
#include "scan/devscan.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_modreg.h"
#include "scan/devscpar.h"
#include "scan/scancfg.h"
#include "unixfs/hfsscan.h"

using namespace vorn;

namespace {

std::string roundtrip(thfsscan_module& m, const std::string& text) {
  TTextFileEx reader;
  std::vector<char> line(16385);
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  if (reader.loadgetnextstrex(line.data(), true)) m.load(&reader, line.data());
  reader.loaddone();
  logwriter_memory w;
  if (!m.store(w)) __builtin_trap();
  return w.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t compat = data[0] & 1;  // the per-run layout of the run table
  const std::string text = "[hfsscan]\n" + std::string(reinterpret_cast<const char*>(data + 1),
                                                         size - 1) + "\n[next]\n";
  devinitparams p = devfaulty_params(std::vector<uint8_t>(65536), 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  hfsscan_register();
  devscan_logcompat2 = compat;
  if (devscan_prepare_device(dev, 1u << kScanModuleHfs)) {
    devscan_info* ctx = dev->devscan.get();
    auto* a = static_cast<thfsscan_module*>(devscan_createmodule(ctx, kScanModuleHfs));
    if (a) {
      const std::string first = roundtrip(*a, text);
      devscan_freemodule(a);
      auto* b = static_cast<thfsscan_module*>(devscan_createmodule(ctx, kScanModuleHfs));
      if (b) {
        const std::string second = roundtrip(*b, first + "[next]\n");
        if (first != second) __builtin_trap();
        devscan_freemodule(b);
      }
    }
  }
  devscan_logcompat2 = 0;
  (void)_close_device(dev);
  hfsscan_unregister();
  return 0;
}
