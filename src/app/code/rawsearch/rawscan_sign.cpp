// The signature and anchor tables of the raw table: adding signatures (an anchor of three or four
// bytes that must stand at a block's start, and records tested at a range of offsets, chained as
// conditions) and matching a block against them.
#include <algorithm>
#include <bit>
#include <cstring>

#include "rawsearch/rawscan.h"
#include "scan/devscan.h"

namespace vorn {

namespace {

uint32_t hashkey(uint32_t key) { return (key * 0x9E3779B1u) >> 20; }  // 12 bits: 4,096 slots

// Rebuilds the lookup of one part of the anchor table (first index + 1 of each key's run).
void reindex(std::array<rawinfo::anchorslot, 4 * kRawAnchorsMax>& index, const uint32_t* keys,
             int32_t from, int32_t count) {
  index.fill({});
  for (int32_t i = from; i < from + count; i++) {
    if (i > from && keys[i] == keys[i - 1]) continue;  // inside a run
    for (uint32_t h = hashkey(keys[i]);; h = (h + 1) & (index.size() - 1)) {
      if (index[h].first == 0) {
        index[h] = {keys[i], i + 1};
        break;
      }
      if (index[h].key == keys[i]) break;  // an earlier run of the key (never: runs are whole)
    }
  }
}

// The first index of the key's run in a part, or -1.
int32_t findrun(const std::array<rawinfo::anchorslot, 4 * kRawAnchorsMax>& index, uint32_t key) {
  for (uint32_t h = hashkey(key);; h = (h + 1) & (index.size() - 1)) {
    if (index[h].first == 0) return -1;
    if (index[h].key == key) return index[h].first - 1;
  }
}

void reindexall(rawinfo& ri) {
  reindex(ri.anchorindex4, ri.anchorkeys.data(), 0, ri.anchors4num);
  reindex(ri.anchorindex3, ri.anchorkeys.data(), ri.anchors4num, ri.anchors3num);
  ri.anchorpairs.fill(0);
  for (int32_t i = 0; i < ri.anchors4num + ri.anchors3num && i < kRawAnchorsMax; i++) {
    const uint32_t pair = ri.anchorkeys[size_t(i)] & 0xFFFFu;
    ri.anchorpairs[pair / 64] |= uint64_t(1) << (pair % 64);
  }
}

bool mayhaveanchor(const rawinfo& ri, const uint8_t* buf) {
  const uint32_t pair = uint32_t(buf[0]) | uint32_t(buf[1]) << 8;
  return (ri.anchorpairs[pair / 64] >> (pair % 64)) & 1;
}

// The offset a record is indexed by: its single offset when the record's first byte is exact,
// else -1 (tested at every block).
int32_t keyoffset(const signrec& r) {
  return r.prefixlen > 0 && r.len > 0 && r.minofs >= 0 && r.minofs == r.maxofs ? r.minofs : -1;
}

// Puts record i into the lookup's sets, which have room for it.
void indexsign(rawinfo& ri, int32_t i) {
  rawinfo::signindex& x = ri.signidx;
  const signrec& r = ri.signs[size_t(i)];
  const size_t word = size_t(i / 64);
  const uint64_t bit = uint64_t(1) << (i % 64);
  const int32_t o = keyoffset(r);
  const auto k = std::find(x.offsets.begin(), x.offsets.end(), o);
  if (o < 0 || k == x.offsets.end()) {
    x.always[word] |= bit;
    return;
  }
  const size_t set = size_t(k - x.offsets.begin()) * 256 + ri.bytes(r.sig)[0];
  x.sets[set * size_t(x.words) + word] |= bit;
}

// Brings the record lookup up to signsnum: a record that fits the sets' layout is added, else the
// lookup is laid out anew (more words, or an offset not kept yet).
void reindexsigns(rawinfo& ri) {
  rawinfo::signindex& x = ri.signidx;
  const int32_t count = std::clamp(ri.signsnum, 0, kRawSignsMax);
  const int32_t words = (count + 63) / 64;
  bool relayout = words != x.words || count < x.count;
  for (int32_t i = x.count; i < count && !relayout; i++) {
    const int32_t o = keyoffset(ri.signs[size_t(i)]);
    relayout = o >= 0 && x.offsets.size() < x.kOffsetsMax &&
               std::find(x.offsets.begin(), x.offsets.end(), o) == x.offsets.end();
  }
  if (relayout) {
    x.offsets.clear();
    for (int32_t i = 0; i < count; i++) {
      const int32_t o = keyoffset(ri.signs[size_t(i)]);
      if (o >= 0 && x.offsets.size() < x.kOffsetsMax &&
          std::find(x.offsets.begin(), x.offsets.end(), o) == x.offsets.end())
        x.offsets.push_back(o);
    }
    x.words = words;
    x.always.assign(size_t(words), 0);
    x.sets.assign(x.offsets.size() * 256 * size_t(words), 0);
    x.count = 0;
  }
  for (int32_t i = x.count; i < count; i++) indexsign(ri, i);
  x.count = count;
}

// Inserts an anchor entry at index i, moving the later ones of the three arrays.
void insertanchor(rawinfo& ri, int32_t i, uint32_t key, int32_t type) {
  const int32_t total = ri.anchors4num + ri.anchors3num;
  for (int32_t k = total; k > i; k--) {
    ri.anchorkeys[size_t(k)] = ri.anchorkeys[size_t(k - 1)];
    ri.anchortypes[size_t(k)] = ri.anchortypes[size_t(k - 1)];
    ri.anchormore[size_t(k)] = ri.anchormore[size_t(k - 1)];
  }
  ri.anchorkeys[size_t(i)] = key;
  ri.anchortypes[size_t(i)] = type;
  ri.anchormore[size_t(i)] = 0;
}

// Adds an anchor. An anchor-only entry of the type already in the key's run is answered as it is;
// an anchor that gets a chained record (chained) always takes an entry of its own at the end of
// the run, so that a second signature of a type with the same first bytes never replaces the
// first one's record.
int32_t addanchor(rawinfo& ri, int32_t type, uint32_t key, int32_t keylen, bool chained) {
  const bool four = keylen == 4;
  if (!four) key &= 0xFFFFFFu;
  const int32_t partfrom = four ? 0 : ri.anchors4num;
  const int32_t partcount = four ? ri.anchors4num : ri.anchors3num;
  const int32_t first = findrun(four ? ri.anchorindex4 : ri.anchorindex3, key);
  if (first >= 0 && !chained) {
    for (int32_t i = first; i <= first + ri.anchormore[size_t(first)]; i++)
      if (ri.anchortypes[size_t(i)] == type) return i;
  }
  if (ri.anchors4num + ri.anchors3num >= kRawAnchorsMax) return -1;
  int32_t at;
  if (first >= 0) {
    at = first + ri.anchormore[size_t(first)] + 1;
    ri.anchormore[size_t(first)]++;
  } else {
    at = partfrom + partcount;
  }
  insertanchor(ri, at, key, type);
  (four ? ri.anchors4num : ri.anchors3num)++;
  reindexall(ri);
  return at;
}

int32_t putbytes(rawinfo& ri, const uint8_t* p, int32_t n) {
  const int32_t at = int32_t(ri.pool.size());
  ri.pool.insert(ri.pool.end(), p, p + n);
  return at;
}

// The exact runs and the masked range of a record (its prefix length already set).
void maskruns(signrec& r, const uint8_t* mask) {
  r.run2start = r.run2len = r.mstart = r.mend = 0;
  if (!mask) return;
  int32_t m = r.prefixlen;
  while (m < r.len && mask[m] == 0) m++;
  int32_t run = m;
  while (run < r.len && mask[run] != 0xFF) run++;
  if (run < r.len) {
    r.run2start = run;
    while (run + r.run2len < r.len && mask[run + r.run2len] == 0xFF) r.run2len++;
    if (run == m) m += r.run2len;  // an exact run right at the start is compared as such
  }
  r.mstart = m;
  r.mend = r.run2start && r.run2start + r.run2len == r.len ? r.run2start : r.len;
}

bool matchat(const rawinfo& ri, const signrec& r, const uint8_t* p) {
  const uint8_t* s = ri.bytes(r.sig);
  if (r.prefixlen > 1 && std::memcmp(p + 1, s + 1, size_t(r.prefixlen - 1)) != 0) return false;
  if (r.run2len && std::memcmp(p + r.run2start, s + r.run2start, size_t(r.run2len)) != 0)
    return false;
  if (r.mask >= 0) {
    const uint8_t* m = ri.bytes(r.mask);
    for (int32_t i = r.mstart; i < r.mend; i++)
      if ((p[i] ^ s[i]) & m[i]) return false;
  }
  return true;
}

}  // namespace

rawinfo::rawinfo() {
  setts.records = types.data();
  setts.recordsnum = &typesnum;
}

rawinfo* devscan_raw(devscan_info* ctx) { return ctx ? ctx->raw.get() : nullptr; }

void rawscan_clearsignindex(rawinfo& ri) {
  ri.anchorindex4.fill({});
  ri.anchorindex3.fill({});
  ri.anchorpairs.fill(0);
  ri.signidx = {};
}

int32_t ofstyps_adddwsign(devscan_info* ctx, int32_t type, uint32_t key, int32_t keylen) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri || (keylen != 3 && keylen != 4) || !rawtype_valid(type)) return -1;
  return addanchor(*ri, type, key, keylen, false);
}

