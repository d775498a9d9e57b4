// The FAT search of a device: its state (directory fragments found by the disk scan, candidate
// volumes, the jumping scan's position), the volume test that rebuilds a candidate's layout
// backwards from its data start, the disk scan that feeds it, and the "[fatscan]" section of
// the scan log. Everything here runs on the thread that has the device locked; the FAT Search
// dialog reads the candidates and is told of changes through the link bytes below.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devices/devcache_mem.h"
#include "devices/devparams.h"
#include "fat/fatparams.h"

namespace vorn {

struct device;
struct TPopStatusRec;
struct TTextFileEx;
class logwriter;

// A candidate FAT volume. Positions are device sectors, -1 not found.
struct fatscan_volume {
  uint32_t spc = 0;         // sectors per cluster
  int64_t datastart = -1;   // sector of cluster 2
  int64_t rootstart = -1;   // FAT12/16 root directory
  int64_t rootclus = -1;    // FAT32 root cluster
  int64_t fat1 = -1;        // the found FAT copy (the first when both are found)
  uint8_t fat1_found = 0, fat2_found = 0;
  int64_t boot = -1, bootcopy = -1;
  uint8_t fs = 0;           // 0 undecided, 1 FAT12/16, 2 FAT32
  uint32_t found = 0;       // agreeing directory fragments (the check number)
  uint8_t tested = 0;
  uint8_t changed = 0;      // to be redrawn or exported again
  uint32_t size = 0;        // kept in the log, never computed
  uint32_t bootfatsize = 0;  // the FAT size of the boot sector the test found, 0 none
};

// A fragment list, sorted by byte offset without duplicates; the cluster list carries the
// clusters of "." and ".." beside each offset. The scan reports fragments out of order (its
// passes interleave), so insertions gather in a small ordered set that is merged into the
// sorted arrays once it holds an eighth of them: near-linear for millions of fragments.
struct fatscan_fraglist {
  std::vector<int64_t> ofs;
  std::vector<uint32_t> clus;  // two per entry (the cluster list only)
  int32_t hint = -1;           // index of the last insertion
  std::map<int64_t, std::pair<uint32_t, uint32_t>> pending;  // not merged yet
  int32_t count() const { return int32_t(ofs.size() + pending.size()); }
};

// The most entries a fragment list holds; later fragments are dropped.
constexpr int32_t kFatFragsMax = 4193280;
// The most entries the log reader takes of one list.
constexpr int32_t kFatFragsLogMax = 4194304;

// What the volume tests' backward walks learnt of single sectors: that a sector is no FAT32
// sector with an index, no FAT12/16 sector with an index, no directory sector, no boot sector.
// The answers do not depend on the candidate, and candidates found near each other walk the
// same sectors (up to 2 GiB below each data start), so each sector is tested once. A bit per
// sector and answer, in chunks of kChunk sectors; at most kChunks chunks, the least recently
// used one reused. Cleared when the device is written or its modifications change.
struct fatscan_walkmemo {
  enum answer : uint32_t { kNoFat32, kNoFat16, kNoDir, kNoBoot, kAnswers };
  static constexpr int64_t kChunk = 65536;
  static constexpr size_t kChunks = 128;
  bool has(int64_t sector, answer a);
  // The lowest sector t >= low such that every sector from t to sector has all the answers of
  // the mask (bits 1 << answer) known as "no"; sector + 1 when sector has not.
  int64_t knownbelow(int64_t sector, int64_t low, uint32_t mask);
  // The lowest sector t >= low such that no sector from t to sector has all the answers of the
  // mask known (what a walk going down from sector must read before its next known run).
  int64_t unknownbelow(int64_t sector, int64_t low, uint32_t mask);
  void set(int64_t sector, answer a);
  // Sets the answers of up to 64 sectors from first at once: bit k of no[a] says answer a for
  // sector first + k.
  void setrun(int64_t first, uint32_t count, const uint64_t (&no)[kAnswers]);
  void clear();
  // Clears the memo when the device's write and modification counts are not the ones its
  // bits hold for.
  void sync(uint64_t change);
  int64_t bytes() const { return int64_t(slabs.size() * kSlabBytes); }
  uint64_t hits = 0;  // answers given without a test

