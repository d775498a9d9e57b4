// The size of a found raw file: from its header's size code, a chain of parts, a sequence of
// packets, an end marker, the end of its text, a long empty run or the start of the next file;
// the recalculations that move compound documents to their own type and take ZIP sizes from the
// ZIP end records; and the test that hides ZIP members counted inside another archive.
#include <algorithm>

#include "rawsearch/rawscan.h"
#include "scan/devscan.h"
#include "scan/devscan_req.h"

namespace vorn {

namespace {

constexpr int64_t kLongGap = 16777216;  // an empty run that ends any file
constexpr uint32_t kFidFlags = kFidUnits | kFidMeasured;

bool may(int32_t outer, int32_t inner, const rawinfo& ri) {
  if (outer == 69 && inner == 97) return true;
  if (outer == 18 && inner == 102) return true;
  const bool raw = (outer >= 28 && outer <= 30) || (outer >= 98 && outer <= 101);
  if (raw && (inner == 18 || inner == 102)) return true;
  if (ri.rec(outer).eoftyp == 8 && (inner == 11 || inner == 13)) return true;
  return outer == 26 && inner == 103;
}

// The first entry of a list at or after a position, -1 when none.
int32_t firstat(const ofstyp& r, int64_t position) {
  const int32_t i = ofstyp_getinsindx(r, 0, r.fidsnum(), position);
  return i < r.fidsnum() ? i : -1;
}

// The state of one size computation.
struct sizer {
  devscan_info* ctx;
  rawinfo& ri;
  int32_t t;
  const ofstyp& r;
  int32_t i;
  int64_t p;
  int64_t limit;     // the caller's limit, 0: none
  int64_t next = 0;  // the next start output, 0: none

  const ofstyp& rec(int32_t k) const { return ri.rec(k); }

  // The nearest later start of any file that ends this one.
  int64_t startother(int64_t cursize, int64_t lim, int64_t minend) {
    int64_t L = lim;
    if (limit && (!L || limit < L)) L = limit;
    for (int32_t u = kRawBuiltinFirst; u < ri.typesnum && u < kRawTypeEnd; u++) {
      const ofstyp& U = rec(u);
      if (U.eoftype || (u == 65 && r.eoftyp == 8)) continue;
      int64_t cand = -1;
      bool sizebased = false;
      if (u == t) {
        if (r.seqfid || r.noselfend) continue;
        if (r.scmxofs == 0 && r.eoftyp != 8) {
          if (i + 1 < r.fidsnum()) cand = r.fids[size_t(i + 1)].position;
        } else if ((r.scmxofs == 0 && r.eoftyp == 8) || cursize <= r.scmxofs) {
          if (cursize == 0) {
            if (i + 1 < r.fidsnum()) cand = r.fids[size_t(i + 1)].position;
          } else {
            const int32_t k = firstat(r, p + cursize);
            if (k >= 0) cand = r.fids[size_t(k)].position;
            next = p + cursize;
            sizebased = true;
          }
        } else {
          const int32_t k = firstat(r, p + r.scmxofs);
          if (k >= 0) cand = r.fids[size_t(k)].position;
          next = p + r.scmxofs;
        }
      } else {
        if (U.unreliable || (r.container && !U.isimage) || may(t, u, ri)) continue;
        const int32_t k = firstat(U, minend);
        if (k >= 0) cand = U.fids[size_t(k)].position;
      }
      if (cand < 0) continue;
      if (!L || cand < L) L = cand;
      if (u != t || r.scmxofs == 0) {
        if (u == t && sizebased) next = 0;
        else if (!next || cand < next) next = cand;
      }
    }
    return L;
  }

  // The end at the first long enough empty run between q and e, or e.
  int64_t gapend(int64_t e, int64_t q) const {
    if (!r.dense && (r.container || (e > 0 && e - p < kLongGap))) return e;
    const ofstyp& Z = rec(kRawTypeZero);
    for (int32_t k = std::max(0, firstat(Z, q)); k >= 0 && k < Z.fidsnum();) {
      const int64_t start = Z.fids[size_t(k)].position;
      if (e > 0 && start >= e) break;
      int64_t len = ofstyp_fidtofsize(Z.fids[size_t(k)].third);
      // Runs that touch are one run.
      for (k++; k < Z.fidsnum() && Z.fids[size_t(k)].position == start + len; k++)
        len += ofstyp_fidtofsize(Z.fids[size_t(k)].third);
      if ((r.dense && len >= 512) || len >= kLongGap) {
        int64_t end = start - start % 512 + 512;
        if (end - start < 8) end += 512;
        return end;
      }
    }
    return e;
  }

