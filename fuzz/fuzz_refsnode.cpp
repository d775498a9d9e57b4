// One ReFS page from the input (at most 64 KiB): its classification, the node made from it, every
// row and its value decoders, the nodes embedded in the rows and in their rows, the container
// band description of each row, and the checkpoint readers.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "unixfs/refsdrv_node.h"
#include "unixfs/refsdrv_values.h"

namespace {

using namespace vorn;

// Every decoder gets the row whatever its kind, so each one also meets rows meant for the others.
// Most results are dropped; the calls themselves are the test.
void decoders(bool v3, const refs_node& node, int32_t i) {
  const refs_row r = refs_node_getentry(node, i);
  if (!r) return;
  // The sum is made in 64 bits so that a large offset cannot wrap and pass the test.
  if (r.offset + uint64_t(r.bytes.size()) > node.held().size()) __builtin_trap();
  int64_t id = 0;
  refs_value_isdirselfentry(r);
  refs_value_isfileentry(r);
  refs_value_isdirentry(v3, r, id);
  refs_value_isfnameindex(r);
  refs_value_headertype(r);
  refs_value_noheaderdata(r);
  refs_direntry_dirstdinfo(r);
  for (bool longform : {false, true}) {
    const std::span<const uint8_t> info = refs_dirfullentry_stdinfo(v3, r, longform);
    // The two size readers are called only when at least 96 bytes of information are present.
    if (!info.empty() && info.size() >= 96) {
      refs_stdinfo_filesize(v3, info);
      refs_stdinfo_secondsize(v3, info);
    }
  }
  const std::span<const uint8_t> self = refs_value_getdirselfinfo(v3, r);
  if (!self.empty()) {
    int64_t parent;
    std::u16string name;
    if (refs_dirselfinfo_getname(v3, self, parent, name) > 255) __builtin_trap();
  }
  int32_t count;
  refs_value_getdatainfo(v3, r, count);
  int64_t location = 0, second = 0;
  refs_eheader_fsize(v3, r, refs_dirfullentry_stdinfo(v3, r, true), &location, &second);
  refs_nodeentry_subnodepage(r);
  uint8_t shift;
  int64_t cluster, band;
  refs_cbandnodeentry_info(node, i, shift, cluster, band);
  int64_t child;
  refs_node_getdirselfinfo(v3, r.value(), child);
}

// Depth is 1 for the page itself, 2 for nodes embedded in its rows and 3 for nodes in theirs. A
// node found while at depth 3 traps, which also bounds the recursion.
void rows(bool v3, const refs_node& node, int depth) {
  for (int32_t i = 0; i < node.keycount && i < 4096; i++) {
    decoders(v3, node, i);
    logerror e = kLeOk;
    refs_nodeptr inner = refs_entry_to_node(node, i, e);
    if (!inner) continue;
    if (depth >= 3) __builtin_trap();  // a third level of embedding is refused
    bool real;
    int64_t child;
    int32_t count;
    refs_dirfileentry_getpage(*inner, real);
    refs_getdatainfo(v3, *inner, real, nullptr, child, count);
    refs_node_seqnum(*inner);
    refs_node_pagerecofs(*inner);
    rows(v3, *inner, depth + 1);
  }
  int32_t index;
  // Offsets in steps of 97 fall at varying alignments, inside rows as well as at their edges;
  // 16384 held bytes give 169 probes.
  for (uint32_t at = 0; at < node.held().size(); at += 97) refs_node_getentrybyofs(node, at, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::vector<uint8_t> page(data, data + size);
  // Shorter input is padded with zeros to a full page: 16384 bytes stay a small page, while 16385
  // make a 65536-byte one.
  const uint32_t pagesize = size > 16384 ? 65536 : 16384;
  page.resize(pagesize, 0);

  refs_nodeinfo info;
  int32_t childcount = 0;
  std::vector<int64_t> children(kRefsMaxChildPages);
  refs_processnodepageex(info, page, childcount, children.data());
  if (childcount < 0 || childcount > kRefsMaxChildPages) __builtin_trap();
  uint8_t flags = 0;
  chkp_check(page, flags);
  for (bool v3 : {false, true}) {
    logerror e = kLeOk;
    for (uint32_t n = 0; n < 16; n++) chkp_reference(page, v3, n, e);
  }

  // The same bytes are parsed under three unit sizes, each time into a new node, so nothing
  // carries over from the previous parse.
  for (uint32_t unit : {4096u, 16384u, 65536u}) {
    refs_node node;
    node.bytes = page;
    int32_t split = 0;
    refs_processnodepage(pagesize, unit, node, split, 0, 1);
    // This check comes before the rows are walked, as their bounds rest on the node's size.
    if (node.size > node.bytes.size()) __builtin_trap();
    if (node.keycount > 0) rows(node.v3, node, 1);
    refs_node_seqnum(node);
    refs_nodeptr copy = refs_nodecopy(node);
  }
  return 0;
}
