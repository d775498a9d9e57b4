// The exFAT scan module over any bytes: the input is cut into blocks handed to processblock (the
// first byte chooses the block size and whether the look-ahead is present), then a calculation
// runs to its end, the entries are exported and opened as the application opens them, and the
// module's section is written, read into a second module and written again (both writings are
// the same). The module's arrays stay in their orders throughout.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "fat/exfatscan_module.h"
#include "fat/fatdrv.h"
#include "fat/fatparams.h"
#include "foundation/windos32_textfile.h"
#include "fuzz_small.h"
#include "scan/devscan_logwriter.h"

using namespace vorn;

namespace {

void checkorders(const texfatscan_module& m) {
  for (size_t i = 1; i < m.dirs.size(); i++)
    if (m.dirs[i - 1].position >= m.dirs[i].position) __builtin_trap();
  if (m.order.size() != m.vinfo.size()) __builtin_trap();
  for (size_t i = 1; i < m.order.size(); i++)
    if (exfatscan_vinfocompare(m.vinfo[size_t(m.order[i - 1])].key,
                               m.vinfo[size_t(m.order[i])].key) > 0)
      __builtin_trap();
}

std::string reload(texfatscan_module& m, const std::string& text) {
  TTextFileEx reader;
  std::vector<char> line(16385);
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  if (reader.loadgetnextstrex(line.data(), true)) m.load(&reader, line.data());
  reader.loaddone();
  checkorders(m);
  logwriter_memory w;
  if (!m.store(w)) __builtin_trap();
  return w.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  data++;
  size--;
  devcfg::devcfg_reset();
  fuzz::smalldevices();
  devinitparams p = devfaulty_params(std::vector<uint8_t>(64 * 512, 0), 512, {}, nullptr);
  devhandle dev(open_device(&p, nullptr));
  close_device_initparams(p);
  if (!dev) return 0;
  devscan_info* ctx = devscan_allocinfo(dev.get());
  if (!ctx) return 0;
  auto* m = devscan_newmodule<texfatscan_module>(ctx);
  if (!m) return 0;
  m->onSetDevScanInfo();
  ctx->lookahead = (mode & 1) ? 2 : 0;
  const size_t block = size_t(512) << (mode >> 1 & 3);
  for (size_t at = 0, sec = 0; at < size; at += block) {
    const size_t n = std::min(block, size - at);
    ctx->scanbuf.assign(data + at, data + std::min(size, at + n + 1024));
    ctx->scanbufsize = uint32_t(ctx->scanbuf.size());
    m->processblock(uint32_t(n), 0, int64_t(sec), int64_t(sec), 0);
    sec += (n + 511) / 512 + (mode >> 3 & 7);
  }
  checkorders(*m);
  if (m->exfatscan_preparetask(kCalcModeNormal, kCalcAsked | kCalcStructures, -1)) {
    for (int steps = 0; m->calculating() && steps < 100000; steps++) m->exfatscan_taskiterate();
    if (m->calculating()) __builtin_trap();
  }
  m->onvolumeschanged();
  checkorders(*m);
  texfatdrvex drv;
  std::vector<uint8_t> blk(sizeof(fat_initparams));
  char16_t text[64];
  for (int32_t i = 0; i < int32_t(m->vinfo.size()) && i < 16; i++) {
    if (size_t(i) < m->vols.entries.size()) {
      m->GetText(m->vols.entries[size_t(i)], 8, text, 63);
      m->GetText(m->vols.entries[size_t(i)], 9, text, 63);
    }
    if (drv.devscan_volume_params(dev.get(), m, false, i, (mode & 0x40) != 0, blk.data())) {
      const fat_initparams ip = fat_initparams_fromblock(blk.data());
      if (ip.bps == 0 || ip.spc == 0) __builtin_trap();
    }
  }
  m->GetStatusText(-1, 0, text, 63);
  logwriter_memory w;
  if (!m->store(w)) __builtin_trap();
  auto* a = devscan_newmodule<texfatscan_module>(ctx);
  if (a) {
    const std::string once = reload(*a, w.text + "[next]\n");
    const std::string twice = reload(*a, once + "[next]\n");
    if (once != twice) __builtin_trap();
  }
  dev->devscan.reset();
  return 0;
}
