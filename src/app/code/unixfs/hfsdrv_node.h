// HFS+ B-tree nodes: recognising a buffer as a node (and its node size), searching one node and
// a whole tree for an extents or catalog key, and stepping from record to record across the
// leaf chain. Every node is hostile: record offsets, key lengths and child and sibling links are
// checked before use, and every walk over sibling links has a node budget.
//
// Errors are `logerror` codes in an out-parameter: 32773 for a structural fault, 32787 when a
// read was aborted, else the status of a failed read. A routine keeps the first error it meets
// and goes on where it can.
#pragma once

#include <cstdint>
#include <span>

#include "foundation/bytes.h"
#include "unixfs/hfsdrv_disk.h"
#include "volumes/logerror.h"
#include "volumes/runs.h"
#include "volumes/runsio.h"

namespace vorn {

// hfs_detectnode results.
constexpr int kHfsNotNode = -1, kHfsMapNode = 0, kHfsHeaderNode = 1, kHfsIndexNode = 2,
              kHfsLeafNode = 3;

// An extents-overflow search key in host order.
struct hfs_extkey {
  uint8_t forktype = 0;
  uint32_t fileid = 0;
  uint32_t startblock = 0;
};

// Classifies a buffer (see the constants above). nodesize in and out: 0 unknown; a header node
// sets it from its header record; index and leaf nodes keep a given size the buffer confirms,
// else look for one.
int hfs_detectnode(std::span<const uint8_t> buf, uint32_t& nodesize);

// Reads node number `node` of a tree file (nodesize bytes at node x nodesize of the file).
logerror hfs_readnode(clust_io& io, const runs& r, uint32_t node, uint8_t* buf, uint32_t nodesize,
                      uint32_t ioflags, int32_t owner);

// The offset of record i (0 when its offset-table slot does not lie after the descriptor).
uint32_t hfs_recoffset(std::span<const uint8_t> node, uint32_t i);
// The 16-bit key length of the record at off (0 when it is not inside the node).
uint32_t hfs_keylength(std::span<const uint8_t> node, uint32_t off);

// Searches one extents node for key: the offset of the exact leaf record (index its number), or
// with index -1 the offset of the last record whose key is not greater (0: none).
uint32_t hfs_node_search_extentkey(std::span<const uint8_t> node, const hfs_extkey& key,
                                   logerror& error, int32_t& index);
// Whether the catalog leaf record at off stands in a node that passes its own checks: a leaf
// descriptor (height 1, records that fit), an offset table starting at 14 and rising, each key
// of an allowed length and ending before the next record, off one of the records, and its key
// after the previous record's and before the next one's (parent ID, then name: code units for
// HFSX, ASCII case folded for HFS+ when both names are printable ASCII, else only not equal).
bool hfs_leafrecord_sound(std::span<const uint8_t> node, uint32_t off, bool binarynames);
// Searches one catalog node by parent ID: objid 0 looks for the parent's first record (its
// thread), a non-zero objid for the parent's folder or file record with that ID. Names are never
// compared. Results as for the extents search.
uint32_t hfs_node_search_catalogkey(std::span<const uint8_t> node, uint32_t parent,
                                    uint32_t objid, logerror& error, int32_t& index);

// Descends a tree from the root of its header copy: with key the extents-overflow tree, else
// the catalog tree for the first record of parent. The record's offset in node (0 when not
// found); node holds the leaf, nodenum its number, index the record's number.
uint32_t hfs_search_key(clust_io& io, const runs& r, std::span<const uint8_t> header,
                        const hfs_extkey* key, uint32_t parent, std::span<uint8_t> node,
                        uint32_t ioflags, int32_t owner, uint32_t& nodenum, int32_t& index,
                        logerror& error);
uint32_t hfs_search_fileid(clust_io& io, const runs& r, std::span<const uint8_t> header,
                           uint32_t parent, std::span<uint8_t> node, uint32_t ioflags,
                           int32_t owner, uint32_t& nodenum, int32_t& index, logerror& error);

// The nodes a walk over the leaf chain of a tree may still read: the header's total nodes, at
// most the tree file's length over the node size.
uint32_t hfs_walkbudget(std::span<const uint8_t> header, const runs& r, uint32_t blocksize,
                        uint32_t nodesize);

// A walk over the records of one parent or one fork across the leaf chain of a tree: the tree
// file, one node buffer and where the walk stands in it.
struct hfs_nodewalk {
  clust_io* io = nullptr;
  const runs* r = nullptr;
  std::span<uint8_t> node;  // the node buffer (its size is the node size)
  uint32_t ioflags = 0;
  int32_t owner = 0;
  uint32_t totalnodes = 0;  // from the header: no link at or past it is followed
  uint32_t budget = 0;      // nodes the walk may still read (hfs_walkbudget)
  uint32_t nodenum = 0;     // the node in the buffer; 0 once the leaf chain ended
  uint32_t lastnode = 0;    // the last node read
  int32_t index = -1;       // the current record in the buffer
  logerror error = kLeOk;
  // Cycle detection over the nodes visited (Brent): a node met again ends the walk.
  uint32_t mark = 0, marksteps = 0, markpower = 1;
};

// Advances from the current record to the next record of the same parent (catalog, key nil)
// or of the same file and fork (extents), reading the following leaves; its offset, 0 at the
// end. A walk that needs more nodes than its budget ends with 32773.
uint32_t hfs_node_nextkey(hfs_nodewalk& w, const hfs_extkey* key, uint32_t parent);

// Visits the records of a leaf node as the scan and the reconstruction read leaves, without the
// node's links: offset-table slots from the end, at most the node's record count and while the
// slot lies beyond lastslot; a record is used when its key length is minkey to maxkey, its key
// and `extra` bytes after it end at or before its slot, and it starts at or after the end of the
// previous used key. f(record offset, slot position) for each used record.
template <class F>
void hfs_leafrecords(std::span<const uint8_t> node, uint32_t lastslot, uint32_t minkey,
                     uint32_t maxkey, uint32_t extra, F f) {
  const size_t size = node.size();
  if (size < kHfsNdSize + 2 || bytes::be16(node, size - 2) != kHfsNdSize) return;
  const uint32_t count = bytes::be16(node, kHfsNdNumRecords);
  size_t prevend = kHfsNdSize;
  size_t slot = size - 2;
  for (uint32_t i = 0; i < count && slot > lastslot; i++, slot -= 2) {
    const uint32_t off = bytes::be16(node, slot);
    const uint32_t keylen = off + 2 <= slot ? bytes::be16(node, off) : 0;
    if (keylen < minkey || keylen > maxkey || off + 2 + keylen + extra > slot || off < prevend)
      continue;
    prevend = off + 2 + keylen;
    f(off, uint32_t(slot));
  }
}

}  // namespace vorn
