// HFS+ nodes: a node buffer and a node size from the input through node classification and
// both node searches, and the leaf-chain walk over the buffer alone.
//   bytes 0-1: the node size given to hfs_detectnode (0: unknown)
//   bytes 2-13: an extents search key (fork type, file ID, start block) and a catalog parent
//   the rest: the node (at most 64 KiB)
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"
#include "unixfs/hfsdrv_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn;
  if (size < 14) return 0;
  const std::span<const uint8_t> in(data, size);
  uint32_t nodesize = bytes::be16(in, 0);
  hfs_extkey key;
  key.forktype = in[2];
  key.fileid = bytes::be32(in, 3);
  key.startblock = bytes::be32(in, 7);
  const uint32_t parent = bytes::be16(in, 11);
  std::vector<uint8_t> node(in.begin() + 14, in.begin() + 14 + std::min<size_t>(size - 14, 65536));
  const int kind = hfs_detectnode(node, nodesize);
  if (kind < -1 || kind > 3) __builtin_trap();
  logerror err = kLeOk;
  int32_t index = 0;
  uint32_t off = hfs_node_search_extentkey(node, key, err, index);
  if (off >= node.size() && off != 0) __builtin_trap();
  off = hfs_node_search_catalogkey(node, parent, key.fileid, err, index);
  if (off >= node.size() && off != 0) __builtin_trap();
  off = hfs_node_search_catalogkey(node, parent, 0, err, index);
  // The walk within the buffer: no tree file, so it ends at the node's end.
  hfs_nodewalk w;
  w.node = node;
  w.index = index;
  w.totalnodes = 16;
  w.budget = 4;
  int steps = 0;
  while (hfs_node_nextkey(w, &key, 0) != 0 && ++steps < 70000) key.startblock = 0;
  w.index = -1;
  steps = 0;
  while (hfs_node_nextkey(w, nullptr, parent) != 0 && ++steps < 70000) {
  }
  return 0;
}
