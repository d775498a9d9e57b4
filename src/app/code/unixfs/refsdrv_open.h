// Checking and accepting ReFS parameters before a volume is opened: the "ReFS - Open Volume"
// dialog (when asked), the repair of unusable values, the volume test, and the question what to
// do with parameters that fail it (scan the volume's range, or keep them).
//
// The dialog and the question belong to the ReFS dialogs above this engine; they reach it
// through the interface below, installed at start-up. Until it is installed every dialog and
// question is answered "cancel".
#pragma once

#include <cstdint>

#include "unixfs/refsdrv_disk.h"

namespace vorn {

struct device;
class TUIObjectCtrl;

constexpr int32_t kRefsScanModule = 7;

// Answers of the question 2126 ("Invalid FS/parameters", options of 1571).
constexpr int32_t kRefsAskDetect = 0, kRefsAskContinue = 1, kRefsAskDismissed = -1;

class refs_openui {
 public:
  virtual ~refs_openui() = default;
  // The open-volume dialog over p (device sector size ss); true on OK (p then holds the values).
  virtual bool openparams_dlg(TUIObjectCtrl* owner, refs_initparams& p, uint32_t ss);
  virtual int32_t invalidparams(TUIObjectCtrl* owner);
  // "Go to File record": asks for an object id from 0 to maxid starting from value; true on OK.
  virtual bool gotofile(TUIObjectCtrl* owner, int64_t maxid, int64_t& value);
};
refs_openui& refsopenui();
refs_openui* refsopenui_install(refs_openui* ui);

// The open-volume dialog's values in record order (the four separators take no room).
struct refs_dlgvalues {
  uint32_t version = 0;  // 0 "v1", 1 "v3"
  uint32_t sectorsize = 0, volsig = 0, cluster = 0, node = 0, bandclusters = 0;
  uint64_t objpage = 0, objmirror = 0;
  uint32_t objusemirror = 0;
  uint64_t bandpage = 0, bandmirror = 0;
  uint32_t bandusemirror = 0;
  int64_t sectors = 0;
  int64_t start = 0;
  uint32_t startunit = 0;  // 0 "LBA" (device sectors), 1 "bytes"
};
refs_dlgvalues refs_dlg_values(const refs_initparams& p, uint32_t ss);
// Writes the values back; false (p unchanged) when a size in bytes overflows.
bool refs_dlg_apply(const refs_dlgvalues& v, refs_initparams& p, uint32_t ss);

// The geometry checks of the parameters.
bool refs_params_valid(const refs_initparams& p);
// Repairs unusable sizes (without the dialog): cluster, sector and node page size.
void refs_params_repair(refs_initparams& p);

// Checks the record (through the dialog when dialog is set) until it is acceptable; true when
// accepted, the record then written back. scanrange (in and out): the caller wants the range
// scanned when the parameters fail; rangestart and rangeend get that range.
bool refs_open_volume_params(TUIObjectCtrl* owner, bool dialog, device* dev, refs_initparams& p,
                             uint8_t& scanrange, int64_t& rangestart, int64_t& rangeend);

}  // namespace vorn
