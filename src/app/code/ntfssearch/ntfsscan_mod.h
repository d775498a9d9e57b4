// The NTFS module of the device scan: looks for FILE, BAAD and INDX records in every block the
// scan reads and hands them to the NTFS search (fragment assembly, start votes, candidates in
// the module's own search state); grades candidate volumes and exports them as found volumes
// sorted into "Main Results", "Additional Results" and "Rest Results"; answers the scan
// window's text, status and open requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ntfssearch/ntfsscan.h"
#include "scan/devscanmod.h"

namespace vorn {

struct fsblkarr;
struct ntfsscan_task;
struct vstart_quality;

constexpr uint32_t kNtfsModuleLogVersion = 0x30004;
constexpr int32_t kNtfsModuleCalcKinds = 6;  // by FS structures (2) and raw signatures (4)
constexpr uint16_t kStrMainResults = 2498, kStrAdditionalResults = 2499, kStrRestResults = 2500;

// The module data of a found volume: cluster size, record size, start index.
struct ntfsscan_voldata {
  uint32_t clus = 0;
  uint32_t recsize = 0;
  int32_t startindex = 0;
};
constexpr int32_t kNtfsVolDataBytes = 12;
ntfsscan_voldata ntfsscan_getvoldata(const foundvolume& rec);

// The block search's word search: the first of the words at o, o + 4, ... (each whole before
// end) that is a or b; UINT32_MAX when none is.
uint32_t ntfsscan_firstword(const uint8_t* buf, uint32_t o, uint32_t end, uint32_t a, uint32_t b);

// The module-column text of a found volume: "4K:1K" (cluster and record size, "?" for 0), in
// expert mode followed by ":#" and the start index minus 1 when it is positive.
int ntfsscan_coltext(const ntfsscan_voldata& d, bool expert, char16_t* buf, int cap);

// The result group of a candidate (0 main, 1 additional, 2 rest, -1 keep the row's group):
// `count` candidates in the module, a calculation from scratch running, the quality value and
// the quality record's support count and confirmed byte (support < 0: no quality record).
int32_t ntfsscan_volgroup(const volparams& v, int32_t count, bool scratchtask, int32_t support,
                          bool confirmed);

// The counts of a candidate's reference check: confirmed record numbers C, in-use confirmed N0
// of N1, confirmations T0, start weights W of T1, votes V, R, directory samples X, fragments F2.
struct ntfsscan_refcounts {
  int32_t C = 0, N0 = 0, N1 = 0, T0 = 0, T1 = 0, W = 0, V = 0, R = 0, X = 0, F2 = 0;
};
// Turns the reference counts and the run statistics (records covered F, conflicts K, records
// expected E) into the candidate's check-up values; olddata: a search state older than 3.2.
// True when a value changed (the candidate is then marked changed).
bool ntfsscan_checkupvalues(volparams& v, ntfsscan_refcounts c, int64_t F, int64_t K, int64_t E,
                            bool olddata);

// The reference check of a candidate over the search's fragments and INDX records: the record
// numbers the fragments' samples confirm at the candidate's start, and the counts the grading
// divides them by.
ntfsscan_refcounts ntfsscan_voldiffcheckupsex(const ntfs_scan_info& s, const volparams& P);
// Grades candidate i (unless graded already, made by the volume-start calculation, or the
// module ranks by itself); true when its check-up values changed.
bool ntfsscan_volcheckrecalc(ntfs_scan_info& s, int32_t i);

class tntfsscan_module : public tdevscan_module {
 public:
  explicit tntfsscan_module(devscan_info* ctx);
  ~tntfsscan_module() override;

  int64_t memallocated(bool quick) override;
  int GetTitle(char16_t* buf, int cap) override;
  int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) override;
  int GetStatusText(int32_t index, int32_t column, char16_t* buf, int cap) override;
  bool onvolumeopen(int32_t index, uint8_t rowkind, uint8_t& incomplete) override;
  void onvolumeschanged() override;
  void onSetDevScanInfo() override;
  void onDlgUpdated() override;
  void onDlgStop(bool stop, bool window, TPopStatusRec* progress) override;
  void onscanjump() override;
  void onrangechanged() override;
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  void onVolumeFocused(int32_t index, bool flag) override;
  void update_volumes_sync(bool flag, TPopStatusRec* progress) override;
  int64_t log_elementsnum() override;
  // The "[ntfsscan3.1]" section with the calculation's group-block starts and the log track.
  bool store(logwriter& writer) override;
  bool load(TTextFileEx* reader, char* line) override;
  // "NTFS n" for an NTFS volume whose parameters are candidate n of the module.
  int getvolumelabelex(device* dev, const volpartinfo& params, char16_t* buf, int cap) override;

