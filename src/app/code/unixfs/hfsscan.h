// The HFS+ module of the device scan (kind 5, volumes of file-system kind 6). In every block it
// looks for runs of consecutive catalog B-tree nodes, reads each run backward and forward from
// where it was met, and lets the file records of its leaves vote for the allocation block size
// and give their first data extents (the material of the volume-start calculation, matched
// against the raw signature search's finds); and it tests every 512-byte piece as a primary and
// as a backup volume header, each recognised header becoming or confirming a candidate volume.
// The candidates go to the found-volume list in three groups; the runs are also what the HFS+
// tree reconstruction reads.
//
// The scan thread changes the tables under the context lock; the texts, the views and the
// driver's parameters read them on the user-interface thread under the same lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/clustyps.h"
#include "scan/clustyps_calc.h"
#include "unixfs/fsscanframe.h"
#include "unixfs/hfsdrv_disk.h"

namespace vorn {

// Enters (removes) the module's constructor and section test in the scan's module table.
void hfsscan_register();
void hfsscan_unregister();

// A run of consecutive nodes of one size.
struct hfsscan_noderun {
  int64_t start = 0;       // device byte position of the first node
  clustyp_array exts;      // the file-extent list (first data extents typed by extension)
  uint32_t nodecount = 0;  // node-size slots from the start to the last node, gaps included
  uint32_t highext = 0;    // highest start block of a data extent seen
  uint32_t highend = 0;    // highest block past the end of a data extent seen (not logged)
  uint16_t phase = 0;      // start modulo node size
  uint16_t nodesize = 0;
  uint32_t blocksize = 0;  // decided by the votes, 0 undecided
  uint32_t filerecs = 0;   // complete catalog file records seen
};

// What identifies a candidate volume (compared as a whole).
struct hfsscan_ident {
  int64_t volstart = 0;
  uint32_t blocksize = 0;
  uint32_t catnodesize = 0;
  uint32_t totalblocks = 0;  // 0 for a record made by the start calculation alone
  uint32_t version = 0;
  uint8_t extentsfork[kHfsForkSize] = {};
  uint8_t catalogfork[kHfsForkSize] = {};
  bool operator==(const hfsscan_ident&) const = default;
};

// A candidate volume.
struct hfsscan_volinfo {
  hfsscan_ident id;
  uint8_t primary = 0, backup = 0, catalog = 0;  // `testtype` grades
  vstart_quality quality;  // of the confirming start; liveshare 1,001 in a new record
  int64_t lastblock = -1;  // the highest block the start's evidence reaches, -1 none
  uint32_t confirm = 0;    // confirming start number + 1; 0 none
  uint8_t changed = 0;
};

// The evidence counts and quality values a candidate is exported and ranked with.
struct hfsscan_evidence {
  uint32_t first = 0, second = 0, distinct = 0;
  int32_t q[3] = {kPermilleUnknown, kPermilleUnknown, kPermilleUnknown};
};

// Limits and steps of the tables.
constexpr int32_t kHfsScanRunStep = 4096;
constexpr int32_t kHfsScanVolStep = 512;
constexpr int32_t kHfsScanVolsMax = 0x100000;
constexpr int32_t kHfsScanRunsMax = 1 << 24;
constexpr uint32_t kHfsScanMinBuffer = 0x11000;  // a buffer below this is not searched for runs
constexpr uint32_t kHfsScanEmptyMax = 128, kHfsScanBadMax = 4;
constexpr int32_t kHfsVoteShifts = 16;
// Grade flags of the exported parameter block.
constexpr uint32_t kHfsExpPrimary = 1, kHfsExpPrimaryPl = 2, kHfsExpBackup = 4,
                   kHfsExpBackupPl = 8, kHfsExpCatalog = 16, kHfsExpCatalogPl = 32;

// The characters a catalog key's name gives for its extension: up to the last five, in host
// order; their number (0, 3, 4 or 5).
int32_t hfs_catalogkey_getext(std::span<const uint8_t> key, char16_t (&chars)[5]);
// One catalog record of a leaf: key at off, its offset-table slot at slot. Counts a file record
// in the run, raises its highest extent start and adds its first extent (ctx: the extension
// table; nil adds nothing). The block-size shift the record votes for, -1 none.
int32_t hfsscan_processkey(const devscan_info* ctx, hfsscan_noderun& run,
                           std::span<const uint8_t> node, uint32_t off, uint32_t slot);
// One leaf node of a run: its records vote; a node whose votes disagree gives none.
void hfsscan_processnode(const devscan_info* ctx, hfsscan_noderun& run,
                         std::span<const uint8_t> node, uint16_t (&votes)[kHfsVoteShifts]);
// The block size the votes decide, 0 when unclear.
uint32_t hfsscan_decideblocksize(const uint16_t (&votes)[kHfsVoteShifts]);
// The grade flags of the exported parameter block and of the log line.
uint32_t hfsscan_gradeflags(uint8_t primary, uint8_t backup, uint8_t catalog, uint32_t base);
// Merges a header copy's grade into a record's: kept when valid and not merely plausible.
uint8_t hfsscan_mergegrade(uint8_t old, uint8_t grade);
// The result group of a candidate: its grades, its evidence and the candidate count.
int32_t hfsscan_group(const hfsscan_volinfo& v, const hfsscan_evidence& e, int32_t count);

class thfsscan_module : public tfsscan_module {
 public:
  explicit thfsscan_module(devscan_info* ctx);
  ~thfsscan_module() override;

