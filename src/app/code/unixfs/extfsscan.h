// The ext2/3/4 module of the device scan: in every block it reads it records superblocks (each
// becomes or confirms a candidate volume), first blocks of directories, extent-tree nodes and
// inode tables; the candidates go to the scan's found-volume list, the rest is the material of
// the volume-start calculation that finds volumes whose superblocks are lost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include "scan/clustyps.h"
#include "unixfs/fsscanframe.h"

namespace vorn {

// Enters (removes) the module's constructor and section test in the scan's module table.
void extfsscan_register();
void extfsscan_unregister();

// The key of a candidate volume: what its superblock says.
struct extfsscan_sbinfo {
  int64_t volstart = 0;
  uint64_t blockcount = 0;
  uint32_t blocksize = 0;
  uint32_t blockspergroup = 0;
  uint32_t inodespergroup = 0;
  uint32_t inodecount = 0;
  uint32_t inodesize = 0;
  uint32_t is64 = 0;
  uint32_t descsize = 0;
  uint32_t uuidcrc16 = 0;
  uint64_t gdtblock = 0;
  uint32_t incompat = 0;
  uint32_t rocompat = 0;
  uint32_t flexgroups = 0;
  uint32_t firstmetabg = 0;
  uint32_t uuidcrc32c = 0;
  bool operator==(const extfsscan_sbinfo&) const = default;
};

// A candidate volume.
struct extfsscan_volinfo {
  extfsscan_sbinfo key;
  int32_t sbcount = 0;        // distinct superblock positions that confirmed it
  uint32_t evidence = 0;      // from the start calculation
  uint32_t supporting = 0;
  int64_t startvalue = 0;
  uint64_t highblock = 0;     // highest block the start's evidence reaches
  int16_t quality = kPermilleUnknown;
  int16_t reliability = 0;
  int16_t permille = 0;
  uint16_t distinct = 0;
  uint32_t confirm = 0;       // confirming start number + 1; 0 none
  uint8_t changed = 0;
};

struct extfsscan_sbpos {
  int64_t position = 0;
  int32_t record = -1;
};

struct extfsscan_dirblk {
  int64_t position = 0;
  uint32_t dot = 0, dotdot = 0;
  uint32_t value1 = 0, value2 = 0;
  uint8_t valid = 1, flag = 0;
};

// Lowest and highest position of a directory block whose "." inode falls in a 512-inode bucket.
struct extfsscan_bucket {
  int64_t low = 0, high = 0;
};

struct extfsscan_extentblk {
  int64_t position = 0;
  uint16_t depth = 0;
};

// An inode table: a block of the module's cluster-type statistics. Its elements: type 0xFFFF
// (kind -1) the first block of the directory in slot `parameter`, 0xFFFE (kind -2) an extent node
// of depth `parameter`.
constexpr int16_t kExtElemDir = -1, kExtElemExtent = -2;
struct extfsscan_itable {
  int64_t position = 0;
  clustyp_array elements;
  uint32_t slots = 0;
  uint64_t highblock = 0;
  uint16_t phase = 0;
  uint16_t inodesize = 0;
  uint16_t dups = 0;
  uint8_t best = 0, second = 0;  // 1 + size class (1 KiB << class); 0 none
};

// Limits of the tables.
constexpr int32_t kExtScanVolsMax = 0x100000;
constexpr int32_t kExtScanStep = 4096;
constexpr uint32_t kExtScanBucketInodes = 512;
constexpr uint32_t kExtScanBucketLimit = 0x10000000;
constexpr uint32_t kExtScanMisses = 512;

// Block-size votes of one table.
struct extfsscan_votes {
  uint16_t n[8] = {};
};
// The block sizes a table is tried with: without votes 4 KiB, 1 KiB, 2 KiB, then 8 to 64 KiB;
// else its best class's size and its second's. Their count.
int32_t extfsscan_getcsizes(const extfsscan_itable& t, uint32_t (&sizes)[kFsScanSizesMax]);
// Best and second class (each 1 + class, 0 none) from the votes.
void extfsscan_bestclasses(const extfsscan_votes& v, uint8_t& best, uint8_t& second);

class textfsscan_module : public tfsscan_module {
 public:
  explicit textfsscan_module(devscan_info* ctx);
  ~textfsscan_module() override;

  int GetTitle(char16_t* buf, int cap) override;
  int GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) override;
  int getvolumelabelex(device* dev, const volpartinfo& params, char16_t* buf, int cap) override;
  // The fragments view of the inode tables: 7 highest block, 8 elements, 12 bytes, 13 inode
  // size; texts of column 3 (block sizes) and 4 (a group's start support).
  int64_t clustyp_getvalue(const fsview& view, int32_t row, int32_t column) override;
  int clustypview_gettext(const fsview& view, int32_t row, int32_t startindex, int32_t subindex,
                          int32_t item, int32_t column, char16_t* buf, int cap) override;

  // ---- Recording (scan thread) ----
  // Records a superblock found at device byte position pos (its first 373 bytes at least).
  void addsuperblock(std::span<const uint8_t> sb, int64_t pos);
  // Records the key's superblock at pos: the record number (-1 none) and whether it is new.
  void addsbinfo(const extfsscan_sbinfo& key, int32_t& record, bool& isnew, int64_t pos);
  // Appends a candidate and inserts it at index position j: its number, -1 when the table is
  // full.
  int32_t insvolinfoat(int32_t j, const extfsscan_sbinfo& key);
  void adddirblk(int64_t pos, uint32_t dot, uint32_t dotdot);
  // Tests a sector that begins with the extent magic (avail bytes from it) and records the node.
  void testload_extentblock(std::span<const uint8_t> node, int64_t pos);
  void addextentblock(int64_t pos, uint16_t depth);
  // Looks for inode tables in a block of len bytes (valid bytes readable from data).
  void scanitable(const uint8_t* data, uint32_t len, uint32_t valid, int64_t pos);
  // Loads the table whose first inode lies at pos (avail bytes from data): its number, or -1.
  int32_t loaditable(uint32_t inodesize, uint32_t avail, const uint8_t* data, int64_t pos);
  // Inserts a loaded table at index position h.
  void additable(int32_t h, extfsscan_itable&& t);
  // One inode of a table being loaded: its elements, highest block and block-size vote.
  void processinode(extfsscan_itable& t, uint32_t slot, std::span<const uint8_t> inode,
                    bool& dup, extfsscan_votes& votes);

