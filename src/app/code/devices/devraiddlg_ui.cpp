// The "Construct RAID" dialog: layout, the member list, the member commands, the rotation
// editor and the checks on OK.
#include "devices/devraiddlg_ui.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devinitopen.h"
#include "devices/devraiddlg.h"
#include "devices/devraid_ui.h"
#include "devices/devraidinfo.h"
#include "devices/devraidmap.h"
#include "devices/devraidselect.h"
#include "devices/devtitle.h"
#include "devices/diskdlg_ui.h"
#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc.h"
#include "uwforms/inputs.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/osxmenus.h"

namespace vorn {
namespace {

constexpr int32_t kWidth = 84, kHeight = 24;
// The toolbar ends where the list starts and the status line begins where it ends, so both move
// with these values.
constexpr int32_t kListTop = 5, kListBottom = 18;
constexpr uint16_t kStrCaption = 1038, kStrStripe = 1039, kStrDelay = 3032, kStrColumns = 1035,
                   kStrAddFirst = 1040, kStrAddDisk = 1041, kStrAddNull = 1042,
                   kStrRemove = 1043, kStrUp = 1044, kStrDown = 1045, kStrSegment = 1046,
                   kStrBadStripe = 1047, kStrMoreDisks = 1049, kStrMoreThanTwo = 1050,
                   kStrTotal = 1051, kStrShowPartitions = 1034, kStrReadAhead = 3011,
                   kStrMenu = 3033, kStrLoad = 3034, kStrSave = 3035, kStrLoadMenu = 3036,
                   kStrSaveMenu = 3037, kStrStriping = 3038, kStrStripingTitle = 3040,
                   kStrAddImages = 3041, kStrNewImage = 3043, kStrApplyAll = 3044,
                   kStrDiskSize = 3045, kStrDiskSizeLabel = 3046, kStrAuto = 3050,
                   kStrInvalid = 1470, kStrOpenTitle = 1002, kStrOk = 1304, kStrCancel = 1305,
                   kStrHelp = 1299;
constexpr int32_t kHelpContext = 4163;
constexpr int32_t kToolImages = 611;
constexpr uint32_t kInfoFlags = 4, kQuestionFlags = kMsgOk | kMsgCancel | 3;
constexpr const char16_t* kImageFilter = kDeviceImageFilter;
// Length without the terminator; the path buffers are made one character longer.
constexpr int32_t kImagePathsMax = 16384;
constexpr int32_t kStatusMax = 511;
// Room for a full table: a cell takes five characters plus a tab or CR LF, at most seven, and 7 x
// 16,384 = 114,688.
constexpr int32_t kRotTextMax = 114688;
constexpr uint32_t kNullSize = 8;  // sectors of a new NULL member or of a first new image
// Entry by entry the values of kStripeTexts; a change to one list needs the same change in the
// other.
constexpr uint32_t kStripeBytes[] = {512,    1024,   2048,    4096,    8192,
                                     16384,  32768,  65536,   131072,  262144,
                                     524288, 1048576, 2097152, 4194304, 8388608};
constexpr const char16_t* kStripeTexts =
    u"512 B\t1 KiB\t2 KiB\t4 KiB\t8 KiB\t16 KiB\t32 KiB\t64 KiB\t128 KiB\t256 KiB\t512 KiB\t"
    u"1 MiB\t2 MiB\t4 MiB\t8 MiB";
// These pair with the delay texts given to delaybox in the constructor, in the same order.
constexpr uint32_t kDelays[] = {1, 2, 4, 8, 16, 32};
constexpr uint32_t kDefaultStripe = 65536;
constexpr uint16_t VK_SUBTRACT = 0x6D, VK_F2 = VK_F1 + 1;

std::unique_ptr<traiddialog> g_instance;  // UI thread only
// Handed to the sector range dialog by EditSegment, and only when the member could be opened.
TPartRangeCallback g_partcallback = nullptr;
// While this is not set, checkok refuses an automatic calculation that has no calculation record
// yet.
TRaidCalcDialog g_calcdialog = nullptr;
raidparams* g_startset = nullptr;  // the starting set of the run being opened

// Relies on RAID 4 and the four RAID 5 kinds having consecutive numbers. checkok demands at least
// three members for them.
bool issingleparity(uint32_t kind) { return kind >= kRaid4 && kind <= kRaid5ForwardDyn; }

int32_t info(TUIObjectCtrl* owner, uint16_t text) {
  return _MessageBox(owner, TextArg::id(text), TMsgArg(), kInfoFlags);
}

// The kind box's list: the automatic calculation, then kinds 0 to 12.
const std::u16string& kindlist() {
  // Built on the first call and reused afterwards. The automatic entry comes first, so a kind's
  // place in the box is its number plus entryoffset.
  static const std::u16string list = [] {
    std::u16string s = loadstrW(kStrAuto);
    for (uint32_t k = 0; raid_kindname(k); k++) s += std::u16string(u"\t") + raid_kindname(k);
    return s;
  }();
  return list;
}

// The members that are not NULL.
size_t realmembers(const raidparams& r) {
  return size_t(std::count_if(r.members.begin(), r.members.end(),
                              [](const raidmember& m) { return !m.params.isnull; }));
}

}  // namespace

// Both the main dialog and the rotation editor are run through this pointer, so replacing it
// redirects both.
TRaidDialogRunner raiddialogrunner = ExecuteDialog;

// ---- The member list ----

traidlistviewer::traidlistviewer(TUIObjectCtrl* owner, const TRect& rect, traiddialog* d)
    : TListViewer(owner, rect, 0, lvfGrid), dialog(d) {}

// The last menu shown is still held here, because showmenu keeps it after the popup closes.
traidlistviewer::~traidlistviewer() { AfxDestroyMenu(popup); }

void traidlistviewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  // The list string 1035 holds the first three captions; its items come as 1035 to 1037.
  const std::u16string caption[4] = {loadstrW(kStrColumns), loadstrW(kStrColumns + 1),
                                     loadstrW(kStrColumns + 2), u"@"};
  // The member column takes the room the numbers leave, so that a member's title (an image's
  // size and file name) shows whole; a scroll bar's width is kept free.
  const int32_t number = GetStringWidth(u"WW888 888 888");
  TRectF r;
  UIGetClientRect(r);
  // A minimum width is kept even when the three number columns leave less room than that.
  const int32_t disk = std::max(GetStringWidth(u"Physical drive WW 8888888") + 17,
                                fpt2int(r.Width()) - 3 * number - GetStringWidth(u"WWW"));
  const int32_t widths[4] = {disk, number, number, number};
  // The dialog serves the whole run: opened again, it keeps the columns it has.
  for (int32_t c = columnsNumber(); c < 4; c++) {
    LVColumn col;
    col.fmt = c == 0 ? 0 : 1;
    col.id = c;
    col.caption = caption[c].c_str();
    col.width = widths[c];
    InsertColumn(col);
  }
  RestoreColumnWidths(4);
}

