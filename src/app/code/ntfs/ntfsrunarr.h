// Attribute run arrays: the numbered runs of a non-resident attribute over all its segments,
// with gap runs (LCN -1, kind 32773) where segments are missing or do not meet and LCN -2 for
// sparse runs; VCN to LCN and back; and the edits of the write engine on the last segment.
//
// A run array is the attribute's first entry with its continuation entries right after it.
// Each segment's mapping pairs are decoded once, when the segment is inserted or edited, and
// kept with the segment: lookups search the decoded runs and never decode again.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfs/ntfsfile.h"
#include "volumes/logerror.h"
#include "volumes/runsio.h"

namespace vorn {

class tntfs_volume;

// Inserts the header copy `hdr` as segment i of the run array (taken over on success). cut is 1
// when the segment was refused or accepted with its end cut at the next segment.
bool ntfs_insert_packruns_at(tntfs_volume* vol, ntattr* first, int32_t i, uint8_t& cut,
                             std::vector<uint8_t> hdr);
bool ntfs_insert_packruns(tntfs_volume* vol, ntattr* first, uint8_t& cut,
                          std::vector<uint8_t> hdr);

// The volume's MFT record count from its $MFT $DATA: min(clusters x cluster size, data size)
// div record size; 0 without one.
void ntfs_mftlen_update(tntfs_volume& vol);

int32_t _ntrun_runsnum(const ntattr* first);
// The end VCN of loaded segment i.
int64_t ntrun_nextvcn(const ntattr* first, int32_t i);
// The attribute's length in clusters: the end of the last loaded segment.
int64_t _ntrunslen(const ntattr* first);

// Run by number: its LCN (-1 gap, -2 sparse), its first VCN, its clusters and its error (the
// segment's error; 32773 for a gap). False past the last run.
bool ntrun_getrun(const ntattr* first, int32_t run, int64_t& lcn, int64_t& vcn, int64_t& length,
                  logerror& error);
// The run holding a VCN: its number (-1 when none), the LCN at the VCN, the clusters left in the
// run from there, the VCN's offset in the run and the error.
int32_t ntrun_getclusrunex(const ntattr* first, int64_t& lcn, int64_t vcn, int64_t& left,
                           int64_t& offset, logerror& error);
int32_t ntrun_getclusrun(const ntattr* first, int64_t& lcn, int64_t vcn, int64_t& left,
                         logerror& error);
int64_t ntrun_getclus(const ntattr* first, int64_t vcn);

// The VCN that holds an LCN (-1 when none); with mftno given (not -1) only the segment of that
// record and attribute id is searched; vcnfrom/vcnto bound the segments searched (vcnto 0: no
// bound). left: clusters from the LCN to its run's end.
int64_t ntrun_clusnumex(const ntattr* first, int64_t mftno, uint16_t id, int64_t& left,
                        int64_t lcn, int64_t vcnfrom, int64_t vcnto);
int64_t ntrun_clusnum(const ntattr* first, int64_t mftno, uint16_t id, int64_t lcn);

// Edits of the last segment (its header copy and its decoded runs); false and nothing changed
// when it has gaps or the runlist refuses.
bool _ntrun_add_run(ntattr* first, int64_t lcn, int64_t length);
bool _ntrun_enlargelastrun(ntattr* first, int64_t clusters);
bool _ntrun_truncateruns(ntattr* first, int64_t vcns);

// Transfers through the run array with the volume's clusters I/O record.
logerror _ntfs_readwrite_runs(tntfs_volume& vol, ntattr* first, devio_request& req,
                              int64_t position);

// The run-array callbacks of an NTFS volume's clusters I/O record (runsarg: the first entry).
int64_t ntrun_runslen_proc(tvolume* ctx, const void* runsarg);
int32_t ntrun_getclusrun_proc(tvolume* ctx, const void* runsarg, int64_t& cluster,
                              int64_t objcluster, int64_t& gap, int64_t& left, logerror& kind);
bool ntrun_getrun_proc(tvolume* ctx, const void* runsarg, int32_t index, logerror& kind,
                       int64_t& length, int64_t& gap, int64_t& cluster);

}  // namespace vorn
