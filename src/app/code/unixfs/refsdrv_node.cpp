// ReFS pages, nodes and container bands.
#include "unixfs/refsdrv_node.h"

#include <algorithm>
#include <bit>
#include <new>

#include "devices/devio.h"
#include "foundation/bytes.h"
#include "unixfs/refsdrv_tree.h"

namespace vorn {

namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

// The node page size and the read length of a page.
uint32_t pagebytes(const refs_initparams& p) {
  return p.v3 ? std::max(p.unit, kRefsMinPageSize) : kRefsV1PageSize;
}

// A version 3 page number holds, from the top, a band number, bit s and s low bits. With s = 14,
// 0x4005 has bit 14 set and is a cluster number as it stands; 0x18005 has it clear and lies in
// band 3, so it needs translation. Bands 0 and 1 and all version 1 pages are physical too.
bool physical(const refs_initparams& p, int64_t page) {
  const uint32_t s = p.bandshift & 31;
  return !p.v3 || ((uint64_t(page) >> s) & 1) || (uint64_t(page) >> (s + 1)) < 2;
}

// Keeps the first error; a user abort replaces any other.
void note(logerror& error, logerror e) {
  if (e != kLeOk && (error == kLeOk || e == kLeAborted)) error = e;
}

// The smallest power of two from 16,384 up that is at least n.
uint32_t heldsize(uint64_t n) {
  uint32_t s = kRefsMinPageSize;
  while (s < n && s < kRefsMaxNodeBytes) s <<= 1;
  return s;
}

}  // namespace

// ---- Node rows ----

bool refs_getnodeentries(std::span<const uint8_t> b, uint32_t headersize, uint32_t available,
                         refs_nodelayout& out) {
  const uint64_t avail = std::min<uint64_t>({available, kRefsMaxNodeBytes, b.size()});
  if (headersize >= avail) return false;
  const uint64_t left = avail - headersize;
  const uint32_t rootsize = le32(b, headersize + refs_root::kSize);
  // left < 32 is tested before left - 32, which would wrap. With 16,384 bytes and an 80-byte
  // header, left is 16,304 and the root record must be shorter than 16,272.
  if (rootsize < refs_root::kMinSize || left < 32 || rootsize >= left - 32) return false;
  out.roottype = 0;
  if (rootsize >= refs_root::kTypedSize &&
      le16(b, headersize + refs_root::kInfoOffset) >= refs_root::kTypedSize &&
      le32(b, headersize + refs_root::kTypeA) == le32(b, headersize + refs_root::kTypeB))
    out.roottype = le32(b, headersize + refs_root::kTypeA);
  const uint64_t ih = uint64_t(headersize) + rootsize;
  if (ih + refs_ih::kMinSize > avail) return false;
  if (le32(b, size_t(ih + refs_ih::kSize)) < refs_ih::kMinSize) return false;
  const uint64_t keyindex = le32(b, size_t(ih + refs_ih::kKeyIndex));
  const uint64_t count = le32(b, size_t(ih + refs_ih::kKeyCount));
  // The key index must lie inside what is held before anything is sized by the count.
  if (count > 0 && (keyindex < refs_ih::kMinKeyIndex || ih + keyindex + 4 * count > avail))
    return false;
  out.keycount = uint32_t(count);
  out.keyindexofs = count ? uint32_t(keyindex) : 0;
  out.indexofs = uint32_t(ih);
  return true;
}

