// The NTFS search's log text from any input: a "[ntfsscan3.1]" (or older) section read into a new
// search state over a small in-memory device, in the module's or the search window's mode (the
// window's runs the candidate inference), written again and read back; the same text read as a
// fragment list file. The second reading must give the same text as the first writing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/devinitopen.h"
#include "devices/device.h"
#include "foundation/windos32_textfile.h"
#include "ntfssearch/ntfslog.h"
#include "scan/devscan_logwriter.h"

using namespace vorn;

namespace {

bool load(const std::string& text, device* dev, bool module, std::unique_ptr<ntfs_scan_info>& out) {
  TTextFileEx reader;
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  std::vector<char> line(16385, 0);
  const bool ok = _load_ntfs_scaninfo(reader, line.data(), dev, module, nullptr, nullptr, nullptr, out);
  reader.loaddone();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const bool module = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  devinitparams p = devfaulty_params(std::vector<uint8_t>(1 << 16, 0), 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  std::unique_ptr<ntfs_scan_info> s;
  if (load(text, dev, module, s)) {
    logwriter_memory w;
    if (store_ntfs_scaninfo(*s, w)) {
      std::unique_ptr<ntfs_scan_info> again;
      if (!load(w.text, dev, module, again)) __builtin_trap();
      logwriter_memory w2;
      if (!store_ntfs_scaninfo(*again, w2) || w2.text != w.text) __builtin_trap();
    }
  }
  TTextFileEx reader;
  reader.loadinitEx(false, -1, text.data(), text.size(), 16384, '[', 0);
  std::vector<char> line(16385, 0);
  mftsecruns list;
  allocmftsecruns(list);
  volparams vol;
  bool notlist = false;
  ntfs_load_mftruns(reader, line.data(), dev, nullptr, list, vol, notlist);
  reader.loaddone();
  (void)_close_device(dev);
  return 0;
}
