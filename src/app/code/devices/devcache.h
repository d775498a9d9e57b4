// The per-device sector cache. It keeps sectors recently read from the device in a pool of
// 4,096-byte temporary buffers replaced in least-recently-used order, and sector ranges pinned
// for owners (editors, volumes, the partition list) that are never evicted while held, each with
// a buffer of its own, up to a limit of pinned sectors. Blocks are found through an index
// ordered by start sector. The modification journal keeps its versions in the pinned blocks
// (devcache_mod.h): a pinned block's current view is its current version, its disk view the
// version that is on the device (`devcache_secbuf`).
//
// The cache has no lock of its own: callers hold the device's cache lock around every call.
// Positions returned by the lookup and put routines are pool positions; they stay valid until
// the next call that changes the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "devices/devcache_index.h"
#include "devices/devcache_mem.h"
#include "devices/devioerr.h"

namespace vorn {

struct overlayblocks;

constexpr uint32_t kCacheBlockBytes = 4096;
constexpr uint32_t kCachePieceMax = 16;
constexpr int64_t kCachePoolLimit = 268435456;
constexpr uint64_t kCacheTempLimit = 134217728;
constexpr uint32_t kFirstModOwner = 65536;
// Reads of at least this many bytes that continue the read before them are a stream.
constexpr uint64_t kCacheStreamBytes = 65536;

// Status flags of a block.
enum : uint16_t {
  kBlkStopped = 0x1,      // the read stopped with the status right after the block's last
                          // sector; that sector is served only to the holder of the device lock
  kBlkWholeStatus = 0x2,  // the status applies to the whole block
  kBlkNoData = 0x4,       // created without data
};
// Put flags of `devcache_addblock`.
enum : uint32_t {
  kPutRefresh = 0x1,     // refresh the disk data of pinned blocks even when they hold data
  kPutUpdateOnly = 0x2,  // update only blocks already present, insert none
  kPutReadBack = 0x4,    // read back after a write (compared with the current view)
  kPutFirstOnly = 0x8,   // handle only the first block
};

// One stored version of a pinned block's content (the modification journal).
struct modversion {
  std::unique_ptr<uint8_t[]> data;  // the block's whole content in this version
  int32_t action = 0;               // the action that wrote it; 0 for stored device content
  uint32_t owner = 0;               // who wrote it; 0 for stored device content
};

// One entry of the journal's action list.
struct modaction {
  int32_t action = 0;
  uint64_t start = 0;  // the sectors the entry's writes touched
  uint32_t count = 0;
  uint32_t owner = 0;  // of the entry's last write
  uint16_t code = 0;   // `changecode` of the entry's last write
};

struct cacheblock {
  uint64_t start = 0;
  uint32_t count = 0;  // 0: an empty descriptor, not in the index
  uint16_t statusflags = 0;
  devio_status status = 0;
  uint32_t owner = 0;  // 0: a temporary block
  uint8_t lock = 0;    // the owner holds the block open
  int32_t buf = -1;    // temporary block: its buffer and the offset there, in sectors
  uint32_t offset = 0;
  std::unique_ptr<uint8_t[]> base;  // pinned block: its data (absent when never read)
  uint64_t stamp = 0;               // the cache's change stamp at the last change of the data
  // The journal's versions: versions 1 .. history form the undo and redo history; applied says
  // which content is on the device (0 the base data, history + 1 a separate copy behind the
  // history), current which content readers see (0 the base data). Modified: they differ.
  std::vector<modversion> versions;
  uint32_t history = 0;
  uint32_t applied = 0;
  uint32_t current = 0;
};

struct tempbuf {
  uint32_t capacity = 0;  // sectors, set when the data is first allocated
  int32_t pieces = 0;
  uint8_t* data = nullptr;  // in one of the cache's slabs
  int32_t prev = -1, next = -1;  // recency links of the buffers in use (a ring)
  int32_t piece[kCachePieceMax] = {};  // pool positions, in order of their offset
};

struct devcache {
  uint32_t sectorsize = 0;
  uint32_t blocksectors = 0;  // sectors of a 4,096-byte block, at least 1
  uint32_t piecelimit = 0;    // blocks that may share one temporary buffer
  uint64_t stamp = 0;         // incremented at every change of any block's data
  uint64_t sectors = 0;       // the cache sectors asked for at initialisation
  int32_t tempcount = 0;
  std::vector<tempbuf, cachemem::allocator<tempbuf>> temp;
  // The temporary buffers' memory, allocated a huge page's worth of buffers at a time as the
  // buffers are first used.
  std::vector<cachemem::block> slabs;
  uint8_t* slabnext = nullptr;  // the newest slab's first unused buffer
  uint32_t slableft = 0;        // and the buffers after it
  int32_t mru = -1;  // the most recent buffer; the one after it is the least recent
  int32_t inuse = 0;
  int32_t pinnedblocks = 0;
  uint32_t pinnedlimit = 0;  // sectors
  uint32_t pinnedsectors = 0;
  uint32_t lowowner = 0, highowner = 0;
  uint64_t streamend = UINT64_MAX;  // the sector after the last read put into the cache
  bool streaming = false;           // the last read put was part of a stream
  int32_t streamtail = -1;          // the block a stream keeps (pool position), -1 when none
  uint64_t streamtailstart = 0;     // and its start
  // Sectors that a lookup found held by no block, while the index is at that generation: the
  // put of the read that follows a miss then needs no second lookup.
  uint64_t freefrom = 0, freeto = 0, freegen = UINT64_MAX;
  cacheindex index;  // block start -> pool position
  std::vector<cacheblock, cachemem::allocator<cacheblock>> pool;
  std::vector<int32_t> freelist;
  // The modification journal (devcache_mod.h).
  uint8_t held = 0;          // the user chose to hold the pending changes
  uint32_t activeowner = 0;  // the owner whose change is in progress
  uint32_t nextowner = kFirstModOwner;
  uint8_t actionopen = 0;
  int32_t pendingaction = 0;  // the number the next write will use
  int32_t versionedblocks = 0;
  int32_t modifiedblocks = 0;
  uint64_t versionsectors = 0;  // sectors held by all stored versions
  uint64_t currentsectors = 0;  // the sum over blocks of current index times sector count
  std::vector<modaction> actions;
  int32_t curaction = -1;  // the last entry in effect; entries after it are redoable
  uint8_t undolast = 0;    // the most recent roll was an undo
  // What an owner's changes are called in the Undo and Redo texts: owner, string id.
  std::vector<std::pair<uint32_t, uint16_t>> ownertitles;
};

// Sets the constants and empty tables; the pinned-sector limit from `diskmaxmodsize` and the
// temporary buffers from the cache sectors (`diskcache` divided by the sector size, at most the
// device's size).
void devcache_init(devcache& c, uint32_t sectorsize, uint64_t cachesectors);
void devcache_done(devcache& c);
// Drops every pending change and pinned block and empties every buffer (they stay allocated).
void devcache_clear(devcache& c);
// The number of temporary buffers: cache sectors divided by the block sectors, at least 2
// unless the cache is off, at most 134,217,728 pieces; never lowered.
void devcache_settempsize(devcache& c, uint64_t cachesectors);

// Lookup. Returns the position of the usable block that holds start, or -1. offset: start's
// sector offset in the block; available: the usable sectors from start in the block (at most
// count), or, when nothing is found, the sectors from start that no usable block covers. With an
// owner the found range is pinned for it (refused: pinning failed; the block is returned
// unpinned and may still be read).
// through, when given (a read of the current view that lays the journal's changes over its
// data, devcache_mod.h), receives what `devcache_overlayreach` would answer, from the same walk
// of the index.
int32_t devcache_getcacheblock(devcache& c, uint64_t count, bool lockheld, uint64_t start,
                               bool acceptstatus, bool diskview, bool dataoptional,
                               uint64_t& offset, uint64_t& available, uint32_t owner, bool lock,
                               bool& refused, overlayblocks* through = nullptr);
// Copies length bytes from the byte offset of the block's data (zeros for a pinned block without
// data); the block's status when the copy reaches its last sector or the status covers the
// whole block, else 0.
devio_status devcache_getblock(devcache& c, int32_t pos, uint64_t byteoffset, uint64_t length,
                               bool diskview, void* dest);
// The block's data in a view, or nil when it has none there.
uint8_t* devcache_secbuf(devcache& c, const cacheblock& b, bool diskview);

// Puts data read from the device for count sectors at start; the position of the first block
// handled, -1 when nothing could be put. A temporary put of at least kCacheStreamBytes that
// starts where the one before it ended keeps only its last block and refreshes cached ones.
int32_t devcache_addblock(devcache& c, uint64_t count, uint32_t owner, uint64_t start,
                          const void* source, uint16_t statusflags, devio_status status,
                          uint32_t putflags);
int32_t devcache_addblockex(devcache& c, uint64_t count, uint32_t owner, uint64_t start, bool lock,
                            const void* source, uint16_t statusflags, devio_status status,
                            uint32_t putflags, uint64_t& offset, uint64_t& outcount);

// Pins sectors [offset, offset + count) of the block for the owner; the position of the pinned
// block, or -1 when the pinned-sector limit or the pool refused.
int32_t devcache_ownerlock(devcache& c, int32_t pos, uint64_t offset, uint64_t count,
                           uint32_t owner, bool lock);
// Unpins the blocks of owners lowest .. highest (lowest 0 means 1); with keep data their data
// goes back to the temporary buffers.
void devcache_ownerunlock(devcache& c, uint32_t lowest, uint32_t highest, bool keepdata);
// True when sectors more pinned sectors stay within the limit.
bool devcache_canallocconstbuf(const devcache& c, uint64_t sectors);


// The journal's queries that the I/O engine asks (the rest in devcache_mod.h): whether any
// block is modified, and dropping every pending change.
bool devcache_modified_(const devcache& c);
bool devcache_freemodblocks(devcache& c);

}  // namespace vorn
