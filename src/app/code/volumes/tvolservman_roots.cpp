// The reserved directories of every volume tree, the file-system blocks a scan found for the
// volume ("$FSFragments") and the reconstruction dialog's choices.
#include <algorithm>

#include "devices/device.h"
#include "devices/devlock.h"
#include "devices/devtitle.h"
#include "foundation/driverex_progress.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

// Creates the fixed directories of a volume tree, fills "$FSFragments" with the file-system blocks
// a scan found, and runs the dialog that decides how a volume is reconstructed. InsRoots adds the
// directories and links those that have something to offer; LoadFSBlocks later fills the fragments
// directory through a worker under the device lock. The dialog function keeps its choice and block
// masks in the request's state, so a later call can preselect them. It returns true when
// reconstruction should go ahead with the request as filled in.
constexpr int32_t kStartDelay = 300;
constexpr uint32_t kDefaultBlockMask = 0x22C;
constexpr uint32_t kBlocksShownFlag = 0x10;
constexpr uint32_t kRequestFlags = 0x23F;
// Choices of the reconstruction dialog.
constexpr int32_t kChoiceContinue = 0, kChoicePure = 1, kChoiceDefault = 2, kChoiceCustom = 3,
                  kChoiceScan = 4;
constexpr uint16_t kStrScanCompleted = 2178;  // "Other Results + Full Scan..."
constexpr uint16_t kStrScanContinue = 3452;   // "Continue Full Scan"
constexpr uint16_t kStrScanFull = 2175;       // "Full scan within the partition"
constexpr uint16_t kStrPreventMerging = 3454; // "prevent wrong merging"
constexpr int32_t kScanModeCompleted = 5, kScanModePartial = 7;

struct reservedroot {
  int32_t kind, param;
  uint32_t status;
  const char16_t* name;
};
// Row order matters: a row's position becomes its directory index, and the kDir constants are used
// as such indices. The two kKindBlocks rows share a kind and differ by param.
constexpr reservedroot kRoots[kReservedDirCount] = {
    {kKindRoot, 0, kDirFixedKey, nullptr},
    {kKindOther, 0, kDirFixedKey | kDirVirtual, nullptr},
    {kKindAllFound, 0, kDirFixedKey | kDirVirtual, nullptr},
    {kKindBlocks, kDirFSFragments, kDirFixedKey | kDirVirtual, u"$FSFragments"},
    {kKindMetadata, 0, kDirFixedKey, u"$MetaData"},
    {kKindNoName, 0, kDirFixedKey, u"$NonameFiles"},
    {kKindRawFiles, 0, kDirFixedKey | kDirFound, u"$Raw"},
    {kKindBlocks, kDirRawFilter, kDirFixedKey | kDirVirtual, u"$Raw"},
};

int32_t LoadFSBlocks_threadfunc(intptr_t arg) {
  reinterpret_cast<TVolServManager*>(arg)->LoadFSBlocksSync();
  return 1;
}

}  // namespace

// Links a reserved directory once. If it already has a parent the call returns false and leaves
// its status flags alone, so repeated calls do not mark a loaded directory as unloaded.
bool TVolServManager::linkreserved(int32_t parent, int32_t dir) {
  treelock lock(this);
  if (!validdir(dir) || dirs[size_t(dir)].parent >= 0 || !_InsSubDir(parent, dir)) return false;
  uint32_t& status = dparams[size_t(dir)].status;
  status &= ~kDirAllRead;
  // "$Raw" is made virtual instead of not loaded; the other directories linked here wait to be
  // loaded.
  status |= dir == kDirRaw ? kDirVirtual : kDirNotLoaded;
  return true;
}

bool TVolServManager::InsRoots(bool) {
  // A row is added only while the directory count equals its index, so a table that already holds
  // three directories continues with row 3. If an insertion adds nothing, the later rows are
  // skipped too instead of landing at wrong indices.
  for (int32_t i = 0; i < kReservedDirCount; i++)
    if (dircount() == i) InsDirId(kRoots[i].kind, kRoots[i].param, kRoots[i].status, tname(kRoots[i].name));
  {
    treelock lock(this);
    if (validdir(kDirRoot)) dparams[kDirRoot].status |= kDirExpanded;
  }
  linkreserved(kDirRoot, kDirAllFound);
  reconstrparams params;
  InitReconstructParams(params);
  // The fragments directory is linked only when a module and its context are known, since
  // LoadFSBlocksSync cannot load blocks without both. It goes below "$MetaData" if that exists,
  // otherwise below the root.
  if (params.module && params.context)
    linkreserved(validdir(kDirMetadata) ? kDirMetadata : kDirRoot, kDirFSFragments);
  sigcheck = 0;
  if (vscan().rawfilecount(dev) >= 1) {
    // Signature checks are enabled once the scan has at least one raw file; the "$Raw" directories
    // also need the results themselves to be present.
    sigcheck = kFxSigMask;
    if (vscan().rawresultspresent(dev)) {
      linkreserved(kDirRoot, kDirRaw);
      linkreserved(kDirRaw, kDirRawFilter);
    }
  }
  return true;
}

