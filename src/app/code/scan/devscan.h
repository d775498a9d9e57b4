// The scan context of a device (`devscan_info`): everything a device scan keeps besides its
// thread — the scan modules and their flag and state words, the scan range and position, the
// counters the progress rules read, the log track, the extension table of the cluster-type
// statistics, the found-volume lists of the modules with their window copies, and the lock
// that guards those lists.
//
// Part of the scan base (library vorn_scanbase), which the file-system scan modules below the
// scan layer derive from: this header includes nothing above the volume layer.
//
// Threads: the scan thread and the modules' calculation workers write found volumes through
// the export operations, which take the context lock; the user-interface thread copies them
// into the window copies (`devscan_importvolumeparams`) under the same lock and reads the
// copies alone. The flags that cross threads without the lock are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/devlink.h"
#include "foundation/sysfunc.h"
#include "foundation/uthreads.h"
#include "scan/devscan_buf.h"
#include "scan/devscan_logtrack.h"

namespace vorn {

struct device;
struct TPopStatusRec;
struct TTextFileEx;
struct rawinfo;  // the raw search's file-type table (rawsearch), attached by it
struct clustyp_rawtype;
class tdevscan_module;
class devscan_pool;  // the scan loop's helper threads (scan engine)
struct devscan_info;

// Module kinds: a module's number and its bit in the module mask. They differ from `fsystem`;
// a file-system driver names the kind of its module through its `scan_module_id` slot.
enum : int32_t {
  kScanModuleRaw = 0,
  kScanModuleNtfs = 1,
  kScanModuleFat = 2,
  kScanModuleExfat = 3,
  kScanModuleExt = 4,
  kScanModuleHfs = 5,
  kScanModuleRaid = 6,
  kScanModuleRefs = 7,
};
constexpr int32_t kScanModulesMax = 8;
constexpr uint32_t kScanMaskRaid = 1u << kScanModuleRaid;

// `module_flags` bits: the periodic calculation may run during the scan; the raw found-file
// counter adds to the module's result count. Each word is 3 in a new context.
constexpr uint32_t kModFlagCalcDuringScan = 1, kModFlagAddRawFiles = 4;
constexpr uint32_t kModFlagsDefault = 3;
// `module_states` bit: the module has finished with the range.
constexpr uint32_t kModStateDone = 0x10;
// Scan flag bit: the scan is linear even when a jump increment is set.
constexpr uint32_t kScanFlagLinear = 1;
// Thread states (`runstate`).
constexpr uint8_t kRunIdle = 0, kRunRunning = 1, kRunSuspended = 2, kRunStopped = 3;

// The program's build number, written into every log track.
constexpr uint32_t kDevscanBuild = 770;

// Found-volume rows: row kinds, result groups, the removed state and the "not determined"
// per-mille value.
constexpr uint8_t kRowVolume = 0, kRowGroupHeader = 1;
constexpr int32_t kGroupMain = 0, kGroupAdditional = 1, kGroupRest = 2, kVolRemoved = 3;
constexpr int16_t kPermilleUnknown = 1001;
constexpr int32_t kGroupHeaders = 3;           // group-header rows ahead of the window copy
constexpr int32_t kFoundVolumesStep = 4096;    // lists grow in whole steps of this many rows
constexpr int32_t kFoundVolumeIndexMax = 1 << 24;  // a higher index is refused, never allocated
constexpr int32_t kFoundVolumeDataMax = 24;

// Indexes of the four values and the four per-mille figures of a found volume. The file-system
// modules pass the volume's start and size in bytes and supporting counts; the RAID calculation
// its configuration.
enum : int32_t { kValStart = 0, kValMinSize = 1, kValCheckCount = 2, kValFilesCount = 3 };
enum : int32_t { kPermFiles = 0, kPermCheckPresence = 1, kPermCheck = 2, kPermCheck2 = 3 };

// One row of a module's found-volume list (the worker list and the window copy share it) or one
// of its three group-header rows.
struct foundvolume {
  uint8_t header = kRowVolume;        // row kind: 1 a group header
  tdevscan_module* owner = nullptr;   // owning module
  int32_t index = 0;                  // index in the module's list (0 in a group header)
  int32_t state = 0;                  // result group 0..2, 3 removed; a header: its group number
  uint8_t changed = 0;                // must be copied or redrawn
  uint8_t placed = 0;                 // kept by the window (scratch mark of the display pass)
  int64_t values[4] = {};             // start, minimum size, check count, files count
  int16_t permille[4] = {};           // files, check-up presence, check-up, second check-up
  uint8_t updated = 0;                // window flag: set on every copy into the window
  uint8_t data[kFoundVolumeDataMax] = {};  // the module's own bytes
  // Group headers only: the caption (nil: the group is not enabled) and the number of volume
  // rows the display pass put under it.
  TextArg caption;
  int32_t grouprows = 0;

