// The exFAT module of the device scan: cuts every block into 512-byte pieces, records exFAT boot
// sectors (each also as the backup 12 sectors into a volume) and pieces of exFAT directories with
// the cluster facts their entry sets state, runs the volume-start calculation over the pieces,
// and exports its volume entries in "Main Results", "Additional Results" and "Rest Results". Its
// log section is "[exfatscan]".
//
// Runs on the scan thread (blocks, calculation, log); the texts and the label read the arrays
// from the user-interface thread while the scan is suspended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "scan/clustyps.h"
#include "scan/clustyps_calc.h"
#include "scan/devscanmod.h"

namespace vorn {

// Registers the module's constructor and log-section test with the scan engine.
void exfatscan_registermodule();
// The recalculation question of commands 1028 and 1029 (the shell installs it; nil answers no):
// true with the flags, false when cancelled.
using exfatscan_recalcquestion = std::function<bool(const tdevscan_module* module, uint32_t& flags)>;
void exfatscan_setrecalcquestion(exfatscan_recalcquestion question);

constexpr int32_t kExfatModuleKind = kScanModuleExfat;
constexpr int32_t kExfatPieceSize = 512;
constexpr int32_t kExfatVolsMax = 1048575;   // highest entry index a log may name
constexpr int32_t kExfatSizesMax = 17;       // trial cluster sizes of one work item
constexpr int32_t kExfatClasses = 18;        // cluster-size classes (powers 9..25, unknown)
constexpr uint32_t kExfatAllShareUnknown = 1001;
// Cluster - 2 of the highest cluster an exFAT volume can have (2^32 - 11 clusters from 2).
constexpr uint32_t kExfatTopCluster = 0xFFFFFFF4;

// Volume key: heap position, cluster size and the boot sector's fields (48 bytes, no padding).
struct exfatscan_key {
  int64_t position = 0;      // device byte position of cluster 2
  uint32_t clustersize = 0;
  uint32_t bps = 0;          // 0: made from a candidate only
  uint64_t vollength = 0;    // sectors
  uint32_t fatoffset = 0, fatlength = 0, heapoffset = 0, clustercount = 0, rootcluster = 0;
  uint16_t volflags = 0;
  uint8_t nfats = 0;
  uint8_t zero = 0;
};
static_assert(sizeof(exfatscan_key) == 48);

struct exfatscan_vinfo {
  exfatscan_key key;
  uint8_t maingrade = 0, backupgrade = 0;  // 0 none, 1 or 2 good, 4 plausible
  vstart_quality quality;                  // as last exported
  uint32_t link = 0;                       // candidate + 1, 0 none
  uint8_t changed = 0;
};

struct exfatscan_dirblk {
  int64_t position = 0;
  clustyp_array elements;
  uint32_t highest = 0;     // largest first cluster - 2 of the piece's entry sets
  uint16_t entrysets = 0;
  uint8_t power = 0;        // cluster size power the directories allow, 0 unknown
  uint8_t primary = 0;      // begins with a bitmap, up-case, label or file entry
  uint8_t plausible = 0;    // graded 4 by the directory test
  uint8_t reserved = 0;
  uint8_t tailcount = 0;    // the piece's contiguous data runs in the module's tails from tailfirst
  uint32_t tailfirst = 0;   // (known from the scan only: a loaded log has none)
};

// The data of a counted entry set whose clusters follow each other (no FAT chain) and that may
// run past its first cluster: first cluster - 2 and the stream's data length.
struct exfatscan_tail {
  uint32_t cluster = 0;
  uint64_t length = 0;
};

// The five logged values of a piece.
struct exfatscan_dirvals {
  int64_t v[5] = {};
};

// -1, 0 or 1 by position (signed), then the 48 bytes as unsigned bytes.
int exfatscan_vinfocompare(const exfatscan_key& a, const exfatscan_key& b);
// Cluster size power of a directory's data length (0 when none).
uint8_t szclustpow(uint64_t length);
// Trial cluster sizes of a power (ended by 0 when fewer than 17); their number.
int32_t exfatscan_getcsizes(uint8_t power, uint32_t (&sizes)[kExfatSizesMax]);
// Class of a power: 0..16 for 9..25, 17 for 0, -1 for any other.
int32_t powindx(uint8_t power);
// Builds a piece's elements from the piece (512 bytes at the start of buf, buf holding the valid
// bytes that follow it too); with tails, its contiguous data runs are appended there.
void exfatscan_makeclusarr(const devscan_info* ctx, std::span<const uint8_t> buf,
                           exfatscan_dirblk& d, std::vector<exfatscan_tail>* tails = nullptr);
// The cluster - 2 where a contiguous run's data ends in clusters of C bytes; 0 when it would
// pass cluster last (or the highest an exFAT volume has): such a length is not believed.
uint32_t exfatscan_tailend(const exfatscan_tail& t, uint32_t C, uint32_t last);
// True when the line begins with "[exfatscan]".
bool exfatscan_isloadsection(const char* line);

class texfatscan_module;

// The calculation task of the module.
struct exfatscan_task {
  bool running = false;
  uint8_t clearstarts = 0;
  std::unique_ptr<blocktask> block;
  int32_t piececount = 0;
  clustyps_blockreq request;
  clustyps_calcdata calc;
  uint32_t forcedcs = 0;
  uint32_t csizes[kExfatSizesMax] = {};
  std::vector<std::pair<uint32_t, int32_t>> items;  // (key, -(group + 1)), larger key first
  int32_t current = 0;
  int32_t sizeindex = 0;
  int32_t mode = 0;
};

class texfatscan_module : public tdevscan_module {
 public:
  explicit texfatscan_module(devscan_info* ctx);
  ~texfatscan_module() override;

