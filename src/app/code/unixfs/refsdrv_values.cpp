// ReFS row values, checkpoints and the classification of pages.
#include "unixfs/refsdrv_values.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "unixfs/refsdrv_tree.h"

namespace vorn {

namespace {

using bytes::le16;
using bytes::le32;
using bytes::le64;

// Decodes row keys and values at fixed little-endian offsets and uses the same tests to judge
// whole pages. The v3 flag selects between two on-disk layouts throughout. valuelayout parses the
// node inside a row's value, and the row tests, refs_getdatainfo and refs_eheader_fsize build on
// it. refs_processnodepageex fills a refs_nodeinfo from a page's header and then samples its rows;
// refs_nodeinfo_pageofs and refs_nodeinfo_pageisreliable work on that result. Returned spans are
// views and must not outlive the bytes they were taken from.
uint32_t keyword(const refs_row& row) { return row.keylen >= 4 ? le32(row.key(), 0) : 0; }

bool isrefrow(const refs_row& row) {
  return (row.flags & 0x40) && row.valofs == 24 && row.keylen == 0;
}

// The layout of a node held in a row's value (root record at the value's start).
bool valuelayout(const refs_row& row, refs_nodelayout& l) {
  if (!row || row.vallen == 0) return false;
  // Parsed with row.bytes as the base, so the offsets in l count from the start of the row, not
  // from the value.
  return refs_getnodeentries(row.bytes, row.valofs, uint32_t(row.valofs + uint64_t(row.vallen)), l);
}

// Offsets of the self information's fields in its data.
constexpr size_t kSelfParentV1 = 0x00, kSelfParentV3 = 0x08, kSelfNameLen = 0x48,
                 kSelfName = 0x52;

}  // namespace

// 0 also comes back for a node that parses but has root type 0, so callers compare with specific
// non-zero types.
uint32_t refs_value_headertype(const refs_row& row) {
  refs_nodelayout l;
  return valuelayout(row, l) ? l.roottype : 0;
}

bool refs_value_isdirselfentry(const refs_row& row) {
  if (row.keylen != 4 || keyword(row) != kRefsKeyDirSelf) return false;
  const uint32_t t = refs_value_headertype(row);
  return t == 0x110 || t == 0x170 || t == 0x190;
}

// The key needs its 4-byte word and at least 2 bytes more. The key word alone is not enough: the
// value must also hold a node with one of the two accepted root types.
bool refs_value_isfileentry(const refs_row& row) {
  if (row.keylen < 6 || keyword(row) != kRefsKeyFile || row.vallen < 36) return false;
  const uint32_t t = refs_value_headertype(row);
  return t == kRefsRootFile || t == kRefsRootDirSelf;
}

// objid is 0 whenever the result is false; an id of 0 in the row is itself a refusal. The 72-byte
// minimum covers the read at either offset.
bool refs_value_isdirentry(bool v3, const refs_row& row, int64_t& objid) {
  objid = 0;
  if (row.keylen < 6 || keyword(row) != kRefsKeySubdir || row.vallen < 72) return false;
  objid = int64_t(le64(row.value(), v3 ? 8 : 0));
  return objid != 0;
}

bool refs_value_isfnameindex(const refs_row& row) {
  return row.keylen >= 16 && le32(row.key(), 0) == kRefsKeyNameIndex && le32(row.key(), 4) == 0;
}

std::span<const uint8_t> refs_value_noheaderdata(const refs_row& row) {
  const std::span<const uint8_t> v = row.value();
  if (v.size() < 12 || le32(v, 0) != 0) return {};
  const uint32_t len = le32(v, 4);
  const uint16_t ofs = le16(v, 8);
  // An offset below 12 would overlap the header just read. Data of 84 bytes at offset 12, for
  // example, needs a value of at least 96 bytes.
  if (ofs < 12 || !bytes::has(v, ofs, len)) return {};
  return v.subspan(ofs, len);
}

std::span<const uint8_t> refs_direntry_dirstdinfo(const refs_row& row) {
  const std::span<const uint8_t> v = row.value();
  // The smallest accepted value, 56 bytes, leaves 40 after the skip, the same minimum as the short
  // form in refs_dirfullentry_stdinfo.
  return v.size() > 55 ? v.subspan(16) : std::span<const uint8_t>{};
}

std::span<const uint8_t> refs_dirfullentry_stdinfo(bool v3, const refs_row& row, bool longform) {
  const std::span<const uint8_t> v = row.value();
  if (v.size() < 8) return {};
  const uint32_t rootsize = le32(v, 0);
  const uint16_t ofs = le16(v, 4);
  if (v.size() < rootsize || ofs >= rootsize) return {};
  // The long form must reach the end of the last size field: 0x58 + 8 = 96 bytes in version 3,
  // 0x40 + 8 = 72 in version 1. Information accepted in the short form, 40 bytes, may end before
  // either size.
  const size_t need = longform ? (v3 ? 96 : 72) : 40;
  // The subtraction cannot wrap, since ofs is below rootsize and rootsize is at most v.size().
  if (v.size() - ofs < need) return {};
  return v.subspan(ofs);
}

int64_t refs_stdinfo_filesize(bool v3, std::span<const uint8_t> info) {
  return int64_t(le64(info, v3 ? 0x30 : 0x40));
}

// Offset 0x30 holds this size in version 1 but the file size in version 3, so a wrong v3 gives a
// believable wrong number, not a failure.
int64_t refs_stdinfo_secondsize(bool v3, std::span<const uint8_t> info) {
  return int64_t(le64(info, v3 ? 0x58 : 0x30));
}

// The key carries a check of its own: its first word must repeat the length of the row's value.
// The data must then name a parent from the volume's own object range and a name that fits.
std::span<const uint8_t> refs_value_getdirselfinfo(bool v3, const refs_row& row) {
  const std::span<const uint8_t> k = row.key();
  if (k.size() != 14 || le32(k, 0) != row.vallen || le32(k, 4) != 0 || le32(k, 8) != 0x38 ||
      le16(k, 12) != 0)
    return {};
  const std::span<const uint8_t> d = refs_value_noheaderdata(row);
  // 84 is kSelfName (82) plus one 2-byte character. A name of 5 characters needs 82 + 10 = 92
  // bytes, which the later test enforces.
  if (d.size() < 84) return {};
  if (le64(d, v3 ? kSelfParentV3 : kSelfParentV1) < uint64_t(kRefsObjectVolumeInfo)) return {};
  const uint8_t n = d[kSelfNameLen];
  if (n == 0 || !bytes::has(d, kSelfName, 2 * size_t(n))) return {};
  return d;
}

std::span<const uint8_t> refs_node_getdirselfinfo(bool v3, std::span<const uint8_t> node,
                                                  int64_t& childpage) {
  childpage = 0;
  refs_nodelayout l;
  if (!refs_getnodeentries(node, 0, uint32_t(std::min<size_t>(node.size(), kRefsMaxNodeBytes)), l))
    return {};
  if (l.roottype != 0 && l.roottype != 0x110 && l.roottype != 0x170 && l.roottype != 0x190)
    return {};
  std::span<const uint8_t> found;
  for (uint32_t i = 0; i < l.keycount; i++) {
    const refs_row r = refs_getentry(node, l, int32_t(i));
    if (!r) continue;
    const int64_t child = refs_nodeentry_subnodepage(r);
    // A child reference wins over information already found: the result is empty and childpage
    // tells the caller where to go on.
    if (child != 0) {
      childpage = child;
      return {};
    }
    // The first match is kept but the loop runs on, because a later row may still refer to a child
    // page.
    if (found.empty()) found = refs_value_getdirselfinfo(v3, r);
  }
  return found;
}

// parent is set even when 0 is returned for a missing or cut-off name; name is then empty.
int32_t refs_dirselfinfo_getname(bool v3, std::span<const uint8_t> info, int64_t& parent,
                                 std::u16string& name) {
  name.clear();
  parent = int64_t(le64(info, v3 ? kSelfParentV3 : kSelfParentV1));
  const uint8_t n = bytes::u8(info, kSelfNameLen);
  if (n == 0 || !bytes::has(info, kSelfName, 2 * size_t(n))) return 0;
  for (size_t i = 0; i < n; i++) name.push_back(char16_t(le16(info, kSelfName + 2 * i)));
  return n;
}

std::span<const uint8_t> refs_value_getdatainfo(bool v3, const refs_row& row,
                                                int32_t& extentcount) {
  (void)v3;
  extentcount = 0;
  const std::span<const uint8_t> k = row.key();
  if (k.size() != 14) return {};
  const uint64_t id = le64(k, 0);
  if ((id != 0x160 && id != 0x178) || le32(k, 8) != 0x80 || le16(k, 12) != 0) return {};
  refs_nodelayout l;
  if (!valuelayout(row, l) || (l.roottype != kRefsRootDataAttr && l.roottype != kRefsRootDataAttr2))
    return {};
  const std::span<const uint8_t> v = row.value();
  const size_t header = le16(v, 4);
  // 0x1C is 0x14 + 8: it guarantees the 64-bit file size that refs_eheader_fsize reads at 0x14 of
  // the returned header.
  if (header + 0x1C > v.size()) return {};
  extentcount = int32_t(std::min<uint32_t>(l.keycount, INT32_MAX));
  return v.subspan(header);
}

// Looks at the first row only. The row is found through the first key index entry, whose low 16
// bits give its offset from the index header.
int64_t refs_dirfileentry_getpage(const refs_node& attr, bool& realpage) {
  realpage = false;
  const std::span<const uint8_t> b = attr.held();
  const refs_nodelayout l = refs_node_layout(attr);
  if (l.keycount == 0) return 0;
  const uint32_t slot = le32(b, size_t(l.indexofs) + l.keyindexofs) & 0xFFFF;
  if (slot < refs_row_ofs::kMinSlot || slot > l.keyindexofs) return 0;
  refs_row r;
  const size_t at = size_t(l.indexofs) + slot;
  // The reference test that follows reads the raw row header, so a reference row is recognised
  // even if this check leaves r empty.
  if (at < b.size()) refs_node_checkentry(b.subspan(at), l.keyindexofs - slot, r);
  // A reference row: its first 8 bytes name the extent table's page.
  if (at + 16 <= b.size() && (le16(b, at + refs_row_ofs::kFlags) & 0x40) &&
      le16(b, at + refs_row_ofs::kValOfs) == 24 && le16(b, at + refs_row_ofs::kKeyLen) == 0) {
    realpage = !(le16(b, at + refs_row_ofs::kFlags) & 0x10);
    return int64_t(le64(b, at));
  }
  if (!r) return 0;
  const int64_t child = refs_nodeentry_subnodepage(r);
  if (child != 0) return child;
  // The cluster number occupies bytes 16 to 23 of the value, hence the minimum of 24.
  return r.vallen >= 24 ? int64_t(le64(r.value(), 16)) : 0;
}

// A non-zero childpage means the search stopped at a reference and has to continue in that page.
// location is written only when a child reference or a data attribute turns up, so it needs an
// initial value from the caller.
std::span<const uint8_t> refs_getdatainfo(bool v3, const refs_node& node, bool& realpage,
                                          int64_t* location, int64_t& childpage,
                                          int32_t& extentcount) {
  childpage = 0;
  extentcount = 0;
  realpage = false;
  if (node.roottype != kRefsRootFile && node.roottype != kRefsRootDirSelf) return {};
  for (int32_t i = 0; i < node.keycount; i++) {
    const refs_row r = refs_node_getentry(node, i);
    if (!r) continue;
    const int64_t child = refs_nodeentry_subnodepage(r);
    if (child != 0) {
      childpage = child;
      if (location) *location = child;
      return {};
    }
    int32_t count = 0;
    const std::span<const uint8_t> header = refs_value_getdatainfo(v3, r, count);
    if (header.empty()) continue;
    extentcount = count;
    if (location) {
      logerror e;
      // The row is opened as a node just for the location. If that fails, location becomes 0 and
      // the header is still returned; header views the outer node's bytes and does not depend on
      // attr.
      refs_nodeptr attr = refs_entry_to_node(node, i, e);
      *location = attr ? refs_dirfileentry_getpage(*attr, realpage) : 0;
    }
    return header;
  }
  return {};
}

// Wraps the row in a temporary node so that refs_getdatainfo can search it. The size comes from
// the data header if there is one, from the standard information if the attribute sits in a child
// page, and is otherwise 0.
int64_t refs_eheader_fsize(bool v3, const refs_row& filerow, std::span<const uint8_t> stdinfo,
                           int64_t* location, int64_t* secondsize) {
  if (secondsize) *secondsize = stdinfo.empty() ? 0 : refs_stdinfo_secondsize(v3, stdinfo);
  refs_node file;
  // The whole row is copied, not just the value, because the offsets from valuelayout count from
  // the start of the row.
  file.bytes.assign(filerow.bytes.begin(), filerow.bytes.end());
  file.size = uint32_t(file.bytes.size());
  refs_nodelayout l;
  if (!valuelayout(filerow, l)) return 0;
  file.roottype = l.roottype;
  file.indexofs = uint16_t(std::min<uint32_t>(l.indexofs, 0xFFFF));
  file.keyindexofs = uint16_t(std::min<uint32_t>(l.keyindexofs, 0xFFFF));
  // The count is a signed 16-bit field: 40,000 would turn negative, so it is capped at 32,767.
  file.keycount = int16_t(std::min<uint32_t>(l.keycount, 0x7FFF));
  bool real;
  int64_t child;
  int32_t count;
  const std::span<const uint8_t> header = refs_getdatainfo(v3, file, real, location, child, count);
  // The child page is not read here, so the size recorded in the standard information stands in
  // for the header's.
  if (child != 0) return stdinfo.empty() ? 0 : refs_stdinfo_filesize(v3, stdinfo);
  if (!header.empty() && count >= 1) return int64_t(le64(header, 0x14));
  return 0;
}

// ---- Checkpoints ----

namespace {

struct chkplayout {
  // Positions in the page of the reference count and of the list of 32-bit offsets, which starts 4
  // bytes after it in both versions.
  size_t countat, offsetsat;
};

chkplayout chkpof(bool v3) { return v3 ? chkplayout{0x90, 0x94} : chkplayout{0x58, 0x5C}; }

}  // namespace

// Tests the version-3 layout only, and by the first reference alone. flags is added to, never
// cleared.
bool chkp_check(std::span<const uint8_t> page, uint8_t& flags) {
  const chkplayout c = chkpof(true);
  const uint64_t count = le32(page, c.countat);
  if (page.size() < 0x98 || count < 1 || count > (page.size() - c.countat) / 4) return false;
  const uint64_t first = le32(page, c.offsetsat);
  // The first reference may not overlap the offset list: with 13 references it must lie at 144 +
  // 52 = 196 or later. The size test above keeps page.size() - 8 from wrapping.
  if (first > page.size() - 8 || first < c.countat + 4 * count) return false;
  if (!bytes::has(page, size_t(first), 32)) return false;
  if (le64(page, size_t(first)) == 0) return false;
  const uint64_t a = le64(page, size_t(first) + 8), b = le64(page, size_t(first) + 16),
                 d = le64(page, size_t(first) + 24);
  // A reference has four page numbers. The last three are either all zero, for a node in one
  // piece, or all set; a mixture is refused.
  if (a == 0 && b == 0 && d == 0) {
    flags |= kRefsInfoOnePiece;
    return true;
  }
  return a != 0 && b != 0 && d != 0;
}

int64_t chkp_reference(std::span<const uint8_t> page, bool v3, uint32_t n, logerror& error) {
  const chkplayout c = chkpof(v3);
  uint64_t count = le32(page, c.countat);
  const uint64_t fits = page.size() > c.offsetsat ? (page.size() - c.offsetsat) / 4 : 0;
  // A count larger than the page can hold is cut down and reported, but references that do fit are
  // still served. For a 4,096-byte version-1 page the limit is (4096 - 92) / 4 = 1001.
  if (count > fits) {
    // An error already recorded by the caller is kept; the first one wins.
    error = error ? error : kLeNoData;
    count = fits;
  }
  // An index past the end gives 0 without setting an error, unlike an offset that points outside
  // the page.
  if (n >= count) return 0;
  const uint64_t at = le32(page, c.offsetsat + 4 * size_t(n));
  if (!bytes::has(page, size_t(at), 8)) {
    error = error ? error : kLeNoData;
    return 0;
  }
  return int64_t(le64(page, size_t(at)));
}

// ---- Classifying a page ----

namespace {

bool issuperblock(std::span<const uint8_t> p) {
  // The signature is backed by fixed words and by the number at 0x20 being repeated at 0xD0. A
  // page that has the signature but fails these tests is treated as version 1 by
  // refs_processnodepageex.
  return bytes::eq(p, 0, "SUPB") && le32(p, 0x04) == 2 && le32(p, 0x70) == 192 &&
         le32(p, 0x74) == 2 && le64(p, 0xD0) == le64(p, 0x20);
}

bool ischeckpoint(std::span<const uint8_t> p) {
  return bytes::eq(p, 0, "CHKP") && le32(p, 0x04) == 2 && le64(p, 0xD0) == le64(p, 0x20);
}

}  // namespace

// info is meaningful only when the result is true, as a refused page leaves it partly filled.
// childpages may be null; otherwise it needs room for kRefsMaxChildPages entries.
bool refs_processnodepageex(refs_nodeinfo& info, std::span<const uint8_t> page,
                            int32_t& childcount, int64_t* childpages) {
  info = refs_nodeinfo{};
  childcount = 0;
  page = page.first(std::min<size_t>(page.size(), kRefsMaxNodeBytes));
  uint32_t header;
  const bool v3 = issuperblock(page) || ischeckpoint(page) || bytes::eq(page, 0, "MSB+");
  if (v3) {
    info.flags |= kRefsInfoV3;
    info.self = int64_t(le64(page, refs_v3hdr::kClusters));
    // An id that needs the high 64 bits becomes 0, which the table test below refuses for node
    // pages.
    info.tableid = le64(page, refs_v3hdr::kTableIdHigh) == 0 ? int64_t(le64(page, refs_v3hdr::kTableId)) : 0;
    info.volsig = le32(page, refs_v3hdr::kVolSig);
    info.seq = int64_t(le64(page, refs_v3hdr::kSeq));
    header = kRefsV3HeaderSize;
    if (issuperblock(page)) {
      info.kind = kRefsKindSuperblock;
      return true;
    }
    if (ischeckpoint(page)) {
      info.kind = kRefsKindCheckpoint;
      return chkp_check(page, info.flags);
    }
  } else {
    info.self = int64_t(le64(page, refs_v1hdr::kSelf));
    info.seq = int64_t(le64(page, refs_v1hdr::kSeq));
    info.tableid = le64(page, refs_v1hdr::kTableIdHigh) == 0 ? int64_t(le64(page, refs_v1hdr::kTableId)) : 0;
    header = kRefsV1HeaderSize;
  }
  const uint64_t tid = uint64_t(info.tableid);
  // Rows of these tables do not carry directory key words, so they are judged differently: by
  // their page reference here, and not at all for the tables of the next line.
  const bool objtable = tid == 2 || tid == 4;
  const bool systable = tid == 11 || tid == 12 || tid == 34;
  if (tid < uint64_t(kRefsObjectVolumeInfo) && !refs_issystemtableid(tid)) return false;
  refs_nodelayout l;
  if (!refs_getnodeentries(page, header, uint32_t(page.size()), l) || l.keycount == 0) return false;
  const uint64_t keyend = uint64_t(l.indexofs) + l.keyindexofs + 4ull * l.keycount;
  // Version 1 stores the end of the key index. With the index at 1,000 and 20 rows the stored word
  // must be 1,080.
  if (!v3 && le32(page, l.indexofs + refs_ih::kKeyIndexEnd) != uint64_t(l.keyindexofs) + 4ull * l.keycount)
    return false;
  // Four 4,096-byte clusters make 16,384 bytes; a key index ending at or past that can only belong
  // to a larger, single-piece node.
  if (keyend >= 16384) info.flags |= kRefsInfoOnePiece;
  info.roottype = l.roottype;
  if (l.roottype != 0) {
    info.flags |= kRefsInfoRootType;
    if (tid >= uint64_t(kRefsObjectVolumeInfo) && l.roottype != kRefsRootDirPage) return false;
  }
  uint64_t splitofs = page.size();
  if (v3) {
    for (int j = 1; j < 4; j++) {
      // A node in four clusters lists their numbers. At the first gap the bytes that follow on the
      // device belong to something else: for 100, 101, 300, 301 the gap is at j = 2 and 8,192
      // bytes are usable.
      const uint64_t e = le64(page, refs_v3hdr::kClusters + 8 * size_t(j)),
                     prev = le64(page, refs_v3hdr::kClusters + 8 * size_t(j - 1));
      if (info.flags & kRefsInfoOnePiece) {
        if (e != 0) return false;
        break;
      }
      if (e == 0) return false;
      if (e != prev + 1) {
        info.flags |= kRefsInfoSplit;
        splitofs = uint64_t(j) * 4096;
        break;
      }
    }
  }
  const bool split = info.flags & kRefsInfoSplit;
  bool inner = false, refmode = false;
  int good = 0, bad = 0, foreign = 0;
  uint64_t seqat = uint64_t(l.indexofs) + 40;  // rows read in sequence on a split page
  for (uint32_t i = 0; i < l.keycount; i++) {
    if (i > 0) {
      // An inner node is read to the end to collect its children. Otherwise one recognised or
      // foreign row settles a version-3 page, while version 1 goes on until two rows are good.
      const bool goon = inner || (good == 0 && foreign == 0 && !systable) || (!v3 && good < 2);
      if (!goon) break;
    }
    refs_row r;
    uint64_t rowat;
    // The key index sits behind the rows and may lie beyond the gap, so a split page is walked
    // from row to row by their sizes.
    if (split) {
      rowat = seqat;
      if (rowat + 16 > splitofs) break;
      refs_node_checkentry(page.subspan(size_t(std::min<uint64_t>(rowat, page.size()))),
                           uint32_t(std::min<uint64_t>(splitofs - rowat, UINT32_MAX)), r);
      const uint32_t size = le32(page, size_t(rowat));
      // The minimum of 16 keeps the walk moving when a size is 0. A row at 200 with size 80 leads
      // to 280, or to 296 among reference rows.
      seqat = rowat + (refmode ? 16 : 0) + std::max<uint32_t>(size, 16);
    } else {
      const uint32_t slot = le32(page, size_t(l.indexofs + l.keyindexofs + 4ull * i)) & 0xFFFF;
      // The row header needs 16 bytes before the key index; the middle test keeps the subtraction
      // from wrapping.
      if (slot < refs_row_ofs::kMinSlot || l.keyindexofs < 16 || slot > l.keyindexofs - 16) {
        bad++;
        break;
      }
      rowat = uint64_t(l.indexofs) + slot;
      r = refs_getentry(page, l, int32_t(i));
    }
    const int goodbefore = good, badbefore = bad;
    // The first row alone decides this mode; after that every row that is not a reference row
    // counts as bad.
    if (i == 0 && v3 && tid >= uint64_t(kRefsObjectVolumeInfo) && r && isrefrow(r)) refmode = true;
    if (refmode) {
      (r && isrefrow(r)) ? good++ : bad++;
    } else if (!r || (r.keylen < 4 && !(r.keylen == 0 && (r.flags & 2)))) {
      bad++;
    } else {
      const int64_t child = refs_nodeentry_subnodepage(r);
      // Also decided by the first row. A later row without a child then counts as both good and
      // bad.
      if (i == 0 && child != 0) inner = true;
      if (inner) {
        if (childcount < kRefsMaxChildPages) {
          // On a split page the child goes to entry 0 and childcount stays 0, so a count of 0 does
          // not prove a leaf.
          if (childpages) childpages[split ? 0 : childcount] = child;
          if (!split) childcount++;
        }
        good++;
        if (child == 0) bad++;
      } else if (split && r.keylen > 0 && rowat + r.vallen > splitofs) {
        foreign++;
        break;
      } else if (r.keylen == 0) {
        bad++;
      } else if (objtable) {
        good++;
        if (refs_dirrefentry_page(r) == 0) bad++;
      } else if (systable) {
        // not judged
      } else {
        const uint32_t w = keyword(r);
        int64_t objid;
        if (refs_value_isdirselfentry(r)) {
          info.flags |= kRefsInfoDirContent;
          good++;
        } else if (w == kRefsKeyFile) {
          refs_value_isfileentry(r) ? good++ : bad++;
        } else if (w == kRefsKeySubdir) {
          refs_value_isdirentry(v3, r, objid) ? good++ : bad++;
        } else if (refs_value_isfnameindex(r)) {
          good++;
        } else if (!refs_value_getdirselfinfo(v3, r).empty()) {
          // A directory's self information is distinctive enough to accept the page at once,
          // bypassing the final tally.
          info.flags |= kRefsInfoDirContent;
          info.kind = kRefsKindDirSelf;
          return true;
        } else {
          foreign++;
        }
      }
    }
    if (split && (good > goodbefore || bad > badbefore)) break;
    if (!v3 && bad >= 2) break;
  }
  // One good and one bad row pass in version 3 but not in version 1, which needs two good rows to
  // outweigh a bad one.
  if (!(good > 0 || systable || foreign > 0) || !(bad == 0 || v3 || good >= 2)) return false;
  // The order matters: an inner page of a system table is reported as inner, not as a system
  // table.
  info.kind = inner ? kRefsKindInner
              : tid < uint64_t(kRefsObjectVolumeInfo) ? kRefsKindSystemTable
              : refmode ? kRefsKindReferences
                        : kRefsKindLeaf;
  return true;
}

int64_t refs_nodeinfo_pageofs(const refs_nodeinfo& info, bool& valid) {
  valid = false;
  if (info.self < 0) return 0;
  const uint64_t page = uint64_t(info.self);
  uint64_t unit = kRefsV1PageSize;
  if (info.flags & kRefsInfoV3) {
    const bool onecluster = info.flags & kRefsInfoOnePiece;
    unit = onecluster ? 65536 : 4096;
    // The tested bit marks spans of 64 MB: 1,024 clusters of 64 KB or 16,384 of 4 KB. With 4 KB
    // clusters page 90,000 has bit 14 set and is physical, giving offset 368,640,000; page 70,000
    // has it clear and is virtual.
    const uint32_t bit = onecluster ? 10 : 14;
    // Version-3 page numbers are virtual except in these tables and for device clusters.
    const bool physical = info.kind == kRefsKindSuperblock || info.kind == kRefsKindCheckpoint ||
                          info.tableid == kRefsTableBands || info.tableid == kRefsTableBands2 ||
                          info.tableid == kRefsTable34 || ((page >> bit) & 1) ||
                          (page >> (bit + 1)) < 2;
    if (!physical) return 0;
  }
  uint64_t ofs;
  if (!bytes::checked_mul(page, unit, ofs) || ofs > uint64_t(INT64_MAX)) return 0;
  valid = true;
  return int64_t(ofs);
}

bool refs_nodeinfo_pageisreliable(const refs_initparams& p, const refs_noderec& node) {
  const refs_nodeinfo& i = node.info;
  const bool v3 = i.flags & kRefsInfoV3;
  if (p.v3) {
    if (!v3 || i.volsig != p.volsig) return false;
    // Superblocks skip the cluster size comparison because refs_processnodepageex returns for them
    // before it can set the one-piece flag.
    return i.kind == kRefsKindSuperblock ||
           bool(i.flags & kRefsInfoOnePiece) == (p.unit == 65536);
  }
  if (v3) return false;
  bool valid;
  const int64_t ofs = refs_nodeinfo_pageofs(i, valid);
  // Version 1 numbers are plain positions, so they reveal the volume start: a page found at
  // 1,064,960 whose number implies 16,384 belongs to a volume at 1,048,576. A devpos of -1 fails
  // here.
  return valid && node.devpos >= ofs && node.devpos - ofs == p.volstart;
}

}  // namespace vorn
