// The directory index cursor: walks or searches a directory's "$I30" index, the B+ tree whose
// root node is the $INDEX_ROOT value and whose other nodes are the INDX blocks of
// $INDEX_ALLOCATION. In tree mode the cursor keeps its path from the root on a stack of index
// blocks and visits entries in order; in block-walk mode (the caller supplies the allocation)
// it reads every index block in VCN order, in large chunks, skipping damaged blocks. A child
// block that points back to the current block, to one of its ancestors or to any block the
// walk entered already ends that branch with 32773: the walk never loops or repeats.
//
// Also the free-run search over a bitmap that the cluster allocator uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"

namespace vorn {

class tntfs_volume;

// One level of the path above the current node.
struct ntfs_indexframe {
  int32_t blockvcn = -1;
  uint32_t entryofs = 0;
  std::vector<uint8_t> node;
  int32_t entryno = 0;
};

struct ntfs_indexcursor {
  std::u16string_view name;  // empty: an enumeration
  // The index writer's: an entry waiting to be inserted (empty: none), the VCN of the block the
  // last split created (-1: none), and the storage of a search name the writer sets.
  std::vector<uint8_t> pending;
  int32_t splitvcn = -1;
  std::u16string ownname;
  ntfile* dir = nullptr;
  int64_t parent = -1;  // block-walk mode: the parent every entry must name (-1 any)
  tntfs_volume* vol = nullptr;
  int32_t blockvcn = -1;  // the current node; -1 the root
  uint32_t entryofs = 0;  // of the current entry in the current node
  uint32_t nodeend = 0;
  int32_t entryno = 0;
  uint32_t flags = 0;
  int32_t owner = 0;
  uint8_t used = 0;  // the current entry is a real entry, not the node's terminal entry
  int32_t cmp = 1;   // the last name comparison
  uint32_t vcnsperblock = 0;
  uint32_t rootend = 0;
  uint32_t base = 0;  // the MFT record size: index block positions count after one record
  uint32_t blocksize = 0;
  ntattr* rootattr = nullptr;
  ntattr* allocattr = nullptr;
  uint32_t position = 0;  // of the current entry in the index object
  int32_t blockcount = 0;
  int32_t levels = 0;  // levels climbed by ntfs_next_entry
  // Nodes the walk could not read: the root, a block in use or a child it names. Their
  // entries are missing from an enumeration.
  int32_t damaged = 0;
  std::vector<ntfs_indexframe> stack;
  // Blocks entered since the walk began at the root: a tree enters each block once, so a
  // second entry (two parents naming one child) would repeat a subtree without end.
  std::unordered_set<int32_t> entered;
  uint8_t blockwalk = 0;
  // Block walk: bit n set when index block n is in use (the index's $BITMAP); empty: every
  // block is walked. Blocks not in use are passed over unread as entries.
  std::vector<uint8_t> inuse;
  // The current node: the root value, a tree block, or (block walk) a block in the read-ahead.
  std::vector<uint8_t> root;
  std::vector<uint8_t> block;
  std::vector<uint8_t> readahead;
  uint32_t rasize = 0;
  uint32_t raoffset = 0;  // of the current block in the read-ahead
  uint32_t raleft = 0;    // bytes of the read-ahead after the current block
  uint32_t raheld = 0;    // bytes the read-ahead holds from its chunk's start

  // The current node's bytes and the current entry.
  std::span<uint8_t> node();
  std::span<const uint8_t> entry();
};

// Prepares the cursor and moves to the first entry (enumeration) or to the search name's
// place. False when no usable position was reached; the cursor is then already completed.
// inuse: the block walk's bits of the blocks in use (empty: all).
bool _ntfs_find_first_entry_ex(ntfs_indexcursor& c, ntfile* dir, int64_t parent,
                               tntfs_volume* vol, ntattr* alloc, std::u16string_view name,
                               uint32_t flags, logerror& err, int32_t owner,
                               std::vector<uint8_t> inuse = {});
bool _ntfs_find_first_entry(ntfs_indexcursor& c, ntfile& dir, std::u16string_view name,
                            uint32_t flags, logerror& err, int32_t owner);
bool ntfs_next_entry(ntfs_indexcursor& c, logerror& err);
bool _ntfs_find_next_entry(ntfs_indexcursor& c, logerror& err);
bool ntfs_complete_search_entry(ntfs_indexcursor& c);
logerror ntfs_enter_subnode(ntfs_indexcursor& c);
logerror ntfs_exit_subnode_ex(ntfs_indexcursor& c, bool all);
void ntfs_exit_subnode(ntfs_indexcursor& c, logerror& err);
logerror ntfs_subnodes_totop(ntfs_indexcursor& c);
bool _ntfs_entries_tobottom(ntfs_indexcursor& c, logerror& err);
bool ntfs_search_blockcompleted(ntfs_indexcursor& c);
// Moves to the entry at that offset of the current node (tree mode), its end taken again from
// the node's header; false when no entry fits there.
bool ntfs_cursor_setentry(ntfs_indexcursor& c, uint32_t entryofs, int32_t entryno);
// The offset of the current node's first entry.
uint32_t ntfs_cursor_firstentry(ntfs_indexcursor& c);

// Reads and checks the root node (the $INDEX_ROOT value) into buf; bytes: its length.
logerror ntfs_readdir_root(ntfile& dir, ntattr* root, std::vector<uint8_t>& buf, uint32_t& bytes,
                           uint32_t flags, int32_t owner);
// Reads index blocks from block VCN into buf (toread bytes; held: what buf holds already, then
// what it holds after the read) and checks the first: its fixups, its VCN and its entries
// (parent: -1 learns it from the first entry).
logerror ntfs_readdir_record_ex(tntfs_volume& vol, int64_t& parent, ntattr* alloc,
                                int32_t blockvcn, uint32_t vcnsperblock, uint32_t blocksize,
                                std::span<uint8_t> buf, uint32_t toread, uint32_t& held,
                                logerror& err, uint32_t flags, int32_t owner);
logerror _ntfs_readdir_record(ntfile& dir, ntattr* alloc, int32_t blockvcn,
                              uint32_t vcnsperblock, uint32_t blocksize, std::span<uint8_t> buf,
                              uint32_t flags, int32_t owner);

// ---- Free runs in bitmaps ----
// The free run at or after bit position pos of the bytes (bit i of byte b is unit 8b + i): pos
// moves to the run's start and length gets its length. A run reaching `wanted` across bytes
// comes back with exactly that length and -1; otherwise the answer is the byte where the scan
// stopped, or -1 when no bytes remain.
int64_t search_freebits(std::span<const uint8_t> bits, int64_t& pos, int64_t& length,
                        int64_t wanted);

// Flags of ntfs_search_bits.
constexpr uint32_t kBitsAtStart = 1;    // the run must start at the given cluster
constexpr uint32_t kBitsExact = 2;      // it must have exactly the wanted length
constexpr uint32_t kBitsFromStart = 4;  // scanning starts at the given cluster
// A free run of clusters in the volume's $Bitmap (its file): start and length in and out;
// 32775 when none fits the flags (start -1, length 0 when none was found at all).
logerror ntfs_search_bits(ntfile& bitmap, int64_t& start, int64_t& length, uint32_t flags);

}  // namespace vorn
