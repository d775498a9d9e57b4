// Run lists: where an object's clusters lie on the volume. A run maps consecutive object
// clusters to consecutive volume clusters; runs are kept in ascending object order without
// overlaps, holes between them allowed. Lookups by object cluster are binary searches; only the
// reverse lookup by disk cluster scans.
//
// `runs` is a plain record owned by whoever embeds it: all zeros is an empty list, `runs_clear`
// frees its array, `runs_reset` abandons the array to another owner that took a shallow copy.
#pragma once

#include <cstdint>

#include "volumes/logerror.h"

namespace vorn {

// Disk cluster values with a meaning of their own.
constexpr int64_t kRunNotRecorded = -1;  // the run's place is unknown: zeros, result 32773
constexpr int64_t kRunSparse = -2;       // the run has no data on disk: zeros, no error

// Flag bits in the length field of a run.
constexpr int64_t kRunBackward = int64_t(1) << 60;  // stored magnitude of a negative cluster
constexpr int64_t kRunErrorRun = int64_t(1) << 61;  // data known unreadable: kind 32772
constexpr int64_t kRunNoDataRun = int64_t(1) << 62; // no data: kind 32773
constexpr int64_t kRunFlags = kRunBackward | kRunErrorRun | kRunNoDataRun;
constexpr int64_t kRunLengthMask = (int64_t(1) << 60) - 1;

struct runrec {
  int64_t position = 0;  // first object cluster of the run
  int64_t length = 0;    // clusters in the low 60 bits, flags in bits 60-62
  int64_t cluster = 0;   // first volume cluster, or kRunNotRecorded / kRunSparse
};
static_assert(sizeof(runrec) == 24);

struct runs {
  runrec* items = nullptr;  // room for 64 records, or the power of two at or above count
  int32_t count = 0;
};

constexpr int32_t kRunsGrowth = 64;

void runs_reset(runs& r);
void runs_clear(runs& r);
// An independent copy; false (dst empty) when memory is short.
bool runs_copy(runs& dst, const runs& src);
int32_t runs_runsnum(const runs& r);
// Object length in clusters: the end of the last run; 0 for an empty list.
int64_t runs_len(const runs& r);

// Inserts a run before index (an index past the count appends), merging it into the run before
// when that run ends at position, has the same flags and continues it on disk. kind 0 is a
// normal run, 32772 an error run, any other value a no-data run. False for a length of 0 or
// less, a length that does not fit 60 bits, or when the array cannot grow.
bool runs_insert(runs& r, int32_t index, logerror kind, int64_t position, int64_t cluster,
                 int64_t length);
// `runs_insert` at the end, at object position `runs_len`.
bool runs_append(runs& r, logerror kind, int64_t cluster, int64_t length);
// Inserts a run at its object position: at or past the end always; before the end (unless
// appendonly) only into a hole that can hold it.
bool runs_addrun(runs& r, bool appendonly, logerror kind, int64_t position, int64_t cluster,
                 int64_t length);

// Run index: length (flags removed), disk cluster (negated for a backward run), kind, and the
// gap in front of it. Past the last run: false, kind 32773, length 0, gap 0, cluster -1.
bool runs_getrun(const runs& r, int32_t index, logerror& kind, int64_t& length, int64_t& gap,
                 int64_t& cluster);
// The run holding an object cluster, or the run after the hole holding it (gap > 0, cluster
// and left then those of that run); -1 past the last run or for an empty list.
int32_t runs_getclusrun(const runs& r, int64_t& cluster, int64_t objcluster, int64_t& gap,
                        int64_t& left, logerror& kind);
// The disk cluster of an object cluster: -2 in a hole, -1 past the runs.
int64_t runs_getclus(const runs& r, int64_t objcluster);
// The object cluster stored at a disk cluster (-1 when none); with wantnext, when none holds
// it, the run starting nearest after it on disk (distance = its start - cluster).
int64_t run_clusnextrun(const runs& r, bool wantnext, int64_t& distance, int64_t cluster,
                        int64_t& runstart, int64_t& runlength);
int64_t run_clusnum(const runs& r, int64_t cluster);

}  // namespace vorn
