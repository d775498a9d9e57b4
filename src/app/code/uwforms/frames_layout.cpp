/*
 * Converts between the shared split ratios, four split positions and the rectangles of a layer's
 * panels and splitters. A layout runs FrameSplitPositions first, since FrameLayoutRects works from
 * its pos array. Going back, FrameSplitterDrag or FramePanelReadBack overwrites entries of pos,
 * and FrameRatiosFromPositions then turns them into ratios. The functions keep no state of their
 * own: ratios, positions and slot occupancy come in as parameters, and which pos entry matters
 * depends on the mode.
 */
#include "uwforms/frames_layout.h"

#include <algorithm>

namespace vorn {

TSplitRatios framesplitratios;

namespace {

int32_t Count(const bool occ[kFrameSlots]) { return int32_t(occ[0]) + occ[1] + occ[2]; }

// The ratio test of a drag: keep r while the position still rounds to it, else take the new
// ratio (halved where the position spans two ratios).
int32_t RatioFrom(int32_t r, int32_t p, int32_t size, bool halve) {
  // Positions are rounded up, so converting them straight back would make the ratio creep. With r
  // 340 and size 100 the position is 34; 34 * 1024 / 100 would give 348, but the test passes (358
  // >= 340, 34 <= 34) and 340 stays. The size must not be 0.
  if (((int64_t(p) + 1) * 1024) / size >= r && p <= ceil1024(int64_t(r) * size)) return r;
  int32_t n = int32_t((int64_t(p) * 1024) / size);
  return halve ? n / 2 : n;
}

}  // namespace

TPanelAlign PanelAlignFor(int32_t mode, int32_t slot, int32_t npanels) {
  using A = TPanelAlign;
  if (mode <= 0 || mode > 5) return A::None;
  if (npanels < 2 || slot == 2) return A::Client;
  static const A table[2][5] = {{A::MostLeft, A::Top, A::MostLeft, A::Left, A::Top},
                                {A::MostRight, A::Bottom, A::Bottom, A::Bottom, A::MostRight}};
  return slot == 0 || slot == 1 ? table[slot][mode - 1] : A::None;
}

void FrameSplitPositions(int32_t mode, const TSplitRatios& q, int32_t w, int32_t h,
                         int32_t pos[4]) {
  const int32_t* r = q.r;
  // In mode 5 P0 is the left edge of the right column, so it spans two ratios: 340 + 340 at width
  // 1024 gives 680. P1 does the same with R1 and R3 in modes 3 to 5.
  pos[0] = ceil1024(int64_t(mode == 5 ? r[0] + r[2] : r[0]) * w);
  pos[1] = ceil1024(int64_t(mode >= 3 && mode <= 5 ? r[1] + r[3] : r[1]) * h);
  pos[2] = ceil1024(int64_t(r[2]) * w);
  pos[3] = ceil1024(int64_t(r[3]) * h);
}

TFrameLayout FrameLayoutRects(int32_t mode, const bool occ[kFrameSlots], const int32_t pos[4],
                              int32_t w, int32_t h) {
  TFrameLayout l;
  if (mode <= 0 || mode > 5) return l;
  const int32_t n = Count(occ);
  const TRect full{0, 0, w, h};
  // Each occupied slot starts as the full layer; the mode cases below move just the edges that
  // meet a splitter. Empty slots keep their empty rectangle.
  for (int k = 0; k < kFrameSlots; ++k)
    if (occ[k]) l.panel[k] = full;
  if (n < 2) return l;
  const int32_t W = kSplitterW, H = kSplitterH;
  const int32_t P0 = pos[0], P1 = pos[1], P2 = pos[2], P3 = pos[3];
  auto vsplit = [&](int k, int32_t x, int32_t top, int32_t bottom) {
    l.shown[k] = true;
    l.vertical[k] = true;
    l.splitter[k] = {x, top, x + W, bottom};
  };
  auto hsplit = [&](int k, int32_t y, int32_t left, int32_t right) {
    l.shown[k] = true;
    l.vertical[k] = false;
    l.splitter[k] = {left, y, right, y + H};
  };
  TRect* p = l.panel;
  switch (mode) {
    case 1:
    case 2: {
      // Columns (mode 1) or rows (mode 2): slot 0, then slot 2, then slot 1.
      const bool cols = mode == 1;
      const int32_t first = cols ? P0 : P1, second = cols ? P2 : P3, t = cols ? W : H;
      // With width 1000, P0 and P2 at 333 and all slots filled, mode 1 gives slot 0 0..333, a
      // splitter 333..338, slot 2 338..671, a splitter 671..676 and slot 1 676..1000.
      int32_t at = 0;  // start of the next part
      auto place = [&](int slot, int32_t from, int32_t to) {
        if (cols) {
          p[slot].Left = from;
          p[slot].Right = to;
        } else {
          p[slot].Top = from;
          p[slot].Bottom = to;
        }
      };
      auto split = [&](int k, int32_t c) { cols ? vsplit(k, c, 0, h) : hsplit(k, c, 0, w); };
      if (occ[0]) {
        place(0, 0, first);
        split(0, first);
        at = first + t;
      }
      if (occ[2]) {
        // Without slot 1 the middle part runs to the layer's edge and the second position is
        // ignored, so no gap remains.
        int32_t end = occ[1] ? at + second : (cols ? w : h);
        place(2, at, end);
        if (occ[1]) {
          split(1, end);
          at = end + t;
        }
      }
      if (occ[1]) place(1, at, cols ? w : h);
      break;
    }
    case 3: {
      int32_t x0 = 0;
      if (occ[0]) {
        p[0].Right = P0;
        vsplit(0, P0, 0, h);
        x0 = P0 + W;
      }
      if (occ[2]) p[2].Left = x0;
      if (occ[1]) p[1].Left = x0;
      if (occ[1] && occ[2]) {
        p[2].Bottom = P1;
        p[1].Top = P1 + H;
        hsplit(1, P1, x0, w);
      }
      break;
    }
    case 4: {
      // Here splitter 0 is the horizontal one and splitter 1 the vertical one; FrameSplitterDrag
      // relies on the same numbering. The vertical splitter stops at y1, above the bottom row.
      int32_t y1 = h;
      if (occ[1]) {
        p[1].Top = P1 + H;
        hsplit(0, P1, 0, w);
        y1 = P1;
      }
      if (occ[0]) p[0].Bottom = y1;
      if (occ[2]) p[2].Bottom = y1;
      if (occ[0] && occ[2]) {
        p[0].Right = P0;
        p[2].Left = P0 + W;
        vsplit(1, P0, 0, y1);
      }
      break;
    }
    case 5: {
      int32_t x1 = w;
      if (occ[1]) {
        p[1].Left = P0 + W;
        vsplit(0, P0, 0, h);
        x1 = P0;
      }
      if (occ[0]) p[0].Right = x1;
      if (occ[2]) p[2].Right = x1;
      if (occ[0] && occ[2]) {
        p[0].Bottom = P1;
        p[2].Top = P1 + H;
        hsplit(1, P1, 0, x1);
      }
      break;
    }
  }
  return l;
}

void FramePanelReadBack(int32_t mode, const bool occ[kFrameSlots], const int32_t wd[kFrameSlots],
                        const int32_t ht[kFrameSlots], int32_t pos[4]) {
  // A position is taken from a panel only where FrameLayoutRects ends that panel at a splitter. A
  // panel that fills the rest of the layer says nothing about a position, so its entry in pos
  // stays as it was.
  const bool s0 = occ[0], s1 = occ[1], s2 = occ[2];
  if (s0 && (((mode == 1 || mode == 3) && (s1 || s2)) || (mode == 4 && s2) || (mode == 5 && s1)))
    pos[0] = wd[0];
  // With slot 0 empty, slot 2 is the whole left column and its width is P0.
  if (mode == 5 && !s0 && s1 && s2) pos[0] = wd[2];
  if (mode == 1 && s1 && s2) pos[2] = wd[2];
  if (s0 && (((mode == 2 || mode == 4) && s1) || (mode == 5 && s2))) pos[1] = ht[0];
  if (s1 && s2 && (mode == 3 || (mode == 4 && !s0))) pos[1] = ht[2];
  if (mode == 2 && s1 && s2) pos[3] = ht[2];
}

void FrameRatiosFromPositions(int32_t mode, int32_t npanels, const int32_t pos[4], int32_t w,
                              int32_t h, TSplitRatios& q) {
  if (mode <= 0 || mode > 5 || npanels < 2) return;
  int32_t* r = q.r;
  // The guard also keeps RatioFrom from dividing by zero; a layer too small to split leaves its
  // ratios to the clamps alone.
  if (w > kSplitterW) {
    r[0] = RatioFrom(r[0], pos[0], w, mode == 5);
    // Mode 5 shares the position evenly: 700 at width 1024 becomes 350 for both R0 and R2, whose
    // sum gives 700 again.
    r[2] = mode == 5 ? r[0] : RatioFrom(r[2], pos[2], w, false);
  }
  if (h > kSplitterH) {
    const bool twice = mode >= 3;
    r[1] = RatioFrom(r[1], pos[1], h, twice);
    r[3] = twice ? r[1] : RatioFrom(r[3], pos[3], h, false);
  }
  r[0] = std::clamp(r[0], 102, 819);
  r[1] = std::clamp(r[1], 102, 819);
  r[2] = std::max(r[2], 102);
  // R0 is clamped first because R2 gets half of what it leaves. With R0 819 and R2 340 the sum
  // 1159 is too large, and R2 becomes 205 / 2 = 102, just within both limits.
  if (r[0] + r[2] > 921) r[2] = (1024 - r[0]) / 2;
  r[3] = std::max(r[3], 102);
  if (r[1] + r[3] > 921) r[3] = (1024 - r[1]) / 2;
}

void FrameSplitterDrag(int32_t mode, const bool occ[kFrameSlots], int32_t index, int32_t coord,
                       int32_t w, int32_t h, int32_t pos[4]) {
  if (mode <= 0 || mode > 5 || index < 0 || index > 1) return;
  // Which position the splitter stands for, and whether it runs across the width.
  bool vertical;
  int32_t which, base = 0;
  switch (mode) {
    case 1:
      vertical = true;
      which = index == 0 ? 0 : 2;
      // P2 is a width, not an edge, so the start of the middle column is subtracted. With P0 333,
      // dragging to 671 stores 671 - 338 = 333; dragging to 300 stores 0.
      if (index == 1 && occ[0]) base = pos[0] + kSplitterW;
      break;
    case 2:
      vertical = false;
      which = index == 0 ? 1 : 3;
      if (index == 1 && occ[0]) base = pos[1] + kSplitterH;
      break;
    case 4:
      vertical = index == 1;
      which = index == 0 ? 1 : 0;
      break;
    default:  // 3 and 5
      vertical = index == 0;
      which = index == 0 ? 0 : 1;
      break;
  }
  const int32_t extent = vertical ? w - kSplitterW : h - kSplitterH;
  pos[which] = std::max(0, std::clamp(coord, 0, std::max(extent, 0)) - base);
}

int32_t FrameTabOrder(const bool occ[kFrameSlots], int32_t slot) {
  if (slot < 0 || slot >= kFrameSlots || !occ[slot]) return -1;
  int32_t order = 0;
  for (int32_t k : {0, 2, 1}) {
    if (k == slot) return order;
    if (occ[k]) ++order;
  }
  return -1;
}

int32_t FrameNextSlot(const bool occ[kFrameSlots], int32_t from, bool backward) {
  if (from < 0 || from >= kFrameSlots) return -1;
  int32_t k = from;
  for (int i = 0; i < kFrameSlots; ++i) {
    // Adding 2 modulo 3 is a step back without a negative remainder. The third step lands on from
    // itself, which covers a lone panel.
    k = (k + (backward ? kFrameSlots - 1 : 1)) % kFrameSlots;
    if (occ[k]) return k;
  }
  return -1;
}

}  // namespace vorn
