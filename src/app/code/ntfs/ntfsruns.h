// Runlists (mapping pairs) of non-resident attributes: decoding one pair at a time, mapping an
// LCN back to a VCN, decoding a whole segment, and editing the runlist of a standalone
// attribute (a heap block holding exactly one attribute whose length field equals its size).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/ntfsattr.h"
#include "volumes/logerror.h"

namespace vorn {

// The mark of a sparse run (no clusters on disk; the running LCN is unchanged).
constexpr uint8_t kPairSparse = 2;
// LCN of a sparse run in decoded lists: the volume layer's "no data on disk".
constexpr int64_t kLcnSparse = -2;

// Decodes one pair at the front of `p` (advanced past what was consumed) and adds its delta to
// the running `lcn`. Returns 1 for a run, 0 when the terminator was consumed, -1 for a bad pair
// or no bytes: a length field of 0 or above 8 bytes (4 in strict mode), a field past the bytes,
// a length not above 0, or a delta that would overflow the running LCN.
int ntfs_decompress_runex(std::span<const uint8_t>& p, bool loose, int64_t& length, int64_t& lcn,
                          uint8_t& sparse);
// Loose decoding: 0 a run was decoded, -1 at the terminator or on a bad pair.
int ntfs_decompress_run(std::span<const uint8_t>& p, int64_t& length, int64_t& lcn,
                        uint8_t& sparse);

// The VCN that holds an LCN in a non-resident attribute's segment, or -1; the run's LCN and
// length come back (length 0 when there is none). The segment is searched only when its last
// VCN reaches `lower` and, when `upper` is non-zero, it starts below `upper`.
int64_t packruns_clusnumex(mftattr a, int64_t& runlcn, int64_t& runlength, int64_t lcn,
                           int64_t lower, int64_t upper);
int64_t packruns_clusnum(mftattr a, int64_t lcn);

// One decoded run of a segment.
struct ntfs_maprun {
  int64_t vcn;
  int64_t length;  // clusters
  int64_t lcn;     // kLcnSparse for a sparse run
};
// Decodes a segment's mapping pairs from its starting VCN into `runs` (cleared first). True
// when they end at the terminator exactly at last VCN + 1; the runs before a bad pair are kept.
// This is the hand-over point to run lists of the volume layer: each run maps to one run
// record (object position vcn, disk cluster lcn with -2 for sparse, length).
bool ntfs_getruns(mftattr a, std::vector<ntfs_maprun>& runs);

// Editors of standalone attributes. Each returns 0, 32773 (not non-resident, malformed, out of
// range) or 32769 (no memory), and leaves the attribute as it was when it fails.

// A new empty non-resident attribute with the type, flags, id and name of `src`.
std::vector<uint8_t> new_allocatedmftattr(mftattr src);
// A resident copy of `src` with a value of `valuelength` bytes (the leading part of a resident
// source's value is kept). Empty when the size cannot be represented.
std::vector<uint8_t> _new_residentmftattr(mftattr src, uint32_t valuelength);
// Appends a run of `length` clusters at `lcn` (-1: a sparse run); sizes are not touched.
logerror addrun(std::vector<uint8_t>& attr, int64_t lcn, int64_t length);
// Lengthens the last run, which must not be sparse.
logerror enlargelastrun(std::vector<uint8_t>& attr, int64_t clusters);
// Keeps the VCNs below `vcns`; `kept` becomes the number of runs kept.
logerror truncateruns(std::vector<uint8_t>& attr, int32_t& kept, int64_t vcns);

}  // namespace vorn
