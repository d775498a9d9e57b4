// The "FS Fragments" dialog: the FS fragments of a scan module for one found volume or for the
// whole device, the categories shown and marked, the filter, the sort and the marks of single
// fragments. Each module keeps one dialog object, made on first use; each run starts from the
// caller's array and writes its rows, count and filter back at the end.
//
// The rules of the category boxes and the column sort are toolkit-free functions below, so that
// they are tested on their own.
#pragma once

#include <cstdint>

#include "scan/fsblkarr.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class TCluster;
class TStaticCtrl;
class TBMPButtonCtrl;
class TWindow;
struct fsblkrequest;

// Dialog commands.
enum : uint16_t {
  cmFsMenu = 1024,
  cmFsDefault = 1030,
  cmFsMarkAll = 1031,
  cmFsUnmarkAll = 1032,
  cmFsFilter = 1033,
  cmFsMarkSpecified = 1034,
  cmFsUnmarkSpecified = 1035,
  cmFsHideUnmarked = 1039,
  cmFsShowUnmarked = 1040,
  cmFsSortFirst = 1043,
  cmFsSortLast = 1062,
  cmFsModuleFirst = 1124,
  cmFsSave = 1125,
  cmFsLoad = 1126,
  cmFsModuleLast = 1152,
};

// The categories of the seven boxes, in dialog order.
inline constexpr uint32_t kFsBoxBits[7] = {kFcBest,       kFcCorrect,  kFcRelated, kFcUnknown,
                                           kFcExtraneous, kFcDisabled, kFcSmall};

// A box's state from the filter: 1 marked, 2 shown only, 0 neither.
int32_t fsfrags_flagtostate(const fsblkfilter& filter, uint32_t bit);
// A category box took state (0, 1, 2): the filter's masks change; reset (the marks are set up
// anew) and clear (the categories whose marks are cleared) are what the rebuild takes;
// markedonly turns off unless marks were cleared and every shown category is marked.
void fsfrags_boxchanged(fsblkfilter& filter, uint32_t bit, int32_t state, bool& reset,
                        uint32_t& clear, uint8_t& markedonly);
// A click on sort column col: a new column ascending, the same again descending, a third time
// no sort.
void fsfrags_sortby(fsblkfilter& filter, int32_t col);

// ---- The list ----
class TClusTypsViewer : public TListViewer {
 public:
  TClusTypsViewer(TUIObjectCtrl* owner, const TRect& rect);
  void OnCreateParentCtrl() override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemStateIndex(int32_t row) override;
  int32_t GetItemIndent(int32_t row) override;
  void OnCheckItem(int32_t row, int32_t mode) override;
  void OnColumnClick(int32_t column) override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  // The list's menu (kept in popup until the next one).
  TMenuControl* BuildContextMenu();

  // The mark of a row and whether it is a short run.
  void ItemState(int32_t row, bool& marked, bool& shortrow) const;
  // Rebuilds the rows (reset: the marks anew; clear: categories whose marks are cleared).
  void updateitems(bool reset, uint32_t clear);
  void MarkAll(bool mark);
  void MarkFiltered(const fsblkfilter& criteria, bool mark);
  void SortByCol(int32_t col);
  int32_t colSortToScreen(int32_t col) const;
  int32_t colScreenToSort(int32_t column) const;
  void setSortCol();

  fsblkarr arr;
  int32_t colsbefore = 1;  // screen columns before the sortable ones
  uint8_t markedonly = 0;
  uint8_t markslowered = 0;
  TMenuControl* popup = nullptr;
};

// ---- The dialog ----
class fsfragsdialog : public TDialog {
 public:
  explicit fsfragsdialog(tdevscan_module* module);
  ~fsfragsdialog() override;
  void OnInitDialog(void* record) override;
  void EndModal(int32_t result) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;

  void UpdateStatus();
  // The boxes from the viewer's filter.
  void onUpdateFilter();
  // Asks for the filter or marking values; true on OK.
  bool FilterDialog(fsblkfilter& values, uint16_t caption, uint8_t* check);
  void MarkFiltered(bool mark);

  tdevscan_module* module;
  TCluster* boxes[7] = {};
  uint32_t bits[7] = {};
  TCluster* filterbox = nullptr;
  TStaticCtrl* status = nullptr;
  TBMPButtonCtrl* okbutton = nullptr;
  TClusTypsViewer* viewer = nullptr;
  fsblkarr* callerarr = nullptr;
  int32_t initialsort = -1;
};

// Builds the array of a request (marks reset), shows the dialog and frees the rows.
int32_t devscan_clustypdlg(TWindow* parent, const fsblkrequest& request);
// Runs the module's dialog over an array; the dialog's result (cmOK when accepted).
int32_t devscan_volfsblocksdlg(TWindow* parent, fsblkarr& arr);

}  // namespace vorn
