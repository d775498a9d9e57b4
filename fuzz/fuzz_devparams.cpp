// The device parameter line (scanned, and written back from a null device that carries it) and
// the "[ioparams]" section reader, on arbitrary bytes. Nothing is opened.
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/devparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  std::string text(reinterpret_cast<const char*>(data), size);

  // Every line of the input as a device parameter line, with and without a base path.
  std::string line = text.substr(0, text.find('\0'));
  devline_fields f;
  devinit_scanline(nullptr, line.c_str(), false, f);
  devinit_scanline(u"/data/raid/raidinfo.ini", line.c_str(), true, f);
  _devinit_bpsfromstring(line.c_str());
  char16_t path[kDevPathMax + 1];
  devinit_pathfromstring(u"/base/x.ini", line.c_str(), path);
  devinitparams p;
  p.isnull = 1;
  size_t n = std::min(line.size(), size_t(kDevPathMax));
  line.copy(p.path8, n);
  p.path8[n] = 0;
  char out8[64];
  char16_t out16[64];
  devinit_paramstostring(p, out8, false, 63, nullptr, true, false);
  devinit_paramstostring(p, out16, true, 63, nullptr, true, false);
  p.isnull = 0;
  devinit_paramstostring(p, out8, false, 63, u"/", false, false);
  devinit_paramstostring(p, out16, true, 63, u"/base/x.ini", false, true);

  // The whole input as an I/O-settings file.
  iosets s;
  devinit_setdefiosets(s);
  TTextFileEx r;
  r.loadinitEx(false, -1, text.data(), text.size(), 511, '[', 0);
  devinit_loadiosetsex(s, r, nullptr);
  r.loaddone();
  return 0;
}
