// HFS+ B-tree nodes: classification, node and tree searches, the walk along the leaf chain.
#include "unixfs/hfsdrv_node.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "foundation/bytes.h"
#include "unixfs/hfsdrv_disk.h"

namespace vorn {
namespace {

using bytes::be16;
using bytes::be32;

// The kind byte is read as signed, so a stored 0xFF becomes -1 and compares equal to kHfsNodeLeaf.
int8_t kindof(std::span<const uint8_t> n) { return int8_t(bytes::u8(n, kHfsNdKind)); }
uint32_t heightof(std::span<const uint8_t> n) { return bytes::u8(n, kHfsNdHeight); }
uint32_t countof(std::span<const uint8_t> n) { return be16(n, kHfsNdNumRecords); }

// The offset table grows backwards from the node's end, so its last word is the offset of record
// 0, which must be 14. For a node of 4,096 bytes that is the word at 4,094.
bool lastword14(std::span<const uint8_t> buf, uint32_t size) {
  return size >= 2 && size <= buf.size() && be16(buf, size - 2) == kHfsNdSize;
}

// Settles the node size of a leaf or index node: a given size within the buffer is kept only
// when its last word is 14 (one larger than the buffer untested); else the first candidate that
// fits the buffer and ends in 14.
bool settle(std::span<const uint8_t> buf, uint32_t& nodesize) {
  if (nodesize != 0) {
    if (nodesize > buf.size() || lastword14(buf, nodesize)) return true;
    // This overwrites the caller's variable: when no candidate fits either, the caller gets 0 back
    // and not the size it passed in.
    nodesize = 0;
  }
  // Only 4,096, 8,192, 16,384 and 32,768 are tried. A node of 512 to 2,048 bytes therefore settles
  // only when the caller passes its size.
  for (uint32_t size = 4096; size <= kHfsMaxNodeSize && size <= buf.size(); size *= 2) {
    if (lastword14(buf, size)) {
      nodesize = size;
      return true;
    }
  }
  return false;
}

// Keeps the first error of a run, so later faults that follow from it do not hide it. An abort is
// assigned directly instead, because it must replace whatever was noted before.
void seterror(logerror& error, logerror code) {
  if (error == kLeOk) error = code;
}

// The position of record i's offset-table slot; false when it would not lie after the
// descriptor.
bool slotof(size_t nodesize, uint32_t i, size_t& slot) {
  // Slots are two bytes each, counted from the end: in a 4,096-byte node record 0 has its slot at
  // 4,094 and record 2 at 4,090.
  const size_t back = 2 * (size_t(i) + 1);
  if (nodesize < kHfsNdSize + back) return false;
  slot = nodesize - back;
  return true;
}

// The faults are kept apart because callers react differently. After notfirst the searches return
// 0, while other faults end them with the last good record. The leaf walk gives up the node on
// noslot and skips the record on the other two.
enum class recstate { ok, noslot, notfirst, bad };

// Record i's key: its offset and length, checked against the offset table (the record's slot
// after the descriptor, record 0 at 14, the key whole before the slot and after the end of the
// previous record's key) and the key lengths allowed.
recstate recordkey(std::span<const uint8_t> node, uint32_t i, size_t prevend, uint32_t minkey,
                   uint32_t maxkey, uint32_t& off, uint32_t& keylen) {
  size_t slot;
  if (!slotof(node.size(), i, slot)) return recstate::noslot;
  off = be16(node, slot);
  if (i == 0 && off != kHfsNdSize) return recstate::notfirst;
  // A length word that would run into the slot counts as length 0, which is below both minimums in
  // use (6 and 10) and so ends as bad.
  keylen = off + 2 <= slot ? be16(node, off) : 0;
  // Example: an extent key at 14 with length 10 ends at 26, so the next record must start at 26 or
  // later. Only the key is measured here; the data behind it is left to the caller.
  if (off < kHfsNdSize || off < prevend || keylen < minkey || keylen > maxkey ||
      off + 2 + keylen > slot)
    return recstate::bad;
  return recstate::ok;
}

using extorder = std::tuple<uint32_t, uint8_t, uint32_t>;  // file ID, fork type, start block

// The tuple puts the file ID before the fork type, although the fork type comes first in the
// stored key. The comparisons in the extent search rely on this order.
extorder extkeyat(std::span<const uint8_t> node, size_t off) {
  return {be32(node, off + kHfsEkFileId), bytes::u8(node, off + kHfsEkForkType),
          be32(node, off + kHfsEkStartBlock)};
}

}  // namespace

// Classifies a buffer from its descriptor and first record, with nodesize going in and out. A
// header node supplies the size from its own field, leaf and index nodes settle it from the last
// word, and map and free nodes are accepted only when the caller already knows it. Leaf and index
// nodes are tested against the catalog key form.
int hfs_detectnode(std::span<const uint8_t> buf, uint32_t& nodesize) {
  const int8_t kind = kindof(buf);
  const uint32_t height = heightof(buf), count = countof(buf);
  const uint32_t reserved = be16(buf, kHfsNdReserved);
  if (buf.size() >= kHfsNdSize) {
    if (kind == kHfsNodeHeader) {
      const uint32_t size = be16(buf, kHfsBthNodeSize);
      const uint8_t cmp = bytes::u8(buf, kHfsBthCompareType);
      if (height != 0 || reserved != 0 || be32(buf, kHfsNdBLink) != 0 ||
          (count != 2 && count != 3) ||
          (cmp != kHfsCompareFold && cmp != kHfsCompareBinary && cmp != 0) ||
          !bytes::ispow2(size) || size < kHfsMinNodeSize || be32(buf, kHfsBthTotalNodes) == 0 ||
          be32(buf, kHfsBthFirstLeaf) == 0 || be32(buf, kHfsBthRoot) == 0)
        return kHfsNotNode;
      // The last word can only be tested when the whole node is in the buffer. A larger node is
      // accepted on its header fields alone.
      if (size <= buf.size() && !lastword14(buf, size)) return kHfsNotNode;
      nodesize = size;
      return kHfsHeaderNode;
    }
    const uint32_t keylen = be16(buf, kHfsNdSize);
    const uint32_t namecount = be16(buf, kHfsNdSize + kHfsCkNameLength);
    const bool keyok = keylen >= kHfsCatKeyMin && keylen <= kHfsCatKeyMax;
    if (kind == kHfsNodeLeaf) {
      if (height != 1 || count == 0 || count > kHfsMaxLeafRecords || reserved != 0 || !keyok)
        return kHfsNotNode;
      // The record's data follows the length word and the key. A five-character name gives key
      // length 2 x 5 + 6 = 16, so the data starts at 14 + 2 + 16 = 32.
      const size_t data = kHfsNdSize + 2 + keylen;
      const int16_t type = int16_t(be16(buf, data + kHfsCrType));
      if (keylen == kHfsCatKeyMin) {
        // A thread: empty key name, a thread record naming its parent and a non-empty name.
        if (namecount != 0 || (type != kHfsFolderThread && type != kHfsFileThread) ||
            be16(buf, data + 2) != 0 || be32(buf, data + kHfsThParentId) == 0 ||
            be16(buf, data + kHfsThName) == 0)
          return kHfsNotNode;
      } else if (keylen != 2 * namecount + kHfsCatKeyMin ||
                 (type != kHfsFolderRecord && type != kHfsFileRecord)) {
        return kHfsNotNode;
      }
      return settle(buf, nodesize) ? kHfsLeafNode : kHfsNotNode;
    }
    // An all-zero node also has kind 0, the index kind. Requiring a record count lets it fall
    // through to the free-node test below.
    if (kind == kHfsNodeIndex && count != 0) {
      if (height <= 1 || count > kHfsMaxIndexRecords || reserved != 0 || !keyok ||
          keylen != 2 * namecount + kHfsCatKeyMin)
        return kHfsNotNode;
      return settle(buf, nodesize) ? kHfsIndexNode : kHfsNotNode;
    }
    if (kind == kHfsNodeMap && nodesize != 0) {
      if (nodesize > buf.size()) return kHfsMapNode;
      return lastword14(buf, nodesize) ? kHfsMapNode : kHfsNotNode;
    }
  }
  // Anything else: a free node when all zero within a known node size.
  if (nodesize == 0) return kHfsNotNode;
  // When the node is larger than the buffer, only the part at hand is tested. A free node is
  // reported with the same result as a map node.
  const size_t n = std::min<size_t>(nodesize, buf.size());
  return std::all_of(buf.begin(), buf.begin() + ptrdiff_t(n), [](uint8_t b) { return b == 0; })
             ? kHfsMapNode
             : kHfsNotNode;
}

// Reads one node of the tree's fork into buf, which must hold nodesize bytes. The buffer is
// cleared first because callers go on to parse it after a read error, and the previous node's
// records must not show through. The position is computed in 64 bits: node 1,048,576 of 4,096
// bytes lies at 4 GiB.
logerror hfs_readnode(clust_io& io, const runs& r, uint32_t node, uint8_t* buf, uint32_t nodesize,
                      uint32_t ioflags, int32_t owner) {
  if (!buf || nodesize == 0) return kLeNoData;
  std::memset(buf, 0, nodesize);
  devio_request req;
  req.buffer = buf;
  req.count = nodesize;
  req.flags = ioflags;
  req.owner = owner;
  req.mode = kRwRead;
  return readwrite_runs(io, &r, req, int64_t(node) * nodesize);
}

uint32_t hfs_recoffset(std::span<const uint8_t> node, uint32_t i) {
  size_t slot;
  return slotof(node.size(), i, slot) ? be16(node, slot) : 0;
}

uint32_t hfs_keylength(std::span<const uint8_t> node, uint32_t off) {
  return bytes::has(node, off, 2) ? be16(node, off) : 0;
}

// Scans the records in order and returns the last one whose key is not above the wanted key, or 0
// when there is none. Only an exact match in a leaf sets index; in an index node the result is the
// record to descend through. With start blocks 0, 8 and 20 in one fork, a search for 10 returns
// the record of 8 and leaves index at -1.
uint32_t hfs_node_search_extentkey(std::span<const uint8_t> node, const hfs_extkey& key,
                                   logerror& error, int32_t& index) {
  index = -1;
  const uint32_t count = countof(node);
  const bool leaf = kindof(node) == kHfsNodeLeaf;
  const extorder want{key.fileid, key.forktype, key.startblock};
  uint32_t prev = 0;
  size_t prevend = 0;
  extorder prevkey{};
  for (uint32_t i = 0; i < count; i++) {
    uint32_t off, keylen;
    const recstate st =
        recordkey(node, i, prevend, kHfsExtKeyLength, kHfsExtKeyLength, off, keylen);
    if (st != recstate::ok) {
      seterror(error, kLeNoData);
      if (st == recstate::notfirst) return 0;
      break;
    }
    const extorder k = extkeyat(node, off);
    // Only a falling key is a fault; equal neighbours pass. The scan then stops and returns the
    // last record before the break in order.
    if (i > 0 && k < prevkey) {
      seterror(error, kLeNoData);
      break;
    }
    if (k > want) break;
    if (leaf && k == want) {
      index = int32_t(i);
      return off;
    }
    prev = off;
    prevkey = k;
    prevend = off + 2 + kHfsExtKeyLength;
  }
  return prev;
}

// Works in two ways. With objid 0 it looks for the parent's record with an empty name, the thread;
// otherwise it looks among the parent's records in a leaf for the folder or file with that ID. As
// in the extent search, index is set only on a match, and a return value without it is just the
// last record passed.
uint32_t hfs_node_search_catalogkey(std::span<const uint8_t> node, uint32_t parent,
                                    uint32_t objid, logerror& error, int32_t& index) {
  index = -1;
  const uint32_t count = countof(node);
  const bool leaf = kindof(node) == kHfsNodeLeaf;
  uint32_t prev = 0, prevparent = 0;
  size_t prevend = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t off, keylen;
    const recstate st = recordkey(node, i, prevend, kHfsCatKeyMin, kHfsCatKeyMax, off, keylen);
    if (st != recstate::ok) {
      seterror(error, kLeNoData);
      if (st == recstate::notfirst) return 0;
      break;
    }
    const uint32_t p = be32(node, off + kHfsCkParentId);
    if (i > 0 && p < prevparent) {
      seterror(error, kLeNoData);
      break;
    }
    if (p > parent) break;
    if (p == parent) {
      const bool empty = be16(node, off + kHfsCkNameLength) == 0;
      if (leaf) {
        if (objid != 0) {
          // A folder or file record of that ID; its ID field must lie before the slot.
          const size_t data = off + 2 + keylen;
          const int16_t type = int16_t(be16(node, data + kHfsCrType));
          if (data + kHfsCrId + 4 <= node.size() - 2 * (size_t(i) + 1) &&
              (type == kHfsFolderRecord || type == kHfsFileRecord) &&
              be32(node, data + kHfsCrId) == objid) {
            index = int32_t(i);
            return off;
          }
        } else if (empty || parent == kHfsRootParentId) {
          // Under the root's parent ID the first record is taken whatever its name.
          index = int32_t(i);
          return off;
        }
      }
      // The empty name sorts before any other, so a named key of this parent lies past the target.
      // With index keys (2, empty), (5, "a") and (5, "m"), a search for parent 5 must descend
      // through the first, since (5, empty) sorts before (5, "a").
      if (objid == 0 && !empty) break;
    }
    prev = off;
    prevparent = p;
    prevend = off + 2 + keylen;
  }
  return prev;
}