// Cell texts are made on demand from the dialog's set, so the list holds no copy: after a change
// to a member, a repaint is enough to show it.
int32_t traidlistviewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                   int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  if (!dialog) return 0;
  return CStrLCopy(buffer, raid_membertext(dialog->set, row, column).c_str(), length);
}

bool traidlistviewer::OnLButtonDblClk(bool inside, bool, bool) {
  if (!inside || !dialog) return false;
  // The command is posted, not run here, so the segment dialog opens from HandleEvent after this
  // mouse handler has returned.
  dialog->PostCommandToSelf(traiddialog::cmSegment, focuseditem);
  return true;
}

bool traidlistviewer::OnContextMenu(int32_t x, int32_t y) {
  bool onitem = false;
  const TPointF pt = ctxMenuPos(x, y, onitem);
  return showmenu(int32_t(pt.x), int32_t(pt.y));
}

// Builds the menu anew on each showing, so that the enabled items match the set and the focused
// member of that moment.
bool traidlistviewer::showmenu(int32_t x, int32_t y) {
  if (!dialog) return false;
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return false;
  auto add = [&](uint16_t id, int32_t cmd, const char16_t* keys = nullptr) {
    newmenu_addex(&b, TextArg::id(id), cmd, TextArg(keys));
  };
  add(kStrAddDisk, traiddialog::cmAddDisk, u"+");
  add(kStrAddImages, traiddialog::cmAddImages);
  add(kStrAddNull, traiddialog::cmAddNull, u"Cmd+0");
  add(kStrNewImage, traiddialog::cmNewImage);
  add(kStrRemove, traiddialog::cmRemoveDisk, u"Cmd+⌦");
  add(kStrUp, traiddialog::cmMoveUp, u"Shift+↑");
  add(kStrDown, traiddialog::cmMoveDown, u"Shift+↓");
  add(kStrSegment, traiddialog::cmSegment, u"F2");
  newmenu_add(&b, TextArg(), 0);
  add(kStrLoadMenu, traiddialog::cmLoadSet);
  add(kStrSaveMenu, traiddialog::cmSaveSet);
  newmenu_add(&b, TextArg(), 0);
  add(kStrStriping, traiddialog::cmStriping);
  popup = newmenu_result(&b);
  if (!popup) return false;
  const raidparams& r = dialog->set;
  const int32_t n = int32_t(r.members.size());
  const int32_t cur = dialog->current();
  // Removal needs no focused member, since RemoveDisk then takes the last one; moving and segment
  // editing do need one.
  EnableMenuItem(popup, traiddialog::cmRemoveDisk, n > 0);
  EnableMenuItem(popup, traiddialog::cmMoveUp, n > 1 && cur > 0);
  EnableMenuItem(popup, traiddialog::cmMoveDown, n > 1 && cur >= 0 && cur < n - 1);
  EnableMenuItem(popup, traiddialog::cmSegment, cur >= 0);
  // The same condition that rot_dialog checks and that UpdateRaidSize applies to the toolbar
  // button.
  EnableMenuItem(popup, traiddialog::cmStriping, r.rot->rows > 0 && n >= 3);
  // mpKeepMenu leaves the menu alive after the call; the next showing or the destructor destroys
  // it.
  return ExecPopupMenu(dialog, x, y, cur, mpKeepMenu, popup);
}

// ---- The dialog ----

