// Opening NTFS volumes: checking a parameter block against the device (with the parameters
// dialog and explanatory messages when asking), confirming it by $MFT or $MFTMirr, a block
// from a candidate the NTFS search found, the "NTFS Search" command, and the driver operations
// that open volumes.
//
// The dialogs and messages belong to the NTFS dialogs (ntfsopen_ui), the candidates and the
// search to the NTFS search and the device scan: both lie above this engine, so they reach it
// through the two interfaces below, installed at start-up. Until they are installed no dialog
// is shown (every question is answered "cancel") and no scan has found anything.
#pragma once

#include <cstdint>

#include "foundation/argblock.h"
#include "ntfs/ntfsdrv.h"
#include "ntfs/ntfsparams.h"

namespace vorn {

struct device;
class TUIObjectCtrl;
class tdevscan_module;

// Message and option-list texts of the checks.
enum : uint16_t {
  kStrOpenVolume = 1529,        // "Open Volume"
  kStrContinueAnyway = 1570,    // "Do you wish to continue anyway?"
  kStrDetectOrContinue = 1571,  // "Auto detect FS parameters\0Continue with these parameters"
  kStrNotFitting = 1573,        // "Volume does not fit into device."
  kStrVirtualOrDecreased = 1574,  // "use this virtual volume size\0use decreased volume size"
  kStrInvalidBps = 1576,        // "Invalid Bps value won't be used."
  kStrStartRange = 1583,        // "Start sector must be in range 0..%~I."
  kStrInvalidCluster = 1623,    // "Invalid cluster size."
  kStrInvalidMftRecord = 1624,  // "Invalid Bytes per MFT Record Value changed to default."
  kStrInvalidIndexRecord = 1625,  // "Invalid Bytes per Index Record Value changed to default."
  kStrMftTooLarge = 1627,       // "MFT Cluster Value is too large."
  kStrMirrTooLarge = 1628,      // "MFTMirr Cluster Value is too large."
  kStrNoMftCluster = 1629,      // "There are no any valid MFT Start Cluster."
  kStrMirrWillBeUsed = 1630,    // "MFT Error. MFTMirr will be used."
  kStrGotoRecordAsk = 2111,     // "File record [0..%l]:~"
  kStrGotoRecordTitle = 2112,   // "Go to File record"
};

// What the checks ask of the user.
class ntfs_openui {
 public:
  virtual ~ntfs_openui() = default;
  // The parameters dialog over the block; true when closed with OK.
  virtual bool initparams_dlg(TUIObjectCtrl* owner, initparams& p, uint32_t devsectorsize);
  // A message (text with its arguments), with a choice of `count` options from the list
  // `options` (0: none), or with the question whether to continue (ask). 1: the first option;
  // 0: the second option, or Yes; -1: cancel, No, or a plain message. scanrange: the check was
  // asked to schedule a scan of the volume's range (choices are offered then too).
  virtual int32_t request(TUIObjectCtrl* owner, uint16_t text, const FmtArgs* args, bool ask,
                          uint16_t options, int32_t count, bool scanrange);
  // Asks for the number of the file record to open, highest `maxrec`, starting from `value`;
  // true and the number in `value` when closed with OK.
  virtual bool gotorecord(TUIObjectCtrl* owner, uint32_t maxrec, uint32_t& value);
};
ntfs_openui& ntfsopenui();
// Installs the dialogs (nil: back to none); the previous ones.
ntfs_openui* ntfsopenui_install(ntfs_openui* ui);

// A candidate volume of the NTFS search.
struct ntfs_candidate {
  uint32_t mftrecsize = 0;
  uint32_t clustersize = 0;
  uint32_t indxsize = 0;
  int64_t volstart = -1;  // bytes; -1 unknown
  int64_t size1 = 0, size2 = 0;  // two estimates of the volume size, bytes
};

// What the opening uses of the NTFS search and of the device scan.
class ntfs_searchservices {
 public:
  virtual ~ntfs_searchservices() = default;
  // The device has a scan context, and the byte range was scanned completely for the modules.
  virtual bool hasscancontext(device* dev);
  virtual bool rangecompleted(device* dev, uint32_t modules, int64_t start, int64_t end);
  // The candidates of the NTFS search (of the scan module, or the device's own search).
  virtual int32_t candidatecount(device* dev, tdevscan_module* module);
  virtual bool candidate(device* dev, tdevscan_module* module, int32_t index, ntfs_candidate& c);
  // The MFT fragments holding the candidate's record 0 and its mirror: their device positions
  // (-1 when none) and the end of the first (the byte after its last record).
  virtual bool mftfragments(device* dev, tdevscan_module* module, const ntfs_candidate& c,
                            int64_t& mftpos, int64_t& mftend, int64_t& mirrpos);
  // Starts the NTFS search; runs its dialog until a candidate is picked (pick: its index).
  virtual bool start_scandisk(TUIObjectCtrl* owner, device* dev, bool start, int64_t from,
                              int64_t to);
  virtual bool scandlg_execute(TUIObjectCtrl* owner, device* dev, int32_t& pick,
                               bool& askparams);
};
ntfs_searchservices& ntfssearch();
ntfs_searchservices* ntfssearch_install(ntfs_searchservices* services);

// The start offset as the dialog shows it: in sectors when a whole number of device sectors,
// else in bytes (bytes true); and back.
int64_t ntfs_dlg_startvalue(int64_t start, uint32_t devsectorsize, bool& bytes);
int64_t ntfs_dlg_startbytes(int64_t value, bool bytes, uint32_t devsectorsize);

// Checks (and with ask, edits) the block until it is acceptable; true when accepted, the
// block then written back.
bool ntfs_open_volume_params(TUIObjectCtrl* owner, const tntfsdrv& drv, bool ask, device* dev,
                             initparams& block, uint8_t& scanrange, int64_t& rangestart,
                             int64_t& rangeend);
// A block from the candidate of a scan (module nil: the device's own NTFS search).
void ntfs_devscan_newvolume(device* dev, tdevscan_module* module, bool nocandidate,
                            int32_t candidate, bool withparams, initparams& out);
// The "NTFS Search" command; true once the search ran. out: the picked volume's block.
bool _SearchNTFSVolumeDlg(TUIObjectCtrl* owner, device* dev, bool start, int64_t from,
                          int64_t to, const tntfsdrv& drv, initparams& out);

// The driver of the driver table: the NTFS driver with the operations that open volumes.
class tntfsdrvex : public tntfsdrv {
 public:
  bool open_volume_params(TUIObjectCtrl* owner, bool ask, device* dev, void* block,
                          uint8_t& scanrange, int64_t& rangestart,
                          int64_t& rangeend) const override;
  std::unique_ptr<tvolume> open_volume(device* dev, void* block) const override;
  int32_t scan_module_id() const override;
  bool devscan_volume_params(device* dev, tdevscan_module* module, bool nocandidate,
                             int32_t candidate, bool withparams, void* block) const override;
};

}  // namespace vorn
