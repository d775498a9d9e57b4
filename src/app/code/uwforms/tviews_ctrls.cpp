// The simple controls' toolkit-free rules: group box and button fitting, status-bar parts and
// the cluster's value.
#include "uwforms/tviews_ctrls.h"

#include <algorithm>

namespace vorn {

char16_t CaptionMnemonic(const std::u16string& caption) {
  // Stopping one short of the end lets the body read caption[i + 1] freely; an empty caption or a
  // lone trailing '&' falls through to 0.
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != u'&') continue;
    if (caption[i + 1] == u'&') {
      ++i;  // "&&" stands for '&'
      continue;
    }
    // The first single '&' decides: before a space it marks nothing and the search ends, so "A &
    // &B" gives 0.
    return caption[i + 1] == u' ' ? char16_t(0) : caption[i + 1];
  }
  return 0;
}

std::u16string CaptionTooltip(const std::u16string& caption) {
  std::u16string out;
  out.reserve(caption.size());
  for (size_t i = 0; i < caption.size(); ++i) {
    char16_t c = caption[i];
    if (c == u'&') {
      if (i + 1 == caption.size()) break;  // a marker at the end marks nothing
      c = caption[++i];                    // "&&" is '&', "&x" is x
    }
    out += c;
  }
  // Runs after the markers are gone and takes off one ending only: "&Open..." becomes "Open".
  if (out.size() >= 3 && out.compare(out.size() - 3, 3, u"...") == 0)
    out.resize(out.size() - 3);
  else if (!out.empty() && out.back() == u'\u2026')
    out.pop_back();
  return out;
}

TRect GroupBoxAdjust(const TRect& rect, bool caption, int32_t H) {
  TRect r = rect;
  if (caption) {
    r.Top += H / 2;
    r.Bottom += H / 8;
  } else if (r.Bottom - r.Top <= H) {
    // With H 16, a box from 10 to 26 becomes a rule from 17 to 19. Top has to be set first, since
    // Bottom is counted from it.
    r.Top = (r.Top + r.Bottom - H / 8) / 2;
    r.Bottom = r.Top + H / 8;
  }
  return r;
}

TRect ButtonAdjustRect(const TRect& rect, uint32_t flags, int32_t H, int32_t bh, int32_t bw) {
  TRect r = rect;
  // A one-line button grows to the toolkit's height around its line; taller rectangles keep
  // their height. Flag 0x10 lifts the button, 0x20 lowers it.
  int32_t shift = 0;
  // 0x10 wins when both bits are set.
  if (flags & 0x10)
    shift = -H / 4;
  else if (flags & 0x20)
    shift = H / 3;
  // With H 16 and bh 25, a button from 100 to 116 has its middle at 108 and becomes 96 to 121.
  // Counting Bottom from Top keeps the full height when bh is odd.
  if (r.Bottom - r.Top == H && bh > 0) {
    const int32_t mid = (r.Top + r.Bottom) / 2;
    r.Top = mid - bh / 2;
    r.Bottom = r.Top + bh;
  }
  r.Top += shift;
  r.Bottom += shift;
  if (bw > 0 && bw < r.Right - r.Left) {
    if (flags & 0x2000)
      r.Left = r.Right - bw;
    else if (flags & 0x4000)
      r.Right = r.Left + bw;
  }
  return r;
}

std::vector<std::pair<int32_t, int32_t>> StatusPartEdges(int32_t count, const int32_t* widths,
                                                         int32_t charwidth, int32_t total) {
  std::vector<std::pair<int32_t, int32_t>> edges;
  int32_t n = 0;
  while (widths && n < std::min(count, 3) && widths[n] != 0) ++n;
  // Null widths, a count of 0 or a leading zero width still give one part over the whole bar;
  // widths is not read in that case.
  if (n == 0) n = 1;
  int32_t x = 0;
  for (int32_t i = 0; i < n; ++i) {
    // Widths {10, 20, 5} with charwidth 8 and total 200 give 0-80, 80-200 and 200-200: a part past
    // the end is cut to an empty one, and the max below keeps right from falling left of x.
    int32_t right = i + 1 < n ? std::min(total, x + widths[i] * charwidth) : total;
    edges.emplace_back(x, std::max(x, right));
    x = std::max(x, right);
  }
  return edges;
}

int TClusterRules::ItemState(uint32_t value, int i) const {
  if (i < 0) return 0;
  // A radio value is the item's index; 0xFFFFFFFF reads as -1 and so matches no item.
  if (!check()) return int32_t(value) == i ? 1 : 0;
  // Two bits per item, hence 16 items at most: in 0x24 item 1 has state 1 and item 2 has state 2.
  if (plain()) {
    if (i >= 16) return 0;
    uint32_t b = (value >> (2 * i)) & 3;
    return (b & 2) ? 2 : (b & 1) ? 1 : 0;
  }
  if (three()) {
    if (i >= 16) return 0;
    // Tested before the tick bit because Change sets both for state 2: item 3 then gives
    // 0x00080008.
    if (value & (1u << (16 + i))) return 2;
    return (value & (1u << i)) ? 1 : 0;
  }
  if (i >= 32) return 0;
  return (value & (1u << i)) ? 1 : 0;
}

uint32_t TClusterRules::Change(uint32_t value, int i, int state) const {
  if (i < 0) return value;
  if (!check()) {
    if (state) return uint32_t(i);
    // Unticking an item that is not the current one leaves the choice alone.
    return int32_t(value) == i ? 0xFFFFFFFFu : value;
  }
  if (plain()) {
    if (i >= 16) return value;
    value &= ~(3u << (2 * i));
    // Without the third state, 2 is stored as a plain tick.
    if (state == 1 || (state == 2 && !three())) value |= 1u << (2 * i);
    if (state == 2 && three()) value |= 2u << (2 * i);
    return value;
  }
  if (three()) {
    if (i >= 16) return value;
    value &= ~((1u << i) | (1u << (16 + i)));
    if (state == 1) value |= 1u << i;
    if (state == 2) value |= (1u << i) | (1u << (16 + i));
    return value;
  }
  // Shifting a 32-bit value by 32 or more is undefined, so such items leave the value unchanged.
  if (i >= 32) return value;
  value &= ~(1u << i);
  if (state) value |= 1u << i;
  return value;
}

}  // namespace vorn