 private:
  using words = uint64_t[kChunk / 64];
  static constexpr size_t kChunkBytes = sizeof(words) * kAnswers;
  // The chunks' bits live in slabs of whole huge pages (a scan fills them all: on small pages
  // their first touches cost thousands of page faults).
  static constexpr size_t kSlabChunks = 64;
  static constexpr size_t kSlabBytes = kSlabChunks * kChunkBytes;
  struct chunk {
    int64_t index = -1;
    uint64_t used = 0;
    words* bits = nullptr;  // kAnswers rows
  };
  chunk* find(int64_t sector, bool create);
  // The sectors of the word holding offset at of the chunk, up to at, whose answers of the
  // mask are all known (bit k: sector k of the word).
  static uint64_t knownbits(const chunk& c, uint64_t at, uint32_t mask);
  std::vector<chunk> chunks;  // at most kChunks: never moved
  std::vector<cachemem::block> slabs;
  chunk* last = nullptr;
  uint64_t tick = 0;
  uint64_t stamp = UINT64_MAX;
};

struct fat_scan_info {
  device* dev = nullptr;
  fatscan_fraglist dirfrags;  // fragments without a "." / ".." pair
  fatscan_fraglist dirclus;   // fragments beginning with a "." / ".." pair
  uint32_t block = 0;         // sectors per block
  int64_t inc = 0, sec = 0, first = 0, shift = 0;
  int64_t totalread = 0;
  int64_t range_start = 0, range_end = 0;  // sectors, end inclusive
  // Empty: no scan runs. In whole huge pages (a scan's first touch of small pages is slow).
  std::vector<uint8_t, cachemem::allocator<uint8_t>> read_buffer;
  uint32_t bufsectors = 0;
  // Candidates: a fixed array of `capacity` records, the first `count` in use (appended, the
  // count raised after the record is written, so the dialog may read while the scan appends).
  std::unique_ptr<fatscan_volume[]> volumes;
  int32_t capacity = 0;
  std::atomic<int32_t> count{0};
  uint32_t exported = 0;
  std::vector<int32_t> order;  // display order: the dialog's own, rows up to count added there
  int32_t volumesortcol = 1;   // 0 index, 1 check number, 2 data start
  int32_t volumeselected = -1;
  int32_t focused = -1;
  uint32_t folder_frags_found = 0;
  uint8_t foreign_log = 0;
  TPopStatusRec* io_status = nullptr;
  std::atomic<uint8_t> log_changed{0};
  int32_t ready_count = 0;
  int32_t tested_count = 0;
  std::atomic<uint8_t> list_changed{0};
  TPopStatusRec* test_status = nullptr;
  fatscan_walkmemo walkmemo;

