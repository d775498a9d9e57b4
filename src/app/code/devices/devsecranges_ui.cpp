// The "Sector Ranges" dialog.
#include "devices/devsecranges_ui.h"

#include <algorithm>

#include "foundation/argblock.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

constexpr int32_t kWidth = 58, kHeight = 16, kInset = 1;
constexpr uint16_t kStrCaption = 3583, kStrAdd = 1279, kStrDel = 1296, kStrLoad = 1293,
                   kStrChange = 3588, kStrStart = 3581, kStrLength = 3582, kStrRange = 3584,
                   kStrLoadTitle = 3587, kStrShiftTitle = 3589, kStrShift = 3590,
                   kStrCouldNotOpen = 1654, kStrOk = 1304, kStrCancel = 1305;
constexpr uint16_t cmAddRange = 1025, cmDelRange = 1026, cmLoadRanges = 1027,
                   cmShiftRanges = 1028;
constexpr uint16_t kKeyIns = 0x5200, kKeyPadPlus = 0x4E00, kKeyF2 = 0x3C00, kKeyDel = 0x5300,
                   kKeyPadMinus = 0x4A00;
constexpr uint32_t kPathMessage = 0x3002;  // error style, the path in the value line
constexpr uint32_t kListStyle = 0xd02;
constexpr int32_t kPathMax = 4096;

}  // namespace

TRangesDialogRunner rangesdialogrunner = ExecuteDialog;

trangeslistviewer::trangeslistviewer(TUIObjectCtrl* owner, const TRect& rect)
    : TListViewer(owner, rect, 0, kListStyle) {}

// The numeric columns take their width from a sample string, since the text is measured in the
// current font and not in characters.
void trangeslistviewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  const int32_t wide = GetStringWidth(u"WW 123 456 789 123");
  const LVColumn cols[3] = {{0, 0, 0, u"#", GetStringWidth(u"WW 123")},
                            {0, 1, 1, loadstrW(kStrStart), wide},
                            {0, 1, 2, loadstrW(kStrLength), wide}};
  for (const LVColumn& c : cols) InsertColumn(c);
  RestoreColumnWidths(3);
}

int32_t trangeslistviewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                     int32_t length) {
  if (!buffer || length < 0) return 0;
  // Emptied before the list and row are checked, so a row outside the list, or a viewer that has
  // no list yet, shows blank text.
  buffer[0] = 0;
  if (!list || row < 0 || row >= list->count()) return 0;
  int64_t start = 0, len = 0;
  sectranges_shown(*list, row, start, len);
  FmtArgs a;
  if (column == 0) {
    // The position shown is the zero-based index, the same number that the sectranges functions
    // take.
    a.l(row);
    return FormatStrW(buffer, u"%l", &a, length);
  }
  a.I(column == 1 ? start : len);
  return FormatStrW(buffer, u"%~I", &a, length);
}

trangesdialog::trangesdialog() : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrCaption), 0) {
  const int32_t right = kWidth - kInset, bottom = kHeight - 1;
  // The unique_ptr owns the viewer until InsertView accepts it, and release then leaves it to the
  // dialog. If the insertion fails, the viewer is destroyed with owned and the member is set to
  // null, which is why the other methods test viewer before using it.
  auto owned = std::make_unique<trangeslistviewer>(this, TRect{kInset, 1, right, bottom - 3});
  viewer = owned.get();
  if (InsertView(viewer)) (void)owned.release();
  else viewer = nullptr;
  // One row of buttons: the four commands, then OK and Cancel.
  struct Btn {
    uint16_t text;
    uint16_t command;
    uint32_t flags;
  } const buttons[6] = {{kStrAdd, cmAddRange, 0},       {kStrDel, cmDelRange, 0},
                        {kStrLoad, cmLoadRanges, 0},    {kStrChange, cmShiftRanges, 0},
                        {kStrOk, cmOK, TButtonCtrl::kDefault}, {kStrCancel, cmCancel, 0}};
  // The command buttons take a little more room than OK and Cancel.
  int32_t x = kInset;
  // Each button is followed by a gap of one column, so they start at 1, 11, 21, 31, 41 and 49. The
  // last ends at 56, inside the right edge at 57; a wider button or a longer row needs a larger
  // kWidth.
  for (int i = 0; i < 6; ++i) {
    const int32_t w = i < 4 ? 9 : 7;
    NewButton(TRect{x, bottom - 2, x + w, bottom}, TextArg::id(buttons[i].text),
              buttons[i].command, buttons[i].flags);
    x += w + 1;
  }
  if (viewer) SetDefaultView(viewer);
  AddGrowingRect(TRect{kInset, 1, right, bottom - 3}, right - 16);  // OK and Cancel to the right
  MakeResizable();
}

void trangesdialog::OnInitDialog(void* record) {
  // The base class gets null because the record is a sectranges, which this dialog edits in place
  // through the pointer kept below. The record must therefore outlive the dialog's use of it.
  TDialog::OnInitDialog(nullptr);
  RestoreWindowPosition();
  list = static_cast<sectranges*>(record);
  if (!viewer || !list) return;
  viewer->list = list;
  viewer->SetRange(list->count());
}

