// The recovery's questions on the framework's dialogs. Every dialog runs through the
// framework's synchronous calls, so the recovery worker may ask while it holds the device.
#include "volumes/recoui_ui.h"
#include "volumes/dlgrec_ui.h"

#include <cstring>
#include <string>
#include <vector>

#include "devices/device.h"
#include "devices/devioparams_ui.h"
#include "devices/devsecranges_ui.h"
#include "foundation/dlgstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows.h"
#include "volumes/recoctx.h"

namespace vorn {
namespace {

// Turns the recovery's questions into framework dialogs. The input-box methods build an array of
// fields and a byte buffer with the fields' starting values, run the box, and on acceptance read
// the values back in the order they were written. Captions and lists are passed as pointers into
// local strings or the caller's record, so these have to outlive the call. A cancelled question
// leaves the caller's data as it was. After recoui_ui_install(true), rui() hands out the one
// static host defined here.
constexpr uint16_t kListButtons = 1304, kStrAction = 3504;
constexpr uint16_t kStrSaveTo = 3574, kStrOptions = 3575, kStrPaths = 3576, kStrVirtual = 3577,
                   kStrInline = 3578, kStrSectors = 3579, kStrBytes = 3580,
                   kStrRangesButton = 3586;
constexpr int32_t kSectorListHelp = 4752;
// Also returned to the caller as the answer of sectorlistdlg, so it has to stay equal to the 7
// documented there.
constexpr int32_t kRangesCommand = 7;
constexpr uint32_t kIconQuestion = 3;
constexpr uint32_t kChecks = 1;  // option-group flag: check boxes

std::u16string str(uint16_t id) { return DlgTextW(TextArg::id(id)); }

std::u16string listitem(uint16_t list, int index) {
  // A null result becomes an empty string, because constructing a u16string from null is
  // undefined.
  const char16_t* t = _dlgliststrW(TListStr::id(list), index, nullptr);
  return t ? std::u16string(t) : std::u16string();
}

// Items separated by tabs and ended by an empty item.
std::u16string listtext(const std::vector<std::u16string>& items) {
  std::u16string s;
  for (const std::u16string& i : items) {
    if (!s.empty()) s += u'\t';
    s += i;
  }
  // The explicit terminator and the one c_str() adds make two in a row, which is the empty item
  // that ends the list: {"A", "B"} becomes A, tab, B, NUL, NUL.
  s += u'\0';
  return s;
}

using dlgrec::part;
using dlgrec::readpart;

// Fills an option-group field. The field keeps a pointer into items, so the caller's string must
// live until the box has closed. Bit i of enabled enables item i.
void group(TInputField& f, const std::u16string& items, uint32_t flags, uint32_t enabled) {
  f.label = kLabelNewRow;
  f.type = ifOptions;
  f.fieldflags = flags;
  f.items = TListStr::text(items.c_str());
  // A bit above the items keeps a mask of 0 from reading as "all".
  f.enablemask = enabled | 0x80000000u;
}

}  // namespace

int32_t trecoui::optionrequest(recooptionrec& rec) {
  // Buttons: Yes carries "OK", No and OK the further buttons, then Cancel.
  std::vector<std::u16string> extra = rec.buttons;
  // Two answers, No and OK, are free for further buttons. The record's own buttons come first, and
  // "Action..." is offered when fewer than two are used. With one button and the action, No
  // returns kRecoOptButton + 0 and OK returns kRecoOptAction.
  if (extra.size() > 2) extra.resize(2);
  const bool action = rec.actionbutton && extra.size() < 2;
  if (action) extra.push_back(str(kStrAction));
  uint32_t flags = kMsgYes | kMsgCancel | kIconQuestion;
  if (extra.size() >= 1) flags |= kMsgNo;
  if (extra.size() >= 2) flags |= kMsgOk;
  const std::u16string cancel = listitem(kListButtons, 1);
  const std::u16string captions =
      listtext({listitem(kListButtons, 0), extra.size() >= 1 ? extra[0] : u"",
                extra.size() >= 2 ? extra[1] : u"", cancel, cancel});
  // An option without an entry in rec.enabled counts as enabled. The loop stops at 31 options
  // since bit 31 is set separately in the call, so that a mask of 0 isn't read as "all".
  uint32_t enable = 0;
  for (size_t i = 0; i < rec.options.size() && i < 31; i++)
    if (i >= rec.enabled.size() || rec.enabled[i]) enable |= 1u << i;
  const std::u16string items = listtext(rec.options);
  std::u16string text = rec.title;
  if (!rec.text.empty()) text += u"\n" + rec.text;
  // With nothing preselected the value is 0xFFFFFFFF. If it is still that when Yes is pressed, it
  // fails the range check below and the answer is kRecoOptClosed, not a bogus index.
  uint32_t value = rec.preselected >= 0 ? uint32_t(rec.preselected) : 0xFFFFFFFFu;
  const int32_t r = DlgOptionRequestEx(
      nullptr, 0, TextArg(u"%s"), TMsgArg(text.c_str()), TextArg(), flags, 0,
      TListStr::text(items.c_str()), int32_t(rec.options.size()), enable | 0x80000000u, 0,
      TListStr::text(captions.c_str()), &value);
  // The action button was appended last, so its index is extra.size() - 1; the index of any other
  // button is its position in rec.buttons.
  auto extraanswer = [&](size_t k) {
    if (action && k == extra.size() - 1) return kRecoOptAction;
    return kRecoOptButton + int32_t(k);
  };
  if (r == cmYes)
    return value < rec.options.size() ? int32_t(value) : kRecoOptClosed;
  if (r == cmNo && extra.size() >= 1) return extraanswer(0);
  if (r == cmOK && extra.size() >= 2) return extraanswer(1);
  return kRecoOptClosed;
}

int32_t trecoui::messagebox(TextArg text, const FmtArgs* args, uint32_t flags) {
  // A text without arguments is shown as it stands, never read as a format.
  if (!args && !text.isId()) return _MessageBox(nullptr, TextArg(u"%s"), TMsgArg(text), flags);
  return _MessageBox(nullptr, text, TMsgArg(args), flags);
}

bool trecoui::eventsdlg(recoeventsdlgrec& rec) {
  std::vector<std::u16string> lists;  // kept alive while the box runs
  size_t rows = 0;
  for (const auto& g : rec.rows) rows += g.size();
  // The fields point into these strings. Without the reserve, a growing vector would move them,
  // and a short string keeps its characters inside the object, so earlier pointers would dangle.
  lists.reserve(rows);
  std::vector<TInputField> f;
  std::vector<uint8_t> data;
  for (int g = 0; g < 2; g++) {
    TInputField page;
    page.type = ifPage;
    page.label = TextArg(rec.groupheader[g].c_str());
    f.push_back(page);
    for (const recoeventrow& row : rec.rows[g]) {
      lists.push_back(listtext(row.choices));
      TInputField r;
      r.label = TextArg(row.label.c_str());
      r.type = ifList;
      r.items = TListStr::text(lists.back().c_str());
      f.push_back(r);
      // Pages add no value to the buffer; a row adds a 32-bit index and a limit 64 bits. Groups of
      // two rows and one row give index, index, limit, index, limit, and the loop after the box
      // must read exactly this sequence.
      part(data, uint32_t(row.chosen));
    }
    TInputField limit;
    limit.label = TextArg(rec.limitlabel[g].c_str());
    limit.format = TInputFormat(u"%I");
    limit.datasize = 8;
    f.push_back(limit);
    part(data, rec.limit[g]);
  }
  if (_InputBoxArrEx(nullptr, 0, TextArg(rec.title.c_str()), 0, f.data(), int32_t(f.size()),
                     data.data()) != cmOK)
    return false;
  size_t at = 0;
  for (int g = 0; g < 2; g++) {
    for (recoeventrow& row : rec.rows[g]) {
      // An index outside the row's choices falls back to the first choice, so chosen can be used
      // as a subscript wherever the row has choices.
      const uint32_t v = readpart<uint32_t>(data, at);
      row.chosen = v < row.choices.size() ? int32_t(v) : 0;
    }
    rec.limit[g] = readpart<int64_t>(data, at);
  }
  return true;
}

bool trecoui::numberinput(const std::u16string& title, const std::u16string& prompt,
                          int64_t& value, int32_t digits) {
  TInputField f;
  f.label = TextArg(prompt.c_str());
  f.format = TInputFormat(u"%I");
  f.datasize = 8;
  f.length = digits;
  std::vector<uint8_t> data;
  part(data, value);
  if (_InputBoxArrEx(nullptr, 0, TextArg(title.c_str()), 0, &f, 1, data.data()) != cmOK)
    return false;
  size_t at = 0;
  value = readpart<int64_t>(data, at);
  return true;
}

bool trecoui::folderrequest(const std::u16string& title, const std::u16string& label,
                            char16_t* path, int32_t max) {
  std::u16string buf(path);
  // The buffer has the framework's full path size whatever max is; max limits the input and the
  // copy back. The resize must come before data() is taken, as it may reallocate.
  buf.resize(size_t(kInputPathMax) + 1);
  TInputField f;
  f.label = TextArg(label.c_str());
  f.type = ifFolder;
  f.length = max;
  std::vector<uint8_t> data;
  part(data, buf.data());
  if (_InputBoxArrEx(nullptr, 0, TextArg(title.c_str()), 0, &f, 1, data.data()) != cmOK)
    return false;
  cstrW(path, buf.c_str(), max);
  return true;
}

bool trecoui::newname(const std::u16string& title, char16_t* name, int32_t max) {
  std::u16string buf(name);
  buf.resize(size_t(max) + 1);
  TInputField f;
  f.label = kLabelNewRow;
  f.format = TInputFormat::text();
  f.length = max;
  std::vector<uint8_t> data;
  // The value is the address of the buffer, not the text: the box edits buf in place, so nothing
  // is read back from data.
  part(data, buf.data());
  if (_InputBoxArrEx(nullptr, 0, TextArg(title.c_str()), 0, &f, 1, data.data()) != cmOK)
    return false;
  cstrW(name, buf.c_str(), max);
  return true;
}

void trecoui::summarybox(TWindow* owner, int32_t style,
                         const std::vector<recosummaryline>& lines) {
  std::vector<TInputField> f;
  for (const recosummaryline& l : lines) {
    TInputField v;
    v.type = ifStatic;
    // A line with an empty label but a width is not a headline: it keeps its value in the value
    // column on a new row.
    if (l.label.empty() && l.width == 0) {
      // A headline (aborted, marked files not recovered) reads from the left edge.
      v.label = TextArg(l.value.c_str());
      v.text = TextArg(u"");
    } else {
      v.label = l.label.empty() ? kLabelNewRow : TextArg(l.label.c_str());
      v.text = TextArg(l.value.c_str());
    }
    f.push_back(v);
  }
  // Static fields carry no values, so this is just a placeholder buffer.
  uint8_t none[8] = {};
  _InputBoxArrEx(owner, 0, TextArg(), kBoxOk | uint32_t(style), f.data(), int32_t(f.size()),
                 none);
}

void trecoui::ioparamsdlg(device* dev) {
  if (dev) dev_ioparamsdlg(nullptr, dev);
}

int32_t trecoui::sectorlistdlg(TWindow* owner, recosectorlistrec& rec) {
  const std::u16string options = listtext({str(kStrPaths), str(kStrVirtual), str(kStrInline)});
  const std::u16string units = listtext({str(kStrSectors), str(kStrBytes)});
  std::u16string path(rec.path);
  path.resize(size_t(kInputPathMax) + 1);
  TInputField f[7];
  f[0].label = TextArg(rec.text.c_str());
  f[1].label = TextArg::id(kStrSaveTo);
  f[1].type = ifSaveFile;
  f[1].length = kRecoListNameMax;
  f[1].items = TListStr::text(u"*.txt");
  f[2].label = TextArg::id(kStrOptions);
  f[2].type = ifStatic;
  // Mask 7 enables all three options; 5 clears bit 1 and greys out the virtual runs.
  group(f[3], options, kChecks, rec.virtualenabled ? 7u : 5u);
  group(f[4], units, 0, 3u);
  f[5].label = kLabelNewRow;
  f[5].type = ifStatic;
  f[5].text = TextArg(rec.rangestext.c_str());
  f[6].label = kLabelNewRow;
  f[6].type = ifButton;
  f[6].text = TextArg::id(kStrRangesButton);
  f[6].command = kRangesCommand;
  std::vector<uint8_t> data;
  part(data, path.data());
  // Bits follow the order of the options list: paths and inline runs without virtual runs give 1 |
  // 4 = 5.
  part(data, uint32_t((rec.paths ? 1 : 0) | (rec.virtualruns ? 2 : 0) | (rec.inlineruns ? 4 : 0)));
  part(data, uint32_t(rec.bytes ? 1 : 0));
  const int32_t r = _InputBoxArrEx(owner, kSectorListHelp, TextArg(rec.title.c_str()), 0, f, 7,
                                   data.data());
  // The ranges button stores the entries like OK does, so they are kept when the caller shows this
  // dialog again after the ranges.
  if (r != cmOK && r != kRangesCommand) return cmCancel;
  // Skips the path's pointer, the first value; the path itself is taken from the local buffer.
  size_t at = sizeof(char16_t*);
  const uint32_t o = readpart<uint32_t>(data, at);
  rec.paths = o & 1;
  // A disabled option reads as off, even if its bit was set on entry.
  rec.virtualruns = rec.virtualenabled ? (o >> 1) & 1 : 0;
  rec.inlineruns = (o >> 2) & 1;
  rec.bytes = readpart<uint32_t>(data, at) == 1;
  cstrW(rec.path, path.c_str(), kRecoListNameMax);
  // A file handle is handed over on OK alone; the ranges button resets it to -1.
  rec.filehandle = r == cmOK ? f[1].filehandle : -1;
  return r;
}

bool trecoui::savefiledlg(TWindow* owner, const std::u16string& title, const char16_t* mask,
                          char16_t* path, int32_t max) {
  std::u16string chosen(path);
  if (!FileDialogToString(owner, chosen, TListStr::text(mask), TextArg(title.c_str()),
                          fdSave | fdNoMustExist))
    return false;
  cstrW(path, chosen.c_str(), max);
  return true;
}

bool trecoui::rangesdlg(TWindow* owner, device* dev, std::vector<recorange>& ranges) {
  // The ranges are bytes; the dialog shows and takes sectors of the device.
  sectranges list;
  // Without a device, or with a sector size of 0, 512 bytes are used so that the unit is never
  // zero.
  list.unit = dev && dev->geometry.bps ? dev->geometry.bps : 512;
  list.items.reserve(ranges.size());
  for (const recorange& r : ranges) list.items.push_back({r.start, r.end});
  if (!getsecranges(owner, list)) return false;
  ranges.clear();
  for (const sectrange& r : list.items) ranges.push_back({r.start, r.end});
  return true;
}

// The static host lives until the program ends, so the installed pointer stays valid. Passing
// false brings back the default answers, whichever host was installed before.
void recoui_ui_install(bool install) {
  static trecoui host;
  recoui_install(install ? &host : nullptr);
}

}  // namespace vorn
