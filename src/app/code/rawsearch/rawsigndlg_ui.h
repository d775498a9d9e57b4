// The "File Types & Signatures" dialog: the list of groups and file types with their check
// marks (which types the raw scan searches), and the commands to add, delete, edit and test
// types and to save and load the user signature file. It works on a working copy of the
// settings; OK copies it back.
#pragma once

#include <cstdint>

#include "rawsearch/rawsignedit.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"

namespace vorn {

class tfilesignsvwr : public TListViewer {
 public:
  tfilesignsvwr(TUIObjectCtrl* owner, const TRect& rect, rawsignedit& table);
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemStateIndex(int32_t row) override { return table.marked(row) + 1; }
  void OnCheckItem(int32_t item, int32_t mode) override;
  int32_t GetItemIcon(int32_t row) override;
  int32_t GetItemIndent(int32_t row) override { return table.isgroupitem(row) ? 0 : 1; }
  bool isItemExpandable(int32_t row) override { return table.isgroupitem(row); }
  int32_t getParentItem(int32_t row) override { return table.parentof(row); }
  bool OnLButtonDblClk(bool, bool, bool) override;
  void OnCreateParentCtrl() override;
  void refresh();

  rawsignedit& table;
};

class tfilesignsdlg : public TDialog {
 public:
  // restartflags: the caller's restart flags (bit 8 set when new signatures were accepted), or
  // nil.
  explicit tfilesignsdlg(uint32_t* restartflags);
  ~tfilesignsdlg() override;
  void OnInitDialog(void* record) override;
  void EndModal(int32_t result) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;

  // The commands (also for tests).
  void EditSignature(int32_t row, int32_t after);
  void DeleteSignature(int32_t row);
  void CustSignStore();
  void CustSignLoad();
  void CustSignTestFile();

  rawsignedit table;
  tfilesignsvwr* viewer = nullptr;
  ftypsetts* source = nullptr;
  uint32_t* restartflags = nullptr;
  THintDesc buttonhintdesc{};
  THintSet buttonhints{};  // "Test..." and "Add..." when hints are on
};

constexpr uint32_t kRestartSignatures = 0x100;  // restart flags: the signatures changed
constexpr int32_t kCmdSignAdd = 1024, kCmdSignDelete = 1025, kCmdSignEdit = 1026,
                  kCmdSignLoad = 1027, kCmdSignSave = 1028, kCmdSignTest = 1029,
                  kCmdSignEditRow = 1030;

// Runs the dialog over settings; true when closed with OK (the settings then hold the edits).
bool rawscan_filesigndlgex(TUIEventTarget* owner, ftypsetts& settings, uint32_t* restartflags);
// The scan parameters' entry: a record without edits is filled from the context (when given),
// then the dialog runs over its working copy; true on OK (the record then holds edits).
bool rawscan_filesigndlg(TUIEventTarget* owner, devscan_info* ctx, rawscan_params& record,
                         uint32_t* restartflags);

}  // namespace vorn
