// The NTFS search state of a device and the NTFS module's scan-log sections.
#include "ntfssearch/ntfsscan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/device.h"
#include "ntfssearch/ntfssearchcfg.h"
#include "ntfssearch/nttypes.h"

namespace vorn {

namespace {
constexpr size_t kIndxRoom = 65536;  // INDX records a new state has room for
}  // namespace

void alloc_ntfs_scan_info(ntfs_scan_info& s) {
  device* dev = s.dev;
  s = ntfs_scan_info{};
  s.dev = dev;
  s.version = kNtfsScanVersion;
  allocmftsecruns(s.mftruns);
  s.volstarts = allocaltvaluesarr(ntfsmaxprocstarts);
  allocntvolumes_params(s.volumes);
  mftruns_reserve(s.indxrecs, kIndxRoom);
}

bool ntfs_prepare_device_to_scan(device* dev, ntfs_scan_info*& state, bool module) {
  if (!dev->ntfsscan) {
    auto s = std::make_unique<ntfs_scan_info>();
    s->dev = dev;
    alloc_ntfs_scan_info(*s);
    // A new search: nothing focused, volumes up to the device's size, ranked by support.
    const int64_t ss = dev->sectorsize ? dev->sectorsize : 512;
    const int64_t n = int64_t(std::min<uint64_t>(dev->geometry.lbasize, INT64_MAX / ss));
    s->maxvolsize = n * ss;
    s->maxmftnumallow = INT32_MAX;
    s->sortmode = 1;
    s->modified = 0;
    dev->ntfsscan.attach(std::move(s));
  }
  state = dev->ntfsscan.get();
  state->mode1 = state->mode2 = state->mode4 = module ? 1 : 0;
  if (!module) {
    // The standalone search shows at most "ntfsmaxvolumes=" candidates.
    std::vector<volparams>& vols = state->volumes.vols;
    if (vols.size() > size_t(std::max(ntfsmaxvolumes, 0))) {
      vols.resize(size_t(std::max(ntfsmaxvolumes, 0)));
      // The statistics are counted again for the candidates kept.
      state->volumes.stable = state->volumes.lowchanged = -1;
      state->volumes.lastpass = state->volumes.cursor = 0;
      ntfsscan_volsortupdate(*state);
      std::erase_if(state->order, [&](int32_t i) { return i < 0 || i >= int32_t(vols.size()); });
      if (state->focus >= int32_t(vols.size())) state->focus = -1;
    }
  }
  return true;
}

void clear_ntfs_scan_info(ntfs_scan_info* state) {
  if (state) *state = ntfs_scan_info{};
}

const char* ntfsscan_isloadsection(const char* line) {
  // In this order: "[ntfsscan3.1]" before the shorter names it does not begin with.
  static constexpr const char* kSections[] = {"[ntfsscan3.1]", "[ntfsscan]", "[ntfsscan2]",
                                              "[ntfsscan3]"};
  if (!line) return nullptr;
  for (const char* s : kSections)
    if (std::strncmp(line, s, std::strlen(s)) == 0) return s;
  return nullptr;
}

void ntfs_update_volumesex_sync(ntfs_scan_info& s, bool& focuschanged, bool& changed, bool all,
                                TPopStatusRec* progress) {
  focuschanged = changed = false;
  if (s.mode1) return;  // the module ranks its candidates itself
  if (all) {
    s.pending = 0;
    ntfs_add_volumes_waitall(s.mftruns, s.volumes, s.volstats, s.focus, focuschanged, changed,
                             progress);
  } else {
    s.pending = ntfs_add_volumes_iterate(s.mftruns, s.volumes, s.volstats, s.focus, focuschanged,
                                         changed);
  }
}

namespace {
void wake(ntfs_searchwindow* w) {
  if (w) w->wakeup();
}
}  // namespace

void ntfs_update_volumes_sync(ntfs_scan_info& s, bool all, TPopStatusRec* progress) {
  bool focuschanged, changed;
  {
    // The window reads the candidates under its lock while the search runs on its thread.
    std::unique_lock<std::mutex> g;
    if (s.window) g = std::unique_lock<std::mutex>(s.window->lock);
    ntfs_update_volumesex_sync(s, focuschanged, changed, all, progress);
    if (changed) s.volschanged = 1;
    if (focuschanged) s.focuschanged = 1;
  }
  if (!changed && !focuschanged) return;
  wake(s.window);
}

void ntfs_updatestatus_sync(ntfs_scan_info& s, bool more) {
  if (more) s.pending = 1;
  ntfs_searchwindow* w = s.window;
  if (!w || !(s.volschanged || s.focuschanged || more || w->updatepending)) return;
  w->updatepending = 1;
  if (!w->wakerequested.exchange(1)) wake(w);
}

}  // namespace vorn