namespace {

// A catalog key's order against another's: parent ID, then the name. -2 when the names cannot be
// ordered here (HFS+ names beyond printable ASCII, which fold by the Unicode tables) but differ.
int catkeyorder(std::span<const uint8_t> node, uint32_t a, uint32_t b, bool binary) {
  const uint32_t pa = be32(node, a + kHfsCkParentId), pb = be32(node, b + kHfsCkParentId);
  if (pa != pb) return pa < pb ? -1 : 1;
  const uint32_t na = be16(node, a + kHfsCkNameLength), nb = be16(node, b + kHfsCkNameLength);
  bool ascii = true;
  for (uint32_t i = 0; i < std::min(na, nb); i++) {
    uint32_t ca = be16(node, a + kHfsCkName + 2 * size_t(i));
    uint32_t cb = be16(node, b + kHfsCkName + 2 * size_t(i));
    if (!binary) {
      // The flag stays false once either name has a character outside printable ASCII, so a later
      // difference yields -2 even between plain letters. With binary names it is never cleared and
      // the order is always decided.
      ascii = ascii && ca >= 0x20 && ca < 0x7F && cb >= 0x20 && cb < 0x7F;
      if (ascii) {
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
      }
    }
    if (ca != cb) return ascii ? (ca < cb ? -1 : 1) : -2;
  }
  if (na == nb) return 0;
  return ascii ? (na < nb ? -1 : 1) : -2;
}

}  // namespace

