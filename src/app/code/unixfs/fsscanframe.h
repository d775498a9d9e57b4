// The common frame of the ext, HFS+ and ReFS scan modules: three result groups, the recalculation
// commands, a private table of candidate volumes exported to the scan's found-volume list when
// they change, the volume-start calculation run in steps of work items (group blocks and blocks
// of the module's cluster-type statistics, each tried with up to eight cluster sizes), and the
// shape of the module's scan-log section.
//
// A module derives from `tfsscan_module` and supplies its detection, its candidate records, its
// block tasks and its log keys through the virtual hooks below. Everything runs on the scan
// thread except the recalculation request, the texts and the views (user-interface thread):
// a module changes the candidate table under the context lock, and the texts read it under the
// same lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "scan/clustyps.h"
#include "scan/clustyps_calc.h"
#include "scan/devscanmod.h"

namespace vorn {

// The question which evidences a recalculation uses (installed by the application; tests install
// their own). flags receives the recalculation flags; false when the user cancelled.
using fsscan_recalcquestion = std::function<bool(const tdevscan_module* module, uint32_t& flags)>;
void fsscan_setrecalcquestion(fsscan_recalcquestion question);

// Recalculation commands of the found-volume list's context menu.
constexpr uint32_t kCmdRecalcReset = 1026, kCmdRecalcAll = 1028, kCmdRecalcVolume = 1029;
// Work units a calculation step does at least before the scan goes on.
constexpr uint32_t kFsScanStepUnits = 64;
// Cluster sizes a work item is tried with, at most.
constexpr int32_t kFsScanSizesMax = 8;

// One work unit of the calculation: a block or a group block tried with one cluster size.
class fsscan_blocktask {
 public:
  virtual ~fsscan_blocktask() = default;
  // One step; adds the work units done. True while this cluster size has work left.
  virtual bool iterate(uint32_t& units) = 0;
  // Starts over with another cluster size of the same block.
  virtual void reset(uint32_t clustersize) = 0;
  // Merges the starts found into the statistics; false when it was stopped.
  virtual bool complete() = 0;
  // Drops the starts and indexes of an unfinished task.
  virtual void drop() {}
};

// An entry of the work-item list: key >= 0 a block, -(g + 1) group block g.
struct fsscan_workitem {
  uint32_t weight = 0;
  int32_t key = 0;
};

// The calculation task of a module.
struct fsscan_task {
  bool running = false;
  bool full = false;  // a full recalculation
  std::unique_ptr<fsscan_blocktask> block;
  clustyps_calcdata calc;
  uint32_t csfilter = 0, auxfilter = 0;
  uint32_t csizes[kFsScanSizesMax] = {};
  std::vector<fsscan_workitem> items;
  int32_t item = 0;
  int32_t csindex = 0;
  uint32_t lastevidence = 0;  // the evidences of the last full calculation
  uint32_t pending = 0;       // recalculation flags waiting for the next calculation
  int32_t mode = 0;           // the calculation's mode
};

class tfsscan_module : public tdevscan_module {
 public:
  ~tfsscan_module() override;

  // ---- Slots the frame fills ----
  int64_t memallocated(bool quick) override;
  int GetStatusText(int32_t index, int32_t column, char16_t* buf, int cap) override;
  void onvolumeschanged() override;
  void onSetDevScanInfo() override;
  intptr_t onCmd(uint32_t command, intptr_t arg, bool flag) override;
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  void update_volumes_sync(bool flag, TPopStatusRec* progress) override;
  int64_t log_elementsnum() override;
  bool store(logwriter& writer) override;
  bool load(TTextFileEx* reader, char* line) override;
  // mode: the candidate record the view is for (-1 none).
  bool onclustypdlg(int32_t mode, const int64_t (&values)[4], fsblkrequest& request) override;