traiddialog::traiddialog() : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg::id(kStrCaption), 0) {
  kindbox = NewComboBox(TRect{1, 1, 38, 2}, TListStr::text(kindlist().c_str()), 14);
  stripelabel = NewText(TRect{40, 1, 54, 2}, TextArg::id(kStrStripe));
  // The box is given byte values beside its texts, so stripebytes reads bytes from it and not a
  // list position.
  stripebox = NewComboBoxEx(TRect{54, 1, 66, 2}, TListStr::text(kStripeTexts), kStripeBytes,
                            int32_t(std::size(kStripeBytes)), 4, 10, u"%lu");
  delaylabel = NewText(TRect{68, 1, 75, 2}, TextArg::id(kStrDelay));
  delaybox = NewComboBoxEx(TRect{75, 1, kWidth - 1, 2}, TListStr::text(u"1\t2\t4\t8\t16\t32"),
                           kDelays, int32_t(std::size(kDelays)), 4, 5, u"%l");
  // The captions below are joined in this same button order; reordering one without the other
  // would mislabel the buttons.
  const TToolButtonDesc buttons[7] = {
      {0, cmAddDisk, 4, 0, 0},   {1, cmAddNull, 4, 0, 0},  {2, cmRemoveDisk, 4, 0, 0},
      {3, cmMoveUp, 4, 0, 0},    {4, cmMoveDown, 4, 0, 0}, {5, cmSegment, 4, 0, 0},
      {6, cmStriping, 4, 0, 0}};
  static const std::u16string captions = [] {
    std::u16string s;
    for (uint16_t id : {kStrAddDisk, kStrAddNull, kStrRemove, kStrUp, kStrDown, kStrSegment,
                        kStrStriping}) {
      if (!s.empty()) s += u'\t';
      s += loadstrW(id);
    }
    return s;
  }();
  toolbar = NewToolBar(TRect{1, 3, kWidth - 1, kListTop}, buttons, 7, kToolImages,
                       TListStr::text(captions.c_str()), nullptr);
  // The unique_ptr owns the list until InsertView succeeds and then gives it up. If insertion
  // fails, the list is destroyed here and the member is nil, which is why the other methods test
  // it before use.
  auto owned = std::make_unique<traidlistviewer>(this, TRect{1, kListTop, kWidth - 1, kListBottom}, this);
  list = owned.get();
  if (InsertView(list)) (void)owned.release();
  else list = nullptr;
  status = NewText(TRect{1, kListBottom, kWidth - 1, kListBottom + 1}, TextArg::id(kStrAddFirst));
  showparts = NewCluster(TRect{1, kListBottom + 1, 27, kListBottom + 2}, kClusterCheck,
                         TListStr::id(kStrShowPartitions), 1);
  readahead = NewCluster(TRect{29, kListBottom + 1, 50, kListBottom + 2}, kClusterCheck,
                         TListStr::id(kStrReadAhead), 1);
  const int32_t y = kHeight - 2;
  struct Btn {
    uint16_t text;
    uint16_t command;
    uint32_t flags;
    int32_t x;
  } const row[6] = {{kStrMenu, cmMenu, 0, 1},
                    {kStrLoad, cmLoadSet, 0, 13},
                    {kStrSave, cmSaveSet, 0, 25},
                    {kStrOk, cmOK, TButtonCtrl::kDefault, kWidth - 39},
                    {kStrCancel, cmCancel, 0, kWidth - 26},
                    {kStrHelp, cmDialogHelp, 0, kWidth - 13}};
  for (const Btn& b : row)
    NewButton(TRect{b.x, y, b.x + 12, y + 1}, TextArg::id(b.text), b.command, b.flags);
  helpcontext = kHelpContext;
  // These keys post the same commands as the menu and the toolbar, so the key texts written in
  // showmenu must be kept in step with them.
  AddAccelKey(scCtrl, VK_INSERT, cmAddDisk);
  AddAccelKey(0, VK_ADD, cmAddDisk);
  AddAccelKey(scCtrl, '0', cmAddNull);
  AddAccelKey(scCtrl, VK_NUMPAD0, cmAddNull);
  AddAccelKey(scCtrl, VK_DELETE, cmRemoveDisk);
  AddAccelKey(0, VK_SUBTRACT, cmRemoveDisk);
  AddAccelKey(0, VK_F2, cmSegment);
  AddAccelKey(scShift, VK_UP, cmMoveUp);
  AddAccelKey(scShift, VK_DOWN, cmMoveDown);
  if (list) SetDefaultView(list);
  AddGrowingRect(TRect{1, kListTop, kWidth - 1, kListBottom}, kWidth - 39);
  MakeResizable();
  // Puts the set in its starting state before any method works on it; SetParams and OnInitDialog
  // close whatever it holds before filling it again.
  raid_initparams(set);
}

traiddialog::~traiddialog() { close_devraidparams_ex(set); }

// Returns the focused member's index, or -1 without a list, without a focus, or when the focus
// lies past the members. Callers may index the set with any result that is not negative.
int32_t traiddialog::current() const {
  if (!list) return -1;
  const int32_t f = list->getlvalue();
  return f >= 0 && size_t(f) < set.members.size() ? f : -1;
}

int32_t traiddialog::chosenentry() const { return kindbox ? kindbox->GetCurSel() : -1; }

// The value is fetched first and then judged by ValidData; on false, bytes keeps what the caller
// had in it.
bool traiddialog::stripebytes(uint32_t& bytes) const {
  if (!stripebox) return false;
  uint32_t v = 0;
  stripebox->GetData(&v);
  if (!stripebox->ValidData()) return false;
  bytes = v;
  return true;
}

// Works like stripebytes, but the box delivers a signed number, so a negative one is refused
// before the conversion.
bool traiddialog::delayvalue(uint32_t& delay) const {
  if (!delaybox) return false;
  int32_t v = 0;
  delaybox->GetData(&v);
  if (!delaybox->ValidData() || v < 0) return false;
  delay = uint32_t(v);
  return true;
}

void traiddialog::showkind() {
  if (!kindbox) return;
  if (set.raidflags & kRaidAutoCalc) kindbox->SetCurSel(0);
  else kindbox->SetCurSel(set.raidtype <= kRaidJbod ? entryoffset + set.raidtype : -1);
}

