// The SMART dialog and its attribute list.
#include "devices/devsmart_ui.h"

#include <algorithm>

#include "devices/device.h"
#include "uwforms/inputs.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {
namespace {

constexpr int32_t kWidth = 86, kHeight = 23, kInset = 3;
constexpr uint16_t kStrCaption = 3161, kStrThresholds = 3160, kStrClose = 1298;
constexpr int32_t kTextMax = 511;

struct Column {
  const char16_t* heading;
  int32_t width;  // in widths of "x"
  bool right;
};
constexpr Column kColumns[kSmartColumns] = {
    {u"ID", 5, false},   {u"Name", 32, false},  {u"Curr", 6, true},
    {u"Worst", 6, true}, {u"Thresh", 6, true}, {u"Raw (hex)", 20, true},
};

}  // namespace

TSmartDialogRunner smartdialogrunner = ExecuteDialog;

tdevsmartvwr::tdevsmartvwr(TUIObjectCtrl* owner, const TRect& rect)
    : TListViewer(owner, rect, 0, lvfGrid | lvfGridLines | lvfNoHeaderClick) {}

// The base class runs first, and only then are the columns inserted. Widths are multiples of the
// width of "x" in the current font: at 7 pixels the Name column gets 32 * 7 = 224. The floor of 1
// keeps columns from getting zero width when no text width can be had.
void tdevsmartvwr::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  const int32_t x = std::max(1, GetStringWidth(u"x"));
  for (int i = 0; i < kSmartColumns; ++i) {
    LVColumn c;
    c.fmt = kColumns[i].right ? 1 : 0;
    c.id = i;
    c.caption = kColumns[i].heading;
    c.width = kColumns[i].width * x;
    InsertColumn(c);
  }
  RestoreColumnWidths(kSmartColumns);
}

// The buffer needs room for at least one character even with length 0, since it is emptied before
// the view is looked at. A list without a view therefore shows blank cells.
int32_t tdevsmartvwr::GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) {
  if (!buffer || length < 0) return 0;
  buffer[0] = 0;
  return view ? smart_celltext(*view, row, column, buffer, length) : 0;
}

tdevsmartdlg::tdevsmartdlg() : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrCaption), 0) {
  const int32_t right = kWidth - kInset;
  titleline = NewFormatInputEx(TRect{kInset, 1, right, 2}, kTextPartSize, kTextMax,
                               TInputFormat::text(), TInputInt::kReadOnly);
  // The list, then the controls in the last two lines but one, a line of margin below them.
  const TRect listrect{kInset, 3, right, kHeight - 4};
  const int32_t y = kHeight - 3;
  auto owned = std::make_unique<tdevsmartvwr>(this, listrect);
  list = owned.get();
  // A successful InsertView makes the dialog the owner, so the pointer is released. Otherwise the
  // viewer is deleted when owned goes out of scope, and list must be null because later methods
  // test it before use.
  if (InsertView(list)) (void)owned.release();
  else list = nullptr;
  thresholds = NewCluster(TRect{kInset, y, kInset + 24, y + 2}, kClusterCheck,
                          TListStr::id(kStrThresholds), 1);
  NewButton(TRect{right - 12, y, right, y + 2}, TextArg::id(kStrClose), cmOK, TButtonCtrl::kDefault);
  if (list) SetDefaultView(list);
  // The list grows with the window; the controls below it keep to the bottom, Close to the right.
  AddGrowingRect(listrect, right - 12);
  MakeResizable();
}

// The record is cast unchecked, so the dialog must be run with a smartview or null. It is kept
// from the base class, which gets null instead.
void tdevsmartdlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  RestoreWindowPosition();
  view = static_cast<smartview*>(record);
  if (!view) return;
  if (list) {
    list->view = view;
    list->SetRange(smart_rowcount(view->values));
  }
  if (titleline) titleline->SetUIText(view->title ? view->title : u"", true);
  if (thresholds) thresholds->setlvalue(view->thresholdsloaded ? 1 : 0);
}

// Only a change of this dialog's own check box gets past the test. The box is then set from
// thresholdsloaded, so clearing it after a successful read ticks it again.
void tdevsmartdlg::HandleEvent(TQueueEvent& event) {
  TDialog::HandleEvent(event);
  if (event.kind != evCommand || event.id != cmItemChanged || !thresholds ||
      event.info != reinterpret_cast<intptr_t>(thresholds))
    return;
  if (view && !view->thresholdsloaded && view->params &&
      read_smart_thresholds(*view->params, view->thresholds)) {
    view->thresholdsloaded = 1;
    if (list) list->_OnPaint();
  }
  // Once read the thresholds stay; a failed read leaves the box clear to try again.
  thresholds->setlvalue(view && view->thresholdsloaded ? 1 : 0);
  ClearEvent(event);
}

// A given p wins over dev, and the RAID test applies only when p is null. The view keeps the
// pointer, not a copy, because the thresholds are read while the dialog is open: the parameters
// must outlive the run. The runner must also be done with the dialog and the view when it returns,
// as both end with this function.
void read_smart_dlg(TUIObjectCtrl* owner, device* dev, const devinitparams* p,
                    const char16_t* title) {
  if (!p) {
    if (!dev || dev_israid(dev)) return;
    p = &dev->params.init;
  }
  auto view = std::make_unique<smartview>();
  if (!read_smart_values(*p, view->values)) return;  // no dialog and no message
  view->params = p;
  view->title = title;
  tdevsmartdlg dialog;
  smartdialogrunner(owner, &dialog, view.get());
}

}  // namespace vorn