  // ---- The frame's routines ----
  // The recalculation request of commands 1026 (reset), 1028 and 1029 (one volume).
  void recalcrequest(bool reset, bool onevolume);
  // Starts a calculation: flags, candidate record (-1 none), mode (0 reset, 2 one volume, 3 all,
  // or the periodic state).
  void preparetask(uint32_t flags, int32_t record, int32_t mode);
  // One step of the running calculation; true while it has more to do.
  bool taskiterate();
  // Ends the calculation (completed: it ran to its end).
  void taskclear(bool completed);
  bool calculating() const { return task_.running; }
  const fsscan_task& task() const { return task_; }
  // The calculation record a module's block tasks work with.
  clustyps_calcdata& calcdata() { return task_.calc; }
  // The engine reports a new or changed start (candidate number of the statistics).
  void onstartadded(int32_t candidate);

  std::atomic<bool> volschanged{false};
  int32_t exported = 0;  // records 0 .. exported-1 were exported at least once
  clustyps statistics;

 protected:
  // kind: the module's bit in the scan mask; fs: the file-system kind of its volumes; evidence:
  // the recalculation evidences it can use (its task mask).
  tfsscan_module(devscan_info* ctx, int32_t kind, int32_t fs, uint32_t evidence);

  // ---- What a module supplies ----
  // The header line of the module's log section.
  virtual const char* section() const = 0;
  // Examines a block of len bytes (valid bytes from the buffer start, look-ahead included)
  // whose first byte lies at device byte position pos. True when it examined it.
  virtual bool detect(uint32_t len, uint32_t valid, int64_t pos) = 0;
  // The result count the periodic calculation compares.
  virtual int64_t resultcount() const = 0;
  // The summary line of the status text.
  virtual int statusline(char16_t* buf, int cap) = 0;
  // The module's log keys (between the track lines and the start records) and their reader (true
  // when the line was the module's).
  virtual bool storekeys(logwriter& writer) = 0;
  virtual bool loadkey(TTextFileEx* reader, char* line) = 0;
  virtual int64_t keyselementsnum() = 0;
  // Empties and prepares the scan info; rebuilds the indexes after a log was loaded.
  virtual void clearscaninfo() = 0;
  virtual void loaded() {}
  // Fills the statistics' per-block view records from the found structures.
  virtual void fillviews() = 0;
  virtual int64_t tablememory() = 0;
  // Candidate records (creation order).
  virtual int32_t candcount() const = 0;
  virtual bool candchanged(int32_t rec) const = 0;
  virtual void setcandchanged(int32_t rec, bool changed) = 0;
  virtual uint32_t candconfirm(int32_t rec) const = 0;
  virtual void candkey(int32_t rec, int64_t& start, uint32_t& csize, uint32_t& aux) const = 0;
  virtual void candclearstarts() = 0;
  virtual void exportvolume(int32_t rec) = 0;
  // Gives a new or changed start of the statistics to its candidates (creating one).
  virtual void exportvolstart(int32_t candidate) = 0;
  // Blocks of the statistics: their count, the module's plausibility test, their auxiliary value,
  // their cluster sizes (up to eight, 0 ends) and their element count.
  virtual int64_t statblocks() const = 0;
  virtual bool blockplausible(int32_t block) const = 0;
  virtual uint32_t blockaux(int32_t block) const = 0;
  virtual int32_t blockcsizes(int32_t block, uint32_t (&sizes)[kFsScanSizesMax]) const = 0;
  virtual uint32_t blockelements(int32_t block) const = 0;
  // A block task for block (group -1) or group block (block -1), or nil when there is none.
  virtual std::unique_ptr<fsscan_blocktask> newblocktask(int32_t block, int32_t group,
                                                         uint32_t clustersize) = 0;

  // Marks a record changed and the table changed.
  void markchanged(int32_t rec);
  // The evidences a calculation needs: without all of them it does not start.
  virtual uint32_t taskneeds() const { return 0; }
  // A calculation with the evidences it needs is about to start.
  virtual void taskstarting() {}
  // The first block the next calculation covers; above 0 the group blocks are left out.
  int64_t taskfrom = 0;

 private:
  void preparetaskdata(uint32_t& flags, int32_t record, int32_t mode);
  bool passesfilters(int32_t block) const;
  void startitem();
  void completeblock();

  fsscan_task task_;
};

// A log key with a number: line begins with key, a number (decimal or "0x") and after; the
// number and the text after it. False for any other line or a negative number.
bool fsscan_keynumber(const char* line, const char* key, const char* after, int64_t& number,
                      const char*& rest);

}  // namespace vorn
