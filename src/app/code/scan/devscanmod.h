// The scan-module base (`tdevscan_module`): every piece of work a device scan does on the blocks
// it reads — the FAT, exFAT, NTFS, ext, HFS+, ReFS and raw-signature searches and the RAID
// calculation — derives from it. The scan loop and the scan window know modules only through
// its 29 virtual operations, declared here in their fixed slot order.
//
// Rules for implementers:
// - A module is created with `devscan_newmodule<T>(ctx, ...)`: its constructor registers it in
//   the context's module table, which owns it from then on; `devscan_clearinfo` destroys it, and
//   its destructor removes it from the table.
// - `processblock`, `onCmd` and the calculation run on the scan thread or a calculation worker;
//   title, text, status, dialog and view operations run on the user-interface thread while the
//   scan thread is suspended.
// - A module touches its found-volume list only through the export operations of devscan.h,
//   which take the context lock; `taskpopstatus` may be called from any thread.
// - Slots without a base behaviour are pure; every module type provides them.
//
// Part of the scan base: includes nothing above the volume layer.
#pragma once

#include <cstdint>

#include "devices/devlink.h"
#include "scan/devscan.h"
#include "scan/devscan_logtrack.h"

namespace vorn {

class TMenuControl;
class logwriter;
struct TTextFileEx;
struct TPopStatusRec;
struct volpartinfo;
struct fsview;
struct fsblkrequest;
struct clustyps;
class fsfragsdialog;  // a module's FS-fragments dialog (the scan dialogs), owned by the module

constexpr int32_t kModCaptionMax = 63;   // characters of the caption
constexpr int32_t kModStatusBytes = 52;  // bytes of the status text
constexpr uint64_t kModStatusRefreshMs = 200;
// Results of a module's FS-fragments command: the marks changed (the rows are rebuilt), the
// category boxes need updating, the dialog closes with the command as its result; for the
// menu-opened command, "Save..." and "Load..." are enabled.
constexpr intptr_t kFsCmdChanged = 1, kFsCmdFilter = 2, kFsCmdClose = 4, kFsCmdEnableSave = 8,
                   kFsCmdEnableLoad = 16;

// The millisecond clock of the status line (monotonic; tests inject their own).
using devscan_clockfn = uint64_t (*)();
void devscan_setclock(devscan_clockfn clock);  // nil: the monotonic clock
uint64_t devscan_clock();

class tdevscan_module {
 public:
  // ---- Slots, in order ----
  // Done: unregisters the module and frees its lists and its fragments dialog.
  virtual ~tdevscan_module();
  // Bytes held by the module's tables; quick: only the cheap ones.
  virtual int64_t memallocated(bool quick);
  virtual void OnInitMenu(TMenuControl* menu);
  virtual int GetTitle(char16_t* buf, int cap) = 0;
  // A volume's title; the base's long and short forms are equal: the title, " " and the index.
  virtual int GetVTitle(int32_t index, char16_t* buf, bool longform, int cap);
  // Column 0: the long title of the record's index; other columns: empty.
  virtual int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap);
  // The status line of a volume (-1: of the module); the base's is empty.
  virtual int GetStatusText(int32_t index, int32_t column, char16_t* buf, int cap);
  // True to open the volume normally; handled receives whether the module did something
  // itself. Base: a group header is handled and not opened, a volume is opened.
  virtual bool onvolumeopen(int32_t index, uint8_t rowkind, uint8_t& handled);
  virtual void onvolumeschanged() = 0;
  // The module's parameters of a new scan (apply false: release what was taken from them).
  virtual bool onSetScanParams(bool apply, devscan_modparams* params);
  // The window attached the context: clears the task counters and builds the caption.
  virtual void onSetDevScanInfo();
  virtual void onDlgUpdated();
  // The scan was stopped or suspended: finish the current calculation step.
  virtual void onDlgStop(bool stop, bool window, TPopStatusRec* progress);
  // A module command; non-zero when handled.
  virtual intptr_t onCmd(uint32_t command, intptr_t arg, bool flag);
  virtual void onscanjump();
  virtual void onrangechanged();
  virtual void onflushlog();
  // readable bytes of fresh data at the start of the context's read buffer, unreadable bytes
  // after them, the sector of the buffer start, the sector from which the data is gap-free, a
  // flag. Both counts 0: a flush or final call. True while the module still has work the loop
  // must wait for; false to the final call marks the module finished.
  virtual bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector,
                            int64_t gapfree, uint8_t flag) = 0;
  virtual void onVolumeFocused(int32_t index, bool flag);
  virtual void update_volumes_sync(bool flag, TPopStatusRec* progress) = 0;
  // Number of values the module writes to the log.
  virtual int64_t log_elementsnum() = 0;
  virtual bool store(logwriter& writer) = 0;
  virtual bool load(TTextFileEx* reader, char* line) = 0;
  // Fills a fragments-view request for row mode (-1: all); true when the module handled it.
  // values[2] is the volume start; values[3] = 1 asks for the short runs as block records after
  // the blocks (the view's "Small" rows). Base: the request for the module, the row and the
  // third value as volume start; false.
  virtual bool onclustypdlg(int32_t mode, const int64_t (&values)[4], fsblkrequest& request);
  // A module command of the FS-fragments view (1124 to 1152). 1124 comes when the list's menu
  // opens (arg1 the array, arg2 the menu); the others from the dialog (arg1 the dialog, arg2 its
  // array). The result is a set of kFsCmd bits; base: 0.
  virtual intptr_t clustypdlg_oncommand(int32_t command, intptr_t arg1, intptr_t arg2);
  virtual void onclustypview();
  // A value of a fragments-view row: 0 the row number, 1 its position, 2 and 3 its two counts,
  // 4 and 5 its two signed values, 14 column 12 plus column 1 (0 when column 12 is 0).
  virtual int64_t clustyp_getvalue(const fsview& view, int32_t row, int32_t column);
  // The text of a fragments-view cell; item >= 0: the row is an item of a group (columns 6 to 8
  // only, from `clustyp_getvalue`).
  virtual int clustypview_gettext(const fsview& view, int32_t row, int32_t startindex,
                                  int32_t subindex, int32_t item, int32_t column, char16_t* buf,
                                  int cap);
  // The label of a volume the module found; its length, 0 when none.
  virtual int getvolumelabelex(device* dev, const volpartinfo& params, char16_t* buf, int cap);
  // Why the volume of the index cannot be recalculated alone (a string id the scan window shows
  // beside its disabled "Recalculate the Volume..."); 0 when it can.
  virtual uint16_t recalcvolumeblocked(int32_t index) const {
    (void)index;
    return 0;
  }

  // ---- Base operations ----
  // Fills the header of group 0 to 2 (others: nothing), creating the window area first.
  void addvolgroup(int32_t group, TextArg caption);
  // The module's calculation status (state -1 or 0: idle; length in bytes, 0 keeps the text).
  void taskpopstatus(int32_t state, const char16_t* text, int32_t bytes, int32_t progress);
  // A consistent copy of the status: text (room for 27 units), state, progress and activity
  // step.
  void taskstatus(char16_t* text, int32_t& state, int32_t& progress, int32_t& step) const;

  // ---- Fields ----
  uint8_t enabled = 0;      // takes part in the running scan
  const int32_t kind;       // bit number in the module mask
  int32_t fsystem = 0;      // the `fsystem` of the module's found volumes
  uint32_t taskmask = 0;    // the `module_flags` bits the module's calculation honours
  uint32_t lookaheadneed = 0;  // bytes the module must see beyond every block
  // A calculation step is waiting (the loop offers it a step before reading), and it must run
  // before the other modules' steps.
  std::atomic<bool> taskpending{false};
  std::atomic<bool> taskfirst{false};
  devscan_info* const ctx;
  std::atomic<bool> calcblocked{false};  // no periodic calculation is started while set
  uint8_t flushrequested = 0;
  int64_t lastfinal = 0;    // scanned counter at the last completed final calculation
  int64_t lastrun = 0;      // scanned counter when the last intermediate calculation started
  int64_t lastresult = 0;   // result count at the last intermediate calculation
  std::atomic<int32_t> taskstate{0};
  std::atomic<int32_t> progress{-1};
  uint64_t lastrefresh = 0;
  std::atomic<int32_t> activity{0};  // 0..3, advanced once per refresh period while busy
  std::atomic<bool> statuschanged{false};
  char16_t caption[kModCaptionMax + 1] = {};
  devscan_modltrack ltrack;
  uint32_t ltrackpending = 0;
  uint32_t sectionversion = logversion(1, 0);  // the current version of the module's section
  uint32_t writerversion = logversion(1, 0);   // and of its writer
  foundvolumelist vols;
  uint16_t expgrp = 0;      // the window's expanded groups
  // The fragments view: the modes offered (0 none), flat categories, custom captions and their
  // string ids, record fragments, column 4 as a range, and the dialog the module holds.
  uint32_t fsviewmodes = 0;
  uint8_t fsflat = 0;
  uint8_t fscustomcaptions = 0;
  uint16_t fscaptions[7] = {};
  uint8_t fsrecordfrags = 0;
  uint8_t fsrange = 0;
  devlink<fsfragsdialog> fsdialog;
  // The module's cluster-type statistics (modules that calculate volume starts embed one).
  clustyps* stats = nullptr;
  // The module's calls with a block, while no calculation of it is pending, read the block and
  // change only the module's own tables (the found volumes through the context lock), and
  // read the device only through `devscan_readdev`: the loop may run them on a helper thread
  // beside other modules' calls. Otherwise (0) a call runs alone on the scan thread.
  uint8_t blockthreads = 0;

  tdevscan_module(const tdevscan_module&) = delete;
  tdevscan_module& operator=(const tdevscan_module&) = delete;

 protected:
  // Registers the module in the context (the table must have a free slot: see
  // devscan_newmodule).
  tdevscan_module(devscan_info* ctx, int32_t kind);

 private:
  char16_t statustext_[kModStatusBytes / 2 + 1] = {};  // under the context lock
};

// Creates a module of type T registered in the context; nil when the table is full.
template <class T, class... A>
T* devscan_newmodule(devscan_info* ctx, A&&... args) {
  if (!ctx || ctx->module_count >= kScanModulesMax) return nullptr;
  return new T(ctx, static_cast<A&&>(args)...);
}

// Destroys a module of the context (its destructor removes it from the table).
void devscan_freemodule(tdevscan_module* module);

}  // namespace vorn