// Puts the parameters back to their defaults. InsRoots and LoadFSBlocksSync look at module and
// context afterwards to decide whether fragments can be offered.
void TVolServManager::InitReconstructParams(reconstrparams& params) { params = reconstrparams{}; }

void TVolServManager::SetFSBlkObjectTemplate(drvdata&) {}

// ---- Found file-system blocks ----

void TVolServManager::LoadFSBlocks() {
  // When the tree refuses to enter processing, nothing is loaded and the directory keeps its
  // not-loaded flag.
  if (!OnProcessingTree(true)) return;
  CallViaThreadLockingDevice(dev, LoadFSBlocks_threadfunc, reinterpret_cast<intptr_t>(this),
                             kStartDelay, TPopStatusVar::of(popstatus), 0);
  OnProcessingTree(false);
}

void TVolServManager::LoadFSBlocksSync() {
  // Takes the fragments directory out of the tree when loading leaves it with neither files nor
  // subdirectories. It stays in the table, so its index remains valid.
  auto unlinkempty = [&] {
    treelock lock(this);
    if (validdir(kDirFSFragments) && !subdirsof(kDirFSFragments) && !filesof(kDirFSFragments) &&
        dirs[kDirFSFragments].parent >= 0)
      DelSubDir(dirs[kDirFSFragments].parent, kDirFSFragments);
  };
  {
    treelock lock(this);
    if (!validdir(kDirFSFragments)) return;
    // Cleared before the parameters are checked, so a load that finds nothing also counts as done.
    dparams[kDirFSFragments].status &= ~kDirNotLoaded;
  }
  SetDirsChanged(kDirFSFragments, 1, false, true, true);
  reconstrparams params;
  InitReconstructParams(params);
  if (!params.module || !params.context) {
    unlinkempty();
    return;
  }
  blockviewtype = params.viewtype ? params.viewtype : int32_t(vhost().dataviewtype());
  fsblocksrequest request;
  request.title = params.title;
  request.option = !loadingenabled() && (fsblocks.flags & kBlocksShownFlag);
  request.volstart = params.volstart;
  request.param1 = params.param1;
  request.param2 = params.param2;
  vscan().onclustypdlg(params.module, request);
  // Mode, flags and filter are set after the module has seen the request, so the values here are
  // the ones used for the query.
  request.mode = 1;
  request.flags = kRequestFlags;
  request.filtered = params.option ? 0 : 1;
  fsblocks.module = params.module;
  vscan().clustyps_getfsblks(dev, fsblocks, request);
  // Stored again after the query, so the record names this module whatever the query did with that
  // field.
  fsblocks.module = params.module;
  for (int32_t i = 0; i < fsblocks.count(); i++) {
    bool selected = false;
    const int64_t index = vscan().clustyps_fsblkindx(fsblocks, i, selected);
    if (index < 0) continue;
    // The entry has no name or value; its flags carry the block index in the kEntBlockIndex bits,
    // together with the mark for a selected block.
    const uint32_t flags = (uint32_t(index) & kEntBlockIndex) | (selected ? kEntMarked : 0);
    InsDirFile(kDirFSFragments, flags, nullptr, tname(), 0, 0, true);
  }
  unlinkempty();
}

// Works out the range to scan and whether found blocks can be offered. Existing blocks give true
// with known set; without blocks or a module the result is false. A module without loaded blocks
// gives true, and known then tells whether a start index exists.
bool volman_isfoundfsblocksavail(reconstrrequest& rq, int32_t startindex, bool& known,
                                 bool& completed, bool& scanning, bool& wholedevice,
                                 int64_t& start, int64_t& end) {
  TVolServManager& m = *rq.manager;
  known = completed = scanning = wholedevice = false;
  if (rq.module) {
    m.getscanrange(rq.modulekind, start, end, completed, scanning, wholedevice);
  } else {
    int64_t length = 0;
    m.getdiskextent(start, length, true);
    end = start + length;
  }
  if (rq.blocks && rq.blocks->count() > 0) {
    known = true;
    return true;
  }
  if (!rq.module) return false;
  known = startindex != -1;
  return true;
}

// ---- The reconstruction dialog ----