  int GetTitle(char16_t* buf, int cap) override;
  int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) override;
  void onSetDevScanInfo() override;
  void onDlgUpdated() override {}
  void onVolumeFocused(int32_t, bool) override {}
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  int getvolumelabelex(device* dev, const volpartinfo& params, char16_t* buf, int cap) override;
  // The fragments view of the node runs: 7 highest extent start, 8 file extents, 12 bytes, 13
  // node size.
  int64_t clustyp_getvalue(const fsview& view, int32_t row, int32_t column) override;

  // ---- Recording (scan thread) ----
  // The node-run search of one buffer of len bytes at device position pos.
  void scannoderun(const uint8_t* buf, int64_t pos, int64_t scanstart, uint32_t len);
  // The run that holds the node at pos (avail bytes buffered from node): its number, -1 none.
  int32_t loadnoderun(const uint8_t* node, int64_t pos, int64_t scanstart, uint32_t avail,
                      uint32_t nodesize);
  // A recognised header (512 bytes): its catalog is tested and the candidate recorded.
  void addbootinfo(std::span<const uint8_t> header, bool primary, int64_t volstart,
                   int64_t backuppos);
  // Records an identification with the grades of the copies and of the catalog test.
  void addident(const hfsscan_ident& id, uint8_t primary, uint8_t backup, uint8_t catalog);
  int32_t getnoderuninsindx(uint32_t nodesize, int64_t start, uint32_t nodecount) const;
  int32_t addnoderun(hfsscan_noderun&& run, int32_t at);
  // Lower bound of a volume start in the candidate index.
  int32_t getvinfoinsindx(int64_t volstart) const;
  int32_t insvolinfoat(int32_t at, const hfsscan_ident& id);

  // ---- Start calculation ----
  // Starts a calculation (mode: as the frame's; incremental: only the runs found since the last
  // one). True when one started.
  bool hfspreparetask(uint32_t flags, int32_t record, int32_t mode, bool incremental);
  // The export of one record (group, size and parameter block).
  void hfs_exportvolume(int32_t rec);
  // The evidence of a record for ranking and export (none without a confirming start).
  hfsscan_evidence evidenceof(const hfsscan_volinfo& v) const;

  // ---- Found structures ----
  std::vector<hfsscan_noderun> runs;   // in creation order
  std::vector<int32_t> runindex;       // by (node size, phase, start, node count)
  std::vector<hfsscan_volinfo> vols_;  // candidates in creation order
  std::vector<int32_t> volindex;       // by volume start
  int32_t currentrun = -1;
  int32_t runsatcalc = 0;              // runs at the last calculation's start
  std::atomic<int32_t> runcount{0};    // read by the status line without the lock
  int64_t extmemory = 0;               // bytes of the runs' file-extent lists

 protected:
  const char* section() const override;
  bool detect(uint32_t len, uint32_t valid, int64_t pos) override;
  int64_t resultcount() const override { return 0; }
  int statusline(char16_t* buf, int cap) override;
  bool storekeys(logwriter& writer) override;
  bool loadkey(TTextFileEx* reader, char* line) override;
  int64_t keyselementsnum() override;
  void clearscaninfo() override;
  void loaded() override;
  void fillviews() override;
  int64_t tablememory() override;
  uint32_t taskneeds() const override { return kCalcSignatures; }
  void taskstarting() override;
  int32_t candcount() const override { return int32_t(vols_.size()); }
  bool candchanged(int32_t rec) const override;
  void setcandchanged(int32_t rec, bool changed) override;
  uint32_t candconfirm(int32_t rec) const override;
  void candkey(int32_t rec, int64_t& start, uint32_t& csize, uint32_t& aux) const override;
  void candclearstarts() override;
  void exportvolume(int32_t rec) override { hfs_exportvolume(rec); }
  void exportvolstart(int32_t candidate) override;
  int64_t statblocks() const override { return int64_t(runs.size()); }
  bool blockplausible(int32_t block) const override;
  uint32_t blockaux(int32_t block) const override;
  int32_t blockcsizes(int32_t block, uint32_t (&sizes)[kFsScanSizesMax]) const override;
  uint32_t blockelements(int32_t block) const override;
  std::unique_ptr<fsscan_blocktask> newblocktask(int32_t block, int32_t group,
                                                 uint32_t clustersize) override;

 private:
  void exportasvolindx(int32_t rec, int32_t candidate, const vstart_quality& q);
  bool loadvolline(TTextFileEx* reader, char* line, int64_t num, const char* rest);
  std::vector<uint8_t> rbuf_;  // the run reader's buffer
};

// True when the line begins with "[hfsscan]".
bool hfsscan_isloadsection(const char* line);

}  // namespace vorn
