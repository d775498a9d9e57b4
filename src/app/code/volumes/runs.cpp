// Run lists.
#include "volumes/runs.h"

#include <cstring>
#include <new>

#include "foundation/bytes.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

int64_t runlength(const runrec& x) { return x.length & kRunLengthMask; }

// The error flag is tested first, so a record carrying both flags reports kLeReadError. A run
// without flags is kLeOk even when its cluster is kRunNotRecorded.
logerror runkind(const runrec& x) {
  if (x.length & kRunErrorRun) return kLeReadError;
  if (x.length & kRunNoDataRun) return kLeNoData;
  return kLeOk;
}

// The disk cluster a query reports for the run, offset clusters into it.
int64_t runcluster(const runrec& x, int64_t offset) {
  if (x.cluster == kRunNotRecorded || x.cluster == kRunSparse) return x.cluster;
  int64_t c;
  if (!bytes::checked_add(x.cluster, offset, c)) c = INT64_MAX;
  // A backward run's stored magnitude grows with the offset, so the reported cluster moves down:
  // stored 100 at offset 3 gives -103.
  return (x.length & kRunBackward) ? -c : c;
}

// End of a run in object clusters, saturated (lengths and positions are both below 2^63).
int64_t runend(const runrec& x) {
  int64_t e;
  return bytes::checked_add(x.position, runlength(x), e) ? e : INT64_MAX;
}

// The number of runs whose object position is not greater than objcluster.
int32_t runsbefore(const runs& r, int64_t objcluster) {
  // Binary search that relies on ascending positions: runs below lo start at or before objcluster.
  // With runs at 0 and 20, objcluster 15 gives 1 and 20 gives 2.
  int32_t lo = 0, hi = r.count;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (r.items[mid].position <= objcluster) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Compares flags and disk place only; the caller checks object positions. cluster is in stored
// form, so backward runs compare by magnitude: 100 with length 10 is continued by 110. A marker
// run continues only the same marker.
bool continues(const runrec& prev, int64_t flags, int64_t cluster) {
  if ((prev.length & kRunFlags) != flags) return false;
  if (prev.cluster == kRunNotRecorded || prev.cluster == kRunSparse || cluster < 0)
    return prev.cluster == cluster && cluster < 0;
  int64_t e;
  return bytes::checked_add(prev.cluster, runlength(prev), e) && e == cluster;
}

// The records held for a count: 64 at least, else the next power of two, so that a list built
// by appending copies each record only a bounded number of times.
size_t runsroom(int32_t count) {
  size_t room = kRunsGrowth;
  while (room < size_t(count)) room *= 2;
  return room;
}

}  // namespace

void runs_reset(runs& r) {
  r.items = nullptr;
  r.count = 0;
}

void runs_clear(runs& r) {
  mem::mfree(r.items);
  r.count = 0;
}

