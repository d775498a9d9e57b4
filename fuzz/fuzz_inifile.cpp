// The configuration-file text on arbitrary bytes: every logical line offered to the keys, the
// value readers on each line, and setting a key in the text. Nothing is opened or written,
// except that lines naming code-page table files are left out (they would read files).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shell/vornmain_iniread.h"
#include "shell/vornmain_iniwrite.h"
#include "shell/vornmain_keys.h"
#include "shell/vornmain_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (!mainparams) vorn_data_init();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strnlen(text.data(), text.size()));

  char line[kIniLineMax];
  size_t pos = 0, start = 0, end = 0;
  bool lineend = false;
  while (ReadIniString(line, text.data(), text.size(), start, lineend, pos, end)) {
    if (ini_iskey(line, "loadcptables=")) continue;
    ini_setline(line);
    uint8_t bytes[16];
    uint32_t words[32];
    const char* eq = std::strchr(line, '=');
    if (!eq || size_t(eq - line) >= kIniKeyMax) continue;
    std::string key(line, size_t(eq - line) + 1);
    loadasbytearr(line, key.c_str(), bytes, 16);
    loadasdwordarr(line, key.c_str(), words, true, 32);
    char value[64];
    getstr8param(line, key.c_str(), value, 63);

    // The first key of the text set again in the text.
    if (start == 0) {
      std::string copy = text;
      bool changed = false;
      FmtArgs a;
      a.s8(value);
      ini_setval(copy, key.c_str(), changed, u"%s8", &a);
    }
  }
  return 0;
}