// An accepted row is a view into at, so it lasts only as long as those bytes. The offsets of key
// and value count from the row's start and both must end inside its size; an offset with length 0
// is not tested. On false the row is empty.
bool refs_node_checkentry(std::span<const uint8_t> at, uint32_t space, refs_row& row) {
  row = refs_row{};
  const uint32_t size = le32(at, refs_row_ofs::kSize);
  if (size < refs_row_ofs::kMinSize || size > space || size > at.size()) return false;
  refs_row r;
  r.keyofs = le16(at, refs_row_ofs::kKeyOfs);
  r.keylen = le16(at, refs_row_ofs::kKeyLen);
  r.flags = le16(at, refs_row_ofs::kFlags);
  r.valofs = le16(at, refs_row_ofs::kValOfs);
  r.vallen = le32(at, refs_row_ofs::kValLen);
  if (r.keylen && uint64_t(r.keyofs) + r.keylen > size) return false;
  if (r.vallen && uint64_t(r.valofs) + r.vallen > size) return false;
  r.bytes = at.first(size);
  row = r;
  return true;
}

refs_row refs_getentry(std::span<const uint8_t> b, const refs_nodelayout& l, int32_t i) {
  refs_row row;
  if (i < 0 || uint32_t(i) >= l.keycount) return row;
  const uint64_t ki = uint64_t(l.indexofs) + l.keyindexofs;
  const uint32_t slot = bytes::le32(b, size_t(ki + 4 * uint64_t(i))) & 0xFFFF;
  // Slots count from the index header and leave room for a smallest row of 16 bytes before the key
  // index: with the key index at 200, slots 32 to 184 pass. The test for less than 16 keeps the
  // subtraction from wrapping.
  if (slot < refs_row_ofs::kMinSlot || l.keyindexofs < 16 || slot > l.keyindexofs - 16) return row;
  const uint64_t at = uint64_t(l.indexofs) + slot;
  if (at >= b.size()) return row;
  if (refs_node_checkentry(b.subspan(size_t(at)), l.keyindexofs - slot, row))
    row.offset = uint32_t(at);
  return row;
}

refs_nodelayout refs_node_layout(const refs_node& node) {
  refs_nodelayout l;
  l.roottype = node.roottype;
  l.keycount = node.keycount > 0 ? uint32_t(node.keycount) : 0;
  l.keyindexofs = node.keyindexofs;
  l.indexofs = node.indexofs;
  return l;
}

refs_row refs_node_getentry(const refs_node& node, int32_t i) {
  return refs_getentry(node.held(), refs_node_layout(node), i);
}

// Searches by position, not by key: a row at 300 of 80 bytes answers for offsets 300 to 379. When
// no row covers the offset, index is -1 and the row empty.
refs_row refs_node_getentrybyofs(const refs_node& node, uint32_t offset, int32_t& index) {
  for (int32_t i = 0; i < node.keycount; i++) {
    const refs_row r = refs_node_getentry(node, i);
    if (r && offset >= r.offset && offset < r.offset + r.bytes.size()) {
      index = i;
      return r;
    }
  }
  index = -1;
  return {};
}

// Knows a child reference by the value's length and its descriptor, in a long form (40 to 48
// bytes) and a short one (16 to 24). 0 means that the row holds no child page.
int64_t refs_nodeentry_subnodepage(const refs_row& row) {
  const std::span<const uint8_t> v = row.value();
  if (v.size() >= 40 && v.size() <= 48 && le32(v, 0x20) == kRefsPageRefDescriptor &&
      le32(v, 0x24) == 8)
    return int64_t(le64(v, 0));
  if (v.size() >= 16 && v.size() <= 24 && le32(v, 0x08) == kRefsPageRefDescriptor &&
      le32(v, 0x0C) == 8)
    return int64_t(le64(v, 0));
  return 0;
}