  int64_t memallocated(bool quick) override;
  int GetTitle(char16_t* buf, int cap) override;
  int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) override;
  int GetStatusText(int32_t index, int32_t column, char16_t* buf, int cap) override;
  void onvolumeschanged() override;
  void onSetDevScanInfo() override;
  void onDlgUpdated() override {}
  intptr_t onCmd(uint32_t command, intptr_t arg, bool flag) override;
  // A volume found by its boot sector alone links no calculated start: nothing to recalculate.
  uint16_t recalcvolumeblocked(int32_t index) const override;
  bool processblock(uint32_t readable, uint32_t unreadable, int64_t sector, int64_t gapfree,
                    uint8_t flag) override;
  void onVolumeFocused(int32_t, bool) override {}
  void update_volumes_sync(bool flag, TPopStatusRec* progress) override;
  int64_t log_elementsnum() override;
  bool store(logwriter& writer) override;
  bool load(TTextFileEx* reader, char* line) override;
  bool onclustypdlg(int32_t mode, const int64_t (&values)[4], fsblkrequest& request) override;
  int64_t clustyp_getvalue(const fsview& view, int32_t row, int32_t column) override;
  int getvolumelabelex(device* dev, const volpartinfo& params, char16_t* buf, int cap) override;

  // ---- Scan information ----
  void clearscaninfo();
  // Records a boot sector piece graded g as the main (or backup) boot sector at byte position p.
  void exfatscan_addbootinfo(std::span<const uint8_t> piece, uint8_t g, bool main, int64_t p);
  // Records a directory piece at p (buf: the piece and the valid bytes after it).
  void exfatscan_adddirblk(std::span<const uint8_t> buf, uint8_t primary, uint8_t reserved,
                           uint8_t plausible, int64_t p);
  // The first order position whose entry's key is not less than k.
  int32_t exfatscan_getvinfoinsindx(const exfatscan_key& k) const;
  // Adds an entry at order position t; its index.
  int32_t exfatscan_insvolinfoat(int32_t t, const exfatscan_key& k);
  void exfatscan_sortvolumes();
  // The first piece in [from, to) whose position is not below p.
  int32_t exfatscan_getstartdirinsindx(int32_t from, int32_t to, int64_t p) const;
  void exfatscan_setdirblksnum(int64_t n);
  void exfatscan_putdirblkvol(int64_t index, const int64_t* v);
  void exfatscan_getdirblkvol(int64_t index, int64_t* v) const;

  // ---- Exports ----
  void exfat_exportvolume(int32_t index);
  void exportasvolindx(int32_t index, const vstart_quality& q, int32_t candidate);
  int32_t exfat_exportvolstart(int32_t candidate);
  // The calculation's start-added callback for candidates s (group: the merged group, -1
  // unknown).
  void exfat_onstartsadded(const int32_t* s, int32_t n, int32_t group);
  // The highest cluster of the pieces reached from the pieces in touched through their
  // directories' clusters, for a volume whose cluster 2 lies at X with clusters of C bytes
  // (within the device), and of the contiguous data their entry sets describe; the pieces
  // reached are added to touched and marked in seen, and the pieces of touched from walked on
  // are walked.
  uint32_t exfat_followdirs(int64_t X, uint32_t C, std::vector<uint8_t>& seen,
                            std::vector<uint32_t>& touched, size_t& walked) const;
  // The group of an entry's export.
  // Both boot sectors of the entry are good (grade 1 or 2).
  static bool exfat_sureboot(const exfatscan_vinfo& v);
  // Whether a sure volume contradicts the entry: its heap lies 12 sectors off the sure one's
  // (kShiftedCopy), or its start inside the sure one's area in front of the heap, or its heap
  // off the sure one's cluster grid inside that heap (kInsideSure).
  enum : int32_t { kNotContradicted = 0, kShiftedCopy = 1, kInsideSure = 2 };
  int32_t exfat_contradicted(const exfatscan_vinfo& v) const;
  int32_t exportgroup(const exfatscan_vinfo& v) const;

  // ---- Calculation (one slice per processblock) ----
  void exfatscan_z(bool single, bool recheck);
  bool exfatscan_preparetask(int32_t mode, uint32_t flags, int32_t candidate);
  void exfatscan_preparetaskdata(int32_t mode, uint32_t& flags, int32_t candidate);
  void exfatscan_prepareGblocks();
  bool csize_contained(int32_t piece, uint32_t size) const;
  bool exfatscan_taskiterate();
  void exfatscan_taskclear(bool remove);
  // The item check: a directory element against the pieces.
  bool exfatscan_dirsAtblockNew(const clustyp_entry& e, int64_t S, int64_t T, int64_t& wlow,
                                int64_t& whigh, ofsmatch& out) const;
  bool calculating() const { return task.running; }

  std::vector<exfatscan_vinfo> vinfo;
  std::vector<int32_t> order;
  std::vector<exfatscan_dirblk> dirs;
  std::vector<exfatscan_tail> tails;  // the pieces' contiguous data runs
  std::vector<uint8_t> unitflags;     // the block's unit flags when the FAT module made none
  clustyps statistics;
  int32_t exported = 0;
  std::atomic<bool> volschanged{false};
  exfatscan_task task;

 private:
  void fillrequest(int32_t piece);
  int32_t mergegroup_ = -1;  // the group being merged while the callback may run
};

// What the opening of entry index needs (heap, cluster size, boot fields, grades and the cluster
// span of its candidate); false for an index the module does not have.
struct exfatscan_evidence;
bool exfatscan_evidenceof(const texfatscan_module& m, int32_t index, exfatscan_evidence& e);

// The exFAT module of a scan context (nil when it has none).
texfatscan_module* exfatscan_moduleof(devscan_info* ctx);

}  // namespace vorn
