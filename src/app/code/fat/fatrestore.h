// The first cluster of deleted FAT32 entries, whose high cluster word is usually lost: guessed
// from the volume (the candidates with the same low word, tested by the entry's kind) or from
// the directory fragments a reconstruction scan found. Nothing is written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorn {

class _tfat_volume;

// Flag bits of a fragment's cluster word.
constexpr uint32_t kFragPlaced = 0x80000000;  // already placed in the tree
constexpr uint32_t kFragNoDots = 0x40000000;  // FAT: a fragment without "." and ".."
constexpr uint32_t kFragMaskFat = 0x3FFFFFFF, kFragMaskExFat = 0x7FFFFFFF;

// `folderslist`: the directory fragments found, sorted by masked cluster and unique. Fragments
// that arrive out of order wait in `pending` until `fat_fragsflush` merges them, so that
// millions of insertions stay near-linear; the look-ups below see only `items`.
struct fat_folderitem {
  uint32_t cluster = 0;  // with the flag bits above the mask
  uint32_t parent = 0xFFFFFFFF;  // from its "..", 0xFFFFFFFF unknown
};
struct fat_folderslist {
  std::vector<fat_folderitem> items;
  std::vector<fat_folderitem> pending;
  uint32_t mask = kFragMaskFat;
  int32_t count() const { return int32_t(items.size()); }
  void clear() {
    items.clear();
    pending.clear();
  }
};

// What a virtual reconstruction keeps between its runs: the fragments, the bytes read for a
// deleted directory that records no size, the data-area scan's next cluster and the switches.
struct fat_reconstrstate {
  fat_folderslist folderslist;
  uint32_t deldirextent = 0;  // 0: one cluster
  uint32_t fragscanpos = 0;   // 0: never scanned; a scan starts at 2
  uint8_t started = 0;
  uint8_t takescan = 0;   // take the fragments the device scan found
  uint8_t readarea = 0;   // scan the data area cluster by cluster
  uint8_t started2 = 0;
  uint8_t scantaken = 0;  // the device scan's fragments were taken
  uint8_t treebuilt = 0;  // the virtual tree was completed without a break
  // A range the device scan completed that starts at or before the data area (bytes; end 0:
  // none), remembered by the collection.
  int64_t scannedend = 0;
};

// Adds a fragment (parent 0xFFFFFFFF unknown); an entry of that masked cluster already present
// stays as it is. A fragment without a "." / ".." pair gets no parent and, on FAT, the flag
// 0x40000000. False when memory runs out.
bool addfrag(fat_folderslist& list, bool hasdots, uint32_t cluster, uint32_t parent);
// Merges the pending fragments into the sorted list (earlier entries win).
void fat_fragsflush(fat_folderslist& list);

// Read flags that make the FAT look-ups read FAT blocks directly, not through the cache.
constexpr uint32_t kRestoreDirectFatReads = 0x37;

// The first cluster of an entry (32 bytes; empty: none, hint is the cluster to restore), in the
// directory whose first cluster is dircluster (-1 unknown); -1 when no acceptable cluster is
// found. checkfree: candidates must be free in the FAT. With an entry, hint -1 skips the tail
// test. The device's scan results (found files by type) are asked through the volume services.
// guessed (may be nil): several high words were possible for a file's cluster and the one
// chosen has no evidence for it (a signature found there, the only tail that fits, the only
// free candidate holding data).
int64_t fat_restorecluster(_tfat_volume& v, std::span<const uint8_t> entry, int64_t dircluster,
                           bool checkfree, int64_t hint, uint32_t readflags,
                           bool* guessed = nullptr);
// Whether a deleted FAT32 file's entry leaves several high words possible for its first
// cluster, so that restoring it reads the volume at each candidate.
bool fat_restoreambiguous(const _tfat_volume& v, std::span<const uint8_t> entry);
// The fragment whose low word and parent match (skipping excluded): its masked cluster, index
// set; else cluster unchanged, index -1.
int64_t fat32_restoreclusterex(const fat_folderslist& list, uint32_t cluster, uint32_t parent,
                               int32_t& index, uint32_t excluded);
// The first index at or after first whose masked cluster is not below cluster (count: none).
int32_t fatdirfragsearch(const fat_folderslist& list, uint32_t cluster, int32_t first);

}  // namespace vorn
