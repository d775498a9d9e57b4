// The sector selection dialog ("Select sectors") and the byte-count input in a chosen unit.
#pragma once

#include <cstdint>

#include "devices/devsectsel.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class TCluster;
class TInputInt;
class TStaticCtrl;
class TBMPButtonCtrl;

// Fills start and size (bytes) from a partition the user chooses; true when one was chosen.
using TPartRangeCallback = bool (*)(TUIEventTarget* owner, device* dev, int64_t& start,
                                    int64_t& size, uint8_t* fsflag);

// The values the "Select sectors" dialog shows and returns.
struct sectseldata {
  int64_t lba[4] = {};     // focus, first, number, last
  uint32_t offset = 0;     // byte offset in the focus sector
  uint32_t check = 0;      // the caller's check box
  uint32_t curpos = 0;     // copied into the offset by "Current position"
};

class TSelectPSectorsDlg : public TDialog {
 public:
  enum : int32_t { rowFocus, rowFirst, rowNumber, rowLast, rowCount };
  enum : uint16_t { cmPartition = 1024, cmCurrentPos = 1025 };
  // Init: the layout for the device (or none), the callback, the check-box caption (0: none)
  // and the focus flag.
  TSelectPSectorsDlg(device* dev, TPartRangeCallback callback, uint16_t checkcaption,
                     bool focus);
  void OnInitDialog(void* record) override;
  void HandleEvent(TQueueEvent& event) override;
  bool Valid(int32_t command) override;

  void UpdateValues();
  void UpdatevolumeStr();
  void updatesizesec();
  // A row's LBA; false when its field is empty.
  bool rowlba(int32_t row, int64_t& lba) const;
  // Sets a row's LBA and its address fields.
  void setrow(int32_t row, int64_t lba, const devgeometry& g);
  void setaddr(int32_t row, int64_t lba, const devgeometry& g);

  bool focus;
  TPartRangeCallback callback;
  device* dev;
  devgeometry geom;
  TInputInt* lba[rowCount] = {};
  TInputInt* addr[rowCount][3] = {};
  TInputInt* offset = nullptr;
  TCluster* check = nullptr;
  TCluster* hex = nullptr;
  TBMPButtonCtrl* partbutton = nullptr;
  TStaticCtrl* toptext = nullptr;
  TStaticCtrl* sizetext = nullptr;
  char16_t topbuf[64] = {};
  char16_t sizebuf[32] = {};
  sectseldata* data = nullptr;
};

// Asks for a range of sectors (and with focus, a focus sector and a byte offset in it). True
// when the user closed with OK and the outputs were written.
bool SelectSecRangeEx(TUIEventTarget* owner, device* dev, int64_t& first, int64_t& number,
                      int64_t* focus, uint32_t* offset, uint32_t curpos, uint16_t checkcaption,
                      uint32_t* check, TPartRangeCallback callback);

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TSectSelDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TSectSelDialogRunner sectseldialogrunner;

// Asks for a byte count (an offset or a size) typed in one of seven units, with an optional
// check box (caption, initialised from *check). Sector size 0 counts as 512; mode 1 prefers
// sectors, -1 the largest unit dividing the value. True on OK with value (and *check)
// written; a product beyond 64 bits is refused like Cancel.
bool request_toffset(TUIEventTarget* owner, uint16_t title, uint16_t label, uint16_t caption,
                     uint32_t secsize, int32_t mode, int64_t& value, uint32_t* check);

}  // namespace vorn
