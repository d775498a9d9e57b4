// The "Scan Parameters" dialog.
#include "scan/scanarea_ui.h"

#include <algorithm>
#include <memory>
#include <string>

#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "scan/devscan_modreg.h"
#include "scan/devscan_req_ui.h"
#include "scan/devscpar.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "volumes/tfsdrv.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/uwcfg.h"

namespace vorn {
namespace {

// The Part's 68 x 19 cells do not hold the three volume-calculation boxes with this font.
constexpr int32_t kWidth = 68, kHeight = 25;
constexpr uint16_t kStrTitle = 1900, kStrRange = 1950, kStrPartition = 1902,
                   kStrParameters = 2480, kStrAdditional = 2481, kStrSignatures = 3332,
                   kStrReadDocs = 1903, kStrRaidParams = 3090, kStrJumping = 3300,
                   kStrCalc = 2482, kStrAutosave = 2587, kStrRestart = 3301, kStrScan = 3330,
                   kStrLoad = 1946, kStrCancel = 1305, kStrHelp = 1299, kStrOverwrite = 1318,
                   kStrLogFile = 2769;
constexpr uint16_t kHintRange = 3750, kHintModules = 3751, kHintScan = 3752, kHintLoad = 3753,
                   kHintSignatures = 3758, kHintJumping = 3759;
// The ids 1025 to 1027 double as results of the dialog: OnCommand hands them to EndModal, so the
// code that ran the dialog gets them back as its return value.
constexpr uint16_t cmPartition = 1024, cmLoadLog = 1025, cmSignatures = 1026,
                   cmRaidParams = 1027, cmBrowse = 1028, cmTrack = 54;
constexpr uint32_t kErrorBox = 0x2;
constexpr uint32_t kYesNoQuestion = 0x300 | 3;
constexpr int32_t kYes = 6;
// An enable mask has one bit per box of a cluster, counted from bit 0. This value leaves those low
// bits clear, which is what the partition command tests before it sets a module box.
constexpr uint32_t kDisableAll = 0x80000000u;

// Empty until the application installs a picker; the partition command then does nothing.
scanarea_partpicker g_picker;

// The limit of 63 characters leaves room for the terminator in the buffer of 64.
std::u16string sizetext(int64_t bytes) {
  FmtArgs a;
  a.I(bytes);
  char16_t buf[64];
  FormatStrW(buf, u"%IV", &a, 63);
  return buf;
}

// Looks at the first box only and takes a missing control as unticked. Clusters with several
// boxes, such as calc and restart, are read through their bit masks instead.
bool checked(TCluster* c) { return c && (c->getlvalue() & 1); }

}  // namespace

void scanarea_setpartpicker(scanarea_partpicker picker) { g_picker = std::move(picker); }

// A null names array selects the range-only form, 13 rows high instead of 25. modulecount is then
// 0 and the controls of the module part stay null, so the other methods test a control's pointer
// before using it. The clamp keeps the count within the modules array.
tscanarea_dlg::tscanarea_dlg(const char16_t* const* names, int32_t count)
    : TDialog(TRect{0, 0, kWidth, names ? kHeight : kHeight - 12}, TextArg::id(kStrTitle), 0),
      modulecount(names ? std::clamp(count, 0, kScanModulesMax) : 0) {
  const int32_t height = names ? kHeight : kHeight - 12;
  TRect rect{0, 0, kWidth, height - 2}, pagerect;
  tabtitles = std::u16string(loadstrW(kStrParameters)) +
                                   (modulecount ? u"\t" + std::u16string(loadstrW(kStrAdditional)) : u"");
  tabs = NewTabCtrl(rect, pagerect, TListStr::text(tabtitles.c_str()), 0);
  pages[0] = tabs ? tabs->AddTab(this, pagerect) : nullptr;
  if (modulecount && tabs) pages[1] = tabs->AddTab(this, pagerect);
  // Without a page the range controls go straight on the dialog.
  TDialog* p = pages[0] ? static_cast<TDialog*>(pages[0]) : this;
  const int32_t w = pagerect.Right - pagerect.Left;
  rangetext = p->NewText(TRect{1, 0, w - 16, 1}, TextArg(u""));
  p->NewButton(TRect{w - 15, 0, w - 1, 2}, TextArg::id(kStrPartition), cmPartition, 0);
  // The 8 is the size of the int64_t that GetData and SetData exchange with this input, just as
  // the path input is given the size of a pointer.
  firstinput = p->NewFormatInput(TRect{1, 2, 18, 3}, 8, 20, TInputFormat(u"%I"));
  firstsize = p->NewText(TRect{19, 2, 30, 3}, TextArg(u""));
  firstslider = p->NewTrackBar(TRect{31, 2, w - 1, 3});
  lastinput = p->NewFormatInput(TRect{1, 4, 18, 5}, 8, 20, TInputFormat(u"%I"));
  lastslider = p->NewTrackBar(TRect{19, 4, w - 13, 5});
  lastsize = p->NewText(TRect{w - 12, 4, w - 1, 5}, TextArg(u""));
  int32_t row = 6;
  if (modulecount) {
    moduleframe = p->NewFrameRect(TRect{1, row, w - 1, row + 4});
    for (int32_t k = 0; k < modulecount; k++) {
      const bool own = k == 6;  // "RAID Auto Detection" on a line of its own
      const int32_t col = k < 6 ? k % 4 : (k == 7 ? 3 : 0);
      const int32_t line = k < 4 ? 0 : (k < 6 || k == 7 ? 1 : 2);
      const int32_t left = 2 + col * 16, right = own ? w - 2 : left + 15;
      const char16_t* name = names[k] && names[k][0] ? names[k] : u"-";
      modules[k] = p->NewCluster(TRect{left, row + line, right, row + line + 1}, kClusterCheck,
                                 TListStr::text(name), 1);
      // A kind without a name keeps its place, so that the index k still equals the bit number in
      // every module mask.
      if (modules[k] && !(names[k] && names[k][0])) modules[k]->SetEnableMask(kDisableAll);
    }
    row += 5;
    sigbutton = p->NewButton(TRect{1, row, 26, row + 1}, TextArg::id(kStrSignatures), cmSignatures, 0);
    raidbutton = p->NewButton(TRect{w - 34, row, w - 1, row + 1}, TextArg::id(kStrRaidParams),
                              cmRaidParams, 0);
    row += 2;
    icons[0] = p->NewIcon(TRect{1, row, 3, row + 1}, 0);
    note = p->NewText(TRect{4, row, w - 4, row + 1}, TextArg::id(kStrReadDocs));
    icons[1] = p->NewIcon(TRect{w - 3, row, w - 1, row + 1}, 0);
    row += 1;
    jumping = p->NewCluster(TRect{1, row, 24, row + 2}, kClusterCheck, TListStr::id(kStrJumping), 1);
    row += 2;
    calc = p->NewCluster(TRect{1, row, w - 1, row + 4}, kClusterCheck, TListStr::id(kStrCalc), 3);
    // The second tab: autosave and the restart choice.
    TDialog* a = pages[1];
    // If the second page could not be made, its controls stay null and Valid stores autosave as
    // off.
    if (a) {
      autosave = a->NewCluster(TRect{1, 0, 20, 2}, kClusterCheck, TListStr::id(kStrAutosave), 1);
      pathinput = a->NewFormatInput(TRect{1, 2, w - 6, 3}, int32_t(sizeof(char16_t*)),
                                    kAutosavePathMax, TInputFormat::text());
      browse = a->NewButton(TRect{w - 5, 2, w - 1, 3}, TextArg(u"..."), cmBrowse, 0);
      period = a->NewComboBox(TRect{1, 4, 24, 5}, TListStr::text(u"10%\t25%\t50%\t100%"), 4);
      restart = a->NewCluster(TRect{1, 6, w - 1, 9}, kClusterCheck, TListStr::id(kStrRestart), 2);
    }
  }
  const int32_t by = height - 2;
  okbutton = NewButton(TRect{kWidth / 2 - 27, by, kWidth / 2 - 15, by + 2}, TextArg::id(kStrScan), cmOK,
                       TButtonCtrl::kDefault);
  loadbutton = NewButton(TRect{kWidth / 2 - 14, by, kWidth / 2 - 1, by + 2}, TextArg::id(kStrLoad),
                         cmLoadLog, 0);
  NewButton(TRect{kWidth / 2, by, kWidth / 2 + 13, by + 2}, TextArg::id(kStrCancel), cmCancel, 0);
  NewButton(TRect{kWidth / 2 + 14, by, kWidth / 2 + 27, by + 2}, TextArg::id(kStrHelp), 30, 0);
}

// The hint set is a member: let it go before it is.
tscanarea_dlg::~tscanarea_dlg() { SetPopupHints(nullptr); }

// Both inputs are read even if the first fails, so a caller that ignores the result can still use
// the good one. A missing or unparsable input counts as 0. The valid flag is looked at after
// GetData.
bool tscanarea_dlg::readrange(int64_t& first, int64_t& last) const {
  first = last = 0;
  bool ok = true;
  if (firstinput) {
    firstinput->GetData(&first);
    ok = ok && firstinput->valid;
  }
  if (lastinput) {
    lastinput->GetData(&last);
    ok = ok && lastinput->valid;
  }
  if (!ok) {
    if (firstinput && !firstinput->valid) first = 0;
    if (lastinput && !lastinput->valid) last = 0;
  }
  return ok;
}

void tscanarea_dlg::writerange(int64_t first, int64_t last) {
  if (firstinput) firstinput->SetData(&first);
  if (lastinput) lastinput->SetData(&last);
}

// Works from the text of the inputs and not from stored values, so anything that changes the range
// has to call writerange first.
void tscanarea_dlg::updatevalues(bool sliders) {
  int64_t first, last;
  readrange(first, last);
  // 512 stands in for the sector size while there is no request, no device or no size known.
  const int64_t ss = rq && rq->dev && rq->dev->sectorsize ? rq->dev->sectorsize : 512;
  // The product is taken in 128 bits and clamped to 0 and INT64_MAX. Sectors 0 to 2047 of 512
  // bytes give 1,048,576 bytes; while the user types a last sector of 5 with a first of 10, the
  // length is -4 sectors and shows as 0.
  auto bytes = [&](int64_t sectorsn) {
    const __int128 b = (__int128)sectorsn * ss;
    return b > INT64_MAX ? INT64_MAX : b < 0 ? 0 : int64_t(b);
  };
  if (firstsize) setstatictext(firstsize, TextArg(sizetext(bytes(first)).c_str()));
  if (lastsize) setstatictext(lastsize, TextArg(sizetext(bytes(last)).c_str()));
  FmtArgs a;
  a.I(first).I(last).I(bytes(last - first + 1));
  char16_t buf[96];
  FormatStrW(buf, loadstrW(kStrRange), &a, 95);
  rangebuf = buf;
  if (rangetext) setstatictext(rangetext, TextArg(rangebuf.c_str()));
  if (!sliders) return;
  if (firstslider) firstslider->SetPos(scanarea_position(first, scale, sectors - 1));
  if (lastslider) lastslider->SetPos(scanarea_position(last, scale, sectors - 1));
}

// The dialog object is kept between runs, so each run sets every control again from the request.
// The record is kept as a pointer in rq, and the values it points to must outlive the run.
void tscanarea_dlg::OnInitDialog(void* record) {
  TDialog::OnInitDialog(nullptr);
  rq = static_cast<scanarea_request*>(record);
  if (!rq || !rq->values) return;
  scanarea_data& v = *rq->values;
  asknew = false;
  // The device's sector count is unsigned; it is capped so that the signed range arithmetic below
  // cannot turn negative.
  sectors = rq->dev ? int64_t(std::min<uint64_t>(rq->dev->geometry.lbasize, INT64_MAX)) : 0;
  RestoreWindowPosition();
  if (loadbutton) loadbutton->Enable((rq->flags & 1) != 0);
  if (raidbutton) raidbutton->Enable((rq->flags & 4) != 0);
  for (int32_t k = 0; k < modulecount; k++)
    if (modules[k]) modules[k]->setlvalue((v.mask >> k) & 1);
  // File signatures matter only to an ordinary scan with the raw module ticked, so both conditions
  // are needed.
  if (sigbutton) sigbutton->Enable((rq->flags & 2) && (v.mask & kKindRaw));
  if (jumping) jumping->setlvalue(v.jumping ? 1 : 0);
  if (calc) calc->setlvalue(v.options & 7);
  if (autosave) autosave->setlvalue(v.autosave ? 1 : 0);
  // Emptied before pathbuf is shown, so that a run without a caller's path starts with an empty
  // one.
  ownpath[0] = 0;
  if (pathinput) {
    const char16_t* path = pathbuf();
    pathinput->SetData(&path);
    // Without a path of the caller's there is nothing to edit.
    pathinput->Enable(rq->path != nullptr);
    if (browse) browse->Enable(rq->path != nullptr);
  }
  if (restart) {
    // Bit 0 is the restart box and bit 1 the clearing box; the enable masks below use the same
    // bits.
    restart->setlvalue((v.restart ? 1u : 0u) | (v.clear ? 2u : 0u));
    // With no earlier results and no restart there is nothing to choose. A restart already decided
    // cannot be taken back, so only the clearing box (mask 2) stays enabled, and on a RAID set
    // with clearing on not even that. Otherwise both boxes remain free.
    if (!v.hascurrent && !v.restart) restart->SetEnableMask(kDisableAll);
    else if (v.restart && v.clear && rq->raidset) restart->SetEnableMask(kDisableAll);
    else if (v.restart) restart->SetEnableMask(2);
  }
  // The scale has to exist before the sliders get their maximum and before updatevalues turns
  // sectors into positions.
  scale = scanarea_getscale(sectors, rq->dev ? rq->dev->sectorsize : 512, kilobyte);
  if (firstslider) firstslider->SetMax(scale.positions);
  if (lastslider) lastslider->SetMax(scale.positions);
  writerange(v.first, v.last);
  updatevalues(true);
  if (hints.on && hints.popup) {
    hints_init(&areahints, this, &hints);
    // The range hint is of use only when the range leaves out part of the device.
    if (v.first > 0 || v.last < sectors - 1) {
      const int32_t i = hints_add(&areahints, firstinput, 0, TextArg::id(kHintRange));
      hints_itemassignitems(&areahints, i, firstinput, true, lastslider);
    }
    if (modulecount && !(rq->flags & 4)) {
      hints_add(&areahints, moduleframe, 0, TextArg::id(kHintModules));
      hints_add(&areahints, sigbutton, 0, TextArg::id(kHintSignatures));
      // What the order means: a jumping scan stopped early has left parts of the range unread.
      if (jumping) hints_add(&areahints, jumping, 0, TextArg::id(kHintJumping));
    }
    hints_add(&areahints, okbutton, 0, TextArg::id(kHintScan));
    if (rq->flags & 1) hints_add(&areahints, loadbutton, 0, TextArg::id(kHintLoad));
    SetPopupHints(&areahints);
  }
}

void tscanarea_dlg::EndModal(int32_t result) {
  TDialog::EndModal(result);
  // The dialog's own path lives for one run only.
  ownpath[0] = 0;
}

// Disabling empties the path. Enabling proposes a name when there is none and opens the file
// dialog; if the path is still empty afterwards, the method calls itself with false to disable the
// controls. That call returns early, so it goes no deeper.
void tscanarea_dlg::setlogname(bool enable) {
  if (!rq) return;
  if (rq->path) {
    if (pathinput) pathinput->Enable(enable);
    if (browse) browse->Enable(enable);
  }
  char16_t* buf = pathbuf();
  auto show = [&] {
    if (!pathinput) return;
    const char16_t* p = buf;
    pathinput->SetData(&p);
  };
  if (!enable) {
    buf[0] = 0;
    show();
    return;
  }
  if (pathinput) {
    char16_t* p = buf;
    pathinput->GetData(&p);
  }
  // Remembered because a cancelled file dialog must undo the proposed default name, but keep a
  // path that was there before.
  const bool wasempty = buf[0] == 0;
  if (wasempty) {
    const bool raidcalc = rq->dev && dev_israid(rq->dev) && rq->dev->params.raid.calc;
    cstrW(buf, raidcalc ? u"raidscan.log" : u"fullscan.log", kAutosavePathMax);
  }
  // The file dialog works on a copy, so cancelling it leaves the edited path as it was.
  char16_t chosen[kAutosavePathMax + 2] = {};
  cstrW(chosen, buf, kAutosavePathMax);
  if (FileOpenDialogExecute(this, chosen, TListStr::text(u"*.log"), 1, TextArg::id(kStrLogFile),
                            fdSave | fdNoOverwritePrompt))
    cstrW(buf, chosen, kAutosavePathMax);
  else if (wasempty)
    buf[0] = 0;
  show();
  // The box is set here too because Browse comes this way without a click on it.
  if (autosave) autosave->setlvalue(buf[0] ? 1 : 0);
  if (!buf[0]) setlogname(false);
}

// On No nothing in the values changes. On Yes the earlier results no longer count: hascurrent is
// cleared, so later changes in the same run bring no further question.
bool tscanarea_dlg::unlock(bool validating) {
  if (!rq || !rq->values) return false;
  scanarea_data& v = *rq->values;
  const bool fixed = rq->raidset && !validating;
  uint32_t choices = fixed ? kRestartClearForced : 0;
  // The question starts from the clearing the user ticked in the dialog.
  if (restart && (restart->getlvalue() & 2)) choices |= kRestartClear;
  if (!devscan_restartquery(this, choices)) return false;
  v.hascurrent = 0;
  v.nocompare = 0;
  v.restart = 1;
  v.clear = (choices & kRestartClear) ? 1 : 0;
  v.rawdone = 0;
  if (restart) {
    restart->setlvalue(1u | (v.clear ? 2u : 0u));
    // The restart is now settled, so its own box is locked; the clearing box stays free unless
    // clearing is fixed.
    restart->SetEnableMask(fixed ? kDisableAll : 2);
  }
  asknew = false;
  return true;
}

// The result is true in every case, so as the callback of scanarea_boxchanged it never refuses a
// change. Without earlier results there is nothing to remember.
bool tscanarea_dlg::deferunlock() {
  if (rq && rq->values && rq->values->hascurrent) asknew = true;
  return true;
}

void tscanarea_dlg::slidermoved(const TTrackInfo& info) {
  const bool endmoved = info.view == lastslider;
  int64_t first, last;
  readrange(first, last);
  // A reference into the pair, so that the new value is part of what the order step and writerange
  // get.
  int64_t& value = endmoved ? last : first;
  value = scanarea_slidervalue(info.code, info.pos, value, scale, sectors);
  if (info.code != 6) scanarea_keeporder(endmoved, first, last, scale.step, sectors - 1);
  // The inputs are written first because updatevalues reads the range back from them.
  writerange(first, last);
  updatevalues(true);
}

void tscanarea_dlg::boxchanged(TCluster* box) {
  if (!rq || !rq->values) return;
  scanarea_data& v = *rq->values;
  // Once a restart is decided its bit is put back whenever the user unticks it; only the clearing
  // bit may change freely.
  if (box == restart) {
    if (v.restart) restart->setlvalue(restart->getlvalue() | 1);
    else deferunlock();
    return;
  }
  if (box == jumping) {
    deferunlock();
    return;
  }
  if (box == autosave) {
    setlogname(checked(autosave));
    return;
  }
  // -2 means a box that the rules do not concern, -1 the volume calculation, and 0 upward the
  // index of a module.
  int32_t changed = -2;
  for (int32_t k = 0; k < modulecount; k++)
    if (box == modules[k]) changed = k;
  if (box == calc) changed = -1;
  if (changed == -2) return;
  // In a RAID calculation only box 6, the RAID detection, decides whether the scan can start.
  if (rq->flags & 4) {
    if (okbutton) okbutton->Enable(modules[6] && checked(modules[6]));
    return;
  }
  // A snapshot of all boxes goes to the rules in scanarea_boxchanged, and the boxes are then set
  // from b again, since ticking one may change others.
  scanarea_boxes b;
  for (int32_t k = 0; k < modulecount; k++)
    if (checked(modules[k])) b.mask |= 1u << k;
  b.calc = calc ? calc->getlvalue() & 7 : v.options & 7;
  b.jumping = checked(jumping) ? 1 : 0;
  b.rawdone = v.rawdone;
  b.summary = v.hascurrent != 0;
  // Set only if the earlier results can be compared with; nocompare rules that out.
  b.realsummary = v.hascurrent && !v.nocompare;
  b.summarymask = v.curmask;
  b.defjumping = rq->defjumping;
  b.rawadvised = rq->rawadvised;
  b.rawonly = rq->rawonly;
  b.ordinary = (rq->flags & 2) != 0;
  const scanarea_boxanswer a = scanarea_boxchanged(b, changed, [this] { return deferunlock(); });
  for (int32_t k = 0; k < modulecount; k++)
    if (modules[k]) modules[k]->setlvalue((b.mask >> k) & 1);
  if (calc) calc->setlvalue(b.calc);
  if (jumping) jumping->setlvalue(b.jumping);
  if (sigbutton) sigbutton->Enable(a.signatures);
  if (okbutton) okbutton->Enable(a.scan);
  // A zero note id leaves the text that is showing.
  if (note && a.note) setstatictext(note, TextArg::id(a.note));
  for (TView* i : icons)
    if (i) i->Show(a.icons);
}

int32_t tscanarea_dlg::OnCommand(int32_t id, intptr_t info) {
  switch (id) {
    case cmTrack:
      if (auto* t = reinterpret_cast<TTrackInfo*>(info)) slidermoved(*t);
      return 1;
    case cmTextChanged:
      updatevalues(true);
      return 1;
    case cmItemChanged:
      boxchanged(dynamic_cast<TCluster*>(reinterpret_cast<TView*>(info)));
      return 1;
    case cmPartition: {
      if (!g_picker || !rq || !rq->dev) return 1;
      int64_t first, last;
      readrange(first, last);
      const int64_t ss = rq->dev->sectorsize ? rq->dev->sectorsize : 512;
      // The picker works in bytes. The products are made in 128 bits and capped, since sector
      // numbers typed by the user may be far beyond the device.
      int64_t start = int64_t(std::min<__int128>((__int128)first * ss, INT64_MAX));
      int64_t size = int64_t(std::min<__int128>((__int128)(last - first + 1) * ss, INT64_MAX));
      uint8_t fskind = 0;
      if (!g_picker(this, rq->dev, start, size, fskind) || size <= 0) return 1;
      // Partial sectors at either end are included. With 512-byte sectors, a start of 1000 and a
      // size of 1000 give sectors 1 to 3, because the last byte is 1999.
      const int64_t nfirst = start / ss, nlast = (start + size - 1) / ss;
      scanarea_data& v = *rq->values;
      // In the device scan: a known file system takes raw and its driver's module, linearly;
      // otherwise the default modules of the range, jumping over wide unpartitioned gaps.
      const bool modulescan = modulecount > 0 && !(rq->flags & 4);
      uint32_t mask = 0;
      bool jump = false;
      if (modulescan) {
        const tfsdrv* drv = fskind >= 1 && fskind <= kFsDrivers ? fsdriver(fskind) : nullptr;
        const int32_t kind = drv ? drv->scan_module_id() : 0;
        if (kind >= 1 && kind <= 7) {
          // Bit 0 is raw and bit kind the driver's module, so kind 1 gives mask 3.
          mask = 1u | (1u << kind);
        } else {
          bool widegaps = false;
          mask = devscan_defscanmodules(rq->dev, widegaps, start, start + size);
          jump = widegaps;
        }
      }
      // The earlier results hold if the new range lies inside theirs and no new module is asked
      // for. With an earlier mask of 5 a new mask of 3 leaves bit 1 over, so the question is put.
      // Without module boxes the mask is 0 and only the range counts.
      const bool held = !v.nocompare && nfirst >= v.curfirst && nlast <= v.curlast &&
                        !(mask & ~v.curmask);
      if (v.hascurrent && !held && !unlock())
        return 1;
      // Reached only after the question, so a No leaves the range and the boxes as they were.
      writerange(nfirst, std::min(nlast, sectors - 1));
      if (modulescan) {
        for (int32_t k = 0; k < modulecount; k++)
          if (modules[k] && (modules[k]->enablemask & 1)) modules[k]->setlvalue((mask >> k) & 1);
        if (jumping) jumping->setlvalue(jump ? 1 : 0);
      }
      updatevalues(true);
      return 1;
    }
    case cmLoadLog:
      if (rq && (rq->flags & 1)) EndModal(cmLoadLog);
      return 1;
    case cmSignatures:
      if (rq && (rq->flags & 2)) EndModal(cmSignatures);
      return 1;
    case cmRaidParams:
      if (rq && (rq->flags & 4)) EndModal(cmRaidParams);
      return 1;
    case cmBrowse:
      setlogname(true);
      return 1;
    default: break;
  }
  return TDialog::OnCommand(id, info);
}

// Only OK is checked; other commands may close the dialog at once. The range, modules and options
// go into the values after the last check, so a refused OK does not leave them half changed.
bool tscanarea_dlg::Valid(int32_t command) {
  if (command != cmOK || !rq || !rq->values) return true;
  int64_t first, last;
  const bool parsed = readrange(first, last);
  const int32_t bad = scanarea_checkrange(parsed, first, last, sectors);
  // The check's result is also the id of the message to show; 1471 is given the permitted bounds,
  // 0 and the last sector.
  if (bad == 1470) {
    _MessageBox(this, TextArg::id(1470), TMsgArg(), kErrorBox);
    return false;
  }
  if (bad == 1471) {
    FmtArgs a;
    a.I(int64_t(0)).I(sectors - 1);
    _MessageBox(this, TextArg::id(1471), TMsgArg(a), kErrorBox);
    return false;
  }
  scanarea_data& v = *rq->values;
  uint32_t mask = 0;
  for (int32_t k = 0; k < modulecount; k++)
    if (checked(modules[k])) mask |= 1u << k;
  // With module boxes at least one must be ticked, otherwise the dialog stays open. The range-only
  // form has none and passes.
  if (modulecount && !mask) return false;
  // The typed path has to reach the buffer before the test below whether that file exists.
  if (pathinput && pathinput->ViewEnabled()) {
    char16_t* p = pathbuf();
    pathinput->GetData(&p);
  }
  if (autosave && checked(autosave) && rq->path && rq->path[0] && FileExistW(rq->path) &&
      _MessageBox(this, TextArg::id(kStrOverwrite), TMsgArg(), kYesNoQuestion) != kYes)
    return false;
  const bool jump = checked(jumping);
  if (v.hascurrent) {
    // For earlier results of sectors 100 to 999, a range of 200 to 500 is covered, but 50 to 500
    // is not. The jumping choice must be equal too, and no module may be new.
    const bool inside = !v.nocompare && first >= v.curfirst && last <= v.curlast &&
                        uint8_t(jump) == v.curjumping && !(mask & ~v.curmask);
    // Asked once here for every change of the run; No keeps the dialog with the changes.
    if ((asknew || !inside) && !unlock(!asknew)) return false;
  }
  v.first = first;
  v.last = last;
  if (modulecount) v.mask = mask;
  v.jumping = jump;
  // The three boxes own only the low bits; the others are kept. Options of 0x15 with a box value
  // of 2 become 0x12.
  if (calc) v.options = (v.options & ~7u) | (calc->getlvalue() & 7);
  v.autosave = checked(autosave) && rq->path && rq->path[0];
  // Stores the index of the entry, not its percentage; no selection counts as the first entry.
  if (period) v.period = std::max(period->GetCurSel(), 0);
  if (restart) {
    v.restart = (restart->getlvalue() & 1) ? 1 : 0;
    v.clear = (restart->getlvalue() & 2) ? 1 : 0;
  }
  return true;
}

TScanDialogRunner scandialogrunner = ExecuteDialog;

namespace {
std::unique_ptr<tscanarea_dlg> g_olddlg;  // the older searches' dialog, made once
}  // namespace

// Runs the range-only form over local values and changes first and last only after OK. After a
// successful load they stay as passed in.
bool selectscanareadlg_old(TUIObjectCtrl* owner, const scanarea_loadcallback& load, device* dev,
                           int64_t& first, int64_t& last, uint8_t& logloaded, bool rangeexists) {
  logloaded = 0;
  if (!dev) return false;
  if (!g_olddlg) g_olddlg = std::make_unique<tscanarea_dlg>(nullptr, 0);
  const int64_t sectors = int64_t(dev->geometry.lbasize);
  scanarea_data data;
  data.first = first;
  data.last = last;
  data.allowload = load ? 1 : 0;
  // With nocompare set as well, Valid has no earlier range to compare with, so OK puts the
  // question whatever the range.
  data.hascurrent = data.nocompare = rangeexists ? 1 : 0;
  scanarea_request rq;
  rq.flags = load ? 1u : 0u;
  rq.dev = dev;
  rq.values = &data;
  for (;;) {
    const int32_t r = scandialogrunner(owner, g_olddlg.get(), &rq);
    if (r == kAreaLoadLog && load) {
      // A load that did not succeed brings the dialog up again over the same values.
      if (!load(owner)) continue;
      logloaded = 1;
      return true;
    }
    if (r != cmOK) return false;
    break;
  }
  // The first sector is settled before the last is compared with it. On 1000 sectors, 1200 to 300
  // becomes 0 to 300, and 500 to 400 becomes 500 to 999.
  first = data.first < 0 || data.first >= sectors ? 0 : data.first;
  last = data.last < first || data.last >= sectors ? sectors - 1 : data.last;
  return true;
}

void selectscanareadlg_old_clear() { g_olddlg.reset(); }

namespace {
// The device scan's dialog, made once for the kinds that have a module.
std::unique_ptr<tscanarea_dlg> g_areadlg;
// One bit for each kind that had a module when the dialog was built. Captions are fixed in the
// constructor, so a different set means building it anew.
uint32_t g_areakinds = 0;
}  // namespace

void devscan_areadlg_clear() { g_areadlg.reset(); }

int32_t devscan_areadlg(TUIObjectCtrl* owner, devscan_info* ctx, scanarea_data& data) {
  static const char16_t* const kNames[kScanModulesMax] = {u"Raw",   u"NTFS", u"FAT",
                                                          u"exFAT", u"ExtFS", u"HFS",
                                                          u"RAID Auto Detection", u"ReFS"};
  // A kind without a module in this program gets no name: its box shows "-" and is disabled.
  const char16_t* names[kScanModulesMax];
  uint32_t kinds = 0;
  for (int32_t k = 0; k < kScanModulesMax; k++) {
    names[k] = devscan_moduletypeof(k).create ? kNames[k] : nullptr;
    if (names[k]) kinds |= 1u << k;
  }
  if (!g_areadlg || kinds != g_areakinds) {
    g_areadlg = std::make_unique<tscanarea_dlg>(names, kScanModulesMax);
    g_areakinds = kinds;
  }
  scanarea_request rq;
  // Exactly one of 4 and 2 is set, so the RAID parameters and the file signatures are not offered
  // together. A RAID calculation with a loadable log gives 5.
  rq.flags = (data.allowload ? 1u : 0u) | (data.raid ? 4u : 2u);
  rq.dev = ctx ? ctx->dev : nullptr;
  rq.values = &data;
  // The path is edited in place: setlogname and Valid write straight into this buffer.
  rq.path = data.path;
  rq.raidset = data.raid;
  // Ticking a file system keeps the order the preparation chose: a jumping scan is the user's
  // choice, never a side effect of a module box.
  rq.defjumping = data.jumping ? 1 : 0;
  return scandialogrunner(owner, g_areadlg.get(), &rq);
}

}  // namespace vorn
