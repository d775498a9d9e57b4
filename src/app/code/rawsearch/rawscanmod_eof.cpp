// The raw scan module's byte tests: end markers at the end of a sector's data, end-marker
// signatures, text, trailing zeros, and the merging of zero runs into type 10.
#include <algorithm>
#include <climits>
#include <cstring>

#include "rawsearch/rawscan.h"
#include "rawsearch/rawscanmod.h"
#include "scan/devscan.h"

namespace vorn {

namespace {

bool endswith(const uint8_t* data, int32_t n, const char* bytes, int32_t len) {
  return n >= len && std::memcmp(data + n - len, bytes, size_t(len)) == 0;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The watch list of the built-in end-marker types, in the order they are visited.
constexpr int32_t kWatchList[] = {3, 4, 5, 6, 7, 9};

}  // namespace

// Walks the chain linked by next: a miss returns the current negate, a hit moves on. A kCondAndNot
// link flips negate for everything after it, so A, an and-not link to B and a plain link to C mean
// A and not (B and C).
bool eofsigntest(const rawinfo& ri, const signrec& first, const uint8_t* data, int32_t n) {
  const signrec* r = &first;
  bool negate = false;
  // The chain is bounded by the table's size.
  for (int32_t depth = 0; depth < kRawSignsMax; depth++) {
    // A signature that doesn't fit at maxofs counts as a miss, which keeps k from going negative.
    // Under negation, data that is too short therefore passes.
    if (r->len <= 0 || r->minofs < 0 || r->maxofs < r->minofs ||
        int64_t(r->maxofs) + r->len > n)
      return negate;
    const uint8_t* s = ri.bytes(r->sig);
    const uint8_t* m = r->mask >= 0 ? ri.bytes(r->mask) : nullptr;
    bool hit = false;
    // The offsets count the bytes between the signature's end and the data's end. With n 100, len
    // 4, minofs 0 and maxofs 2, k runs from 94 to 96.
    for (int64_t k = int64_t(n) - r->maxofs - r->len; k <= int64_t(n) - r->len - r->minofs; k++) {
      const uint8_t* p = data + k;
      if (r->prefixlen > 0 && std::memcmp(p, s, size_t(r->prefixlen)) != 0) continue;
      bool same = true;
      for (int32_t i = r->prefixlen; m && same && i < r->len; i++) same = !((p[i] ^ s[i]) & m[i]);
      if (!m && r->prefixlen < r->len)
        same = std::memcmp(p + r->prefixlen, s + r->prefixlen, size_t(r->len - r->prefixlen)) == 0;
      if (same) {
        hit = true;
        break;
      }
    }
    if (!hit) return negate;
    if (r->next <= 0 || r->next >= kRawSignsMax) return !negate;
    r = &ri.eofsigns[size_t(r->next)];
    if (r->cond == kCondAndNot) negate = !negate;
  }
  return false;
}

// Only zeros may follow the text: "abc" and 509 zeros give 3. Bytes from 0x80 up are accepted, and
// a buffer starting with a zero gives 0.
int32_t bufistext(const uint8_t* buf, int32_t length) {
  if (!buf || length <= 0) return 0;
  const void* z = std::memchr(buf, 0, size_t(length));
  const int32_t end = z ? int32_t(static_cast<const uint8_t*>(z) - buf) : length;
  for (int32_t i = end; i < length; i++)
    if (buf[i]) return 0;
  for (int32_t i = 0; i < end; i++)
    if (buf[i] < 0x20 && buf[i] != '\t' && buf[i] != '\r' && buf[i] != '\n') return 0;
  return end;
}

// Cuts zeros in fours, then singly. With the last non-zero byte at offset 299, n ends at 300 and
// zeros at 212; an all-zero sector gives 0 and leaves endpos at position.
int32_t bufnzerosize(const uint8_t* sector, int64_t& endpos, int32_t& zeros, int64_t position) {
  int32_t n = 512;
  while (n >= 4 && le32(sector + n - 4) == 0) n -= 4;
  while (n > 0 && sector[n - 1] == 0) n--;
  endpos = position + n;
  zeros = 512 - n;
  return n;
}

// The first match wins, in the order of the tests. Apart from the built-in zip test, a type is
// tried only while its eofwait is set. On entry eofpos is the end of the n data bytes; only the
// built-in tests for types 3 and 8 move it.
int32_t trawscan_module::gettypeof(const uint8_t* data, int32_t n, int64_t avail, int64_t& eofpos,
                                   bool& keep, int64_t& size, int32_t zeros) {
  rawinfo& r = ri();
  keep = false;
  size = 0;
  if (eofwaitnum > 0) {
    if (ft[9].eofwait && (endswith(data, n, "\x00\x00\x01\xB7", 4) ||
                          endswith(data, n, "\x00\x00\x01\xB9", 4)))
      return 9;
    if (ft[6].eofwait && endswith(data, n, "\xAE\x42\x60\x82", 4) &&
        (n < 8 || std::memcmp(data + n - 8, "IEND", 4) == 0))
      return 6;
    if (ft[3].eofwait && endswith(data, n, "\x7B\x00\x40\x07", 4) &&
        (n < 6 || std::memcmp(data + n - 6, "\xC4\x3D", 2) == 0)) {
      eofpos++;  // the end block's last byte is a zero the trailing-zero cut removed
      return 3;
    }
  }
  if (!r.rec(8).disabled) {
    // The record's last non-zero byte can lie 15 to 20 bytes into it, because small offsets end in
    // zeros that were cut. The two comment-length bytes stay outside the n bytes.
    for (int32_t e = std::max(n - 20, 0); e <= n - 15; e++) {
      if (std::memcmp(data + e, "PK\x05\x06", 4) != 0) continue;
      // The first record found decides; it is read only where the buffer holds all 22 bytes.
      if (int64_t(e) + 22 > avail) break;
      // The file's end, 22 bytes past the record's start. With n 100, e 82 and eofpos 4708 it is
      // 4712; a directory of 666 bytes at offset 3000 gives s 3688, so the start is 1024, a sector
      // boundary, and the record is accepted.
      const int64_t at = eofpos - (n - e) + 22;
      const uint32_t dirsize = le32(data + e + 12), dirofs = le32(data + e + 16);
      int64_t s = 0;
      if (dirsize == 0xFFFFFFFFu || dirofs == 0xFFFFFFFFu) {
        if (e >= 20 && std::memcmp(data + e - 20, "PK\x06\x07", 4) == 0) {
          // The locator holds the 64-bit offset of the zip64 end record; 98 adds that record's 56
          // bytes, the locator's 20 and the final 22. An offset too large for the sum leaves s at
          // 0, which fails the check below.
          const uint64_t rec = uint64_t(le32(data + e - 12)) | uint64_t(le32(data + e - 8)) << 32;
          s = rec <= uint64_t(INT64_MAX) - 98 ? int64_t(rec) + 98 : 0;
        }
      } else {
        s = int64_t(dirofs) + dirsize + 22;
      }
      if (s > 0 && at >= s && (at - s) % 512 == 0) {
        eofpos = at;
        size = s;
        return 8;
      }
      break;
    }
  }
  if (eofwaitnum <= 0) return -1;
  // Up to three bytes, such as a line end, may follow the marker. The percent sign before it is
  // tested only if the data reaches back that far.
  if (ft[7].eofwait)
    for (int32_t k = 4; k <= 7; k++)
      if (n >= k && std::memcmp(data + n - k, "%EOF", 4) == 0 &&
          (n < k + 1 || data[n - k - 1] == '%'))
        return 7;
  if (ft[4].eofwait && endswith(data, n, "\x00\x3B", 2)) {
    keep = zeros == 0;
    return 4;
  }
  if (ft[5].eofwait && endswith(data, n, "\xFF\xD9", 2)) {
    keep = true;
    return 5;
  }
  for (int32_t i = 0; i < r.eofsignsnum && i < kRawSignsMax; i++) {
    const signrec& s = r.eofsigns[size_t(i)];
    if (s.cond != kCondNone || !rawtype_valid(s.type) || !ft[s.type].eofwait) continue;
    if (eofsigntest(r, s, data, n)) {
      keep = r.rec(s.type).unreliable != 0;
      return s.type;
    }
  }
  return -1;
}

// The new run is trimmed against the entry before it and joined to the one after it where
// kRawZeroRunMax allows. It is inserted as an entry of its own only when neither neighbour takes
// it in.
void ofstyp_addeofs(devscan_info* ctx, uint32_t length, int64_t position) {
  rawinfo* rp = devscan_raw(ctx);
  if (!rp || length == 0) return;
  ofstyp& r = rp->rec(kRawTypeZero);
  int64_t end = position + length;
  const int32_t i = ofstyp_getinsindx(r, 0, r.fidsnum(), position);
  // A previous run reaching the position: the new one starts at its end, or adds nothing.
  if (i > 0) {
    const rawfoundfile& prev = r.fids[size_t(i - 1)];
    // With an entry of 500 bytes at 1000, a run of 600 at 1200 is cut to 1500 up to 1800; the join
    // near the end then makes the old entry 800 long.
    const int64_t pend = prev.position + prev.third;
    if (pend >= position) {
      if (end <= pend) return;
      position = pend;
    }
  }
  if (i < r.fidsnum()) {
    rawfoundfile& next = r.fids[size_t(i)];
    if (next.position <= end) {
      const int64_t nend = std::max<int64_t>(next.position + next.third, end);
      if (next.position > position) {
        if (nend - position <= kRawZeroRunMax) {
          next.position = position;
          next.third = uint32_t(nend - position);
          r.changed = 1;
          return;
        }
        // The joined run would pass the limit, so the next entry keeps its start and grows only
        // forward, and just the gap before it is left to add.
        next.third = uint32_t(std::min<int64_t>(nend - next.position, kRawZeroRunMax));
        end = next.position;
      } else {
        next.third = uint32_t(std::min<int64_t>(nend - next.position, kRawZeroRunMax));
        r.changed = 1;
        return;
      }
    }
  }
  if (end <= position) return;
  if (i > 0) {
    rawfoundfile& prev = r.fids[size_t(i - 1)];
    if (prev.position + prev.third == position && end - prev.position <= kRawZeroRunMax) {
      prev.third = uint32_t(end - prev.position);
      r.changed = 1;
      return;
    }
  }
  _ofstyp_add_atindx(ctx, r, i, uint32_t(end - position), position);
}

// With nt 0 this only records pending ends. With a new type it also stops watching each unowned
// type whose end may not come after that type.
void trawscan_module::flushblkeofs(int32_t nt) {
  if (!(eofpendingnum > 0 || (nt != 0 && eofwaitnum != 0))) return;
  rawinfo& r = ri();
  auto visit = [&](int32_t e) {
    // True to stop the walk.
    if (!rawtype_valid(e) || !ft[size_t(e)].eofwait) return false;
    ftstate& s = ft[size_t(e)];
    if (eofpendingnum > 0 && s.eofpending != 0) {
      record(e, 0, s.eofpending);
      // Cleared with the record, so a type met both in kWatchList and in the signature table is
      // not recorded twice.
      s.eofpending = 0;
      if (--eofpendingnum == 0 && (nt == 0 || eofwaitnum == 0)) return true;
    }
    if (nt != 0 && eofwaitnum != 0 && s.eofowner == 0 && !ofstyp_eofmayafter(ctx, e, nt)) {
      unwatch(e);
      if (eofwaitnum == 0 && eofpendingnum == 0) return true;
    }
    return false;
  };
  for (int32_t e : kWatchList)
    if (visit(e)) return;
  for (int32_t i = 0; i < r.eofsignsnum && i < kRawSignsMax; i++)
    if (r.eofsigns[size_t(i)].cond == kCondNone && visit(r.eofsigns[size_t(i)].type)) return;
}

void trawscan_module::blk_ftyp_reset(bool all) {
  rawinfo& r = ri();
  lastend = 0;
  texttype = 0;
  // Zeroed before arm runs, which counts the watched types anew.
  eofwaitnum = eofpendingnum = opennum = 0;
  if (all)
    for (int32_t t = 0; t < r.typesnum && t < int32_t(ft.size()); t++) {
      ftstate& s = ft[size_t(t)];
      s.open = s.eofwait = 0;
      s.start = 0;
      s.fid = 0;
      s.eofowner = 0;
      s.eofpending = 0;
    }
  // These two are not in kWatchList, so their wait state is cleared here even when all is false.
  for (int32_t t : {8, 75}) {
    ft[size_t(t)].eofwait = 0;
    ft[size_t(t)].eofowner = 0;
    ft[size_t(t)].eofpending = 0;
  }
  auto arm = [&](int32_t t) {
    ft[size_t(t)].eofwait = 1;
    ft[size_t(t)].eofowner = 0;
    ft[size_t(t)].eofpending = 0;
    eofwaitnum++;
  };
  for (int32_t t : kWatchList)
    if (!r.rec(t).disabled) arm(t);
  for (int32_t i = 0; i < r.eofsignsnum && i < kRawSignsMax; i++) {
    const signrec& s = r.eofsigns[size_t(i)];
    if (s.cond == kCondNone && rawtype_valid(s.type)) arm(s.type);
  }
}

}  // namespace vorn