  // ---- Searches: the first index whose entry is not less than the key ----
  int32_t getsbinsindx(int64_t pos) const;
  int32_t getvolinsindx(const extfsscan_sbinfo& key) const;
  int32_t getdirinsindx(int64_t pos) const;
  int32_t getdirInodeinsindx(uint32_t dot, int64_t pos) const;
  int32_t getextentblockinsindx(int64_t pos) const;
  int32_t getitableinsindx(uint32_t inodesize, uint32_t phase, int64_t pos, uint32_t slots) const;

  // ---- Found structures (read on the scan thread, or under the context lock) ----
  std::vector<extfsscan_sbpos> sblocks;
  std::vector<extfsscan_volinfo> vols_;  // candidates in creation order
  std::vector<int32_t> volindex;         // their numbers in key order
  std::vector<extfsscan_dirblk> dirs;
  std::vector<int32_t> dirposindex;
  // The directory blocks by ("." inode, position): read through dirinodeindex().
  mutable std::vector<int32_t> dirinoindex;
  const std::vector<int32_t>& dirinodeindex() const;
  std::vector<extfsscan_bucket> buckets;
  std::vector<extfsscan_extentblk> extents;
  std::vector<extfsscan_itable> itables;
  std::vector<int32_t> itableindex;
  // Counts the status line reads without the lock.
  std::atomic<int32_t> sbcount{0}, itablecount{0}, dircount{0};
  // The start calculation's pairs of directory blocks, built once for the tables and directory
  // blocks at hand (extfsscan.cpp); pairdirs false (tests) searches every table the plain way.
  std::unique_ptr<struct extfs_dirpairs> dirpairs;
  bool pairdirs = true;
  // Whether the pairs are built and pair some blocks.
  bool dirpairsbuilt() const;
  // Tables whose search was taken from an earlier table of the same shape since the pairs were
  // built.
  uint64_t shapehits() const;
  // Forgets the pairs and the stored searches: the next calculation builds them again.
  void droppairs();
  // Tests: a table taken from a stored search is searched as well, and each difference between
  // the two counted in shapediffs.
  bool shapecheck = false;
  uint64_t shapediffs = 0;
  // Block sizes of a table walked by the first directory's block (quickwalk); quickpairs false
  // (tests) walks the pairs' lists as before.
  bool quickpairs = true;
  uint64_t quickwalks = 0;
  // Tests: every table's kept pairs (table, start, inode base, block size, count), in order.
  bool recordkept = false;
  std::vector<std::tuple<int32_t, int64_t, int64_t, uint32_t, uint32_t>> keptpairs;
  // Block sizes of a table whose search its step budget ended, and the most steps one took.
  uint64_t budgetends = 0;
  uint32_t moststeps = 0;

 protected:
  const char* section() const override;
  bool detect(uint32_t len, uint32_t valid, int64_t pos) override;
  int64_t resultcount() const override;
  int statusline(char16_t* buf, int cap) override;
  bool storekeys(logwriter& writer) override;
  bool loadkey(TTextFileEx* reader, char* line) override;
  void loaded() override;
  int64_t keyselementsnum() override;
  void clearscaninfo() override;
  void fillviews() override;
  int64_t tablememory() override;
  int32_t candcount() const override;
  bool candchanged(int32_t rec) const override;
  void setcandchanged(int32_t rec, bool changed) override;
  uint32_t candconfirm(int32_t rec) const override;
  void candkey(int32_t rec, int64_t& start, uint32_t& csize, uint32_t& aux) const override;
  void candclearstarts() override;
  void exportvolume(int32_t rec) override;
  void exportvolstart(int32_t candidate) override;
  int64_t statblocks() const override;
  bool blockplausible(int32_t block) const override;
  uint32_t blockaux(int32_t block) const override;
  int32_t blockcsizes(int32_t block, uint32_t (&sizes)[kFsScanSizesMax]) const override;
  uint32_t blockelements(int32_t block) const override;
  std::unique_ptr<fsscan_blocktask> newblocktask(int32_t block, int32_t group,
                                                 uint32_t clustersize) override;

 private:
  void exportasvolindx(int32_t rec, int32_t candidate, const struct vstart_quality& q);
  mutable size_t dirinosorted_ = 0;  // leading entries of dirinoindex in order
  int64_t itablemem_ = 0;         // the element arrays' bytes, kept as tables are added
  std::vector<uint8_t> refill_;   // the inode-table loader's read buffer
};

// The order of the candidate index.
int extfsscan_volcompare(const extfsscan_sbinfo& a, const extfsscan_sbinfo& b);
// The superblock copies a volume of one or two block groups holds (one per group; sparse_super2
// may keep fewer, never more); 0 for three or more groups or a key that cannot be a volume.
uint32_t extfsscan_fewsbcopies(const extfsscan_sbinfo& k);
// True when the log line begins the module's section.
bool extfsscan_isloadsection(const char* line);

}  // namespace vorn
