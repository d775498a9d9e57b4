// The cluster map of an NTFS volume: which MFT record owns a cluster, and which tree entry shows
// a record. For the volume's own tree the map is a run table keyed by record number, filled
// from every in-use MFT record; for a rebuilt tree the reconstruction's extent pass keys the
// runs by virtual record number and the records are then linked to the entries that show them.
// Without any map, the owner of a cluster is found by walking the MFT.
//
// Virtual record numbers: records of the volume's MFT keep their number; the records of the
// fragment with source tag n (1..) are numbered from fragbase[n], those of short run j from
// restbase[j]; each source's records run up to the next source's base.
#pragma once

#include <cstdint>

#include "ntfs/ntfsmktree.h"

namespace vorn {

class TRunsArray;
class tntfs_volume;
struct TPopStatusRec;

// Owner values of the NTFS run table: the record number in the low 38 bits, record 0 of the
// volume's own MFT stored as kMkNoRefsRecord0 (0 means no owner); the run at an attribute's
// first VCN carries kOwnerFirstRun.

// A reference mark of a (virtual) record number, and writing one (the high words are made on
// the first non-zero one). Marks below 2 are not linked; 1: the extent pass saw the record.
int64_t fsblocks_refget(const fsblocks_refs& marks, int64_t rec);
void fsblocks_refset(fsblocks_refs& marks, int64_t rec, int64_t id);

// Links every record shown in the tree of the reconstruction's manager to the identifier of
// the entry that shows it: fills the manager's reference bases (the cluster map's first
// identifier of each directory: the first is 2, each directory's files follow it) and writes
// the marks of the records whose kind the collection's kind mask takes. Virtual record numbers
// are those of the reconstruction (its fragbase and restbase).
void ntfs_linkfrecs(ntfs_mktree& t, fsblocks_refs& marks);

// The owner record and attribute of a cluster: with a run table through it, else inside the
// $MFT's own runs, else (scan allowed) by walking the MFT, where an in-use record wins over
// deleted ones. Answers the base record's number, or -1. The run values are those of
// TRunsArray::ClusterToRun when a table is given; progress may be nil. attrrec, when given,
// receives the record holding the attribute, whose ids `instance` belongs to: an extension
// record for an attribute the base record's list moved there (mftno of a $MFT cluster is the
// record lying there, not the one holding $MFT's data).
int64_t _ntfs_cluster_to_mftattr(tntfs_volume& vol, const TRunsArray* runs, uint32_t byteoffset,
                                 int64_t cluster, int64_t& mftno, int32_t& instance,
                                 int32_t& runpos, int64_t& runstart, int64_t& runlength,
                                 int64_t& nextstart, bool scan, TPopStatusRec* progress,
                                 int64_t* attrrec = nullptr);

// Fills a run table from every in-use record of the volume's MFT (the own tree's map). False
// on a break (what was read stays in the table).
bool ntfs_fill_runs_from_mft(tntfs_volume& vol, TRunsArray& runs, TPopStatusRec* progress,
                             int32_t owner);

}  // namespace vorn
