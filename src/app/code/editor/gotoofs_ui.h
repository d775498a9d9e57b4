// The go-to-offset dialog ("Goto object offset", Alt+G in the disk editor): the cursor's place in
// the shown object as record and offset, sector and offset, and byte offset, kept in step while
// the user types in any of them; positions from the start, the end or the cursor.
#pragma once

#include <cstdint>

#include "editor/gotoofs.h"
#include "uwforms/tdialogs.h"
#include "volumes/drvdata.h"

namespace vorn {

class TCluster;
class TInputInt;
class TStaticCtrl;

class TSelectOffsetDlg : public TDialog {
 public:
  explicit TSelectOffsetDlg(bool recordrows);
  void OnInitDialog(void* record) override;
  void HandleEvent(TQueueEvent& event) override;
  bool Valid(int32_t command) override;

  void updatevalues();
  void setlabels();

  bool recordrows;
  gotoofs_data* data = nullptr;
  TInputInt* record = nullptr;
  TInputInt* recofs = nullptr;
  TInputInt* sector = nullptr;
  TInputInt* secofs = nullptr;
  TInputInt* offset = nullptr;
  TCluster* mode = nullptr;
  TCluster* hex = nullptr;
  TStaticCtrl* labels[5] = {};
  char16_t labeltext[5][128] = {};
};

// Asks where the cursor goes in the object; true when confirmed, with record and offset set.
bool _SelectOffset(TUIEventTarget* owner, const drvdata& object, uint32_t recsize, int64_t& record,
                   uint32_t& offset);

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TGotoDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TGotoDialogRunner gotodialogrunner;

}  // namespace vorn
