// The copy record between the command and the engine: releasing what it owns, whether its two
// sides share a handle or storage (and in which direction an overlapping copy must run), and
// the file names it proposes.
#pragma once

#include <cstdint>
#include <string>

#include "sectortools/devprocs.h"

namespace vorn {

struct devinitparams;

// Texts of the checks.
constexpr int32_t kStrWrongDirection = 1508;  // "Wrong copy direction when ... overlap."
constexpr int32_t kStrOverlapping = 1517;     // "Unsupported overlapping of the source and ..."
constexpr int32_t kStrSamePlace = 1510;       // "The destination is the source itself ..."

// Forgets the loaded ranges and closes the copy log.
void CopySec_ClearCopyLog(devcopyparams& rec);
// Releases what the record owns: the log, the source file, objects that are not the editor's,
// devices that are not the caller's, the destination file.
void ClearWriteobjdlgdata(devcopyparams& rec);

// Whether two devices' I/O goes through one handle (one underlying device): a writer thread
// would only make them wait for each other.
bool devparams_share_handles(const devinitparams& p, const devinitparams& q);
bool devs_may_share_handles(const device* a, const device* b);

// Whether the copy may write where it reads: 0 when the sides do not share storage or the copy
// runs away from the overlap; kStrWrongDirection when an overlapping copy on one storage runs
// the wrong way; kStrOverlapping when they share storage in any other way (a disk and one of its
// partitions, a file on the source disk, a loop device backed by the other side, a device
// stacked on the other). what receives the reason of the last.
int32_t CopyData_Overlap(devcopyparams& rec, std::string& what);

// a / b rounded toward minus infinity (a for b <= 0): positions shown in sectors.
inline int64_t copy_floordiv(int64_t a, int64_t b) {
  if (b <= 0) return a;
  int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

// Whether the copy goes on from an earlier one: forward from a position above 0, in reverse
// from one below the end (0 and the end start a new copy, as the engine takes them).
inline bool copy_iscontinuation(const devcopyparams& rec) {
  return rec.continuefrom > 0 && (!rec.copyback || rec.continuefrom < rec.srcsize);
}

// What is left of size after done and errors; never below 0 (a log may cover more than the
// source chosen now).
inline int64_t copy_left(int64_t size, int64_t done, int64_t errors) {
  const int64_t left = size - done - errors;
  return left > 0 ? left : 0;
}

// A host file name made from a device or object title: "/", NUL and control characters become
// "_", and "." and ".." are never given.
std::u16string copy_safename(std::u16string_view name);

}  // namespace vorn