int32_t ofstyps_addsign(devscan_info* ctx, int32_t type, const uint8_t* sig, int32_t len,
                        const uint8_t* mask) {
  return ofstyps_addsignex(ctx, type, kCondNone, nullptr, sig, 0, 0, len, mask);
}

int32_t ofstyps_addsignex(devscan_info* ctx, int32_t type, uint8_t cond, const uint8_t* anchor,
                          const uint8_t* sig, int32_t minofs, int32_t maxofs, int32_t len,
                          const uint8_t* mask) {
  rawinfo* rip = devscan_raw(ctx);
  if (!rip || !rawtype_valid(type)) return -1;
  rawinfo& ri = *rip;
  const ofstyp& rec = ri.rec(type);
  const bool eof = rec.eoftype != 0;
  if (cond > kCondAndNot) cond = kCondNone;
  // 1. A condition chains only to the previous addition of the same type.
  if (cond) {
    bool keep;
    if (eof) {
      keep = ri.lasteofidx >= 0 && ri.lasteoftype == type;
    } else {
      keep = ri.lastsigntype == type && ri.lastsignidx >= 0 &&
             (!ri.lastwasanchor || ri.anchortypes[size_t(ri.lastsignidx)] == type);
    }
    if (!keep) cond = kCondNone;
  }
  if (cond || eof) anchor = nullptr;
  // 2. The type's base offset.
  if (eof) {
    if (rec.eofofs > 0 && rec.eofofs % 512 == 0) {
      minofs -= rec.eofofs;
      maxofs -= rec.eofofs;
    }
  } else if (rec.signofs > 0 && rec.signofs % 512 == 0 && rec.signofs <= minofs) {
    minofs -= rec.signofs;
    maxofs -= rec.signofs;
  }
  // 3. Length and exact prefix.
  if (sig && len < 0) len = int32_t(std::strlen(reinterpret_cast<const char*>(sig)));
  if (!sig) len = 0;
  int32_t prefixlen = len;
  if (sig && mask) {
    prefixlen = 0;
    while (prefixlen < len && mask[prefixlen] == 0xFF) prefixlen++;
  }
  // 4. Automatic anchor: the first three or four exact bytes of a signature at offset 0.
  uint8_t key[4] = {};
  int32_t keylen = 0;
  if (anchor) {
    std::memcpy(key, anchor, 4);
    keylen = 4;
  } else if (!eof && !cond && minofs == 0 && maxofs == 0 && sig && prefixlen >= 3) {
    keylen = std::min(prefixlen, 4);
    std::memcpy(key, sig, size_t(keylen));
    sig += keylen;
    if (mask) mask += keylen;
    len -= keylen;
    prefixlen -= keylen;
    minofs = maxofs = keylen;
  }
  // 5. The anchor; the rest becomes its condition.
  const bool rest = sig && len > 0 && uint32_t(maxofs) >= uint32_t(minofs) && minofs >= 0;
  if (keylen) {
    const uint32_t k = uint32_t(key[0]) | uint32_t(key[1]) << 8 | uint32_t(key[2]) << 16 |
                       uint32_t(key[3]) << 24;
    const int32_t a = addanchor(ri, type, k, keylen, rest);
    if (a < 0) {
      ri.lastsigntype = -1;
      ri.lastwasanchor = 0;
      return -1;
    }
    ri.lastwasanchor = 1;
    ri.lastsignidx = a;
    ri.lastsigntype = type;
    if (!rest) return -1;
    cond = kCondAnd;
  }
  // 6. The record, while the table has room.
  if (!rest) return -1;
  int32_t& front = eof ? ri.eofsignsnum : ri.signsnum;
  int32_t& back = eof ? ri.eofsignsandnum : ri.signsandnum;
  if (front + back >= kRawSignsMax) return -1;
  signrec r;
  r.type = uint16_t(type);
  r.sig = putbytes(ri, sig, len);
  r.minofs = minofs;
  r.maxofs = maxofs;
  r.len = len;
  r.prefixlen = prefixlen;
  if (mask) r.mask = putbytes(ri, mask, len);
  maskruns(r, mask);
  r.cond = cond;
  // 7. Conditions fill the table from the back and are linked from the previous addition.
  const int32_t index = cond ? kRawSignsMax - 1 - back++ : front++;
  (eof ? ri.eofsigns : ri.signs)[size_t(index)] = r;
  if (!eof && !cond) reindexsigns(ri);
  if (eof) {
    if (cond) ri.eofsigns[size_t(ri.lasteofidx)].next = index;
    ri.lasteofidx = index;
    ri.lasteoftype = type;
    return -1;
  }
  if (cond) {
    if (ri.lastwasanchor)
      ri.anchortypes[size_t(ri.lastsignidx)] = -1 - index;
    else
      ri.signs[size_t(ri.lastsignidx)].next = index;
  }
  ri.lastwasanchor = 0;
  ri.lastsignidx = index;
  ri.lastsigntype = type;
  return index;
}