// Runs at the start of each run of the one shared dialog object, so it must reset what the
// previous run left. The inputs are then filled either from the caller's starting set or with the
// defaults.
void traiddialog::OnInitDialog(void*) {
  TDialog::OnInitDialog(nullptr);
  RestoreWindowPosition();
  close_devraidparams_ex(set);  // nothing of an earlier run is kept
  statustext.clear();
  if (status) status->SetText(TextArg::id(kStrAddFirst));
  if (g_startset) {
    // A copy is taken so that the caller's set stays as it was if the run is cancelled.
    SetParams(*g_startset, true);
  } else {
    set.raidtype = kRaidStripe;
    // Automatic calculation is preselected when the caller permits it; otherwise the box starts at
    // striping.
    if (calcallowed) {
      set.raidflags |= kRaidAutoCalc;
      if (kindbox) kindbox->SetCurSel(0);
    } else if (kindbox) {
      kindbox->SetCurSel(entryoffset + kRaidStripe);
    }
    EnableInputs();
    if (stripebox) stripebox->SetData(&kDefaultStripe);
    if (delaybox) delaybox->SetCurSel(0);
    if (list) list->SetRange(0);
    UpdateRaidSize(true);
  }
  showpartitions = devcfg::showpartitions ? 1 : 0;
  if (showparts) showparts->setlvalue(showpartitions);
}

// Replaces the dialog's set and brings every input in line with it. With copy the source stays
// intact; without it the source is moved from and must not be relied on afterwards.
void traiddialog::SetParams(raidparams& s, bool copy) {
  raidparams taken;
  if (copy) taken = s;  // shares the members' open state
  else taken = std::move(s);
  // The old set is closed before it is overwritten, which releases what its members hold open.
  close_devraidparams_ex(set);
  set = std::move(taken);
  // A calculation record belongs to one run. Dropping it makes checkok ask for the calculation
  // again, unless LoadSet attaches a new record.
  set.calc = nullptr;
  for (raidmember& m : set.members) m.readahead = raidreadahead{};
  if (list) list->SetRange(int32_t(set.members.size()));
  if (kindbox) {
    if (set.raidflags & kRaidAutoCalc) {
      kindbox->SetCurSel(0);
    } else {
      uint32_t delay = set.delay;
      // The kind is derived from the rotation table, not just taken from raidtype, so a table that
      // spells out a standard layout selects that layout. The delay found with it is stored for
      // the delay box below.
      const uint32_t kind = raid_gettype(set.raidtype, uint32_t(set.members.size()), true, *set.rot, delay);
      set.delay = delay;
      kindbox->SetCurSel(kind <= kRaidJbod ? entryoffset + int32_t(kind) : -1);
    }
  }
  EnableInputs();
  uint64_t stripe = 0;
  // The set counts its stripe in sectors and the box in bytes: 128 sectors of 512 bytes show as
  // 65536. A product beyond 32 bits leaves the box as it is.
  if (bytes::checked_mul(uint64_t(set.stripe), uint64_t(set.raidbps), stripe) && stripe <= UINT32_MAX) {
    const uint32_t b = uint32_t(stripe);
    if (stripebox) stripebox->SetData(&b);
  }
  if (delaybox) {
    const int32_t d = int32_t(std::min<uint32_t>(set.delay, INT32_MAX));
    delaybox->SetData(&d);
  }
  // Must follow EnableInputs, which unticks this box for the automatic entry among others; done
  // earlier, a set's read-ahead flag would be lost there.
  if (readahead) readahead->setlvalue((set.raidflags & kRaidReadAhead) ? 1 : 0);
  // False, because the kind came from the set: taking it from the box would rebuild the rotation
  // table that was just received.
  UpdateRaidSize(false);
}

void traiddialog::EnableInputs() {
  const int32_t entry = chosenentry();
  // Entry 0 is the automatic calculation and -1 means nothing is chosen; neither has a stripe size
  // or delay to enter.
  const bool any = entry > 0;
  const int32_t k = entry - entryoffset;
  // Mirrors, JBODs and difference chains have no stripes, so stripe size and read-ahead are
  // disabled for them.
  const bool stripe = any && k != kRaidMirror && k != kRaidJbod && k != kRaidDiffChain;
  // The range test depends on the numbers from the first RAID 5 kind to the custom kind being
  // consecutive; RAID 0, 1 and 4 lie before it.
  const bool delay = any && k >= kRaid5Forward && k <= kRaidCustom;
  for (TView* v : {static_cast<TView*>(stripelabel), static_cast<TView*>(stripebox)})
    if (v) v->Enable(stripe);
  if (readahead) {
    readahead->Enable(stripe);
    // Unticked as well as disabled, so that checkok and SaveSet do not pick up a read-ahead choice
    // that can no longer be seen.
    if (!stripe) readahead->setlvalue(0);
  }
  for (TView* v : {static_cast<TView*>(delaylabel), static_cast<TView*>(delaybox)})
    if (v) v->Enable(delay);
}

// Moves the delay and the kind from the boxes into the set and rebuilds the rotation table for
// them. An invalid delay returns false before anything in the set changes.
bool traiddialog::UpdateTypeAndParity() {
  uint32_t delay = 0;
  if (!delayvalue(delay)) return false;
  set.delay = delay;
  const int32_t entry = chosenentry();
  // Striping stands in as the kind while automatic calculation, or nothing at all, is chosen.
  uint32_t kind = kRaidStripe;
  if (entry == 0) {
    set.raidflags |= kRaidAutoCalc;
  } else {
    set.raidflags &= ~kRaidAutoCalc;
    if (entry > 0) kind = uint32_t(entry - entryoffset);
  }
  // The delay is stored before this call because the table is built from the set, and raid_gettype
  // then reads the finished table to settle the kind.
  raid_setrotation(kind, set);
  uint32_t d = set.delay;
  set.raidtype = uint8_t(raid_gettype(kind, uint32_t(set.members.size()), false, *set.rot, d));
  set.delay = d;
  return true;
}

