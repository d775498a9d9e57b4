// The Fill Sectors command and its dialog: a pattern of up to 8 hex bytes or a file's contents,
// a sector range of the device, the confirmation, then the device-locked worker writing the
// pattern block by block; the ranges whose writes failed are named at the end.
#pragma once

#include <cstdint>
#include <vector>

#include "uwforms/tdialogs.h"

namespace vorn {

struct device;
class TCluster;
class TInputHexStr;
class TInputInt;
class TUIEventTarget;

// Commands of the dialog.
enum : uint16_t {
  cmFillBrowse = 31,
  cmFillMax = 0x406,
  cmFillPartition = 0x411,
};

constexpr int32_t kFillHexMax = 8;

// The fill record: what the dialog chose and the buffer the pattern is built in.
struct fillsecrec {
  int32_t kind = 0;      // 0 hex, 1 file
  int32_t hexcount = 1;  // bytes of the hex pattern
  char16_t filename[255] = {};
  int32_t align = 0;  // bit 0: each repetition starts on a sector boundary
  int64_t start = 0, count = 1, end = 0;
  uint8_t pattern[16] = {};
  device* dev = nullptr;
  std::vector<uint8_t> buffer;  // the device's read length in whole sectors
  uint32_t patternlen = 0;      // bytes of pattern: hex count or file length
  uint32_t filelen = 0;         // bytes of the loaded file (0: none)
};

class TFillSectorsDlg : public TDialog {
 public:
  TFillSectorsDlg();
  void OnInitDialog(void* record) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool Valid(int32_t command) override;

  // Hex mode: the hex input shown, the pattern length its byte count, the alignment box
  // enabled unless the count is 0 or divides the sector size.
  void updateparams();
  // Asks for a file and loads it; false (the cluster back on "&Hex:") when nothing was loaded.
  bool loadfile();
  // Loads the file as the pattern; false with the reason shown.
  bool loadpatternfile(const char16_t* path);
  // The start, count and end inputs kept consistent after one of them changed.
  void rangechanged(const TView* changed);
  void setrange(int64_t start, int64_t count);

  uint32_t sectorsize() const;
  int64_t lastsector() const;
  static bool inputvalue(TInputInt* input, int64_t& value);
  static void setinput(TInputInt* input, int64_t value);
  int32_t hexbytes(uint8_t* out);

  fillsecrec* rec = nullptr;
  TCluster* kindbox = nullptr;
  TInputHexStr* hexinput = nullptr;
  TInputInt* fileinput = nullptr;
  TCluster* alignbox = nullptr;
  TInputInt* startinput = nullptr;
  TInputInt* countinput = nullptr;
  TInputInt* endinput = nullptr;
};

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TFillDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TFillDialogRunner filldialogrunner;
// How the pattern file is chosen: the open-file dialog, replaceable by tests.
using TFillFileChooser = bool (*)(TUIEventTarget* owner, char16_t* path, int size);
extern TFillFileChooser fillfilechooser;

// The Fill Sectors command on the device from the given sector. reportpath (may be null or
// empty): the file that receives the failed ranges as "first last" lines. True when a fill ran.
bool FillSectors(TUIEventTarget* owner, device* dev, const char16_t* reportpath, int64_t start);

}  // namespace vorn
