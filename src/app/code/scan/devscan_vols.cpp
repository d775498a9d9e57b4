// The modules' found-volume lists: adding and updating rows under the context lock, and copying
// them into the window copies on the user-interface thread.
#include <algorithm>
#include <cstring>

#include "foundation/driverex_progress.h"
#include "scan/devscan.h"
#include "scan/devscan_req.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

// Each module has two copies of its found volumes: the entries that modules write under the
// context lock, and the window area that is read for display. Exports change an entry, mark it and
// its list as changed, set the context's volumes_changed and wake the main thread if a scan is
// running. The import then copies the marked entries into the window rows and clears the marks.
// Exports do nothing until the module has its area, which must therefore be created first.
int32_t roundup(int64_t n) {
  return int32_t((n + kFoundVolumesStep - 1) / kFoundVolumesStep * kFoundVolumesStep);
}

// Values that do not fit the 16-bit field become unknown instead of wrapping: 32768 would
// otherwise turn negative.
int16_t permille(int32_t v) { return v < 0 || v > 32767 ? kPermilleUnknown : int16_t(v); }

// Without data the record keeps the bytes it had; longer data is cut to the record's fixed size.
void setdata(foundvolume& r, const foundvolparams& p) {
  if (p.datalen <= 0 || !p.data) return;
  std::memcpy(r.data, p.data, size_t(std::min(p.datalen, kFoundVolumeDataMax)));
}

}  // namespace

// Stores a record so that its index is also its position in entries, replacing one already there.
// It takes no lock and sets no list flag; devscan_exportvolumeparams does both around the call.
int32_t devscan_addvolume(devscan_info*, tdevscan_module* module, int32_t index,
                          const foundvolparams& p, int32_t state) {
  if (!module || index < 0 || index >= kFoundVolumeIndexMax) return -1;
  foundvolumelist& l = module->vols;
  if (l.capacity <= index) {
    // Widened to 64 bits before adding 1, and rounded up to a whole step so that adding volumes
    // one by one rarely reallocates.
    l.capacity = roundup(int64_t(index) + 1);
    l.entries.reserve(size_t(l.capacity));
  }
  foundvolume r;
  r.header = kRowVolume;
  r.owner = module;
  r.index = index;
  r.changed = 1;
  std::copy(std::begin(p.values), std::end(p.values), r.values);
  setdata(r, p);
  for (int k = 0; k < 4; k++) r.permille[k] = permille(p.permille[k]);
  r.state = state;
  const int32_t count = int32_t(l.entries.size());
  if (count <= index) {
    // Entries between the old count and the index become removed copies.
    foundvolume gap = r;
    // With 2 entries and index 5, positions 2, 3 and 4 are filled as removed, and the new record
    // lands at position 5.
    gap.state = kVolRemoved;
    for (int32_t i = count; i < index; i++) {
      gap.index = i;
      l.entries.push_back(gap);
    }
    l.entries.push_back(r);
  } else {
    l.entries[size_t(index)] = r;
  }
  return index;
}

// Without records the range is marked removed, otherwise it is updated from them; true only if an
// entry really changed. The range is cut at the end of the list: first 8 and count 5 on 10 entries
// touch only 8 and 9. The caller must hold the context lock.
bool devscan_setvolumesparams(devscan_info*, tdevscan_module* module, int32_t first,
                              foundvolume* records, int32_t count) {
  if (!module || first < 0) return false;
  std::vector<foundvolume>& e = module->vols.entries;
  bool changed = false;
  for (int64_t i = 0; i < count && first + i < int64_t(e.size()); i++) {
    foundvolume& cur = e[size_t(first + i)];
    if (!records) {
      // An entry already removed is left alone, so removing it twice reports no change and causes
      // no redraw.
      if (cur.state < kVolRemoved) {
        cur.state = kVolRemoved;
        cur.changed = 1;
        changed = true;
      }
      continue;
    }
    foundvolume& n = records[i];
    if (n.header != kRowVolume || cur.header != kRowVolume || cur.owner != module) continue;
    // The bookkeeping fields are taken over from the current entry, so the comparison sees only
    // new content and the assignment does not lose them. This writes into the caller's records.
    n.owner = cur.owner;
    n.changed = cur.changed;
    n.placed = cur.placed;
    n.updated = cur.updated;
    if (n == cur) continue;
    cur = n;
    cur.changed = 1;
    changed = true;
  }
  return changed;
}

