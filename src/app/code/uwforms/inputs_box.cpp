// The input box builder's rules: buttons and their captions from the flags, button widths,
// shares of a row, wrapping of texts, and the measures of fields in cells and lines.
#include "uwforms/inputs_box.h"

#include <algorithm>
#include <array>

#include "foundation/dlgstr.h"
#include "uwforms/inputs_box_layout.h"

namespace vorn {

namespace {

// The standard captions: Yes, No, OK, Cancel, Cancel (used when No is present), Help.
constexpr std::array<uint16_t, 6> kCaptionIds{1306, 1307, 1304, 1305, 1308, 1299};

}  // namespace

namespace inputbox {

// Measures in UTF-16 units what a caption shows: the part from the first tab on and the ampersands
// do not count, so "&Open\tCtrl+O" gives 4. The text is taken by value because it is edited here.
int32_t CaptionWidth(std::u16string t) {
  t = t.substr(0, t.find(u'\t'));
  t.erase(std::remove(t.begin(), t.end(), u'&'), t.end());
  return int32_t(t.size());
}

// A list of kind None gives 0 even when count is positive, so callers' loops never ask it for an
// item.
int32_t ItemCount(const TListStr& items, int32_t count) {
  return items.kind() == TListStr::Kind::None ? 0 : dlgliststrcount(items, count);
}

int32_t WidestItem(const TListStr& items, int32_t count) {
  int32_t w = 0;
  for (int32_t i = 0; i < ItemCount(items, count); ++i) w = std::max(w, CaptionWidth(DlgListItem(items, i)));
  return w;
}

// Ids 0 and 1 are markers and not strings; kLabelNewRow is id 1.
bool HasLabel(const TextArg& label) {
  return !label.isNil() && !(label.isId() && label.strId() <= 1);
}

bool IsPathField(int32_t type) { return type == ifOpenFile || type == ifSaveFile || type == ifFolder; }

// For ifText this reads labellines, an output member that starts at 0, so the label has to be
// wrapped before the height is asked for.
int32_t ControlLines(const TInputField& f) {
  switch (InputFieldKind(f)) {
    case ifText: return f.labellines + (f.valueline ? 1 : 0);
    case ifOptions: return 1 + optionlist_hadd(f);
    case ifButton: return (f.fieldflags & 0x10) ? 1 : 2;
    case ifToolCluster: return 2;  // a tool button is taller than a line
    default: return 1;
  }
}

// A positive width wins unchanged; zero and negative widths are both measured, with 14 as the
// least result.
int32_t MeasuredWidth(const TInputField& f, int32_t labelwidth) {
  if (f.width > 0) return f.width;
  int32_t w = 14;
  switch (InputFieldKind(f)) {
    case ifText:
      w = std::max(w, labelwidth);
      if (f.valueline) w = std::max(w, 46);
      break;
    case ifList:
    case ifCombo:
    // The cap of 80 applies before the extra 4 is added, so a very long item gives 84.
    case ifOptions: w = std::max(w, std::min(WidestItem(f.items, f.count), 80) + 4); break;
    case ifToolCluster: w = std::max(w, std::min(WidestItem(f.items, f.count), 80) + 1); break;
    case ifStatic: w = std::max(w, std::min(CaptionWidth(DlgTextW(f.text)), 80)); break;
    case ifButton: w = std::max(w, std::min(CaptionWidth(DlgTextW(f.text)), 80) + 3); break;
    default: break;
  }
  return w;
}

}  // namespace inputbox

using inputbox::CaptionWidth;
using inputbox::ItemCount;

TInputBoxRunner inputboxrunner = ExecuteDialog;

bool isfmtview(int32_t type) { return type != ifPage && type != ifExtra && type != ifButtonList; }

int32_t optionlist_hadd(const TInputField& f) {
  int32_t n = ItemCount(f.items, f.count);
  // With the low three flag bits all set, three list entries count as one option, and a remainder
  // is dropped.
  if ((f.fieldflags & 7) == 7) n /= 3;
  if (n <= 0) return 1;
  if (n == 1) return 0;
  // Integer division throughout: 6 options give 15 / 2 - 6 / 5 = 7 - 1 = 6 extra lines.
  return (n - 1) * 3 / 2 - n / 5;
}

std::u16string inpTextFormatEx(const std::u16string& text, int32_t width, int32_t* lines,
                               int32_t* widest) {
  width = std::max(width, 1);
  std::u16string out;
  int32_t n = 0, w = 0;
  size_t start = 0;
  for (;;) {
    // Without a further line break find returns npos, the largest value, so min turns it into the
    // end of the text.
    const size_t end = std::min(text.find(u'\n', start), text.size());
    std::u16string para = text.substr(start, end - start);
    if (!para.empty() && para.back() == u'\r') para.pop_back();
    // The body runs at least once, so an empty paragraph still yields an empty line; "a\n" counts
    // as two lines.
    do {
      size_t cut = para.size();
      if (int32_t(cut) > width) {
        // The search includes position width itself, so a word that exactly fills the line stays
        // whole. A blank at position 0 is refused because cutting there would remove nothing and
        // the loop would not end.
        const size_t blank = para.rfind(u' ', size_t(width));
        cut = (blank != std::u16string::npos && blank > 0) ? blank : size_t(width);
      }
      std::u16string line = para.substr(0, cut);
      while (!line.empty() && line.back() == u' ') line.pop_back();
      // Tests the line count and not out, which is still empty after an empty first line.
      if (n) out += u'\n';
      out += line;
      w = std::max(w, int32_t(line.size()));
      ++n;
      para.erase(0, cut);
      while (!para.empty() && para.front() == u' ') para.erase(0, 1);
    } while (!para.empty());
    if (end >= text.size()) break;
    start = end + 1;
  }
  if (lines) *lines = n;
  if (widest) *widest = w;
  return out;
}

int32_t InputBoxIconImage(int32_t iconkind) {
  switch (iconkind) {
    case 1:
    case 5: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
  }
}

// Only a flags word of exactly 0 means OK and Cancel; an icon or layout bit alone ends up with
// just OK. Yes takes precedence over OK as the positive command, and No over Cancel as the
// negative one.
TInputBoxShape InputBoxShape(uint32_t flags, int32_t helpcontext) {
  if (flags == 0) flags = kBoxOk | kBoxCancel;
  TInputBoxShape s;
  s.buttons = flags & (kBoxYes | kBoxNo | kBoxOk | kBoxCancel);
  if (!(s.buttons & (kBoxYes | kBoxNo | kBoxCancel))) s.buttons |= kBoxOk;
  if ((flags & kBoxHelp) || helpcontext != 0) s.buttons |= kBoxHelp;
  if (s.buttons & (kBoxYes | kBoxOk)) s.positive = (s.buttons & kBoxYes) ? cmYes : cmOK;
  if (s.buttons & (kBoxNo | kBoxCancel)) s.negative = (s.buttons & kBoxNo) ? cmNo : cmCancel;
  // The negative command is the default when asked for and present, or when there is no positive
  // button.
  s.defcommand = ((flags & kBoxDefNegative) && s.negative) || !s.positive ? s.negative : s.positive;
  s.iconkind = int32_t(flags & kBoxIconMask);
  if (s.iconkind == 0 && (flags & kBoxMsgLayout))
    s.iconkind = (s.buttons & (kBoxYes | kBoxNo | kBoxCancel)) ? 3 : 4;
  s.image = InputBoxIconImage(s.iconkind);
  // Mask values above 5 have no image, so they end as no icon.
  if (s.image < 0) s.iconkind = 0;
  return s;
}

// The index serves both the custom list and kCaptionIds, so the two share one order: Yes, No, OK,
// Cancel, Cancel beside No. Help is never looked up in the custom list, and an empty custom item
// falls back to the standard caption.
std::u16string InputBoxCaption(int32_t command, uint32_t buttons, const TListStr& custom) {
  int index;
  switch (command) {
    case cmYes: index = 0; break;
    case cmNo: index = 1; break;
    case cmOK: index = 2; break;
    case cmCancel: index = (buttons & kBoxNo) ? 4 : 3; break;
    default: index = 5; break;
  }
  if (index < 5 && custom.kind() != TListStr::Kind::None) {
    if (std::u16string item = DlgListItem(custom, index); !item.empty()) return item;
  }
  return DlgTextW(TextArg::id(kCaptionIds[size_t(index)]));
}

// Each button takes bw + 2 cells in the row. With widest 18, n 4 and content 40, bw starts at 20;
// the row of 88 exceeds 76, so bw drops to 16 and content grows to 72.
int32_t InputBoxButtonWidth(int32_t widest, int32_t n, int32_t& content) {
  int32_t bw = std::min(std::max(widest, 10) + 2, 20);
  if (n <= 0) return bw;
  if (n * (bw + 2) > content) {
    if (n * (bw + 2) > 76 && bw > 16) bw = 16;
    if (n * (bw + 2) > 78) bw = (78 + n - 1) / n - 2;
    content = std::max(content, n * (bw + 2));
  }
  return bw;
}

std::vector<int32_t> InputBoxShares(int32_t free, int32_t count) {
  std::vector<int32_t> out;
  int32_t used = 0;
  for (int32_t left = count; left > 0; --left) {
    // Dividing what is left anew each time passes the rounding remainder to later controls: free
    // 21 and count 3 give 6, 6 and 7, plus two gaps. The minimum of 1 can make the row exceed
    // free.
    const int32_t w = std::max((free - (left - 1) - used) / left, 1);
    out.push_back(w);
    used += w + 1;
  }
  return out;
}

int32_t InputPathCapacity(const TInputField& f) {
  return f.length > 0 && f.length < kInputPathMax ? f.length : kInputPathMax;
}

}  // namespace vorn