// Recomputes the set's size from the inputs and shows it. Pass takekind when the kind, the delay
// or the number of members changed, so that the rotation table is rebuilt; pass false to keep a
// loaded or typed table.
void traiddialog::UpdateRaidSize(bool takekind) {
  uint32_t bytes = 0, delay = 0;
  // The stripe must be a whole number of set sectors: 512 bytes with 4096-byte sectors is not
  // valid.
  const bool valid = !set.members.empty() && stripebytes(bytes) && bytes != 0 &&
                     set.raidbps != 0 && bytes % set.raidbps == 0 && delayvalue(delay);
  if (!valid) {
    // A size of 0 marks the set as unusable; checkok will not accept OK with it.
    set.lbasize = 0;
  } else {
    set.stripe = bytes / set.raidbps;
    set.delay = delay;
    if (takekind) {
      const int32_t entry = chosenentry();
      if (entry == 0) set.raidflags |= kRaidAutoCalc;
      else set.raidflags &= ~kRaidAutoCalc;
      // Skipped for the automatic entry and for no selection, as neither names a kind to build a
      // table for.
      if (entry > 0) raid_setrotation(uint32_t(entry - entryoffset), set);
    }
    raid_updatesize(set, false);
  }
  uint64_t total = 0;
  // A size in bytes too large for 64 bits is shown as the largest value instead of a wrapped one.
  if (!bytes::checked_mul(set.lbasize, uint64_t(set.raidbps), total)) total = UINT64_MAX;
  char16_t text[kStatusMax + 1] = {};
  FmtArgs a;
  a.I(set.lbasize).I(total);
  DlgFormatStrW(text, TextArg::id(kStrTotal), &a, kStatusMax);
  statustext = text;
  if (status) status->SetText(TextArg(statustext.c_str()));
  if (toolbar) toolbar->EnableCommand(cmStriping, set.members.size() >= 3 && set.rot->rows > 0);
}

void traiddialog::refreshlist() {
  if (!list) return;
  list->SetRangeEx(int32_t(set.members.size()), true);
  list->_OnPaint();
}

// Common ending of the commands that add a member. The list's range must grow before the new row
// can take the focus, and the rotation table is rebuilt because its rows are as wide as the member
// count.
void traiddialog::memberadded(int32_t index) {
  if (list) list->SetRange(int32_t(set.members.size()));
  UpdateRaidSize(true);
  if (list && index >= 0) list->FocusItem(index, true);
}

// Adds an opened device as the last step of AddDisk and AddImages. It closes p whether or not the
// member was added, so callers must not close or use p afterwards.
bool traiddialog::add_bydevparams(devinitparams& p) {
  // The first device decides the sector size of the whole set.
  if (set.members.empty()) {
    set.raidbps = p.bps;
  } else if (set.members.size() == 1 && set.members[0].params.isnull) {
    // A single NULL member does not bind the set to a sector size: it adopts that of the first
    // real device. Outside a JBOD it takes the device's size too, so the placeholder does not stay
    // at its initial 8 sectors.
    set.raidbps = p.bps;
    raidmember& nul = set.members[0];
    nul.params.bps = set.raidbps;
    if (set.raidtype != kRaidJbod) nul.size = nul.params.lbasize = p.lbasize;
  }
  // The member is offered with its whole device: start 0 and the full sector count.
  const int32_t at = _raid_adddisk(this, set, p, 0, p.lbasize);
  close_device_initparams(p);  // the member holds its own reference
  if (at < 0) return false;
  memberadded(at);
  return true;
}

void traiddialog::AddDisk() {
  devinitparams p;
  uint8_t task = 0;
  if (!GetDeviceInitParams(this, &task, p)) return;
  if (task != 0) {  // a task instead of a device: nothing to add
    close_device_initparams(p);
    return;
  }
  // No close is needed after this, even on failure, since add_bydevparams does it.
  add_bydevparams(p);
}

void traiddialog::AddImages() {
  std::u16string buffer(size_t(kImagePathsMax) + 1, u'\0');
  if (!FileOpenDialogExecuteEx(this, buffer.data(), TListStr::text(kImageFilter), 1,
                               TextArg::id(kStrOpenTitle), fdMultiSelect, kImagePathsMax))
    return;
  // One path, or a folder followed by names, each ended by a zero, the list by an empty name.
  const char16_t* b = buffer.data();
  const char16_t* end = b + kImagePathsMax;
  // Steps past a name's terminator and never beyond the end of the buffer, so a list without its
  // final empty name still ends.
  auto next = [&](const char16_t* s) {
    while (s < end && *s) ++s;
    return s < end ? s + 1 : end;
  };
  const std::u16string head(b, size_t(std::find(b, end, u'\0') - b));
  std::vector<std::u16string> paths;
  const char16_t* name = next(b);
  // With a single path nothing follows the first text. For /a, x.img, y.img the first text is the
  // folder and the loop below yields /a/x.img and /a/y.img.
  if (name >= end || !*name) {
    if (!head.empty()) paths.push_back(head);
  } else {
    for (; name < end && *name; name = next(name))
      paths.push_back(head + u"/" + std::u16string(name, size_t(std::find(name, end, u'\0') - name)));
  }
  for (const std::u16string& path : paths) {
    const int index = devserv_adddevimage(path.c_str());
    devinitparams p;
    // An image that cannot be used is skipped, and the remaining ones are still added.
    if (!_get_device_initparams(p, -1, -1, 0, 0, index)) continue;
    add_bydevparams(p);
  }
}

