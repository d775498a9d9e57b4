// Candidate NTFS volumes: the set the search builds from its MFT fragments, ordered by identity
// (record size, cluster size, start), the inference that folds the fragments pass after pass
// into candidates with their parameters, support and sizes, and the display order of the
// candidates in the search window.
#pragma once

#include <cstdint>
#include <vector>

#include "ntfssearch/mftsecruns.h"

namespace vorn {

struct TPopStatusRec;
struct ntfs_scan_info;

// Working copies of a candidate's size, size of all and support during a pass.
struct volstat {
  int64_t sizeA = 0;
  int64_t sizeB = 0;
  int32_t supportsum = 0;
};

struct ntvolumes_params {
  int32_t stable = -1;      // candidates below keep their statistics between passes
  int32_t lowchanged = -1;  // lowest candidate changed in this pass
  int32_t lastpass = 0;     // fragments the last completed pass went through
  int32_t cursor = 0;       // next fragment of the current pass
  uint8_t oldchanged = 0;   // a fragment of the last completed pass changed since
  uint8_t rescan = 0;       // a fragment before the cursor changed since
  std::vector<volparams> vols;  // in order of creation
  std::vector<int32_t> sorted;  // indexes into vols by identity

  int32_t count() const { return int32_t(vols.size()); }
};

constexpr uint16_t kStrProcessingVolumes = 1961;
constexpr int32_t kVolsStep = 1024;  // the candidate arrays grow by this many

// The candidate set of a new search: room for "ntfsmaxvolumes" candidates.
void allocntvolumes_params(ntvolumes_params& set);
// -1, 0, 1 by identity: FILE, CLUS (unsigned), then start with unknown first.
int32_t ntfsscan_volcompare(const volparams& a, const volparams& b);
int32_t ntfsscan_volgetinsindx(const ntfs_scan_info& s, int32_t count, const volparams& p);
int32_t ntfsscan_volgetsorted(const ntfs_scan_info& s, const volparams& p);
// The candidate with that identity, made when missing (-1 when there is no room for it).
int32_t ntfsscan_voladdsorted(ntfs_scan_info& s, const volparams& p, bool replace);
void ntfsscan_volsortupdate(ntfs_scan_info& s);
void ntfsscan_volsortclear(ntfs_scan_info& s);

// ---- Inference ----
int32_t ntfs_volumes_processmftrun(ntvolumes_params& set, std::vector<volstat>& stats,
                                   int32_t recountlimit, int32_t focus, int32_t index,
                                   const mftsecfrag& f, bool& focuschanged, bool& changed);
void ntfs_onupdate_volumes(ntvolumes_params& set, std::vector<volstat>& stats, int32_t focus,
                           bool& focuschanged, bool& changed);
bool ntfs_add_volumes_ex(const mftsecruns& l, int32_t n, ntvolumes_params& set,
                         std::vector<volstat>& stats, int32_t focus, bool& focuschanged,
                         bool& changed, TPopStatusRec* progress);
bool ntfs_add_volumes_waitall(const mftsecruns& l, ntvolumes_params& set,
                              std::vector<volstat>& stats, int32_t focus, bool& focuschanged,
                              bool& changed, TPopStatusRec* progress);
bool ntfs_add_volumes_iterate(const mftsecruns& l, ntvolumes_params& set,
                              std::vector<volstat>& stats, int32_t focus, bool& focuschanged,
                              bool& changed);

// ---- Display order ----
int32_t dlg_ntfs_vol_compare(int32_t a, int32_t b, const ntfs_scan_info& s);
bool dlg_ntfs_sort_volumes(ntfs_scan_info& s, bool rebuild);

}  // namespace vorn