  int64_t start() const { return values[kValStart]; }
  int64_t minsize() const { return values[kValMinSize]; }
  int64_t checkcount() const { return values[kValCheckCount]; }
  int64_t filescount() const { return values[kValFilesCount]; }
  bool operator==(const foundvolume&) const = default;
};

// The arguments of an export: the four values, the module data and the four per-mille figures
// (negative ones are stored as 1,001).
struct foundvolparams {
  int64_t values[4] = {};
  int32_t permille[4] = {kPermilleUnknown, kPermilleUnknown, kPermilleUnknown, kPermilleUnknown};
  const void* data = nullptr;
  int32_t datalen = 0;
};

// A module's found volumes: the worker list (written under the context lock by any thread) and
// the window area, three group headers followed by the window copy (written by the import on
// the user-interface thread). An empty area means the window has not shown the module yet.
struct foundvolumelist {
  std::vector<foundvolume> entries;  // the worker list; its count is entries.size()
  int32_t capacity = 0;              // allocated worker rows, a multiple of 4,096
  uint8_t changed = 0;               // some worker row changed since the last import
  std::vector<foundvolume> area;     // group headers + window copy, (wincapacity + 3) rows
  int32_t wincapacity = 0;
  int32_t wincount = 0;
  bool hasarea() const { return !area.empty(); }
  foundvolume* header(int32_t group) { return &area[size_t(2 - group)]; }
  foundvolume* row(int32_t i) { return &area[size_t(kGroupHeaders + i)]; }
};

// One entry of the extension table of the cluster-type statistics: a file-name extension (up to
// four characters, the first in the lowest byte, zero padded), the raw file type linked to it
// (0 none), the next entry with the same extension (0 ends the chain) and three option bytes.
struct devscan_extentry {
  uint32_t key = 0;
  int32_t type = 0;
  int32_t next = 0;
  uint8_t flag = 0;        // verifiable / the raw search's own flag byte
  uint8_t sizeknown = 0;   // the type's size can be determined
  uint8_t bymarker = 0;    // the type's end is found by an end marker
};
constexpr int32_t kExtTableMax = 512;

// A polymorphic record of module-specific scan parameters (the raw module's signature settings,
// the RAID calculation's parameters), handed to `onSetScanParams`.
struct devscan_modparams {
  virtual ~devscan_modparams() = default;
};

// The parameters of a scan, handed between the preparation, the scan-area dialog, the scan
// window and `devscan_setparams`. Sectors of the device; last is inclusive.
constexpr int32_t kAutosavePathMax = 254;  // characters of an autosave path in the context
struct newscanparams {
  int64_t first = 0;
  int64_t last = 0;
  uint32_t linear = 1;
  uint32_t mask = 0;
  uint32_t options[kScanModulesMax] = {kModFlagsDefault, kModFlagsDefault, kModFlagsDefault,
                                       kModFlagsDefault, kModFlagsDefault, kModFlagsDefault,
                                       kModFlagsDefault, kModFlagsDefault};
  // Per kind: a module's own parameter record (the raw signature settings, the RAID
  // calculation's parameters) or nil; not owned.
  devscan_modparams* params[kScanModulesMax] = {};
  uint8_t logloaded = 0;  // in: a log may be loaded; out: a log was loaded instead
  uint8_t restart = 0;    // start the scan anew
  uint8_t clear = 0;      // and discard the previous results (a new context)
  char16_t autosave[kAutosavePathMax + 2] = {};  // empty: no autosave; "?" ask; "-" stop
  int64_t autosavestep = 0;  // sectors between autosaves
};

// Commands the scan window runs when it opens (`windowcmd`).
constexpr uint32_t kWinCmdLogLoaded = 1026, kWinCmdStart = 1145, kWinCmdApplyPending = 1173;
// The pending log-track flag of a restarted scan.
constexpr uint32_t kLogTrackRestart = 0x20;

// An entry of the found-volume list: the module's table index and its row (-3..-1 the group
// headers of groups 2, 1, 0; 0 and up the volumes of the window copy).
struct devscan_displayentry {
  int16_t module = -1;
  int32_t row = 0;
};

// The scan window as the engine sees it: the window owns the context's thread and refreshes
// its list on the user-interface thread. Installed by the window; nil while none is open.
class devscan_window {
 public:
  virtual ~devscan_window() = default;
  // Moves the window to another context (its list emptied first).
  virtual void setdevscaninfo(devscan_info* ctx) = 0;
  // Rebuilds the found-volume list after the result groups changed.
  virtual void update_volumes() = 0;
};

struct devscan_info {
  // ---- Log track (Part of the scan log) ----
  devscan_logtrack ltrack;
  uint64_t ltracksign = 0;     // the track's check value
  uint32_t ltrackpending = 0;  // pending track flags

