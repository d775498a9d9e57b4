// The NTFS module's volume-start calculation: its task record, the items and directory
// positions it works with, and the routines the generic calculation calls back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ntfssearch/ntfsscan_frags.h"
#include "ntfssearch/ntfsscan_mod.h"
#include "scan/clustyps.h"
#include "scan/clustyps_calc.h"

namespace vorn {

// ---- The volume-start calculation over the MFT fragments ----

// Sample kinds of a fragment's elements: record 0 at the $MFT cluster, record 1 at the $MFTMirr
// cluster, a directory's record at the first cluster of its index allocation. An element keeps
// the cluster's low 32 bits in `cluster`, its bits 32 to 47 in `spare`, the record number in the
// size word (bit 31: the record is not in use).
constexpr int16_t kNtfsSampleMft = -1, kNtfsSampleMirr = -2, kNtfsSampleDir = -3;

// A position where the calculation looks for a directory or MFT structure: record 0 of a fragment
// (record 0, value 1), an INDX record of a directory (its record and sequence number) or a bare
// INDX position (record -1, value 0).
struct ntfsscan_dirpos {
  int64_t pos = 0;
  int32_t rec = 0;
  uint16_t value = 0;
};

// An item of a task: a fragment index >= 0 or a group block g as -g - 1.
struct ntfsscan_taskitem {
  int32_t weight = 0;
  int32_t item = 0;
};

struct ntfsscan_task {
  uint8_t scratch = 0;  // recalculating from scratch
  std::unique_ptr<blocktask> block;
  // The current item's block request, its fragment and group, and its samples with the
  // sequence numbers of its directory samples (same order).
  clustyps_blockreq req;
  int32_t frag = -1, group = -1;
  std::vector<clustyp_entry> samples;
  std::vector<uint16_t> seqs;
  clustyps_calcdata calc;
  int32_t mode = 0;
  uint8_t singlevolume = 0, usefs = 0, usesigs = 0, useold = 0;
  uint32_t csfilter = 0, rsfilter = 0;
  int32_t startcursor = 0, cursor = 0, taken = 0, current = -1;
  std::vector<ntfsscan_taskitem> items;
  int32_t candcount = 0;
  uint32_t units = 0;
  uint8_t endedaborted = 0;  // the last task ended aborted
  std::vector<ntfsscan_dirpos> dirs;  // by position
};

// Inserts an item before the items of equal weight: group blocks first, each by weight
// descending.
void ntfsscan_taskinsmr(ntfsscan_task& t, int32_t item, int32_t weight);
// The first index in [low, high) of the directory-position list not below pos.
int32_t ntfsscan_getdirinsindx(const std::vector<ntfsscan_dirpos>& dirs, int32_t low,
                               int32_t high, int64_t pos);
// A fragment's weight in the calculation (usefs: directory samples count).
int32_t ntfsscan_fsclustyp_perblknum_func(const mftsecfrag& f, bool usefs);
// The fragment's samples ($MFT, $MFTMirr, directories) with the sequence numbers beside them.
void ntfsscan_fragsamples(const mftsecfrag& f, std::vector<clustyp_entry>& out,
                          std::vector<uint16_t>* seqs);
// The start a fragment beginning with record 0 implies through its $MFT or $MFTMirr cluster;
// false when the rule gives none.
bool ntfsscan_startbymft(const mftsecfrag& f, int64_t& start);
// The starts in [S, T) that sample e (cluster size cs, directory sequence seq) supports.
bool ntfsscan_dirsAtblockNew(const ntfs_scan_info& s, const ntfsscan_task& t,
                             const clustyp_entry& e, uint16_t seq, uint32_t cs, int64_t S,
                             int64_t T, int64_t& wlow, int64_t& whigh, ofsmatch& out);

}  // namespace vorn
