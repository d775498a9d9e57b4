// Opening a FAT or exFAT volume with parameters: the parameters are checked against the device
// and the disk, corrected where a value cannot be right, shown for editing when asked, the root
// directory is tested and the FAT copy chosen. The dialogs and messages belong to the FAT
// dialogs (fatopen_ui), above this engine: it reaches them through fat_openui, installed at
// start-up. Until then no dialog is shown (every question is answered "cancel").
#pragma once

#include <cstdint>

#include "fat/fatparams.h"
#include "foundation/argblock.h"

namespace vorn {

struct device;
class TUIObjectCtrl;
class tfsdrv;

// Message texts of the checks.
enum : uint16_t {
  kFatStrOpenVolume = 1529,        // "Open Volume"
  kFatStrContinueAnyway = 1570,    // "Do you wish to continue anyway?"
  kFatStrDetectOrContinue = 1571,  // "Auto detect FS parameters\0Continue with these parameters"
  kFatStrNotFitting = 1573,        // "Volume does not fit into device."
  kFatStrVirtualOrDecreased = 1574,  // "use this virtual volume size\0use decreased volume size"
  kFatStrInvalidBps = 1576,        // "Invalid Bps value won't be used."
  kFatStrInvalidFats = 1577,       // "Invalid FATs number value won't be used."
  kFatStrRootClusterUnused = 1578, // "Root Cluster value not used in FAT12/FAT16."
  kFatStrRootEntriesUnused = 1579, // "Root Dir Entries not used in FAT32."
  kFatStrRootEntriesZero = 1580,   // "Root Dir Entries number must not be zero for FAT12/FAT16."
  kFatStrRootEntriesIncreased = 1581,  // "Unexpected Root Dir Entries Number value was increased."
  kFatStrClusterSizes = 1582,      // "Valid sectors per cluster values: 1,2,4,8,16,32,64,128."
  kFatStrStartRange = 1583,        // "Start sector must be in range 0..%~I."
  kFatStrTotalInvalid = 1586,      // "Total sector value is too small or invalid parameters."
  kFatStrRootClusterReplaced = 1587,  // "Invalid root cluster number was replaced with default value."
  kFatStrOneFat = 1588,            // "There is only one Fat."
  kFatStrRootErrors = 1589,        // "There are errors found while opening Root directory."
  kFatStrFileSystem = 1591,        // "File System:"
  kFatStrFatTables = 1592,         // "FAT tables:"
  kFatStrFatChoices = 1593,        // "use FAT1\0use FAT2\0do not use\0test and select\0auto select"
  kFatStrSpfInvalid = 1605,        // "Invalid Sectors per FAT"
  kFatStrTotalTooSmall = 1606,     // "Total Sectors Number is too small"
  kFatStrTotalDecreased = 1607,    // "Total Sectors Number was decreased according to the FAT size"
  kFatStrMain = 3140,              // "Main"
};

// What the "FAT Tables Use Settings" dialog shows and returns.
struct fat_tablesdlg {
  uint32_t fatsize = 0;  // bytes of one copy
  uint32_t copies = 0;   // 1 or 2 (the lines; the last choice is "do not use")
  fat_testresult results[2];
  uint32_t choice = 0;   // in and out: a copy, or copies for "do not use"
  bool check = false;    // in and out
  bool checkenabled = false;
};

struct fat_reconstroffer;
// The "&Parameters" answer of the reconstruction dialog.
constexpr int32_t kReconstrParameters = 100;

// What the checks ask of the user.
class fat_openui {
 public:
  virtual ~fat_openui() = default;
  // The parameters dialog over p; true when closed with OK.
  virtual bool initparams_dlg(TUIObjectCtrl* owner, fat_initparams& p, uint32_t devsectorsize);
  // The FAT tables dialog; true when closed with OK.
  virtual bool fattables_dlg(TUIObjectCtrl* owner, fat_tablesdlg& d);
  // A message (text and arguments). With an option list (options, count; 0: none) or when a
  // scan may be offered (scanoffer): an option box, the default options string 1571's, the
  // second preselected when preselectsecond; 1 the first option, 0 the second, -1 cancel.
  // Otherwise a message box: with ask the question 1570 and Yes/No (0 Yes, -1 No), else OK (-1).
  virtual int32_t request(TUIObjectCtrl* owner, uint16_t text, const FmtArgs* args, bool ask,
                          uint16_t options, int32_t count, bool scanoffer, bool preselectsecond);
  // The virtual reconstruction's dialog over an offer: the option chosen (0 to 3),
  // kReconstrParameters for "&Parameters", -1 when cancelled.
  virtual int32_t reconstrdlg(TUIObjectCtrl* owner, const fat_reconstroffer& offer);
};
fat_openui& fatopenui();
// Installs the dialogs (nil: back to none); the previous ones.
fat_openui* fatopenui_install(fat_openui* ui);

// Checks the parameters (in p, written back on success) and opens them: true when accepted.
// showdlg: the parameters dialog is shown (again after every problem sent back); scanoffer (in
// and out): a device scan may be offered instead; false with it still set means the user asked
// for automatic detection. extentstart (-1 until known) and extentend: the volume's extent.
bool fat_open_volume_ex(TUIObjectCtrl* owner, const tfsdrv* drv, bool showdlg, int64_t& extentend,
                        int64_t& extentstart, uint8_t& scanoffer, fat_initparams& p, device* dev);

// The dialog record's start value: device sectors ("LBA") when the start is a whole number of
// them, else bytes (inbytes set); and back.
int64_t fat_dlg_startvalue(int64_t volstart, uint32_t devsectorsize, bool& inbytes);
int64_t fat_dlg_startbytes(int64_t value, bool inbytes, uint32_t devsectorsize);

}  // namespace vorn