bool volman_reconstrdlg(TWindow* parent, reconstrrequest& rq, bool noquestion) {
  TVolServManager& m = *rq.manager;
  // Without a state in the request the choices go into a local one and are gone after the return.
  reconstrstate scratch;
  reconstrstate& st = rq.state ? *rq.state : scratch;
  const bool full = rq.module && rq.state;
  int64_t start = 0, end = 0;
  bool completed = false, scanning = false, whole = false;
  int32_t choice = kChoicePure;
  uint32_t mask = 0;
  bool lastpreselected = false;
  fsblocksrequest request;
  char16_t rootname[kTreeNameMax + 1] = {};  // the request's title, read when blocks are loaded
  if (!full) {
    int64_t length = 0;
    m.getdiskextent(start, length, true);
    end = start + length;
  } else {
    // The last choice is preselected only for a valid state and while loading is off; it then
    // takes precedence over the default choice set further down.
    if (!m.loadingenabled() && st.valid && st.lastchoice > 0) {
      choice = st.lastchoice;
      lastpreselected = true;
    }
    const int32_t startindex =
        vscan().devscan_getclustypstartindx(m.dev, rq.param1, rq.param2, rq.volstart);
    m.GetDirName(kDirRoot, rootname, kTreeNameMax);
    request.title = rootname;
    request.volstart = rq.volstart;
    request.param1 = rq.param1;
    request.param2 = rq.param2;
    vscan().onclustypdlg(rq.module, request);
    bool known;
    if (volman_isfoundfsblocksavail(rq, startindex, known, completed, scanning, whole, start,
                                    end)) {
      st.blocksinuse = 1;
      st.wholedevice = whole;
    }
    // An override wins, then the stored default without its two lowest bits, then the built-in
    // mask. A stored 0x0F gives 0x0C; a stored 0x03 leaves nothing, so the built-in mask applies.
    mask = rq.maskoverride ? rq.maskoverride
                           : (st.defmask & ~3u) ? (st.defmask & ~3u) : kDefaultBlockMask;
    if (st.blocksinuse && !lastpreselected) {
      choice = kChoiceDefault;
      st.curmask = mask;
    }
  }
  // Loads the blocks of a mask into the found-blocks record; true when it holds blocks.
  auto getfsblocks = [&](uint32_t want) {
    if (!rq.blocks) {
      // With no record to fill, success depends only on whether the wanted categories overlap the
      // default ones.
      st.curmask = want & st.defmask;
      return st.curmask != 0;
    }
    rq.blocks->clear();
    if (rq.module) {
      st.curmask = want;
      request.blockmask = want;
      rq.blocks->module = rq.module;
      vscan().clustyps_getfsblks(m.dev, *rq.blocks, request);
      rq.blocks->module = rq.module;
    }
    if (st.defmask && st.curmask == 0) st.curmask = st.defmask;
    if (rq.blocks->count() == 0) {
      rq.blocks->clear();
      // An empty result clears both masks, so the state does not name categories for which no
      // blocks are held.
      st.curmask = st.selmask = 0;
    }
    return rq.blocks->count() > 0;
  };

  reconstrdlgrec rec;
  const bool extended = rq.blocks || st.blocksinuse;
  rec.choices = extended ? 5 : 2;
  rec.scantext = completed ? kStrScanCompleted : scanning ? kStrScanContinue : kStrScanFull;
  rec.mainopts = rq.mainopts;
  rec.mainoptcount = rq.mainoptcount;
  rec.mainvalues = rq.optvalues[0];
  const bool ownadditional = st.blocksinuse && rq.addoptcount == 0;
  // When blocks are in use and the caller has no additional options, the dialog's own merging
  // option takes their place. The same flag later decides where the answer is stored.
  if (ownadditional) {
    rec.addopts = TListStr::id(kStrPreventMerging);
    rec.addoptcount = 1;
    rec.addvalues = st.preventmerging ? 1 : 0;
  } else {
    rec.addopts = rq.addopts;
    rec.addoptcount = rq.addoptcount;
    rec.addvalues = rq.optvalues[1];
  }
  rec.button = full && st.blocksinuse && rq.blocks;
  // The custom mode's check-up bar: the checks are the block categories.
  rec.bar = st.blocksinuse && rq.blocks ? 1 : 0;
  rec.checksenabled = rec.bar;
  rec.defchecks = mask;
  rec.checks = st.curmask ? st.curmask : mask;
  // No reconstruction chosen yet for this volume: the hints advise for the first time.
  rec.firsttime = st.lastchoice == kChoiceContinue ? 1 : 0;
  bool pureforced = false;
  // Repeats until a choice can be carried out. The enabled choices are worked out on each pass,
  // because the blocks button or a failed load can change them.
  for (;;) {
    rec.enablemask = 0;
    if (rq.offerpure || pureforced) rec.enablemask |= 1u << kChoicePure;
    if (st.blocksinuse) rec.enablemask |= 1u << kChoiceDefault;
    // Custom is offered only while it is the current choice, which happens through the blocks
    // button or a choice kept from last time.
    if (choice == kChoiceCustom) rec.enablemask |= 1u << kChoiceCustom;
    if (extended) rec.enablemask |= 1u << kChoiceScan;
    rec.choice = choice;
    bool automatic = false;
    int32_t answer;
    // If a scan is all that remains, it starts without asking. This happens when pure is not
    // offered, no blocks are in use and a record is present: the mask is then 1 << 4 = 0x10.
    if (rec.enablemask == (1u << kChoiceScan)) {
      automatic = true;
      rec.choice = kChoiceScan;
      answer = kDlgOk;
    } else if (noquestion && (choice == kChoicePure || choice == kChoiceDefault)) {
      answer = kDlgOk;
    } else {
      answer = vhost().reconstrdlg(parent, rec);
    }
    if (answer == kDlgBlocksButton) {
      // Blocks already loaded are kept, so opening the list again does not discard an earlier
      // selection.
      if (rq.blocks->count() == 0) getfsblocks(mask);
      if (vscan().devscan_volfsblocksdlg(parent, *rq.blocks)) {
        choice = kChoiceCustom;
        st.curmask = rq.blocks->selmask;
        st.valid = 1;
      }
      continue;
    }
    if (answer != kDlgOk) return false;
    choice = rec.choice;
    if (choice == kChoiceScan) {
      // Kinds outside 0 to 31 have no bit in the mask, and shifting by them would be undefined, so
      // they give 0.
      const uint32_t bit = rq.modulekind >= 0 && rq.modulekind < 32 ? 1u << rq.modulekind : 0;
      // The scan is only posted and the function returns false, so the caller does not reconstruct
      // now. A scan the user chose passes the reconstruct command along; an automatic one passes
      // none.
      vscan().devscan_post(m.dev, bit, completed ? kScanModeCompleted : kScanModePartial, start,
                           end, nullptr, automatic ? 0 : kCmdReconstruct);
      return false;
    }
    if (choice == kChoicePure) {
      if (rq.blocks) rq.blocks->clear();
      st.curmask = st.selmask = 0;
      st.valid = 0;
      break;
    }
    if (choice == kChoiceDefault) {
      // If the default categories yield no blocks, the loop goes round again with the pure choice,
      // enabled even when the caller did not offer it.
      if (!getfsblocks(mask)) {
        choice = kChoicePure;
        mask = 0;
        pureforced = true;
        continue;
      }
      break;
    }
    if (choice == kChoiceCustom) {
      // "--" and "++" chose other categories: their blocks.
      if (rec.checkschanged && rq.blocks) {
        rec.checkschanged = 0;
        if (!getfsblocks(rec.checks)) continue;
      }
      // A custom reconstruction needs at least one block; without any, the dialog is shown again.
      if (!rq.blocks || rq.blocks->count() == 0) continue;
      break;
    }
    if (choice == kChoiceContinue) break;
    return false;
  }
  // Options are handed back only here, so cancelling or choosing a scan leaves the caller's values
  // unchanged.
  rq.optvalues[0] = rec.mainvalues;
  if (ownadditional)
    st.preventmerging = rec.addvalues & 1;
  else
    rq.optvalues[1] = rec.addvalues;
  // Continuing is not remembered, which keeps the earlier choice for the next preselection.
  if (choice != kChoiceContinue) st.lastchoice = choice;
  return true;
}

void TVolServManager::runtreeworker(TThreadRoutine routine, intptr_t arg) {
  constexpr uint16_t kStrBuildingVfs = 1668, kStrBreakQuestion = 2091;
  constexpr int32_t kShowDelay = 300;
  // A status window already open is reused and left to its owner; one created here is cleared and
  // the pointer reset, so the next call can create its own.
  const bool own = !popstatus;
  if (own) {
    popstatus = _PopStatusInitialize(TextArg(), nullptr);
    if (popstatus) {
      PopStatusSetTitle(popstatus, TextArg::id(kStrBuildingVfs));
      setpopstatusrequest(popstatus, TextArg::id(kStrBreakQuestion));
    }
  }
  CallViaThreadLockingDevice(dev, routine, arg, kShowDelay, TPopStatusVar::of(popstatus), 0);
  if (own) {
    if (popstatus) PopStatusClear(popstatus);
    popstatus = nullptr;
  }
}

}  // namespace vorn
