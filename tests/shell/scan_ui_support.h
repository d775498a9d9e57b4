// What the application's device-scan tests share (offscreen, real widgets): the scan-area dialog
// ticks only the modules a test asks for, the scan window runs the test's script, and the row
// of a module's found volume is looked up in the window's list.
#pragma once

#include <cstdint>
#include <string>

#include "dlgtest_support.h"
#include "scan/devscan.h"
#include "scan/devscan_dlg_ui.h"
#include "scan/devscan_vollist_ui.h"
#include "scan/devscanmod.h"
#include "scan/scanarea_ui.h"
#include "uwforms/twindows_calls.h"

namespace vorn::test {

struct ScanScripts {
  static inline uint32_t modules = 0;             // the kinds ticked in the scan-area dialog
  static inline DialogScript* window = nullptr;   // the scan window's script (nil: cancelled)
  static inline int arearuns = 0, windowruns = 0;
  static void reset(uint32_t mask) {
    modules = mask;
    window = nullptr;
    arearuns = windowruns = 0;
  }
  static int32_t run(TUIEventTarget* owner, TDialog* d, void* record) {
    if (dynamic_cast<tscanarea_dlg*>(d)) {
      ++arearuns;
      DialogScript s;
      s.waitfor([](TDialog* dd) { return dd->UIVisible(); }).then([](TDialog* dd) {
        auto* a = static_cast<tscanarea_dlg*>(dd);
        for (int32_t k = 0; k < kScanModulesMax; k++)
          if (a->modules[k]) a->modules[k]->setlvalue((modules >> k) & 1);
        AfxPostCommandToWnd(dd, cmOK, 0);
      });
      return s.run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
    }
    ++windowruns;
    if (!window) return cmCancel;
    return window->run(d, [&](TDialog* dd) { return ExecuteDialog(owner, dd, record); });
  }
};

inline TDetectVolumeDlg* scanwindow(TDialog* d) { return static_cast<TDetectVolumeDlg*>(d); }

// The window row of a found volume of the module kind at a start in a result group, -1 when
// none.
inline int32_t foundrow(devscan_info* c, int32_t kind, int64_t start, int32_t group) {
  CriticalSectionLock guard(c->lock);
  for (int32_t i = 0; i < c->displaycount; i++) {
    const devscan_displayentry& e = c->display[size_t(i)];
    tdevscan_module* m = e.module >= 0 && e.module < kScanModulesMax ? c->modules[e.module] : nullptr;
    if (!m || m->kind != kind || e.row < 0 || !m->vols.hasarea() || e.row >= m->vols.wincount)
      continue;
    const foundvolume* r = m->vols.row(e.row);
    if (r->start() == start && r->state == group) return i;
  }
  return -1;
}

// Opens every collapsed result group of the window's list, as a click on its header does.
inline void expandgroups(TDetectVolumeDlg* w) {
  for (int32_t pass = 0; pass < 64; pass++) {
    bool opened = false;
    for (int32_t i = 0; i < w->ctx->displaycount && !opened; i++)
      if (w->ctx->display[size_t(i)].row < 0 && w->list->GetItemExpandState(i) == 2)
        opened = w->list->OnExpandItem(i, 0);
    if (!opened) return;
  }
}

// The found volume behind a window row (under the context's lock), nil when the row is none.
inline const foundvolume* foundat(devscan_info* c, int32_t row) {
  CriticalSectionLock guard(c->lock);
  if (row < 0 || row >= c->displaycount) return nullptr;
  const devscan_displayentry& e = c->display[size_t(row)];
  tdevscan_module* m = e.module >= 0 && e.module < kScanModulesMax ? c->modules[e.module] : nullptr;
  if (!m || e.row < 0 || !m->vols.hasarea() || e.row >= m->vols.wincount) return nullptr;
  return m->vols.row(e.row);
}

// What a scan found, for a failure's message: its state and every module's found volumes.
inline std::string founddump(devscan_info* c) {
  CriticalSectionLock guard(c->lock);
  std::string out = "runstate " + std::to_string(int(c->runstate.load())) + ", rows " +
                    std::to_string(c->displaycount);
  for (int32_t k = 0; k < kScanModulesMax; k++)
    if (tdevscan_module* m = c->modules[k])
      for (const foundvolume& r : m->vols.entries)
        out += "; kind " + std::to_string(m->kind) + " start " + std::to_string(r.start()) +
               " group " + std::to_string(r.state);
  return out;
}

}  // namespace vorn::test