void traiddialog::AddNull() {
  const int32_t at = raid_addnulldisk(set, kNullSize);
  if (at < 0) return;
  if (set.raidtype != kRaidJbod) raid_updatesize(set, false);
  memberadded(at);
}

void traiddialog::NewImage() {
  std::u16string buffer(size_t(kImagePathsMax) + 1, u'\0');
  if (!FileOpenDialogExecuteEx(this, buffer.data(), TListStr::text(kImageFilter), 1,
                               TextArg::id(kStrOpenTitle), 1, kImagePathsMax))
    return;
  const std::u16string path(buffer.c_str());
  if (path.empty()) return;
  // A new image is made as large as the last member; only when there is none, or no sector size is
  // known, does it start at 8 sectors.
  const uint64_t size = set.members.empty() || set.raidbps == 0 ? kNullSize : set.members.back().size;
  const int32_t at = raid_addimagepath(set, path.c_str(), 0, size);
  if (at < 0) return;
  // This reference points into the members vector, so it must not be used after the erase below or
  // after another member is added.
  devinitparams& p = set.members[size_t(at)].params;
  // The file is made here, empty; it is written only through the journal's apply.
  const int fd = ::open(p.path8, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
  // The descriptor only served to create the file. Without O_TRUNC an existing file keeps its
  // contents, and O_NOFOLLOW makes the open fail on a symbolic link.
  if (fd >= 0) ::close(fd);
  if (fd < 0 || devparams_resethandle(p, true) != 0) {
    // Undoes the addition: the member is closed before it is erased, and the size is recomputed
    // without it.
    close_device_initparams(p);
    set.members.erase(set.members.begin() + at);
    raid_updatesize(set, false);
    return;
  }
  memberadded(at);
}

void traiddialog::RemoveDisk() {
  if (set.members.empty()) return;
  int32_t i = current();
  // Without a focused member the last one is removed.
  if (i < 0) i = int32_t(set.members.size()) - 1;
  // Closed while it is still in the vector, as erasing follows at once and the parameters would be
  // out of reach.
  close_device_initparams(set.members[size_t(i)].params);
  set.members.erase(set.members.begin() + i);
  // Swapping with an empty vector also gives back the storage, which erase alone would keep.
  if (set.members.empty()) std::vector<raidmember>().swap(set.members);
  set.descpath.clear();
  if (list) {
    list->SetRange(int32_t(set.members.size()));
    // The focus stays at the same position or moves to the new last row: removing index 2 of three
    // members focuses index 1.
    if (!set.members.empty())
      list->FocusItem(std::min(i, int32_t(set.members.size()) - 1), true);
  }
  UpdateRaidSize(true);
}

void traiddialog::MoveMember(bool up) {
  const int32_t n = int32_t(set.members.size());
  const int32_t i = current();
  if (n < 2 || i < 0) return;
  // The neighbour to change places with; the first member cannot go up nor the last one down, so
  // nothing wraps round.
  const int32_t j = up ? i - 1 : i + 1;
  if (j < 0 || j >= n) return;
  raidmember& a = set.members[size_t(i)];
  raidmember& b = set.members[size_t(j)];
  // The member flags stay at their place.
  std::swap(a.start, b.start);
  std::swap(a.size, b.size);
  std::swap(a.params, b.params);
  // The description path is emptied on every change to the members, as the set no longer matches
  // the file it was read from.
  set.descpath.clear();
  if (list) {
    list->RedrawItem(i);
    list->RedrawItem(j);
    // The focus follows the moved member, so repeating the command carries it further.
    list->FocusItem(j, true);
  }
}

// Changes the focused member's start and size. An open member with a known geometry gets the
// sector range dialog; any other is asked only for a size, entered in bytes. The answer is applied
// through raid_setsegment, to this member or to all.
void traiddialog::EditSegment() {
  const int32_t i = current();
  if (set.members.empty() || set.raidtype == kRaidDiffChain || i < 0) return;
  raidmember& m = set.members[size_t(i)];
  // The dialogs work with signed numbers, so larger values are cut to INT64_MAX. The size is
  // turned into member sectors, the unit in which start is already counted.
  int64_t start = int64_t(std::min<uint64_t>(m.start, INT64_MAX));
  int64_t d = int64_t(std::min<uint64_t>(lba_raid_to_dev(set, m.params, m.size), INT64_MAX));
  uint32_t all = 0;
  if (m.params.openstate && m.params.heads != 0 && m.params.sectors != 0) {
    // The member opened once more, sharing its file, for the "Select sectors" dialog.
    devhandle temp(open_device(&m.params, nullptr));
    const bool ok = SelectSecRangeEx(this, temp.get(), start, d, nullptr, nullptr, 0,
                                     kStrApplyAll, &all, temp ? g_partcallback : nullptr);
    // The extra handle is released before the result is examined, so the cancelled path does not
    // keep it either.
    temp.reset();
    if (!ok || start < 0 || d < 0) return;
  } else {
    uint64_t size = 0;
    // A size that has no signed 64-bit byte count ends the command without a question.
    if (!bytes::checked_mul(m.size, uint64_t(set.raidbps), size) || size > uint64_t(INT64_MAX)) return;
    int64_t v = int64_t(size);
    if (!request_toffset(this, kStrDiskSize, kStrDiskSizeLabel, kStrApplyAll, set.raidbps, 1, v,
                         &all) ||
        v < 0)
      return;
    // A member that is not open has no device to start within, so its segment begins at 0.
    start = 0;
    d = v / int64_t(set.raidbps ? set.raidbps : 512);
  }
  const uint64_t s = lba_dev_to_raid(set.members[size_t(i)].params, set, uint64_t(d));
  raid_setsegment(set, i, all != 0, uint64_t(start), s);
  if (list) {
    // In a JBOD the position column of the later members depends on this size, so one row is not
    // enough to redraw.
    if (all || set.raidtype == kRaidJbod) list->_OnPaint();
    else list->RedrawItem(i);
  }
  // The member count and kind are unchanged, so the rotation table is kept.
  UpdateRaidSize(false);
}

void traiddialog::clearInfo() {
  // The list is told that it has no rows before the members behind them are released.
  if (list) list->SetRange(0);
  for (raidmember& m : set.members) close_device_initparams(m.params);
  std::vector<raidmember>().swap(set.members);
  set.descpath.clear();
  UpdateRaidSize(true);
}

void traiddialog::LoadSet() {
  // The current set is discarded before the file is chosen, so cancelling or a failed load leaves
  // the dialog empty.
  clearInfo();
  raidparams loaded;
  raid_initparams(loaded);
  if (!raid_dlgloadinfo(this, loaded)) return;
  loaded.raidflags &= ~kRaidScanLog;
  // The loaded set is moved, not copied, so its members now belong to the dialog.
  SetParams(loaded, false);
  if ((set.raidflags & kRaidAutoCalc) && (set.raidflags & kRaidCalcScan) && !set.descpath.empty()) {
    // The description is followed by a calculation's scan: the caller starts it from the file.
    set.calc = dev_newcalcparams();
    // EndModal runs checkok, which finds the record just attached and therefore does not open the
    // calculation dialog.
    if (set.calc) EndModal(cmOK);
  }
}

void traiddialog::SaveSet() {
  // The tick is carried into the set only here and in checkok, so it has to be fetched before the
  // set is stored.
  if (readahead && (readahead->getlvalue() & 1)) set.raidflags |= kRaidReadAhead;
  else set.raidflags &= ~kRaidReadAhead;
  raid_dlgstoreinfo(this, set);
}

void traiddialog::rot_dialog() {
  const size_t n = set.members.size();
  // raid_rotfromtext needs at least three members, and an empty table has nothing to edit.
  if (set.rot->rows == 0 || n < 3) return;
  TDialog d(TRect{0, 0, 72, 20}, TextArg::id(kStrStripingTitle), 0);
  TInputInt* field = d.NewFormatInputEx(TRect{1, 1, 71, 16}, kTextPartSize, kRotTextMax,
                                        TInputFormat::text(), TInputInt::kMultiLine);
  d.NewButton(TRect{32, 17, 44, 18}, TextArg::id(kStrOk), cmOK, TButtonCtrl::kDefault);
  d.NewButton(TRect{45, 17, 57, 18}, TextArg::id(kStrCancel), cmCancel, 0);
  d.NewButton(TRect{58, 17, 70, 18}, TextArg::id(kStrHelp), cmDialogHelp, 0);
  d.helpcontext = kHelpContext;
  d.AddGrowingRect(TRect{1, 1, 71, 16}, 32);
  d.MakeResizable();
  if (!field) return;
  std::u16string text = raid_rottotext(set, kRotTextMax);
  // The text is padded with zeros to the field's full capacity, because the dialog writes the
  // edited text back into this same buffer.
  text.resize(size_t(kRotTextMax) + 1, u'\0');
  char16_t* buffer = text.data();
  if (raiddialogrunner(this, &d, &buffer) != cmOK) return;
  // Building the string from c_str cuts off the zero padding behind the edited text.
  if (!raid_rotfromtext(set, std::u16string(text.c_str()))) return;
  // The typed table may have turned out to be a standard layout, so the box is set to the kind
  // that was recognised.
  if (kindbox) kindbox->SetCurSel(set.raidtype <= kRaidJbod ? entryoffset + set.raidtype : -1);
  EnableInputs();
  // False, so that raid_setrotation is not run over the table just entered.
  UpdateRaidSize(false);
}

// Decides whether OK may close the dialog, and completes the set on the way. Kind and delay are
// settled first because the later tests depend on raidtype; the settings are stored only after
// every test has passed.
bool traiddialog::checkok() {
  const size_t n = set.members.size();
  if (n == 0) return info(this, kStrMoreDisks), false;
  if (!UpdateTypeAndParity()) return info(this, kStrInvalid), false;
  // Only a JBOD may consist of NULL members alone.
  if (set.raidtype != kRaidJbod && realmembers(set) == 0) return info(this, kStrMoreDisks), false;
  bool checked = false;
  if (chosenentry() == 0) {
    // A record attached by LoadSet is accepted as it is; otherwise the calculation dialog has to
    // supply the answer.
    if (!set.calc) {
      if (!calcallowed) return info(this, kStrInvalid), false;
      if (realmembers(set) < 2) return info(this, kStrMoreDisks), false;
      if (!g_calcdialog || !g_calcdialog(this, set)) {
        // A calculation that was refused or cancelled must not leave a record, or the next OK
        // would skip this step.
        set.calc = nullptr;
        return false;
      }
    }
    checked = true;
  } else if (set.raidtype == kRaidJbod && n == 1 && set.members[0].params.lbasize != 0 &&
             set.lbasize != 0) {
    // A JBOD of one member is accepted without the member count and stripe tests below; it gets a
    // stripe of one sector.
    set.stripe = 1;
    checked = true;
  }
  if (!checked) {
    const uint32_t kind = set.raidtype;
    // Two members are the general minimum, three for RAID 4 and RAID 5.
    if (n < 2 || (issingleparity(kind) && n < 3)) return info(this, kStrMoreDisks), false;
    uint32_t bytes = 0;
    const bool multiple = kind == kRaidStripe || issingleparity(kind) || kind == kRaidCustom;
    if (!stripebytes(bytes) || bytes == 0 || set.raidbps == 0 ||
        (multiple && bytes % set.raidbps != 0))
      return info(this, kStrBadStripe), false;
    // Stripes and mirrors over more than two members are allowed, but only after a confirmation;
    // any answer but OK returns to the dialog.
    if ((kind == kRaidStripe || kind == kRaidMirror) && n > 2 &&
        _MessageBox(this, TextArg::id(kStrMoreThanTwo), TMsgArg(), kQuestionFlags) != cmOK)
      return false;
    // From bytes to set sectors: 65536 bytes with 512-byte sectors make a stripe of 128.
    set.stripe = bytes / set.raidbps;
  }
  // The last size update found the inputs unusable or the set empty, so the dialog stays open.
  if (set.lbasize == 0) return false;
  showpartitions = showparts && (showparts->getlvalue() & 1) ? 1 : 0;
  // Remembered in the configuration, from which OnInitDialog fills the box in the next run.
  devcfg::showpartitions = showpartitions;
  if (readahead && (readahead->getlvalue() & 1)) set.raidflags |= kRaidReadAhead;
  else set.raidflags &= ~kRaidReadAhead;
  return true;
}

void traiddialog::EndModal(int32_t result) {
  // Only OK is checked; any other result closes the dialog whatever state the set is in.
  if (result == cmOK && !checkok()) return;
  TDialog::EndModal(result);
}

void traiddialog::HandleEvent(TQueueEvent& event) {
  // The base class goes first, and an event it has turned into something other than a command is
  // left alone.
  TDialog::HandleEvent(event);
  if (event.kind != evCommand) return;
  // Only the box events carry a view here: a posted cmSegment carries a row number. The pointer is
  // therefore compared and never dereferenced.
  auto* from = reinterpret_cast<TView*>(event.info);
  switch (event.id) {
    case cmAddDisk: AddDisk(); break;
    case cmAddImages: AddImages(); break;
    case cmAddNull: AddNull(); break;
    case cmNewImage: NewImage(); break;
    case cmRemoveDisk: RemoveDisk(); break;
    case cmMoveUp: MoveMember(true); break;
    case cmMoveDown: MoveMember(false); break;
    case cmSegment: EditSegment(); break;
    case cmLoadSet: LoadSet(); break;
    case cmSaveSet: SaveSet(); break;
    case cmStriping: rot_dialog(); break;
    case cmMenu:
      if (list) list->showmenu(-1, -1);
      break;
    case cmComboChosen:
    case cmTextChanged:
      // Changes in other controls are not consumed, so the event stays available to others.
      if (!from || (from != kindbox && from != stripebox && from != delaybox)) return;
      EnableInputs();
      UpdateTypeAndParity();
      // A new kind or delay needs a new rotation table; a new stripe size only changes the
      // resulting size.
      UpdateRaidSize(from == kindbox || from == delaybox);
      if (list) list->_OnPaint();
      break;
    default:
      return;
  }
  // Reached only by commands handled above; unknown ones return earlier and stay uncleared.
  ClearEvent(event);
}

// ---- Entry points ----

bool raiddlg_construct(TUIObjectCtrl* owner, raidparams& r, uint8_t request,
                       int32_t& showpartitions) {
  // The dialog is created on first use and kept for later runs, which is why OnInitDialog has to
  // reset it.
  if (!g_instance) g_instance = std::make_unique<traiddialog>();
  traiddialog* d = g_instance.get();
  // Tested before anything is changed, so a nested call cannot disturb the run in progress.
  if (d->GetModalStateFlag()) return false;  // one run at a time
  // Bit 0x80 of the request permits the automatic calculation.
  d->calcallowed = (request & 0x80) ? 1 : 0;
  // An empty set counts as a starting set only when it asks for the automatic calculation;
  // otherwise the dialog begins with its defaults.
  const bool start = !r.members.empty() || (r.raidflags & kRaidAutoCalc);
  g_startset = start ? &r : nullptr;
  const int32_t result = raiddialogrunner(owner, d, nullptr);
  // The pointer refers to the caller's set, so it is cleared as soon as the run ends.
  g_startset = nullptr;
  if (result != cmOK) {
    // The members are closed at once on cancel, not at the next run; r has not been touched.
    close_devraidparams_ex(d->set);
    return false;
  }
  r = std::move(d->set);  // handed over whole: members, table and calculation record
  // After the move the dialog's set is initialised again, so that closing it in the next run or in
  // the destructor does not act on members that now belong to r.
  raid_initparams(d->set);
  showpartitions = d->showpartitions;
  return true;
}

// Destroys the shared dialog, whose destructor closes any members left in its set; the next
// raiddlg_construct creates a new one.
void UNIT_RaidDlg_Clear() { g_instance.reset(); }

// Nil before the first construction and after UNIT_RaidDlg_Clear; the dialog remains owned here.
traiddialog* raiddlg_instance() { return g_instance.get(); }

void raiddlg_setpartcallback(TPartRangeCallback callback) { g_partcallback = callback; }

void raiddlg_setcalcdialog(TRaidCalcDialog dialog) { g_calcdialog = dialog; }

}  // namespace vorn
