// ext block mapping: the run list of an inode's data, built from its extent tree, its direct
// and indirect block map, or none for inline data. Every reader of ext file data (volume object,
// directory loader, reconstruction, scan) gets a file's blocks only through
// `extfs_process_runs_ex`.
//
// The builder is tolerant: it keeps every run it could map, makes the first read error the kind
// of the runs that follow it (in that subtree and its later siblings), and reports damage
// through the bad flag instead of failing. Every node and indirect block comes from the disk:
// each is read at most once per file, never past the device, and never more of them than the
// file's own block count allows.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "unixfs/extfsdrv_disk.h"
#include "volumes/runs.h"
#include "volumes/runsio.h"

namespace vorn {

// What one run build shares across its nodes.
struct extfs_walk {
  uint32_t blocksize = 0;
  uint64_t highest = 0;  // highest valid block number (unsigned: -1 means "no limit known")
  uint32_t ioflags = 0;
  int32_t owner = 0;
  uint64_t budget = 0;  // node and indirect-block reads left for this file
  bool checksums = false;  // extent blocks carry a tail checksum seeded with checkseed
  uint32_t checkseed = 0;  // the volume's and the inode's (number, generation) seed
  std::unordered_set<int64_t> seen;  // blocks already read as a node or indirect block
  std::vector<std::vector<uint8_t>> buffers;  // one block buffer per level, made on demand
  // Reads one block into the level's buffer; the logerror of the read (past-the-end reads that
  // delivered their bytes count as good).
  logerror readblock(clust_io& io, int64_t block, uint32_t level);
  std::span<const uint8_t> buffer(uint32_t level) const { return buffers[level]; }
};

// ---- Metadata checksums (CRC-32C, seeded from the volume's UUID) ----
// CRC-32C from a seed, without the final inversion.
uint32_t extfs_crc(uint32_t seed, const void* data, size_t length);
// Whether the volume's metadata checksums can be checked: seeded from its UUID.
bool extfs_checksummed(const extfs_initparams& p);
// The seed of an object of inode n with its generation.
uint32_t extfs_objectseed(const extfs_initparams& p, uint32_t n, uint32_t generation);
// Whether an extent block (not the root) passes the checksum after its last possible entry.
bool extfs_extentblockchecksumok(uint32_t seed, std::span<const uint8_t> node);

// Adds one extent or block run: an uninitialised extent (length above 32,768) becomes a backward
// run of (length - 1) mod 32,768 + 1 blocks at -block, or a sparse run when it starts at block
// 0, 1 or 2. False for length 0 or when the run overlaps runs already there.
bool extfs_insert_run(runs& r, logerror kind, int64_t objpos, int64_t block, int64_t length);

// Walks one extent node (the root's 60 bytes or a whole block) and its subtree. depth -1: the
// root, whose own depth is taken when at most 10. limit: file blocks from which index entries
// are not followed (0: none).
bool extfs_process_extentblock(clust_io& io, extfs_walk& w, runs& r,
                               std::span<const uint8_t> node, logerror kind, int32_t depth,
                               uint64_t limit, bool& bad);

// Whether a block read from an indirect slot is an indirect block (level 0 single, 1 double,
// 2 triple); empty: nothing after its first entry is set.
bool extfs_test_indirectblock(int64_t own, std::span<const uint8_t> block, uint32_t level,
                              uint64_t highest, bool& empty);

// Maps the blocks under one indirect block whose first block is file block objpos.
bool extfs_process_indirectblock(clust_io& io, extfs_walk& w, runs& r, int64_t block,
                                 logerror kind, uint32_t level, uint64_t objpos, uint64_t limit,
                                 bool& bad);

// The inode's data lies in its 60-byte block map (inline data, fast symbolic links, device
// nodes) rather than in blocks.
bool extfs_inodeinlinedata(std::span<const uint8_t> inode);
// The inode's 64-bit data size (both halves, always).
uint64_t extfs_inodedatasize_ex(const extfs_initparams& p, std::span<const uint8_t> inode);

// Builds the run list of the inode's data. limit: data bytes to map (0: the inode's size; a
// larger limit is cut to it). inum: the inode's number where known (0: not), so that extent
// blocks are checked against their checksums; one that fails is read all the same, and bad set.
// False for inline data (no runs) and when nothing could be walked.
bool extfs_process_runs_ex(clust_io& io, const extfs_initparams& p, runs& r,
                           std::span<const uint8_t> inode, logerror kind, uint64_t limit,
                           uint32_t ioflags, int32_t owner, bool& bad, uint32_t inum = 0);

}  // namespace vorn