  PCriticalSection lock = nullptr;  // guards the modules' worker lists and the group mask
  device* dev = nullptr;

  // ---- Raw search ----
  devlink<rawinfo> raw;                   // its file-type table, attached by the raw search
  std::atomic<int64_t> fidsfound{0};      // files the raw search found (read by the timing)
  // A raw file type's finds and size options for the volume-start calculation (set by the raw
  // search with its table; false: no such type).
  std::function<bool(int32_t type, clustyp_rawtype& out)> rawtypeof;

  // ---- Modules ----
  tdevscan_module* modules[kScanModulesMax] = {};  // owned by the context; nil = empty slot
  uint32_t module_flags[kScanModulesMax] = {};
  std::atomic<uint32_t> module_states[kScanModulesMax] = {};
  int32_t module_count = 0;  // highest used slot + 1
  uint32_t scan_modules = 0;  // the module mask of the scan

  std::atomic<bool> volumes_changed{false};  // a worker list changed (cleared by the import)
  std::atomic<bool> groups_changed{false};   // the window copy or a group changed
  std::atomic<uint32_t> group_mask{0};       // kinds whose groups must be redrawn
  uint32_t build = 0;

  // ---- Range and position (sectors of the device; the range end is exclusive) ----
  uint32_t scanflags = 0;
  int64_t rangestart = 0, rangeend = 0;
  int64_t rangestartbyte = 0, rangeendbyte = 0;  // `scan_range`: first byte, byte after the last
  int32_t block = 0;   // sectors read per step
  int64_t inc = 0;     // jump increment; 0 for a linear scan
  int64_t first = 0;   // first sector of the jumping pattern
  int64_t shift = 0;   // the pattern's blocks lie at shift + k * inc
  int64_t sec = 0;     // the next sector to read
  int64_t readsectors = 0;  // sectors read so far
  uint8_t set = 0;     // the range was set or changed since the loop last ran
  uint8_t jumped = 0;  // the position moved other than to the next block
  std::atomic<uint32_t> modcmd{0};  // the command the loop hands to every module's `onCmd`
  uint32_t blockcount = 0;     // blocks started since the scan was (re)started
  // Buffers handed to the modules since the context was made: modules that look at the same
  // bytes tell by it that another module's look at them is of this very buffer.
  uint64_t dispatches = 0;
  uint32_t blockcountmem = 0;  // the block count at the last full memory count
  uint64_t modmemory = 0;      // the modules' memory at that count
  std::atomic<bool> memlimithit{false};  // the memory limit stopped the scan
  // The user stops the volume-start calculations: abort them (results of the pass dropped), or
  // end the current block task with what it found.
  std::atomic<bool> calcabort{false};
  std::atomic<bool> calcstop{false};

