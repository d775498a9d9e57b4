// Preparing a device scan: the default module mask from the device's partitions and size, the
// widening of a requested range, the exchange with the scan-area dialog, the application of a
// parameter record to the device's scan context (continue or restart), and the block, buffer
// and look-ahead sizes.
//
// Everything here runs on the user-interface thread while no scan thread runs. The dialogs it
// runs (scan area, log loading, raw signatures, RAID parameters, the restart question), the RAID
// calculation's block size and the raw file-type settings belong to other parts of the engine:
// they reach it through `devscan_prephooks`, which those parts install.
#pragma once

#include <cstdint>
#include <functional>

#include "scan/devscan.h"

namespace vorn {

class TUIObjectCtrl;
struct device;
struct disk_info;
struct part_item;

// Preparation flags.
constexpr uint32_t kPrepOwnRange = 1;   // the request has its own range: widen it, scan linearly
constexpr uint32_t kPrepAutoStart = 2;  // start the scan when the window opens, without asking
constexpr uint32_t kPrepKeepInside = 4;  // keep the current scan when the request lies inside it

// Closing commands of the scan-area dialog.
constexpr int32_t kAreaOk = 1, kAreaLoadLog = 1025, kAreaSignatures = 1026, kAreaRaidParams = 1027;

// The scan-area dialog's data.
struct scanarea_data {
  int64_t first = 0, last = 0;
  uint32_t mask = 0;       // a check box per module kind
  uint8_t jumping = 0;
  // The file-system modules' options: the low 16 bits are those of the first ticked kind 1..7,
  // the high 16 bits the bits in which another ticked kind differs; 7 when none is ticked.
  uint32_t options = 7;
  uint8_t autosave = 0;
  int32_t period = 0;  // autosave period index 0..3
  char16_t path[kAutosavePathMax + 2] = {};
  uint8_t restart = 0, clear = 0;
  // Options of the dialog.
  uint8_t allowload = 0;  // a log may be loaded
  uint8_t raid = 0;       // a RAID calculation (else an ordinary scan)
  uint8_t rawdone = 0;    // the raw module has finished with the range
  // The current scan, offered when the context holds results (restart and clear then enabled).
  uint8_t hascurrent = 0;
  uint8_t nocompare = 0;  // with hascurrent: results without a summary to compare with
  int64_t curfirst = 0, curlast = 0;
  uint8_t curjumping = 0;
  uint32_t curmask = 0;
};

// The services of other parts of the engine that the preparation calls. Unset members answer
// as a device without them would: no dialog is shown (cancel), no RAID block size, no raw
// settings to copy.
struct devscan_prephooks {
  // The scan-area dialog: its closing command (1 OK, 1025 load a log, 1026 raw signatures, 1027
  // RAID parameters, anything else cancels).
  std::function<int32_t(TUIObjectCtrl* owner, devscan_info* ctx, scanarea_data& data)> areadlg;
  // Loads a scan log into the device (a new context): true when one was loaded.
  std::function<bool(TUIObjectCtrl* owner, device* dev)> loaddlg;
  // The raw signature dialog over the raw module's parameter record: true when changed; it may
  // set the restart and clear choices.
  std::function<bool(TUIObjectCtrl* owner, devscan_modparams* params, uint8_t& restart,
                     uint8_t& clear)>
      signaturesdlg;
  // The RAID calculation parameters dialog over the holder's record (it may fill an empty
  // holder with a copy of the set's parameters): true when accepted; it may set the restart and
  // clear choices.
  std::function<bool(TUIObjectCtrl* owner, device* dev, devscan_modparams*& holder,
                     uint8_t& restart, uint8_t& clear)>
      raidparamsdlg;
  // Creates the RAID set's calculation parameters through their dialog; false when cancelled
  // (nothing is then attached to the set).
  std::function<bool(TUIObjectCtrl* owner, device* dev)> raidnewparams;
  // The device's RAID calculation parameters as a module parameter record, nil when none.
  std::function<devscan_modparams*(device* dev)> raidparamsof;
  // The raw module's record of signature settings (its working copy), nil when none.
  std::function<devscan_modparams*(devscan_info* ctx)> rawparamsof;
  // The RAID calculation's sectors per block (0: none of its own), and the refresh of its
  // parameters before the block is taken.
  std::function<int32_t(device* dev)> raidspblock;
  std::function<void(devscan_info* ctx)> raidupdateparams;
  // The raw file-type selection copied to a new context and its signatures rebuilt.
  std::function<void(devscan_info* from, devscan_info* to)> rawcopysettings;
  // "Do you wish to start a new scan?": bit 0 yes, bit 1 clear the results; false: declined.
  std::function<bool(TUIObjectCtrl* owner, uint32_t& choices)> restartquery;
  // Re-sorts the found volumes of a context after its result groups changed.
  std::function<void(devscan_info* ctx)> sortvolumes;
};
devscan_prephooks& devscan_hooks();

// ---- Tables ----
constexpr int32_t kAutosavePeriods = 4;
extern const int32_t kAutosaveDivisors[kAutosavePeriods];  // 10,000, 1,000, 100, 20

// ---- Interfaces ----
// The default module mask for the byte range [start, end) of the device (-1, -1: all of it);
// widegaps receives whether large parts of it lie outside known partitions.
uint32_t devscan_defscanmodules(device* dev, bool& widegaps, int64_t start, int64_t end);
// Autosave step of a period index over a range length in sectors, and back.
int64_t devscan_periodtostep(int32_t index, int64_t length);
int32_t devscan_steptoperiod(int64_t step, int64_t length);
// The default autosave step of a sector size (about 1 GB).
int64_t devscan_defautosavestep(uint32_t sectorsize);
// Widens the sector range to its surroundings, up to the next reliable partition.
void devscan_adjustrange(device* dev, uint32_t mask, int64_t& first, int64_t& last);
// True when the entry is a file system that can be trusted as a bound of a widened range.
bool part_isreliable(const disk_info* list, const part_item& entry, uint32_t mask);
// Prepares the device's scan for the scan window: false when nothing is to be done.
bool devscan_prepare(TUIObjectCtrl* owner, device* dev, uint32_t mask, int64_t first,
                     int64_t last, uint32_t flags);
// Runs the scan-area dialog on the record: true on OK or when a log was loaded.
bool devscan_getparams(TUIObjectCtrl* owner, devscan_info* ctx, TUIObjectCtrl* parent,
                       newscanparams& params);
// Applies the record to the context, which may be replaced by a new one (ctx is updated).
void devscan_setparams(devscan_info*& ctx, newscanparams& params);
// Makes sure the device has a scan context suited to the mask; false when memory runs out.
bool devscan_prepare_device(device* dev, uint32_t mask);
// Tells every module with a parameter record in the record to release what it took from it.
void devscan_clearnewscanparams(devscan_info* ctx, newscanparams& params);
// Sizes the buffer and look-ahead and tells the modules (all: also those not in the mask).
void devscan_updatemodules(devscan_info* ctx, bool all);
// Puts the position at the start of the range for the scan flags' order (linear, or the first
// block of the jumping order); `block` must be set.
void devscan_startposition(devscan_info* ctx);
// Sets `block`.
void devscan_updatedeviceparams(devscan_info* ctx);
// Bytes of the read buffer for blocks of spb sectors and the look-ahead bytes; lasectors
// receives the look-ahead in sectors.
uint32_t devscan_bufblocksize(device* dev, int32_t spb, uint32_t lookaheadbytes,
                              uint32_t& lasectors);
// Sectors per scan block.
int32_t _devscan_defspblock(device* dev);
// True for a RAID calculation scan: the device is a RAID set with calculation parameters and
// the mask holds only the calculation.
bool devscan_israidcalc(const devscan_info* ctx);

}  // namespace vorn
