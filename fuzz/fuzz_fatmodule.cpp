// The FAT scan module's load from any text: the "[fatscan]" section with the module's log-track
// lines read through the module (as a scan log loads it), then written and read again by a
// second module: both writings are the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "fat/fatscan_module.h"
#include "foundation/windos32_textfile.h"
#include "fuzz_small.h"
#include "scan/devscan_logwriter.h"

using namespace vorn;

namespace {

std::string roundtrip(device* dev, const std::string& text) {
  devscan_info* ctx = devscan_allocinfo(dev);
  if (!ctx) return "";
  auto* m = devscan_newmodule<tfatscan_module>(ctx);
  std::string out;
  if (m) {
    TTextFileEx reader;
    std::vector<char> line(16385);
    reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
    const bool ok = reader.loadgetnextstrex(line.data(), true) && m->load(&reader, line.data());
    reader.loaddone();
    if (ok) {
      m->onSetDevScanInfo();
      m->update_volumes_sync(true, nullptr);
      logwriter_memory w;
      if (!m->store(w)) __builtin_trap();
      out = w.text;
    }
  }
  dev->devscan.reset();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint32_t bps = (data[0] & 1) ? 4096 : 512;
  devcfg::devcfg_reset();
  fuzz::smalldevices();
  devinitparams p = devfaulty_params(std::vector<uint8_t>(size_t(bps) * 64, 0), bps, {}, nullptr);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  if (!dev) return 0;
  const std::string text = "[fatscan]\n" +
                           std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "\n";
  const std::string once = roundtrip(dev.get(), text);
  if (once.empty()) return 0;
  const std::string twice = roundtrip(dev.get(), once);
  if (twice != once) __builtin_trap();
  return 0;
}