  // ---- Thread ----
  std::atomic<uint8_t> runstate{kRunIdle};
  std::atomic<bool> abortreq{false};    // the scan thread is asked to stop
  std::atomic<bool> threadbusy{false};  // the scan thread is between start and end
  std::atomic<bool> readreq{false};     // read blocks (clear: run pending tasks, then stop)
  std::atomic<bool> uiupdate{false};    // the window should refresh
  std::atomic<bool> uiposted{false};    // a refresh was requested already

  // ---- Buffers (allocated by the run control before the thread starts) ----
  scanbytes scanbuf;              // the read buffer; empty: none
  std::vector<uint8_t> scanbuf2;  // the second buffer: present while a scan was started
  uint32_t scanbufsize = 0;       // bytes of the read buffer
  uint32_t lookahead = 0;         // sectors read beyond a block
  uint32_t buffill = 0;           // bytes at the buffer start that belong to `sec`
  uint32_t badrun = 0;            // unreadable bytes at the end of the buffered ones
  // The helper threads on which the modules search a block side by side (made by the loop when
  // first needed, freed with the buffers).
  std::shared_ptr<devscan_pool> pool;

  // ---- Parameters waiting for the scan window ----
  newscanparams pending;
  uint8_t pendingvalid = 0;
  uint8_t pendingfromwindow = 0;
  uint32_t windowcmd = 0;  // 1026 a log was loaded, 1145 start, 1173 apply the pending record
  uint8_t mayapply = 1;    // parameters may be applied (no volume of the device is open)
  uint8_t saved = 0;       // the results were written to or read from a log
  uint8_t openparams = 0;  // open found volumes through the volume parameters dialog

  // ---- Autosave ----
  uint64_t autosave_next = 0;  // `readsectors` at the next autosave
  uint64_t autosave_step = 0;  // sectors between autosaves; 0 off
  char16_t autosave_path[kAutosavePathMax + 1] = {};
  char16_t autosave_path1[kAutosavePathMax + 1] = {};
  char16_t autosave_dumppath[kAutosavePathMax + 1] = {};
  uint32_t autosave_index = 0;  // the file written last: 0 or 1
  uint8_t autosave_dump = 0;    // start an I/O dump after the next autosave
  // From a loaded log only (written back as they are): the read count the next autosave waits
  // for, and the divisor of the step applied at the load.
  uint64_t autosave_base = 0;
  uint32_t autosave_div = 0;
  // The autosave settings came from a log: they are a proposal, and nothing is autosaved or
  // dumped until the user confirms them in the parameters dialog.
  uint8_t autosave_proposed = 0;

  int64_t lastsector = 0;  // the device's last sector
  int64_t devsize = 0;     // and its size in bytes
  uint32_t sectorsize = 512;

  // ---- Window ----
  int16_t modselected = -1;   // the focused row: module (table index), -1 none
  int32_t volselected = -1;   // and its row
  // The found-volume list's shown rows in order (capacity in steps of 4,096) and the focused
  // row's place in it (-1 none).
  std::vector<devscan_displayentry> display;
  int32_t displaycount = 0;
  int32_t focuspos = -1;
  int16_t focusmod = -1;      // a found volume to tell its module when the loop ends
  int32_t focusvol = -1;
  int32_t sortstate = -1;
  int32_t volsortcol = 3;
  uint8_t descending = 0;
  uint8_t extended = 0;       // the list shows additional figures (the detailed view)
  std::atomic<bool> unsaved{false};  // results changed since the log was last saved
  TPopStatusRec* progress = nullptr;  // the window's progress record while a calculation shows one
  TPopStatusRec* statusrec = nullptr;  // the window's module status line
  devscan_window* window = nullptr;    // the scan window showing the context
  TTextFileEx* reader = nullptr;      // the reader of a scan log being loaded
  uint8_t keeplayout = 1;

  // ---- Extension table of the cluster-type statistics, and the map of a loaded "extarr=" ----
  std::vector<devscan_extentry> exttable;
  std::vector<int32_t> extloadmap;  // per entry of the loaded list: its table index + 1, 0 none
  // Cluster-type elements decoded so far from the log being loaded (a context loads one log):
  // the readers stop once the log's budget is spent.
  int64_t loadedelements = 0;