  // Copies the scan context's range, block and buffers into the search state.
  void updatentfsinfo();
  // Exports candidate i (quality record absent: support < 0).
  void exportvolume(int32_t i, int32_t support, bool confirmed);
  // Maintains the candidates: nothing while the module ranks them itself (mode flags 1 or 4).
  void ntfsscan_update_volumes_sync(bool forced, TPopStatusRec* progress);
  // Follows the $MFT runs of every group block from `first` on at the group's reliable starts.
  void ntfsscan_CheckNotProcessedGBlks(int32_t first);

  std::unique_ptr<ntfs_scan_info> info;  // the module's own search state
  uint32_t sectorsize = 512;
  uint8_t taskscratch = 0;  // a calculation from scratch runs (the task's first byte)
  uint8_t taskrunning = 0;
  int32_t focusmark = -1;
  uint8_t recheck = 0;          // candidates are waiting to be graded
  int32_t lastexportcount = 0;  // candidates at the last start export
  uint64_t lastgroupcheck = 0;  // scanned sectors at the last group-block check
  int32_t lastgroupblocks = 0;
  int32_t lasttaskfrags = 0;    // fragments when the last task was prepared
  uint32_t loadflags = 0;       // the last loaded section was older (bit 0) or newer (bit 1)
  // The volume-start calculation's statistics and task (scan/clustyps.h, ntfsscan_task.h).
  std::unique_ptr<clustyps> statistics;
  std::unique_ptr<ntfsscan_task> task;

  // ---- The calculation task ----
  // Prepares a task (mode 0/1 given starts, 2 one candidate, 3 all, 4 quick); true when one runs.
  bool ntfsscan_preparetask(int32_t mode, bool incremental, uint32_t flags, int32_t candidate);
  void ntfsscan_preparetaskdata(int32_t firstfrag, uint32_t flags, int32_t candidate, int32_t mode);
  // One step of at most 64 work units; true while the task has more work.
  bool ntfsscan_taskiterate();
  void ntfsscan_taskclear(bool completed);
  // Exports volume start i of the statistics as a candidate.
  void ntfs_exportvolstart(int32_t i);
  // Exports candidate i with the quality record of its volume start.
  void exportvolume(int32_t i, const vstart_quality& q);
  // The MFT fragments as FS fragments: the view's block records, values and texts.
  bool onclustypdlg(int32_t mode, const int64_t (&values)[4], fsblkrequest& request) override;
  // The view's NTFS commands: 1124 enables "Save..." and "Load...", 1126 closes the dialog for
  // the MFT fragments, 1135 and 1136 unmark duplicates and intersections of the marked
  // fragments' record numbers, 1137 what the opened volume's own $MFT holds.
  intptr_t clustypdlg_oncommand(int32_t command, intptr_t arg1, intptr_t arg2) override;
  // "Save..." (1125) and the $DATA and dump commands (1143 to 1146) over the view's array.
  intptr_t fragfilecommand(int32_t command, fsblkarr& arr);
  int64_t clustyp_getvalue(const fsview& view, int32_t row, int32_t column) override;
  int clustypview_gettext(const fsview& view, int32_t row, int32_t startindex, int32_t subindex,
                          int32_t item, int32_t column, char16_t* buf, int cap) override;
  // The volume parameters of volume start i: start, size, record, cluster and index record size,
  // cluster offset; the start in whole clusters (rounded down), or -1 when there is no such start.
  int64_t getvparams(int32_t i, volparams& out) const;

  // The recalculation commands 1026 (all, the engine's), 1028 (all) and 1029 (the focused
  // candidate); the last two ask for the flags.
  void ntfsscan_z(uint32_t command);
  void OnInitMenu(TMenuControl* menu) override;
  // The candidate of the scan window's focused row when it is this module's, else -1.
  int32_t focusedcandidate() const;
  intptr_t onCmd(uint32_t command, intptr_t arg, bool flag) override;

 private:
  bool fragtest(const mftsecfrag& f) const;
  bool taskstartitem();
  // A search state older than 3.3: the block task's starts are the fragment's own start votes.
  void ntfsscan_taskaddrangesold(const mftsecfrag& f);
  void ntfsscan_taskupdateblockfromold();
  void taskcompleteblock();
};

// The flags question of the recalculation commands (the scan window installs it); false on
// cancel.
using ntfsscan_recalcquestion = std::function<bool(const tdevscan_module* module, uint32_t& flags)>;
void ntfsscan_setrecalcquestion(ntfsscan_recalcquestion question);

// The "MFT Fragments" dialog over the module's fragments, judged against a candidate (-1 none),
// and the scan window's menu items that open it (1038 for the focused candidate when the focused
// row is the module's, enabled when it is a candidate; 1037 for all); the user interface
// installs both.
using ntfsscan_mftrunsview = std::function<void(tntfsscan_module* module, int32_t candidate)>;
using ntfsscan_mftrunsmenu = std::function<void(TMenuControl* menu, bool focused, bool candidate)>;
void ntfsscan_setmftrunsview(ntfsscan_mftrunsview view, ntfsscan_mftrunsmenu menu);

// Registers the module's constructor and log-section test with the scan engine.
void ntfsscan_registermodule();

}  // namespace vorn
