// Editor templates over arbitrary template text and record bytes: compiling, the CALCSIZE, LOAD,
// FLUSH and display sections of the template viewer on the first record, drawing every line into
// a memory text file, and toggling the expander of every line. The budgets of a run are small so
// that every input stays cheap.
//
// Input: the template text up to the first zero byte (a "[fuzz]" header is put in front when it
// has none), then the record bytes (at most 16 sectors of 512 bytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/devfaulty.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "editor/codetables.h"
#include "editor/edtemplate.h"
#include "editor/templview.h"
#include "editor/nullport.h"
#include "editor/textexport.h"
#include "foundation/codepages.h"
#include "fuzz_small.h"
#include "volumes/drvdata.h"

namespace {

using namespace vorn;

constexpr size_t kTextMax = 8192, kSectors = 16, kLinesToggled = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadBuiltinXLTables();
  curcodetable = 0;
  UpdateCodeTables();
  templ_runitems = 20000;
  templ_linesmax = 512;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textlen = std::min<size_t>(zero ? size_t(zero - data) : size, kTextMax);
  std::string text(reinterpret_cast<const char*>(data), textlen);
  if (text.empty() || text[0] != '[') text = "[fuzz]\n" + text;
  const size_t rest = zero ? size - size_t(zero - data) - 1 : 0;
  std::vector<uint8_t> bytes(zero ? zero + 1 : data + size, zero ? zero + 1 + rest : data + size);
  bytes.resize(std::clamp<size_t>((bytes.size() + 511) / 512, 1, kSectors) * 512, 0);

  templreader reader(text);
  std::string line;
  int64_t lines = 0;
  editortemplate t;
  editortemplates_loadsinglenext(reader, line, t, lines);
  if (!t.usable()) return 0;

  fuzz::smalldevices();
  devinitparams p = devfaulty_params(std::move(bytes), 512, {}, nullptr);
  device* dev = open_device(&p, nullptr);
  close_device_initparams(p);
  if (!dev) return 0;
  {
    drvdata target;
    _alldevicesectors(target, dev);
    tnullport port(120, 40);
    TTemplateViewer v(target);
    v.attach(&port);
    v.setTemplateCopy(t, 16);
    v._vSetFocus(nullptr, kLineOffset, 0, kTrackKeepRow, 0, 0);  // CALCSIZE, LOAD, lines
    v.OnFlushRecord();
    TCDCTextFile dc(1 << 16, -1);
    dc.clip = TRect{0, 0, kMaxColumns, 64};
    v.OnDraw(dc);
    const int32_t n = v.curvalid ? v.curlinesperrec() : 0;
    for (int32_t l = 0; l < std::min<int32_t>(n, kLinesToggled); l++) {
      int32_t moved = l;
      v.OnExpandLines(l, -1, moved);
    }
    v.OnDraw(dc);
    _clear_drive_object(v.dd);
  }
  close_device_defvolume(dev);
  (void)_close_device(dev);
  return 0;
}