  bool scanning() const { return !read_buffer.empty(); }
  uint32_t sectorsize() const;
  int64_t devsectors() const;
};

// What the engine tells the FAT Search dialog; the dialog sets the callbacks and `shown`.
struct fatscan_dlglink {
  std::atomic<bool> shown{false};
  std::atomic<bool> progressdirty{false};
  std::atomic<bool> updatepending{false};
  // User-interface thread: the range changed (texts to refresh); a load replaced the state.
  std::function<void(fat_scan_info*)> onrange;
  std::function<void(fat_scan_info*)> onloaded;
};
fatscan_dlglink& fatscan_dialog();

// ---- State (search state and candidates) ----
// A new state: empty fragment lists, candidates for "fatmaxvolumes=" entries, sort column 1.
std::unique_ptr<fat_scan_info> alloc_fat_scan_info();
// Frees the fragment lists and the candidates; the state itself stays.
void clear_fat_scan_info(fat_scan_info* state);
// Creates the device's state on first use (linked from the device record, block from
// "volumeseachblock="); without keepbuffer marks it as not scanning. True.
bool fat_prepare_device_to_scan(device* dev, fat_scan_info*& state, bool keepbuffer);
// The candidate of the device's search with this cluster size (bytes) and data start (byte
// offset); -1 when none.
int32_t fat_scan_datastart_indx(device* dev, uint32_t clustersize, int64_t datastart);
bool fatscan_volistoautocheck(const fatscan_volume& v, bool firstreach);
bool fattools_testfatbootsector(std::span<const uint8_t> sector, uint32_t sectorsize, bool& fat32);
// Makes index valid: zero-fills the records from the count up to it (positions -1); false when
// the index is outside the capacity.
bool onvolinfo(fat_scan_info* state, int32_t index);
// "[fatscan]" when the line begins with it (case-sensitive), else nil.
const char* fatscan_isloadsection(const char* line);

// ---- Fragment lists ----
// Insertion index of x in the sorted arrays (the hint tried first, then a binary search; the
// result becomes the hint).
int32_t fatscan_ofsinsindx(fatscan_fraglist& list, int64_t x);
// Inserts x (with its two clusters on the cluster list): 1 inserted, 0 there already, -1 the
// list is full.
int32_t fatscan_insert(fatscan_fraglist& list, int64_t x, uint32_t c = 0, uint32_t p = 0,
                       bool pair = false);
// Merges the pending insertions into the sorted arrays.
void fatscan_flush(fatscan_fraglist& list, bool pair);
void fatscan_sortofsindexes(fat_scan_info* state);

// ---- Volume test ----
// The other FAT copy of the FAT sector `current` (index s - c in the FAT starting at c) at a
// distance within [a, b]; other: its start. elsewhere: a copy was seen at another place.
bool TestFatCopySector(device* dev, bool fat32, std::span<const uint8_t> current,
                       int64_t datastart, TPopStatusRec* progress, int32_t readstatus,
                       int64_t& other, bool& elsewhere, std::span<uint8_t> onesector,
                       int64_t maxfatsize, int64_t s, int64_t a, int64_t b, int64_t c);
// Takes the answers the volume tests ask of single sectors (no FAT32 sector with an index, no
// boot sector; all four for a sector of zeros) for the sectors from first that data holds, as
// the scan passes over them, so that the tests of later candidates need not read them again.
// flags: the sectors' unit flags (512-byte sectors), when known; a sector whose flags rule out
// zeros, a FAT32 sector and a boot sector is answered without its tests.
void fatscan_judgesectors(fat_scan_info* state, int64_t first, std::span<const uint8_t> data,
                          std::span<const uint8_t> flags = {});
// Tests the candidate once: its root, FAT copies, type and boot sectors.
void fatscan_TestFATStart(fat_scan_info* state, int32_t index, int32_t readstatus,
                          TPopStatusRec* progress);

// ---- Disk scan ----
uint32_t fat_defspblock(uint32_t sectorsize);
void _fat_setscanrange(fat_scan_info* state, int64_t first, int64_t last);
void fat_updatetotalread(fat_scan_info* state);
void fat_ScanDisk(fat_scan_info* state);
void _fat_stop_ScanDisk(fat_scan_info* state);
// Examines the sector at pos, held at index of buf (left sectors from index on), and the rest
// of a directory fragment beginning there; buf becomes the read buffer when the sectors that
// follow are read again.
bool _fat_scan_sector(fat_scan_info* state, std::span<const uint8_t>& buf, uint32_t& index,
                      uint32_t& left, int64_t& pos, int64_t blockend, int64_t lower);
void _OnFolderFound(fat_scan_info* state, std::span<uint8_t> sector, bool dotpair,
                    TPopStatusRec* progress, bool& added, int64_t at);
void OnDataStartFound(fat_scan_info* state, uint32_t spc, TPopStatusRec* progress,
                      int64_t datastart);
void OnNextFragFound(fat_scan_info* state, int32_t index);
void fat_update_volumes_sync(fat_scan_info* state, bool all, TPopStatusRec* progress);
// Allocates the read buffer of a scan (block × sector size, at most 4 MiB); false when it
// cannot be.
bool fat_allocscanbuffer(fat_scan_info* state);
// Whether a block position and state fields read from a log can drive the scan.
bool fat_scanstate_valid(const fat_scan_info* state);

// The scan thread's controls (the FAT Search dialog holds them).
struct fatscan_threadctl {
  std::atomic<bool> running{false};
  std::atomic<bool> suspend{false};
  std::atomic<bool> active{false};
  std::atomic<bool> iosaved{false};
  iosets savedio;  // the device's I/O settings kept across suspensions
};
// The scan thread: one block per step until the scan ends, a suspension is asked for or
// running is cleared. 1.
int32_t fat_ScanDisk_threadfunc(fat_scan_info* state, fatscan_threadctl& ctl);

// ---- "[fatscan]" log section ----
// Writes the section to an open file (a RAID set's description before it); false when a write
// failed.
bool store_fat_scaninfo(fat_scan_info* state, int32_t fd);
// The section's lines after its header and device line (the device scan's log writes those).
bool store_fat_scaninfo_lines(fat_scan_info* state, logwriter& w);
// Reads the section into a new state that replaces the device's on success (a failure leaves
// the device's state as it was); trackrec: the module's 48-byte log-track record or nil.
bool _load_fat_scaninfo(TTextFileEx& reader, device* dev, fat_scan_info*& state,
                        uint8_t* trackrec, bool keepbuffer, char* line,
                        const std::function<bool(const char*)>& trackline = {});
// ---- Opening a candidate ----
// The parameters of the candidate at index of the device's search (a layout completed where
// pieces are missing; automatic reconstruction unless the user will edit them); false when the
// record cannot describe a volume.
bool fat_devscan_newvolume(device* dev, int32_t index, fat_initparams& p, bool edit);

// What the exFAT scan module knows of a found volume: the cluster heap's byte position and the
// cluster size, the boot sector's key fields when one was seen (sector size and FAT length
// non-zero), and the cluster span of its volume-start quality record.
struct exfatscan_evidence {
  int64_t heappos = 0;
  uint32_t clustersize = 0;
  uint32_t sectorsize = 0;
  uint64_t vollength = 0, fatoffset = 0, fatlength = 0, heapoffset = 0, clustercount = 0;
  uint32_t rootcluster = 0, volflags = 0, nfats = 0;
  uint8_t bootgrade = 0, copygrade = 0;
  uint64_t span = 0;
};
constexpr uint32_t kExFatFatOffset = 12;  // sectors; also the backup boot region's size
// The parameters of an exFAT found volume; false when the evidence cannot describe one.
bool exfat_devscan_newvolume(const exfatscan_evidence& e, fat_initparams& p, bool edit);

// Sorts the display order (rebuild: from the identity); true when an entry moved.
bool dlg_fat_sort_volumes(fat_scan_info* state, bool rebuild);
int32_t dlg_fat_vol_compare(int32_t a, int32_t b, const fat_scan_info* state);

}  // namespace vorn
