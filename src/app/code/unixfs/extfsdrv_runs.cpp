// ext block mapping: extent trees, indirect block maps and inline data to run lists.
#include "unixfs/extfsdrv_runs.h"

#include <algorithm>
#include <new>

#include "devices/device.h"
#include "foundation/u_crc32.h"

namespace vorn {
namespace {

constexpr uint32_t kIndirectSlot = 12;  // slots 12, 13, 14: single, double, triple indirect
constexpr uint64_t kNoLimit = UINT64_MAX;

// An open-addressing count of the values met so far: how many earlier entries equal a value,
// in constant time, so that a block of 16,384 entries costs 16,384 lookups, not 10^8 compares.
class valuecounts {
 public:
  explicit valuecounts(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    keys_.assign(cap, 0);
    counts_.assign(cap, 0);
  }
  // The count of v before this call; v is then counted once more. v is never 0.
  uint32_t add(uint32_t v) {
    const size_t mask = keys_.size() - 1;
    for (size_t h = (v * 0x9E3779B1u) & mask;; h = (h + 1) & mask) {
      if (keys_[h] == 0) {
        keys_[h] = v;
        counts_[h] = 1;
        return 0;
      }
      if (keys_[h] == v) return counts_[h]++;
    }
  }

 private:
  std::vector<uint32_t> keys_, counts_;
};

uint64_t ceildiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

uint32_t extfs_crc(uint32_t seed, const void* data, size_t length) {
  return ~crc32Cex(~seed, data, ptrdiff_t(length));
}

bool extfs_checksummed(const extfs_initparams& p) {
  return (p.rocompat & kExtRoCompatMetadataCsum) && !(p.incompat & kExtIncompatCsumSeed);
}

uint32_t extfs_objectseed(const extfs_initparams& p, uint32_t n, uint32_t generation) {
  uint8_t words[8];
  bytes::putle32(std::span<uint8_t>(words), 0, n);
  bytes::putle32(std::span<uint8_t>(words), 4, generation);
  return extfs_crc(~p.uuidcrc32c, words, sizeof words);
}

bool extfs_extentblockchecksumok(uint32_t seed, std::span<const uint8_t> node) {
  // The tail follows the room for the header's maximum of entries; a maximum that leaves no
  // room for it is damage.
  const size_t tail = kExtEntrySize * (size_t(bytes::le16(node, kExtEhMax)) + 1);
  if (tail + 4 > node.size()) return false;
  return extfs_crc(seed, node.data(), tail) == bytes::le32(node, tail);
}

logerror extfs_walk::readblock(clust_io& io, int64_t block, uint32_t level) {
  if (buffers.size() <= level) buffers.resize(level + 1);
  std::vector<uint8_t>& buf = buffers[level];
  buf.assign(blocksize, 0);
  devio_request req;
  req.buffer = buf.data();
  req.count = blocksize;
  req.flags = ioflags;
  req.owner = owner;
  req.mode = kRwRead;
  logerror e = getput_clusters(io, 0, req, block);
  // A block past the volume's recorded end but inside the device was read all the same.
  return e == kLePastEnd && req.count == blocksize ? kLeOk : e;
}

bool extfs_insert_run(runs& r, logerror kind, int64_t objpos, int64_t block, int64_t length) {
  if (length <= 0) return false;
  if (block >= 0 && length > kExtInitMaxLen) {
    length = ((length - 1) & 0x7FFF) + 1;
    block = block > 2 ? -block : kRunSparse;
  }
  return runs_addrun(r, false, kind, objpos, block, length);
}

bool extfs_process_extentblock(clust_io& io, extfs_walk& w, runs& r,
                               std::span<const uint8_t> node, logerror kind, int32_t depth,
                               uint64_t limit, bool& bad) {
  if (node.size() < 2 * kExtEntrySize || bytes::le16(node, kExtEhMagic) != kExtExtentMagic) {
    bad = true;
    return false;
  }
  const uint32_t nodedepth = bytes::le16(node, kExtEhDepth);
  if (depth < 0) {
    if (nodedepth > kExtMaxDepth) {
      bad = true;
      return false;
    }
  } else if (nodedepth != uint32_t(depth)) {
    bad = true;
    return false;
  }
  // A block that fails its checksum is still walked, but the file is damaged.
  if (depth >= 0 && w.checksums && !extfs_extentblockchecksumok(w.checkseed, node)) bad = true;
  uint32_t entries = bytes::le16(node, kExtEhEntries);
  const uint32_t room = uint32_t((node.size() - kExtEntrySize) / kExtEntrySize);
  if (entries > room) {
    bad = true;
    entries = room;
  }
  if (entries == 0) return false;

  if (nodedepth > 0) {
    const uint32_t childdepth = nodedepth - 1;
    for (uint32_t i = 0; i < entries; i++) {
      const size_t e = kExtEntrySize * (i + 1);
      const uint32_t first = bytes::le32(node, e + kExtEiBlock);
      if (limit != 0 && first >= limit) break;
      const int64_t child = int64_t(bytes::le32(node, e + kExtEiLeafLo)) |
                            (int64_t(bytes::le16(node, e + kExtEiLeafHi)) << 32);
      // A child past the device, one already read for this file (a loop, or several entries
      // naming one node), or more nodes than the file has blocks: damage, not read.
      if (uint64_t(child) > w.highest || w.seen.count(child)) {
        bad = true;
        continue;
      }
      if (w.budget == 0) {
        bad = true;
        break;
      }
      w.budget--;
      w.seen.insert(child);
      logerror e2 = w.readblock(io, child, childdepth);
      if (e2 != kLeOk) {
        bad = true;
        if (kind == kLeOk) kind = e2;
      }
      extfs_process_extentblock(io, w, r, w.buffer(childdepth), kind, int32_t(childdepth), limit,
                                bad);
    }
    return true;
  }

  for (uint32_t i = 0; i < entries; i++) {
    const size_t e = kExtEntrySize * (i + 1);
    const uint16_t len = bytes::le16(node, e + kExtEeLen);
    if (len == 0) {
      bad = true;
      continue;
    }
    const int64_t start = int64_t(bytes::le32(node, e + kExtEeStartLo)) |
                          (int64_t(bytes::le16(node, e + kExtEeStartHi)) << 32);
    if (!extfs_insert_run(r, kind, bytes::le32(node, e + kExtEeBlock), start, len)) bad = true;
  }
  return true;
}

bool extfs_test_indirectblock(int64_t own, std::span<const uint8_t> block, uint32_t level,
                              uint64_t highest, bool& empty) {
  empty = false;
  const size_t n = block.size() / 4;
  if (n == 0) return false;
  auto e = [&](size_t i) { return bytes::le32(block, 4 * i); };
  if (e(0) != 0 && int64_t(e(0)) == own + 1) return true;

  const size_t runmark = level == 0 ? n / 4 : n / 2;
  size_t lastnz = 0, run = 0, bad = 0;
  for (size_t i = 1; i < n; i++) {
    const uint32_t v = e(i);
    if (v == 0) continue;
    lastnz = i;
    if (v - 1 == e(i - 1)) {
      if (++run >= runmark) return true;
    }
    if (v > highest) {
      bad++;
      if (bad >= (level > 0 ? lastnz / 4 : lastnz / 2)) return false;
    }
  }
  if (lastnz == 0) {
    empty = true;
    return true;
  }

  // Second pass: entries naming block 1 or the block itself, and entries repeated.
  const size_t selfthresh = level > 0 ? lastnz / 4 : lastnz / 2;
  const size_t dupthresh = level > 0 ? lastnz / 2 : lastnz / 4;
  valuecounts counts(lastnz + 1);
  for (size_t i = 0; i <= lastnz; i++) {
    const uint32_t v = e(i);
    if (v == 0) continue;
    if (v == 1 || int64_t(v) == own) {
      bad++;
      if (bad >= selfthresh) return false;
      continue;
    }
    const uint32_t earlier = counts.add(v);
    if (earlier != 0) {
      bad += earlier;
      if (bad >= dupthresh) return false;
    }
  }
  return true;
}

bool extfs_process_indirectblock(clust_io& io, extfs_walk& w, runs& r, int64_t block,
                                 logerror kind, uint32_t level, uint64_t objpos, uint64_t limit,
                                 bool& bad) {
  if (block == 0 || block == 1 || uint64_t(block) > w.highest || w.seen.count(block)) {
    bad = true;
    return false;
  }
  w.seen.insert(block);
  logerror e = w.readblock(io, block, level);
  if (e != kLeOk) {
    bad = true;
    if (kind == kLeOk) kind = e;
  }
  // The buffer of this level is reused by the walk of the next entry at this level only after
  // this loop is done with it: children use the buffers of lower levels.
  const std::span<const uint8_t> buf = w.buffer(level);
  bool empty = false;
  if (!extfs_test_indirectblock(block, buf, level, w.highest, empty)) {
    bad = true;
    return false;
  }
  if (empty) return true;

  const uint64_t b = w.blocksize / 4;
  uint64_t span = 1;
  for (uint32_t k = 0; k < level; k++) span *= b;  // at most (2^22)^2
  const size_t n = buf.size() / 4;
  for (size_t i = 0; i < n && uint64_t(runs_len(r)) < limit && objpos < limit;
       i++, objpos = objpos > kNoLimit - span ? kNoLimit : objpos + span) {
    const uint32_t v = bytes::le32(buf, 4 * i);
    if (v == 0) continue;
    if (int64_t(v) == block) {
      bad = true;
      continue;
    }
    if (level > 0)
      extfs_process_indirectblock(io, w, r, v, kind, level - 1, objpos, limit, bad);
    else if (!extfs_insert_run(r, kind, int64_t(objpos), v, 1))
      bad = true;
  }
  return true;
}

bool extfs_inodeinlinedata(std::span<const uint8_t> inode) {
  const uint32_t flags = extfs_inodeflags(inode);
  if (flags & kExtFlExtents) return false;
  if (flags & kExtFlInlineData) return true;
  const uint16_t type = extfs_inodemode(inode) & kExtTypeMask;
  if (type == kExtTypeDir || type == kExtTypeFile) return false;
  return bytes::le32(inode, kExtInSizeLo) <= kExtInlineMax;
}

uint64_t extfs_inodedatasize_ex(const extfs_initparams&, std::span<const uint8_t> inode) {
  return bytes::le32(inode, kExtInSizeLo) | (uint64_t(bytes::le32(inode, kExtInSizeHi)) << 32);
}

bool extfs_process_runs_ex(clust_io& io, const extfs_initparams& p, runs& r,
                           std::span<const uint8_t> inode, logerror kind, uint64_t limit,
                           uint32_t ioflags, int32_t owner, bool& bad, uint32_t inum) {
  bad = false;
  runs_clear(r);
  const uint32_t bs = io.clustersize;
  if (bs < 4 || !bytes::ispow2(bs) || inode.size() < kExtInodeMin) {
    bad = true;
    return false;
  }

  extfs_walk w;
  w.blocksize = bs;
  w.ioflags = ioflags;
  w.owner = owner;
  if (inum != 0 && extfs_checksummed(p)) {
    w.checksums = true;
    w.checkseed = extfs_objectseed(p, inum, bytes::le32(inode, kExtInGeneration));
  }
  uint64_t devblocks = 0;
  if (io.dev) devblocks = uint64_t((unsigned __int128)io.dev->geometry.lbasize *
                                   io.dev->sectorsize / bs);
  w.highest = std::max<uint64_t>(uint64_t(std::max<int64_t>(io.clustercount, 0)), devblocks) - 1;

  if (extfs_inodeinlinedata(inode)) {
    if (bytes::le32(inode, kExtInBlocksLo) != 0 ||
        bytes::le16(inode, kExtInBlocksHi) != 0 ||
        bytes::le32(inode, kExtInSizeLo) > kExtInlineMax ||
        ((p.rocompat & kExtRoCompatLargeFile) && bytes::le32(inode, kExtInSizeHi) != 0))
      bad = true;
    return false;
  }

  const uint32_t flags = extfs_inodeflags(inode);
  const bool extents = flags & kExtFlExtents;
  const uint64_t size = extfs_inodedatasize_ex(p, inode);
  uint64_t filelimit = 0;
  if (limit != 0 || !extents) filelimit = ceildiv(limit == 0 ? size : std::min(limit, size), bs);

  if (extents) {
    const std::span<const uint8_t> root = inode.subspan(kExtInBlock, kExtBlockMapSize);
    const uint64_t depth = std::min<uint64_t>(bytes::le16(root, kExtEhDepth), kExtMaxDepth);
    const uint64_t iblocks = extfs_inodeblocks(inode);
    const uint64_t fsblocks = (flags & kExtFlHugeFile) ? iblocks : ceildiv(iblocks * 512, bs);
    w.budget = fsblocks + depth;
    return extfs_process_extentblock(io, w, r, root, kind, -1, filelimit, bad);
  }

  // A block map addresses at most 12 + b + b^2 + b^3 blocks (b entries to a block); a sparse
  // file may well be larger than its volume, so the size is not cut to the volume's blocks.
  // What bounds the work is that each indirect block is read once.
  const uint64_t b = bs / 4;
  uint64_t addressable = kExtDirectSlots, span = 1;
  for (int level = 0; level < 3; level++) {
    span = span > kNoLimit / b ? kNoLimit : span * b;
    addressable = addressable > kNoLimit - span ? kNoLimit : addressable + span;
  }
  filelimit = std::min(filelimit, addressable);

  const std::span<const uint8_t> map = inode.subspan(kExtInBlock, kExtBlockMapSize);
  for (uint32_t i = 0; i < kExtDirectSlots; i++) {
    const uint32_t v = bytes::le32(map, 4 * i);
    if (v != 0 && !extfs_insert_run(r, kind, i, v, 1)) bad = true;
  }
  uint64_t objpos = kExtDirectSlots;
  span = b;
  for (uint32_t level = 0; level < 3; level++) {
    const uint32_t slot = bytes::le32(map, 4 * (kIndirectSlot + level));
    if (uint64_t(runs_len(r)) >= filelimit || objpos >= filelimit) break;
    if (slot != 0)
      extfs_process_indirectblock(io, w, r, slot, kind, level, objpos, filelimit, bad);
    objpos = objpos > kNoLimit - span ? kNoLimit : objpos + span;
    span = span > kNoLimit / b ? kNoLimit : span * b;
  }
  return true;
}

}  // namespace vorn
