// Editing the runlist of a standalone non-resident attribute, and making standalone attributes.
#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/bytes.h"
#include "volumes/logerror.h"
#include "ntfs/ntfsruns.h"

namespace vorn {
namespace {

size_t round8(size_t v) { return (v + 7) & ~size_t(7); }

// Bytes of a length field: the top bit stays clear, so 128 takes two bytes.
int lengthwidth(int64_t v) {
  for (int w = 1; w < 8; w++)
    if (v < (int64_t(1) << (8 * w - 1))) return w;
  return 8;
}

// Bytes of a signed LCN delta; 0 when none fits (the most negative value).
int deltawidth(int64_t d) {
  for (int w = 1; w < 8; w++) {
    int64_t lim = int64_t(1) << (8 * w - 1);
    if (d > -lim && d < lim) return w;
  }
  return d != INT64_MIN ? 8 : 0;
}

// Where a walk over the pairs stopped.
struct walkstate {
  size_t pos = 0;       // after the last pair decoded: where a new pair goes
  size_t lastpos = 0;   // the last pair decoded
  int64_t vcn = 0;      // VCN after the last pair
  int64_t lastvcn = 0;  // VCN where the last pair starts
  int64_t lcn = 0;      // running LCN after the last pair
  int64_t lastlen = 0;
  bool lastsparse = false;
  int32_t runs = 0;
};

// Decodes one more pair of the attribute's runlist at st.pos.
bool step(std::span<const uint8_t> a, walkstate& st) {
  if (st.pos >= a.size()) return false;
  std::span<const uint8_t> p = a.subspan(st.pos);
  int64_t len;
  uint8_t sparse;
  size_t before = p.size();
  if (ntfs_decompress_runex(p, true, len, st.lcn, sparse) != 1) return false;
  st.lastpos = st.pos;
  st.pos += before - p.size();
  st.lastvcn = st.vcn;
  st.lastlen = len;
  st.lastsparse = sparse != 0;
  st.runs++;
  return bytes::checked_add(st.vcn, len, st.vcn);
}

// The checks shared by the editors that append: non-resident, the name before the mapping
// pairs, the pairs inside the attribute. Then the pairs are walked to the last VCN.
logerror walktoend(std::span<const uint8_t> a, walkstate& st) {
  mftattr m(a);
  if (a.size() < kAttrNonResidentHeader || m.length() != a.size() || !m.nonresident())
    return kLeNoData;
  if (m.namelength() > 0 && size_t(m.nameoffset()) + 2 * m.namelength() > m.runsoffset())
    return kLeNoData;
  if (m.runsoffset() >= m.length()) return kLeNoData;
  st.pos = m.runsoffset();
  if (m.lastvcn() == -1) return 0;  // empty: no pairs to walk
  int64_t end;
  if (!bytes::checked_add(m.lastvcn(), int64_t(1), end)) return kLeNoData;
  st.vcn = m.startvcn();
  while (st.vcn != end) {
    if (st.vcn > end || !step(a, st)) return kLeNoData;
  }
  return 0;
}

// Resizes a standalone attribute and keeps its length field equal to its size.
logerror resize(std::vector<uint8_t>& a, size_t size) {
  if (size > UINT32_MAX) return kLeNoMemory;
  try {
    a.resize(size, 0);
  } catch (const std::bad_alloc&) {
    return kLeNoMemory;
  }
  bytes::putle32(a, kAttrLength, uint32_t(size));
  return 0;
}

// Writes a pair and the terminator at pos and zeroes the block after them.
void putpair(std::vector<uint8_t>& a, size_t pos, int lw, int64_t length, int dw,
             const uint8_t* delta) {
  a[pos] = uint8_t(dw << 4 | lw);
  bytes::putle(a, pos + 1, lw, uint64_t(length));
  std::memcpy(a.data() + pos + 1 + lw, delta, dw);
  std::fill(a.begin() + pos + 1 + lw + dw, a.end(), 0);
}

// Writes the pair at pos again with a new length, followed by the terminator; its delta keeps
// its value and its stored width. The block takes the rounded size the list now needs.
logerror rewritelast(std::vector<uint8_t>& a, size_t pos, int64_t length) {
  const int dw = a[pos] >> 4, oldlw = a[pos] & 0x0F;
  uint8_t delta[8];
  std::memcpy(delta, a.data() + pos + 1 + oldlw, dw);
  const int lw = lengthwidth(length);
  const size_t needed = round8(pos + 1 + lw + dw + 1);
  // A list that filled its block without a terminator needs room for one.
  if (needed > a.size())
    if (logerror err = resize(a, needed)) return err;
  putpair(a, pos, lw, length, dw, delta);
  if (needed < a.size()) resize(a, needed);
  return 0;
}

}  // namespace

logerror addrun(std::vector<uint8_t>& attr, int64_t lcn, int64_t length) {
  walkstate st;
  if (logerror err = walktoend(attr, st)) return err;
  mftattr m(attr);
  const bool empty = m.lastvcn() == -1;
  int64_t newlast;
  if (length <= 0 || !bytes::checked_add(empty ? int64_t(-1) : m.lastvcn(), length, newlast))
    return kLeNoData;
  uint8_t delta[8] = {};
  int dw = 0;
  if (lcn != -1) {
    int64_t d;
    if (!bytes::checked_sub(lcn, st.lcn, d) || (dw = deltawidth(d)) == 0) return kLeNoData;
    bytes::putle(delta, 0, dw, uint64_t(d));
  }
  const int lw = lengthwidth(length);
  size_t needed = round8(st.pos + 1 + lw + dw + 1);
  if (needed > attr.size())
    if (logerror err = resize(attr, needed)) return err;
  putpair(attr, st.pos, lw, length, dw, delta);
  bytes::putle64(attr, kAttrLastVcn, uint64_t(newlast));
  return 0;
}

logerror enlargelastrun(std::vector<uint8_t>& attr, int64_t clusters) {
  walkstate st;
  if (logerror err = walktoend(attr, st)) return err;
  if (st.runs == 0 || st.lastsparse || clusters <= 0) return kLeNoData;
  int64_t newlen, newlast;
  if (!bytes::checked_add(st.lastlen, clusters, newlen) ||
      !bytes::checked_add(mftattr(attr).lastvcn(), clusters, newlast))
    return kLeNoData;
  if (logerror err = rewritelast(attr, st.lastpos, newlen)) return err;
  bytes::putle64(attr, kAttrLastVcn, uint64_t(newlast));
  return 0;
}

logerror truncateruns(std::vector<uint8_t>& attr, int32_t& kept, int64_t vcns) {
  mftattr m(attr);
  if (attr.size() < kAttrNonResidentHeader || m.length() != attr.size() || !m.nonresident())
    return kLeNoData;
  if (m.startvcn() > m.lastvcn() || vcns > m.lastvcn() || vcns <= m.startvcn())
    return kLeNoData;
  if (m.runsoffset() >= m.length()) return kLeNoData;
  walkstate st;
  st.pos = m.runsoffset();
  st.vcn = m.startvcn();
  do {
    if (!step(attr, st)) return kLeNoData;
  } while (st.vcn < vcns);
  if (logerror err = rewritelast(attr, st.lastpos, vcns - st.lastvcn)) return err;
  bytes::putle64(attr, kAttrLastVcn, uint64_t(vcns - 1));
  kept = st.runs;
  return 0;
}

std::vector<uint8_t> new_allocatedmftattr(mftattr src) {
  const uint32_t namelen = src.namelength();
  const size_t namesize = round8(2 * namelen);
  const bool compressed = src.compressed();
  const uint32_t header = compressed ? kAttrCompressedHeader : kAttrNonResidentHeader;
  std::vector<uint8_t> a(namesize + kAttrCompressedHeader + (compressed ? 8 : 0), 0);
  std::copy_n(src.bytes().begin(), std::min<size_t>(16, src.bytes().size()), a.begin());
  bytes::putle32(a, kAttrLength, uint32_t(a.size()));
  a[kAttrNonResident] = 1;
  // A compressed attribute without a name carries name offset 0; its mapping pairs still
  // follow the header, never the header's own first bytes.
  const uint16_t nameofs = compressed && namelen == 0 ? 0 : uint16_t(header);
  bytes::putle16(a, kAttrNameOffset, nameofs);
  for (uint32_t i = 0; i < namelen; i++) bytes::putle16(a, header + 2 * i, src.nameunit(i));
  bytes::putle64(a, kAttrLastVcn, uint64_t(-1));
  bytes::putle16(a, kAttrRunsOffset, uint16_t(header + namesize));
  return a;
}

std::vector<uint8_t> _new_residentmftattr(mftattr src, uint32_t valuelength) {
  const uint32_t namelen = src.namelength();
  const size_t namesize = round8(2 * namelen);
  const uint64_t size = kAttrResidentHeader + namesize + round8(valuelength);
  if (size > UINT32_MAX) return {};
  std::vector<uint8_t> a;
  try {
    a.assign(size, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::copy_n(src.bytes().begin(), std::min<size_t>(kAttrResidentHeader, src.bytes().size()),
              a.begin());
  bytes::putle32(a, kAttrLength, uint32_t(size));
  a[kAttrNonResident] = 0;
  bytes::putle16(a, kAttrFlags, 0);
  bytes::putle16(a, kAttrNameOffset, kAttrResidentHeader);
  for (uint32_t i = 0; i < namelen; i++)
    bytes::putle16(a, kAttrResidentHeader + 2 * i, src.nameunit(i));
  bytes::putle32(a, kAttrValueLength, valuelength);
  const uint32_t valueofs = uint32_t(kAttrResidentHeader + namesize);
  bytes::putle16(a, kAttrValueOffset, uint16_t(valueofs));
  if (src.nonresident()) {
    // The bytes after the value offset held the starting VCN: no resident flags to keep.
    bytes::putle16(a, kAttrIndexedFlag, 0);
  } else {
    std::span<const uint8_t> old = src.value();
    std::copy_n(old.begin(), std::min<size_t>(valuelength, old.size()), a.begin() + valueofs);
  }
  return a;
}

}  // namespace vorn
