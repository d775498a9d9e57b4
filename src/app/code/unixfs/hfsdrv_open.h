// Checking and accepting HFS+ parameters before a volume is opened: the "HFS - Open Volume"
// dialog (when asked), the volume test, and the question what to do with parameters that fail
// it (scan the volume's range, or keep them).
//
// The dialog and the questions belong to the HFS+ dialogs (hfsdrv_ui), above this engine: they
// reach it through the interface below, installed at start-up. Until it is installed every
// dialog and question is answered "cancel".
#pragma once

#include <cstdint>

#include "unixfs/hfsdrv_disk.h"

namespace vorn {

struct device;
class TUIObjectCtrl;

// Texts of the checks.
enum : uint16_t {
  kStrHfsOpenVolume = 1529,        // "Open Volume"
  kStrHfsDetectOrContinue = 1571,  // "Auto detect FS parameters\0Continue with these parameters"
  kStrHfsInvalidParams = 2126,     // "Invalid FS/parameters"
  kStrHfsBadValue = 1055,          // "Invalid parameters"
};

// Answers of the question 2126.
constexpr int32_t kHfsAskDetect = 0, kHfsAskContinue = 1, kHfsAskDismissed = -1;

// The label of the dialog's block size, named when the value cannot be used.
inline constexpr const char16_t* kHfsLblBlockSize = u"Block Size:";

class hfs_openui {
 public:
  virtual ~hfs_openui() = default;
  // The open-volume dialog over p; true when closed with OK (p then holds what was entered).
  virtual bool openparams_dlg(TUIObjectCtrl* owner, hfs_initparams& p);
  // Question 2126 with the two options of 1571: kHfsAskDetect, kHfsAskContinue or
  // kHfsAskDismissed.
  virtual int32_t invalidparams(TUIObjectCtrl* owner);
  // Tells the user that a value cannot be used (label: the dialog's label of the value).
  virtual void badvalue(TUIObjectCtrl* owner, const char16_t* label);
  // "Go to File record": asks for a CNID from 0 to maxid starting from value; true on OK (value
  // then holds what was entered).
  virtual bool gotofile(TUIObjectCtrl* owner, uint32_t maxid, uint32_t& value);
};
hfs_openui& hfsopenui();
// Installs the dialogs (nil: back to none); the previous ones.
hfs_openui* hfsopenui_install(hfs_openui* ui);

// The dialog's values in field order (headings take no room): volume start, total blocks (64
// bits, upper half 0), block size, version, then for the extents-overflow and the catalog fork
// the logical size, the total blocks and the eight extents (start, count), in host order.
struct hfs_dlgfork {
  int64_t logicalsize = 0;
  uint32_t totalblocks = 0;
  uint32_t extents[16] = {};
};
struct hfs_dlgvalues {
  int64_t volstart = 0;
  int64_t totalblocks = 0;
  uint32_t blocksize = 0, version = 0;
  hfs_dlgfork extents, catalog;
};
hfs_dlgvalues hfs_dlg_values(const hfs_initparams& p);
// Writes the values back: the lower 32 bits of the total blocks, the forks big-endian; the
// clump sizes and every other field stay.
void hfs_dlg_apply(const hfs_dlgvalues& v, hfs_initparams& p);

// Checks the record (asking through the dialog when dialog is set) until it is acceptable; true
// when accepted, the record then written back. scanrange (in and out): the caller wants the
// volume's range scanned when the parameters fail; rangestart and rangeend get that range.
bool _hfs_open_volume_params(TUIObjectCtrl* owner, bool dialog, device* dev, hfs_initparams& p,
                             uint8_t& scanrange, int64_t& rangestart, int64_t& rangeend);

}  // namespace vorn