// Checks the whole offset table and all keys of a leaf, not just the record asked for. It is true
// only when off is exactly one of the table's offsets and the key order around it holds.
bool hfs_leafrecord_sound(std::span<const uint8_t> node, uint32_t off, bool binarynames) {
  const size_t size = node.size();
  const uint32_t count = countof(node);
  // The table holds count offsets and the free space's.
  if (size < kHfsNdSize || kindof(node) != kHfsNodeLeaf || heightof(node) != 1 || count == 0 ||
      count > kHfsMaxLeafRecords || kHfsNdSize + 2 * (size_t(count) + 1) > size)
    return false;
  // With 3 records in a 4,096-byte node the table has 4 slots and starts at 4,088. No key may
  // reach past that point.
  const size_t table = size - 2 * (size_t(count) + 1);
  int64_t at = -1;
  size_t end = kHfsNdSize;
  for (uint32_t i = 0; i <= count; i++) {
    const uint32_t o = be16(node, size - 2 * (size_t(i) + 1));
    if ((i == 0 && o != kHfsNdSize) || o < end || o > table) return false;
    if (i == count) break;
    const uint32_t keylen = o + 2 <= table ? be16(node, o) : 0;
    // A catalog key is its parent ID and name count and the name: nothing more, nothing less.
    if (keylen < kHfsCatKeyMin || keylen > kHfsCatKeyMax || o + 2 + size_t(keylen) > table ||
        keylen != kHfsCatKeyMin + 2 * uint32_t(be16(node, o + kHfsCkNameLength)))
      return false;
    end = o + 2 + size_t(keylen);
    if (o == off) at = i;
  }
  if (at < 0) return false;
  // Neighbours' keys: the record's must lie strictly between them.
  const auto recat = [&](uint32_t i) { return be16(node, size - 2 * (size_t(i) + 1)); };
  if (at > 0) {
    // Equal or reversed keys fail. A result of -2 passes, because it does not prove a wrong order.
    const int c = catkeyorder(node, recat(uint32_t(at - 1)), off, binarynames);
    if (c == 0 || c == 1) return false;
  }
  if (uint32_t(at) + 1 < count) {
    const int c = catkeyorder(node, off, recat(uint32_t(at + 1)), binarynames);
    if (c == 0 || c == 1) return false;
  }
  return true;
}

