// The scan-module base: registration, the base slots, volume groups and the calculation status.
#include "scan/devscanmod.h"

#include <algorithm>
#include <cstring>

#include "foundation/argblock.h"
#include "foundation/datetime.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscanfrag.h"

namespace vorn {

namespace {

// Registers modules in the context's table and supplies the default behaviour that module types
// override. The constructor takes a table slot and the destructor gives it back. Adding the first
// volume group creates the window area that the found-volume exports require. A calculation
// reports through taskpopstatus, which stores text, state and progress and asks for a redraw at a
// limited rate; taskstatus reads them back for display.
constexpr uint16_t kStrCalculating = 2595;
// Leaves room in the 63-character caption: 31 for the title and 3 for the separator leave 29 for
// the status word.
constexpr int kTitleInCaption = 31;

std::atomic<devscan_clockfn> g_clock{nullptr};

}  // namespace

void devscan_setclock(devscan_clockfn clock) { g_clock = clock; }

uint64_t devscan_clock() {
  // Read once into a local, so a clock reset by another thread between the test and the call
  // cannot lead to a null call.
  devscan_clockfn c = g_clock;
  return c ? c() : gettickcount();
}

tdevscan_module::tdevscan_module(devscan_info* context, int32_t k) : kind(k), ctx(context) {
  // A module created with the table full stays unregistered, so loops over the table never reach
  // it.
  if (ctx->module_count >= kScanModulesMax) return;  // devscan_newmodule refuses this
  if (kind >= 0 && kind < kScanModulesMax) ctx->module_states[kind] = 0;
  ctx->modules[ctx->module_count++] = this;
}

tdevscan_module::~tdevscan_module() {
  if (ctx) {
    const int32_t n = std::min(ctx->module_count, kScanModulesMax);
    // The slot is emptied, not closed up, so other modules keep their positions and loops must
    // skip nulls. Only empty slots at the end are trimmed: of A, B, C, removing B leaves a count
    // of 3, then removing C leaves 1.
    for (int32_t i = 0; i < n; i++)
      if (ctx->modules[i] == this) ctx->modules[i] = nullptr;
    while (ctx->module_count > 0 && !ctx->modules[ctx->module_count - 1]) ctx->module_count--;
  }
  fsdialog.reset();
}

void devscan_freemodule(tdevscan_module* module) { delete module; }

int64_t tdevscan_module::memallocated(bool) { return 0; }
void tdevscan_module::OnInitMenu(TMenuControl*) {}

int tdevscan_module::GetVTitle(int32_t index, char16_t* buf, bool, int cap) {
  if (!buf || cap <= 0) return 0;
  int n = GetTitle(buf, cap);
  // An override of GetTitle may return any number; clamping keeps the write position and the
  // remaining room within the buffer.
  n = std::clamp(n, 0, cap);
  FmtArgs a;
  a.l(index);
  return n + FormatStrW(buf + n, u" %l", &a, cap - n);
}

int tdevscan_module::GetText(const foundvolume& rec, int32_t column, char16_t* buf, int cap) {
  // A cap of 0 is accepted and the terminator is still written, so the buffer needs one unit
  // beyond cap.
  if (!buf || cap < 0) return 0;
  if (column == 0) return GetVTitle(rec.index, buf, true, cap);
  buf[0] = 0;
  return 0;
}

int tdevscan_module::GetStatusText(int32_t, int32_t, char16_t* buf, int cap) {
  if (buf && cap >= 0) buf[0] = 0;
  return 0;
}

bool tdevscan_module::onvolumeopen(int32_t, uint8_t rowkind, uint8_t& handled) {
  handled = rowkind == kRowGroupHeader ? 1 : 0;
  return rowkind != kRowGroupHeader;
}

bool tdevscan_module::onSetScanParams(bool, devscan_modparams*) { return true; }

void tdevscan_module::onSetDevScanInfo() {
  lastfinal = lastrun = lastresult = 0;
  char16_t title[kTitleInCaption + 1] = {};
  GetTitle(title, kTitleInCaption);
  title[kTitleInCaption] = 0;
  char16_t calc[64] = {};
  getstrW(calc, kStrCalculating, 63);
  FmtArgs a;
  a.s(title).s(calc);
  FormatStrW(caption, u"%s - %s", &a, kModCaptionMax);
}

void tdevscan_module::onDlgUpdated() {}
void tdevscan_module::onDlgStop(bool, bool, TPopStatusRec*) {}
intptr_t tdevscan_module::onCmd(uint32_t, intptr_t, bool) { return 0; }
void tdevscan_module::onscanjump() {}
void tdevscan_module::onrangechanged() {}
void tdevscan_module::onflushlog() {}
void tdevscan_module::onVolumeFocused(int32_t, bool) {}

bool tdevscan_module::onclustypdlg(int32_t mode, const int64_t (&values)[4],
                                   fsblkrequest& request) {
  request = fsblkrequest{};
  request.module = this;
  request.volrow = mode;
  // Saturates instead of wrapping: 5000000000 becomes 2147483647.
  request.volstart = int32_t(std::clamp<int64_t>(values[2], INT32_MIN, INT32_MAX));
  request.sortcol = -1;
  return false;
}

intptr_t tdevscan_module::clustypdlg_oncommand(int32_t, intptr_t, intptr_t) { return 0; }
void tdevscan_module::onclustypview() {}

int tdevscan_module::getvolumelabelex(device*, const volpartinfo&, char16_t* buf, int cap) {
  if (buf && cap >= 0) buf[0] = 0;
  return 0;
}

// ---- Groups and status ----

void tdevscan_module::addvolgroup(int32_t group, TextArg groupcaption) {
  if (group < 0 || group >= kGroupHeaders) return;
  {
    CriticalSectionLock guard(ctx->lock);
    // Done once, by the first group added. All headers are marked as header rows here, but only
    // the requested one gets an owner, state and caption below.
    if (!vols.hasarea()) {
      vols.area.assign(size_t(vols.wincapacity) + kGroupHeaders, foundvolume{});
      for (int32_t g = 0; g < kGroupHeaders; g++) vols.header(g)->header = kRowGroupHeader;
      ctx->groups_changed = true;
    }
    foundvolume* h = vols.header(group);
    h->header = kRowGroupHeader;
    h->owner = this;
    h->state = group;
    h->caption = groupcaption;
    h->changed = 1;
    h->grouprows = 0;
    if (kind >= 0 && kind < 32) ctx->group_mask |= 1u << kind;
  }
  ctx->groups_changed = true;
  if (group == kGroupMain) expgrp = 1;
}

void tdevscan_module::taskpopstatus(int32_t state, const char16_t* text, int32_t bytes,
                                    int32_t newprogress) {
  if (bytes > 0 && text) {
    CriticalSectionLock guard(ctx->lock);
    // At most 52 bytes, or 26 units, are taken, which leaves the last unit of the array for the
    // terminator. An odd byte is dropped: 7 bytes give 3 units.
    const int32_t units = std::min(bytes, kModStatusBytes) / 2;
    std::memcpy(statustext_, text, size_t(units) * sizeof(char16_t));
    statustext_[units] = 0;
  }
  bool refreshed = false;
  if (state == 0 || state == -1) {
    taskstate = 0;
  } else {
    const uint64_t tick = devscan_clock();
    // Going from idle to busy starts a new period, so the activity step begins at 0 and first
    // advances after 200 ms.
    if (taskstate == 0) {
      lastrefresh = tick;
      activity = 0;
    }
    taskstate = state;
    // After a refresh at 1000, a call at 1150 changes nothing and one at 1200 advances the step,
    // which runs 0 to 3 and starts over. A clock that went back counts as an elapsed period.
    if (lastrefresh > tick || tick - lastrefresh >= kModStatusRefreshMs) {
      lastrefresh = tick;
      activity = (activity + 1) % 4;
      refreshed = true;
    }
  }
  // State 0 always redraws, and urgently, so the end of a calculation shows at once; -1 also means
  // idle but redraws only if the progress differs. The call is made without the lock held, as
  // devscan_updatevolgroups takes it itself.
  if (newprogress != progress || refreshed || state == 0) {
    progress = newprogress;
    devscan_updatevolgroups(this, state == 0);
  }
  statuschanged = true;
}

void tdevscan_module::taskstatus(char16_t* text, int32_t& state, int32_t& prog,
                                 int32_t& step) const {
  CriticalSectionLock guard(ctx->lock);
  // Copies the whole array, whatever the text length, so the caller's buffer must hold all 27
  // units; null skips the text.
  if (text) std::memcpy(text, statustext_, sizeof(statustext_));
  state = taskstate;
  prog = progress;
  step = activity;
}

}  // namespace vorn
