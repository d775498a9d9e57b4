// The cluster-type statistics of a file-system scan module (`clustyps`): what the structures a
// module recognised say about the data they own (an element: first cluster, size, deleted and
// not-comparable marks, and the kind of content — an extension of the raw search's table or a
// kind the module checks itself), the sorted containers of elements, and the tables of the
// volume-start calculation (group blocks, candidates and their links) with their memory count.
//
// Elements are ordered by the deleted bit (live first), cluster, kind, then the size bits; two
// are equal when cluster, kind and the whole size word are equal.
//
// Part of the scan base (the exFAT, NTFS, ext, HFS+ and ReFS modules embed a `clustyps`). None
// of these routines locks: the calculation runs on the scan thread, the views read the tables
// under the context lock.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/devscanfrag.h"

namespace vorn {

struct devscan_info;

// ---- Elements ----
constexpr uint32_t kCtDeleted = 0x80000000u;        // the owner is not in use
constexpr uint32_t kCtNotComparable = 0x40000000u;  // the size cannot be compared (compressed)
constexpr uint32_t kCtSizeMask = 0x3fffffffu;       // bytes; 0 unknown

struct clustyp_entry {
  uint32_t cluster = 0;   // first data cluster, from the file system's first data cluster
  uint32_t sizeword = 0;  // deleted and not-comparable bits, size bits
  int16_t kind = 0;       // >= 0 an extension index; < 0 a kind the module checks itself
  uint16_t spare = 0;
  bool deleted() const { return (sizeword & kCtDeleted) != 0; }
  bool operator==(const clustyp_entry& o) const {
    return cluster == o.cluster && kind == o.kind && sizeword == o.sizeword;
  }
};
static_assert(sizeof(clustyp_entry) == 12);

// True when a sorts before b.
bool clustyp_less(const clustyp_entry& a, const clustyp_entry& b);

// A sorted element array. Its capacity follows the count: 16 at the first element, doubled at a
// power of two, 16,384 more at a multiple of 16,384.
using clustyp_array = std::vector<clustyp_entry>;

// The first index in [from, count) whose element is not less than e.
int32_t clustyps_getinsindx(const clustyp_entry* a, int32_t from, int32_t count,
                            const clustyp_entry& e);
// Inserts at index (clipped to the array); the index.
int32_t clustyps_addat(clustyp_array& a, int32_t index, const clustyp_entry& e);
// Inserts unless an equal element is present: the index of the new or the existing one.
int32_t clustyps_add(clustyp_array& a, const clustyp_entry& e);
// Inserts and answers the index, or -1 when an equal element is present.
int32_t clustyps_adduniq(clustyp_array& a, const clustyp_entry& e);
// True when a neighbour of element i has its cluster and deleted bit.
bool clustyps_clustisdup(const clustyp_array& a, int32_t i);
// Bytes charged for an element array of n elements.
int64_t clustyps_memallocated(int64_t n);

// A sorted set for many elements: chunks of at most 4,096 elements in element order.
constexpr int32_t kCtChunkMax = 4096;
struct clustyp_chunkset {
  int32_t total = 0;
  std::vector<clustyp_array> chunks;
};
// The insertion index among the chunks by their first elements.
int32_t clustyps_getinsindx_ex(const clustyp_chunkset& s, const clustyp_entry& e);
// Inserts unless an equal element is present; true when added.
bool clustyps_add_ex(clustyp_chunkset& s, const clustyp_entry& e);
void clustyps_clear_ex(clustyp_chunkset& s);

// ---- Extensions ----
// The extension index of a file name (its table entry in the context), -1 when the name has no
// extension of 1 to 4 letters or digits (8-bit names: also '_') or the table lacks it.
int32_t clustyps_getiext(const devscan_info* ctx, const char16_t* name, int32_t length);
int32_t clustyps_getiext(const devscan_info* ctx, const char* name, int32_t length);
// Completes an element from a file name (kind, and the size bits and not-comparable mark as the
// extension's options say) and adds it: its index, -1 when the name gives no extension with a
// raw type.
int32_t clustyps_addext(const devscan_info* ctx, clustyp_array& a, const char16_t* name,
                        int32_t length, clustyp_entry e);
int32_t clustyps_addext(const devscan_info* ctx, clustyp_array& a, const char* name,
                        int32_t length, clustyp_entry e);

// ---- Records of the volume-start calculation ----
// A start found in a block: the device position of cluster 0 for a trial cluster size.
constexpr uint8_t kBsFoundAgain = 0x01, kBsReliable = 0x02, kBsGiven = 0x40, kBsMatched = 0x80;
struct blkstart {
  int64_t position = 0;
  uint32_t clustersize = 0;
  uint32_t parameter = 0;
  clustyp_array supporting;  // its support count is supporting.size() or, in a group copy, kept
  uint32_t supportcount = 0;
  uint32_t all = 0, live = 0, consistent = 0;
  uint8_t flags = 0;
};
// A start list: records and their order by support (greatest first).
struct blkstartlist {
  std::vector<blkstart> starts;  // count = size(); capacity grown in steps of 4,096
  std::vector<int32_t> order;
};

// A group block: scan blocks of one file system.
struct Gblk {
  uint32_t firstblock = 0;
  std::vector<uint32_t> blocks;  // grown by 256 entries
  clustyp_array elements;
  uint32_t items = 0, liveitems = 0, objects = 0;
  int32_t firstobject = -1;
  uint32_t expected = 0;
  int64_t extent = 0;
  std::vector<blkstart> starts;  // capacity grown by one record
  uint32_t bestall = 0, bestlive = 0;
  uint8_t set = 0;
  uint8_t resetstarts = 0;
  // Its starts came from a scan log, which holds no counts: the first block task over the group
  // brings them (items, objects, expected objects, extent).
  uint8_t loaded = 0;
};

// A device-level candidate.
struct vstart {
  uint32_t clustersize = 0;
  uint32_t modparam = 0;
  int64_t position = 0;
  uint32_t reserved = 0;
  clustyp_chunkset supporting;
  uint32_t allsum = 0, livesum = 0, itemssum = 0, liveitemssum = 0, consistentsum = 0;
  uint8_t touched = 0;
};

// The extreme values of a candidate's groups (also the snapshot of one pass).
struct vstart_extremes {
  uint32_t bestall = 0, bestallitems = 0, bestlive = 0, bestliveitems = 0;
  uint16_t relall = 0, rellive = 0;          // reliable groups' largest relative per mille
  uint16_t linkrelall = 0, linkrellive = 0;  // all linked groups'
  uint32_t estsum = 0, expected = 0;
  int64_t relextent = 0, linkextent = 0;
  uint32_t bestestimate = 0, bestestexpected = 0;
  int32_t bestlink = -1;  // the link of the best estimate, -1 none
  bool hasbest() const { return bestlink >= 0; }
  bool operator==(const vstart_extremes&) const = default;
};

// Link entry bits: the group's start record index, seen in this pass, reliable, found in this
// calculation; the top bit marks, during one merge only, a link moved to the group's new list.
constexpr uint32_t kLinkIndexMask = 0x0fffffffu, kLinkSeen = 1u << 28, kLinkReliable = 1u << 29,
                   kLinkFound = 1u << 30, kLinkMoved = 1u << 31;
struct vstart_gblks {
  std::vector<int32_t> groups;
  std::vector<uint32_t> links;
  uint32_t linkcount = 0;
  uint32_t spare = 0;
  uint32_t objsum = 0;
  vstart_extremes x;
  std::vector<uint8_t> moddata;  // the owning module's data
  uint32_t moddataval = 0;
  uint8_t changed = 0;
};

struct vstart_snapshot {
  uint8_t changed = 0;
  vstart_extremes x;
};

struct gblk_prevcounts {
  uint32_t items = 0, liveitems = 0, objects = 0;
};

// One block's record of the FS-fragments view (the module fills it, the view reads it).
using clustyp_viewrec = fsview_row;

// A block's entry in blkGindx: its group in the low 30 bits (kNoGroup none) and its
// FS-fragments mark in bit 30.
constexpr uint32_t kNoGroup = 0x3fffffffu;
constexpr uint32_t kBlkMarked = 1u << 30;
constexpr int32_t kVstartStep = 4096;
constexpr int32_t kGblkStep = 1024;
// Scan blocks the tables index at most (a log naming more is refused).
constexpr int64_t kCtMaxBlocks = int64_t(1) << 27;

// Evidence bits of the candidates (the recalculation choice).
constexpr uint32_t kSourceStructures = 2, kSourceSignatures = 4;

struct clustyps {
  uint32_t sources = 0;
  // Candidates: records and index by key (capacity in steps of 4,096), links (same index).
  std::vector<vstart> vstarts;
  std::vector<int32_t> vstartindex;
  int32_t vstartcount = 0;
  std::vector<vstart_gblks> links;
  std::vector<vstart_snapshot> snapshot;
  int32_t snapshotcount = 0;
  std::vector<gblk_prevcounts> prevcounts;
  uint32_t bestgroupstart = 0;
  std::vector<Gblk> gblks;  // capacity in steps of 1,024
  int32_t gblkcount = 0;
  std::vector<uint32_t> blkGindx;      // per scan block: its group (kNoGroup none) and mark
  // Per scan block and then per short-run record, for the FS-fragments view.
  std::vector<clustyp_viewrec> views;
  uint32_t viewstate = 0;
  // The FS-fragments marks: marked blocks, the mark of the short-run records, whether the marks
  // were ever set up, and the short-run rows of the last view.
  int32_t markedcount = 0;
  uint8_t defmark = 0;
  uint8_t marksinit = 0;
  int32_t shortrows = 0;
  uint8_t changed = 0;
  uint8_t deferred = 0;  // a changed candidate waits for its export
  uint64_t membase = 0, memgrowth = 0, memreported = 0;
};

// Adds what a routine allocated (negative: freed) for the tables to the memory count.
void clustyps_charge(clustyps& s, int64_t bytes);
// Frees the pass's snapshot and the group previous counts.
void clustyps_freesnapshot(clustyps& s);
// The exact count of the calculation tables' bytes (what a report at 4 MiB of growth stores).
uint64_t clustyps_exactmem(const clustyps& s);

// Bytes held by the calculation tables; growthonly: only what was added since the last report.
int64_t clustyps_starts_memallocated(clustyps& s, bool growthonly);
// Frees the supporting sets of every candidate; keep: also zeroes their sums and changed flag
// and keeps the arrays, else frees the candidate arrays.
void clustyps_clearstarts(clustyps& s, bool keep);
void clustyps_Gblkclearstarts(Gblk& g);
void clustyps_blkclearstarts(blkstartlist& l);
// Clears all calculation results (keepblocks: the link arrays are zeroed in place).
void clustyps_clearstartsex(clustyps& s, bool keepblocks);
// Forgets one candidate (index or -1) before it is recalculated: in every group the start
// records at the position (and cluster size, unless 0) lose their support.
void clustyps_clearstart(clustyps& s, int32_t candidate, int64_t position, uint32_t clustersize);
// Grows the block group index to blocks entries and the view records to blocks + extra; false
// for a count above kCtMaxBlocks (nothing changes).
bool clustyps_reallocblkGindx(clustyps& s, int64_t blocks, int64_t extra);
bool clustyps_blkGindxed(const clustyps& s, int64_t block);
// The group of a block (kNoGroup when it has none or the block is out of range).
uint32_t clustyps_blkgroup(const clustyps& s, int64_t block);
// Prepares the tables for a pass.
bool clustyps_prepareGindxes(clustyps& s, int64_t blocks, bool keep, bool snapshot);

}  // namespace vorn
