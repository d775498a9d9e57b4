// The ext scan module's inode tables as the tree reconstruction takes them.
#include "unixfs/extfsscan_found.h"

#include <algorithm>

#include "devices/device.h"
#include "scan/devscan.h"
#include "scan/fsblkarr.h"
#include "unixfs/extfsdrv.h"
#include "unixfs/extfsscan.h"
#include "unixfs/extfsvol.h"
#include "volumes/volscan.h"

namespace vorn {
namespace {

// Passes the inode tables a device scan collected to the code that rebuilds a tree. Each entry
// point looks up the device's ext scan module, gives up when it or its context is absent, and then
// reads the tables under the context's lock. A chosen table takes its place from its own entry and
// its inode numbering from the start selected for its row.
constexpr int64_t kSlotsMax = INT32_MAX;

textfsscan_module* extmodule(device* dev) {
  return dev ? dynamic_cast<textfsscan_module*>(dev_getscanmodule(dev, kExtScanModule)) : nullptr;
}

}  // namespace

tdevscan_module* extfsscan_tablesmodule(device* dev, const void*& context) {
  context = nullptr;
  textfsscan_module* m = extmodule(dev);
  if (!m || !m->ctx) return nullptr;
  CriticalSectionLock guard(m->ctx->lock);
  // Tested under the lock and before context is set, so a caller given nullptr also finds context
  // null.
  if (m->itables.empty()) return nullptr;
  context = m->ctx;
  return m;
}

uint32_t extfsscan_tableinodesize(device* dev, int64_t pos) {
  textfsscan_module* m = extmodule(dev);
  if (!m || !m->ctx) return 0;
  CriticalSectionLock guard(m->ctx->lock);
  for (const extfsscan_itable& t : m->itables)
    if (t.position == pos && t.inodesize) return t.inodesize;
  return 0;
}

void extfsscan_takefound(device* dev, const fsblocksrec& blocks, uint32_t isz,
                         std::vector<extfs_foundtable>& out) {
  out.clear();
  textfsscan_module* m = extmodule(dev);
  const std::shared_ptr<fsblkarr> arr = blocks.arr;
  if (!m || !m->ctx || !arr || !arr->stats || isz == 0) return;
  CriticalSectionLock guard(m->ctx->lock);
  const clustyps& stats = *arr->stats;
  for (int32_t row = 0; row < blocks.count() && row < arr->rowcount(); row++) {
    extfs_foundtable ft;
    int32_t start = -1;
    bool hasstart = false, marked = false;
    const int64_t b = clustyps_fsblkindx(*arr, row, &start, &hasstart, &marked);
    if (b >= 0 && b < int64_t(m->itables.size()) && marked) {
      const extfsscan_itable& t = m->itables[size_t(b)];
      // Slots in inodes of the volume's size.
      uint64_t slots = t.slots;
      // The ratio is a whole number: 1000 slots of 256 bytes become 2000 of 128, or 500 of 512.
      if (t.inodesize > isz) slots = uint64_t(__int128(slots) * (t.inodesize / isz));
      else if (t.inodesize < isz && t.inodesize) slots /= isz / t.inodesize;
      ft.position = t.position;
      ft.slots = uint32_t(std::min<uint64_t>(slots, kSlotsMax));
      ft.flagged = true;
      const uint32_t g = clustyps_blkgroup(stats, b);
      if (hasstart && start >= 0 && g != kNoGroup && g < stats.gblks.size() &&
          size_t(start) < stats.gblks[g].starts.size()) {
        ft.known = true;
        ft.base = int32_t(stats.gblks[g].starts[size_t(start)].parameter);
      }
      if (ft.known && ft.base < 1) {
        // With base -3, slots 0 to 3 would be inodes -3 to 0; skip is 4, and the entry then begins
        // at slot 4 as inode 1.
        const int64_t skip = 1 - ft.base;
        if (skip >= int64_t(ft.slots)) {
          ft.slots = 0;
        } else {
          ft.position += skip * isz;
          ft.slots -= uint32_t(skip);
        }
        ft.base = 1;
      }
    }
    // Pushed for unmarked rows too, so an index in out is also the row's index in blocks.
    out.push_back(ft);
  }
}

}  // namespace vorn
