// The directory index cursor.
#include "ntfs/ntfsindex.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/bytes.h"
#include "ntfs/ntfsattrload.h"
#include "ntfs/ntfsread.h"
#include "ntfs/ntfsrec.h"
#include "ntfs/ntfsrunarr.h"
#include "ntfs/ntfsvol.h"

namespace vorn {
namespace {

// Attribute preparation keeps the caller's abort flag and asks for tolerant reads.
constexpr uint32_t kPrepKeep = 0x100000;
constexpr uint32_t kPrepFlags = 0x60000;
constexpr uint32_t kRootHeaderBytes = 32;
constexpr uint32_t kMinChildEntry = 18;  // an entry with a child holds at least its VCN
// No NTFS index is this deep; a deeper path comes from damaged or hostile blocks.
constexpr size_t kMaxDepth = 64;
// The block size can come from the root value on disk, so _ntfs_find_first_entry_ex holds it to
// this range before it sizes the read-ahead or a tree block by it.
constexpr uint32_t kMinBlock = 512, kMaxBlock = 65536;

// Node header offsets are 32-bit fields of which only the low half is used: 0x10028 counts as
// 0x28. This also keeps sums such as kIndxNode plus an offset from wrapping.
uint32_t low16(uint32_t v) { return v & 0xFFFF; }

// The directory's own MFT number, or -1 when it cannot be told.
int64_t dirnumber(const ntfile& dir) {
  // A record located by number answers at once. Otherwise the number is read from the record
  // header, which holds it only when the update sequence array starts late enough to leave room.
  // With -1, the root check skips its comparison of parents.
  if (dir.loc.pos == -1) return dir.loc.mftno;
  if (bytes::le16(dir.rec, kFileUsaOffset) >= kFileUsaOffsetNew)
    return bytes::le32(dir.rec, kFileMftNo);
  return -1;
}

// The entry at the cursor lies within the node: 16 bytes at least and its length inside.
bool entryfits(ntfs_indexcursor& c) {
  std::span<uint8_t> n = c.node();
  // The sum is taken in 64 bits so that a large entryofs cannot wrap past the test. A node that is
  // no longer held has size 0 and fails here, before its length field is read.
  if (uint64_t(c.entryofs) + kEntryMinLength > c.nodeend || c.nodeend > n.size()) return false;
  const uint32_t len = bytes::le16(n, c.entryofs + kEntryLength);
  return len >= kEntryMinLength && uint64_t(c.entryofs) + len <= c.nodeend;
}

// Must run after each change of node, entryofs or nodeend, because used is a cached answer. It is
// 0 both for the terminal entry and for an entry that does not fit; entryfits tells the two apart.
void refresh(ntfs_indexcursor& c) {
  c.used = entryfits(c) && ntfs_entry_is_used(c.entry());
}

uint32_t positionof(const ntfs_indexcursor& c) {
  if (c.blockvcn < 0) return c.entryofs;
  // Index blocks count after one MFT record. With 4 VCNs per block, 4096-byte blocks and a base of
  // 1024, entry offset 64 in the block at VCN 8 gives 2 * 4096 + 1024 + 64 = 9280. The result
  // stops at UINT32_MAX instead of wrapping.
  const uint64_t p = uint64_t(c.blockvcn / int64_t(std::max(c.vcnsperblock, 1u))) * c.blocksize +
                     c.base + c.entryofs;
  return uint32_t(std::min<uint64_t>(p, UINT32_MAX));
}

// The entry area of an index block: the first entry and the end of the used part; false when
// the block cannot hold one entry.
bool blockarea(std::span<const uint8_t> block, uint32_t blocksize, uint32_t& first,
               uint32_t& end) {
  first = kIndxNode + low16(bytes::le32(block, kIndxNode + kNodeFirstEntry));
  // The header's offsets count from the node header, not from the block's start, hence kIndxNode.
  // The end is cut to the block size and then to the bytes present, so a wrong length in the
  // header cannot carry the walk outside the block.
  end = std::min<uint32_t>(low16(bytes::le32(block, kIndxNode + kNodeLength)) + kIndxNode,
                           blocksize);
  end = std::min<uint32_t>(end, uint32_t(block.size()));
  if (uint64_t(first) + kEntryMinLength > end) return false;
  const uint32_t len = bytes::le16(block, first + kEntryLength);
  return len >= kEntryMinLength && uint64_t(first) + len <= end;
}

// Makes the block the current node.
void standon(ntfs_indexcursor& c, int32_t vcn, uint32_t first, uint32_t end) {
  // The block's bytes must be in place before this call: node() picks its buffer by blockvcn, and
  // both positionof and refresh depend on the fields set here.
  c.blockvcn = vcn;
  c.entryofs = first;
  c.nodeend = end;
  c.entryno = 0;
  c.position = positionof(c);
  refresh(c);
}

// The search name against the current entry's name; the terminal entry is greater than any.
int compareentry(ntfs_indexcursor& c) {
  // The sign steers the search: 1 moves on to the next entry, 0 is a match, and -1 goes down into
  // this entry's child. Searching "c" among "b", "d" gives 1 at "b" and -1 at "d", so the child of
  // "d" is searched next.
  if (!c.used) return -1;
  std::span<const uint8_t> e = c.entry();
  const uint32_t keylen = bytes::le16(e, kEntryKeyLength);
  const size_t len = bytes::le16(e, kEntryLength);
  if (len < kEntryKey) return -1;
  // The key is cut to what the entry holds, so a key length larger than the entry cannot reach
  // into the following one.
  std::span<const uint8_t> key = e.subspan(kEntryKey, std::min<size_t>(keylen, len - kEntryKey));
  ntfs_name n = ntfs_fnname(key);
  std::span<const char16_t> upcase;
  if (c.vol) upcase = c.vol->upcase;
  const int r = ntfs_uni_strincmp(upcase, c.name, n.view());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Reads the next index block in VCN order into the read-ahead (block-walk mode).
logerror nextblock(ntfs_indexcursor& c) {
  if (!c.allocattr || !c.vol) return kLeNoData;
  const uint32_t bs = c.blocksize;
  int32_t next;
  // The first call comes from the root, so the walk begins at VCN 0 with an empty read-ahead.
  if (c.blockvcn < 0) {
    next = 0;
    c.raoffset = c.raheld = 0;
  } else {
    int64_t n;
    if (!bytes::checked_add(int64_t(c.blockvcn), int64_t(c.vcnsperblock), n) || n > INT32_MAX)
      return kLeNoData;
    next = int32_t(n);
  }
  // The walk always moves on, whatever becomes of this block.
  c.blockvcn = next;
  // With no entry area and used at 0, the node counts as finished. If this block fails, the loop
  // in _ntfs_entries_tobottom therefore calls again for the following one instead of reading stale
  // entries.
  c.entryofs = c.nodeend = 0;
  c.used = 0;
  const uint32_t after = c.raoffset + bs;
  // True when the whole next block is already held. With 4096-byte blocks, raoffset 4096 and
  // raheld 16384, after is 8192 and 8192 bytes remain, so it is; at raoffset 12288 nothing remains
  // and a new chunk is needed.
  const bool inahead = next > 0 && c.raheld >= after && c.raheld - after >= bs;
  if (!c.inuse.empty()) {
    const int64_t blockno = next / int64_t(c.vcnsperblock);
    const uint64_t byte = uint64_t(blockno / 8);
    // Block 10 is bit 2 of byte 1. A block beyond the end of the bits counts as not in use, and
    // neither case adds to damaged.
    if (byte >= c.inuse.size() || !((c.inuse[size_t(byte)] >> (blockno % 8)) & 1)) {
      // Not in use: its bytes in the read-ahead are stepped over, or the next block starts a
      // new chunk.
      if (inahead) {
        c.raoffset = after;
      } else {
        c.raoffset = 0;
        c.raheld = 0;
      }
      return kLeNoData;
    }
  }
  logerror err = kLeOk;
  // A copy is passed on, so a parent number learned from one block is not imposed on the blocks
  // after it.
  int64_t parent = c.parent;
  uint32_t held;
  logerror r;
  if (inahead) {
    // The next block is in the read-ahead already: it is only checked.
    c.raoffset = after;
    held = c.raheld - after;
    // held is passed as the read size too. It is at least one block, so the read loop in the
    // callee does not run and only the checks are made.
    r = ntfs_readdir_record_ex(*c.vol, parent, c.allocattr, next, c.vcnsperblock, bs,
                               std::span(c.readahead).subspan(c.raoffset), held, held, err,
                               c.flags, c.owner);
  } else {
    // A new chunk; a partly read block left over moves to its start.
    const uint32_t leftover = next > 0 && c.raheld > after ? c.raheld - after : 0;
    if (leftover) std::memmove(c.readahead.data(), c.readahead.data() + after, leftover);
    const int64_t blockno = next / int64_t(c.vcnsperblock);
    const int64_t remaining = (int64_t(c.blockcount) - blockno) * bs;
    // The chunk ends at the last counted block: with 10 blocks of 4096 bytes, next at block 8 and
    // a 65536-byte read-ahead, it is 8192 bytes.
    const uint32_t chunk = uint32_t(std::clamp<int64_t>(remaining, 0, c.rasize));
    c.raoffset = 0;
    c.raheld = leftover;
    if (chunk < bs) return kLeNoData;
    held = leftover;
    r = ntfs_readdir_record_ex(*c.vol, parent, c.allocattr, next, c.vcnsperblock, bs,
                               std::span(c.readahead).first(chunk), chunk, held, err,
                               c.flags | kRwStopAtError, c.owner);
    // Kept even when the read failed, so that later blocks which did arrive are still found in the
    // read-ahead by the next call.
    c.raheld = held;
  }
  if (r) {
    // An abort says nothing about the block's contents, so it is not counted as damage.
    if (r != kLeAborted) c.damaged++;
    return r;
  }
  std::span<const uint8_t> block = std::span(c.readahead).subspan(c.raoffset, bs);
  uint32_t first, end;
  if (!blockarea(block, bs, first, end)) {
    c.damaged++;  // a block in use holds at least its terminal entry
    return kLeNoData;
  }
  standon(c, next, first, end);
  return kLeOk;
}

}  // namespace

// The span points into one of the cursor's own buffers and goes stale once the cursor moves to
// another node or is completed.
std::span<uint8_t> ntfs_indexcursor::node() {
  if (blockvcn < 0) return root;
  if (blockwalk) {
    if (uint64_t(raoffset) + blocksize > readahead.size()) return {};
    return std::span(readahead).subspan(raoffset, blocksize);
  }
  return block;
}

std::span<const uint8_t> ntfs_indexcursor::entry() {
  std::span<uint8_t> n = node();
  if (entryofs >= n.size()) return {};
  // The span runs to the end of the node's used part, not to the end of the entry, so callers take
  // the entry's own length from its header. An offset past nodeend gives an empty span.
  return std::span<const uint8_t>(n).subspan(entryofs, std::min<size_t>(n.size(), nodeend) -
                                                          std::min<size_t>(entryofs, nodeend));
}

logerror ntfs_readdir_root(ntfile& dir, ntattr* root, std::vector<uint8_t>& buf, uint32_t& bytes,
                           uint32_t flags, int32_t owner) {
  bytes = 0;
  // The buffer holds a whole MFT record and at least the fixed headers; the value is read in one
  // request, and bytes then tells how much of the buffer is real.
  buf.assign(std::max<size_t>(dir.rec.size(), kRootHeaderBytes), 0);
  devio_request req;
  req.buffer = buf.data();
  req.count = uint32_t(buf.size());
  req.flags = flags;
  req.owner = owner;
  const logerror r = ntfs_read_attr(dir, root, req, 0);
  bytes = req.count;
  if (r || bytes < kRootHeaderBytes) return kLeNoData;
  const uint32_t length = low16(bytes::le32(buf, kRootNode + kNodeLength));
  const uint32_t alloc = low16(bytes::le32(buf, kRootNode + kNodeAllocated));
  // A root node has no spare room, so its used and allocated lengths must agree, and the length
  // must also fit in what was read.
  if (length != alloc || length > bytes - kNodeHeaderSize) return kLeNoData;
  // Starting from -1 lets the entry check report the parent it finds, which is then compared with
  // the directory's own number. If either number is unknown, the comparison is skipped.
  int64_t parent = -1;
  if (!ntfs_checkdir_record(std::span<const uint8_t>(buf).first(bytes), kCheckIndexRoot, parent))
    return kLeNoData;
  const int64_t own = dirnumber(dir);
  if (parent != -1 && own != -1 && parent != own) return kLeNoData;
  return kLeOk;
}

logerror ntfs_readdir_record_ex(tntfs_volume& vol, int64_t& parent, ntattr* alloc,
                                int32_t blockvcn, uint32_t vcnsperblock, uint32_t blocksize,
                                std::span<uint8_t> buf, uint32_t toread, uint32_t& held,
                                logerror& err, uint32_t flags, int32_t owner) {
  err = kLeOk;
  if (vcnsperblock == 0 || blocksize == 0 || blockvcn < 0) return kLeNoData;
  toread = std::min<uint32_t>(toread, uint32_t(buf.size()));
  if (toread < blocksize) return kLeNoData;
  // The VCN becomes a byte offset by way of the block number: VCN 8 with 4 VCNs per block and
  // 4096-byte blocks is 2 * 4096 = 8192.
  const int64_t base = (int64_t(blockvcn) / vcnsperblock) * blocksize;
  // Only the first block has to be complete. Short reads are continued at base + held, which also
  // lets bytes left over from an earlier chunk serve as the block's start.
  while (held < blocksize) {
    devio_request req;
    req.buffer = buf.data() + held;
    req.count = toread - held;
    req.flags = flags | kRwStopAtError;
    req.owner = owner;
    const logerror r = ntfs_readwrite_attr_clus(&vol, alloc, req, base + held);
    const uint32_t before = held;
    held += std::min(req.count, toread - held);
    if (req.count == 0 || r) {
      // Nothing came (the block is given up) or an error: whole blocks are counted, and what
      // was not read is zeroed so no earlier chunk's bytes pass for this block's.
      if (!err) err = r ? r : kLeNoData;
      const uint32_t upto = req.count == 0 ? before + blocksize : held;
      // If 6000 bytes arrive with an error and blocks are 4096 bytes, the count becomes 8192 and
      // bytes 6000 to 8191 are zeroed. The first block is whole and can still be used; the second
      // fails its own check when its turn comes.
      const uint32_t rounded = std::min((upto + blocksize - 1) / blocksize * blocksize, toread);
      std::fill(buf.begin() + held, buf.begin() + rounded, uint8_t(0));
      held = rounded;
      break;
    }
  }
  // An error with exactly one block counted belongs to the block asked for. With more counted, the
  // checks below decide.
  if (held == blocksize && err) return err;
  std::span<uint8_t> block = buf.first(blocksize);
  if (err && held < blocksize) return err;
  // Fixups change the block in place, so they come before its fields are trusted. Further blocks
  // in buf keep their fixups until each becomes the first block of a later call.
  if (!_ntfs_fixup_record_ex(block, kNtfsMagicINDX, blocksize)) return kLeNoData;
  // The block stores its own VCN; a mismatch means these bytes belong to another place in the
  // index.
  if (int64_t(bytes::le64(block, kIndxVcn)) != blockvcn) return kLeNoData;
  if (!ntfs_checkdir_record(block, kCheckIndxRecord, parent)) return kLeNoData;
  return kLeOk;
}

logerror _ntfs_readdir_record(ntfile& dir, ntattr* alloc, int32_t blockvcn,
                              uint32_t vcnsperblock, uint32_t blocksize, std::span<uint8_t> buf,
                              uint32_t flags, int32_t owner) {
  if (!dir.volume) return kLeNoData;
  // The block's entries are held to the directory's own number, or to none in advance when that is
  // -1. Exactly one block is read, with nothing held beforehand.
  int64_t parent = dirnumber(dir);
  uint32_t held = 0;
  logerror err;
  return ntfs_readdir_record_ex(*dir.volume, parent, alloc, blockvcn, vcnsperblock, blocksize,
                                buf, blocksize, held, err, flags, owner);
}

bool _ntfs_find_first_entry_ex(ntfs_indexcursor& c, ntfile* dir, int64_t parent,
                               tntfs_volume* vol, ntattr* alloc, std::u16string_view name,
                               uint32_t flags, logerror& err, int32_t owner,
                               std::vector<uint8_t> inuse) {
  // Everything in the cursor is dropped first, including a pending entry, so nothing from an
  // earlier walk reaches this one.
  c = ntfs_indexcursor();
  c.inuse = std::move(inuse);
  err = kLeOk;
  if (!vol || !alloc) {
    if (!dir) {
      err = kLeNoData;
      return false;
    }
    vol = dir->volume;
  }
  if (!vol) {
    err = kLeNoData;
    return false;
  }
  const uint32_t prepflags = (flags & kPrepKeep) | kPrepFlags;
  // The volume's values serve a block walk whose root cannot be read; a readable root replaces
  // both.
  uint32_t blocksize = vol->indxrecsize, vcnsper = vol->rootblocksize;
  ntattr* root = nullptr;
  if (dir) {
    int32_t index;
    logerror perr;
    // The root's header is read ahead of the full root because it gives the block size. Without
    // it, only a caller that supplied the allocation can go on.
    root = _ntfs_prepare_attr_uni(*dir, kAttrIndexRoot, ntfs_sysfilenames[kSysNameI30], prepflags,
                                  owner, index, perr);
    uint8_t head[kRootHeaderBytes] = {};
    devio_request req;
    req.buffer = head;
    req.count = kRootHeaderBytes;
    req.flags = flags;
    req.owner = owner;
    if (root && ntfs_read_attr(*dir, root, req, 0) == kLeOk && req.count == kRootHeaderBytes &&
        perr == kLeOk) {
      blocksize = bytes::le32(head, kRootBlockSize);
      vcnsper = head[kRootClustersPerBlock];
    } else {
      err = kLeNoData;
      if (root) _ntfs_deprocess_attribute(root);
      root = nullptr;
      if (!alloc) return false;
    }
  }
  // Only a view is kept: the caller's characters must outlive the search.
  c.name = name;
  c.dir = dir;
  c.parent = parent;
  c.vol = vol;
  c.blockvcn = -1;
  c.flags = flags;
  c.owner = owner;
  c.blockwalk = alloc != nullptr;
  // ntfs_next_entry refuses to move unless cmp is positive. An enumeration never compares names,
  // so this 1 stays for the whole walk.
  c.cmp = 1;
  c.base = vol->mftrecsize;
  c.blocksize = blocksize;
  c.vcnsperblock = vcnsper;
  c.rootattr = root;
  // Later code divides by both values, and a block must split evenly into its VCNs: 4096 with 8
  // passes, 4096 with 3 does not.
  if (vcnsper == 0 || blocksize < kMinBlock || blocksize > kMaxBlock || blocksize % vcnsper) {
    err = kLeNoData;
    return false;
  }
  if (!c.blockwalk) {
    // Tree mode checks every block against the directory's own number.
    c.parent = dirnumber(*dir);
    if (dir) {
      int32_t index;
      logerror aerr = kLeOk;
      // A small directory may have no allocation at all. The walk then stays in the root, and any
      // entry that names a child fails in ntfs_enter_subnode.
      alloc = _ntfs_prepare_attr_uni(*dir, kAttrIndexAllocation, ntfs_sysfilenames[kSysNameI30],
                                     prepflags, owner, index, aerr);
      if (alloc && aerr) {
        _ntfs_deprocess_attribute(alloc);
        alloc = nullptr;
      }
    }
  }
  c.allocattr = alloc;
  if (alloc) {
    // No more blocks than the runs map and the volume holds: a hostile data size ends the walk.
    int64_t bytes = std::max<int64_t>(alloc->datasize, 0), mapped;
    if (vol->clustersize &&
        bytes::checked_mul(_ntrunslen(alloc), int64_t(vol->clustersize), mapped))
      bytes = std::min(bytes, std::max<int64_t>(mapped, 0));
    if (vol->volsize > 0) bytes = std::min(bytes, vol->volsize);
    // Only whole blocks count. If the attribute claims a terabyte but its runs map 16384 bytes, a
    // block size of 4096 gives 4 blocks.
    c.blockcount = int32_t(std::min<int64_t>(bytes / blocksize, INT32_MAX));
  } else {
    c.blockcount = 1;
  }

  // The read-ahead: one record; in block-walk mode whole blocks, up to the device's read size.
  uint64_t ra = c.base;
  if (c.blockwalk) {
    ra = std::max<uint64_t>(ra, blocksize);
    const uint64_t devbuf = vol->dev ? dev_readbufsize(vol->dev, 0) : 0;
    if (alloc && uint64_t(alloc->datasize) > ra && devbuf > ra)
      ra = std::min<uint64_t>(devbuf, uint64_t(alloc->datasize));
    // Rounded down to whole blocks: a 65536-byte device buffer and 20480 bytes of data give a
    // read-ahead of five 4096-byte blocks.
    ra = std::max<uint64_t>(ra / blocksize * blocksize, blocksize);
  }
  c.rasize = uint32_t(std::min<uint64_t>(ra, UINT32_MAX / 2));
  if (c.blockwalk) c.readahead.assign(c.rasize, 0);

  bool rootok = false;
  if (root) {
    uint32_t bytes = 0;
    if (ntfs_readdir_root(*dir, root, c.root, bytes, flags, owner) == kLeOk) {
      c.rootend = bytes;
      c.nodeend = bytes;
      c.entryofs = kRootNode + bytes::le32(c.root, kRootNode + kNodeFirstEntry);
      rootok = entryfits(c);
    }
  }
  if (!rootok) {
    err = kLeNoData;
    c.damaged++;
    if (!c.blockwalk) {
      ntfs_complete_search_entry(c);
      return false;
    }
    // The blocks are walked without the root.
    c.root.clear();
    // Zero offsets leave no entry that fits, so the move to the bottom below goes straight to the
    // first index block.
    c.rootend = c.nodeend = c.entryofs = 0;
  }
  refresh(c);
  c.position = c.entryofs;
  c.cmp = 1;
  // True means a position, not necessarily an entry: an empty directory succeeds standing on its
  // terminal entry, so callers look at used, and in a search at cmp.
  if (!_ntfs_entries_tobottom(c, err)) {
    ntfs_complete_search_entry(c);
    return false;
  }
  return true;
}

bool _ntfs_find_first_entry(ntfs_indexcursor& c, ntfile& dir, std::u16string_view name,
                            uint32_t flags, logerror& err, int32_t owner) {
  return _ntfs_find_first_entry_ex(c, &dir, dirnumber(dir), nullptr, nullptr, name, flags, err,
                                   owner);
}

uint32_t ntfs_cursor_firstentry(ntfs_indexcursor& c) {
  // The offset comes from the root value or from the tree block; in a block walk the current block
  // lives in the read-ahead instead, which this does not read.
  if (c.blockvcn < 0) return kRootNode + low16(bytes::le32(c.root, kRootNode + kNodeFirstEntry));
  return kIndxNode + low16(bytes::le32(c.block, kIndxNode + kNodeFirstEntry));
}

bool ntfs_cursor_setentry(ntfs_indexcursor& c, uint32_t entryofs, int32_t entryno) {
  if (c.blockvcn < 0) {
    // The end is read again from the header so that a node edited in place is seen at its new
    // length. rootend must follow too, because climbing back to the root restores nodeend from it.
    c.rootend = std::min<uint32_t>(
        kRootNode + low16(bytes::le32(c.root, kRootNode + kNodeLength)), uint32_t(c.root.size()));
    c.nodeend = c.rootend;
  } else {
    c.nodeend = std::min<uint32_t>(
        low16(bytes::le32(c.block, kIndxNode + kNodeLength)) + kIndxNode,
        std::min<uint32_t>(c.blocksize, uint32_t(c.block.size())));
  }
  c.entryofs = entryofs;
  c.entryno = entryno;
  c.position = positionof(c);
  refresh(c);
  return entryfits(c);
}

// True at the terminal entry and also where no entry fits, so a broken node ends like a finished
// one.
bool ntfs_search_blockcompleted(ntfs_indexcursor& c) { return !(c.used && entryfits(c)); }

logerror ntfs_enter_subnode(ntfs_indexcursor& c) {
  // In a block walk there is no descent: the next block in VCN order takes the place of the child.
  if (c.blockwalk) return nextblock(c);
  if (!c.allocattr || !c.dir || !entryfits(c) || !ntfs_entry_has_subnodes(c.entry()))
    return kLeNoData;
  std::span<const uint8_t> e = c.entry();
  const uint32_t len = bytes::le16(e, kEntryLength);
  if (len < kMinChildEntry) return kLeNoData;
  // The child's VCN fills the last 8 bytes of the entry: in a 96-byte entry it starts at offset
  // 88. Only its low half is read, and a value above INT32_MAX turns negative and is refused
  // below.
  const int32_t child = int32_t(bytes::le32(e, len - 8));
  // A child that is the current block or one of its ancestors would never end the walk.
  if (child < 0 || child == c.blockvcn) return kLeNoData;
  for (const ntfs_indexframe& f : c.stack)
    if (f.blockvcn == child) return kLeNoData;
  if (c.stack.size() >= kMaxDepth || c.entered.contains(child)) return kLeNoData;
  // The child is read into a separate buffer, so a failure leaves the cursor on the parent's entry
  // with its node untouched.
  std::vector<uint8_t> buf(c.blocksize, 0);
  if (logerror r = _ntfs_readdir_record(*c.dir, c.allocattr, child, c.vcnsperblock, c.blocksize,
                                        buf, c.flags, c.owner))
    return r;
  uint32_t first, end;
  if (!blockarea(buf, c.blocksize, first, end)) return kLeNoData;
  ntfs_indexframe f;
  f.blockvcn = c.blockvcn;
  f.entryofs = c.entryofs;
  f.entryno = c.entryno;
  // The parent's bytes move into the frame and come back on exit without another read. The root
  // needs no copy because it stays in its own buffer.
  if (c.blockvcn >= 0) f.node = std::move(c.block);
  c.stack.push_back(std::move(f));
  c.entered.insert(child);
  c.block = std::move(buf);
  standon(c, child, first, end);
  return kLeOk;
}

// Climbs one level, or to the root with all set. At the root it does nothing and still succeeds.
// The entered set is kept, so a child that was left cannot be entered again in the same walk.
logerror ntfs_exit_subnode_ex(ntfs_indexcursor& c, bool all) {
  while (!c.stack.empty()) {
    ntfs_indexframe f = std::move(c.stack.back());
    c.stack.pop_back();
    c.blockvcn = f.blockvcn;
    c.entryofs = f.entryofs;
    c.entryno = f.entryno;
    if (c.blockvcn < 0) {
      c.block.clear();
      c.nodeend = c.rootend;
    } else {
      c.block = std::move(f.node);
      c.nodeend = std::min<uint32_t>(
          low16(bytes::le32(c.block, kIndxNode + kNodeLength)) + kIndxNode, c.blocksize);
    }
    c.position = positionof(c);
    refresh(c);
    if (!all) break;
  }
  return kLeOk;
}

void ntfs_exit_subnode(ntfs_indexcursor& c, logerror& err) { err = ntfs_exit_subnode_ex(c, false); }

logerror ntfs_subnodes_totop(ntfs_indexcursor& c) {
  if (c.blockwalk) return kLeNoData;
  ntfs_exit_subnode_ex(c, true);
  c.entered.clear();  // a new walk from the root
  c.entryofs = kRootNode + bytes::le32(c.root, kRootNode + kNodeFirstEntry);
  c.entryno = 0;
  c.position = c.entryofs;
  refresh(c);
  return kLeOk;
}

bool _ntfs_entries_tobottom(ntfs_indexcursor& c, logerror& err) {
  err = kLeOk;
  if (c.name.empty()) {
    if (!c.blockwalk) {
      // A child holds the names that sort before its entry, so ordered enumeration goes down to
      // the leftmost leaf first. A terminal entry with a child is followed in the same way.
      while (entryfits(c) && ntfs_entry_has_subnodes(c.entry())) {
        if (logerror e = ntfs_enter_subnode(c)) {
          if (e != kLeAborted) c.damaged++;
          err = e;
          return false;
        }
      }
      return true;
    }
    // Block walk: the next block that holds a usable entry; damaged blocks are passed over.
    while (ntfs_search_blockcompleted(c)) {
      // The walk ends at the last block: with 10 blocks of 4 VCNs each that is VCN 36. The error
      // of the last block passed over during this call stays in err, so a plain end can carry one
      // too.
      if (!c.allocattr || c.blockcount <= 0 ||
          (c.blockvcn >= 0 &&
           int64_t(c.blockvcn) >= int64_t(c.blockcount - 1) * c.vcnsperblock))
        return false;
      if (logerror e = ntfs_enter_subnode(c)) err = e;
    }
    // Errors of blocks passed over do not matter once a usable entry is found; damaged still
    // counts the ones that could not be read.
    err = kLeOk;
    return true;
  }
  for (;;) {
    // True is returned for a match (0), for a smaller entry that ntfs_next_entry must step past
    // (1), and for a name that is absent (-1); only cmp tells them apart.
    c.cmp = compareentry(c);
    if (c.cmp >= 0) return true;
    if (!entryfits(c) || !ntfs_entry_has_subnodes(c.entry())) return true;  // not here
    if (logerror e = ntfs_enter_subnode(c)) {
      err = e;
      return false;
    }
  }
}

bool ntfs_next_entry(ntfs_indexcursor& c, logerror& err) {
  err = kLeOk;
  // A search that has matched, or has shown the name to be absent, has nowhere further to go.
  if (c.cmp <= 0) return false;
  if (!c.used) {
    if (c.blockwalk) return _ntfs_entries_tobottom(c, err);
    // At the root's terminal entry an enumeration is over. A search never climbs, since the name
    // could only have been in the child it went into.
    if (c.stack.empty() || !c.name.empty()) return false;
    // The parent's entry follows its left subtree.
    ntfs_exit_subnode(c, err);
    c.levels++;
    return true;
  }
  // used is set only for an entry that fits, so len is at least 16 and the cursor always advances.
  const uint32_t len = bytes::le16(c.entry(), kEntryLength);
  c.entryofs += len;
  c.position += len;
  c.entryno++;
  if (!entryfits(c)) {
    err = kLeNoData;
    if (!c.blockwalk) return false;
    // The rest of the block cannot be followed past a broken entry, so the walk goes on with the
    // next block.
    c.entryofs = c.nodeend;  // the node is taken as finished
    c.used = 0;
    return _ntfs_entries_tobottom(c, err);
  }
  refresh(c);
  // The new entry may have a child whose names come first, so the cursor goes down before it
  // reports.
  return _ntfs_entries_tobottom(c, err);
}

bool _ntfs_find_next_entry(ntfs_indexcursor& c, logerror& err) { return ntfs_next_entry(c, err); }

bool ntfs_complete_search_entry(ntfs_indexcursor& c) {
  if (!c.blockwalk) ntfs_exit_subnode_ex(c, true);
  c.stack.clear();
  c.entered.clear();
  c.block.clear();
  c.block.shrink_to_fit();
  c.readahead.clear();
  c.readahead.shrink_to_fit();
  c.root.clear();
  c.root.shrink_to_fit();
  // With its buffers gone the cursor has no entry, and a new walk has to begin with a find-first
  // call. Completing it twice does no harm.
  c.used = 0;
  return true;
}

int64_t search_freebits(std::span<const uint8_t> bits, int64_t& pos, int64_t& length,
                        int64_t wanted) {
  length = 0;
  const size_t n = bits.size();
  if (pos < 0) pos = 0;
  size_t b = size_t(pos / 8);
  int bit = int(pos % 8);
  // Set bits inside the first byte, then whole bytes of set bits.
  while (b < n) {
    while (bit < 8 && ((bits[b] >> bit) & 1)) bit++;
    if (bit < 8) break;
    b++;
    bit = 0;
    while (b < n && bits[b] == 0xFF) b++;
  }
  if (b >= n) {
    pos = int64_t(n) * 8;
    return -1;
  }
  // For bytes FF F3 the scan passes the first byte and two set bits of the second: pos becomes 10,
  // length 2, and the answer is byte 1.
  pos = int64_t(b) * 8 + bit;
  int64_t run = 0;
  while (bit < 8 && !((bits[b] >> bit) & 1)) {
    run++;
    bit++;
  }
  // A run that ends inside its first byte is returned as it is, even when it is longer than
  // wanted.
  if (bit < 8) {
    length = run;
    return int64_t(b);
  }
  b++;
  // Whole zero bytes are added only until the wanted length is reached. Three zero bytes with 10
  // wanted stop at a run of 16, which is cut to 10 below.
  while (b < n && bits[b] == 0 && run < wanted) {
    run += 8;
    b++;
  }
  if (run < wanted && b < n) {
    int k = 0;
    while (k < 8 && !((bits[b] >> k) & 1)) k++;
    run += k;
  }
  if (run >= wanted) {
    length = wanted;
    return -1;
  }
  length = run;
  return b < n ? int64_t(b) : -1;
}

logerror ntfs_search_bits(ntfile& bitmap, int64_t& start, int64_t& length, uint32_t flags) {
  const int64_t given = start, wanted = length;
  // The outputs are cleared at once, so an early return leaves -1 and 0; the caller's request
  // lives on in given and wanted.
  start = -1;
  length = 0;
  tntfs_volume* vol = bitmap.volume;
  device* dev = bitmap.dev ? bitmap.dev : vol ? vol->dev : nullptr;
  if (wanted <= 0) return kLeNoFreeSpace;
  int32_t index;
  logerror err = kLeOk;
  ntattr* data = _ntfs_prepare_attr_uni(bitmap, kAttrData, {}, 0, 0, index, err);
  if (!data) return err ? err : kLeNoAttribute;
  const int64_t bytesize = data->datasize;
  // Chunks of the device's read length, no larger than the bitmap: the buffer is filled anew
  // for every search, and a small volume's bitmap is a few KiB.
  const size_t bufsize = size_t(std::clamp<uint64_t>(
      std::min<uint64_t>(dev ? dev_readbufsize(dev, 0) : 0, uint64_t(std::max<int64_t>(bytesize, 0))),
      512, 64u << 20));
  std::vector<uint8_t> buf;
  try {
    buf.resize(bufsize);
  } catch (const std::bad_alloc&) {
    return kLeNoMemory;
  }
  // Without a known cluster count, each bit of the bitmap stands for a cluster.
  const int64_t clusters = vol && vol->clustercount > 0 ? vol->clustercount : bytesize * 8;
  const int64_t zs = vol ? vol->mftzonestart : 0, ze = vol ? vol->mftzoneend : 0;
  const bool fromgiven = flags & (kBitsAtStart | kBitsFromStart);
  const int64_t first = fromgiven ? std::max<int64_t>(given, 0) : 0;

  int64_t beststart = -1, bestlen = 0;
  int64_t runstart = -1, runlen = 0;  // the run that reached the end of the last chunk
  for (int64_t chunkbyte = first / 8; chunkbyte < bytesize;) {
    const int64_t chunk = std::min<int64_t>(int64_t(bufsize), bytesize - chunkbyte);
    const int64_t firstbit = chunkbyte * 8, endbit = (chunkbyte + chunk) * 8;
    if (!fromgiven && ze > zs && firstbit >= zs && endbit <= ze) {
      chunkbyte += chunk;  // wholly inside the MFT zone
      // A run cannot continue across a chunk that was skipped, so the carried one is dropped.
      runstart = -1;
      continue;
    }
    devio_request req;
    req.buffer = buf.data();
    req.count = uint32_t(chunk);
    if (logerror r = ntfs_read_attr(bitmap, data, req, chunkbyte)) return r;
    if (req.count == 0) break;
    const int64_t got = req.count;
    // The MFT zone and the bits past the volume's last cluster count as used.
    for (int64_t bit = std::max(firstbit, zs); bit < std::min(firstbit + got * 8, ze); bit++)
      buf[size_t((bit - firstbit) / 8)] |= uint8_t(1u << ((bit - firstbit) % 8));
    for (int64_t bit = std::max(firstbit, clusters); bit < firstbit + got * 8; bit++)
      buf[size_t((bit - firstbit) / 8)] |= uint8_t(1u << ((bit - firstbit) % 8));
    std::span<const uint8_t> bits(buf.data(), size_t(got));

    // Scanning begins at the byte that holds the first cluster: for cluster 21 the chunk starts at
    // byte 2, firstbit is 16 and pos is 5.
    int64_t pos = (chunkbyte == first / 8) ? first - firstbit : 0;
    if ((flags & kBitsAtStart) && chunkbyte == first / 8 &&
        ((bits[size_t(pos / 8)] >> (pos % 8)) & 1))
      return kLeNoFreeSpace;  // the given cluster is in use
    for (;;) {
      int64_t at = pos, len;
      // A run that reached the end of the last chunk goes on when this chunk begins free; only
      // then is the search asked for the rest of the wanted length.
      const bool continues = runstart >= 0 && pos == 0 && !(bits[0] & 1);
      // If 100 are wanted and the last chunk ended with 40 free, only 60 are asked for here; the
      // two parts are then joined into one run that starts at runstart.
      const int64_t need = continues ? wanted - runlen : wanted;
      const int64_t stopped = search_freebits(bits, at, len, need);
      if (len == 0) {
        runstart = -1;
        break;
      }
      int64_t s = firstbit + at, l = len;
      if (continues && at == 0) {
        s = runstart;
        l += runlen;
      }
      if ((flags & kBitsAtStart) && s != given) {
        runstart = -1;
        chunkbyte = bytesize;  // only a run at the given cluster counts
        break;
      }
      // The strict comparison keeps the earliest of equally long runs.
      if (l > bestlen) {
        beststart = s;
        bestlen = l;
      }
      if (l >= wanted) {
        start = s;
        length = wanted;
        return kLeOk;
      }
      pos = at + len;
      const bool atend = firstbit + pos >= endbit || stopped < 0;
      // Only a run that touches the chunk's end can go on in the next chunk; any other is closed
      // here.
      runstart = atend && firstbit + pos >= endbit ? s : -1;
      runlen = l;
      if (atend) break;
    }
    if (chunkbyte >= bytesize) break;
    chunkbyte += chunk;
  }
  // Without an exact-length demand a shorter run is a success, so callers must check length. When
  // the flags refuse it, start and length still describe the best run found.
  if (bestlen == 0) return kLeNoFreeSpace;
  start = beststart;
  length = bestlen;
  if (((flags & kBitsAtStart) && start != given) || ((flags & kBitsExact) && length != wanted))
    return kLeNoFreeSpace;
  return kLeOk;
}

}  // namespace vorn
