// The "MFT Fragments" dialog: the MFT fragments the NTFS search collected, judged against a
// volume, with a mark on every fragment that makes up that volume's MFT, the categories and the
// numeric filter that choose what is listed, saving and loading the list, and the dumps of the
// listed fragments. One dialog object is kept from its first use until shutdown.
#pragma once

#include <cstdint>
#include <string>

#include "ntfssearch/mftsecruns.h"
#include "uwforms/tcomview_list.h"
#include "uwforms/tdialogs.h"

namespace vorn {

struct device;
struct ntfs_scan_info;
class TUIObjectCtrl;
class TMenuControl;
class TStaticCtrl;
class TCluster;
class TBMPButtonCtrl;
class tntfs_volume;

// Commands of the dialog and its menu.
enum : int32_t {
  cmFragMenu = 1024,
  cmFragUnmarkDup = 1025,
  cmFragUnmarkInter = 1026,
  cmFragUnmarkBase = 1027,
  cmFragDefault = 1030,
  cmFragHide = 1031,
  cmFragShow = 1032,
  cmFragMarkAll = 1033,
  cmFragUnmarkAll = 1034,
  cmFragFilter = 1035,
  cmFragSortFirst = 1043,  // 1043 + sort key (0, 1, 2, 7, 8)
  cmFragSave = 1063,
  cmFragLoad = 1064,
  cmFragCreateData = 1073,
  cmFragDumpPseudo = 1074,
  cmFragDumpByPos = 1075,
  cmFragDumpByNum = 1076,
  cmFragDumpUnsorted = 1077,
};

// What a row's texts are made of: the list, the volume (nil none), the search (nil none), the
// sector size and whether the expert columns are shown.
struct mftrunstext {
  const mftsecruns* list = nullptr;
  const volparams* vol = nullptr;
  const ntfs_scan_info* state = nullptr;
  uint32_t sectorsize = 512;
  bool master = false;
};
// Logical columns: "#", "FILE#", "Length", "MFT~Start", "Run End", "MFT#0", "MFT Clus",
// "Cluster", "FILE", "INDX", "Mod", "Vol.~Start~#1", "Check", "Vol.~Start~#2".
constexpr int32_t kMftColumns = 14;
// The text of a sort-list entry (fragment n >= 0, left-over run -(m + 1)) in a logical column.
std::u16string mftrun_celltext(const mftrunstext& t, int32_t entry, int32_t column);
// A byte position as sectors: "%~I", or "%~I::%u" with the remainder; end: the last sector of
// an extent ending there.
std::u16string mftrun_sectortext(int64_t bytes, uint32_t sectorsize, bool end);

class TMftsecrunsViewer : public TListViewer {
 public:
  TMftsecrunsViewer(TUIObjectCtrl* owner, const TRect& rect);
  ~TMftsecrunsViewer() override;

  void OnCreateParentCtrl() override;
  bool OnContextMenu(int32_t x, int32_t y) override;
  void OnCheckItem(int32_t row, int32_t request) override;
  void OnColumnClick(int32_t column) override;
  int32_t GetSZText(int32_t row, int32_t column, char16_t* buffer, int32_t length) override;
  int32_t GetItemStateIndex(int32_t row) override;

  void ItemState(int32_t row, bool& marked, bool& mismatched) const;
  // Logical column of a display column and back; the sort key of a display column (-2 none).
  int32_t screentological(int32_t column) const;
  int32_t colScreenToSort(int32_t column) const;
  int32_t colSortToScreen(int32_t key) const;
  void setSortCol();
  void _UpdateRuns(bool recompute, bool reset, bool resort);
  // A new sort list: select marks what the categories and the filter accept (also without a
  // volume); otherwise the marked fragments are listed as they are.
  void listafresh(bool select);
  void MarkAll(bool mark);
  void ShowRuns(bool show);
  TMenuControl* BuildContextMenu();
  mftrunstext textctx() const;
  int32_t entry(int32_t row) const;

  uint32_t sectorsize = 512;
  device* dev = nullptr;
  ntfs_scan_info* state = nullptr;
  mftsecruns* list = nullptr;
  mftsortruns sortidx;
  mftselstats stats;
  volparams volume;
  bool hasvol = false;
  tntfs_volume* opened = nullptr;
  uint8_t hideunmarked = 0;
  TMenuControl* popup = nullptr;
};

// The context a run gets: the volume, the opened volume, the device, the search, the list and
// the two flags.
struct mftrunsdlgctx {
  const volparams* vol = nullptr;
  tntfs_volume* opened = nullptr;
  device* dev = nullptr;
  ntfs_scan_info* state = nullptr;
  mftsecruns* list = nullptr;
  bool select = false;
  bool load = false;
};

class TMftsecrunsDialog : public TDialog {
 public:
  TMftsecrunsDialog();  // Init

  void HandleEvent(TQueueEvent& event) override;
  void OnInitDialog(void* record) override;
  void OnDestroyModal() override;

  void on_volume_updated();
  void CheckMftRun(int32_t row, int32_t request);
  bool MFTRunsLoad();
  bool MFTFilterDialog();
  void setboxes();
  void command(int32_t id);
  void dump(int32_t id);

  TMftsecrunsViewer* viewer = nullptr;
  TStaticCtrl* header = nullptr;
  TStaticCtrl* status = nullptr;
  TCluster* boxes[6] = {};
  TCluster* filterbox = nullptr;
  TBMPButtonCtrl* okbutton = nullptr;
  bool loadatopen = false;
};

// The dumps of the selected fragments of the sort list as a virtual RAID set (the user chooses
// the folder; a failed dump leaves no description), and the $DATA attribute that maps them for
// the volume (the user answers its questions and chooses the file).
void mftruns_createraid(TUIObjectCtrl* owner, device* dev, const mftsecruns& list,
                        const mftsortruns& sorted, bool fill, bool bynumbers);
void createmftrunlist(TUIObjectCtrl* owner, const volparams& vol, int64_t start,
                      const mftsecruns& list, const mftsortruns& sorted);

// Runs the dialog over the caller's list (judged against vol, nil none; opened: the opened
// volume, nil none). select: mark exactly what the categories and the filter accept; load: run
// "Load..." at once. True when closed with OK.
bool ntfs_execmftrunsdialog(TUIObjectCtrl* owner, ntfs_scan_info* state, const volparams* vol,
                            tntfs_volume* opened, mftsecruns& list, device* dev, bool select,
                            bool load);
// Installs the dialog as the fragment services' dialog (false: back to none).
void ntfsfrags_ui_install(bool on);
// Destroys the kept dialog (shutdown).
void UNIT_mftrunsdlg_Clear();
TMftsecrunsDialog* mftrunsdlg_instance();

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TMftRunsRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TMftRunsRunner mftrunsdlgrunner;

}  // namespace vorn
