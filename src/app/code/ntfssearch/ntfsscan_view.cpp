// The NTFS module's MFT fragments in the device scan's FS-fragments view: the block records made
// from the fragments (and short runs), their values and texts, the volume parameters of a volume
// start, and the selection and settings carried between the view and the fragment list.
#include <algorithm>

#include "foundation/argblock.h"
#include "foundation/bytes.h"
#include "foundation/sysfunc_format.h"
#include "ntfssearch/ntfsscan_task.h"
#include "scan/devscanfrag.h"

namespace vorn {

namespace {

// Bits 0 to 5 and bit 9 pass between the fragment list and the view unchanged, so both conversions
// below are the same mask. A value of 0x2FF comes out as 0x23F: bits 6 and 7 are dropped in either
// direction.
constexpr uint32_t kCorrFlags = 0x3F | 0x200;

}  // namespace

uint32_t mftruns_fromfsblockcorrflags(uint32_t flags) { return flags & kCorrFlags; }
uint32_t mftruns_tofsblockcorrflags(uint32_t flags) { return flags & kCorrFlags; }

// Translates a sort column of the view into the fragment list's own numbering. The view's -1
// becomes 20 and its column 4 becomes 0; column 0 and anything above 10 give -1.
int32_t mftruns_fssortcol(int32_t c) {
  static constexpr int32_t kTable[] = {-1, 2, 21, 22, 0, 1, 23, 24, 25, 7, 8};
  if (c == -1) return 20;
  return c >= 0 && c <= 10 ? kTable[c] : -1;
}

// Takes the marks of the view back into the fragment list, row i to run i. The result reports
// changed marks alone: new view settings are copied without affecting it, and a null v leaves the
// list's settings as they are.
bool mftruns_applyfsblockselection(mftsecruns& list, const clustyps& stats,
                                   const ntfs_fsviewsettings* v) {
  bool changed = false;
  for (size_t i = 0; i < list.runs.size(); i++) {
    // A row beyond the end of blkGindx counts as unmarked. The flag test is reduced to 0 or 1 so
    // that it can be compared with the selected field directly.
    const uint8_t marked =
        i < stats.blkGindx.size() && (stats.blkGindx[i] & kBlkMarked) ? 1 : 0;
    if (list.runs[i].selected != marked) {
      list.runs[i].selected = marked;
      changed = true;
    }
  }
  if (v) {
    mftrunsview& w = list.view;
    w.sortcol = mftruns_fssortcol(v->sortcol);
    w.sortrev = v->descending;
    w.checkmask = mftruns_fromfsblockcorrflags(v->checkmask);
    w.filter = v->filter;
    w.minlen = v->minlen;
    w.maxlen = v->maxlen;
    w.ofsfrom = v->ofsfrom;
    w.ofsto = v->ofsto;
    w.numfrom = v->numfrom;
    w.numto = v->numto;
    w.clusfilter = v->clusfilter;
  }
  return changed;
}

// The opposite direction of mftruns_applyfsblockselection. Only the mark bit of each entry is
// touched, its other bits stay, and markedcount is counted anew from the marks set so that the two
// agree.
void mftruns_tofsblockselection(const mftsecruns& list, clustyps& stats) {
  clustyps_reallocblkGindx(stats, list.count(), 0);
  int32_t marked = 0;
  for (size_t i = 0; i < list.runs.size() && i < stats.blkGindx.size(); i++) {
    if (list.runs[i].selected) {
      stats.blkGindx[i] |= kBlkMarked;
      marked++;
    } else {
      stats.blkGindx[i] &= ~kBlkMarked;
    }
  }
  stats.markedcount = marked;
  stats.marksinit = 1;
}

// Fills the rows in a fixed order: fragments take rows 0 to n - 1, short runs rows n to n + r - 1.
// clustyp_getvalue splits the row number at the same n, so both must change together.
bool tntfsscan_module::onclustypdlg(int32_t mode, const int64_t (&values)[4],
                                    fsblkrequest& request) {
  tdevscan_module::onclustypdlg(mode, values, request);
  if (!info) return false;
  const mftsecruns& l = info->mftruns;
  const bool rest = values[3] == 1;
  const int64_t n = l.count(), r = rest ? l.restcount() : 0;
  if (!clustyps_reallocblkGindx(*statistics, n, r)) return false;
  for (int64_t i = 0; i < n; i++) {
    const mftsecfrag& f = l.runs[size_t(i)];
    fsview_row& v = statistics->views[size_t(i)];
    // Cleared first so that fields not set here keep nothing from an earlier filling.
    v = fsview_row{};
    v.position = f.ofs;
    v.unit = f.FILE;
    v.clustersize = f.CLUS;
    v.firstnum = f.file;
    v.length = f.len;
  }
  for (int64_t j = 0; j < r; j++) {
    const mftshortrun& s = l.rest[size_t(j)];
    fsview_row& v = statistics->views[size_t(n + j)];
    v = fsview_row{};
    v.position = s.pos;
    v.unit = s.recsize;
    // A short run has no first record number here, hence -1; its unsigned record count is capped,
    // so 3000000000 becomes 2147483647 instead of turning negative.
    v.firstnum = -1;
    v.length = int32_t(std::min<uint32_t>(s.records, INT32_MAX));
  }
  statistics->shortrows = int32_t(r);
  request.statistics = statistics.get();
  // The volume start of a candidate row, else the one asked for (-1 all fragments).
  if (mode >= 0 && mode < info->volumes.count())
    request.volstart = info->volumes.vols[size_t(mode)].modstart - 1;
  // modstart is one above the index of the start, so 3 selects start 2 and 0 yields -1. An index
  // outside the table also falls back to -1.
  if (request.volstart < -1 || request.volstart >= statistics->vstartcount) request.volstart = -1;
  request.sortcol = 4;
  request.sortgiven = 1;
  request.morerows = !rest && l.restcount() > 0;
  // The request is the module's view of its MFT fragments: the window opens it.
  return true;
}

// Answers the columns that depend on the MFT fragments and leaves the other columns and rows to
// the base class.
int64_t tntfsscan_module::clustyp_getvalue(const fsview& view, int32_t row, int32_t column) {
  const int32_t n = info ? info->mftruns.count() : 0;
  if (info && row >= 0 && row < n) {
    const mftsecfrag& f = info->mftruns.runs[size_t(row)];
    switch (column) {
      case 6:
        // Without a stored maximum the end of the fragment serves: first record 100 and length 16
        // give 116. The sum is made in 64 bits so that it cannot overflow.
        if (f.maxmftnums != 0) return f.maxmftnums;
        return f.file >= 0 ? int64_t(f.file) + f.len : 0;
      case 7: return f.maxclus;
      case 8:
        return int64_t(f.clustyps ? f.clustyps->size() : 0) + int64_t(f.indxclus.size());
      case 12: return sat_mul64(f.len, f.FILE);
      case 13: return f.FILE;
      default: break;
    }
  } else if (info && row >= n && row - n < info->mftruns.restcount()) {
    const mftshortrun& s = info->mftruns.rest[size_t(row - n)];
    switch (column) {
      // Short runs are numbered downwards from -1: row n gives -1, row n + 1 gives -2.
      case 0: return -int64_t(row - n) - 1;
      case 12: return sat_mul64(int64_t(s.records), s.recsize);
      case 13: return s.recsize;
      default: break;
    }
  }
  return tdevscan_module::clustyp_getvalue(view, row, column);
}

int tntfsscan_module::clustypview_gettext(const fsview& view, int32_t row, int32_t startindex,
                                          int32_t subindex, int32_t item, int32_t column,
                                          char16_t* buf, int cap) {
  if (column == 5 && item < 0 && info && row >= 0 && row < info->mftruns.count() && buf &&
      cap > 0) {
    const mftsecfrag& f = info->mftruns.runs[size_t(row)];
    FmtArgs a;
    a.l(f.len);
    if (f.badcount > 0) {
      a.l(f.badcount);
      return FormatStrW(buf, u"%l (-%l)", &a, cap);
    }
    return FormatStrW(buf, u"%l", &a, cap);
  }
  return tdevscan_module::clustypview_gettext(view, row, startindex, subindex, item, column, buf,
                                              cap);
}

int32_t ntfsscan_getvstartindx(const tntfsscan_module& m, int64_t start, uint32_t clustersize,
                               uint32_t recsize) {
  return m.statistics ? devscan_getclustypstartindx(*m.statistics, start, clustersize, recsize) : -1;
}

// Returns the cluster number of the start, rounded down, and fills out; -1 with a default out when
// the index or the cluster size is unusable. The zero check has to come before the divisions.
int64_t tntfsscan_module::getvparams(int32_t i, volparams& out) const {
  out = volparams{};
  if (i < 0 || i >= statistics->vstartcount || i >= int32_t(statistics->vstarts.size())) return -1;
  const vstart& st = statistics->vstarts[size_t(i)];
  if (st.clustersize == 0) return -1;
  vstart_quality q;
  devscan_vstart_qual(*statistics, i, q, ctx);
  const int64_t c = st.clustersize;
  out.start = st.position;
  out.size = out.sizeall = std::max<int64_t>(q.extent, 0);
  out.FILE = st.modparam;
  out.CLUS = st.clustersize;
  out.INDX = 4096;
  // Remainder and quotient both round towards minus infinity. For position -5000 and cluster size
  // 4096 the offset is 3192 and the cluster -2, and -2 * 4096 + 3192 is -5000 again.
  out.coffs = int32_t(((st.position % c) + c) % c);
  return st.position >= 0 ? st.position / c : -((-st.position + c - 1) / c);
}

}  // namespace vorn
