// The cluster map of an NTFS volume: which MFT record owns a cluster, and which tree entry shows
// a record. For the volume's own tree the map is a run table keyed by record number, filled
// from every in-use MFT record; for a rebuilt tree the reconstruction's extent pass keys the
// runs by virtual record number and the records are then linked to the entries that show them.
// Without any map, the owner of a cluster is found by walking the MFT.
//
// Virtual record numbers: records of the volume's MFT keep their number; the records of the
// fragment with source tag n (1..) are numbered from fragbase[n], those of short run j from
// restbase[j].
#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

class TRunsArray;
class tntfs_volume;
class tntvolumemanager;
struct TPopStatusRec;

// Owner values of the NTFS run table: the record number in the low 38 bits, record 0 stored as
// kOwnerRecord0 (0 means no owner); the run at an attribute's first VCN carries kOwnerFirstRun.
constexpr int64_t kOwnerRecord0 = 0x3FFFFFFFFF;

// Reference marks: per (virtual) record number, the 48-bit identifier of the tree entry that
// shows the record; a mark below 2 is not linked (1: the extent pass saw the record).
struct ntfs_refmarks {
  int64_t capacity = 0;
  std::vector<uint32_t> low;
  std::vector<uint16_t> high;  // made on the first non-zero high word

  // Room for records 0..count - 1, rounded up to a multiple of 4,096, all marks 0; false when
  // the memory could not be had.
  bool reset(int64_t count);
  void clear();
  int64_t get(int64_t rec) const;
  void set(int64_t rec, int64_t id);
};

// The virtual numbering of a reconstruction's record sources.
struct ntfs_vrecnumbering {
  int64_t mftrecords = 0;             // records of the volume's MFT (source 0)
  std::vector<int64_t> fragbase;      // by source tag; [0] is 0
  std::vector<uint32_t> fragrecords;  // by source tag - 1
  std::vector<int64_t> restbase;      // by short-run number
  std::vector<uint32_t> restrecords;  // by short-run number
};

// Links every record number shown in the tree of m to the identifier of the entry that shows
// it: fills the manager's reference bases (the cluster map's per-directory first identifiers)
// and writes the marks. kindmask: bit 0 in use, 1 deleted, 2 found, 3 found and deleted.
void ntfs_linkfrecs(tntvolumemanager& m, const ntfs_vrecnumbering& numbering, uint32_t kindmask,
                    ntfs_refmarks& marks);

// The marks as the cluster map's owner translation (owner value -> reference number, 0 where
// no entry shows the record).
std::vector<int64_t> ntfs_refmarks_ownertrans(const ntfs_refmarks& marks);

// The owner record and attribute of a cluster: with a run table through it, else inside the
// $MFT's own runs, else (scan allowed) by walking the MFT, where an in-use record wins over
// deleted ones. Answers the base record's number, or -1. The run values are those of
// TRunsArray::ClusterToRun when a table is given; progress may be nil.
int64_t _ntfs_cluster_to_mftattr(tntfs_volume& vol, const TRunsArray* runs, uint32_t byteoffset,
                                 int64_t cluster, int64_t& mftno, int32_t& instance,
                                 int32_t& runpos, int64_t& runstart, int64_t& runlength,
                                 int64_t& nextstart, bool scan, TPopStatusRec* progress);

// Fills a run table from every in-use record of the volume's MFT (the own tree's map). False
// on a break (what was read stays in the table).
bool ntfs_fill_runs_from_mft(tntfs_volume& vol, TRunsArray& runs, TPopStatusRec* progress,
                             int32_t owner);

}  // namespace vorn
