// The modification journal inside the sector cache. Every changed sector range is a pinned
// cache block with a list of versions of its content; the action list records which versions
// belong to which undo step and which owner. Reads through the cache see the current version,
// so the program works on the changed device as if the changes were written; the device is
// written only by the apply.
//
// Callers hold the device's cache lock around every call, as for the cache itself.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/devcache.h"

namespace vorn {

// Owner ids of changes (`modowner`).
constexpr uint32_t kOwnerNoName = 256;       // writes that name no owner
constexpr uint32_t kOwnerPartFirst = 512;    // 512 .. 515 the partition list
constexpr uint32_t kOwnerPartTables = 513;
constexpr uint32_t kOwnerChangeFile = 1024;  // change files loaded by the application
constexpr uint32_t kOwnerAll = 268435456;    // the highest owner of "every owner" ranges
// The code of changes loaded from a file.
constexpr uint16_t kChangeLoaded = 0x101;

// One record of `devcache_modindexes`.
struct modindex {
  uint64_t start = 0;
  uint32_t count = 0;
  uint8_t modified = 0;       // applied and current index differ
  uint8_t nodiskdata = 0;     // the block has no data in the disk view
  uint8_t nocurrentdata = 0;  // no data in the current view
};

// ---- Writing ----
// Journals bytes bytes from byte offset within sector start (count sectors covered); sectors
// done receives the sectors completed. Refused: the pinned-sector limit or the pool stopped it.
bool devcache_putmodblockex(devcache& c, uint64_t count, uint32_t offset, uint64_t start,
                            uint64_t bytes, uint32_t owner, uint16_t code, const uint8_t* source,
                            uint64_t& done, bool& refused);
// Journals bytes at a byte offset of the pinned block at pos (also true when they equal the
// current content).
bool devcache_putmodblock(devcache& c, int32_t pos, uint64_t offset, uint64_t bytes,
                          uint32_t owner, uint16_t code, const uint8_t* source);
// The first differing byte (length when equal); the length up to and including the last
// differing byte (0 when equal).
uint64_t comp_diffstart(const uint8_t* a, const uint8_t* b, uint64_t length);
uint64_t comp_diffend(const uint8_t* a, const uint8_t* b, uint64_t length);

// ---- Actions and owners ----
uint32_t devcache_newmodowner(devcache& c);
void devcache_modaction(devcache& c, bool open);
int32_t devcache_modactioncurr(const devcache& c);
uint32_t devcache_prevmodowner(const devcache& c);
uint32_t devcache_nextmodowner(const devcache& c);
int32_t devcache_nextmodaction(const devcache& c);
uint32_t _devcache_recntmodowner(const devcache& c);
int32_t devcache_modownerstartmodaction(const devcache& c);
int32_t devcache_modownernextmodaction(const devcache& c, uint32_t& owner);

// ---- Rolling ----
bool devcache_rollmodactions(devcache& c, int32_t target);
int32_t devcache_prevmodaction(const devcache& c, bool undo);
bool devcache_rollmodaction(devcache& c, bool undo);
bool devcache_undo(devcache& c);
bool devcache_cancelmodaction(devcache& c);
void devcache_freeredo(devcache& c);
// The byte position on the device that the next undo (or redo) changes first, or -1.
int64_t devcache_prevmodactionpos(devcache& c, bool undo);
int64_t devcache_modactionofs(devcache& c, int32_t target);

// ---- Queries and bulk operations ----
bool devcache_ismodified(devcache& c, uint64_t count, uint64_t start);
bool devcache_ismodowner(const devcache& c, uint32_t lowest, uint32_t highest);
// The blocks listed in index order: modified ones when modified is set, else those whose owner
// lies in [lowest, highest] (lowest 0: none). modcount receives the modified ones listed.
std::vector<modindex> devcache_modindexes(const devcache& c, int32_t& modcount, bool modified,
                                          uint32_t lowest, uint32_t highest);

// ---- Reading through changes ----
// Sectors from start (at most count) that one device read may cover when the changed blocks in
// them are laid over its data afterwards: up to the first block that is not a changed one with
// current data; 0 when a block holds start or nothing is changed.
// The changed blocks it found are noted in seen, so that laying them over needs no second walk
// of the index.
struct overlayblocks {
  static constexpr int kMax = 8;
  int n = 0;
  bool complete = false;  // every changed block in reach is noted
  bool missed = false;    // a changed block found no room
  uint64_t reach = 0;     // the reach, when `devcache_getcacheblock` took it
  // Sectors one device read can take: the reach ends there, no block beyond it is noted.
  uint64_t limit = UINT64_MAX;
  int32_t pos[kMax];
  uint64_t start[kMax];
  uint32_t count[kMax];
  // Ready for a new walk, the limit kept; the lists are read only up to n, so they stay.
  void restart() {
    n = 0;
    complete = missed = false;
    reach = 0;
  }
};
uint64_t devcache_overlayreach(devcache& c, uint64_t start, uint64_t count,
                               overlayblocks* seen = nullptr);
// One block met while taking the reach of a read of count sectors at start: true when it is a
// changed block with current data (noted in seen, its data fetched into the processor's cache
// for the overlay), which the device read may cover; false when it ends the reach.
bool devcache_overlaynote(devcache& c, int32_t pos, uint64_t start, uint64_t count,
                          overlayblocks& seen);
// Lays the current view of the changed blocks over bytes read from the device (bytes bytes from
// byte offset within sector start). With the blocks seen when the reach was taken, those are laid
// while each is still the changed block it was; otherwise the index is walked.
void devcache_overlay(devcache& c, uint64_t start, uint32_t offset, uint8_t* data, uint64_t bytes,
                      const overlayblocks* seen = nullptr);

// ---- Versions of one block ----
// Adds a version after the current one (or reuses the one there) and makes it current.
void devcache_blkaddmodbuf(devcache& c, cacheblock& b);
// Keeps versions 1 .. keep of the history (-1: none); the device content is never lost.
void devcache_blkfreemodbufsmax(devcache& c, cacheblock& b, int64_t keep);
void devcache_blkfreeredo(devcache& c, cacheblock& b);
void devcache_blkfreemodbufs(devcache& c, cacheblock& b);
// Device bytes for [offset, offset + bytes) of the block; readback: read after a write.
void devcache_blksetorgbuf(devcache& c, cacheblock& b, uint64_t offset, uint64_t bytes,
                           const uint8_t* source, bool readback);
// The read-back after a write equalled the current view: that content is on the device.
void devcache_onblkapplied(devcache& c, cacheblock& b);
// Gives each version of the part [offset, offset + count) of from to the block to (sectors).
void devcache_copymodbufs(devcache& c, const cacheblock& from, cacheblock& to, uint64_t offset,
                          uint64_t count);
// Drops every version of a block that is being removed, keeping the counters right.
void devcache_blkdropversions(devcache& c, cacheblock& b);

}  // namespace vorn
