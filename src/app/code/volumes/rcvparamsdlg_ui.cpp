// The recovery and file-search parameters dialog: its controls in both modes, moving the data
// record in and out, preparing the parameters as the source changes, and the checks that keep
// it open.
#include "volumes/rcvparamsdlg_ui.h"

#include <cstring>

#include "foundation/dlgstr.h"
#include "uwforms/cmenus.h"
#include "uwforms/inputs.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_fcatsdlg.h"
#include "volumes/volserv_ui.h"

namespace vorn {
namespace {

// Runs one dialog in two modes, recovery and file search, which share most controls but fill
// different records. eachfield ties the controls to the fields of the mode's record, and SetData
// and GetData both go through it. OnInitDialog takes the rcvparams out of the record, and
// PrepareRcvParams then updates them from the source, marked-only and name-filter controls and
// sets the controls' state in return. OnCommand repeats that when the source or the marked-only
// box changes. EndModal lets a confirming result through only once GetDlgData has read and checked
// the input.
constexpr uint16_t kStrSourceDest = 2710, kStrFilters = 3506, kStrOptions = 1706,
                   kStrChooseFiles = 1701, kStrAdditional = 3141;
constexpr uint16_t kStrSources = 1703, kStrFromCurDir = 1679, kStrMarkedOnly = 1710,
                   kStrCategories = 1690, kStrStreams = 1697, kStrRecoverTo = 1717,
                   kStrNameFilter = 1702, kStrFileSize = 1720, kStrModified = 1691,
                   kStrDirsWithFiles = 3500, kStrKeepMarks = 1687, kStrReport = 1774,
                   kStrSplit = 1707, kStrPerms = 1688, kStrOwner = 1689, kStrEncrypted = 3508,
                   kStrEfsModes = 3509, kStrActions = 1681, kStrSpecialDirs = 1680,
                   kStrDirNames = 3501, kStrThread = 1684, kStrOk = 1304, kStrCancel = 1305,
                   kStrList = 1775, kStrHelp = 1299, kStrIoParams = 2970, kStrEvents = 2971,
                   kStrSelectDir = 1319, kStrSelectHint = 1320, kStrFileList = 3570,
                   kStrSectorList = 3571;
constexpr uint16_t kStrSize = 1716;
constexpr uint16_t kHintCategories = 3794, kHintSource = 3790, kHintSize = 3791,
                   kHintDestination = 3792, kHintStart = 3793;
constexpr uint32_t kMsgError = 0x2;
// The recovery dialog's hint state (shown or collapsed) while the program runs.
uint8_t rcvhintstate = 1;
// Four digits, two separators and two times two digits, as kDateFormat writes them.
constexpr int32_t kDateLen = 10;
constexpr const char16_t kDateFormat[] = u"%04d-%02h-%02h";
constexpr const char16_t kNumberFormat[] = u"%I";
constexpr int32_t kSourceNameMax = 256;
// Neither text has a number in the string table: the range label "ID" and the separator.
constexpr const char16_t kIdLabel[] = u"ID";
constexpr const char16_t kRangeSeparator[] = u"--";

// Returns a copy, so several texts can be joined in one expression; an id without text gives an
// empty string.
std::u16string str(uint16_t id) {
  uint8_t isw = 0;
  const char16_t* s = _dlgtostrW(TextArg::id(id), &isw);
  return s ? s : u"";
}

// Controls of the other mode are null. Reading one gives 0 and setting one does nothing, so shared
// code needn't ask for the mode.
uint32_t value(TCluster* c) { return c ? c->getlvalue() : 0; }
void setvalue(TCluster* c, uint32_t v) {
  if (c) c->setlvalue(v);
}

}  // namespace

// ---- Building ----

TRecoveryParamsDlg::TRecoveryParamsDlg(TextArg title, bool recmode)
    : TDialog(TRect{0, 0, kWidth, kHeight}, title, 1), recoverymode(recmode) {
  // Kept in a member so that the pointer handed to NewTabCtrl stays valid after the constructor.
  tabcaptions = recmode ? str(kStrSourceDest) + u'\t' + str(kStrFilters) + u'\t' + str(kStrOptions)
                        : str(kStrChooseFiles) + u'\t' + str(kStrAdditional);
  // The two rows left out at the bottom hold the buttons. pagerect is filled by NewTabCtrl and is
  // the area each page is created with.
  TRect rect{0, 0, kWidth, kHeight - 2}, pagerect;
  tabs = NewTabCtrl(rect, pagerect, TListStr::text(tabcaptions.c_str()), 0);
  const int32_t npages = recmode ? 3 : 2;
  for (int32_t i = 0; i < npages; i++) pages[i] = tabs->AddTab(this, pagerect);
  const int32_t w = pagerect.Right - pagerect.Left;

  // The first page: source, marked only, categories, streams. A single check box takes two
  // rows and shows its box in the lower one (a box is taller than a line).
  auto checkbox = [](TTabDialog* page, int32_t left, int32_t row, int32_t right, TListStr text) {
    return page->NewCluster(TRect{left, row - 1, right, row + 1}, kClusterCheck, text, 1);
  };
  TTabDialog* p = pages[0];
  // Three items for four sources: kSrcCurDir has no button of its own and borrows the one of
  // kSrcFocused, see OnInitDialog.
  sourcegroup = p->NewCluster(TRect{1, 0, 40, 4}, 0, TListStr::id(kStrSources), 3);
  markedbox = checkbox(p, 42, 1, w - 1, TListStr::id(kStrMarkedOnly));
  // The button and the category boxes share one command, which OnCommand offers to categories
  // before anything else.
  categoriesbutton = p->NewButton(TRect{1, 4, 24, 5}, TextArg::id(kStrCategories),
                                  uint16_t(kCmdRcvCategories), TButtonCtrl::kSplit);
  categories = CBoxFileCategories(p, TRect{1, 5, w - 1, 7}, kCmdRcvCategories, this);
  streamsbox = checkbox(p, 42, 4, w - 1, TListStr::id(kStrStreams));

  // The index is fixed by use elsewhere: 0 is size, 1 is date and 2 is ID in eachfield and
  // ValidFilters as well.
  auto rangerow = [&](TTabDialog* page, int32_t row, int32_t i, TListStr label, int32_t datasize,
                      int32_t maxlen, TInputFormat format) {
    rangegroup& g = ranges[i];
    g.box = checkbox(page, 1, row, 20, label);
    g.from = page->NewFormatInput(TRect{21, row, 41, row + 1}, datasize, maxlen, format);
    g.separator = page->NewText(TRect{42, row, 45, row + 1}, TextArg(kRangeSeparator));
    g.to = page->NewFormatInput(TRect{46, row, 66, row + 1}, datasize, maxlen, format);
  };
  // The name filter sits on the first page in a search and on the filter page in a recovery, but
  // both modes use the same two members.
  auto namerow = [&](TTabDialog* page, int32_t row) {
    namebox = checkbox(page, 1, row, 20, TListStr::id(kStrNameFilter));
    // The data size is that of a pointer because the record holds the address of a text buffer,
    // not the text. The length limit leaves room for the terminator in maskbuf.
    maskinput = page->NewFormatInput(TRect{21, row, w - 1, row + 1}, int32_t(sizeof(char16_t*)),
                                     kMaskBufMax, TInputFormat::text());
  };

  if (recmode) {
    sourcelabel = p->NewText(TRect{1, 8, w - 1, 9}, TextArg(u""));
    sourcename = p->NewFormatInputEx(TRect{1, 9, w - 14, 10}, int32_t(sizeof(char16_t*)),
                                     kSourceNameMax, TInputFormat::text(), TInputInt::kReadOnly);
    sizebutton = p->NewButton(TRect{w - 12, 9, w - 1, 10}, TextArg::id(kStrSize),
                              uint16_t(kCmdRcvSize), 0);
    p->NewText(TRect{1, 11, 14, 12}, TextArg::id(kStrRecoverTo));
    destination = p->NewFormatInput(TRect{15, 11, w - 7, 12}, int32_t(sizeof(char16_t*)),
                                    kMaskBufMax, TInputFormat::text());
    p->NewButton(TRect{w - 6, 11, w - 1, 12}, TextArg(u"..."), uint16_t(kCmdRcvBrowse), 0);
  } else {
    actiongroup = p->NewCluster(TRect{1, 8, 50, 12}, 0, TListStr::id(kStrActions), 3);
    namerow(p, 13);
  }

  // The filter page.
  TTabDialog* f = pages[1];
  // Both modes end up with dirbox on row 9: a recovery starts its ranges at row 3 after the name
  // filter, while a search starts them at row 1 and puts the special-directories box on row 7.
  int32_t row = 1;
  if (recmode) {
    namerow(f, row);
    row += 2;
  }
  rangerow(f, row, 0, TListStr::id(kStrFileSize), 8, 0, TInputFormat(kNumberFormat));
  rangerow(f, row + 2, 1, TListStr::id(kStrModified), 8, kDateLen, TInputFormat(kDateFormat));
  rangerow(f, row + 4, 2, TListStr::text(kIdLabel), 8, 0, TInputFormat(kNumberFormat));
  row += 6;
  if (!recmode) {
    specialbox = checkbox(f, 1, row, w - 1, TListStr::id(kStrSpecialDirs));
    row += 2;
  }
  // This box and the next have a different meaning in each mode, and eachfield stores them in
  // different fields accordingly. Code that reads them must look at recoverymode first.
  dirbox = checkbox(f, 1, row, w - 1, TListStr::id(recmode ? kStrDirsWithFiles : kStrDirNames));
  threadbox = checkbox(f, 1, row + 2, w - 1, TListStr::id(recmode ? kStrKeepMarks : kStrThread));

  // The recovery options page.
  if (recmode) {
    TTabDialog* o = pages[2];
    reportbox = checkbox(o, 1, 1, 40, TListStr::id(kStrReport));
    splitbox = checkbox(o, 1, 3, 36, TListStr::id(kStrSplit));
    blocksize = o->NewFormatInput(TRect{37, 3, 57, 4}, 8, 0, TInputFormat(kNumberFormat));
    permsbox = checkbox(o, 1, 5, 40, TListStr::id(kStrPerms));
    ownerbox = checkbox(o, 1, 7, 40, TListStr::id(kStrOwner));
    o->NewText(TRect{1, 8, 40, 9}, TextArg::id(kStrEncrypted));
    efscombo = o->NewComboBox(TRect{1, 9, 40, 10}, TListStr::id(kStrEfsModes), 3);
    o->NewButton(TRect{1, 11, 25, 12}, TextArg::id(kStrIoParams), uint16_t(kCmdRcvIoParams), 0);
    o->NewButton(TRect{1, 13, 25, 14}, TextArg::id(kStrEvents), uint16_t(kCmdRcvEvents), 0);
  }

  // Below the pages.
  const int32_t y = kHeight - 2;
  // Each button is 12 wide with a gap of 1. A recovery has four because of its list button, a
  // search three.
  int32_t x = recmode ? kWidth - 4 * 13 : kWidth - 3 * 13;
  okbutton = NewButton(TRect{x, y, x + 12, y + 1}, TextArg::id(kStrOk), cmOK, TButtonCtrl::kDefault);
  x += 13;
  if (recmode) {
    listbutton = NewButton(TRect{x, y, x + 12, y + 1}, TextArg::id(kStrList),
                           uint16_t(kCmdRcvList), 0);
    x += 13;
  }
  NewButton(TRect{x, y, x + 12, y + 1}, TextArg::id(kStrCancel), cmCancel, 0);
  x += 13;
  NewButton(TRect{x, y, x + 12, y + 1}, TextArg::id(kStrHelp), cmDialogHelp, 0);
}


// The one table that ties controls to record fields, used for both directions so that they can't
// drift apart. The record must be an rcvdlgparams in a recovery and an fsrcdlgparams in a search,
// since the cast relies on recoverymode alone. A new control has to be added here or its value is
// never transferred. A null record is ignored, and f must cope with null controls.
template <class F> void TRecoveryParamsDlg::eachfield(void* record, F f) {
  if (!record) return;
  auto filters = [&](rcvfilterdata& r) {
    f(namebox, &r.nameon);
    f(maskinput, &r.mask);
    f(ranges[0].box, &r.sizeon);
    f(ranges[0].from, &r.sizefrom);
    f(ranges[0].to, &r.sizeto);
    f(ranges[1].box, &r.dateon);
    f(ranges[1].from, &r.datefrom);
    f(ranges[1].to, &r.dateto);
    f(ranges[2].box, &r.idon);
    f(ranges[2].from, &r.idfrom);
    f(ranges[2].to, &r.idto);
  };
  auto first = [&](rcvdlgfirst& r) {
    f(sourcegroup, &r.source);
    f(markedbox, &r.options);
    f(categories, &r.categories);
    f(streamsbox, &r.streams);
  };
  if (recoverymode) {
    auto& d = *static_cast<rcvdlgparams*>(record);
    first(d.first);
    f(sourcename, &d.sourcename);
    f(destination, &d.destination);
    filters(d.filters);
    f(dirbox, &d.directories);
    f(threadbox, &d.keepmarks);
    f(reportbox, &d.report);
    f(splitbox, &d.split);
    f(blocksize, &d.blocksize);
    f(permsbox, &d.permissions);
    f(ownerbox, &d.owner);
    f(efscombo, &d.encrypted);
  } else {
    auto& d = *static_cast<fsrcdlgparams*>(record);
    first(d.first);
    f(actiongroup, &d.action);
    filters(d.filters);
    f(specialbox, &d.specialdirs);
    f(dirbox, &d.dirnames);
    f(threadbox, &d.thread);
  }
}

// The const is cast away only because eachfield also serves GetData; the record is just the source
// here.
void TRecoveryParamsDlg::SetData(const void* record) {
  eachfield(const_cast<void*>(record), [](TView* v, void* part) {
    if (v) v->SetData(part);
  });
}

void TRecoveryParamsDlg::GetData(void* record) {
  eachfield(record, [](TView* v, void* part) {
    if (v) v->GetData(part);
  });
}

// ---- Showing ----

void TRecoveryParamsDlg::showrange(int32_t i) {
  rangegroup& g = ranges[i];
  // Only bit 0 of a check box counts. A range that is switched off is both hidden and disabled.
  const bool on = value(g.box) & 1;
  for (TView* v : {static_cast<TView*>(g.from), static_cast<TView*>(g.to),
                   static_cast<TView*>(g.separator)}) {
    ShowItem(v, on);
    v->Enable(on);
  }
}

void TRecoveryParamsDlg::showmask() {
  const bool on = value(namebox) & 1;
  ShowItem(maskinput, on);
  maskinput->Enable(on);
}

void TRecoveryParamsDlg::showblocksize() {
  // A search has no block size input, whereas the mask input used in showmask exists in both
  // modes.
  if (!blocksize) return;
  const bool on = value(splitbox) & 1;
  ShowItem(blocksize, on);
  blocksize->Enable(on);
}

void TRecoveryParamsDlg::OnInitDialog(void* record) {
  data = record;
  // The record type follows recoverymode, as in eachfield. Without a record, params keeps its
  // value and the parts below that need it are guarded.
  if (record)
    params = recoverymode ? static_cast<rcvdlgparams*>(record)->record
                          : static_cast<fsrcdlgparams*>(record)->record;
  recoveryrec = recoverymode ? params : nullptr;
  TVolServManager* m = params ? params->manager : nullptr;
  // The third mode, NTFS encrypted file, is listed only when bit 1 of efsavail says it is
  // possible.
  if (efscombo) efscombo->SetList(TListStr::id(kStrEfsModes), nullptr, params && (params->efsavail & 2) ? 3 : 2);
  TDialog::OnInitDialog(record);
  // With no marks reported at the root there is nothing to unmark, so that action is disabled, and
  // if it was selected the choice falls back to listing.
  if (!recoverymode && actiongroup && m && m->GetDirMarked(kDirRoot) <= kMarkNone) {
    actiongroup->SetEnableMask(~(1u << kActionUnmark));
    if (value(actiongroup) == kActionUnmark) setvalue(actiongroup, kActionList);
  }
  if (params) {
    // When the current directory is offered but no focused item is, the kSrcFocused button is
    // relabelled and stands for the directory. With sourceavail 9 (bits 0 and 3) the enable mask
    // becomes 1 | 2 = 3, and PrepareRcvParams translates a choice of button 1 back to source 3.
    focuscurdir = (params->sourceavail & (1u << kSrcCurDir)) &&
                  !(params->sourceavail & (1u << kSrcFocused));
    uint32_t mask = params->sourceavail & 7;
    if (focuscurdir) {
      sourcegroup->SetUIItemText(kSrcFocused, TextArg::id(kStrFromCurDir));
      mask |= 1u << kSrcFocused;
    }
    sourcegroup->SetEnableMask(mask);
    categories->setrmask(params->rmaskavail);
    streamsbox->Enable(params->rmaskavail & kRmStreams);
  }
  if (recoverymode) {
    reportbox->Enable(false);
    showblocksize();
    // Permissions and owner can be chosen only when the volume's manager has unixperms set;
    // without a manager both stay disabled.
    const bool perms = m && m->unixperms;
    permsbox->Enable(perms);
    ownerbox->Enable(perms);
    efscombo->Enable(params && (params->efsavail & 1));
  }
  // PrepareRcvParams does this again, but it returns at once without params, and the inputs must
  // match their boxes in that case too.
  showmask();
  for (int32_t i = 0; i < 3; i++) showrange(i);
  // A search takes the match mask as RParamsPrepare leaves it, while a recovery passes false and
  // so keeps the bits already chosen in rmask as far as they are available.
  PrepareRcvParams(!recoverymode);
  if (recoverymode && vorn::hints.on && vorn::hints.popup) {
    // A private copy of the global hint settings, so the step can start from the state of the last
    // recovery dialog. It and hintset are members because their addresses are handed on and
    // EndModal still reads them.
    hintdesc = vorn::hints;
    hintdesc.step = rcvhintstate;
    hints_init(&hintset, this, &hintdesc);
    hints_add(&hintset, this, uint32_t(kCmdRcvCategories), TextArg::id(kHintCategories));
    hints_add(&hintset, sourcename, 0, TextArg::id(kHintSource));
    hints_add(&hintset, this, uint32_t(kCmdRcvSize), TextArg::id(kHintSize));
    hints_add(&hintset, this, uint32_t(kCmdRcvBrowse), TextArg::id(kHintDestination));
    hints_add(&hintset, this, uint32_t(cmOK), TextArg::id(kHintStart));
    SetPopupHints(&hintset);
  }
}

// Control state goes into params, RParamsPrepare works out what the source allows, and the result
// goes back to the controls. In options bit 0 is marked only and bit 1 the name filter; in
// available bit 0 allows marked only and bit 1 allows the filters.
void TRecoveryParamsDlg::PrepareRcvParams(bool firsttime) {
  if (!params) return;
  rcvparams& p = *params;
  p.source = uint8_t(value(sourcegroup));
  // Undoes the borrowed button, so the rest of the program sees the real source.
  if (p.source == kSrcFocused && focuscurdir) p.source = kSrcCurDir;
  // Saved before RParamsPrepare, since the merge below needs the user's earlier choice and the
  // earlier stream availability.
  const uint32_t oldavail = p.rmaskavail, oldmask = p.rmask;
  uint32_t options = (value(markedbox) & 1) | ((value(namebox) & 1) << 1), available = 0;
  RParamsPrepare(p, options, available);
  if (!firsttime) {
    p.rmaskavail = (p.rmaskavail & ~kRmStreams) | (oldavail & kRmStreams);
    // Each available class is offered again in the three check-result groups. Classes 0x3 add
    // 0x3000, 0x30000 and 0x300000, that is 0x333000.
    if (p.rmaskavail & kRmCheckBeginnings) {
      const uint32_t classes = p.rmaskavail & kRmClasses;
      p.rmaskavail |= classes << kRmUndecidedShift | classes << kRmConfirmedShift |
                      classes << kRmNotFoundShift;
    }
    // Choices that are no longer available drop out, and marked only comes from the box rather
    // than the old mask. An old mask of 0x43 with 0x41 available and the box clear gives 0x01.
    p.rmask = (oldmask & p.rmaskavail & ~kRmMarkedOnly) | ((options & 1) ? kRmMarkedOnly : 0);
  }
  if (sourcename) sourcename->SetUIText(p.startrec.name, false);
  categories->setrmask(p.rmaskavail);
  categories->setrflags(p.rmask, true);
  markedbox->Enable(available & 1);
  setvalue(markedbox, options & 1);
  namebox->Enable(available & 2);
  setvalue(namebox, (options >> 1) & 1);
  showmask();
  for (int32_t i = 0; i < 3; i++) {
    ranges[i].box->Enable(available & 2);
    // An unavailable filter is also cleared, so a hidden tick can't reach the record; showrange
    // then hides its inputs.
    if (!(available & 2)) setvalue(ranges[i].box, 0);
    showrange(i);
  }
  if (!recoverymode) {
    // Only a search from a focused item that isn't a system special one keeps the user's setting.
    // For other sources the box is ticked again at each preparation.
    const bool keep =
        p.source == kSrcFocused && p.manager && !p.manager->IsSysSpecialFId(p.startfid);
    if (!keep) setvalue(specialbox, 1);
    specialbox->Enable(!(options & 1));
  }
  dirbox->Enable(available & 2);
  if (!(available & 2)) setvalue(dirbox, 0);
  if (recoverymode) {
    // Keeping marks matters only where marked only is possible, so otherwise the box is hidden and
    // cleared.
    threadbox->Enable(available & 1);
    ShowItem(threadbox, available & 1);
    if (!(available & 1)) setvalue(threadbox, 0);
  }
}

// ---- Commands ----

int32_t TRecoveryParamsDlg::OnCommand(int32_t id, intptr_t info) {
  if (categories) {
    // The flags are compared rather than the result, so a change is passed on whether or not
    // categories reports the command as handled.
    const uint32_t before = categories->getrflags();
    const bool handled = categories->OnDlgCommand(this, id, info);
    if (categories->getrflags() != before) OnSourceChanged();
    if (handled) return 1;
  }
  switch (id) {
    case cmPageSelected:
      // Confirming is possible only from the first page.
      if (tabs && okbutton) okbutton->Enable(tabs->GetCurSel() == 0);
      return 0;
    case cmComboChosen:
      OnSourceChanged();
      return 0;
    case cmTextChanged:
      // The source name is a read-only display that PrepareRcvParams fills itself, so its change
      // is no user input.
      if (info != reinterpret_cast<intptr_t>(sourcename)) OnSourceChanged();
      return 0;
    case kCmdRcvBrowse: {
      if (!destination) return 1;
      char16_t path[kFileDialogDefaultSize + 1] = {};
      std::u16string shown = destination->ShownText();
      // copy() adds no terminator; the zero-filled array is one longer than the limit and supplies
      // it.
      shown.copy(path, std::min<size_t>(shown.size(), kFileDialogDefaultSize));
      if (BrowseFolders(this, path, 0, TextArg::id(kStrSelectDir), str(kStrSelectHint).c_str(), 0)) {
        destination->SetUIText(path, false);
        SetFocusControl(destination);
      }
      return 1;
    }
    case kCmdRcvList:
      ClustListMenu();
      return 1;
    case cmItemChanged: {
      auto* view = reinterpret_cast<TView*>(info);
      // The null test matters: actiongroup is null in a recovery, and a null info would otherwise
      // match it. The same holds for splitbox in a search.
      if (view && view == actiongroup) {
        const uint32_t action = value(actiongroup);
        TVolServManager* m = params ? params->manager : nullptr;
        // Marking and marked only exclude each other. Choosing to mark clears the box, choosing to
        // unmark ticks it if there are marks, and ticking it while marking is selected switches
        // the action to unmarking further down.
        if (action == kActionMark) setvalue(markedbox, 0);
        if (action == kActionUnmark && m && m->GetDirMarked(kDirRoot) > kMarkNone)
          setvalue(markedbox, 1);
        // Directory names concern only the list action, so the box is cleared for the others.
        dirbox->Enable(action == kActionList);
        if (action != kActionList) setvalue(dirbox, 0);
      } else if (view && view == splitbox) {
        showblocksize();
      } else if (view && view == namebox) {
        showmask();
        OnSourceChanged();
      } else if (view && (view == sourcegroup || view == markedbox)) {
        if (view == markedbox && (value(markedbox) & 1) && actiongroup &&
            value(actiongroup) == kActionMark)
          setvalue(actiongroup, kActionUnmark);
        // Comes before OnSourceChanged, so that the notification finds params already updated.
        PrepareRcvParams(false);
        OnSourceChanged();
      } else {
        for (int32_t i = 0; i < 3; i++)
          if (view && view == ranges[i].box) showrange(i);
        OnSourceChanged();
      }
      return 0;
    }
    default:
      return TDialog::OnCommand(id, info);
  }
}

void TRecoveryParamsDlg::ClustListMenu() {
  TMenuControl* menu = CreatePopupMenu();
  if (!menu) return;
  NewMenuItem(menu, TextArg::id(kStrFileList), kCmdRcvFileList);
  NewMenuItem(menu, TextArg::id(kStrSectorList), kCmdRcvSectorList);
  int32_t x = 0, y = 0;
  // The menu opens at the list button; without one it opens at 0, 0.
  if (listbutton) PopupMenuPos(listbutton, x, y);
  ExecPopupMenu(this, x, y, 0, 0, menu);
}

// ---- Checks and ending ----

bool TRecoveryParamsDlg::invalid(int32_t page, TView* view) {
  // The page is brought up first, because the field that gets the focus at the end may be on a
  // hidden one. The result is fixed at false so that callers can return it directly.
  if (tabs) tabs->SelectPage(page);
  _MessageBox(this, TextArg::id(kStrInvalidInput), TMsgArg(), kMsgError);
  if (view) SetFocusControl(view);
  return false;
}

// First asks the inputs themselves whether their text is well formed, skipping ranges that are
// switched off, then checks the values in filters. Those must come from a GetData made just
// before, as GetDlgData does. A field without a case here still gets its page and the message, but
// no focus.
bool TRecoveryParamsDlg::ValidFilters(const rcvfilterdata& filters) {
  for (const rangegroup& g : ranges) {
    if (!(value(g.box) & 1)) continue;
    if (!g.from->ValidData()) return invalid(kRcvPageFilters, g.from);
    if (!g.to->ValidData()) return invalid(kRcvPageFilters, g.to);
  }
  const rcvdlgcheck c = rcvdlg_validfilters(filters);
  if (c.ok) return true;
  TView* view = nullptr;
  switch (c.field) {
    case rcvdlgfield::sizefrom: view = ranges[0].from; break;
    case rcvdlgfield::sizeto: view = ranges[0].to; break;
    case rcvdlgfield::datefrom: view = ranges[1].from; break;
    case rcvdlgfield::dateto: view = ranges[1].to; break;
    case rcvdlgfield::idfrom: view = ranges[2].from; break;
    case rcvdlgfield::idto: view = ranges[2].to; break;
    default: break;
  }
  return invalid(c.page, view);
}

bool TRecoveryParamsDlg::GetDlgData(void* record, bool checksplit) {
  if (!record) return false;
  // The transfer comes before the checks, so after a false result the record already holds the
  // new, unchecked input.
  GetData(record);
  const rcvfilterdata& f = recoverymode ? static_cast<rcvdlgparams*>(record)->filters
                                        : static_cast<fsrcdlgparams*>(record)->filters;
  if (!ValidFilters(f)) return false;
  if (recoverymode && checksplit) {
    auto* d = static_cast<rcvdlgparams*>(record);
    // The block size counts only while splitting is ticked. Its text is checked before the
    // record's value is.
    if ((value(splitbox) & 1) && (!blocksize->ValidData() ||
                                  !rcvdlg_validdata(f, d, true).ok))
      return invalid(kRcvPageOptions, blocksize);
  }
  return true;
}

// Reads the current input into out without closing the dialog. out may be the dialog's own params;
// the copy is skipped then. For a different record rcvparams_copy is needed, because a plain
// assignment would leave namemask pointing into params.
bool TRecoveryParamsDlg::GetRParams(rcvparams& out, bool checksplit) {
  if (!params) return false;
  if (!recoverymode) {
    fsrcdlgparams d;
    // The mask field needs a buffer before GetData runs, and the one inside params is used.
    d.filters.mask = params->maskbuf;
    d.record = params;
    if (!GetDlgData(&d, checksplit)) return false;
    if (&out != params) rcvparams_copy(out, *params);
    fdlgparams_to_srcparams(d.first, d.filters, out, false);
    return true;
  }
  rcvdlgparams d;
  // This buffer lives only for the call, so out must not keep a pointer to it.
  char16_t dest[kMaskBufMax + 1] = {};
  d.sourcename = params->startrec.name;
  d.destination = dest;
  d.filters.mask = params->maskbuf;
  d.record = params;
  if (!GetDlgData(&d, checksplit)) return false;
  if (&out != params) rcvparams_copy(out, *params);
  // No control carries streamsavail, so it is taken from the record the dialog was opened with.
  if (data) d.streamsavail = static_cast<rcvdlgparams*>(data)->streamsavail;
  rcvdlgparams_to_params(d, out, false);
  return true;
}

void TRecoveryParamsDlg::EndModal(int32_t result) {
  // Cancelling closes without checks. Any other result needs a ready start item and valid data,
  // and returning early keeps the dialog open. GetDlgData also writes the final input into the
  // caller's record here.
  const bool now = result == cmCancel || result == -1 || result == 0;
  if (!now && (!params || !params->startready || !GetDlgData(data, true))) return;
  // hintset.desc is set only if the hints were prepared; otherwise hintdesc.step would overwrite
  // the remembered state with an unrelated value.
  if (recoverymode && hintset.desc) rcvhintstate = hintdesc.step;
  TDialog::EndModal(result);
}

// ---- Search mode ----

bool GetFSearchParams(TUIEventTarget* owner, TextArg title, rcvparams& params) {
  params.recoverymode = 0;
  fsrcdlgparams d;
  fsrcparams_to_dlgparams(params, d.first, &d.action, d.filters);
  d.specialdirs = (params.rmask & kRmSpecialDirs) ? 1 : 0;
  d.dirnames = params.listdirnames;
  d.thread = params.septhread;
  // Must be set before the dialog runs, since OnInitDialog gets its params from here. The dialog
  // works on this record directly, so source and masks may have changed even when the result is
  // false.
  d.record = &params;
  TRecoveryParamsDlg dlg(title, false);
  if (ExecuteDialog(owner, &dlg, &d) != cmOK) return false;
  fdlgparams_to_srcparams(d.first, d.filters, params, true);
  // The call before takes only the first page and the filters; this one gets the whole record,
  // including the action and the boxes particular to a search.
  fsrcdlgparams_apply(d, params);
  return true;
}

tfilepanelmodel* rcvhostui::panelmodel(tfilepanel* panel) { return panel; }

tfilepanelmodel* rcvhostui::getcurlistpanel(TVolServManager& manager, tfilepanelmodel* panel) {
  // A null panel or one of another kind arrives as null after the cast.
  return tvolservui::getcurlistpanel(manager, dynamic_cast<tfilepanel*>(panel), 0);
}

tfilepanelmodel* rcvhostui::getfilepanel(TVolServManager& manager, bool tree) {
  return tvolservui::getfilepanel(manager, tree);
}

void rcvhostui::activatepanel(tfilepanelmodel* panel) {
  if (auto* frame = dynamic_cast<tfilepanel*>(panel)) frame->Activate();
}

bool rcvhostui::searchparamsdlg(TWindow* owner, TextArg title, rcvparams& params) {
  return GetFSearchParams(owner, title, params);
}

void rcvhost_ui_install(bool install) {
  // Static because the installed pointer must stay valid after this function returns. Passing null
  // takes the host out again.
  static rcvhostui host;
  rcvhost_install(install ? &host : nullptr);
}

}  // namespace vorn
