// What the volume services use of the device scan and of the raw file-signature search: the
// raw results of a device (found files by type, their sizes, type lookups by extension), the
// scanned ranges, scan scheduling and the file-system blocks a scan module found. Both lie
// above the volume layer, so they reach it through this interface, which the scan engine
// installs. Until it does, every device answers "nothing found, nothing scanned".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/sysfunc.h"

namespace vorn {

struct device;
class tdevscan_module;  // a scan module of the scan engine
class TWindow;
class TUIObjectCtrl;
struct fsblkarr;      // the scan engine's FS-fragments array
struct fsblkrequest;  // a module's FS-fragments request

// One found file of a raw type: its position (before the type's bias) and its third word.
struct rawfoundfile {
  int64_t position = 0;
  uint32_t third = 0;
};

// A raw type as the volume services read it.
struct rawtypeinfo {
  const rawfoundfile* files = nullptr;
  int32_t count = 0;
  uint8_t groupheader = 0;   // the record names a group of types
  uint8_t continuation = 0;  // its files complete another type's files
  uint8_t hassizerule = 0;   // the format gives the file's size
  const char16_t* name = nullptr;
  const char16_t* title = nullptr;  // a group's title
  const char16_t* ext = nullptr;    // nil: the type has no extension
  int32_t link = 0;                 // the continuation type
  int64_t bias = 0;                 // subtracted from every found position
};

// Size statuses of `ofstyp_getfsize`.
constexpr int32_t kRawSizeFound = 1, kRawSizeNoRule = 0, kRawSizeNoEnd = -1,
                  kRawSizeTruncated = -2;
// Not a file of its own: a part found inside another found file of its kind (size 0).
constexpr int32_t kRawSizeContained = -3;

// The file-system blocks a scan module found for a volume.
struct fsblocksrec {
  tdevscan_module* module = nullptr;
  std::vector<int64_t> blocks;  // the module's block references
  uint32_t selmask = 0;         // the selection (block classes)
  uint32_t flags = 0;
  std::shared_ptr<fsblkarr> arr;  // the scan engine's rows behind the blocks (nil: none)
  int32_t count() const { return int32_t(blocks.size()); }
  void clear() {
    blocks.clear();
    selmask = 0;
  }
};

// A found-blocks request prepared by a module (`onclustypdlg`).
struct fsblocksrequest {
  int32_t mode = 1;
  uint32_t flags = 0x23F;
  uint32_t blockmask = 0;
  uint8_t filtered = 1;
  int64_t volstart = 0;
  int64_t param1 = 0, param2 = 0;
  const char16_t* title = nullptr;
  uint8_t option = 0;
  std::shared_ptr<fsblkrequest> scan;  // what the module filled (nil: nothing)
};

// Values of a found block (`clustyp_getvalue`).
constexpr int32_t kBlockPosition = 1, kBlockSize = 12, kBlockClusterSize = 13;
// The raw module's bit in scan masks (the raw module is kind 0).
constexpr uint32_t kScanRawModule = 1u << 0;

class volscan {
 public:
  virtual ~volscan() = default;

  // The device has a scan context (a scan ran or was loaded).
  virtual bool hasscancontext(device* dev);

  // ---- Raw results ----
  // Found raw files of the device (0 when the device has no scan context).
  virtual int64_t rawfilecount(device* dev);
  // The raw scan found a file of some type (a positive total) or its results-present flag is
  // set.
  virtual bool rawresultspresent(device* dev);
  // The raw types in their display order.
  virtual std::vector<int32_t> rawdisplayorder(device* dev);
  virtual bool rawtype(device* dev, int32_t type, rawtypeinfo& out);
  virtual int32_t clustyps_getiext(device* dev, const char16_t* name, int32_t length, bool flag);
  virtual int32_t ofstyp_at(device* dev, int32_t type, int64_t position);
  // The extension of the raw file type found starting at a device position into ext (at most
  // max characters); its length, 0 when no found file starts there.
  virtual int ofstyp_deffileext(device* dev, int64_t position, char16_t* ext, int max);
  virtual int64_t ofstyp_getfsize(device* dev, int32_t type, int32_t index, int64_t limit,
                                  int32_t& status, int64_t* prevend);
  virtual bool ofstyps_isftypdisabled(device* dev, int32_t type);
  virtual bool ofstyp_zip_toskip(device* dev, int32_t index, int32_t status, int64_t limit);
  virtual int rawscan_getextlisttext(device* dev, int32_t type, char16_t* dst, int max);

  // ---- Scanned ranges and scheduling ----
  virtual tdevscan_module* dev_getscanmodule(device* dev, int32_t kind);
  // The scanned area of the device (false without a scan context).
  virtual bool devscan_area(device* dev, int64_t& start, int64_t& end);
  virtual bool devscan_rangecompleted(device* dev, uint32_t modules, int64_t start, int64_t end);
  virtual bool devscan_rangescanning(device* dev, uint32_t modules, int64_t start, int64_t end);
  // The share of the byte range the modules' scan has read, 0 to 100.
  virtual int32_t devscan_rangescannedperc(device* dev, uint32_t modules, int64_t start,
                                           int64_t end);
  // Stores a scan request of the byte range (text: a scan log's path, nil when none) and posts
  // the command that opens the scan window; command is posted when the window answers false.
  virtual void devscan_post(device* dev, uint32_t modules, int32_t mode, int64_t start,
                            int64_t end, const char16_t* text, int32_t command);

  // ---- Found file-system blocks ----
  virtual int32_t devscan_getclustypstartindx(device* dev, int64_t param1, int64_t param2,
                                              int64_t volstart);
  virtual void onclustypdlg(tdevscan_module* module, fsblocksrequest& request);
  virtual void clustyps_getfsblks(device* dev, fsblocksrec& record, const fsblocksrequest& request);
  virtual int64_t clustyps_fsblkindx(const fsblocksrec& record, int32_t index, bool& selected);
  virtual int clustypview_gettext(const fsblocksrec& record, int32_t index, uint32_t flags,
                                  char16_t* out, int max);
  virtual int64_t clustyp_getvalue(tdevscan_module* module, const fsblocksrec& record,
                                   int32_t index, int32_t value);
  // The module's blocks dialog; true when the user accepted a selection.
  virtual bool devscan_volfsblocksdlg(TWindow* parent, fsblocksrec& record);
  // The same with the dialog's result: 1 accepted, a module command that closed it (1126: the
  // module's own fragments wanted instead), anything else refused.
  virtual int32_t devscan_volfsblocksdlgex(TUIObjectCtrl* parent, fsblocksrec& record);
};

// The installed services, or the default ("nothing found").
volscan& vscan();
volscan* volscan_install(volscan* services);

}  // namespace vorn
