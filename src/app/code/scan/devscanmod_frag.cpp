// The module base's FS-fragments view cells: a row's values and their texts. Positions are shown
// in device sectors, with the byte remainder after "::" when they are not sector-aligned.
#include <algorithm>
#include <string>

#include "foundation/argblock.h"
#include "foundation/sysfunc_format.h"
#include "scan/devscanfrag.h"
#include "scan/devscanmod.h"

namespace vorn {

namespace {

// Goes through unsigned so that a value too wide for 32 bits keeps its low half: 4294967295
// becomes -1, which column 4 below treats as blank.
int32_t lo32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Floor sector and non-negative remainder of a byte position.
void splitpos(int64_t pos, uint32_t sectorsize, int64_t& sector, int64_t& rem) {
  // A sector size of 0 falls back to 512, which also keeps the divisions from dividing by zero.
  const int64_t ss = sectorsize ? int64_t(sectorsize) : 512;
  sector = pos / ss;
  rem = pos % ss;
  // C++ division truncates toward zero, so position -1 with 512-byte sectors first gives sector 0
  // and remainder -1; the step back makes that sector -1, remainder 511.
  if (rem < 0) {
    rem += ss;
    sector--;
  }
}

// Position 1000 with 512-byte sectors is sector 1 and remainder 488, shown as 1::488.
int putpos(char16_t* buf, int cap, int64_t pos, uint32_t sectorsize) {
  int64_t sector, rem;
  splitpos(pos, sectorsize, sector, rem);
  FmtArgs a;
  a.I(sector);
  if (rem == 0) return FormatStrW(buf, u"%~I", &a, cap);
  a.l(uint32_t(rem));
  return FormatStrW(buf, u"%~I::%u", &a, cap);
}

// "(a)", or "(a/b)" when the two differ.
int putcounts(char16_t* buf, int cap, int32_t a, int32_t b) {
  FmtArgs args;
  args.l(a);
  if (a == b) return FormatStrW(buf, u"(%l)", &args, cap);
  args.l(b);
  return FormatStrW(buf, u"(%l/%l)", &args, cap);
}

int putcount64(char16_t* buf, int cap, int64_t v) {
  if (v <= 0) {
    buf[0] = 0;
    return 0;
  }
  FmtArgs a;
  a.I(v);
  return FormatStrW(buf, u"%I", &a, cap);
}

// "n: sector[::rem][ / second] (count[/count2])".
int putsubentry(char16_t* buf, int cap, const fsview_subentry& s, uint32_t sectorsize) {
  int64_t sector, rem;
  splitpos(s.position, sectorsize, sector, rem);
  FmtArgs a;
  a.l(s.number).I(sector);
  // The format grows together with the argument list: an added piece must push its argument at the
  // same point, or later values land under the wrong specifiers.
  std::u16string fmt = u"%l: %~I";
  if (rem != 0) {
    fmt += u"::%l";
    a.l(int32_t(rem));
  }
  if (s.second != 0) {
    fmt += u" / %l";
    a.l(s.second);
  }
  a.l(s.count);
  if (s.count == s.count2) {
    fmt += u" (%l)";
  } else {
    fmt += u" (%l/%l)";
    a.l(s.count2);
  }
  return FormatStrW(buf, fmt.c_str(), &a, cap);
}

}  // namespace

int64_t tdevscan_module::clustyp_getvalue(const fsview& view, int32_t row, int32_t column) {
  if (column == 0) return row;
  if (column == 14) {
    const int64_t c12 = clustyp_getvalue(view, row, 12);
    // The sum runs in unsigned arithmetic, so extreme values wrap instead of overflowing a signed
    // type.
    return c12 == 0 ? 0 : int64_t(uint64_t(c12) + uint64_t(clustyp_getvalue(view, row, 1)));
  }
  if (!view.rows || row < 0 || row >= view.rowcount) return 0;
  const fsview_row& r = view.rows[row];
  switch (column) {
    case 1: return r.position;
    case 2: return r.unit;
    case 3: return r.clustersize;
    case 4: return r.firstnum;
    case 5: return r.length;
    default: return 0;
  }
}

// Columns 0 to 5 and 14 come from the row; 6 to 11 come from the start entry that startindex
// names, with clustyp_getvalue as the fallback for 6 to 8. A blank cell leaves an empty string and
// returns 0.
int tdevscan_module::clustypview_gettext(const fsview& view, int32_t row, int32_t startindex,
                                         int32_t subindex, int32_t item, int32_t column,
                                         char16_t* buf, int cap) {
  if (!buf || cap < 0) return 0;
  buf[0] = 0;
  FmtArgs a;
  switch (column) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5: {
      const int32_t v = lo32(clustyp_getvalue(view, row, column));
      if ((column == 3 || column == 5) && v == 0) return 0;
      if (column == 4 && v == -1) return 0;
      a.l(v);
      if (column == 4 && fsrange) {
        const int32_t len = lo32(clustyp_getvalue(view, row, 5));
        if (len > 0) {
          // The range end is inclusive: first number 100 with length 8 shows 100-107.
          a.l(int32_t(uint32_t(v) + uint32_t(len) - 1));
          return FormatStrW(buf, u"%l-%l", &a, cap);
        }
      }
      return FormatStrW(buf, u"%l", &a, cap);
    }
    case 1:
    case 14:
      return putpos(buf, cap, clustyp_getvalue(view, row, column), view.sectorsize);
    default:
      break;
  }
  if (column < 6 || column > 11) return 0;
  const fsview_start* s = nullptr;
  // A start entry counts only for a negative item and when it belongs to this row; otherwise the
  // cell is built from the row.
  if (item < 0 && view.starts && startindex >= 0 && startindex < view.startcount &&
      view.starts[startindex].row == row)
    s = &view.starts[startindex];
  if (!s) {
    if (column > 8) return 0;
    const int64_t v = clustyp_getvalue(view, row, column);
    if (column == 8) return v > 0 ? putcounts(buf, cap, lo32(v), lo32(v)) : 0;
    // Column 6 is read as an unsigned 32-bit count, so a value with the top bit set is not
    // mistaken for a negative one and blanked.
    return putcount64(buf, cap, column == 6 ? int64_t(uint32_t(v)) : v);
  }
  switch (column) {
    case 6: return putcount64(buf, cap, s->files);
    case 7: return putcount64(buf, cap, s->clusters);
    case 8: return putcounts(buf, cap, s->refs, s->refs2);
    default: break;
  }
  if (!s->subs || s->subcount <= 0) return 0;
  const int32_t sub = subindex < 0 ? 0 : subindex;
  if (column == 11) {
    // Column 11 shows the counterpart of the selected subentry: entry 1 while the first is
    // selected, entry 0 for a later one.
    const int32_t other = subindex > 0 ? 0 : 1;
    return other < s->subcount ? putsubentry(buf, cap, s->subs[other], view.sectorsize) : 0;
  }
  if (sub >= s->subcount) return 0;
  const fsview_subentry& e = s->subs[sub];
  if (column == 9) return putpos(buf, cap, e.position, view.sectorsize);
  return putcounts(buf, cap, e.count, e.count2);
}

}  // namespace vorn