bool runs_copy(runs& dst, const runs& src) {
  // The old array of dst is dropped without being freed, so dst must not own one when this is
  // called.
  runs_reset(dst);
  if (src.count <= 0 || !src.items) return true;
  // Same capacity rule as in runs_insert, which derives the room from count alone; an array of
  // exactly count records would be overrun by the next insert.
  const size_t room = runsroom(src.count);
  try {
    dst.items = static_cast<runrec*>(mem::malloc(room * sizeof(runrec)));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memcpy(dst.items, src.items, size_t(src.count) * sizeof(runrec));
  dst.count = src.count;
  return true;
}

int32_t runs_runsnum(const runs& r) { return r.count; }

int64_t runs_len(const runs& r) {
  if (r.count <= 0 || !r.items) return 0;
  return runend(r.items[r.count - 1]);
}

// Neither order nor overlap is checked here. A caller passing its own index must keep positions
// ascending, or the search in runsbefore fails.
bool runs_insert(runs& r, int32_t index, logerror kind, int64_t position, int64_t cluster,
                 int64_t length) {
  if (length <= 0 || length > kRunLengthMask || position < 0) return false;
  int64_t flags = kind == kLeOk ? 0 : kind == kLeReadError ? kRunErrorRun : kRunNoDataRun;
  if (cluster < 0 && cluster != kRunNotRecorded && cluster != kRunSparse) {
    if (cluster == INT64_MIN) return false;
    flags |= kRunBackward;
    cluster = -cluster;
  }
  if (index < 0) index = 0;
  if (index > r.count) index = r.count;
  if (index > 0) {
    runrec& prev = r.items[index - 1];
    int64_t merged;
    // A merged length past 60 bits would spill into the flag bits, so such a run gets its own
    // record. Only the run before is tried; a new run that ends where the next one starts stays
    // separate.
    if (runend(prev) == position && continues(prev, flags, cluster) &&
        bytes::checked_add(runlength(prev), length, merged) && merged <= kRunLengthMask) {
      prev.length = merged | (prev.length & kRunFlags);
      return true;
    }
  }
  // No capacity is stored: the array is full when count equals its room, at 64, 128, 256 and so
  // on. At 64 records the request is for runsroom(65), which is 128. An empty list may have no
  // array yet.
  if (r.count == 0 || size_t(r.count) == runsroom(r.count)) {
    if (r.count == INT32_MAX) return false;
    try {
      if (!mem::mrealloc(r.items, runsroom(r.count + 1) * sizeof(runrec))) return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  std::memmove(r.items + index + 1, r.items + index, size_t(r.count - index) * sizeof(runrec));
  r.items[index] = runrec{position, length | flags, cluster};
  r.count++;
  return true;
}

bool runs_append(runs& r, logerror kind, int64_t cluster, int64_t length) {
  return runs_insert(r, r.count, kind, runs_len(r), cluster, length);
}

bool runs_addrun(runs& r, bool appendonly, logerror kind, int64_t position, int64_t cluster,
                 int64_t length) {
  if (r.count == 0) return runs_insert(r, 0, kind, position, cluster, length);
  if (position >= runend(r.items[r.count - 1]))
    return runs_insert(r, r.count, kind, position, cluster, length);
  if (appendonly) return false;
  int64_t c, gap, left;
  logerror k;
  int32_t i = runs_getclusrun(r, c, position, gap, left, k);
  // gap reaches from position to the next run and so bounds the length. With runs covering 0-9 and
  // 20-29, position 12 has gap 8: 8 clusters fit, 9 do not. Gap 0 means position is already
  // mapped.
  if (i < 0 || gap <= 0 || length > gap) return false;
  return runs_insert(r, i, kind, position, cluster, length);
}

bool runs_getrun(const runs& r, int32_t index, logerror& kind, int64_t& length, int64_t& gap,
                 int64_t& cluster) {
  if (index < 0 || index >= r.count || !r.items) {
    kind = kLeNoData;
    length = 0;
    gap = 0;
    cluster = kRunNotRecorded;
    return false;
  }
  const runrec& x = r.items[index];
  kind = runkind(x);
  length = runlength(x);
  cluster = runcluster(x, 0);
  if (index == 0) {
    gap = x.position;
  } else {
    int64_t prevend = runend(r.items[index - 1]);
    gap = x.position > prevend ? x.position - prevend : 0;
  }
  return true;
}

int32_t runs_getclusrun(const runs& r, int64_t& cluster, int64_t objcluster, int64_t& gap,
                        int64_t& left, logerror& kind) {
  cluster = kRunNotRecorded;
  gap = 0;
  left = 0;
  kind = kLeNoData;
  if (r.count <= 0 || !r.items) return -1;
  int32_t n = runsbefore(r, objcluster);
  int32_t index;
  int64_t offset = 0;
  // Only run n - 1 can hold objcluster. With runs covering 0-9 and 20-29, 25 gives index 1, offset
  // 5 and left 5, while 15 gives index 1, gap 5 and left 10.
  if (n >= 1 && objcluster < runend(r.items[n - 1])) {
    index = n - 1;
    offset = objcluster - r.items[index].position;
  } else if (n == r.count) {
    return -1;
  } else {
    index = n;
    int64_t g;
    // A far negative objcluster can overflow the difference; the saturated gap stays positive, so
    // callers still see a hole.
    gap = bytes::checked_sub(r.items[index].position, objcluster, g) ? g : INT64_MAX;
  }
  const runrec& x = r.items[index];
  left = runlength(x) - offset;
  cluster = runcluster(x, offset);
  kind = runkind(x);
  return index;
}

int64_t runs_getclus(const runs& r, int64_t objcluster) {
  int64_t c, gap, left;
  logerror k;
  if (runs_getclusrun(r, c, objcluster, gap, left, k) < 0) return kRunNotRecorded;
  // In a hole c belongs to the run after it, so it is not the answer for objcluster.
  return gap > 0 ? kRunSparse : c;
}

int64_t run_clusnextrun(const runs& r, bool wantnext, int64_t& distance, int64_t cluster,
                        int64_t& runstart, int64_t& runlength_) {
  distance = 0;
  runlength_ = 0;
  if (cluster < 0) return -1;
  int32_t best = -1;
  for (int32_t i = 0; i < r.count; i++) {
    const runrec& x = r.items[i];
    if (x.cluster < 0 || (x.length & kRunBackward)) continue;
    int64_t len = runlength(x);
    // Subtracting keeps the end test from overflowing. A hit reports the run's own start but only
    // the length left from cluster: object 20, disk 100, length 10, asked for 104, returns 24 with
    // runlength_ 6.
    if (x.cluster <= cluster && cluster - x.cluster < len) {
      runstart = x.cluster;
      runlength_ = len - (cluster - x.cluster);
      int64_t obj;
      return bytes::checked_add(x.position, cluster - x.cluster, obj) ? obj : -1;
    }
    // The scan goes on after a candidate, since object order says nothing about disk order and a
    // later run may hold cluster itself.
    if (wantnext && x.cluster > cluster && (best < 0 || x.cluster < r.items[best].cluster))
      best = i;
  }
  if (best < 0) return -1;
  const runrec& x = r.items[best];
  runstart = x.cluster;
  runlength_ = runlength(x);
  distance = x.cluster - cluster;
  return x.position;
}

int64_t run_clusnum(const runs& r, int64_t cluster) {
  int64_t distance, start, length;
  return run_clusnextrun(r, false, distance, cluster, start, length);
}

}  // namespace vorn
