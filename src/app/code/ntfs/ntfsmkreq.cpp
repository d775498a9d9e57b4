// The reconstruction request: choices, class selection with its hints, the custom parameters
// and the choice of the MFT fragments the scan reads.
#include "ntfs/ntfsmkreq.h"

#include <algorithm>

#include "ntfs/ntfsfind.h"
#include "ntfs/ntfsvol.h"
#include "ntfs/tntvolman.h"

namespace vorn {

// ---- Installed services and their defaults ----

int32_t ntfs_mkrequest_ui::MFTRequestEx(TUIObjectCtrl*, int32_t, uint16_t, uint32_t,
                                        const uint16_t*, int32_t, ntfs_mkrequest&, bool& accepted) {
  // The default answer counts as a cancel in ntfs_maketree_request, which then restores its state
  // and returns false.
  accepted = false;
  return -1;
}

namespace {
ntfs_mkrequest_ui defaultui;
// Not null at any time, since installing null puts the default back; callers use it without a
// test.
ntfs_mkrequest_ui* installedui = &defaultui;
ntfs_fragservices defaultfrag;
ntfs_fragservices* installedfrag = &defaultfrag;

constexpr int32_t kNtfsScanKind = 1;  // the NTFS module's kind and bit number in scan masks
constexpr int32_t kScanFlags = 5, kScanFlagNotCompleted = 2;
constexpr int32_t kAnsOk = 1;
constexpr uint32_t kNtfsFoundBlockView = 17;  // the editor's view of found NTFS blocks
constexpr int32_t kRequestLoopMax = 1000;  // answers of one request; a dialog never loops that long
}  // namespace

ntfs_mkrequest_ui& mkrequestui() { return *installedui; }
ntfs_mkrequest_ui* mkrequestui_install(ntfs_mkrequest_ui* ui) {
  // The former one is returned so the caller can put it back later. Ownership does not pass, so an
  // installed object must outlive its use.
  ntfs_mkrequest_ui* old = installedui;
  installedui = ui ? ui : &defaultui;
  return old;
}

// Without a service there are no scan fragments, and mftsecruns_hasany takes null as an empty
// list.
mftsecruns* ntfs_fragservices::scanfrags(device*, tdevscan_module*) { return nullptr; }
bool ntfs_fragservices::execMftsecrunsDialog(TUIObjectCtrl*, tntvolumemanager*, mftsecruns&, bool,
                                             bool) {
  return false;
}
bool ntfs_fragservices::ntfssync_disableselmftruns(tntvolumemanager* m, mftsecruns& list,
                                                   uint32_t flags, bool resetfilter) {
  // The categories are the list's view mask; the list flags add only the short runs.
  tntfs_volume* v = m ? m->vol() : nullptr;
  volparams p;
  if (v) ntfsvol_to_volparamsex(*v, p);
  // The qualified name reaches the free function; without it the call would find this method
  // again.
  return vorn::ntfssync_disableselmftruns(m, v ? &p : nullptr, list,
                                          list.view.checkmask | (flags & kMftRunsReadShort),
                                          resetfilter);
}
void ntfs_fragservices::getdeffsblocks(tntvolumemanager*, tdevscan_module*, fsblocksrec& rec,
                                       uint32_t, uint32_t& wanted, uint32_t& offered) {
  rec.clear();
  wanted = offered = 0;
}
bool ntfs_fragservices::mftruns_applyfsblockselection(mftsecruns&, tdevscan_module*,
                                                      const fsblocksrec&) {
  return false;
}
void ntfs_fragservices::mftruns_tofsblockselection(const mftsecruns&, fsblocksrec&) {}
int32_t ntfs_fragservices::volfsblocksdlg(TUIObjectCtrl*, fsblocksrec&) { return 0; }

ntfs_fragservices& fragservices() { return *installedfrag; }
ntfs_fragservices* fragservices_install(ntfs_fragservices* s) {
  ntfs_fragservices* old = installedfrag;
  installedfrag = s ? s : &defaultfrag;
  return old;
}

ntfs_mkfrags& ntfs_mktree_frags(ntfs_mktree& t) {
  // Made on first use, so callers need no test. The reference holds as long as t.req keeps this
  // object.
  if (!t.req) t.req = std::make_shared<ntfs_mkfrags>();
  return *t.req;
}

// ---- Selection mode and check boxes ----

int32_t ntfs_selmode_toitem(int32_t selmode) {
  // An unknown mode shows as item 0, in use, and ntfs_selmode_fromitem turns an unknown item into
  // the same mode.
  return selmode == kSelNotInUse ? 1 : selmode == kSelAll ? 2 : 0;
}
int32_t ntfs_selmode_fromitem(int32_t item) {
  return item == 1 ? kSelNotInUse : item == 2 ? kSelAll : kSelInUse;
}

uint32_t ntfs_mkreq_checkboxes(const ntfs_volscanparams& p) {
  uint32_t cb = 0;
  if (p.nomerge) cb |= kCbNoMerge;
  if (p.doindx) cb |= kCbIndx;
  // Reading all index blocks includes reading index blocks, so both boxes are set;
  // ntfs_mkreq_applycheckboxes likewise turns doindx on from the second box alone.
  if (p.allindx) cb |= kCbIndx | kCbAllIndx;
  if (p.shifted) cb |= kCbShifted;
  if (p.extrafound) cb |= kCbExtraFound;
  if (p.techrecs) cb |= kCbTechRecs;
  return cb;
}

void ntfs_mkreq_applycheckboxes(ntfs_volscanparams& p, uint32_t cb) {
  p.nomerge = (cb & kCbNoMerge) != 0;
  p.doindx = (cb & (kCbIndx | kCbAllIndx)) != 0;
  p.allindx = (cb & kCbAllIndx) != 0;
  p.shifted = (cb & kCbShifted) != 0;
  p.extrafound = (cb & kCbExtraFound) != 0;
  p.techrecs = (cb & kCbTechRecs) != 0;
}

// ---- Less and more results, hints ----

namespace {

struct classweight {
  uint32_t cls;
  int32_t weight, p[3];
};
// The six weights add up to 100, and the first of the three shares equals the weight. With all
// classes offered, the first percentage is therefore the sum of the selected weights.
constexpr classweight kWeights[] = {
    {0x200, 20, {20, 8, 18}}, {0x8, 20, {20, 6, 16}}, {0x20, 10, {10, 4, 8}},
    {0x4, 20, {20, 4, 10}},   {0x2, 22, {22, 0, 0}},  {0x10, 8, {8, 2, 4}},
};

// "Less": the first step whose class is selected and offered removes it and the classes after.
struct lessstep {
  uint32_t cls, remove;
};
// Each step's set contains the one before it, so repeated "Less" takes the classes away in a fixed
// order, with 0x200 last.
constexpr lessstep kLess[] = {
    {0x2, 0x2},
    {0x10, 0x10 | 0x2},
    {0x4, 0x4 | 0x10 | 0x2},
    {0x20, 0x20 | 0x4 | 0x10 | 0x2},
    {0x8, 0x8 | 0x20 | 0x4 | 0x10 | 0x2},
    {0x200, 0x200 | 0x8 | 0x20 | 0x4 | 0x10 | 0x2},
};
// "More" past 0x200 and 0x8: the first of these classes not yet selected adds its set.
constexpr lessstep kMore[] = {{0x20, 0x228}, {0x4, 0x22C}, {0x10, 0x23C}, {0x2, 0x22E}};

uint32_t offeredof(const ntfs_mkrequest& r) {
  // An offered mask of 0 means that nothing has been worked out yet, and all classes count as
  // offered.
  const uint32_t o = r.t ? uint32_t(r.t->params.offeredclasses) : 0;
  return o ? o : kClsAll;
}

void tickshifted(ntfs_mkrequest& r) {
  // The tick follows the box: set when it is enabled, cleared when it is not.
  r.checkboxes = (r.checkboxes & ~kCbShifted) | (r.cbenabled & kCbShifted);
}

}  // namespace

void ntfs_maketree_request_onselect(ntfs_mkrequest& r, int32_t event, int32_t choice) {
  const uint32_t offered = offeredof(r);
  const uint32_t before = r.classes;
  const int32_t beforechoice = r.choice;
  if (event == kReqEvChoice && choice >= 0 && choice < kReqChoices) r.choice = choice;
  if (event == kReqEvLess) {
    for (const lessstep& s : kLess)
      if ((r.classes & s.cls) && (offered & s.cls)) {
        r.classes &= ~s.remove;
        break;
      }
    if (r.classes) {
      r.choice = kReqCustom;
    } else if (r.choices & kReqHasMft) {
      r.choice = kReqPure;
    } else {
      // Without MFT records an empty selection would leave nothing to read, so the last classes
      // come back and are just marked as not in use. The early return keeps the chosen fragments
      // as well.
      r.classes = before;
      r.classesinuse = 0;
      return;
    }
  } else if (event == kReqEvMore) {
    tickshifted(r);
    if ((offered & 0x200) && !(r.classes & 0x200)) {
      r.classes |= 0x200;
    } else if ((offered & 0x8) && !(r.classes & 0x8)) {
      r.classes |= 0x208;
    } else {
      // The sets are added to what is selected. With all classes offered, repeated "More" goes
      // from 0x208 to 0x228, 0x22C, 0x23C and then 0x23E.
      for (const lessstep& s : kMore)
        if ((offered & s.cls) && !(r.classes & s.cls)) {
          r.classes |= s.remove;
          break;
        }
    }
    r.choice = kReqCustom;
  } else if (r.choice == kReqPure || r.choice == kReqDefault) {
    // Neither choice carries a selection by hand; ntfs_maketree_request_prepare fills in the
    // default classes where found blocks are available.
    r.classes = 0;
    tickshifted(r);
  }
  // Fragments chosen for the former selection no longer fit it. Clearing the mark makes
  // ntfs_maketree_request build the list anew once the request is accepted.
  if ((r.classes != before || r.choice != beforechoice) && r.t) r.t->params.fragschosen = 0;
}

// Must run before each showing of the dialog, as it derives the flags and percentages from the
// current choice and classes.
void ntfs_maketree_request_prepare(ntfs_mkrequest& r) {
  if (r.choice == kReqCustom)
    r.choices |= kReqFragsChosen;
  else
    r.choices &= ~kReqFragsChosen;
  const bool avail = (r.t && r.t->params.fsblocksavail) || r.fromsearch;
  if (r.choice == kReqDefault && r.classes == 0 && avail) r.classes = kClsDefault;
  r.classesinuse = avail && r.classes != 0;
  const uint32_t given = r.t ? uint32_t(r.t->params.offeredclasses) : 0;
  // Set when a known offered class is not selected; extra selected classes do not count. With
  // nothing offered yet, the selection is compared with the full set.
  r.differs = given ? (r.classes & given) != given : r.classes != kClsAll;
  const uint32_t offered = given ? given : kClsAll;
  int32_t total = 0, sum[3] = {};
  for (const classweight& w : kWeights) {
    if (!(offered & w.cls)) continue;
    total += w.weight;
    if (r.classes & w.cls)
      for (int i = 0; i < 3; i++) sum[i] += w.p[i];
  }
  // With all classes offered and 0x208 selected, the sums 40, 14 and 34 over a total of 100 give
  // 40, 14 and 34 percent. A total of 0 gives 0 instead of a division by zero.
  for (int i = 0; i < 3; i++) r.pct[i] = total ? sum[i] * 100 / total : 0;
  if (!r.differs) r.pct[0] = r.classesinuse ? 100 : 0;
  // With MFT records at hand, half of the result counts as certain: 40, 14 and 34 become 70, 57
  // and 67.
  if (r.choices & kReqHasMft)
    for (int32_t& p : r.pct) p = p / 2 + 50;
}

// ---- Fragment lists and their selection ----

bool mftsecruns_hasany(const mftsecruns* list) {
  return list && (!list->runs.empty() || !list->rest.empty());
}

void getcurrbitmask(std::vector<uint8_t>& mask, const mftsecruns& list) {
  // One bit for each run, lowest bit first: 9 runs take 2 bytes. The fragments in `rest` are not
  // part of the mask.
  mask.assign((list.runs.size() + 7) / 8, 0);
  for (size_t i = 0; i < list.runs.size(); i++)
    if (list.runs[i].selected) mask[i / 8] |= uint8_t(1u << (i % 8));
}

void applybitmask(const std::vector<uint8_t>& mask, mftsecruns& list) {
  // Runs past the end of the mask are deselected, so a mask taken before the list grew still
  // applies.
  for (size_t i = 0; i < list.runs.size(); i++)
    list.runs[i].selected = i / 8 < mask.size() && (mask[i / 8] >> (i % 8)) & 1;
}

void volmftruns_removemftdataruns(tntfs_volume& vol, const mftsecruns* list,
                                  std::vector<int32_t>& sel,
                                  int64_t firstvcn, int64_t endvcn) {
  // The fragments of the selected list as a mask, those the new $MFT data covers cleared from
  // it: the list's own selection is left untouched.
  if (!list || sel.empty()) return;
  std::vector<uint8_t> mask = allocmftrunsbitmask(*list);
  for (int32_t i : sel)
    if (i >= 0 && i < list->count()) mask[size_t(i) / 8] |= uint8_t(1u << (i % 8));
  unselectmftdataruns(*list, vol, false, firstvcn, endvcn, mask);
  std::erase_if(sel, [&](int32_t i) { return !mftruns_bit(mask, i); });
}

// ---- Availability and the choice of the fragment list ----

namespace {

bool fromsearch(const ntfs_mktree& t) { return t.m->vol() && t.m->vol()->scanorigin; }

bool hasmftrecords(const ntfs_mktree& t) {
  tntfs_volume* v = t.m->vol();
  return v && v->mftdata() && v->mftrecords > 0;
}

tdevscan_module* scanmodule(const ntfs_mktree& t) {
  // A volume found by a search has no scan module, so the callers have to expect null.
  return fromsearch(t) ? nullptr : vscan().dev_getscanmodule(t.m->dev, kNtfsScanKind);
}

mftsecruns* scanlist(const ntfs_mktree& t) {
  return fragservices().scanfrags(t.m->dev, scanmodule(t));
}

void setlist(ntfs_mktree& t, mftsecruns* list) {
  // The request's list and the manager's active one must name the same fragments; changing them
  // through this one place keeps them together.
  ntfs_mktree_frags(t).list = list;
  t.m->activefrags = list;
}

// Fills the found-blocks request with the scan's fragments of the volume and carries its
// selection into the list; true when the selection changed.
bool ntfsvol_getdeffsblocks(ntfs_mktree& t, tdevscan_module* module, mftsecruns& list,
                            uint32_t classes) {
  ntfs_mkfrags& f = ntfs_mktree_frags(t);
  uint32_t request = classes, wanted = 0, offered = 0;
  // The second pass runs when no class was asked for and none came back as wanted, though some are
  // offered: it then asks for all that are offered.
  for (int pass = 0; pass < 2; pass++) {
    t.m->fsblocks.clear();
    fragservices().getdeffsblocks(t.m, module, t.m->fsblocks, request, wanted, offered);
    if (request || wanted || !offered) break;
    request = offered;
  }
  if (!list.rest.empty()) offered |= kCbExtraFound;
  // The extra fragments are selected when their box asks for them, or when no class was requested
  // and none came back as wanted.
  if ((classes == 0 && wanted == 0) || t.params.extrafound) {
    t.m->fsblocks.selmask |= kCbExtraFound;
    wanted |= kCbExtraFound;
  }
  t.params.wantedclasses = int32_t(wanted);
  // This mask drives the "Less" and "More" steps and the percentages through offeredof and
  // ntfs_maketree_request_prepare.
  t.params.offeredclasses = int32_t(offered);
  f.havefsblk = true;
  return fragservices().mftruns_applyfsblockselection(list, module, t.m->fsblocks);
}

// The "Volume FS Fragments" dialog over the found blocks; true when a selection was accepted.
bool ntfsvol_getfsblocksex(TUIObjectCtrl* owner, ntfs_mktree& t, tdevscan_module* module,
                           mftsecruns*& list) {
  ntfs_mkfrags& f = ntfs_mktree_frags(t);
  // The dialog edits the manager's request directly, so its selection is kept here for a cancel.
  const uint32_t savedsel = t.m->fsblocks.selmask, savedflags = t.m->fsblocks.flags;
  const int32_t answer = fragservices().volfsblocksdlg(owner, t.m->fsblocks);
  // `list` is passed by reference because this answer can replace it: the manager's own list if
  // the second dialog is accepted, the scan's list again if it is not. The caller must store it
  // with setlist in both cases.
  if (answer == 1126) {
    clear_mftsecruns(t.m->frags);
    if (fragservices().execMftsecrunsDialog(owner, t.m, t.m->frags, true, true)) {
      t.m->fsblocks.clear();
      f.havefsblk = false;
      // A list made by hand has no classes, so the masks of the found blocks are reset along with
      // the request.
      t.params.wantedclasses = t.params.offeredclasses = 0;
      list = &t.m->frags;
      return true;
    }
    list = scanlist(t);
    clear_mftsecruns(t.m->frags);
    return false;
  }
  if (answer == kAnsOk) {
    fragservices().mftruns_applyfsblockselection(*list, module, t.m->fsblocks);
    return true;
  }
  t.m->fsblocks.selmask = savedsel;
  t.m->fsblocks.flags = savedflags;
  // The block selection is derived again from the runs, which a cancel left as they were.
  fragservices().mftruns_tofsblockselection(*list, t.m->fsblocks);
  return false;
}

}  // namespace

bool ntfsvol_isfoundfsblocksavail(ntfs_mktree& t, bool& fragsapply, bool& rangecompleted,
                                  bool& rangescanning, bool& wholedevice, int64_t& start,
                                  int64_t& end) {
  int64_t length = 0;
  t.m->getdiskextent(start, length, true);
  // The disk extent of the volume is the starting range; unless the volume came from a search,
  // getscanrange may then change it. ntfs_maketree_request posts its scan with the result.
  end = start + length;
  rangecompleted = rangescanning = wholedevice = false;
  if (fromsearch(t))
    wholedevice = true;
  else
    t.m->getscanrange(kNtfsScanKind, start, end, rangecompleted, rangescanning, wholedevice);
  fragsapply = false;
  const ntfs_mkfrags& f = ntfs_mktree_frags(t);
  // Fragments in the manager's own list were chosen for this volume, so they apply without asking
  // the scan.
  if (f.list == &t.m->frags && mftsecruns_hasany(f.list)) {
    fragsapply = true;
    return true;
  }
  mftsecruns* scan = scanlist(t);
  if (mftsecruns_hasany(scan)) {
    tntfs_volume* v = t.m->vol();
    // The scan covers the whole device. Its fragments apply when it knows a volume with this
    // cluster size, MFT cluster and start; otherwise they are reported as available but not as
    // applying.
    fragsapply = v && vscan().devscan_getclustypstartindx(t.m->dev, v->clustersize, v->mftcluster,
                                                          v->volstart) != -1;
    return true;
  }
  return mftsecruns_hasany(f.list);
}

bool volume_get_mftruns(TUIObjectCtrl* owner, ntfs_mktree& t, bool ask, bool resetfilter,
                        const uint32_t* listflags) {
  ntfs_mkfrags& f = ntfs_mktree_frags(t);
  tdevscan_module* module = scanmodule(t);
  mftsecruns* scan = scanlist(t);
  mftsecruns* list = f.list;
  bool fresh = false;
  // The source is picked in a fixed order: the list already chosen, then the scan's if it has
  // fragments, then an empty one in the manager.
  if (!list) {
    if (mftsecruns_hasany(scan)) {
      list = scan;
    } else {
      allocmftsecruns(t.m->frags);
      list = &t.m->frags;
      fresh = true;
    }
  }
  if (resetfilter) mftruns_setdeffilter(list->view);
  const uint32_t extra = t.params.extrafound ? kMftRunsReadShort : 0;
  // Given flags replace the list's own; without them all flags but the one for short runs stay.
  // That one is set whenever extrafound is.
  if (listflags)
    list->flags = *listflags | extra;
  else
    list->flags = (list->flags & ~kMftRunsReadShort) | extra;
  // Done once for the scan's list and repeated when the filter is reset, so that a selection the
  // user has made is not overwritten by later calls.
  if (list == scan && (!f.havefsblk || resetfilter))
    ntfsvol_getdeffsblocks(t, module, *list, uint32_t(t.params.wantedclasses));
  if (ask) {
    bool ok;
    if (f.havefsblk) {
      ok = ntfsvol_getfsblocksex(owner, t, module, list);
    } else {
      t.params.wantedclasses = t.params.offeredclasses = 0;
      ok = fragservices().execMftsecrunsDialog(owner, t.m, *list, resetfilter,
                                               !mftsecruns_hasany(list));
      if (!ok) {
        // After a cancel a list that existed gets its selection worked out again, while one
        // allocated for this call is emptied and dropped, so no empty list stays chosen.
        if (!fresh) {
          fragservices().ntfssync_disableselmftruns(t.m, *list, list->flags, resetfilter);
        } else {
          clear_mftsecruns(*list);
          list = nullptr;
        }
      }
    }
    // Stored after a cancel as well, since the dialog may have switched to another list or dropped
    // it.
    setlist(t, list);
    return ok;
  }
  // Without a found-blocks request no class has selected anything, so the filter and the list
  // flags decide which runs are used.
  if (!f.havefsblk) {
    t.params.wantedclasses = t.params.offeredclasses = 0;
    fragservices().ntfssync_disableselmftruns(t.m, *list, list->flags, resetfilter);
  }
  setlist(t, list);
  return true;
}

void volume_update_mftsortruns(ntfs_mktree& t) {
  t.frags.selected.clear();
  mftsecruns* list = ntfs_mktree_frags(t).list;
  if (!mftsecruns_hasany(list)) return;
  std::vector<uint8_t> saved;
  // The list itself is changed to work out the result, and its selection is put back afterwards,
  // so the dialogs still show what was chosen.
  getcurrbitmask(saved, *list);
  // Runs that $MFT's data already covers are left out; their records would otherwise be read
  // twice.
  if (tntfs_volume* v = t.m->vol()) unselectmftdataruns(*list, *v, false, 0, 0, nullptr);
  t.frags.selected = mftruns_getselectedruns(t.m, *list, kSortByOfs);
  applybitmask(saved, *list);
}

void ntfs_initreconstructparams(ntfs_mktree& t, reconstrparams& params) {
  params = reconstrparams{};
  if (!t.m) return;
  tntfs_volume* v = t.m->vol();
  tdevscan_module* module = scanmodule(t);
  mftsecruns* scan = fragservices().scanfrags(t.m->dev, module);
  // The module and its fragments are handed over together or not at all.
  if (module && mftsecruns_hasany(scan)) {
    params.module = module;
    params.context = scan;
  }
  if (v) {
    params.volstart = v->volstart;
    params.param1 = v->clustersize;
    params.param2 = v->mftcluster;
  }
  // Pointers into the manager, not copies: params must not be used after t.m is gone.
  params.blocks = &t.m->fsblocks;
  params.state = &t.m->rstate;
  params.viewtype = int32_t(ntfs_getnewtemplatetype(kNtfsFoundBlockView));
}

// ---- The request ----

bool ntfs_maketree_request(TUIObjectCtrl* owner, ntfs_mktree& t, bool automatic) {
  if (!t.m) return false;
  ntfs_mkfrags& f = ntfs_mktree_frags(t);
  tntvolumemanager* m = t.m;
  const bool hasmft = hasmftrecords(t);

  // What a cancel restores: the parameters, the chosen list with its selection and flags.
  const ntfs_volscanparams savedparams = t.params;
  mftsecruns* const savedlist = f.list;
  std::vector<uint8_t> savedmask;
  uint32_t savedflags = 0;
  if (savedlist) {
    getcurrbitmask(savedmask, *savedlist);
    savedflags = savedlist->flags;
  }
  // Undoes what the rounds changed, for a cancel, a full scan or a plain continue. The manager's
  // own list is emptied if it became the chosen one during this request, before the former list is
  // set again.
  auto restore = [&] {
    t.params = savedparams;
    if (f.list && f.list != savedlist && f.list == &m->frags) clear_mftsecruns(m->frags);
    setlist(t, savedlist);
    if (savedlist) {
      applybitmask(savedmask, *savedlist);
      savedlist->flags = savedflags;
    }
  };

  if (m->loadingenabled() || !mftsecruns_hasany(f.list)) t.params.fragschosen = 0;
  if (m->loadingenabled()) {
    t.params.mode = hasmft ? kReqPure : kReqContinue;
    // A volume still to be loaded has no progress to go on from, so the test below does not offer
    // to continue.
    t.state.processed = 0;
  }

  ntfs_mkrequest r;
  r.t = &t;
  r.fromsearch = fromsearch(t);
  r.checkboxes = ntfs_mkreq_checkboxes(t.params);
  if (hasmft) r.choices |= kReqHasMft;
  // An unfinished reconstruction that has processed something is offered and preselected;
  // otherwise the stored mode is, forced into the range of valid choices.
  if (!t.state.complete && t.state.processed >= 1) {
    r.choices |= kReqCanContinue;
    r.choice = kReqContinue;
  } else {
    r.choice = std::clamp(t.params.mode, kReqContinue, kReqFullScan);
  }

  int32_t choice = -1;
  // Each round works out afresh what is available, asks, and acts on the answer. An accepted
  // choice leaves the loop, a cancel or a full scan returns false, and picking fragments comes
  // round again with the new state shown.
  for (int32_t round = 0;; round++) {
    if (round >= kRequestLoopMax) {
      restore();
      return false;
    }
    bool fragsapply = false, rangecompleted = false, rangescanning = false, whole = false;
    int64_t start = 0, end = 0;
    const bool avail = ntfsvol_isfoundfsblocksavail(t, fragsapply, rangecompleted, rangescanning,
                                                    whole, start, end);
    t.params.fsblocksavail = avail;
    t.params.devscanned = whole;
    if (avail || r.fromsearch) {
      r.choices |= kReqFoundBlocks;
      // Just in the first round, and not over fragments chosen before or work that can continue;
      // later rounds keep what the user picked.
      if (!t.params.fragschosen && !(r.choices & kReqCanContinue) && round == 0) {
        r.choice = kReqDefault;
        r.checkboxes |= kCbShifted;
      }
    }
    const mftsecruns* scan = scanlist(t);
    if ((f.list && !f.list->rest.empty()) || (scan && !scan->rest.empty()))
      r.cbenabled |= kCbEnabledShort;
    r.fullscantext = rangecompleted   ? kStrReqFullScanDone
                     : rangescanning ? kStrReqFullScanContinue
                                     : kStrReqChoice[kReqFullScan];
    uint16_t texts[kReqChoices];
    std::copy(std::begin(kStrReqChoice), std::end(kStrReqChoice), texts);
    texts[kReqFullScan] = r.fullscantext;

    bool accepted = false, shown = false;
    // With nothing to continue, no MFT records and no found blocks, a scan is the one choice left,
    // so it is taken without asking.
    if (!(r.choices & (kReqCanContinue | kReqHasMft | kReqFoundBlocks))) {
      choice = kReqFullScan;
    } else if (automatic && (r.choice == kReqPure || r.choice == kReqDefault)) {
      choice = r.choice;
      accepted = true;
    } else {
      ntfs_maketree_request_prepare(r);
      choice = mkrequestui().MFTRequestEx(owner, kCmReconstructRequest, kStrReqTitle, 0x40, texts,
                                          kReqChoices, r, accepted);
      shown = true;
    }

    if (choice < 0 || choice >= kReqChoices) {
      restore();
      return false;
    }
    if (choice == kReqFullScan) {
      // The state goes back first: the scan is merely posted here, and no tree is built from this
      // request. The flags are 5 for a range already scanned and 5 | 2 = 7 for one that is not.
      restore();
      vscan().devscan_post(m->dev, 1u << kNtfsScanKind,
                           kScanFlags | (rangecompleted ? 0 : kScanFlagNotCompleted), start, end,
                           nullptr, shown ? kCmReconstructRequest : 0);
      return false;
    }
    // Choosing custom without accepting opens the fragment dialogs; accepted, it goes on with the
    // fragments as they stand.
    if (choice == kReqCustom && !accepted) {
      uint32_t lf = (f.list ? f.list->flags : 0) & ~kMftRunsReadShort;
      if (r.checkboxes & kCbExtraFound) lf |= kMftRunsReadShort;
      const bool ok = volume_get_mftruns(owner, t, true, !t.params.fragschosen, &lf);
      // A cancelled fragment dialog returns to the request and does not end it.
      if (!ok) continue;
      if (f.list && !f.list->rest.empty()) {
        // Ticked while the box is still disabled, so that a tick the user removed later is not set
        // again.
        if (!(r.cbenabled & kCbShifted)) r.checkboxes |= kCbShifted;
        r.cbenabled |= kCbEnabledShort;
      } else {
        r.cbenabled &= ~kCbEnabledShort;
        r.checkboxes &= ~kCbEnabledShort;
      }
      t.params.shifted = (r.checkboxes & kCbShifted) != 0;
      if (mftsecruns_hasany(f.list)) {
        // Going on with the earlier work is no longer offered once other fragments are chosen.
        r.choices &= ~kReqCanContinue;
        r.choices |= kReqFragsChosen;
        r.choice = kReqCustom;
        t.params.fragschosen = 1;
      } else {
        r.choice = kReqPure;
      }
      continue;
    }
    if (choice == kReqContinue) {
      // Continuing must use the parameters the work was started with, so changes from earlier
      // rounds are dropped, whether or not the answer was accepted.
      restore();
      if (accepted) break;
      continue;
    }
    t.params.mode = choice;
    break;
  }

  // Choice and stored mode differ for a continue: restore has put the former mode back, and that
  // one decides below.
  const int32_t mode = choice == kReqContinue ? t.params.mode : choice;
  // Fragments picked in the dialog are left alone; the rest of this block sets up the list for a
  // request where none were.
  if (!t.params.fragschosen) {
    if (mode == kReqPure) {
      t.m->fsblocks.clear();
      f.havefsblk = false;
      if (f.list) f.list->flags = 0;
      t.params.extrafound = 0;
      // Emptied while f.list still names it; after setlist the test could no longer tell.
      if (f.list == &m->frags) clear_mftsecruns(m->frags);
      setlist(t, nullptr);
    } else {
      t.params.extrafound = (r.checkboxes & kCbExtraFound) != 0;
      const uint32_t lf = t.params.extrafound ? kMftRunsReadShort : 0;
      // Runs without a dialog and with the filter reset, so the selection comes from the default
      // classes or the filter. The mark set after it keeps a later request from replacing this
      // list.
      volume_get_mftruns(owner, t, false, true, &lf);
      t.params.fragschosen = 1;
    }
  }
  // Has to come last, as it copies the selected runs out of the list the steps above settled on.
  volume_update_mftsortruns(t);
  return true;
}

}  // namespace vorn