// A viewer value outside the list, as with an empty list, becomes -1, which sectranges_set takes
// as "append" and sectranges_del as "the last item".
int32_t trangesdialog::focused() const {
  if (!viewer || !list) return -1;
  const int32_t f = viewer->getlvalue();
  return f >= 0 && f < list->count() ? f : -1;
}

// The base class sees the event first. Buttons and keys are then reduced to one command number,
// and only an event that matched a command is cleared; others leave through the default case
// untouched.
void trangesdialog::HandleEvent(TQueueEvent& event) {
  TDialog::HandleEvent(event);
  int32_t command = 0;
  if (event.kind == evCommand) {
    command = event.id;
  } else if (event.kind == evKeyDown) {
    switch (event.keycode) {
      case kKeyIns:
      case kKeyPadPlus: command = cmAddRange; break;
      // No button here sends this number (1128). It only carries F2 to the second switch, because
      // cmShiftRanges itself already means shifting the whole list.
      case kKeyF2: command = cmShiftRanges + 100; break;  // change the focused range
      case kKeyDel:
      case kKeyPadMinus: command = cmDelRange; break;
      default: break;
    }
  }
  switch (command) {
    case cmAddRange: EditItem(true); break;
    case cmShiftRanges + 100: EditItem(false); break;
    case cmDelRange: DelItem(); break;
    case cmLoadRanges: LoadRanges(); break;
    case cmShiftRanges: ShiftRanges(); break;
    default: return;
  }
  ClearEvent(event);
}

void trangesdialog::EditItem(bool add) {
  if (!list) return;
  // When nothing is focused, a change also ends up as -1, so the entered range is appended.
  const int32_t target = add ? -1 : focused();
  // Both the defaults and the record of the input box: two 8-byte numbers, in the order of the
  // fields f[0] and f[1]. A new range starts as 0 with length 1.
  int64_t values[2] = {0, 1};
  if (target >= 0) sectranges_shown(*list, target, values[0], values[1]);
  TInputField f[2];
  f[0].label = TextArg::id(kStrStart);
  f[0].format = TInputFormat(u"%I");
  f[0].datasize = 8;
  f[1].label = TextArg::id(kStrLength);
  f[1].format = TInputFormat(u"%I");
  f[1].datasize = 8;
  if (_InputBoxArrEx(this, 0, TextArg::id(kStrRange), 0xC00, f, 2, values) != cmOK) return;
  const int32_t at = sectranges_set(*list, target, values[0], values[1]);
  if (at < 0 || !viewer) return;
  // Replacing an item keeps the count, so one row is redrawn. An appended item needs the new count
  // set first, or the focus would go to a row the viewer does not have yet.
  if (at == target) {
    viewer->RedrawItem(at);
  } else {
    viewer->SetRange(list->count());
    viewer->FocusItem(at, true);
  }
}

void trangesdialog::DelItem() {
  if (!list || list->items.empty()) return;
  const int32_t next = sectranges_del(*list, focused());
  if (!viewer) return;
  // The count is updated before the focus moves, since next is an index into the shortened list.
  viewer->SetRange(list->count());
  if (next >= 0) viewer->FocusItem(next, true);
}

void trangesdialog::LoadRanges() {
  if (!list) return;
  char16_t path[kPathMax + 1] = {};
  if (!FileOpenDialogExecute(this, path, TListStr::text(u"*.txt"), 1,
                             TextArg::id(kStrLoadTitle), 0))
    return;
  if (!sectranges_loadfile(*list, path)) {
    _MessageBox(this, TextArg::id(kStrCouldNotOpen), TMsgArg(path), kPathMessage);
    return;
  }
  // Loading appends to what the list already holds, so the viewer is given the total count and not
  // the number just read.
  if (viewer) viewer->SetRangeEx(list->count(), true);
}

void trangesdialog::ShiftRanges() {
  if (!list || list->items.empty()) return;
  uint64_t shift = 0;
  if (!InputDechex(this, TextArg::id(kStrShiftTitle), TextArg::id(kStrShift), nullptr, shift))
    return;
  // The input delivers an unsigned value whose bits are taken as signed, so FFFFFFFFFFFFFFFF
  // shifts by -1. The count does not change, so a repaint is enough, and it is skipped when
  // sectranges_shift changed nothing.
  if (sectranges_shift(*list, int64_t(shift)) && viewer) viewer->_OnPaint();
}

bool getsecranges(TUIEventTarget* owner, sectranges& list) {
  sectranges copy = list;
  if (copy.unit == 0) copy.unit = 1;  // the shown values divide by it
  // Declared after copy and so destroyed before it: the dialog and its viewer hold pointers to
  // copy while they live.
  trangesdialog dialog;
  if (rangesdialogrunner(owner, &dialog, &copy) != cmOK) return false;
  list.items = std::move(copy.items);
  return true;
}

}  // namespace vorn
