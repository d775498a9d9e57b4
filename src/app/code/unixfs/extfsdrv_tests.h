// ext structure tests: whether bytes of unknown origin are a group-descriptor table, a directory
// block or an inode, and what they reveal of the volume's geometry. The driver's volume test
// uses them on a known volume, the scan and the tree reconstruction on raw blocks; their
// thresholds decide the scan's verdicts, so they are exact. None reads outside the sizes given.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "partitions/parttest.h"
#include "unixfs/extfsdrv_disk.h"

namespace vorn {

// The descriptor signatures worked out in one buffer, by the descriptor's offset and size and
// its group: a caller that grades many overlapping stretches of one buffer (each sector of a
// read window) works each out once. reset() before the buffer's bytes change.
class extgdsigmemo {
 public:
  void reset(const uint8_t* buffer, size_t size);
  // The signatures of the descriptor at d (descsize bytes) of group g; worked out and kept when
  // d lies in the buffer on a 32-byte boundary.
  void signatures(const uint8_t* d, uint32_t descsize, uint32_t g, uint16_t& sa, uint16_t& sb);
  // True when grading buf (a stretch of the buffer starting on a 32-byte boundary) with the
  // geometry inferred and the count derived surely gives no 1 or 4: every descriptor of the
  // table's first half starts afresh (its geometry and group from its own fields) and none
  // agrees with the one before in either signature, so the grading stops there. False when
  // that cannot be told this way (the grading then decides).
  bool norun(std::span<const uint8_t> buf, uint32_t descsize);
  // extfs_gd_signatures of the 32- or 64-byte descriptor at offset at (a multiple of 32, the
  // descriptor inside the buffer) of group g, from the CRCs of the buffer's 32-byte blocks
  // (worked out once per buffer).
  void quicksignatures(size_t at, uint32_t descsize, uint32_t g, uint16_t& sa, uint16_t& sb);
  // A descriptor read afresh: whether the grading signs it (as far as its own bytes and the
  // next two descriptors tell; its group is still to be compared with its index), its group
  // and that group's signatures. at: a multiple of 32 inside the buffer; descsize 32 or 64.
  struct freshslot {
    uint32_t group = 0;
    uint16_t sa = 0, sb = 0;
    bool plain = false;
  };
  // (Always inlined: a slot returned through memory costs a store-forwarding stall per call.)
  [[gnu::always_inline]] freshslot fresh(size_t at, uint32_t descsize) {
    const freshchain& c = chainof(descsize, at);
    const size_t k = at >> (descsize == 32 ? 5 : 6);
    if (k >= c.plain.size()) return {};
    return {c.group[k], uint16_t(c.sig[k]), uint16_t(c.sig[k] >> 16), c.plain[k] != 0};
  }
  // How many descriptors from at on, one descriptor apart, read afresh with a group of at
  // least 128 and agree with the one before in neither signature.
  [[gnu::always_inline]] uint32_t freshrun(uint32_t descsize, size_t at) {
    const freshchain& c = chainof(descsize, at);
    const size_t k = at >> (descsize == 32 ? 5 : 6);
    // The kept positions' bits from k on, while they are all set.
    size_t w = k >> 6;
    if (w >= c.kept.size()) return 0;
    uint64_t x = c.kept[w] >> (k & 63);
    unsigned room = 64 - unsigned(k & 63);
    uint32_t n = 0;
    for (;;) {
      const unsigned ones = unsigned(std::countr_one(x));
      n += ones;
      if (ones < room || ++w >= c.kept.size()) return n;
      x = c.kept[w];
      room = 64;
    }
  }
  // The widest instructions the fresh readings and block CRCs may use where the processor has
  // them: 0 none (one by one, byte tables), 1 AVX2 and carry-less multiplication, 2 also
  // AVX-512 (tests compare every level with 0).
  static int simd;