// State -1 updates an existing volume and keeps its state; for an index past the end it adds
// nothing and returns -1.
int32_t devscan_exportvolumeparams(devscan_info* ctx, tdevscan_module* module, int32_t index,
                                   const foundvolparams& p, int32_t state) {
  if (!ctx || !module || index < 0 || index >= kFoundVolumeIndexMax) return -1;
  int32_t result = -1;
  {
    CriticalSectionLock guard(ctx->lock);
    foundvolumelist& l = module->vols;
    if (!l.hasarea()) return -1;
    if (index < int32_t(l.entries.size())) {
      // Starts from a copy of the entry, so index, header and any data not supplied stay as they
      // are.
      foundvolume r = l.entries[size_t(index)];
      std::copy(std::begin(p.values), std::end(p.values), r.values);
      for (int k = 0; k < 4; k++) r.permille[k] = permille(p.permille[k]);
      if (state != -1) r.state = state;
      setdata(r, p);
      if (devscan_setvolumesparams(ctx, module, index, &r, 1)) {
        l.changed = 1;
        ctx->volumes_changed = true;
      }
      result = index;
    } else if (state != -1) {
      result = devscan_addvolume(ctx, module, index, p, state);
      l.changed = 1;
      ctx->volumes_changed = true;
    }
  }
  // Runs after the lock is released. The flag may still be set from an earlier export, so the main
  // thread can be woken even if this call changed nothing.
  if (ctx->runstate != kRunIdle && ctx->volumes_changed) devscan_resumemainthread(ctx);
  return result;
}

bool devscan_exportvolumeparams_remove(devscan_info* ctx, tdevscan_module* module, int32_t first,
                                       int32_t count) {
  if (!ctx || !module || first < 0) return false;
  bool changed = false;
  {
    CriticalSectionLock guard(ctx->lock);
    foundvolumelist& l = module->vols;
    if (!l.hasarea()) return false;
    const int32_t n = int32_t(l.entries.size());
    // A count of 0 means everything from first on: first 3 of 10 entries gives 7.
    if (count == 0 && first <= n) count = n - first;
    changed = devscan_setvolumesparams(ctx, module, first, nullptr, count);
    if (changed) {
      l.changed = 1;
      ctx->volumes_changed = true;
    }
  }
  if (ctx->runstate != kRunIdle && ctx->volumes_changed) devscan_resumemainthread(ctx);
  return changed;
}

void devscan_importvolumeparams(devscan_info* ctx) {
  if (!ctx || !ctx->volumes_changed) return;
  CriticalSectionLock guard(ctx->lock);
  for (int32_t m = 0; m < ctx->module_count && m < kScanModulesMax; m++) {
    tdevscan_module* module = ctx->modules[m];
    if (!module || !module->vols.changed || !module->vols.hasarea()) continue;
    foundvolumelist& l = module->vols;
    const int32_t count = int32_t(l.entries.size());
    if (count > l.wincapacity) {
      // Counting one more than needed leaves at least one spare row, even when count is an exact
      // multiple of the step. The area also holds the group headers, hence the extra
      // kGroupHeaders.
      l.wincapacity = roundup(int64_t(count) + 1);
      l.area.resize(size_t(l.wincapacity) + kGroupHeaders);
    }
    for (int32_t j = 0; j < count; j++) {
      foundvolume& w = l.entries[size_t(j)];
      // Rows the window has not had yet are copied even if unmarked; known ones only when marked.
      if (j < l.wincount && !w.changed) continue;
      foundvolume& c = *l.row(j);
      c = w;
      // The mark moves from the entry to the window row: the entry is now delivered, the row still
      // has to be handled by the window.
      w.changed = 0;
      c.changed = 1;
      c.updated = 1;
      ctx->groups_changed = true;
    }
    if (l.wincount != count) {
      l.wincount = count;
      ctx->groups_changed = true;
    }
    l.changed = 0;
  }
  ctx->volumes_changed = false;
}

void devscan_updatevolgroups(tdevscan_module* module, bool urgent) {
  if (!module || !module->ctx) return;
  devscan_info* ctx = module->ctx;
  {
    CriticalSectionLock guard(ctx->lock);
    if (module->vols.hasarea()) {
      for (int32_t g = 0; g < kGroupHeaders; g++) {
        // Headers never set up have a zero header field and are skipped.
        foundvolume* h = module->vols.header(g);
        if (h->header) h->changed = 1;
      }
      // One bit per module kind, so kind 3 sets 8; a kind outside 0 to 31 has no bit, and shifting
      // by it would be undefined.
      if (module->kind >= 0 && module->kind < 32) ctx->group_mask |= 1u << module->kind;
    }
  }
  devscan_resumemainthreadex(ctx, urgent);
}

void devscan_popstatuscompleting(tdevscan_module* module, devscan_info* ctx) {
  if (ctx && ctx->progress) PopStatusStr(ctx->progress, TextArg::id(kStrCompleting), nullptr, -1);
  if (module) devscan_updatevolgroups(module, true);
}

}  // namespace vorn
