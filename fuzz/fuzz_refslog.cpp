// The "[refsscan]" section of a scan log from any text: read into the ReFS module, written again,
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
#include "unixfs/refsdrv_open.h"
#include "unixfs/refsscan.h"

using namespace vorn;

namespace {

std::string roundtrip(trefsscan_module& m, const std::string& text) {
  TTextFileEx reader;
  std::vector<char> line(16385);
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  if (reader.loadgetnextstrex(line.data(), true)) m.load(&reader, line.data());
  reader.loaddone();
  if (m.list.bypos.size() != m.list.nodes.size()) __builtin_trap();
  logwriter_memory w;
  if (!m.store(w)) __builtin_trap();
  return w.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text =
      "[refsscan]\n" + std::string(reinterpret_cast<const char*>(data), size) + "\n[next]\n";
  devinitparams p = devfaulty_params(std::vector<uint8_t>(65536), 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  refsscan_register();
  if (devscan_prepare_device(dev, 1u << kRefsScanModule)) {
    devscan_info* ctx = dev->devscan.get();
    auto* a = static_cast<trefsscan_module*>(devscan_createmodule(ctx, kRefsScanModule));
    if (a) {
      const std::string first = roundtrip(*a, text);
      devscan_freemodule(a);
      auto* b = static_cast<trefsscan_module*>(devscan_createmodule(ctx, kRefsScanModule));
      if (b) {
        const std::string second = roundtrip(*b, first + "[next]\n");
        if (first != second) __builtin_trap();
        devscan_freemodule(b);
      }
    }
  }
  (void)_close_device(dev);
  refsscan_unregister();
  return 0;
}
