// The byte-count input and the "Select sectors" dialog.
#include "devices/devsectsel_ui.h"

#include <cstring>
#include <string>

#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

constexpr uint32_t kToffsetFlags = 0xC00;  // OK and Cancel
constexpr int32_t kNumberLength = 20;

}  // namespace

bool request_toffset(TUIEventTarget* owner, uint16_t title, uint16_t label, uint16_t caption,
                     uint32_t secsize, int32_t mode, int64_t& value, uint32_t* check) {
  if (secsize == 0) secsize = 512;
  int32_t unit = tou_bytes;
  int64_t shown = value;
  toffset_initial(secsize, mode, value, unit, shown);
  char16_t lba[32];
  FmtArgs a;
  a.l(int32_t(secsize));
  FormatStrW(lba, u"LBA (x%l)", &a, 31);
  const char16_t* units[tou_count + 1] = {u"B",           lba,
                                          u"KiB (x1024)", u"MiB (x1024^2)",
                                          u"GiB (x1024^3)", u"MB  (x1000^2)",
                                          u"GB  (x1000^3)", nullptr};
  TInputField f[3];
  f[0].label = TextArg::id(label);
  f[0].format = TInputFormat(u"%I");
  f[0].length = kNumberLength;
  f[0].datasize = 8;
  f[1].label = kLabelNewRow;
  f[1].type = ifOptions;
  f[1].items = TListStr::array(units);
  f[1].count = tou_count;
  f[2].label = kLabelNewRow;
  f[2].type = ifOptions;
  f[2].fieldflags = kClusterCheck;
  const std::u16string boxcaption = caption ? loadstrW(caption) : u"";
  const char16_t* boxitems[2] = {boxcaption.c_str(), nullptr};
  f[2].items = TListStr::array(boxitems);
  f[2].count = 1;
  uint8_t record[16] = {};
  std::memcpy(record, &shown, 8);
  const uint32_t u = uint32_t(unit);
  std::memcpy(record + 8, &u, 4);
  const uint32_t c = check && *check ? 1 : 0;
  std::memcpy(record + 12, &c, 4);
  const int32_t fields = check ? 3 : 2;
  if (_InputBoxArrEx(owner, 0, TextArg::id(title), kToffsetFlags, f, fields, record) != cmOK)
    return false;
  int64_t number = 0;
  uint32_t chosen = 0, box = 0;
  std::memcpy(&number, record, 8);
  std::memcpy(&chosen, record + 8, 4);
  std::memcpy(&box, record + 12, 4);
  int64_t v = 0;
  if (chosen >= uint32_t(tou_count) || !toffset_value(int32_t(chosen), secsize, number, v))
    return false;
  value = v;
  if (check) *check = box & 1;
  return true;
}

}  // namespace vorn