bool rawscan_signtest(const rawinfo& ri, const signrec& first, const uint8_t* buf, int32_t n) {
  const signrec* r = &first;
  bool negate = false;
  // Each record of the chain matches or not; a [AND NOT] record negates the rest of the chain.
  // The chain is bounded by the table's size.
  for (int32_t depth = 0; depth < kRawSignsMax; depth++) {
    if (r->len <= 0 || r->minofs < 0 || int64_t(r->minofs) + r->len > n) return negate;
    const int32_t last = int32_t(std::min<int64_t>(r->maxofs, int64_t(n) - r->len));
    const uint8_t* s = ri.bytes(r->sig);
    bool hit = false;
    for (int32_t o = r->minofs; o <= last; o++) {
      if (r->prefixlen > 0 && o == last) {
        // A single place left: its first byte, without a search.
        if (buf[o] != s[0]) break;
      } else if (r->prefixlen > 0) {
        const void* f = std::memchr(buf + o, s[0], size_t(last - o + 1));
        if (!f) break;
        o = int32_t(static_cast<const uint8_t*>(f) - buf);
      }
      if (matchat(ri, *r, buf + o)) {
        hit = true;
        break;
      }
    }
    if (!hit) return negate;
    if (r->next <= 0 || r->next >= kRawSignsMax) return !negate;
    r = &ri.signs[size_t(r->next)];
    if (r->cond == kCondAndNot) negate = !negate;
  }
  return false;
}