  devscan_info() = default;
  devscan_info(const devscan_info&) = delete;
  devscan_info& operator=(const devscan_info&) = delete;
};

// The process-wide detailed-view byte: a new context takes it, a cleared one writes it back.
extern uint8_t devscan_extendedfigures;

// ---- The context ----
// Allocates and initialises a context for the device and links the two both ways (the device
// destroys it when it closes, or when another context is attached).
devscan_info* devscan_allocinfo(device* dev);
// Releases everything the context owns (raw table, extension table, modules, lock) but not the
// record itself.
void devscan_clearinfo(devscan_info* ctx);
// Clears and frees a context (one allocated without a device, or detached from it).
void devscan_freeinfo(devscan_info* ctx);
// The module of that kind among the used slots, or nil (ctx may be nil).
tdevscan_module* devscan_getmodule(devscan_info* ctx, int32_t kind);
// The module of that kind in the device's context; nil when the device has none.
tdevscan_module* dev_getscanmodule(device* dev, int32_t kind);
// Positions the log reader on the first line beginning with prefix; true when found.
bool devscan_loadseeksection(devscan_info* ctx, const char* prefix, char* line);
// The next line of the log being loaded; false at the end of the section or file.
bool devscan_loadgetnextstr(devscan_info* ctx, char* line);

// ---- Found volumes ----
// Writes a found-volume record at the index of the module's worker list (the caller holds the
// lock); entries between the old count and the index become removed copies. The index, or -1
// for a negative index or one above the cap.
int32_t devscan_addvolume(devscan_info* ctx, tdevscan_module* module, int32_t index,
                          const foundvolparams& p, int32_t state);
// Updates (records given) or removes (records nil) a run of worker entries (the caller holds the
// lock); true when any entry changed.
bool devscan_setvolumesparams(devscan_info* ctx, tdevscan_module* module, int32_t first,
                              foundvolume* records, int32_t count);
// Updates entry index or adds it (state -1 keeps the entry's state and adds nothing): the entry
// point of every module. The index, or -1 when the window never showed the module or nothing
// was added.
int32_t devscan_exportvolumeparams(devscan_info* ctx, tdevscan_module* module, int32_t index,
                                   const foundvolparams& p, int32_t state);
// Marks count entries from first removed (count 0: to the end); true when any changed.
bool devscan_exportvolumeparams_remove(devscan_info* ctx, tdevscan_module* module, int32_t first,
                                       int32_t count);
// Copies changed worker entries of every module into the window copies (user-interface thread).
void devscan_importvolumeparams(devscan_info* ctx);
// Marks the module's enabled groups changed and sets its bit in the group mask.
void devscan_updatevolgroups(tdevscan_module* module, bool urgent);
// Shows "Completing current operation..." in the context's progress record, if any, and
// refreshes the module's groups (module may be nil).
void devscan_popstatuscompleting(tdevscan_module* module, devscan_info* ctx);

// ---- The extension table ----
// The table key of an extension: the low bytes of up to four characters, zero padded.
uint32_t devscan_extkey(const char16_t* text, int32_t length);
uint32_t devscan_extkey8(const char* text, int32_t length);
// The extension index of a file name: the up to four letters or digits after its last '.', upper
// case folded to lower ('_' taken too in 8-bit names, wide false), packed as devscan_extkey packs
// them and looked up in the table; -1 for any other character, a fifth one, no '.' or no entry.
int32_t clustyps_getiext(const devscan_info* ctx, const char16_t* name, int32_t length, bool wide);
// Registers an extension: with a type (> 0) reuses the first entry of the key's chain without a
// type or answers the entry that links the key to that type; otherwise appends an entry (refused
// at 512) linked from the chain's last entry. The option bytes of a later entry also raise the
// first entry's. The entry's index, or -1.
int32_t devscan_extadd(devscan_info* ctx, uint32_t key, int32_t type, uint8_t flag,
                       uint8_t sizeknown, uint8_t bymarker);

}  // namespace vorn
