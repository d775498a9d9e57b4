// Checking and accepting ext parameters before a volume is opened: the open-volume dialog (when
// asked), completing missing values, the volume test, and the question what to do with
// parameters that fail it (scan the volume's range, or keep them).
//
// The dialog and the question belong to the ext dialogs (extfsdrv_ui), which lie above this
// engine: they reach it through the interface below, installed at start-up. Until it is
// installed every dialog and question is answered "cancel".
#pragma once

#include <cstdint>

#include "unixfs/extfsdrv_disk.h"

namespace vorn {

struct device;
class TUIObjectCtrl;
class textfsdrv;

// Texts of the checks.
enum : uint16_t {
  kStrExtOpenVolume = 1529,        // "Open Volume"
  kStrExtDetectOrContinue = 1571,  // "Auto detect FS parameters\0Continue with these parameters"
  kStrExtInvalidParams = 2126,     // "Invalid FS/parameters"
  kStrExtBadValue = 1055,          // "Invalid parameters"
  kStrExtGotoInodeTitle = 2113,    // "Goto Inode Entry"
  kStrExtGotoInodeAsk = 2114,      // "Inode [1..%l]"
};

// Answers of the question 2126.
constexpr int32_t kExtAskDetect = 0, kExtAskContinue = 1, kExtAskDismissed = -1;

class extfs_openui {
 public:
  virtual ~extfs_openui() = default;
  // The open-volume dialog over p; true when closed with OK (p then holds what was entered).
  virtual bool openparams_dlg(TUIObjectCtrl* owner, extfs_initparams& p);
  // Question 2126 with the two options of 1571: kExtAskDetect, kExtAskContinue or
  // kExtAskDismissed.
  virtual int32_t invalidparams(TUIObjectCtrl* owner);
  // Tells the user that a value cannot be used (label: the dialog's label of the value).
  virtual void badvalue(TUIObjectCtrl* owner, const char16_t* label);
  // "Goto Inode Entry": asks for an inode number from 1 to maxinode starting from value; true
  // on OK (value then holds what was entered).
  virtual bool gotoinode(TUIObjectCtrl* owner, uint32_t maxinode, uint32_t& value);
};
extfs_openui& extfsopenui();
// Installs the dialogs (nil: back to none); the previous ones.
extfs_openui* extfsopenui_install(extfs_openui* ui);

// The record's values as the dialog shows them and takes them back (field order of the dialog).
struct extfs_dlgvalues {
  int64_t volstart = 0;
  int64_t blockcount = 0;
  uint32_t blocksize = 0, blockspergroup = 0, inodespergroup = 0, inodecount = 0;
  uint32_t inodesize = 0, is64 = 0, descsize = 0, gdtblock = 0, flexgroups = 0, metabg = 0,
           firstmetabg = 0;
};
extfs_dlgvalues extfs_dlg_values(const extfs_initparams& p);
// Writes the values back: the descriptor table block sign-extended, only bit 0x10 of the
// incompatible features from the meta_bg box.
void extfs_dlg_apply(const extfs_dlgvalues& v, extfs_initparams& p);

// Checks the record (asking through the dialog when dialog is set) until it is acceptable; true
// when accepted, the record then written back. scanrange (in and out): the caller wants the
// volume's range scanned when the parameters fail; rangestart and rangeend get that range.
bool _extfs_open_volume_params(TUIObjectCtrl* owner, const textfsdrv& drv, bool dialog,
                               device* dev, extfs_initparams& p, uint8_t& scanrange,
                               int64_t& rangestart, int64_t& rangeend);

}  // namespace vorn
