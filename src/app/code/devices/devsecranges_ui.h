// The "Sector Ranges" dialog: a list of sector ranges to add to, change, remove from, load
// from ranges files and shift.
#pragma once

#include <cstdint>

#include "devices/devsecranges.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"

namespace vorn {

// Three columns: position, shown start and shown length.
class trangeslistviewer : public TListViewer {
 public:
  trangeslistviewer(TUIObjectCtrl* owner, const TRect& rect);
  void OnCreateParentCtrl() override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  sectranges* list = nullptr;
};

class trangesdialog : public TDialog {
 public:
  trangesdialog();  // Init
  void OnInitDialog(void* record) override;
  void HandleEvent(TQueueEvent& event) override;

  void EditItem(bool add);
  void DelItem();
  void LoadRanges();
  void ShiftRanges();
  // The viewer's focused item, -1 when none.
  int32_t focused() const;

  sectranges* list = nullptr;  // the copy being edited
  trangeslistviewer* viewer = nullptr;
};

// Runs the dialog on a copy of list; on OK the list takes the copy's items (never its unit)
// and the result is true; otherwise the list is unchanged.
bool getsecranges(TUIEventTarget* owner, sectranges& list);

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TRangesDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TRangesDialogRunner rangesdialogrunner;

}  // namespace vorn