 private:
  struct slot {
    uint32_t generation = 0, group = 0, descsize = 0;
    uint16_t sa = 0, sb = 0;
  };
  // Per 32-byte position of a chain (the positions a whole number of descriptors apart:
  // 32-byte descriptors, then the two chains of 64-byte ones), worked out in one pass per buffer
  // and chain: the fresh readings, and a bit for each position that reads afresh with a group
  // of at least 128 and agrees with the one before in neither signature (kept; a kept run is
  // a stretch of set bits).
  struct freshchain {
    uint32_t generation = 0;
    std::vector<uint32_t> group, sig;  // sig: sa | sb << 16
    std::vector<uint8_t> plain;
    std::vector<uint64_t> kept;  // bit k % 64 of word k / 64; bits past the chain clear
  };
  // The chain of at's position for descsize (32 or 64), worked out when stale. A run steps a
  // descriptor at a time: 64-byte descriptors give two chains of positions, and the stretches
  // of a window's sectors all start on one of them.
  [[gnu::always_inline]] const freshchain& chainof(uint32_t descsize, size_t at) {
    const size_t chain = descsize == 32 ? 0 : at / 32 % 2;
    freshchain& c = chains[descsize == 32 ? 0 : 1 + chain];
    if (c.generation != generation) [[unlikely]]
      workchain(c, descsize, chain);
    return c;
  }
  void workchain(freshchain& c, uint32_t descsize, size_t first);
  void workblocks();
  const uint8_t* base = nullptr;
  size_t size = 0;
  uint32_t generation = 0;
  std::vector<slot> slots;  // two per 32 bytes: 32-byte and other descriptor sizes
  // The raw CRC-16 and CRC-32C registers of each 32-byte block from 0.
  std::vector<uint16_t> blocks;
  std::vector<uint32_t> cblocks;
  uint32_t blocksgeneration = 0;
  freshchain chains[3];
};

// Grades a buffer as a group-descriptor table. countsize: bytes from which the descriptor
// count is derived; availsize: bytes that may be read ahead. blockspergroup, flexgroups (0:
// infer), group (the group of the buffer's current descriptor, -1: unknown) and count (0:
// derive; the table then ends at the first descriptor without inode bitmap) are in and out; on
// a grade of 1 or 4 group becomes the group of the buffer's first descriptor. memo: nil, or the
// signatures of the buffer that holds buf.
testtype extfs_test_gentries(std::span<const uint8_t> buf, uint32_t countsize, uint32_t availsize,
                             uint32_t descsize, uint32_t& blockspergroup, uint32_t& flexgroups,
                             int32_t& group, uint32_t& count, extgdsigmemo* memo = nullptr);

// Whether extfs_test_gentries grades the whole buffer 1 or 4 with the geometry and the group
// inferred and the count derived; it stops as soon as no later descriptor can make it so.
bool extfs_gentries_found(std::span<const uint8_t> buf, uint32_t descsize,
                          extgdsigmemo* memo = nullptr);

// The two checksum signatures of descriptor d of group g, constants of one volume when its
// table carries checksums of that kind (they depend on its UUID and descriptor size only):
// sa for CRC-16 checksums, sb for CRC-32C ones; both 0 when the checksum field is 0. sa is a
// CRC-16 over the group number and the descriptor; sb the low half of a CRC-32C over the group
// number and the descriptor with its checksum read as 0, xor the checksum. A descriptor longer
// than 32 bytes goes on after its checksum, so sa then leaves the checksum out and xors it as
// sb does (covering it would give a value that changes from descriptor to descriptor).
void extfs_gd_signatures(std::span<const uint8_t> d, uint32_t g, uint16_t& sa, uint16_t& sb);

// True when the entry's name is well-formed UTF-8 of printable characters.
bool extfs_test_entryname(std::span<const uint8_t> entry);
// True when the entry (with avail bytes from it on) is a plausible directory entry.
bool extfs_test_direntry(std::span<const uint8_t> entry, uint32_t avail);
// True when the data looks like a directory block (blocklen 0: unknown). dot and dotdot: the
// inode numbers "." and ".." must name (0: not known yet, then stored).
bool extfs_test_direntries(std::span<const uint8_t> data, uint32_t blocklen, uint32_t& dot,
                           uint32_t& dotdot);

// True when the inode's flags allow its kind (directory or regular file).
bool chechkregflags(std::span<const uint8_t> inode, bool isdir);
// What an inode's type alone (its mode >> 12) tells the inode test: 1 a record in use of a kind
// that holds no data, 0 not an inode (bad), -1 a directory, a regular file or an empty slot,
// which take the whole test. The scan asks this of every 128-byte slot before the whole test.
inline int extfs_inodetypeanswer(uint32_t type) {
  constexpr uint16_t kTrueTypes = 1u << 1 | 1u << 2 | 1u << 6 | 1u << 10 | 1u << 12;
  constexpr uint16_t kMoreTypes = 1u << 0 | 1u << 4 | 1u << 8;
  type &= 15;
  if ((kMoreTypes >> type) & 1) return -1;
  return (kTrueTypes >> type) & 1;
}

// True when the record (at least 128 bytes) looks like an inode in use. blocksize 0: unknown;
// prev: the record before it in the same table, or empty.
bool extfs_detectinode(uint32_t blocksize, std::span<const uint8_t> inode,
                       std::span<const uint8_t> prev, bool holes, bool& isdir, bool& isreg,
                       bool& bad);

// The number of block groups the record describes (the first data block is not subtracted).
uint32_t extfs_getgroupsnum(const extfs_initparams& p);

}  // namespace vorn
