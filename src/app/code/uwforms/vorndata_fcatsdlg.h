// The file-category objects of the recovery and link dialogs: the tool bar of category toggle
// buttons (TCBoxFileCategories), the category dialog (TDlgFCats) and its check-box list
// (TListFCats). The rules live in vorndata_fcats.h.
#pragma once

#include <cstdint>
#include <functional>

#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/vorndata_fcats.h"

namespace vorn {

class TListFCats : public TListViewer {
 public:
  TListFCats(TUIObjectCtrl* owner, const TRect& rect, const TFCatItems& items);
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemStateIndex(int32_t row) override { return items.stateIndex(row); }
  void OnCheckItem(int32_t item, int32_t mode) override;
  int32_t GetItemIcon(int32_t row) override;
  int32_t getParentItem(int32_t row) override { return items.parentOf(row); }
  int32_t GetItemIndent(int32_t row) override;
  bool OnLButtonClick(int32_t item, bool onitem, bool control, bool shift) override;
  bool OnLButtonDblClk(bool, bool, bool) override;
  void OnCreateParentCtrl() override;

  TFCatItems items;
};

class TDlgFCats : public TDialog {
 public:
  // The caller's items: their selection is written back when the dialog ends.
  TDlgFCats(TFCatItems& items, bool showadvanced, bool showdefault);
  void OnInitDialog(void* record) override;
  void EndModal(int32_t result) override;

  TFCatItems& selection;
  TListFCats* list = nullptr;
};

class TCBoxFileCategories : public TToolBarCtrl {
 public:
  TCBoxFileCategories(TDialog* owner, const TRect& rect, int32_t basecommand, void* context);
  int32_t DataSize() override { return 4; }
  void SetData(const void* part) override { setrflags(ReadPart<uint32_t>(part), true); }
  void GetData(void* part) override { WritePart<uint32_t>(part, getrflags()); }
  bool CreateUIControl() override;

  void setrmask(uint32_t mask);
  void setrflags(uint32_t flags, bool alsosaved);
  uint32_t getrflags() const { return cats.flags; }
  // The owner dialog passes every command here first; true when handled.
  bool OnDlgCommand(TDialog* dialog, int32_t command, intptr_t param);
  void ToggleOption(int32_t position);
  void OnRMaskChanged(int64_t state);
  void UpdateIcons(bool apply);
  void FileTypesMenu();

  // Runs the category dialog (replaceable for tests): result of the modal run.
  using DialogRunner = std::function<int32_t(TFCatItems&, bool showadvanced, bool showdefault)>;
  DialogRunner runner;

  void* context;
  int32_t basecommand;
  TFileCategories cats;

 private:
  // Shows the buttons' pressed, enabled and icon state on the bar.
  void ApplyToBar(bool pressedtoo);
};

// Creates a category tool bar and inserts it into the dialog.
TCBoxFileCategories* CBoxFileCategories(TDialog* dialog, const TRect& rect, int32_t basecommand,
                                        void* context);

}  // namespace vorn
