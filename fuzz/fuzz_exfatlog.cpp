// The "[exfatscan]" section of a scan log from any text: read into the exFAT module, written,
// read into the module again and written: both writings are the same, the pieces stay sorted
// and nothing read sizes more than the lines hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "fat/exfatscan_module.h"
#include "foundation/windos32_textfile.h"
#include "fuzz_small.h"
#include "scan/devscan_logwriter.h"
#include "scan/devscan_packed.h"
#include "scan/scancfg.h"

using namespace vorn;

namespace {

std::string roundtrip(texfatscan_module& m, const std::string& text) {
  TTextFileEx reader;
  std::vector<char> line(16385);
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  if (reader.loadgetnextstrex(line.data(), true)) m.load(&reader, line.data());
  reader.loaddone();
  for (size_t i = 1; i < m.dirs.size(); i++)
    if (m.dirs[i - 1].position >= m.dirs[i].position) __builtin_trap();
  // The "vol[N]" gaps are bounded by what the lines hold.
  if (m.vinfo.size() > 17 * (text.size() / 8 + 1)) __builtin_trap();
  logwriter_memory w;
  if (!m.store(w)) __builtin_trap();
  return w.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t compat = data[0] & 1;
  const std::string text = "[exfatscan]\n" +
                           std::string(reinterpret_cast<const char*>(data + 1), size - 1) +
                           "\n[next]\n";
  devcfg::devcfg_reset();
  fuzz::smalldevices();
  devinitparams p = devfaulty_params(std::vector<uint8_t>(65536), 512, {}, nullptr);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  if (!dev) return 0;
  devscan_info* ctx = devscan_allocinfo(dev.get());
  if (!ctx) return 0;
  devscan_logcompat = compat ? 2 : 0;
  devscan_logcompat2 = compat;
  auto* m = devscan_newmodule<texfatscan_module>(ctx);
  if (m) {
    const std::string first = roundtrip(*m, text);
    const std::string second = roundtrip(*m, first + "[next]\n");
    if (first != second) __builtin_trap();
  }
  devscan_logcompat = 0;
  devscan_logcompat2 = 0;
  dev->devscan.reset();
  return 0;
}
