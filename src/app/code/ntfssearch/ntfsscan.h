// The NTFS search state of a device: its MFT fragments, the search-wide table of volume starts,
// the candidate volumes with their statistics and display order, and the flags that tell the
// search window what changed. The test of the search's scan-log sections (which the device
// layer uses to recognise logs of the older NTFS search) is here too.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "ntfssearch/mftsecruns.h"
#include "ntfssearch/nttypes.h"

namespace vorn {

struct device;
struct TPopStatusRec;

// What the search window offers the synchronising routines: its two flags, its wake-up, and the
// lock under which the candidates change while the window may show them.
class ntfs_searchwindow {
 public:
  virtual ~ntfs_searchwindow() = default;
  virtual void wakeup() = 0;
  std::atomic<uint8_t> updatepending{0};
  std::atomic<uint8_t> wakerequested{0};
  std::mutex lock;
};

constexpr uint32_t kNtfsScanVersion = 3 * 65536 + 4;
// Search states older than 3.3: the calculation seeds each block with the fragment's own start
// votes.
constexpr uint32_t kNtfsVersionOwnStarts = 3 * 65536 + 3;

// An INDX record whose directory is known.
struct ntindxrec {
  int64_t pos = 0;
  int32_t mft = 0;
  uint16_t seq = 0;
};

struct ntfs_scan_info {
  device* dev = nullptr;
  uint32_t version = 0;
  mftsecruns mftruns;
  // The search range: sectors, and bytes [firstbyte, endbyte); the loop's increment in sectors.
  int64_t firstsec = 0, lastsec = -1, firstbyte = 0, endbyte = 0;
  int32_t increment = 0;
  // Work fields: the record buffer, the last INDX record and the current fragment of the block.
  std::vector<uint8_t> recbuf;
  uint32_t lastindxsize = 0;
  int64_t lastindxpos = -1;
  int32_t curfrag = -1;
  int32_t owner = 0;                    // the reads' owner (I/O context)
  TPopStatusRec* progress = nullptr;    // the search's progress record, nil none
  uint8_t linearscan = 0;               // new records do not trigger the boot-sector check
  uint8_t mode8 = 0;                    // set: a range change does not check partitions
  // INDX records with a known directory, and positions of those without.
  std::vector<ntindxrec> indxrecs;
  int32_t indxtimes = 0;
  std::vector<int64_t> indxofs;
  // Reports a changed fragment to the search window; nil none.
  std::function<void(ntfs_scan_info&, int32_t)> onmftrunchanged;
  // Mode flags: set together by the device scan's NTFS module, clear in the standalone search.
  // mode1 also means no candidate statistics and no inference here (the module ranks itself).
  uint8_t mode2 = 0, mode1 = 0, mode4 = 0;
  std::optional<altvaluesarr> volstarts;  // the search-wide start table
  int32_t volstartstotnum = 0;
  int32_t maxmftnumallow = INT32_MAX;
  int64_t maxvolsize = 0;
  ntvolumes_params volumes;
  std::vector<int32_t> order;  // display order (indexes into vols)
  int32_t sortmode = 0;        // 1 by support, 2 by start, else by creation
  int32_t focus = -1;
  int32_t focuspos = -1;
  std::vector<volstat> volstats;
  uint8_t pending = 0;
  uint8_t modified = 0;
  uint8_t volschanged = 0;
  uint8_t focuschanged = 0;
  ntfs_searchwindow* window = nullptr;  // the open search window, nil none
  // The search loop's position (sectors): block, increment, first, shift, current sector, and
  // whether the range was set without the search having started on it.
  int32_t scanblock = 0;
  int64_t scaninc = 0, scanfirst = 0, scanshift = 0, scansec = 0;
  uint8_t scanset = 0;
  int64_t totalread = 0;      // sectors of the range scanned so far (an estimate)
  // The search thread's run state (0 idle, 1 suspended, 2 ended or stop asked, 3 running), its
  // outstanding suspends, the blocks started and ended, and the hold flag (give way to pending
  // window events). Written by the window and the thread: use them through std::atomic_ref.
  uint8_t runstate = 0;
  int32_t suspendcount = 0;
  int32_t runcounter = 0;
  uint8_t hold = 0;
  // The block buffer (one block, at least 64 KiB, plus a look-ahead sector) and the bytes at its
  // start that belong to the current sector (carried from the previous step).
  std::vector<uint8_t> blockbuf;
  uint32_t buffill = 0;
  int32_t droppedstarts = 0;  // start values a loaded log held beyond the tables' room
  uint8_t otherdevice = 0;    // the loaded log describes another device

  int32_t ordercount() const { return int32_t(order.size()); }
};

// Readies a state for a new search: version 3.4, an empty fragment list with the default view,
// the start table and the candidate set.
void alloc_ntfs_scan_info(ntfs_scan_info& s);
// Creates or readies the device's NTFS search state (linked from the device record, which
// destroys it when the device closes); state receives it. True.
bool ntfs_prepare_device_to_scan(device* dev, ntfs_scan_info*& state, bool module);
// Empties the state; the state itself stays.
void clear_ntfs_scan_info(ntfs_scan_info* state);
// The section name the line begins with (case-sensitive): "[ntfsscan3.1]", or the older
// "[ntfsscan]", "[ntfsscan2]", "[ntfsscan3]"; else nil.
const char* ntfsscan_isloadsection(const char* line);

// ---- Synchronising the candidates with the window ----
void ntfs_update_volumesex_sync(ntfs_scan_info& s, bool& focuschanged, bool& changed, bool all,
                                TPopStatusRec* progress);
void ntfs_update_volumes_sync(ntfs_scan_info& s, bool all, TPopStatusRec* progress);
void ntfs_updatestatus_sync(ntfs_scan_info& s, bool more);

}  // namespace vorn
