// The "[fatscan]" log reader on arbitrary text over a small device, then the writer: what was
// read is written, read again and written again, and both writings are the same.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "fat/fatscan.h"
#include "foundation/windos32_textfile.h"
#include "fuzz_small.h"
#include "scan/devscan_logwriter.h"

namespace {

using namespace vorn;

// Reads text into the device's state; the state's lines, or "" when nothing was read.
std::string roundtrip(device* dev, const std::string& text) {
  TTextFileEx reader;
  reader.loadinitEx(false, -1, text.data(), text.size(), 512, '[', 0);
  char line[513] = {};
  fat_scan_info* state = nullptr;
  const bool ok = _load_fat_scaninfo(reader, dev, state, nullptr, false, line);
  reader.loaddone();
  if (!ok || !state) return "";
  logwriter_memory w;
  if (!store_fat_scaninfo_lines(state, w)) __builtin_trap();
  return "[fatscan]\n" + w.text;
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
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string once = roundtrip(dev.get(), text);
  if (once.empty()) return 0;
  const std::string twice = roundtrip(dev.get(), once);
  if (twice != once) __builtin_trap();
  return 0;
}