// Descends from the root to a leaf, using the extent key if given and the catalog parent
// otherwise. The node buffer's size is taken as the node size, and the returned offset refers to
// the node left in that buffer, whose number is in nodenum. A return of 0 means not found; error
// tells whether a fault was met on the way.
uint32_t hfs_search_key(clust_io& io, const runs& r, std::span<const uint8_t> header,
                        const hfs_extkey* key, uint32_t parent, std::span<uint8_t> node,
                        uint32_t ioflags, int32_t owner, uint32_t& nodenum, int32_t& index,
                        logerror& error) {
  index = -1;
  const uint32_t total = be32(header, kHfsBthTotalNodes);
  const uint32_t nodesize = uint32_t(node.size());
  uint32_t n = be32(header, kHfsBthRoot);
  if (n == 0) return 0;  // an empty tree
  int level = -1;
  for (;;) {
    if (n >= total) {
      seterror(error, kLeNoData);
      return 0;
    }
    const logerror st = hfs_readnode(io, r, n, node.data(), nodesize, ioflags, owner);
    if (st == kLeAborted) {
      error = kLeAborted;
      return 0;
    }
    // A read error other than an abort is noted, but the descent goes on with what the buffer
    // holds, so a found record can come with an error set.
    if (st != kLeOk) seterror(error, st);
    nodenum = n;
    const uint32_t height = heightof(node);
    const int8_t kind = kindof(node);
    // The root's height fixes the level, and each child must be exactly one lower and of the
    // matching kind. This also bounds the descent, even if child links form a loop.
    if (level < 0) {
      if (height == 0) {
        seterror(error, kLeNoData);
        return 0;
      }
      level = int(height);
    } else if (int(height) != level ||
               kind != (level > 1 ? kHfsNodeIndex : kHfsNodeLeaf)) {
      seterror(error, kLeNoData);
      return 0;
    }
    const uint32_t off = key ? hfs_node_search_extentkey(node, *key, error, index)
                             : hfs_node_search_catalogkey(node, parent, 0, error, index);
    if (level == 1 || off == 0) return index != -1 ? off : 0;
    // An index record's child number follows its key: with the record at 14 and key length 10 it
    // is at 26.
    const size_t child = size_t(off) + 2 + be16(node, off);
    if (child + 4 > nodesize) {
      seterror(error, kLeNoData);
      return 0;
    }
    n = be32(node, child);
    level--;
    index = -1;
  }
}

