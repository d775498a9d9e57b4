// The "Scan Parameters" dialog: the range to scan (typed, with two sliders or from a partition),
// the scan modules, jumping, the volume calculation, autosave of the scan log and the restart
// choice. The device scan's instance has two tabs and the module boxes; the older searches' has
// the range only. The rules it applies are in scan/scanarea.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "scan/devscpar.h"
#include "scan/scanarea.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"

namespace vorn {

class TCluster;
class TInputInt;
class TTrackCtrl;
class TStaticCtrl;
class TComboBoxCtrl;
class TTabCtrl;
class TTabDialog;
class TGroupBoxCtrl;
struct device;

// What the caller gives a run of the dialog.
struct scanarea_request {
  uint32_t flags = 0;  // 1 a log may be loaded, 2 ordinary scan, 4 RAID calculation
  device* dev = nullptr;
  scanarea_data* values = nullptr;
  // The caller's autosave path (kAutosavePathMax + 2 units); nil: the dialog keeps one of its
  // own for the run, with the path controls disabled.
  char16_t* path = nullptr;
  uint32_t rawadvised = 0x2A;
  uint32_t rawonly = 1;
  uint8_t defjumping = 1;
  uint8_t raidset = 0;  // a RAID set opened for calculation: clearing is fixed
};

// Picks a partition's byte range and file-system kind (installed by the application).
using scanarea_partpicker = std::function<bool(TUIObjectCtrl* owner, device* dev, int64_t& start,
                                               int64_t& size, uint8_t& fskind)>;
void scanarea_setpartpicker(scanarea_partpicker picker);

class tscanarea_dlg : public TDialog {
 public:
  // names: the module kinds' captions (nil: no module boxes and no second tab).
  tscanarea_dlg(const char16_t* const* names, int32_t count);
  ~tscanarea_dlg() override;
  void OnInitDialog(void* record) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool Valid(int32_t command) override;
  void EndModal(int32_t result) override;

  // Refreshes the size and range texts and, when asked, the sliders from the inputs.
  void updatevalues(bool sliders);
  // "Do you wish to start a new scan?": true when the user starts one. On a RAID set clearing is
  // fixed, except for the question of the validation (its box is always free).
  bool unlock(bool validating = false);
  // A box changed something the previous scan's results do not cover: the question is put once,
  // on OK, so the box toggles at once and the clicks after it are not lost to a modal box.
  bool deferunlock();
  // Enables (or disables and empties) the autosave path; enabling chooses the log file.
  void setlogname(bool enable);
  // The autosave path being edited: the caller's or the dialog's own.
  char16_t* pathbuf() { return rq && rq->path ? rq->path : ownpath; }
  // Reads both inputs; false when one does not parse.
  bool readrange(int64_t& first, int64_t& last) const;
  void writerange(int64_t first, int64_t last);
  void slidermoved(const struct TTrackInfo& info);
  void boxchanged(TCluster* box);

  int32_t modulecount;
  scanarea_request* rq = nullptr;
  bool asknew = false;  // a box asked for a new scan: OK puts the question
  scanarea_scale scale;
  int64_t sectors = 0;
  TTabCtrl* tabs = nullptr;
  TTabDialog* pages[2] = {};
  TStaticCtrl* rangetext = nullptr;
  TInputInt* firstinput = nullptr;
  TInputInt* lastinput = nullptr;
  TStaticCtrl* firstsize = nullptr;
  TStaticCtrl* lastsize = nullptr;
  TTrackCtrl* firstslider = nullptr;
  TTrackCtrl* lastslider = nullptr;
  TGroupBoxCtrl* moduleframe = nullptr;
  TCluster* modules[kScanModulesMax] = {};
  TView* sigbutton = nullptr;
  TView* raidbutton = nullptr;
  TStaticCtrl* note = nullptr;
  TView* icons[2] = {};
  TCluster* jumping = nullptr;
  TCluster* calc = nullptr;
  TCluster* autosave = nullptr;
  TInputInt* pathinput = nullptr;
  TView* browse = nullptr;
  TComboBoxCtrl* period = nullptr;
  TCluster* restart = nullptr;
  TView* okbutton = nullptr;
  TView* loadbutton = nullptr;
  std::u16string rangebuf;
  std::u16string tabtitles;  // the tab control keeps a pointer to it
  char16_t ownpath[kAutosavePathMax + 2] = {};
  THintSet areahints;
};

// How the scan dialogs (the scan area and parameters dialog, the scan window, the file
// signatures dialog) are run:
// ExecuteDialog, replaceable by tests.
using TScanDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TScanDialogRunner scandialogrunner;

// The range-only dialog of the older NTFS and FAT searches: first and last sector in and out
// (clipped to the device on OK). "&Load..." is offered with a load callback (true when it loaded a
// log); a loaded log ends the dialog as OK with logloaded set. True on OK.
using scanarea_loadcallback = std::function<bool(TUIObjectCtrl* owner)>;
// rangeexists: the search has results of an earlier range (a changed range then asks whether to
// start anew).
bool selectscanareadlg_old(TUIObjectCtrl* owner, const scanarea_loadcallback& load, device* dev,
                           int64_t& first, int64_t& last, uint8_t& logloaded,
                           bool rangeexists = false);
// Destroys the older searches' kept dialog.
void selectscanareadlg_old_clear();

// Runs the device scan's dialog over the values (the preparation's `areadlg` hook): 1 OK, 1025,
// 1026, 1027, else cancelled.
int32_t devscan_areadlg(TUIObjectCtrl* owner, devscan_info* ctx, scanarea_data& data);
// Destroys the device scan's kept dialog.
void devscan_areadlg_clear();

}  // namespace vorn