  // The end of a sequence of packets from entry i.
  int64_t sequenceend(int32_t& flag, int64_t L) {
    if (r.fids[size_t(i)].third & kFidFlags) return L;
    uint32_t prev = r.fids[size_t(i)].third;
    for (int32_t j = i + 1;; j++) {
      if (j >= r.fidsnum() || (L && r.fids[size_t(j)].position >= L)) {
        next = j < r.fidsnum() ? r.fids[size_t(j)].position
                               : (L ? L : r.fids.back().position + 1);
        return L;
      }
      const rawfoundfile& e = r.fids[size_t(j)];
      if (e.third & kFidFlags) {
        const int64_t end = e.position + (e.third & kFidValue);
        if (e.third & kFidUnits) flag = r.eoftyp;
        int64_t result = end;
        if (L && end > L) {
          flag = 0;
          result = L;
        }
        next = result;
        return result;
      }
      if (e.third <= prev) {
        next = e.position;
        flag = 0;
        return !L || e.position < L ? e.position : L;
      }
      prev = e.third;
    }
  }
};

int64_t covered(devscan_info* ctx, int64_t p, int64_t end, int32_t& flag) {
  if (end > p && !devscan_rangecompleted(ctx, kScanRawModule, p, end)) {
    flag = 0;
    return 0;
  }
  return end > p ? end - p : 0;
}

}  // namespace

bool ofstyp_maycontain(devscan_info* ctx, int32_t outer, int32_t inner) {
  rawinfo* ri = devscan_raw(ctx);
  return ri && rawtype_valid(outer) && rawtype_valid(inner) && may(outer, inner, *ri);
}

bool ofstyp_eofmayafter(devscan_info*, int32_t marker, int32_t start) {
  return marker == 5 && start == 102;
}

int64_t ofs_addmask(const ofstyp& r, int64_t position) {
  int64_t v = position + r.hdradd;
  if (r.hdralign > 0) v = (v + r.hdralign) & ~int64_t(r.hdralign);
  return v;
}

int64_t ofstyp_getfsize(devscan_info* ctx, int32_t type, int32_t index, int64_t limit,
                        int32_t& flag, int64_t* nextstart) {
  flag = 0;
  rawinfo* rip = devscan_raw(ctx);
  if (!rip || !rawtype_valid(type) || type >= rip->typesnum) return 0;
  const ofstyp& r = rip->rec(type);
  if (index < 0 || index >= r.fidsnum()) return 0;
  sizer z{ctx, *rip, type, r, index, r.fids[size_t(index)].position, limit};
  const int64_t p = z.p;
  const uint32_t f = r.fids[size_t(index)].third;
  auto done = [&](int64_t end) {
    if (nextstart && z.next) *nextstart = z.next;
    return covered(ctx, p, end, flag);
  };
  // 1. An end marker: its own size.
  if (r.eoftype) {
    flag = r.eoftyp;
    return (f & kFidMeasured) ? 0 : ofstyp_fidtofsize(f) + r.eofofs;
  }
  // 1a. A size a walk of the file's own structure gave; a part found inside a walked file of
  // its kind is no file of its own.
  if (const int64_t w = rawscan_walked(*rip, type, p); w > 0 && (!limit || p + w <= limit)) {
    flag = r.eoftyp ? r.eoftyp : kRawSizeFound;
    if (nextstart) *nextstart = p + w;
    return covered(ctx, p, p + w, flag);
  } else if (w == kRawWalkContained) {
    flag = kRawSizeContained;
    return 0;
  }
  const int32_t m = rawtype_valid(r.eoftyp) && rip->rec(r.eoftyp).eoftype ? r.eoftyp : 0;
  const ofstyp* M = m ? &rip->rec(m) : nullptr;
  const int64_t meofofs = M ? M->eofofs : 0;
  int64_t end = 0, minend = p + 1;
  if (r.chained) {
    // 2. A chain of parts: each part's end is the next part's start.
    int32_t j = index;
    for (int32_t steps = 0; steps <= r.fidsnum(); steps++) {
      const rawfoundfile& e = r.fids[size_t(j)];
      if (e.third == 0) return done(steps == 0 ? e.position + 512 : end);
      const int64_t partend = e.position + ofstyp_fidtofsize(e.third);
      if (e.third & kFidMeasured) return done(partend);
      end = partend;
      const int32_t k = end % 512 == 0 ? firstat(r, end) : -1;
      if (k > j && r.fids[size_t(k)].position == end) {
        j = k;
        continue;
      }
      break;
    }
    if (end % 512 == 0 && r.chainalign) return done(end);
    z.next = end;
    minend = end;
    end = 0;
  } else {
    // 3. A size from the header, a measured size or a sequence's last part.
    minend = r.fidminsize ? p + ofstyp_fidtofsize(f) : p + 1;
    const int64_t size = ofstyp_fidtofsize(f);
    if (r.fidminsize) {
    } else if ((f & kFidMeasured) && size) {
      end = p + size;
    } else if (r.isstream || r.seqfid) {
      if (f & kFidUnits) {
        flag = r.eoftyp;
        return done(p + (f & kFidValue) + meofofs);
      }
    } else if (f != 0) {
      // The header's size (with what the format adds to it) is the file's size; the alignment
      // only widens the reach within which a later start still counts as inside the file.
      flag = r.eoftyp ? r.eoftyp : kRawSizeFound;
      const int64_t exact = p + size + r.hdradd;
      const int64_t maxend = ofs_addmask(r, p + size) + meofofs;
      const int64_t s = z.startother(size, std::max(maxend, exact + meofofs), minend);
      end = exact + meofofs;
      if (s && s < exact) {
        flag = -2;
        end = exact;
      } else if (s && s < end) {
        end = s;
      }
      return done(end);
    }
  }
  // 4. Text ends where its text ends.
  if (r.istext) {
    const ofstyp& Z = rip->rec(kRawTypeZero);
    if (int32_t k = firstat(Z, p); k >= 0) {
      const int64_t start = Z.fids[size_t(k)].position;
      int64_t len = ofstyp_fidtofsize(Z.fids[size_t(k)].third);
      for (k++; k < Z.fidsnum() && Z.fids[size_t(k)].position == start + len; k++)
        len += ofstyp_fidtofsize(Z.fids[size_t(k)].third);
      const int64_t zend = len <= 512 ? start + len : (start + 511) / 512 * 512;
      // A size the block scan measured is an upper bound: a later empty area does not stretch it.
      if (!((f & kFidMeasured) && end && zend > end)) end = zend;
    }
  }
  // 5. An end marker of the type's end-marker type.
  bool marker = false;
  if (M && (!(f & kFidMeasured) || type == 76)) {
    int32_t k = -1;
    if (M->eofnested) {
      const int64_t s = z.startother(0, end, minend);
      const int64_t bound = z.gapend(s, minend);
      if (bound && (!z.next || bound < z.next)) z.next = bound;
      if (bound) end = bound;
      k = bound ? ofstyp_getinsindx(*M, 0, M->fidsnum(), bound + 1) - 1 : M->fidsnum() - 1;
      if (k >= 0 && M->fids[size_t(k)].position < p) k = -1;
    } else {
      k = firstat(*M, p);
    }
    // A marker at the start without a size of its own is passed over (unless it counts from
    // an offset).
    while (k >= 0 && k < M->fidsnum() && M->fids[size_t(k)].position == p &&
           (M->fids[size_t(k)].third == 0 || M->isstream) && M->eofofs == 0 && !M->eofnested)
      k++;
    if (k >= 0 && k < M->fidsnum()) {
      const rawfoundfile& e = M->fids[size_t(k)];
      if (e.position == p && e.third != 0 && !M->isstream) {
        flag = r.eoftyp;
        int64_t mend = p + int64_t(e.third);
        const int64_t maxend = mend + M->eofofs;
        const int64_t s = z.startother(int64_t(e.third), maxend, minend);
        if (s && s < mend) flag = -2;
        else if (s && s < maxend) mend = s;
        else mend = maxend;
        return done(mend);
      }
      const int64_t mend = e.position + (M->isstream ? 0 : int64_t(e.third));
      if (!end || mend <= end) {
        const int64_t earlier = end;
        end = mend;
        marker = true;
        if ((M->eofnested || earlier) && M->eofofs > 0) {
          end = mend + M->eofofs;
          if (earlier > mend) end = std::min(end, earlier);
        }
      }
    }
  }
  // 6. The next start and empty runs.
  if (!(f & kFidMeasured) && !(M && M->eofnested)) {
    int64_t L = end ? end + (marker ? meofofs : 0) : 0;
    int64_t last = z.startother(0, L, minend);
    if (r.seqfid) {
      if (last > 0 && (!L || last < L)) {
        if (last < end) marker = false;
        end = last;
        L = last;
      }
      const int64_t q = z.sequenceend(flag, L);
      if (q > 0 && (!L || q < L)) {
        end = q;
        L = q + (marker ? meofofs : 0);
      }
      last = L;
    }
    const int64_t g = z.gapend(last, minend);
    if (g > 0 && (!z.next || g < z.next)) z.next = g;
    if (!end) {
      end = g;
    } else if (!(g > 0 && (!L || g < L))) {
      if (L) end = L;
    } else {
      if (g < end) marker = false;
      end = g;
    }
  }
  // 7. A type that should end at a marker and did not.
  if (marker) flag = m;
  else if (m && !r.eofoptional && flag >= 0) flag = -1;
  return done(end);
}

void ofstyp_eofzip_recalcfsizes(devscan_info* ctx, ofstyp& r) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri) return;
  const ofstyp& Z = ri->rec(8);
  for (rawfoundfile& e : r.fids) {
    if (e.third & kFidMeasured) continue;
    const int32_t k = firstat(Z, e.position);
    if (k < 0) break;
    const rawfoundfile& z = Z.fids[size_t(k)];
    if (z.position == e.position && (e.third == 0 || ofstyp_fidtofsize(e.third) > int64_t(z.third)))
      e.third = ofstyp_fsizetofid(int64_t(z.third));
  }
}