uint32_t hfs_search_fileid(clust_io& io, const runs& r, std::span<const uint8_t> header,
                           uint32_t parent, std::span<uint8_t> node, uint32_t ioflags,
                           int32_t owner, uint32_t& nodenum, int32_t& index, logerror& error) {
  return hfs_search_key(io, r, header, nullptr, parent, node, ioflags, owner, nodenum, index,
                        error);
}

// Limits a leaf walk to the smaller of the header's node count and the nodes that fit into the
// fork's runs. With 1,000 blocks of 4,096 bytes and 8,192-byte nodes the limit is 500, however
// many the header claims. The 128-bit product cannot overflow.
uint32_t hfs_walkbudget(std::span<const uint8_t> header, const runs& r, uint32_t blocksize,
                        uint32_t nodesize) {
  if (nodesize == 0) return 0;
  const __int128 fit = __int128(runs_len(r)) * blocksize / nodesize;
  return uint32_t(std::min<__int128>(be32(header, kHfsBthTotalNodes), fit));
}

// Steps to the next record of the same fork or parent, crossing to following leaves as needed; a
// negative index starts at the node's first record. A return of 0 with error kLeOk is the normal
// end. An offset can also come with an error set, when a faulty record or leaf was passed on the
// way, so callers need to look at both.
uint32_t hfs_node_nextkey(hfs_nodewalk& w, const hfs_extkey* key, uint32_t parent) {
  w.error = kLeOk;
  const std::span<uint8_t> node = w.node;
  const size_t nodesize = node.size();
  size_t prevend = 0;
  // The end of the current record's key is worked out again from the node, so the overlap check
  // also holds between calls.
  if (w.index >= 0) {
    size_t slot;
    if (slotof(nodesize, uint32_t(w.index), slot)) {
      const uint32_t off = be16(node, slot);
      prevend = size_t(off) + 2 + hfs_keylength(node, off);
    }
  }
  w.index = w.index < 0 ? 0 : w.index + 1;
  if (w.mark == 0) w.mark = w.nodenum;
  for (;;) {
    const uint32_t count = countof(node);
    while (uint32_t(w.index) < count) {
      uint32_t off, keylen;
      const recstate st =
          recordkey(node, uint32_t(w.index), prevend, key ? kHfsExtKeyLength : kHfsCatKeyMin,
                    key ? kHfsExtKeyLength : kHfsCatKeyMax, off, keylen);
      if (st != recstate::ok) {
        seterror(w.error, kLeNoData);
        if (st == recstate::noslot) break;  // the rest of the node is abandoned
        w.index++;  // a faulty record is skipped
        continue;
      }
      if (key) {
        const uint32_t fid = be32(node, off + kHfsEkFileId);
        const uint8_t fork = bytes::u8(node, off + kHfsEkForkType);
        if (fid == key->fileid && fork == key->forktype) {
          if (be32(node, off + kHfsEkStartBlock) >= key->startblock) return off;
          seterror(w.error, kLeNoData);
          return 0;
        }
        // A key beyond the wanted fork is the normal end of its records. One before it means the
        // leaf is out of order, which is an error.
        if (fid > key->fileid || (fid == key->fileid && fork > key->forktype)) return 0;
        seterror(w.error, kLeNoData);
        return 0;
      }
      const uint32_t p = be32(node, off + kHfsCkParentId);
      if (p == parent) return off;
      if (p < parent) seterror(w.error, kLeNoData);
      return 0;
    }
    // The next leaf: a link inside the tree, not to the node itself, within the budget.
    const uint32_t next = be32(node, kHfsNdFLink);
    if (next == 0) {
      w.nodenum = 0;
      return 0;
    }
    if (next == w.nodenum || next == w.mark || next >= w.totalnodes || w.budget == 0 || !w.io ||
        !w.r) {
      seterror(w.error, kLeNoData);
      return 0;
    }
    w.budget--;
    // The mark catches loops in the leaf chain. It moves up to the current leaf after a number of
    // steps that doubles each time, so a chain that circles meets it again, usually long before
    // the budget runs out.
    if (++w.marksteps >= w.markpower) {
      w.mark = next;
      w.markpower = w.markpower < 0x40000000u ? w.markpower * 2 : w.markpower;
      w.marksteps = 0;
    }
    const logerror st =
        hfs_readnode(*w.io, *w.r, next, node.data(), uint32_t(nodesize), w.ioflags, w.owner);
    if (st == kLeAborted) {
      w.error = kLeAborted;
      return 0;
    }
    if (st != kLeOk) seterror(w.error, st);
    const uint32_t left = w.nodenum;
    // Set before the checks, so after a failure nodenum names the leaf that failed. The new leaf
    // must link back to the one just left.
    w.nodenum = w.lastnode = next;
    if (kindof(node) != kHfsNodeLeaf || heightof(node) != 1 ||
        be32(node, kHfsNdBLink) != left) {
      seterror(w.error, kLeNoData);
      return 0;
    }
    // An empty leaf is noted as an error, but the walk continues through its forward link.
    if (countof(node) == 0) seterror(w.error, kLeNoData);
    w.index = 0;
    prevend = 0;
  }
}

}  // namespace vorn