int32_t rawscan_matchsign(const rawinfo& ri, const uint8_t* buf, int32_t n) {
  if (n >= 3 && mayhaveanchor(ri, buf)) {
    int32_t run = -1;
    if (n >= 4) {
      run = findrun(ri.anchorindex4, uint32_t(buf[0]) | uint32_t(buf[1]) << 8 |
                                         uint32_t(buf[2]) << 16 | uint32_t(buf[3]) << 24);
    }
    if (run < 0) run = findrun(ri.anchorindex3, uint32_t(buf[0]) | uint32_t(buf[1]) << 8 |
                                                    uint32_t(buf[2]) << 16);
    if (run >= 0) {
      const int32_t end = run + 1 + ri.anchormore[size_t(run)];
      for (int32_t i = run; i < end && i < kRawAnchorsMax; i++) {
        const int32_t t = ri.anchortypes[size_t(i)];
        if (t >= 0) return t;
        const int32_t r = -1 - t;
        if (r < kRawSignsMax && rawscan_signtest(ri, ri.signs[size_t(r)], buf, n))
          return ri.signs[size_t(r)].type;
      }
    }
  }
  const rawinfo::signindex& x = ri.signidx;
  if (x.count != ri.signsnum) {
    for (int32_t i = 0; i < ri.signsnum; i++)
      if (rawscan_signtest(ri, ri.signs[size_t(i)], buf, n)) return ri.signs[size_t(i)].type;
    return -1;
  }
  // The candidates: records whose first byte the block holds at their offset, and those tested
  // always; a record past the block's end cannot match.
  const size_t words = size_t(x.words);
  const size_t offsets = x.offsets.size();
  for (size_t w = 0; w < words; w++) {
    uint64_t m = x.always[w];
    for (size_t k = 0; k < offsets; k++) {
      const int32_t o = x.offsets[k];
      if (o < n) m |= x.sets[(k * 256 + buf[o]) * words + w];
    }
    for (; m != 0; m &= m - 1) {
      const size_t i = w * 64 + size_t(std::countr_zero(m));
      if (rawscan_signtest(ri, ri.signs[i], buf, n)) return ri.signs[i].type;
    }
  }
  return -1;
}

}  // namespace vorn
