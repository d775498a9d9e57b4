// The recovery and file-search parameters dialog: the source, the item classes (through the
// file-category bar), marked only, alternate streams, the name, size, date and ID filters and,
// for a recovery, the destination and the options of the copy. One constructor builds both
// modes; the recovery dialog with size information derives from it and handles the buttons
// this one only creates (Size, the file and sector lists, I/O parameters, event handler).
//
// The dialog edits a data record (rcvdlgparams in recovery mode, fsrcdlgparams in search mode,
// rcvdlgdata.h) and prepares the parameters record it points to whenever the source or the
// marked-only box changes.
#pragma once

#include <cstdint>
#include <string>

#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"
#include "volumes/rcvdlgdata.h"
#include "volumes/rcvmatch.h"

namespace vorn {

class TCluster;
class TInputInt;
class TStaticCtrl;
class TTabCtrl;
class TTabDialog;
class TComboBoxCtrl;
class TCBoxFileCategories;

// Commands of the dialog.
constexpr int32_t kCmdRcvSize = 1024, kCmdRcvFileList = 1025, kCmdRcvBrowse = 1026,
                  kCmdRcvIoParams = 1029, kCmdRcvEvents = 1030, kCmdRcvList = 1031,
                  kCmdRcvSectorList = 1032, kCmdRcvCategories = 1039;
constexpr uint16_t kStrInvalidInput = 1470;

class TRecoveryParamsDlg : public TDialog {
 public:
  static constexpr int32_t kWidth = 80, kHeight = 19;
  TRecoveryParamsDlg(TextArg title, bool recoverymode);

  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitDialog(void* data) override;
  void EndModal(int32_t result) override;
  // The record is the mode's data record.
  void GetData(void* data) override;
  void SetData(const void* data) override;
  // ---- Added virtual operation ----
  virtual void OnSourceChanged() {}

  void PrepareRcvParams(bool firsttime);
  // On a failure the page is selected, "Invalid input." shown and the input focused.
  bool ValidFilters(const rcvfilterdata& filters);
  bool GetDlgData(void* data, bool checksplit);
  // The current choice into params without closing (the recovery dialog's size calculation).
  bool GetRParams(rcvparams& params, bool checksplit);
  void ClustListMenu();
  bool recovery() const { return recoveryrec != nullptr || recoverymode; }

  // ---- Fields ----
  void* data = nullptr;                 // the record being edited
  rcvparams* params = nullptr;          // the parameters it prepares
  rcvparams* recoveryrec = nullptr;     // the same in recovery mode, nil in search mode
  bool recoverymode;
  bool focuscurdir = false;  // the focused-item choice stands for the current directory
  TCluster* sourcegroup = nullptr;
  TCBoxFileCategories* categories = nullptr;
  TCluster* markedbox = nullptr;
  TView* categoriesbutton = nullptr;
  TCluster* streamsbox = nullptr;
  TCluster* actiongroup = nullptr;
  TCluster* namebox = nullptr;
  TInputInt* maskinput = nullptr;
  struct rangegroup {
    TCluster* box = nullptr;
    TInputInt* from = nullptr;
    TInputInt* to = nullptr;
    TStaticCtrl* separator = nullptr;
  };
  rangegroup ranges[3];  // size, dates, IDs
  TCluster* specialbox = nullptr;
  TCluster* dirbox = nullptr;     // "include directory names" / "process only directories..."
  TCluster* threadbox = nullptr;  // "Start a separate thread" / "keep selection marks..."
  TInputInt* sourcename = nullptr;
  TStaticCtrl* sourcelabel = nullptr;
  TView* listbutton = nullptr;
  TView* okbutton = nullptr;
  TView* sizebutton = nullptr;
  TInputInt* destination = nullptr;
  TCluster* splitbox = nullptr;
  TInputInt* blocksize = nullptr;
  TCluster* reportbox = nullptr;
  TCluster* permsbox = nullptr;
  TCluster* ownerbox = nullptr;
  TComboBoxCtrl* efscombo = nullptr;
  std::u16string tabcaptions;
  TTabCtrl* tabs = nullptr;
  TTabDialog* pages[3] = {};
  THintDesc hintdesc{};
  THintSet hintset{};  // the recovery mode's popup hints

 private:
  // The view of each field of the mode's data record.
  template <class F> void eachfield(void* record, F f);
  void showrange(int32_t i);
  void showmask();
  void showblocksize();
  bool invalid(int32_t page, TView* view);
};

// Runs the dialog in search mode on the manager's search parameters; true when confirmed.
bool GetFSearchParams(TUIEventTarget* owner, TextArg title, rcvparams& params);

// The recovery level's host on the windows: the panels of the volume services and the
// file-search dialog.
class rcvhostui : public rcvhost {
 public:
  tfilepanelmodel* panelmodel(tfilepanel* panel) override;
  tfilepanelmodel* getcurlistpanel(TVolServManager& manager, tfilepanelmodel* panel) override;
  tfilepanelmodel* getfilepanel(TVolServManager& manager, bool tree) override;
  void activatepanel(tfilepanelmodel* panel) override;
  bool searchparamsdlg(TWindow* owner, TextArg title, rcvparams& params) override;
};
// Installs it (at start-up), or with false the default.
void rcvhost_ui_install(bool install = true);

}  // namespace vorn
