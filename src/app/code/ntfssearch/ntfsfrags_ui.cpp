// The "MFT Fragments" dialog, its list and filter, and the dumps of the listed fragments (as a
// virtual RAID set, or as a $DATA attribute that maps them).
#include "ntfssearch/ntfsfrags_ui.h"

#include <algorithm>
#include <memory>
#include <string>

#include "devices/devdump.h"
#include "devices/devdump_ui.h"
#include "devices/devraid.h"
#include "devices/device.h"
#include "foundation/argblock.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/windos32.h"
#include "ntfs/ntfsvol.h"
#include "ntfs/tntvolman.h"
#include "ntfssearch/ntfsscan.h"
#include "ntfs/ntfsmkreq.h"
#include "ntfssearch/ntfssearch_ui.h"
#include "ntfssearch/ntfsvmft.h"
#include "uwforms/cmenus.h"
#include "uwforms/inputs.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_menu.h"
#include "uwforms/twindows_queue.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_images.h"

namespace vorn {

// Held in a variable so that another runner can stand in for ExecuteDialog. ntfs_execmftrunsdialog
// passes it the kept dialog and a mftrunsdlgctx record, and treats a result of 1 as success and
// every other result as false.
TMftRunsRunner mftrunsdlgrunner = ExecuteDialog;

namespace {

constexpr int32_t kWidth = 98, kHeight = 23;
constexpr uint16_t kStrColumns = 2460, kStrMenu = 2444, kStrDefault = 2445, kStrFilter = 2436,
                   kStrOk = 1304, kStrClose = 1298, kStrFileLine = 1934, kStrStrange = 2446,
                   kStrDefaultChoice = 2400, kStrUnmarkDup = 2401, kStrUnmarkInter = 2402,
                   kStrUnmarkBase = 2403, kStrMarkAll = 2404, kStrUnmarkAll = 2405,
                   kStrHide = 2406, kStrShow = 2407, kStrFilterMenu = 2408,
                   kStrSortFile = 2409, kStrSortLength = 2410, kStrSortPos = 2411,
                   kStrSortVolPos = 2412, kStrSortQuality = 2413, kStrLoad = 2415,
                   kStrSave = 2416, kStrMinLength = 2450, kStrMaxLength = 3316,
                   kStrMinSector = 2451, kStrMaxSector = 2452, kStrLowNumber = 2453,
                   kStrHighNumber = 2454, kStrClusterSize = 2455, kStrCouldNotWrite = 1652;
// Texts without a number of their own.
constexpr const char16_t kTextTitle[] = u"MFT Fragments";
// The tilde holds the place of a space: OnInitDialog replaces the tildes in the finished header
// line before it is shown.
constexpr const char16_t kTextVolume[] = u"Volume:~";
constexpr const char16_t kTextMore[] = u"More...";
constexpr const char16_t kTextCreateData[] = u"Create $DATA attribute...";
constexpr const char16_t kTextDumpByPos[] = u"Dump MFT fragments (by position)...";
constexpr const char16_t kTextDumpByNum[] = u"Dump MFT fragments (by numbers)...";
constexpr const char16_t kTextDumpPseudo[] = u"Dump pseudo MFT fragments...";
constexpr const char16_t kTextDumpTitle[] = u"Dump MFT to a Virtual RAID";
constexpr const char16_t kTextNotDumped[] = u"Could not dump data.";
constexpr const char16_t kTextAttrTitle[] = u"Create MFT $DATA attribute";
constexpr const char16_t kTextAttrName[] = u"dataattr.dat";
constexpr const char16_t kTextInvalidOffset[] = u"Invalid offset. MFT run %l+%l skipped.";
constexpr const char16_t kTextConfirmAlways[] = u"Confirm always";
constexpr const char16_t kTextIntersection[] = u"MFT Run Intersection %l+%l will be fixed.";
constexpr const char16_t kTextGap[] = u"MFT run gap %l+%l. Run list is truncated at %l.";
constexpr uint32_t kListStyle = lvfGrid | lvfCheckBoxes | lvfGridLines;
constexpr uint32_t kFlagsPath = 0x3002, kFlagsError = 0x3000, kFlagsInfo = 4;
constexpr uint32_t kFlagsYesNo = kMsgYes | kMsgNo | 3;
constexpr uint32_t kDisableAll = 0x80000000u;
constexpr uint32_t kFilterBit = 0x100;
constexpr int32_t kNameMax = 254;

// The category boxes in their order and the bits they stand for.
constexpr uint16_t kBoxCaptions[6] = {2430, 2431, 2432, 2433, 2434, 2435};
// Parallel to kBoxCaptions. setboxes and HandleEvent use one index for box, caption and bit, so a
// change of order must be made in both arrays.
constexpr uint32_t kBoxBits[6] = {kMftClsConfirmed, kMftClsRelated, kMftClsNoStarts,
                                  kMftClsUnconfirmed, kMftClsRest, kMftClsMismatch};

// The logical columns: caption (item of list 2460, or a fixed text), width sample, right
// aligned, sort key (-2 none), shown only with "master=".
struct colspec {
  int32_t item;
  const char16_t* text;
  const char16_t* sample;
  bool right;
  int32_t key;
  bool expert;
};
// The position in this table is the logical column number that mftrun_celltext switches on, so a
// new row in the middle means renumbering its cases. Rows marked expert are left out without
// "master=", which makes screen columns differ from logical ones. Several columns share
// kSortByOfs, because they are all ordered by the run's position.
constexpr colspec kCols[kMftColumns] = {
    {-1, u"#", u"-123456-", false, kSortByIndex, true},
    {0, nullptr, u"88888888-88888888", false, 0, false},
    {1, nullptr, u" 88888888 ", false, kSortByLen, false},
    {2, nullptr, u" 888 888 888 888 ", true, kSortByOfs, false},
    {-1, u"Run End", u" 888 888 888 888 ", true, kSortByOfs, true},
    {-1, u"MFT#0", u" 888 888 888 888 ", true, kSortByOfs, true},
    {-1, u"MFT Clus", u" 888 888 888 888 ", true, kSortByOfs, true},
    {3, nullptr, u"WClusterW ", true, -2, false},
    {4, nullptr, u" 888888 ", true, -2, false},
    {5, nullptr, u" 888888 ", true, -2, false},
    {6, nullptr, u" 888888 ", true, -2, false},
    {7, nullptr, u" 888 888 888 888 ", true, kSortByStart, false},
    {8, nullptr, u" (888888) ", false, kSortBySupport, false},
    {9, nullptr, u" 88 888 888 888 (8888) ", false, -2, false},
};

// One dialog object serves all calls and is created on first use. State from an earlier run
// therefore survives in it, and OnInitDialog has to set again whatever must start fresh.
std::unique_ptr<TMftsecrunsDialog> kept;

// Division rounded down instead of towards zero, so that the remainder a - q * b is never negative
// for a positive b. For a = -100 and b = 512, C++ gives 0; this returns -1, which leaves a
// remainder of 412. b must not be zero.
int64_t floordiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647, so an oversized count still shows as
// a large positive number.
int32_t i32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The limit of 159 leaves the last of the 160 zeroed units as the terminator.
std::u16string fmtlit(const char16_t* f, const FmtArgs& a) {
  char16_t buf[160] = {};
  FormatStrW(buf, f, &a, 159);
  return buf;
}

std::u16string num(int64_t v) {
  FmtArgs a;
  a.l(i32(v));
  return fmtlit(u"%l", a);
}

// Falls back to 512 for a missing device or a device that reports zero, so the sector divisions in
// this dialog never divide by zero.
uint32_t sectorsizeof(const device* dev) { return dev && dev->sectorsize ? dev->sectorsize : 512; }

// Runs a recomputation with the search's mode flag 0x1 cleared.
template <class F>
void withmode1clear(ntfs_scan_info* s, F&& f) {
  // A null search is allowed: f still runs and nothing is saved or restored. The old value is kept
  // whole and not just the one bit, so the search continues afterwards with exactly the mode it
  // had.
  const uint8_t m = s ? s->mode1 : 0;
  if (s) s->mode1 = 0;
  f();
  if (s) s->mode1 = m;
}

// A failed dump leaves no description behind that would open as a whole set.
void abandondump(createdumpraid_ctx& ctx) {
  // A negative handle means that no file is open. Setting it to -1 after closing keeps a later
  // look at the context from closing the same handle twice.
  if (ctx.file >= 0) {
    CloseHandle(ctx.file);
    ctx.file = -1;
  }
  raid_doneparams(ctx.rnull);
  raid_doneparams(ctx.rdev);
}

}  // namespace

// ---- Row texts ----

std::u16string mftrun_sectortext(int64_t bytes, uint32_t sectorsize, bool end) {
  // Turns a byte offset into a sector number, with "::" and the odd bytes when it isn't aligned.
  // With 512-byte sectors, 1536 gives 3, and 1540 gives 3::4. With end set, an aligned offset is
  // taken as the first byte after the run, so 1536 gives 2, the last sector inside it. An
  // unaligned end already lies within sector q, so nothing is subtracted there.
  const int64_t S = sectorsize ? sectorsize : 512;
  const int64_t q = floordiv(bytes, S), r = bytes - q * S;
  FmtArgs a;
  if (r == 0) {
    a.I(end ? q - 1 : q);
    return fmtlit(u"%~I", a);
  }
  a.I(q).l(uint32_t(r));
  return fmtlit(u"%~I::%u", a);
}

// An entry of zero or more is an index into list.runs; a negative one stands for list.rest, with
// -1 for rest[0] and -3 for rest[2]. Both kinds are first brought into the same local variables,
// so the column code below needn't tell them apart. A missing list, an unknown column or an index
// past the end gives an empty text.
std::u16string mftrun_celltext(const mftrunstext& t, int32_t entry, int32_t column) {
  if (!t.list || column < 0 || column >= kMftColumns) return u"";
  const mftsecruns& l = *t.list;
  int64_t P, G = 0;
  int32_t F = -1, L;
  uint32_t FILE, CLUS = 0, INDX = 0;
  int32_t coffs = 0;
  const altvaluesarr* T = nullptr;
  int64_t IC = 0;
  if (entry >= 0) {
    if (entry >= l.count()) return u"";
    const mftsecfrag& f = l.runs[size_t(entry)];
    P = f.ofs;
    F = f.file;
    L = f.len;
    G = f.badcount;
    FILE = f.FILE;
    CLUS = f.CLUS;
    INDX = f.INDX;
    coffs = f.coffs;
    T = f.startsp();
    IC = int64_t(f.indxclus.size());
  } else {
    // Widened before the sign change, because negating INT32_MIN, which the viewer uses for "no
    // such row", would overflow in 32 bits.
    const int64_t m = -int64_t(entry) - 1;
    if (m >= l.restcount()) return u"";
    const mftshortrun& r = l.rest[size_t(m)];
    // A short run has no file number and no table of starts. F stays -1 and T stays null, which
    // the columns below show as "?" or as empty text, and its cluster and index sizes show as 0.
    P = r.pos;
    L = i32(r.records);
    FILE = r.recsize;
  }
  const uint32_t S = t.sectorsize ? t.sectorsize : 512;
  const bool table = T && T->count() > 0;
  const bool nostarts = !t.state || t.state->mode4;
  switch (column) {
    case 0:
      return num(entry);
    case 1: {
      if (F == -1) return u"?";
      FmtArgs a;
      // The range is inclusive: 8 records from number 16 read 16-23. The sum is made in 64 bits
      // and clamped, so large numbers from a damaged disk can't wrap.
      a.l(F).l(i32(int64_t(F) + L - 1));
      return fmtlit(u"%l-%l", a);
    }
    case 2: {
      // Bad records are appended as a negative count: a run of 8 with 2 bad ones reads "8 (-2)".
      if (G == 0) return num(L);
      FmtArgs a;
      a.l(L).l(i32(G));
      return fmtlit(u"%l (-%l)", a);
    }
    case 3:
      return mftrun_sectortext(P, S, false);
    case 4:
      // The first byte after the run, shown as its last sector. A run at byte 1048576 with 8
      // records of 1024 bytes ends at 1056768, which is sector 2064, so 2063 is shown. Saturating
      // arithmetic keeps extreme values from wrapping to a believable position.
      return mftrun_sectortext(sat_add64(P, sat_mul64(L, FILE)), S, true);
    case 5:
      if (F == -1) return u"";
      // Where record 0 would lie if the file ran unbroken back from this run. Record 16 at byte
      // 1048576 with 1024-byte records puts it at 1032192, sector 2016. Runs that show the same
      // value here fit one contiguous piece.
      return mftrun_sectortext(sat_add64(P, -sat_mul64(F, FILE)), S, false);
    case 6: {
      // The position relative to the volume start, in clusters, with the odd bytes after "::". A
      // distance of 10240 with 4096-byte clusters gives 2::2048. The dash covers an unknown start,
      // a zero cluster size, which would divide by zero, and a run that lies before the volume.
      if (!t.vol || t.vol->start == -1 || t.vol->CLUS == 0 || t.vol->start > P) return u"-";
      const int64_t D = P - t.vol->start, C = t.vol->CLUS;
      const int64_t c = D / C, r = D - c * C;
      FmtArgs a;
      a.I(c);
      if (r == 0) return fmtlit(u"%~I", a);
      a.l(uint32_t(r));
      return fmtlit(u"%~I::%u", a);
    }
    case 7:
      return num(CLUS);
    case 8:
      return num(FILE);
    case 9:
      return num(INDX);
    case 10:
      return coffs == -1 ? u"?" : num(coffs);
    case 11: {
      // Without a table of start candidates, the number of index clusters is still shown behind a
      // question mark. The cell stays empty when there is no search state or its mode4 is set.
      if (!table) {
        if (nostarts) return u"";
        FmtArgs a;
        a.s(u"?").l(i32(IC));
        return fmtlit(u"%s (%l)", a);
      }
      return mftrun_sectortext(T->entries[0].value, S, false);
    }
    case 12: {
      if (!table) return u"";
      FmtArgs a;
      a.l(T->entries[0].freq);
      return fmtlit(u"(%l)", a);
    }
    // Lists start candidates other than the leading one, which columns 11 and 12 show. The known
    // volume start goes first if it is among them. Without master one alternative is enough; with
    // master they are collected, separated by semicolons, until the room runs out.
    case 13: {
      if (!table) return u"";
      std::u16string out;
      auto item = [&](int64_t value, int32_t count) {
        const int64_t q = floordiv(value, S), r = value - q * S;
        FmtArgs a;
        a.I(q);
        if (r == 0) {
          a.l(count);
          out += fmtlit(u"%~I (%l)", a);
        } else {
          a.l(uint32_t(r)).l(count);
          out += fmtlit(u"%~I::%lu (%l)", a);
        }
        if (t.master) out += u"; ";
      };
      constexpr size_t kRoom = 255;
      int32_t skip = -1;
      bool ended = false;
      if (t.vol && t.vol->start != -1 && T->entries[0].value != t.vol->start) {
        int32_t at = -1;
        // GetValueFreq also hands back the index of the value in at. It becomes skip, so that the
        // loop below doesn't list the volume start a second time.
        const int32_t freq = GetValueFreq(T, at, t.vol->start);
        if (freq > 0) {
          item(t.vol->start, freq);
          skip = at;
          ended = !t.master;
        }
      }
      for (int32_t i = 1; !ended && i < T->count(); i++) {
        if (i == skip) continue;
        // The listing ends at the first entry that isn't a possible value; later entries are not
        // looked at.
        if (!ArrIndxIsPossValue(T, i)) break;
        // Stops while there is still some space in the cell. Setting ended also suppresses the
        // closing "?" item, which would otherwise be added to an already full text.
        if (t.master && out.size() + 10 > kRoom) {
          ended = true;
          break;
        }
        item(T->entries[size_t(i)].value, T->entries[size_t(i)].freq);
        if (!t.master) ended = true;
      }
      // Index clusters that the leading start doesn't account for: with 10 clusters and a
      // frequency of 7 this adds "? (3)". Without master it appears only when no alternative was
      // found, since one found alternative sets ended.
      if (!ended && IC > T->entries[0].freq) {
        FmtArgs a;
        a.s(u"?").l(i32(IC - T->entries[0].freq));
        out += fmtlit(u"%s (%l)", a);
      }
      return out;
    }
    default:
      return u"";
  }
}

// ---- The list ----

TMftsecrunsViewer::TMftsecrunsViewer(TUIObjectCtrl* owner, const TRect& rect)
    : TListViewer(owner, rect, 0, kListStyle) {}

// The viewer owns the last popup menu. It outlives its display, because OnContextMenu passes
// mpKeepMenu, so it is destroyed here or when the next one is built.
TMftsecrunsViewer::~TMftsecrunsViewer() { AfxDestroyMenu(popup); }

// Counts the visible columns until the wanted one is reached. Without master the logical columns
// 0, 4, 5 and 6 are hidden, so screen column 0 is logical 1 and screen column 3 is logical 7.
// Returns -1 past the last one.
int32_t TMftsecrunsViewer::screentological(int32_t column) const {
  int32_t shown = -1;
  for (int32_t i = 0; i < kMftColumns; i++) {
    if (kCols[i].expert && !master) continue;
    if (++shown == column) return i;
  }
  return -1;
}

int32_t TMftsecrunsViewer::colScreenToSort(int32_t column) const {
  const int32_t c = screentological(column);
  return c < 0 ? -2 : kCols[c].key;
}

// Returns the first visible column with the key. For kSortByOfs that is the plain position column,
// even when the expert columns with the same key are shown. A key whose columns are all hidden
// gives -1.
int32_t TMftsecrunsViewer::colSortToScreen(int32_t key) const {
  int32_t shown = -1;
  for (int32_t i = 0; i < kMftColumns; i++) {
    if (kCols[i].expert && !master) continue;
    ++shown;
    if (kCols[i].key == key) return shown;
  }
  return -1;
}

// The heading follows list->view.sortcol, which is the one place where the sort key is kept. Code
// that changes the key has to come through here afterwards, as _UpdateRuns does at its end.
void TMftsecrunsViewer::setSortCol() {
  if (!list) return;
  const int32_t key = list->view.sortcol;
  SetSortColumn(colSortToScreen(key), !(key == kSortByLen || key == kSortBySupport));
}

void TMftsecrunsViewer::OnCreateParentCtrl() {
  TListViewer::OnCreateParentCtrl();
  if (!imagelists[kSlotState]) BindImageList(CreateStateImageList(nullptr), kSlotState);
  int32_t shown = 0;
  for (int32_t i = 0; i < kMftColumns; i++) {
    if (kCols[i].expert && !master) continue;
    std::u16string title = kCols[i].item >= 0
                               ? DlgListItem(TListStr::id(kStrColumns), kCols[i].item)
                               : std::u16string(kCols[i].text);
    std::replace(title.begin(), title.end(), u'~', u' ');
    LVColumn c;
    c.fmt = kCols[i].right ? 1 : 0;
    // The id is the screen position and not the logical number; screentological translates it back
    // under the same master setting.
    c.id = shown;
    c.caption = title.c_str();
    // The wider of the sample and the caption with a margin: a sample of 70 and a caption of 60
    // give 76.
    c.width = std::max(GetStringWidth(kCols[i].sample), GetStringWidth(title.c_str()) + 16);
    if (shown == 0) c.width += 2 * RowHeight();  // the check image
    InsertColumn(c);
    shown++;
  }
  // Stored widths are applied after all columns exist, and for the number actually shown.
  RestoreColumnWidths(shown);
  setSortCol();
}

// The result borrows the viewer's list, volume and state instead of copying them, so it is meant
// for immediate use. The volume pointer is null without hasvol, whatever the volume member still
// holds.
mftrunstext TMftsecrunsViewer::textctx() const {
  mftrunstext t;
  t.list = list;
  t.vol = hasvol ? &volume : nullptr;
  t.state = state;
  t.sectorsize = sectorsize;
  t.master = master != 0;
  return t;
}

// INT32_MIN marks a row outside the list. -1 can't serve for that, because it is the valid entry
// of the first short run.
int32_t TMftsecrunsViewer::entry(int32_t row) const {
  return row >= 0 && row < int32_t(sortidx.size()) ? sortidx[size_t(row)] : INT32_MIN;
}

int32_t TMftsecrunsViewer::GetSZText(int32_t row, int32_t column, char16_t* buffer,
                                     int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  const int32_t e = entry(row);
  const int32_t c = screentological(column);
  if (e == INT32_MIN || c < 0) return 0;
  const std::u16string t = mftrun_celltext(textctx(), e, c);
  return CStrLCopy(buffer, t.c_str(), length - 1);
}

// A fragment carries its own mark and mismatch flags. A short run has no flag to store a mark in:
// it always counts as mismatched, and its mark is derived from whether its record size equals the
// volume's, or is given when no volume is known.
void TMftsecrunsViewer::ItemState(int32_t row, bool& marked, bool& mismatched) const {
  marked = mismatched = false;
  const int32_t e = entry(row);
  if (e == INT32_MIN || !list) return;
  if (e >= 0) {
    if (e >= list->count()) return;
    marked = list->runs[size_t(e)].selected != 0;
    mismatched = list->runs[size_t(e)].mismatch != 0;
    return;
  }
  const int64_t m = -int64_t(e) - 1;
  mismatched = true;
  marked = m < list->restcount() && (!hasvol || list->rest[size_t(m)].recsize == volume.FILE);
}

int32_t TMftsecrunsViewer::GetItemStateIndex(int32_t row) {
  bool marked, mismatched;
  ItemState(row, marked, mismatched);
  // The mark takes precedence, so a marked row shows image 2 even if it is mismatched.
  if (marked) return 2;
  return mismatched ? 4 : 1;
}

void TMftsecrunsViewer::OnCheckItem(int32_t row, int32_t request) {
  if (auto* d = dynamic_cast<TMftsecrunsDialog*>(parent)) d->CheckMftRun(row, request);
}

void TMftsecrunsViewer::OnColumnClick(int32_t column) {
  if (!list) return;
  const int32_t key = colScreenToSort(column);
  // Keys below -1 mean that the column can't be sorted by, or that there is no such column; the
  // current order then stays.
  if (key < -1) return;
  list->view.sortcol = key;
  _UpdateRuns(false, false, true);
}

// Brings the screen in line with the list. recompute selects the entries anew, and reset
// additionally drops the hiding of unmarked rows; resort merely reorders the rows already listed.
// With all three false the entries stay and only the range, status line, heading and picture are
// refreshed. resort has no effect together with recompute.
void TMftsecrunsViewer::_UpdateRuns(bool recompute, bool reset, bool resort) {
  // The control is emptied first so that it has no rows to ask for while sortidx is being rebuilt.
  // The true count is set once that is done.
  SetRange(0);
  if (!list) return;
  withmode1clear(state, [&] {
    if (list->count() == 0 && list->restcount() == 0) return;
    const volparams* p = hasvol ? &volume : nullptr;
    if (recompute) {
      if (reset) hideunmarked = 0;
      update_volume_sortruns_ex(state, &sortidx, &stats, list, nullptr, hideunmarked != 0, reset,
                                true, p, list->view);
    } else if (resort && list->count() > 0) {
      // The mask records which fragments are listed now, so that sorting can't bring back rows
      // that a filter had removed. Entry 10 sets bit 2 of byte 1. It must be filled before sortidx
      // is cleared, since sortidx is its source; negative entries have no bit in it.
      std::vector<uint8_t> mask = allocmftrunsbitmask(*list);
      clearmftrunsbitmask(mask, *list);
      for (int32_t e : sortidx)
        if (e >= 0 && e < list->count()) mask[size_t(e) / 8] |= uint8_t(1u << (e % 8));
      sortidx.clear();
      update_volume_sortruns(state, &sortidx, &stats, list, &mask, false, p, list->view);
    }
  });
  SetRange(int32_t(sortidx.size()));
  if (auto* d = dynamic_cast<TMftsecrunsDialog*>(parent)) d->on_volume_updated();
  setSortCol();
  _OnPaint();
}

// Builds the rows for a list that has just been given or loaded. The list must be set, and the
// caller has to call SetRange afterwards, because the control isn't told here. Without a volume
// the marks are always chosen anew, whatever select says.
void TMftsecrunsViewer::listafresh(bool select) {
  sortidx = allocmftsortruns(*list);
  sortidx.clear();
  const volparams* p = hasvol ? &volume : nullptr;
  withmode1clear(state, [&] {
    if (select || !p) {
      // Listed and marked: what the categories and the filter accept.
      hideunmarked = 0;
      update_volume_sortruns_ex(state, &sortidx, &stats, list, nullptr, false, true, true, p,
                                list->view);
    } else {
      // The marked fragments as they are.
      hideunmarked = 1;
      update_volume_sortruns(state, &sortidx, &stats, list, nullptr, true, p, list->view);
    }
  });
}

// Works on the listed rows, so fragments hidden by the filter keep their marks. Unmarking is
// unconditional, while marking passes over fragments for which mftrun_corrflag returns 1. Short
// runs are skipped, as they hold no mark.
void TMftsecrunsViewer::MarkAll(bool mark) {
  if (!list) return;
  const volparams* p = hasvol ? &volume : nullptr;
  for (int32_t e : sortidx) {
    if (e < 0 || e >= list->count()) continue;
    mftsecfrag& f = list->runs[size_t(e)];
    if (!mark) {
      f.selected = 0;
      continue;
    }
    int32_t count = 0;
    if (mftrun_corrflag(p, f, count) != 1) f.selected = 1;
  }
  _UpdateRuns(false, false, false);
}

void TMftsecrunsViewer::ShowRuns(bool show) {
  hideunmarked = show ? 0 : 1;
  _UpdateRuns(true, false, false);
}

TMenuControl* TMftsecrunsViewer::BuildContextMenu() {
  // The menu is built anew for each use, because its items depend on the opened volume, the known
  // parameters and master, and its check marks on the current view.
  AfxDestroyMenu(popup);
  TMenuBuilder b;
  if (!newmenu_init(&b)) return nullptr;
  auto add = [&](uint16_t id, int32_t cmd) { newmenu_add(&b, TextArg::id(id), cmd); };
  auto sep = [&] { newmenu_add(&b, TextArg(), 0); };
  add(kStrDefaultChoice, cmFragDefault);
  sep();
  add(kStrUnmarkDup, cmFragUnmarkDup);
  add(kStrUnmarkInter, cmFragUnmarkInter);
  if (opened) add(kStrUnmarkBase, cmFragUnmarkBase);
  add(kStrMarkAll, cmFragMarkAll);
  add(kStrUnmarkAll, cmFragUnmarkAll);
  sep();
  add(kStrHide, cmFragHide);
  add(kStrShow, cmFragShow);
  add(kStrFilterMenu, cmFragFilter);
  sep();
  // A sort command is cmFragSortFirst plus the sort key, and command() gets the key back by
  // subtraction. The check mark further down relies on the same sum.
  add(kStrSortFile, cmFragSortFirst + 0);
  add(kStrSortLength, cmFragSortFirst + kSortByLen);
  add(kStrSortPos, cmFragSortFirst + kSortByOfs);
  add(kStrSortVolPos, cmFragSortFirst + kSortByStart);
  add(kStrSortQuality, cmFragSortFirst + kSortBySupport);
  if (opened || hasvol) sep();
  if (opened) add(kStrLoad, cmFragLoad);
  if (hasvol) add(kStrSave, cmFragSave);
  if (master) {
    sep();
    newmenu_submenu(&b, TextArg(kTextMore));
    if (hasvol) newmenu_add(&b, TextArg(kTextCreateData), cmFragCreateData);
    newmenu_add(&b, TextArg(kTextDumpByPos), cmFragDumpByPos);
    newmenu_add(&b, TextArg(kTextDumpByNum), cmFragDumpByNum);
    newmenu_add(&b, TextArg(kTextDumpPseudo), cmFragDumpPseudo);
    newmenu_submenuend(&b);
  }
  popup = newmenu_result(&b);
  if (!popup) return nullptr;
  CheckMenuItem(popup, cmFragHide, hideunmarked != 0);
  CheckMenuItem(popup, cmFragShow, hideunmarked == 0);
  // A negative key has no menu item, so nothing is checked for it.
  if (list && list->view.sortcol >= 0)
    CheckMenuItems(popup, uint32_t(cmFragSortFirst + list->view.sortcol), true);
  return popup;
}

bool TMftsecrunsViewer::OnContextMenu(int32_t x, int32_t y) {
  bool onitem = false;
  const TPointF pt = ctxMenuPos(x, y, onitem);
  if (!BuildContextMenu()) return false;
  // The dialog, not the list, is given as the menu's owner, so that the chosen command reaches the
  // dialog's HandleEvent.
  return ExecPopupMenu(parent, int32_t(pt.x), int32_t(pt.y), focuseditem, mpKeepMenu, popup);
}

// ---- The dialog ----

TMftsecrunsDialog::TMftsecrunsDialog() : TDialog(TRect{0, 0, kWidth, kHeight}, TextArg(kTextTitle), 0) {
  const int32_t right = kWidth - 1, bottom = kHeight - 1;
  header = NewText(TRect{1, 1, right, 2}, TextArg(u""));
  const TRect listrect{1, 2, right, bottom - 6};
  auto owned = std::make_unique<TMftsecrunsViewer>(this, listrect);
  viewer = owned.get();
  // Ownership passes to the dialog only if the insertion succeeds. Otherwise the unique_ptr
  // deletes the list and viewer becomes null, which is why the other methods test viewer before
  // they use it.
  if (InsertView(viewer))
    (void)owned.release();
  else
    viewer = nullptr;
  status = NewText(TRect{1, bottom - 6, right, bottom - 5}, TextArg(u""));
  for (int32_t i = 0; i < 6; i++) {
    // Six boxes of 15 columns at a pitch of 16: they start at 1, 17 and so on up to 81, and the
    // last ends at 96, inside the right edge of 97.
    const int32_t x = 1 + i * 16;
    boxes[i] = NewCluster(TRect{x, bottom - 5, x + 15, bottom - 4}, kClusterCheck,
                          TListStr::text(loadstrW(kBoxCaptions[i])), 1);
  }
  NewButton(TRect{1, bottom - 3, 13, bottom - 1}, TextArg::id(kStrMenu), cmFragMenu, 0);
  NewButton(TRect{14, bottom - 3, 26, bottom - 1}, TextArg::id(kStrDefault), cmFragDefault, 0);
  filterbox = NewCluster(TRect{28, bottom - 3, 42, bottom - 1}, kClusterCheck,
                         TListStr::id(kStrFilter), 1);
  okbutton = NewButton(TRect{right - 12, bottom - 3, right, bottom - 1}, TextArg::id(kStrOk), cmOK,
                       TButtonCtrl::kDefault);
  if (viewer) SetDefaultView(viewer);
  AddGrowingRect(listrect, right - 12);
  MakeResizable();
}

// Carries the view's settings to the boxes; HandleEvent goes the other way. It is needed wherever
// the view is replaced or reset by code, as after a load or the default choice.
void TMftsecrunsDialog::setboxes() {
  if (!viewer || !viewer->list) return;
  const mftrunsview& v = viewer->list->view;
  for (int32_t i = 0; i < 6; i++)
    if (boxes[i]) boxes[i]->setlvalue((v.checkmask & kBoxBits[i]) ? 1 : 0);
  if (filterbox) filterbox->setlvalue(v.filter ? 1 : 0);
}

void TMftsecrunsDialog::OnInitDialog(void* record) {
  auto* ctx = static_cast<mftrunsdlgctx*>(record);
  // The base class gets no record, because the one passed in is this dialog's own context.
  TDialog::OnInitDialog(nullptr);
  if (!viewer || !ctx || !ctx->list) return;
  TMftsecrunsViewer& v = *viewer;
  v.hideunmarked = 0;
  v.hasvol = ctx->vol != nullptr;
  // The parameters are copied, so the caller's structure isn't needed later. The list is not:
  // marks, sort key and filter are changed directly in the caller's list, and there is no way back
  // to the old ones on closing.
  v.volume = ctx->vol ? *ctx->vol : volparams{};
  v.opened = ctx->opened;
  v.dev = ctx->dev;
  v.state = ctx->state;
  v.list = ctx->list;
  v.sectorsize = sectorsizeof(ctx->dev);
  const volparams* p = v.hasvol ? &v.volume : nullptr;
  v.listafresh(ctx->select);
  RestoreWindowPosition();
  v.SetRange(int32_t(v.sortidx.size()));
  setboxes();
  std::u16string h = kTextVolume;
  if (!p) {
    h += u"N/A";
  } else {
    const int64_t S = v.sectorsize;
    FmtArgs a;
    a.l(p->CLUS).l(p->FILE).l(p->INDX).l(p->coffs);
    // An aligned start is shown in sectors, so 1048576 reads as 2048 with 512-byte sectors. A
    // negative or unaligned one is shown unconverted, in bytes.
    a.I(p->start >= 0 && p->start % S == 0 ? p->start / S : p->start);
    h += fmtlit(u"CLUS:%l FILE:%l INDX:%l Mod:%l Start: %~I", a);
  }
  std::replace(h.begin(), h.end(), u'~', u' ');
  SetItemText(header, TextArg(h.c_str()));
  // The categories other than the rest are judged against the volume's parameters, so their boxes
  // are disabled when none are given.
  for (int32_t i = 0; i < 6; i++)
    if (boxes[i] && kBoxBits[i] != kMftClsRest) boxes[i]->Enable(p != nullptr);
  if (okbutton) SetButtonText(okbutton, ctx->opened ? TextArg::id(kStrOk) : TextArg::id(kStrClose));
  v.setSortCol();
  on_volume_updated();
  loadatopen = ctx->load;
  // Posted instead of called, so that the file dialog opens from the running message loop and a
  // cancelled load can end the modal state that exists by then.
  if (loadatopen) AfxPostCommandToWnd(this, cmFragLoad, 0);
}

void TMftsecrunsDialog::OnDestroyModal() {
  // Swapping with an empty vector gives the memory back, which clear() wouldn't do. This matters
  // because the dialog object is kept after closing.
  if (viewer) mftsortruns().swap(viewer->sortidx);
  TDialog::OnDestroyModal();
}

void TMftsecrunsDialog::on_volume_updated() {
  if (!viewer || !viewer->list || !status) return;
  TMftsecrunsViewer& v = *viewer;
  mftcalcruns r;
  withmode1clear(v.state, [&] {
    // The figures are computed from the list itself and not from the rows in sortidx, with the
    // categories of checkmask.
    update_volume_calcruns(v.state, r, *v.list, true, v.hasvol ? &v.volume : nullptr,
                           v.list->view.checkmask);
  });
  char16_t buf[96] = {};
  FmtArgs a;
  a.l(r.covered).l(r.accrecs).l(r.confmaxnum).l(r.confcount).l(r.acccount);
  DlgFormatStrW(buf, TextArg::id(kStrFileLine), &a, 95);
  SetItemText(status, TextArg(buf));
}

// Request 0 marks, 1 unmarks and any other value toggles. Short runs and mismatched fragments
// refuse the change; their row is still redrawn so that the check image shows the stored state.
void TMftsecrunsDialog::CheckMftRun(int32_t row, int32_t request) {
  if (!viewer || !viewer->list) return;
  TMftsecrunsViewer& v = *viewer;
  const int32_t e = v.entry(row);
  if (e == INT32_MIN || e < 0 || e >= v.list->count()) {
    v.RedrawItem(row);
    return;
  }
  mftsecfrag& f = v.list->runs[size_t(e)];
  if (f.mismatch) {
    v.RedrawItem(row);
    return;
  }
  if (request == 0)
    f.selected = 1;
  else if (request == 1)
    f.selected = 0;
  else
    f.selected = f.selected ? 0 : 1;
  v.RedrawItem(row);
  on_volume_updated();
}

bool TMftsecrunsDialog::MFTFilterDialog() {
  if (!viewer || !viewer->list) return false;
  mftrunsview& v = viewer->list->view;
  const int64_t S = viewer->sectorsize;
#pragma pack(push, 1)
  // The input box takes its values from this record one after another, so typed must keep the same
  // order and sizes: 4, 4, 8, 8, 4, 4 and 4 bytes, 36 in all. Packing excludes padding.
  struct {
    int32_t minlen, maxlen;
    int64_t minsec, maxsec;
    int32_t lownum, highnum, cluster;
  } r{v.minlen, v.maxlen, floordiv(v.ofsfrom, S), floordiv(v.ofsto, S),
      v.numfrom, v.numto, i32(v.clusfilter)};
#pragma pack(pop)
  TInputField f[7];
  const struct {
    uint16_t label;
    const char16_t* format;
    int32_t size;
  } typed[7] = {{kStrMinLength, u"%l", 4}, {kStrMaxLength, u"%l", 4}, {kStrMinSector, u"%I", 8},
                {kStrMaxSector, u"%I", 8}, {kStrLowNumber, u"%l", 4}, {kStrHighNumber, u"%l", 4},
                {kStrClusterSize, u"%l", 4}};
  for (int32_t i = 0; i < 7; i++) {
    f[i].label = TextArg::id(typed[i].label);
    f[i].format = TInputFormat(typed[i].format);
    f[i].datasize = typed[i].size;
    f[i].width = 20;
  }
  // The view is written only after OK; a cancelled dialog leaves the old limits untouched.
  if (_InputBoxArrEx(this, 0, TextArg(u""), kBoxOk | kBoxCancel, f, 7, &r) != cmOK) return false;
  v.minlen = r.minlen;
  v.maxlen = r.maxlen;
  // Limits are typed in sectors but kept in bytes. Multiplication saturates, so a huge sector
  // number becomes the largest offset instead of wrapping to a negative one.
  v.ofsfrom = sat_mul64(r.minsec, S);
  v.ofsto = sat_mul64(r.maxsec, S);
  v.numfrom = r.lownum;
  v.numto = r.highnum;
  v.clusfilter = uint32_t(std::max(r.cluster, 0));
  return true;
}

bool TMftsecrunsDialog::MFTRunsLoad() {
  if (!viewer || !viewer->list) return false;
  TMftsecrunsViewer& v = *viewer;
  // Loading goes into a separate list, so a cancelled or failed load, or a refused warning, leaves
  // the current list as it was.
  mftsecruns fresh;
  allocmftsecruns(fresh);
  volparams loaded;
  // Both are set to zero beforehand because noparams looks for zero in each field: a source that
  // fills in no parameters must be recognised by that.
  loaded.coffs = 0;
  loaded.start = 0;
  if (!ntfs_loaddlg_mftruns(this, v.dev, v.state, fresh, loaded)) return false;
  const bool noparams = loaded.FILE == 0 && loaded.CLUS == 0 && loaded.INDX == 0 &&
                        loaded.start == 0 && loaded.coffs == 0 && loaded.size == 0;
  if (!noparams && v.hasvol &&
      (loaded.FILE != v.volume.FILE || loaded.CLUS != v.volume.CLUS ||
       loaded.INDX != v.volume.INDX || loaded.start != v.volume.start) &&
      _MessageBox(this, TextArg::id(kStrStrange), TMsgArg(), kFlagsYesNo) != cmYes)
    return false;
  *v.list = std::move(fresh);
  // The moved list brought its own view with it. Without parameters to judge by, that view is
  // replaced by the default filter.
  if (noparams || !v.hasvol) mftruns_setdeffilter(v.list->view);
  // With no stored parameters the marks are chosen afresh; otherwise the marks that came with the
  // list are shown as they are.
  v.listafresh(noparams);
  v.SetRange(int32_t(v.sortidx.size()));
  setboxes();
  v._UpdateRuns(false, false, false);
  return true;
}

void TMftsecrunsDialog::dump(int32_t id) {
  TMftsecrunsViewer& v = *viewer;
  mftsecruns& l = *v.list;
  // The dump follows the order of sortidx, so the rows are first sorted by file number or by
  // position. The unsorted variant takes order and marks as they stand. The sort key set here
  // remains in effect in the list afterwards.
  if (id != cmFragDumpUnsorted) {
    if (id == cmFragDumpByNum) {
      l.view.sortcol = 0;
      mftruns_unmarkintersections(v.sortidx, l, false);
    } else {
      l.view.sortcol = kSortByOfs;
    }
    l.view.confirmedonly = 0;
    v._UpdateRuns(false, false, true);
  }
  mftruns_createraid(this, v.dev, l, v.sortidx, id == cmFragDumpPseudo, id == cmFragDumpByNum);
}

void TMftsecrunsDialog::command(int32_t id) {
  if (!viewer || !viewer->list) return;
  TMftsecrunsViewer& v = *viewer;
  mftsecruns& l = *v.list;
  switch (id) {
    case cmFragMenu:
      v.OnContextMenu(-1, -1);
      return;
    case cmFragUnmarkDup:
      mftruns_unmarkfullduplicates(v.sortidx, l, false);
      v._UpdateRuns(false, false, false);
      return;
    case cmFragUnmarkInter:
      mftruns_unmarkintersections(v.sortidx, l, false);
      v._UpdateRuns(false, false, false);
      return;
    case cmFragUnmarkBase:
      if (!v.opened) return;
      unselectmftdataruns(l, *v.opened, false, 0, 0, nullptr);
      v._UpdateRuns(false, false, false);
      return;
    case cmFragDefault:
      mftruns_setdeffilter(l.view);
      setboxes();
      v._UpdateRuns(true, true, false);
      return;
    case cmFragHide:
    case cmFragShow:
      v.ShowRuns(id == cmFragShow);
      return;
    case cmFragMarkAll:
    case cmFragUnmarkAll:
      v.MarkAll(id == cmFragMarkAll);
      return;
    case cmFragFilter:
      // The filter is switched on before its dialog opens. Cancelling keeps the earlier limits but
      // leaves the filter on, and the list is recomputed either way.
      l.view.filter = 1;
      MFTFilterDialog();
      if (filterbox) filterbox->setlvalue(l.view.filter ? 1 : 0);
      v.hideunmarked = 0;
      v._UpdateRuns(true, false, false);
      return;
    case cmFragSave:
      if (!v.hasvol) return;
      ntfs_savedlg_mftruns(this, v.dev, l, &v.volume, v.volume.start,
                           std::max(v.volume.size, v.volume.sizeall));
      return;
    case cmFragLoad: {
      // The flag is cleared before the load, so that just the load requested at opening can close
      // the dialog. A later load that is cancelled from the menu leaves it open. The result 2
      // makes ntfs_execmftrunsdialog return false.
      const bool atopen = loadatopen;
      loadatopen = false;
      if (!v.opened) return;
      if (!MFTRunsLoad() && atopen) TDialog::EndModal(2);
      return;
    }
    case cmFragCreateData:
      if (v.hasvol) createmftrunlist(this, v.volume, v.volume.start, l, v.sortidx);
      return;
    case cmFragDumpPseudo:
    case cmFragDumpByPos:
    case cmFragDumpByNum:
    case cmFragDumpUnsorted:
      dump(id);
      return;
    default:
      if (id >= cmFragSortFirst && id <= cmFragSortFirst + kSortBySupport) {
        const int32_t key = id - cmFragSortFirst;
        // The numeric range may contain values that are not offered as sort keys, so the key is
        // also compared with the five that the menu uses.
        if (key != 0 && key != kSortByLen && key != kSortByOfs && key != kSortByStart &&
            key != kSortBySupport)
          return;
        l.view.sortcol = key;
        v._UpdateRuns(false, false, true);
      }
      return;
  }
}

void TMftsecrunsDialog::HandleEvent(TQueueEvent& event) {
  TDialog::HandleEvent(event);
  if (event.kind != evCommand || !viewer || !viewer->list) return;
  const int32_t id = event.id;
  if (id == cmItemChanged) {
    // For a changed item, info carries the address of the control that sent the event. It is only
    // compared with the known boxes, so changes in other controls are passed over and the event is
    // left uncleared.
    const TView* src = reinterpret_cast<const TView*>(event.info);
    mftrunsview& v = viewer->list->view;
    bool ours = false;
    for (int32_t i = 0; i < 6; i++) {
      if (!boxes[i] || src != boxes[i]) continue;
      ours = true;
      if (boxes[i]->getlvalue())
        v.checkmask |= kBoxBits[i];
      else
        v.checkmask &= ~kBoxBits[i];
    }
    if (filterbox && src == filterbox) {
      ours = true;
      v.filter = filterbox->getlvalue() ? 1 : 0;
      if (v.filter) MFTFilterDialog();
    }
    if (!ours) return;
    ClearEvent(event);
    // A changed category or filter can bring in unmarked fragments, which would stay invisible if
    // the hiding were kept.
    viewer->hideunmarked = 0;
    viewer->_UpdateRuns(true, false, false);
    return;
  }
  const bool ours = (id >= cmFragMenu && id <= cmFragSortFirst + kSortBySupport) ||
                    id == cmFragSave || id == cmFragLoad ||
                    (id >= cmFragCreateData && id <= cmFragDumpUnsorted);
  if (!ours) return;
  // Cleared before the command runs, so that no other handler acts on it again.
  ClearEvent(event);
  command(id);
}

// ---- Dumps ----

void mftruns_createraid(TUIObjectCtrl* owner, device* dev, const mftsecruns& list,
                        const mftsortruns& sorted, bool fill, bool bynumbers) {
  // The context gets a pointer to this gap record when fill is set, so it must live until the dump
  // is finished. The write callback and the record are passed together or not at all.
  mftruns_gapdata gap;
  createdumpraid_ctx ctx;
  if (!createdumpraid_init(owner, TextArg(kTextDumpTitle), ctx, nullptr, dev, true, fill, false,
                           !bynumbers, fill ? mftruns_createraid_writerun : nullptr,
                           fill ? &gap : nullptr))
    return;
  bool ok = mftruns_createraid_dump(ctx, list, sorted, fill, bynumbers);
  // The closing run belongs to a dump by position only; a dump by numbers ends with its last
  // fragment.
  if (ok && !bynumbers) ok = createdumpraid_addlastrun(ctx);
  if (!ok) {
    abandondump(ctx);
    _MessageBox(owner, TextArg(kTextNotDumped), TMsgArg(), kFlagsError);
    return;
  }
  if (!createdumpraid_done(ctx, "[RAID]"))
    _MessageBox(owner, TextArg(kTextNotDumped), TMsgArg(), kFlagsError);
}

void createmftrunlist(TUIObjectCtrl* owner, const volparams& vol, int64_t start,
                      const mftsecruns& list, const mftsortruns& sorted) {
  // Shared by the first two questions: once the box in the invalid-offset question is ticked,
  // neither that question nor the intersection question is asked again, and both answer yes. It
  // lasts for this call. Gaps are merely reported and leave nothing to decide.
  bool always = false;
  mftrunlist_questions ask;
  ask.invalidoffset = [&](int32_t file, int32_t len, bool& confirm) {
    if (always) return true;
    uint32_t check = 0;
    FmtArgs a;
    a.l(file).l(len);
    const std::u16string text = fmtlit(kTextInvalidOffset, a);
    const int32_t r = DlgCBoxRequest(owner, TextArg(text.c_str()), TMsgArg(), kFlagsYesNo,
                                     TListStr::text(kTextConfirmAlways), 1, 0, &check);
    always = check != 0;
    confirm = always;
    return r == cmYes;
  };
  ask.intersection = [&](int32_t o, int32_t count) {
    if (always) return true;
    FmtArgs a;
    a.l(o).l(count);
    const std::u16string text = fmtlit(kTextIntersection, a);
    return _MessageBox(owner, TextArg(text.c_str()), TMsgArg(), kFlagsYesNo) == cmYes;
  };
  ask.gap = [&](int32_t file, int32_t len, int32_t next) {
    FmtArgs a;
    a.l(file).l(len).l(next);
    const std::u16string text = fmtlit(kTextGap, a);
    _MessageBox(owner, TextArg(text.c_str()), TMsgArg(), kFlagsInfo);
  };
  const std::vector<uint8_t> attr =
      createmftrunlist_attr(vol.FILE, vol.CLUS, start, list, sorted, ask);
  // An empty attribute means there is nothing to write, so no file name is asked for.
  if (attr.empty()) return;
  char16_t path[kNameMax + 1] = {};
  CStrLCopy(path, kTextAttrName, kNameMax);
  if (!FileOpenDialogExecuteEx(owner, path, TListStr::text(u"*.dat"), 1, TextArg(kTextAttrTitle),
                               fdSave, kNameMax))
    return;
  const int32_t fd = CreateFileExW(path);
  uint32_t done = 0;
  // A partial write counts as a failure: the byte count must equal the attribute's size, even if
  // WriteFile itself reports success.
  const bool ok = fd >= 0 && WriteFile(fd, attr.data(), uint32_t(attr.size()), done) &&
                  done == attr.size();
  if (fd >= 0) CloseHandle(fd);
  if (!ok) _MessageBox(owner, TextArg::id(kStrCouldNotWrite), TMsgArg(path), kFlagsPath);
}

// ---- Entry points ----

bool ntfs_execmftrunsdialog(TUIObjectCtrl* owner, ntfs_scan_info* state, const volparams* vol,
                            tntfs_volume* opened, mftsecruns& list, device* dev, bool select,
                            bool load) {
  if (!kept) kept = std::make_unique<TMftsecrunsDialog>();
  if (!kept) return false;
  mftrunsdlgctx ctx;
  ctx.vol = vol;
  ctx.opened = opened;
  ctx.dev = dev;
  ctx.state = state;
  ctx.list = &list;
  ctx.select = select;
  ctx.load = load;
  return mftrunsdlgrunner(owner, kept.get(), &ctx) == 1;
}

namespace {

// The dialog in front of the installed fragment services, which answer the rest.
class fragsui : public ntfs_fragservices {
 public:
  // The services that were installed before. Calls other than the dialog go there; when there are
  // none, the base class answers, or scanfrags returns null.
  ntfs_fragservices* under = nullptr;
  mftsecruns* scanfrags(device* dev, tdevscan_module* module) override {
    return under ? under->scanfrags(dev, module) : nullptr;
  }
  // The volume services' dialog: the opened volume's parameters and the list given.
  bool execMftsecrunsDialog(TUIObjectCtrl* owner, tntvolumemanager* m, mftsecruns& list,
                            bool resetfilter, bool listempty) override {
    tntfs_volume* vol = m ? m->vol() : nullptr;
    if (!vol) return false;
    volparams p;
    ntfsvol_to_volparamsex(*vol, p);
    // There is no running search here, so the state is null; the start column then stays empty for
    // fragments without candidates. The local parameters may be passed by address because the
    // dialog copies them while it opens.
    return ntfs_execmftrunsdialog(owner, nullptr, &p, vol, list, m->dev, resetfilter, listempty);
  }
  bool ntfssync_disableselmftruns(tntvolumemanager* m, mftsecruns& list, uint32_t flags,
                                  bool resetfilter) override {
    return under ? under->ntfssync_disableselmftruns(m, list, flags, resetfilter)
                 : ntfs_fragservices::ntfssync_disableselmftruns(m, list, flags, resetfilter);
  }
  void getdeffsblocks(tntvolumemanager* m, tdevscan_module* module, fsblocksrec& rec,
                      uint32_t classes, uint32_t& wanted, uint32_t& offered) override {
    if (under)
      under->getdeffsblocks(m, module, rec, classes, wanted, offered);
    else
      ntfs_fragservices::getdeffsblocks(m, module, rec, classes, wanted, offered);
  }
  bool mftruns_applyfsblockselection(mftsecruns& list, tdevscan_module* module,
                                     const fsblocksrec& rec) override {
    return under ? under->mftruns_applyfsblockselection(list, module, rec)
                 : ntfs_fragservices::mftruns_applyfsblockselection(list, module, rec);
  }
  void mftruns_tofsblockselection(const mftsecruns& list, fsblocksrec& rec) override {
    if (under)
      under->mftruns_tofsblockselection(list, rec);
    else
      ntfs_fragservices::mftruns_tofsblockselection(list, rec);
  }
  int32_t volfsblocksdlg(TUIObjectCtrl* owner, fsblocksrec& rec) override {
    return under ? under->volfsblocksdlg(owner, rec) : ntfs_fragservices::volfsblocksdlg(owner, rec);
  }
};

fragsui thefrags;

}  // namespace

void ntfsfrags_ui_install(bool on) {
  ntfs_vmftdialogs& d = ntfs_vmft_dialogs();
  d.createraid = on ? mftruns_createraid : nullptr;
  d.createmftrunlist = on ? createmftrunlist : nullptr;
  d.savemftruns = on ? ntfs_savedlg_mftruns : nullptr;
  // The test keeps a repeated call from making the object its own predecessor, which would let
  // each forwarded call recurse without end.
  if (on && &fragservices() != &thefrags) {
    thefrags.under = fragservices_install(&thefrags);
  } else if (!on && &fragservices() == &thefrags) {
    fragservices_install(thefrags.under);
    thefrags.under = nullptr;
  }
}

// Destroys the dialog together with its list; the next ntfs_execmftrunsdialog creates a new one.
// It must not be called while the dialog is running.
void UNIT_mftrunsdlg_Clear() { kept.reset(); }

// Null until the dialog has been run for the first time, and again after UNIT_mftrunsdlg_Clear.
// The pointer remains owned by this unit.
TMftsecrunsDialog* mftrunsdlg_instance() { return kept.get(); }

}  // namespace vorn