refs_nodeptr refs_entry_to_node(const refs_node& node, int32_t i, logerror& error) {
  error = kLeOk;
  // One level of nesting inside an embedded node at the most.
  const refs_row row = node.enclosingindex == -1 ? refs_node_getentry(node, i) : refs_row{};
  const uint64_t need = row ? uint64_t(row.valofs) + row.vallen : 0;
  refs_nodelayout l;
  // The node starts at the value, but the row is parsed from its own start, so the value's offset
  // serves as header size and offsets in the new node count from the row.
  if (!row || row.bytes.size() < need ||
      !refs_getnodeentries(row.bytes, row.valofs, uint32_t(need), l) || l.keycount > 0x7FFF) {
    error = kLeNoData;
    return nullptr;
  }
  refs_nodeptr n;
  try {
    n = std::make_unique<refs_node>();
    // The row is copied, so the embedded node can outlive its parent.
    n->bytes.assign(row.bytes.begin(), row.bytes.end());
  } catch (const std::bad_alloc&) {
    error = kLeNoMemory;
    return nullptr;
  }
  n->page = node.page;
  std::copy(std::begin(node.clusters), std::end(node.clusters), n->clusters);
  n->devofs = node.devofs;
  // Offsets add up level by level: a row at 300 of a page gives (0, 300), and a row at 120 inside
  // that gives (300, 120). refs_node_pagerecofs sums the pair to 420, the place in the page.
  n->enclosingofs = node.enclosingofs + node.rowofs;
  n->rowofs = row.offset;
  // A page has rowindex -1, so its embedded nodes still carry enclosingindex -1 and may be opened
  // once more; the nodes inside those carry a real index and are refused.
  n->enclosingindex = node.rowindex;
  n->rowindex = i;
  n->size = uint32_t(row.bytes.size());
  n->v3 = node.v3;
  n->roottype = l.roottype;
  n->headersize = 0;
  n->indexofs = uint16_t(l.indexofs);
  n->keyindexofs = uint16_t(l.keyindexofs);
  n->keycount = int16_t(l.keycount);
  return n;
}

int64_t refs_node_seqnum(const refs_node& node) {
  if (node.enclosingindex != -1) return 0;
  return int64_t(le64(node.held(), node.v3 ? refs_v3hdr::kSeq : refs_v1hdr::kSeq));
}

uint32_t refs_node_pagerecofs(const refs_node& node) { return node.enclosingofs + node.rowofs; }

