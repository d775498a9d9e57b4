// The cluster map view: cells, records of up to 2^30 cells, the run walk that picks each cell's
// character and colour, the owner lookup on focus moves, and Enter.
#include "editor/runsview.h"

#include <algorithm>
#include <cstring>

#include "editor/editcfg.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/sysfunc_format.h"
#include "foundation/textlayout.h"
#include "volumes/drvdata.h"
#include "volumes/trunsarray.h"
#include "volumes/tvollinkmanager.h"
#include "volumes/tvolume.h"

namespace vorn {

// Draws a volume's run table as a grid of one-character cells, one per cluster in cluster mode or
// one per run in compact mode. A cell's index splits into a record and an offset by
// kMapCellsPerRecord, and nothing is read for a record, since cells are derived while drawing.
// UpdateMap has to follow a change of table or mode, because it sets the cell count and last
// cluster used elsewhere. OnMoveFocus turns the focus into a cluster and run and caches the owner,
// which the position text, Enter and the drawing use. cmapcompact carries the last mode over to
// the next viewer.
uint8_t cmapcompact = 0;

namespace {

constexpr uint16_t kStrTopCluster = 1660;  // "Top Cluster: %~I"
constexpr uint32_t kHelpOpenFile = 1841, kHelpGotoCluster = 1859;
constexpr uint16_t kAttrRed = 0x0C, kAttrDisagree = 0x2C, kAttrOwnerFg = 0x98,
                   kAttrCursor = 0x9F;
constexpr int kTextMax = 1023;

// The directory number fills the low half and the entry number the high half: dir 5, entry 2 gives
// 0x200000005. Going through uint32_t keeps a negative dir from spreading its sign into the entry.
int64_t packref(FId id) { return int64_t(uint64_t(uint32_t(id.dir)) | (uint64_t(uint32_t(id.entry)) << 32)); }

// Keeps the background and replaces the foreground: 0x17 becomes 0x1C.
uint16_t redfg(uint16_t attr) { return uint16_t((attr & 0xF0) | 0x0C); }

}  // namespace

// Here v is the cell's link, c its first cluster and e the cluster right after it. For c = 10 and
// e = 11, a link of 11 is next, 50 forward, 9 previous, 5 backward, and 10, the cell itself,
// inconsistent. In compact mode e is the end of the run, so a link into the run's own clusters is
// inconsistent as well.
int32_t cmap_cellchar(int64_t v, int64_t c, int64_t e, bool runstart, bool sharedstart,
                      bool reserved, bool& red, bool& bad) {
  red = bad = false;
  int32_t ch;
  // Runs that share a first cluster contradict each other whatever their links say, so this comes
  // before the other cases.
  if (v == kMapInconsistent || (runstart && sharedstart)) {
    red = true;
    return kMapChInconsistent;
  }
  if (v == kMapEndMark) {
    ch = kMapChEnd;
  } else if (v == kMapBadMark) {
    bad = true;
    return kMapChBad;
  } else if (v == kMapReservedMark) {
    ch = kMapChReserved;
  } else if (v == 0) {
    // Zero marks a free cell and has to be caught before the comparisons, which would take it for
    // a backward link.
    return reserved ? kMapChFreeReserved : kMapChFree;
  } else if (v == e) {
    ch = kMapChNext;
  } else if (v > e) {
    ch = kMapChForward;
  } else if (v < c - 1) {
    ch = kMapChBackward;
  } else if (v == c - 1) {
    ch = kMapChPrevious;
  } else {
    red = true;
    return kMapChInconsistent;
  }
  // A run's first cell tells whether the run ends the object or goes on right after itself.
  if (runstart && v == kMapEndMark) return kMapChRunEnds;
  if (runstart && v == e) return kMapChRunGoesOn;
  return ch;
}

// In run mode the index is the position, in cluster order, of the run holding the cluster; with no
// table or no such run it stays 0. The index is then split: with 2^30 cells to a record, index
// 2^30 + 5 is record 1, offset 5.
void volcmap_clustrecofs(tvolmanager* manager, bool byrun, int64_t cluster, int64_t& record,
                         uint32_t& offset) {
  int64_t index = cluster;
  if (byrun) {
    index = 0;
    auto* lm = dynamic_cast<tvollinkmanager*>(manager);
    if (const TRunsArray* t = lm ? lm->getrunsarray() : nullptr) {
      int32_t position = -1;
      int64_t start, length, owner;
      if (t->ClusterToRun(position, cluster, start, length, owner, nullptr) && position >= 0)
        index = position;
    }
  }
  index = std::max<int64_t>(index, 0);
  record = index / kMapCellsPerRecord;
  offset = uint32_t(index % kMapCellsPerRecord);
}

// ---- Construction ----

TRunsViewer::TRunsViewer(drvdata& source, tvolmanager* manager) : TSpecViewer(source, 0, TextArg()) {
  // Set before UpdateMap, which reaches the run table through it.
  volman = manager;
  singlerecord = 0;
  freelines = 1;
  // UpdateMap writes the mode back to cmapcompact, so the flag has to be read first.
  clustermode = cmapcompact ? 0 : 1;
  UpdateMap(false);
  AdjustSizes();
}

TRunsViewer::~TRunsViewer() { releaseowner(); }

// The owner is a drive object that must be cleared explicitly before its fields are overwritten.
// Resetting it to an empty one lets the next lookup or a repeated release start clean.
void TRunsViewer::releaseowner() {
  _clear_drive_object(owner);
  owner = drvdata{};
  ownerfound = 0;
  ownername.clear();
}

// Gives the manager just while its volume is linked, so callers treat an unlinked volume like a
// missing one.
tvollinkmanager* TRunsViewer::linkman() const {
  auto* lm = dynamic_cast<tvollinkmanager*>(volman);
  return lm && lm->volumelinked() ? lm : nullptr;
}

TRunsArray* TRunsViewer::table() const {
  tvollinkmanager* lm = linkman();
  return lm ? lm->getrunsarray() : nullptr;
}

void TRunsViewer::UpdateMap(bool repaint) {
  releaseowner();
  // The cached run bounds belong to the old table, and OnMoveFocus must not reuse them.
  lookupvalid = 0;
  tvollinkmanager* lm = linkman();
  if (lm) {
    lastcluster = std::max<int64_t>(lm->getmaxcluster(), 0);
    const TRunsArray* t = lm->getrunsarray();
    // Runs may reach beyond the volume's highest cluster; the map is stretched so that they still
    // get cells.
    if (t && t->count > 0) lastcluster = std::max(lastcluster, t->GetLastAlloc());
    cmapcompact = clustermode ? 0 : 1;
    // Clusters count from 0, so a last cluster of 99 makes 100 cells. Compact mode has one cell
    // per table entry, or a single cell without a table.
    ncells = clustermode ? lastcluster + 1 : (t ? t->count : 1);
  }
  if (repaint) {
    OnMoveFocus();
    if (port) port->paintall();
  }
}

// ---- Records and cells ----

int64_t TRunsViewer::records_number() {
  // Rounds up, and an empty map still has one record: 2^30 + 1 cells need two.
  return std::max<int64_t>((ncells + kMapCellsPerRecord - 1) / kMapCellsPerRecord, 1);
}

int64_t TRunsViewer::clusitemsperrec(int64_t record) const {
  if (ncells <= 0) return 1;
  // The last record holds the remainder and a record past it holds 0. With 2^30 + 1 cells, record
  // 0 has 2^30 and record 1 has one.
  return std::clamp<int64_t>(ncells - record * kMapCellsPerRecord, 0, kMapCellsPerRecord);
}

uint32_t TRunsViewer::calc_record_size(int64_t record, uint32_t) {
  return uint32_t(std::max<int64_t>(clusitemsperrec(record), 1));
}

void TRunsViewer::read_record(recordbuf& b, uint32_t, int32_t) {
  // There is nothing to fetch, so the buffer is simply marked as good.
  b.status = 0;
  b.mapped = 1;
}

int32_t TRunsViewer::itemsperrec(const recordbuf& b) {
  return int32_t(std::min<int64_t>(clusitemsperrec(b.record), INT32_MAX));
}

void TRunsViewer::record_item_pos(const recordbuf&, int32_t line, int32_t item, int32_t& offset,
                                  int32_t& size) {
  const int64_t o = int64_t(std::max(line, 0)) * std::max(itemsperline, 1) + std::max(item, 0);
  offset = int32_t(std::min<int64_t>(o, INT32_MAX));
  size = 0;
}

int32_t TRunsViewer::currecofs_to_line(int32_t offset, int32_t& item) {
  const int32_t per = std::max(itemsperline, 1);
  offset = std::max(offset, 0);
  item = offset % per;
  return offset / per;
}

int64_t TRunsViewer::cellcluster(int64_t index) const {
  if (clustermode) return index;
  const TRunsArray* t = table();
  // lastcluster + 1, one past the map, stands for a cell with no run.
  if (!t || index < 0 || index >= t->count) return lastcluster + 1;
  // A compact cell counts runs in cluster order, while the table keeps them in object order;
  // GetRunno translates between the two.
  return t->GetVal(t->GetRunno(int32_t(index)), 0);
}

int64_t TRunsViewer::cursorindex() const {
  const int64_t r = curvalid ? cur.record : dd.currec;
  return std::max<int64_t>(r, 0) * kMapCellsPerRecord + dd.recofs;
}

void TRunsViewer::AdjustSizes() {
  const int32_t w = std::clamp(port ? port->clientrect().Right : 80, 1, kMaxColumns);
  // One column is left free on each side: a width of 80 gives 78 cells, starting at column 1.
  itemsperline = std::max(w - 2, 1);
  cellwidth = 1;
  firstcellcol = 1;
  bytesperline = 0;
  const int64_t index = clustermode ? (curcluster >= 0 ? curcluster : cursorindex())
                                    : (currun >= 0 ? currun : cursorindex());
  if (curvalid && index / kMapCellsPerRecord == cur.record) {
    const int64_t o = index % kMapCellsPerRecord;
    focusline = int32_t(o / itemsperline);
    focusitem = int32_t(o % itemsperline);
  }
}

void TRunsViewer::SetBounds() {
  TSpecViewer::SetBounds();
  AdjustSizes();
  if (port) port->paintall();
}

// ---- Scrolling ----

void TRunsViewer::ScroolPos2Rec(int32_t position, int32_t max, int32_t& line, int64_t& record) {
  const int64_t per = std::max(itemsperline, 1);
  // The highest index a page may start with, one row being left for the caption. With 7800 cells,
  // 78 per line and 25 lines, it is 7800 - 24 * 78 = 5928, so the last page is still full.
  const int64_t range = std::max<int64_t>(ncells - int64_t(lines_per_page() - 1) * per, 0);
  const int64_t index =
      range > 0 ? int64_t(PosToI64(std::clamp(position, 0, std::max(max, 0)), max, uint64_t(range))) : 0;
  const int64_t i = std::clamp<int64_t>(index, 0, std::max<int64_t>(ncells - 1, 0));
  record = i / kMapCellsPerRecord;
  line = int32_t((i % kMapCellsPerRecord) / per);
}

int32_t TRunsViewer::Currec2ScrollPos(int32_t line, int32_t max) {
  const int64_t per = std::max(itemsperline, 1);
  const int64_t range = std::max<int64_t>(ncells - int64_t(lines_per_page() - 1) * per, 0);
  if (range <= 0 || max <= 0) return 0;
  const int64_t r = curvalid ? cur.record : 0;
  const int64_t index = r * kMapCellsPerRecord + int64_t(std::max(line, 0)) * per;
  // The index is capped at the range before scaling, so lines inside the last page map to the end
  // of the bar.
  return std::clamp(I64ToPos(max, uint64_t(std::min(index, range)), uint64_t(range)), 0, max);
}

// ---- Focus and the owner under the cursor ----

void TRunsViewer::OnMoveFocus() {
  TSpecViewer::OnMoveFocus();
  const int64_t oldcluster = curcluster;
  int64_t base = -1;
  // The VCN of the looked-up run's first cluster, taken while curcluster still holds the old
  // position. With a run from 100 and the cursor at 110 on VCN 30, it is 20.
  if (lookupvalid && ownerfound && vcn >= 0 && oldcluster >= runstart && oldcluster < runend &&
      oldcluster - runstart <= vcn)
    base = vcn - (oldcluster - runstart);
  const int64_t per = std::max(itemsperline, 1);
  const int64_t offset = curvalid && focusline >= 0 ? int64_t(focusline) * per + focusitem : dd.recofs;
  dd.recofs = uint32_t(std::clamp<int64_t>(offset, 0, kMapCellsPerRecord - 1));
  const int64_t index = cursorindex();
  tvollinkmanager* lm = linkman();
  if (!clustermode) {
    const TRunsArray* t = table();
    // A position past the table gets a cluster outside the map, which also keeps the lookup below
    // from running.
    if (!t || index >= t->count) {
      currun = -1;
      curcluster = lastcluster + 1;
    } else {
      currun = int32_t(index);
      curcluster = t->GetVal(t->GetRunno(currun), 0);
    }
  } else {
    curcluster = index;
    // nextrunstart is tested too because the next run may begin inside this one, and its clusters
    // then need a lookup of their own.
    if (lookupvalid && curcluster >= runstart && curcluster < runend && curcluster < nextrunstart) {
      // Inside the run looked up last: only the VCN moves.
      if (ownerfound && base >= 0) {
        // Continuing the example, a move to cluster 120 gives VCN 20 + 20 = 40.
        vcn = base + (curcluster - runstart);
        if (lm) drvdata_position2record(owner, owner.currec, owner.recofs, vcn * int64_t(lm->clustersize));
      } else {
        vcn = -1;
      }
      // The owner has not changed, so neither have its highlighted runs, and the full repaint at
      // the end is skipped.
      return;
    }
  }
  // The results are reset before the lookup, so that a cluster outside the map, or one without an
  // owner, does not show the previous one.
  releaseowner();
  vcn = -1;
  ownerref = kMapNoOwner;
  lookupvalid = 0;
  if (clustermode) currun = -1;
  if (lm && curcluster >= 0 && curcluster <= lastcluster) {
    int32_t mappos = -1;
    int64_t objcluster = -1, next = -1;
    FId id = kNoOwnerFId;
    char16_t name[kMapOwnerNameMax + 1] = {};
    lookups++;
    lm->ClusterToFile(0, mappos, curcluster, runstart, runend, next, objcluster, id, name,
                      kMapOwnerNameMax, owner, recowner(cur.record));
    // A negative answer means no later run; the gap then lasts to the end of the map.
    nextrunstart = next < 0 ? lastcluster + 1 : next;
    if (clustermode) {
      // The run holding the cursor's cluster: the cell compact mode keeps.
      currun = -1;
      int32_t position = -1;
      int64_t s, l, o;
      if (const TRunsArray* t = lm->getrunsarray();
          t && t->ClusterToRun(position, curcluster, s, l, o, nullptr) && position >= 0)
        currun = position;
    }
    lookupvalid = 1;
    vcn = objcluster;
    if (!(id == kNoOwnerFId)) ownerref = packref(id);
    // A view kind set in owner is what tells that the lookup found an object; otherwise the object
    // is cleared again.
    if (owner.viewkind) {
      ownerfound = 1;
      name[kMapOwnerNameMax] = 0;
      ownername.assign(name, std::char_traits<char16_t>::length(name));
      if (vcn >= 0)
        drvdata_position2record(owner, owner.currec, owner.recofs, vcn * int64_t(lm->clustersize));
    } else {
      _clear_drive_object(owner);
      owner = drvdata{};
    }
  }
  if (port) port->paintall();
}

uint32_t TRunsViewer::GetHelpCtx() { return ownerfound ? kHelpOpenFile : kHelpGotoCluster; }

// With an owner found the key is used up, even when no jump can be made. Plain Enter opens the
// owner in the navigation target; without an owner the cluster itself is resolved to an object. A
// target marked as posted is left untouched on both paths.
bool TRunsViewer::OnEnterFocused(TUIObjectCtrl*, bool ctrl) {
  if (ownerfound) {
    if (ctrl) {
      if (ownerref != kMapNoOwner && port) port->sendtoparent(kCmdMapOpenOwner, intptr_t(ownerref));
      return true;
    }
    if (navtarget && !(navtarget->viewkind & kViewPosted) && drvdata_records_number(owner) > 0) {
      _clear_drive_object(*navtarget);
      if (_copy_drive_object(*navtarget, owner)) GotoTransObject();
    }
    return true;
  }
  if (!navtarget || (navtarget->viewkind & kViewPosted)) return false;
  drvdata& t = *navtarget;
  _clear_drive_object(t);
  t = drvdata{};
  if (volman && curcluster >= 0) {
    // ClusterToObject takes no destination, so the manager's own ddata is pointed at the target
    // for the call and restored right after it.
    drvdata* saved = volman->ddata;
    volman->ddata = &t;
    volman->ClusterToObject(curcluster);
    volman->ddata = saved;
  }
  // When the cluster leads to no object, the target becomes the plain device in the default view.
  if (!t.viewkind) {
    _clear_drive_object(t);
    _device_init_object(t, dd.dev);
    t.viewkind = defviewtype;
  }
  GotoTransObject();
  return true;
}

// ---- Drawing ----

int64_t TRunsViewer::runlink(const TRunsArray& t, int32_t run) const {
  // An object's runs stand next to each other in the table, so the following entry is the link. At
  // the table's end, or when that entry opens another object, this run is the last one.
  if (run < 0 || run + 1 >= t.count) return kMapEndMark;
  int64_t length, owner;
  const int64_t start = t.GetVals(run + 1, length, owner);
  if (owner & kOwnerFirstRun) return kMapEndMark;
  return start;
}

// Fills one row with cells from index first. The row arrives blanked, and its attribute is the
// base colour. The runs are walked forward alongside the cells, and stretches that would look
// alike are filled in one go.
void TRunsViewer::drawrow(TVChar* row, int64_t first, int32_t count, const TRunsArray* t,
                          const runs& ownerruns, bool allocdata, int64_t resfirst,
                          int64_t rescount) {
  const uint8_t* chars = charclustermap;
  const uint16_t rowattr = row[0].attr;
  const bool focused = port && port->hasfocus();
  // The index the cursor has in the current mode, to compare with the cells' indexes; -1 when
  // compact mode has no run.
  const int64_t cursor = clustermode ? curcluster : (currun >= 0 ? currun : -1);
  // The run walk in cluster order: the group of runs starting at s (count of them) and the
  // next run after the group.
  const int32_t n = t ? t->count : 0;
  int32_t p = n;
  int64_t s = 0, l = 0, nexts = lastcluster + 1, runend = 0;
  int32_t group = 1, run = -1;
  auto load = [&](int32_t position) {
    // Past the last run the walk stands at lastcluster + 1 with an empty run, so whatever follows
    // counts as free.
    p = position;
    if (p >= n) {
      s = nexts = lastcluster + 1;
      l = 0;
      runend = s;
      group = 1;
      run = -1;
      return;
    }
    run = t->GetRunno(p);
    int64_t o;
    s = t->GetVals(run, l, o);
    group = 1;
    int32_t q = p + 1;
    nexts = q < n ? t->GetVal(t->GetRunno(q), 0) : lastcluster + 1;
    // In cluster mode runs with equal starts form one group, drawn as shared; compact mode gives
    // each its own cell.
    if (clustermode)
      while (q < n && nexts == s) {
        group++;
        q++;
        nexts = q < n ? t->GetVal(t->GetRunno(q), 0) : lastcluster + 1;
      }
    // An overlapped run is cut where the next begins: start 100, length 50 and a next run at 130
    // end it at 130.
    runend = clustermode ? std::min(s + l, nexts) : s + l;
  };
  auto nextgroup = [&]() {
    // Steps over the whole group, so that runs with the same start are not visited twice.
    int32_t q = p + (clustermode ? group : 1);
    load(q);
  };
  if (t && n > 0) {
    if (clustermode && walknext_ == first && walkpos_ >= 0 && walkpos_ <= n) {
      // The row goes on where the row above ended: the walk goes on from the group it reached.
      load(walkpos_);
    } else if (clustermode) {
      int32_t r;
      int64_t a, b, c, hit;
      int32_t start = t->SearchRunIndex(first, r, a, b, c, hit);
      // When the search finds no run for the first cell, the walk starts from the insertion
      // position.
      if (start < 0) start = t->GetInsIndex(first - 1);
      // Back to the first run of a group of equal starts.
      while (start > 0 && start < n &&
             t->GetVal(t->GetRunno(start - 1), 0) == t->GetVal(t->GetRunno(start), 0))
        start--;
      load(start);
    } else {
      load(int32_t(std::clamp<int64_t>(first, 0, n)));
    }
  }
  int32_t ownerindex = 0;
  for (int32_t k = 0; k < count; k++) {
    const int64_t index = first + k;
    int64_t c, e, v;
    bool atstart = false, shared = false;
    // A cell whose followers may be drawn alike: a run's inner cluster or a free one.
    enum { kSingle, kInner, kFree } span = kSingle;
    if (clustermode) {
      c = index;
      e = c + 1;
      while (t && p < n && c >= runend) nextgroup();
      // A cluster before the walk's current run lies in a gap and is free.
      if (!t || p >= n || c < s) {
        v = 0;
        span = kFree;
      } else {
        atstart = c == s;
        shared = group > 1;
        // The run's last cluster links to the object's next run. The others link to the cluster
        // after them, unless another run starts there: in the overlap above, cluster 129 is drawn
        // as inconsistent.
        if (s + l == c + 1) {
          v = runlink(*t, run);
        } else {
          v = c + 1 < nexts ? c + 1 : kMapInconsistent;
          if (!atstart && v == e) span = kInner;
        }
      }
    } else {
      if (t && index < n) {
        // Neighbouring compact cells are neighbouring positions, and the walk reloads when the
        // index differs from it.
        if (index != p) load(int32_t(index));
        c = s;
        e = s + l;
        v = runlink(*t, run);
        atstart = true;
      } else {
        c = lastcluster + 1;
        e = c;
        v = 0;
      }
    }
    // Compares a difference instead of adding resfirst and rescount, whose sum could overflow.
    const bool reserved = c >= resfirst && c - resfirst < rescount;
    bool red, bad;
    int32_t ch = cmap_cellchar(v, c, e, atstart, shared, reserved, red, bad);
    uint16_t attr = rowattr;
    if (red) attr = redfg(attr);
    if (bad) {
      attr = kAttrRed;
      // From here on v serves just the allocation check, where a bad cluster is to count as not in
      // use by a run.
      v = 0;
    }
    if (allocdata && clustermode) {
      // Asked once per range it reports, up to the end of the screen.
      if (c < allocfrom_ || c >= allocto_) {
        int64_t got = 1;
        // The answer holds for got clusters from c; at least one is assumed, so the cached range
        // is not empty.
        allocstate_ = volman->clustersmapped(got, c, std::max<int64_t>(screenend_ - c, 1));
        allocfrom_ = c;
        allocto_ = c + std::max<int64_t>(got, 1);
      }
      // True when one side calls the cluster free and the other calls it used.
      if ((v == 0) != !allocstate_) attr = kAttrDisagree;
    }
    // The owner's runs (ordered by map cluster) that hold the cell.
    while (ownerindex < ownerruns.count) {
      const runrec& r = ownerruns.items[ownerindex];
      // The mask strips the flag bits from the length. Runs that end at or before this cell are
      // passed for good, as the cells ascend.
      if (c < r.position + (r.length & kRunLengthMask)) break;
      ownerindex++;
    }
    if (ownerindex < ownerruns.count) {
      const runrec& r = ownerruns.items[ownerindex];
      if (r.cluster >= 0 && c >= r.position) {
        // Puts the owner's cells on a bright background without making text and background equal:
        // 0x1E becomes 0xFE, 0x1F becomes 0x98, and 0xF0 becomes 0x90.
        if ((attr & 0x0F) == 0x0F)
          attr = kAttrOwnerFg;
        else if ((attr & 0xF0) == 0xF0)
          attr = uint16_t((attr & 0x0F) | 0x90);
        else
          attr = uint16_t((attr & 0x0F) | 0xF0);
      }
    }
    // Comes last so that the cursor stays visible over the other colours.
    if (focused && index == cursor) attr = kAttrCursor;
    const int32_t col = 1 + k;
    if (col >= kMaxColumns) break;
    row[col].ch = char16_t(chars[ch]);
    row[col].attr = attr;
    if (span == kSingle || (focused && index == cursor)) continue;
    // The cells after it up to the next cluster where anything that picks a cell's character or
    // colour changes (the run's last cluster, the next run, the reserved area's edges, the end of
    // the allocation answer, the owner's run edges, the cursor) are drawn alike.
    int64_t upto = INT64_MAX;
    if (span == kInner) {
      // Stops before the run's last cluster, whose link differs: for clusters 100 to 149 the fill
      // ends with 148.
      upto = std::min(s + l, nexts) - 1;
    } else {
      // Free cells are the ones whose character depends on the reserved area, so its edges matter
      // in this branch and not for inner cells.
      if (t && p < n) upto = s;
      if (rescount > 0 && c < resfirst) upto = std::min(upto, resfirst);
      else if (reserved) upto = std::min(upto, rescount - (c - resfirst) > INT64_MAX - c ? INT64_MAX : c + (rescount - (c - resfirst)));
    }
    if (allocdata) upto = std::min(upto, allocto_);
    if (ownerindex < ownerruns.count) {
      const runrec& r = ownerruns.items[ownerindex];
      upto = std::min(upto, c < r.position ? r.position : r.position + (r.length & kRunLengthMask));
    }
    if (focused && cursor > c) upto = std::min(upto, cursor);
    // The lower bound k + 1 makes the loop advance even if a limit lies at or before this cell. In
    // a row from 100, a free cell 105 with the next run at 120 fills up to column index 19, and
    // the loop resumes at 20.
    const int32_t last = int32_t(std::clamp<int64_t>(upto - first, k + 1, count));
    for (int32_t j = k + 1; j < last; j++) row[1 + j] = TVChar{char16_t(chars[ch]), attr};
    k = last - 1;
  }
  // Left for the row below, which reuses the walk if it begins at exactly this index.
  walknext_ = first + count;
  walkpos_ = p;
}

void TRunsViewer::OnDraw(tcelldc& dc) {
  TRect clip = dc.clip;
  clip.Right = std::min(clip.Right, kMaxColumns);
  if (clip.Left >= kMaxColumns || clip.Empty()) return;
  const uint8_t* colours = _GetColors();
  TVChar cells[kMaxColumns];
  const int32_t width = clip.Right - clip.Left;
  tvollinkmanager* lm = linkman();
  if (!lm) {
    FillVChar(cells, u' ', colours[kClrNormal], kMaxColumns);
    for (int32_t r = clip.Top; r < clip.Bottom; r++) dc.WriteLine(clip.Left, r, width, 1, cells + clip.Left);
    return;
  }
  // A paint that arrives during another one, or before a record is loaded, is blanked and its area
  // is added to pendingup.
  if (drawing || !curvalid) {
    dc._DrawRBar(clip);
    if (pendingup.Empty()) pendingup = clip;
    else pendingup.Union(clip);
    return;
  }
  // Has to be cleared on each way out from here on, or later paints would just be postponed.
  drawing = 1;
  const int64_t per = std::max(itemsperline, 1);
  auto linesof = [&](int64_t record) { return (clusitemsperrec(record) + per - 1) / per; };
  const int64_t records = records_number();
  // The record and line of a row (line -1 a caption row); false outside the records.
  auto rowpos = [&](int32_t rowno, int64_t& record, int64_t& line) {
    record = cur.record;
    int64_t cap = int64_t(top_line_pos()) + caprow;
    while (rowno < cap && record > 0) {
      record--;
      cap -= linesof(record) + 1;
    }
    if (rowno < cap) return false;
    while (rowno > cap + linesof(record)) {
      cap += linesof(record) + 1;
      if (++record >= records) return false;
    }
    line = rowno - cap - 1;
    return true;
  };
  const TRunsArray* t = lm->getrunsarray();
  int64_t resfirst = 0, rescount = 0;
  volman->getreservedclusters(resfirst, rescount);
  const bool allocdata = clustermode && volman->clustersmapavail();
  // The clusters on screen: the owner's runs across them, the allocation data up to their end.
  runs ownerruns{};
  // The caches of the allocation answer and the run walk hold for one paint, since the volume may
  // change between paints.
  allocfrom_ = allocto_ = -1;
  walknext_ = walkpos_ = -1;
  screenend_ = lastcluster + 1;
  {
    int64_t first = INT64_MAX, last = -1;
    for (int32_t r = clip.Top; r < clip.Bottom; r++) {
      int64_t rec, line;
      if (!rowpos(r, rec, line) || line < 0) continue;
      const int64_t i = rec * kMapCellsPerRecord + line * per;
      const int64_t cnt = std::min<int64_t>(per, clusitemsperrec(rec) - line * per);
      if (cnt <= 0) continue;
      first = std::min(first, cellcluster(i));
      const int64_t endcell = i + cnt - 1;
      int64_t endc = cellcluster(endcell);
      if (!clustermode && t && endcell < t->count) {
        int64_t len, o;
        // The last compact cell stands for a whole run, so the range has to extend to that run's
        // end, not its start.
        endc = t->GetVals(t->GetRunno(int32_t(endcell)), len, o) + len;
      }
      last = std::max(last, endc + 1);
    }
    if (last > first) screenend_ = std::min(screenend_, last);
    // The owner's runs are fetched just for the clusters on screen.
    if (ownerfound && owner.volume && last > first) {
      int64_t rs, re, oc;
      lm->drvdata_getsortedrunsex(owner.volume, owner.object, -1, first, last, &ownerruns, rs, re, oc);
    }
  }
  const uint16_t capattr = colours[kClrCaption];
  for (int32_t r = clip.Top; r < clip.Bottom; r++) {
    int64_t rec, line;
    if (r == 0) {
      FillVChar(cells, u' ', capattr, kMaxColumns);
      int64_t top = lastcluster + 1;
      // Row 1 decides the number shown; if it is a caption row, the first cell of its record is
      // used.
      if (rowpos(1, rec, line)) top = cellcluster(rec * kMapCellsPerRecord + std::max<int64_t>(line, 0) * per);
      char16_t text[kTextMax + 1];
      FmtArgs a;
      a.I(top);
      const int len = DlgFormatStrW(text, TextArg::id(kStrTopCluster), &a, kTextMax);
      MoveStrBufW(cells, text, std::clamp(len, 0, kMaxColumns), capattr);
    } else if (!rowpos(r, rec, line) || line < 0) {
      FillVChar(cells, u' ', capattr, kMaxColumns);
    } else {
      uint16_t attr = colours[kClrNormal];
      // With one cell per line the focus colours the entire line.
      if (per == 1 && rec == cur.record && line == focusline && selectionempty())
        attr = GetTextAttr(attr, true, false);
      FillVChar(cells, u' ', attr, kMaxColumns);
      const int64_t cnt = std::min<int64_t>(per, clusitemsperrec(rec) - line * per);
      if (cnt > 0)
        drawrow(cells, rec * kMapCellsPerRecord + line * per, int32_t(std::min<int64_t>(cnt, kMaxColumns - 1)),
                t, ownerruns, allocdata, resfirst, rescount);
    }
    dc.WriteLine(clip.Left, r, width, 1, cells + clip.Left);
  }
  runs_clear(ownerruns);
  OnClipRectDrawn(clip);
  drawing = 0;
}

void TRunsViewer::ToggleCompact(int64_t& record, uint32_t& offset) {
  // Each mode has already stored the other's index: currun while in cluster mode, curcluster while
  // in compact mode. From cluster 110 in a run at position 7 starting at 100, the switch goes to
  // cell 7, and back to cell 100.
  const int64_t keep = clustermode ? currun : curcluster;
  clustermode = clustermode ? 0 : 1;
  UpdateMap(false);
  // Cleared because both belong to the old mode; AdjustSizes then falls back to the index in the
  // record position.
  currun = -1;
  curcluster = -1;
  record = keep >= 0 ? keep / kMapCellsPerRecord : 0;
  offset = keep >= 0 ? uint32_t(keep % kMapCellsPerRecord) : 0;
  AdjustSizes();
}

std::u16string TRunsViewer::postext() {
  char16_t text[kTextMax + 1];
  FmtArgs a;
  a.I(curcluster).I(lastcluster + 1);
  int n = FormatStrW(text, u"[%I/%I] ", &a, kTextMax);
  if (ownerfound) {
    if (!ownername.empty()) {
      // The name is limited both by its own maximum and by the room left after the bracketed
      // position.
      n += WideStrCopy(text + n, ownername.c_str(), std::min(kTextMax - n, kMapOwnerNameMax));
    } else {
      n += std::max(drvdata_gettitle(owner, text + n, std::min(kTextMax - n, 38), false, true), 0);
    }
  }
  if (vcn >= 0 && n < kTextMax) {
    FmtArgs b;
    b.I(vcn);
    n += FormatStrW(text + n, u" vcn: %I", &b, kTextMax - n);
  }
  if (!clustermode && n < kTextMax) {
    FmtArgs b;
    // The run's end is exclusive: a run from 100 to 150 with the next at 180 shows len 50 and gap
    // 30.
    b.I(runend - runstart).I(nextrunstart - runend);
    n += FormatStrW(text + n, u" len: %I gap: %I", &b, kTextMax - n);
  }
  return std::u16string(text, size_t(std::clamp(n, 0, kTextMax)));
}

}  // namespace vorn