void ofstyp_docu_recalc(devscan_info* ctx, ofstyp& doc) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri) return;
  const ofstyp& root = ri->rec(93);
  for (int32_t i = doc.fidsnum() - 1; i >= 0; i--) {
    const rawfoundfile e = doc.fids[size_t(i)];
    if (e.third == 0 || (e.third & kFidMeasured)) continue;
    const int64_t at = e.position + ofstyp_fidtofsize(e.third);
    const int32_t k = firstat(root, at);
    if (k < 0 || root.fids[size_t(k)].position != at) continue;
    const uint32_t kind = root.fids[size_t(k)].third;
    if (kind < 2 || kind > 7) continue;
    ofstyp& to = ri->rec(int32_t(85 + kind));
    if (to.disabled) continue;
    ofstyp_add(ctx, to, e.third, e.position);
    doc.fids.erase(doc.fids.begin() + i);
    ctx->fidsfound--;
    doc.changed = 1;
    ri->recalcchanged = 1;
  }
}

void ofstyps_recalcfsizes(devscan_info* ctx) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri) return;
  const int64_t sum = ctx->fidsfound + ri->eofsfound;
  if (sum <= ri->recalcmark) return;
  ri->recalcmark = sum;
  for (int32_t t = kRawBuiltinFirst; t < ri->typesnum && t < kRawTypeEnd; t++) {
    ofstyp& r = ri->rec(t);
    if (r.eoftype) continue;
    if (t == 32 && ri->rec(93).fidsnum()) ofstyp_docu_recalc(ctx, r);
    if (r.eoftyp == 8 && ri->rec(8).fidsnum()) ofstyp_eofzip_recalcfsizes(ctx, r);
  }
}

bool ofstyp_zip_toskip(devscan_info* ctx, int32_t index, int32_t flag, int32_t* cursors,
                       int64_t limit) {
  rawinfo* ri = devscan_raw(ctx);
  if (!ri || flag == 8 || !cursors) return false;
  const ofstyp& zip = ri->rec(65);
  if (index < 0 || index >= zip.fidsnum()) return false;
  const int64_t zp = zip.fids[size_t(index)].position;
  for (int32_t u = kRawBuiltinFirst; u < ri->typesnum && u < kRawTypeEnd; u++) {
    const ofstyp& U = ri->rec(u);
    if (U.eoftyp != 8 || U.eoftype) continue;
    int32_t& c = cursors[u];
    c = std::max(c, 0);
    for (; c < U.fidsnum() && U.fids[size_t(c)].position <= zp && (u != 65 || c < index); c++) {
      int32_t f = 0;
      const int64_t size = ofstyp_getfsize(ctx, u, c, limit, f, nullptr);
      if (U.fids[size_t(c)].position + size > zp) return true;
    }
  }
  return false;
}

}  // namespace vorn