refs_nodeptr refs_nodecopy(const refs_node& node) {
  try {
    return std::make_unique<refs_node>(node);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void refs_nodefree(refs_nodeptr& node) { node.reset(); }

int64_t refs_node_tableid(const refs_node& node) {
  const std::span<const uint8_t> b = node.held();
  const size_t hi = node.v3 ? refs_v3hdr::kTableIdHigh : refs_v1hdr::kTableIdHigh;
  const size_t id = node.v3 ? refs_v3hdr::kTableId : refs_v1hdr::kTableId;
  return le64(b, hi) == 0 ? int64_t(le64(b, id)) : 0;
}

// ---- Container bands ----

int64_t refs_bandtable_addr(const refs_bandtable& table, logerror& error, int64_t page) {
  // Bit s is dropped without being tested, so physical pages must be sorted out first, as
  // refs_page_addr does. With s = 14, page 0x18005 lies in band 3; an entry of 10 there gives 10 *
  // 16,384 + 5 = 163,845.
  const uint32_t s = table.shift & 31;
  const uint64_t band = uint64_t(page) >> (s + 1);
  if (page >= 0 && band < 2) return page;
  if (page < 0 || band >= table.entries.size() || table.entries[size_t(band)] == 0xFFFFFFFFu) {
    note(error, kLeNoData);
    return -1;
  }
  return int64_t((uint64_t(table.entries[size_t(band)]) << s) | (uint64_t(page) & ((1ull << s) - 1)));
}

refs_btrvcbands::refs_btrvcbands() = default;
refs_btrvcbands::~refs_btrvcbands() { refs_btrvcbands_done(*this); }

// Keeps pointers, not copies: bands, root and params must outlive t. The cursor is opened by the
// first refs_page_addr that needs it, and a null root matters only when bands is null too.
void refs_btrvcbands_init(refs_btrvcbands& t, const refs_bandtable* bands, const refs_node* root,
                          const refs_initparams& params, refs_readargs args, device* dev) {
  refs_btrvcbands_done(t);
  t.bands = bands;
  t.root = root;
  t.params = &params;
  t.args = args;
  t.dev = dev;
  t.ready = false;
  t.failed = root == nullptr;
}

void refs_btrvcbands_done(refs_btrvcbands& t) {
  if (t.cursor) t.cursor->done();
  t.cursor.reset();
  t.ready = false;
}

// Tries the longer layout first and falls back to the shorter when its size is no power of two,
// its zero word is set or its cluster is negative. shift is the size's binary logarithm: a size of
// 16,384 gives 14.
int64_t refs_cbandvalue_clusterex(std::span<const uint8_t> v, uint8_t& shift) {
  auto pick = [&](size_t cl, size_t sz, size_t zero, uint32_t min) -> int64_t {
    const uint32_t size = le32(v, sz);
    if (v.size() < min || le32(v, zero) != 0 || !bytes::ispow2(size)) return -1;
    shift = uint8_t(std::countr_zero(size));
    return int64_t(le64(v, cl));
  };
  if (v.size() > refs_band::kMinValue2 - 1) {
    const int64_t c = pick(refs_band::kCluster2, refs_band::kSize2, refs_band::kZero2,
                           refs_band::kMinValue2);
    if (c >= 0) return c;
  }
  if (v.size() > refs_band::kMinValue - 1)
    return pick(refs_band::kCluster, refs_band::kSize, refs_band::kZero, refs_band::kMinValue);
  return -1;
}

bool refs_cbandnodeentry_info(const refs_node& node, int32_t i, uint8_t& shift, int64_t& cluster,
                              int64_t& band) {
  const refs_row r = refs_node_getentry(node, i);
  const std::span<const uint8_t> v = r ? r.value() : std::span<const uint8_t>{};
  if (v.size() < refs_band::kMinValue) return false;
  cluster = refs_cbandvalue_clusterex(v, shift);
  if (cluster < 0) return false;
  band = int64_t(le64(v, refs_band::kNumber));
  return true;
}

// Goes from the cheapest answer to the dearest: a physical page, or one without a translator,
// comes back unchanged; then the flat table is asked, if there is one; then the container tree is
// searched.
int64_t refs_page_addr(const refs_initparams& p, refs_btrvcbands* t, logerror& error,
                       int64_t page) {
  if (physical(p, page) || !t) return page;
  if (t->bands) return refs_bandtable_addr(*t->bands, error, page);
  if (!t->ready && !t->failed) {
    t->cursor = std::make_unique<trefs_btraverse>();
    logerror e = kLeOk;
    // The container table is addressed physically: its cursor reads with no translator.
    if (t->root && t->cursor->init(t->dev, *t->params, e, t->args, false,
                                   const_cast<refs_node*>(t->root), nullptr))
      t->ready = true;
    else
      t->failed = true;
  }
  if (t->failed) {
    note(error, kLeNoData);
    return page;
  }
  const uint32_t s = p.bandshift & 31;
  const int64_t band = int64_t(uint64_t(page) >> (s + 1));
  trefs_btraverse& c = *t->cursor;
  if (!c.seekkey(refs_key{band, 0}, true)) {
    note(error, c.error != kLeOk ? c.error : kLeNoData);
    return -1;
  }
  uint32_t len = 0;
  const std::span<const uint8_t> v = refs_btrvcbandentry_val(c, len);
  if (v.size() < refs_band::kMinValue) {
    note(error, kLeNoData);
    return -1;
  }
  int64_t cluster = -1;
  // The 64-bit read takes in the zero word after the size. The second extent is used only if its
  // size fits the volume's shift; if not, the first one is.
  if (v.size() >= refs_band::kMinValue2 && le64(v, refs_band::kSize2) == (1ull << s) &&
      le32(v, refs_band::kZero2) == 0)
    cluster = int64_t(le64(v, refs_band::kCluster2));
  else
    cluster = int64_t(le64(v, refs_band::kCluster));
  // The row holds a cluster number, not a band count as in the flat table: 163,840 for page
  // 0x18005 with s = 14 gives 163,845.
  const uint64_t low = uint64_t(page) & ((1ull << s) - 1);
  uint64_t addr;
  if (cluster < 0 || !bytes::checked_add(uint64_t(cluster), low, addr) || addr > uint64_t(INT64_MAX)) {
    note(error, kLeNoData);
    return -1;
  }
  return int64_t(addr);
}

// Cluster times unit plus volume start: 163,845 * 4,096 + 1,048,576 = 672,157,696. An overflow
// gives -1 without setting error, so callers supply their own code.
int64_t refs_page_devofs(const refs_initparams& p, refs_btrvcbands* t, logerror& error,
                         int64_t page) {
  const int64_t cluster = refs_page_addr(p, t, error, page);
  int64_t byte, at;
  if (cluster < 0 || __builtin_mul_overflow(cluster, int64_t(p.unit), &byte) ||
      __builtin_add_overflow(byte, p.volstart, &at) || at < 0)
    return -1;
  return at;
}

// ---- Pages ----

bool _refs_readpage(device* dev, const refs_initparams& p, bool skipcheck, logerror& error,
                    std::span<uint8_t> buffer, refs_readargs args, int64_t devofs, int64_t page,
                    int64_t tableid) {
  error = kLeOk;
  // false can come with error still kLeOk here, which is why callers fall back to kLeNoData.
  if (page < 0) return false;
  if (devofs == -1) {
    const uint32_t s = p.bandshift & 31;
    // Without a device offset the page is taken as physical. Outside the listed tables a version 3
    // number with bit s clear is noted as an error, yet the read goes on, as it does for a page
    // past the volume's end.
    if (p.v3 && tableid != kRefsTableSuperblock && tableid != kRefsTableCheckpoint &&
        tableid != kRefsTableBands && tableid != kRefsTableBands2 && tableid != kRefsTable34 &&
        !((uint64_t(page) >> s) & 1))
      note(error, kLeNoData);
    uint64_t end, have;
    if (p.sectors > 0 &&
        (!bytes::checked_mul(uint64_t(page) + 1, uint64_t(p.unit), end) ||
         !bytes::checked_mul(uint64_t(p.sectors), uint64_t(p.sectorsize), have) || end > have))
      note(error, kLeNoData);
    int64_t byte;
    if (__builtin_mul_overflow(page, int64_t(p.unit), &byte) ||
        __builtin_add_overflow(byte, p.volstart, &devofs))
      return false;
  }
  const size_t length =
      tableid == kRefsTableSuperblock ? std::max<uint32_t>(p.sectorsize, 512) : pagebytes(p);
  if (buffer.size() < length) return false;
  uint64_t done = 0;
  const devio_status st = _readdevi(dev, buffer.data(), length, devofs, &done, args.flags, args.owner);
  // A read fault does not end the call: the header tests below decide, so true can come with error
  // set.
  if (st != kDevOk) {
    const logerror e = drv_to_logerror(st, args.flags);
    if (error == kLeOk || e == kLeAborted) error = e;
  }
  const std::span<const uint8_t> b = buffer.first(length);
  size_t selfat = refs_v1hdr::kSelf;
  if (p.v3) {
    const char* sig = tableid == kRefsTableSuperblock   ? "SUPB"
                      : tableid == kRefsTableCheckpoint ? "CHKP"
                                                        : "MSB+";
    if (!bytes::eq(b, refs_v3hdr::kSignature, sig)) return false;
    // The checkpoint is where the volume takes its signature from: before that is known (0) a
    // checkpoint's own is not held against it.
    const bool sigknown = tableid != kRefsTableCheckpoint || p.volsig != 0;
    if (tableid != kRefsTableSuperblock && sigknown && le32(b, refs_v3hdr::kVolSig) != p.volsig)
      note(error, kLeNoData);
    selfat = refs_v3hdr::kClusters;
  }
  // The superblock carries the checkpoint's table id.
  const int64_t tid = tableid == kRefsTableSuperblock ? kRefsTableCheckpoint : tableid;
  bool ok = int64_t(le64(b, selfat)) == page;
  // skipcheck waives only the table id; the signature and the page's own number must still match.
  if (ok && !skipcheck) {
    const size_t hi = p.v3 ? refs_v3hdr::kTableIdHigh : refs_v1hdr::kTableIdHigh;
    const size_t id = p.v3 ? refs_v3hdr::kTableId : refs_v1hdr::kTableId;
    const int64_t have = le64(b, hi) == 0 ? int64_t(le64(b, id)) : 0;
    ok = have == tid;
  }
  if (!ok) {
    if (error == kLeOk) error = kLeNoData;
    return false;
  }
  return true;
}

// The result and splitindex are read together: true means that nothing more has to be read, false
// with 0 a bad node, false with an index that the pieces from there on must be read separately.
bool refs_processnodepage(uint32_t pagesize, uint32_t unitsize, refs_node& node,
                          int32_t& splitindex, int64_t devofs, int64_t page) {
  splitindex = 0;
  const std::span<const uint8_t> b = std::span<const uint8_t>(node.bytes).first(
      std::min<size_t>(pagesize, node.bytes.size()));
  node.v3 = bytes::eq(b, 0, "MSB+");
  node.headersize = node.v3 ? kRefsV3HeaderSize : kRefsV1HeaderSize;
  if (node.v3) {
    for (int j = 0; j < 4; j++) node.clusters[j] = int64_t(le64(b, refs_v3hdr::kClusters + 8 * size_t(j)));
    // Clusters 100, 101, 200, 201 give splitindex 2, as one read from 100 on brings the wrong
    // bytes for the third piece. A zero ends the list, and a piece starting beyond the page is
    // cleared.
    for (int j = 1; j < 4 && node.clusters[j] != 0; j++) {
      if (uint64_t(j) * unitsize >= pagesize) {
        node.clusters[j] = 0;
        node.error = node.error ? node.error : kLeNoData;
        break;
      }
      // A following piece continues the previous one; INT64_MAX has no follower.
      const int64_t prev = node.clusters[j - 1];
      if (prev == INT64_MAX || node.clusters[j] != prev + 1) {
        splitindex = j;
        break;
      }
    }
  }
  refs_nodelayout l;
  // The node keeps the count in 16 signed bits and the offsets in 16 unsigned ones, so larger
  // values are refused.
  if (!refs_getnodeentries(b, node.headersize, uint32_t(b.size()), l) || l.keycount > 0x7FFF ||
      l.indexofs > 0xFFFF || l.keyindexofs > 0xFFFF) {
    if (node.error == kLeOk) node.error = kLeNoData;
    splitindex = 0;
    return false;
  }
  node.roottype = l.roottype;
  node.keycount = int16_t(l.keycount);
  node.indexofs = uint16_t(l.indexofs);
  node.keyindexofs = uint16_t(l.keyindexofs);
  node.page = page;
  node.devofs = devofs;
  node.enclosingofs = node.rowofs = 0;
  node.enclosingindex = node.rowindex = -1;
  // The size covers everything up to the key index's end, rounded up: an end at 20,000 in a
  // 65,536-byte page gives 32,768.
  node.size = std::min<uint32_t>(
      heldsize(uint64_t(l.indexofs) + l.keyindexofs + 4ull * l.keycount), uint32_t(b.size()));
  return splitindex == 0 || l.keycount == 0;
}

namespace {

// Reads a page into node, then the separate pieces of a split page.
bool getnodectx(refs_node& node, device* dev, const refs_initparams& p, refs_btrvcbands* t,
                refs_readargs args, bool skipcheck, int64_t devofs, int64_t page,
                int64_t tableid) {
  logerror e = kLeOk;
  const uint32_t size = pagebytes(p);
  if (!_refs_readpage(dev, p, skipcheck, e, node.bytes, args, devofs, page, tableid)) {
    node.error = e != kLeOk ? e : kLeNoData;
    return false;
  }
  node.error = e;
  int32_t split = 0;
  if (refs_processnodepage(size, p.unit, node, split, devofs, page)) return true;
  if (split == 0) {
    if (node.error == kLeOk) node.error = kLeNoData;
    return false;
  }
  const uint32_t s = p.bandshift & 31;
  for (int32_t i = split; i < 4 && node.clusters[i] != 0;) {
    const int64_t entry = node.clusters[i];
    if (uint64_t(i + 1) * p.unit > size) {
      note(node.error, kLeNoData);
      return false;
    }
    const bool pbit = (uint64_t(page) >> s) & 1, ebit = (uint64_t(entry) >> s) & 1;
    int64_t at = -1;
    // Two physical pages, or two in the same band, are as far apart on the device as their
    // numbers, so entry 200 for page 100 lies 100 units past devofs. Any other pair needs the
    // translator.
    if ((pbit && ebit) ||
        (!pbit && !ebit && (uint64_t(page) >> (s + 1)) == (uint64_t(entry) >> (s + 1)))) {
      int64_t diff, delta;
      if (!__builtin_sub_overflow(entry, page, &diff) &&
          !__builtin_mul_overflow(diff, int64_t(p.unit), &delta) &&
          !__builtin_add_overflow(devofs, delta, &at) && at < 0)
        at = -1;
    } else {
      at = refs_page_devofs(p, t, e, entry);
    }
    if (at < 0) {
      note(node.error, e != kLeOk ? e : kLeNoData);
      return false;
    }
    // Adjoining pieces go into one read: with 100, 101, 200, 201 a single read of two units fills
    // the buffer from unit 2.
    int32_t n = 1;
    while (i + n < 4 && uint64_t(node.clusters[i + n]) == uint64_t(entry) + uint64_t(n) &&
           node.clusters[i + n] > entry && uint64_t(i + n + 1) * p.unit <= size)
      n++;
    const devio_status st = _readdevi(dev, node.bytes.data() + size_t(i) * p.unit,
                                      uint64_t(n) * p.unit, at, nullptr, args.flags, args.owner);
    // A fault here is only noted; the node is still returned, with its error set.
    if (st != kDevOk) note(node.error, drv_to_logerror(st, args.flags));
    i += n;
  }
  return true;
}

}  // namespace

refs_nodeptr refs_getnode_ex(device* dev, const refs_initparams& p, refs_btrvcbands* t,
                             logerror& error, refs_readargs args, bool skipcheck,
                             int64_t& devofs, int64_t page, int64_t tableid) {
  error = kLeOk;
  // -1 asks for translation and the offset found is handed back; any other value is read as given.
  // _refs_readpage thus gets a real offset and skips its own address tests.
  if (devofs == -1) {
    devofs = refs_page_devofs(p, t, error, page);
    if (devofs < 0) {
      if (error == kLeOk) error = kLeNoData;
      return nullptr;
    }
  }
  refs_nodeptr n;
  try {
    n = std::make_unique<refs_node>();
    n->bytes.assign(pagebytes(p), 0);
  } catch (const std::bad_alloc&) {
    error = kLeNoMemory;
    return nullptr;
  }
  const bool ok = getnodectx(*n, dev, p, t, args, skipcheck, devofs, page, tableid);
  // An error from the translation stands unless the read was aborted. A null result has an error
  // set on each path, but a node can come with one too.
  if (n->error == kLeAborted || error == kLeOk) error = n->error;
  if (!ok) {
    if (error == kLeOk) error = kLeNoData;
    return nullptr;
  }
  return n;
}

refs_nodeptr refs_getnode_bypage(device* dev, const refs_initparams& p, refs_btrvcbands* t,
                                 logerror& error, refs_readargs args, bool skipcheck,
                                 int64_t page, int64_t tableid) {
  int64_t devofs = -1;
  return refs_getnode_ex(dev, p, t, error, args, skipcheck, devofs, page, tableid);
}

}  // namespace vorn
