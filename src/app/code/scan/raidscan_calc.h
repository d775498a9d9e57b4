// The RAID calculation proper: every candidate configuration of a prepared table is walked along
// its chain of data stripes over a buffer of member rows, the distances between the end of one
// stripe and the start of the next are summed into its key, each pass votes for its single best
// candidate, and the ranking turns keys or votes into the rows the scan window lists.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "scan/raidscan_cfg.h"
#include "scan/raidscan_stats.h"

namespace vorn {

// The positions of one level in data order: entry[row x slots + j] is the array position that
// holds data block j of the table row, -1 none.
struct raidscan_leveltab {
  uint8_t type = 0;
  int32_t rows = 0, slots = 0;
  std::vector<int8_t> entry;
};
// The table of a `raidtype` over `disks` positions (delay 1); empty for a kind without a layout.
raidscan_leveltab raidscan_leveltable(uint8_t type, int32_t disks);

// One tier of a group: its reference key, the list entries in it (0: matches nothing), and in
// vote ranking the vote value and how many configurations hold it.
struct raidscan_tier {
  raidscan_key key;
  int32_t count = 0;
  int64_t votevalue = 0;
  int32_t votecount = 0;
};

struct raidscan_group {
  raidscan_toplist top;
  std::array<raidscan_tier, 3> tier{};
  int32_t total = 0;
};

// A row of the window as the ranking exports it.
struct raidscan_row {
  int32_t position = 0;   // in the ranked list
  int64_t config = 0;     // index in the configuration table
  int64_t shiftbytes = -1;
  int64_t stripebytes = 0;
  int64_t votes = 0;
  int32_t level = 0;      // level index + 1, 0 for none
  int32_t order = 0;
  int32_t delay = 0;
  int32_t mean = 0;       // thousandths
  int32_t score = 0;      // per mille
  int32_t state = 0;      // group 0..2, 3 hidden
};

// Counters of one candidate's walk or of the cache as a whole.
struct raidscan_counts {
  int64_t comparisons = 0, ntfsfail = 0, ntfspairs = 0;
};

struct raidscan_calc {
  raidscan_prepared table;
  std::array<int8_t, kRsFixedOrderMax> fixedorder{};
  bool fixed = false;
  std::vector<raidscan_leveltab> levels;
  std::vector<uint8_t> unusablemember;  // members the walk must not use

  // Ranking state.
  bool scorespresent = true;
  std::vector<int64_t> ranked;
  std::vector<raidscan_group> groups;
  int64_t blocksvoted = 0;
  bool voteschanged = false;
  int32_t exported = 0;

  // Working state of a buffer: sample-block distributions with their generation (the computed
  // bits), the pair cache with its generation, the best-of-buffer list.
  std::vector<blkdistr> distr;
  std::vector<uint32_t> distrgen;
  uint32_t distrgeneration = 0;
  struct pairslot {
    uint32_t gen = 0;   // generation << 1 | NTFS evidence
    uint32_t dist = 0;
  };
  std::vector<pairslot> paircache;  // a slot's mark and distance on one cache line
  uint32_t pairgeneration = 0;
  // The alignment the distributions were computed for: the same data start and sample block
  // (every stripe size at or above the block size) keeps them.
  const uint8_t* distrdata = nullptr;
  uint32_t distrsb = 0;
  // An alignment whose cells' sample blocks hold at least `parallelbytes` has their
  // distributions computed ahead on `threads` threads (0: the processors, at most 4; 1: each
  // on demand).
  int32_t threads = 0;
  uint64_t parallelbytes = uint64_t(4) << 20;
  // Sums of the pair distances of one alignment by position in a layout's cycle: entry [k]
  // [across][d0][d1] is the sum over the stripes s at cycle position k of the distance from cell
  // (s, d0) to (s + across, d1), so a candidate adds cycle x slots sums instead of walking every
  // stripe. One table per cycle length, filled on first use in each alignment.
  struct classsum {
    int64_t sum = 0;
    int32_t comparisons = 0, ntfsfail = 0, ntfspairs = 0;
    uint32_t gen = 0;
  };
  struct classtable {
    int64_t cycle = 0;
    int32_t members = 0;
    uint32_t filled = 0;  // the alignment whose every pair of different disks is summed
    std::vector<classsum> entry;
  };
  std::vector<classtable> classes;
  uint32_t classgeneration = 0;
  uint64_t classlimit = uint64_t(16) << 20;  // bytes of class sums; 0: every walk stripe by stripe
  // Pair distances served without computing them (a cached slot, or the pairs behind a class
  // sum already made) and computed.
  int64_t cachehits = 0, cachemisses = 0;
  std::vector<int64_t> best;
  raidscan_key bestkey;
  int64_t bestfail = 0, bestntfs = 0;
  int32_t bestties = 0;
};

// Builds the table and the level tables; false when nothing can be prepared.
bool raidscan_calcprepare(raidscan_calc& c, const raidscan_params& p, int32_t members,
                          uint32_t sectorsize, uint32_t devstripebytes, int64_t limit);

// Merges configurations read from a log into a freshly prepared table: each must match the
// built record at its index (indexes, null flag) or it is dropped; its counters replace the
// built ones. Without pairs in any of them the ranking goes by votes, listing them in order
// when `plain`. The null configurations are listed after them.
void raidscan_calcmerge(raidscan_calc& c, const std::vector<raidscan_config>& loaded, bool plain);

// Evaluates a buffer of whole member rows: `buf` starts at device sector `sector`; each row is
// `members` parts of `partbytes`. Answers whether any vote was cast.
bool raidscan_evalbuffer(raidscan_calc& c, std::span<const uint8_t> buf, int64_t sector,
                         int32_t members, uint32_t partbytes);

// Ranks the configurations (lists the ones that qualify) and answers every row of the ranked
// list; clears votes changed and the changed flags. Scores, tiers and states go by each
// candidate's key with 16 pairs at its stripe size's mean distance added, so that a few lucky
// pairs do not outrank many; the mean figure is the candidate's own.
std::vector<raidscan_row> raidscan_rank(raidscan_calc& c);

}  // namespace vorn
