// The arithmetic of a main-window layer: where its three panel slots and its two splitters go
// in each layout mode, the split positions from the shared ratios, and the ratios read back
// after a splitter was dragged. Toolkit-free: the layer applies the rectangles.
//
// Modes: 0 no automatic placement; 1 three columns (slot 0 left, slot 2 middle, slot 1 right);
// 2 three rows (0 top, 2 middle, 1 bottom); 3 slot 0 a full-height left column, slot 2 above
// slot 1 on the right; 4 slot 1 a full-width bottom row, slot 0 left of slot 2 above it; 5 slot
// 1 a full-height right column, slot 0 above slot 2 on the left.
#pragma once

#include <cstdint>

#include "foundation/textlayout.h"

namespace vorn {

constexpr int32_t kSplitterW = 5;  // thickness of a vertical splitter
constexpr int32_t kSplitterH = 5;  // thickness of a horizontal splitter
constexpr int32_t kFrameSlots = 3;

// Alignment kinds of the panels and splitters.
enum class TPanelAlign : uint8_t { None, Client, MostLeft, MostRight, Left, Right, Top, Bottom };

// The shared ratios in 1/1024 of the layer's size: R0 left width, R1 top height, R2 second
// width, R3 second height. Process-wide, not saved.
struct TSplitRatios {
  int32_t r[4] = {340, 340, 340, 340};
};
extern TSplitRatios framesplitratios;

// (x + 1023) div 1024.
constexpr int32_t ceil1024(int64_t x) { return int32_t((x + 1023) / 1024); }

// Alignment of the panel in slot for a layer of npanels panels.
TPanelAlign PanelAlignFor(int32_t mode, int32_t slot, int32_t npanels);

// P0..P3 from the ratios for a w x h layer.
void FrameSplitPositions(int32_t mode, const TSplitRatios& ratios, int32_t w, int32_t h,
                         int32_t pos[4]);

// The full placement of a layer: each occupied slot's rectangle and each splitter's state.
struct TFrameLayout {
  TRect panel[kFrameSlots] = {};
  bool shown[2] = {false, false};
  bool vertical[2] = {false, false};
  TRect splitter[2] = {};
};
// occupied[k]: slot k holds a panel. With mode 0 nothing is placed (every rectangle empty, no
// splitter); with at most one panel it fills the layer.
TFrameLayout FrameLayoutRects(int32_t mode, const bool occupied[kFrameSlots], const int32_t pos[4],
                              int32_t w, int32_t h);

// Read-back after a panel changed its size: widths and heights of the slots' client
// rectangles update the positions that the mode draws from them.
void FramePanelReadBack(int32_t mode, const bool occupied[kFrameSlots],
                        const int32_t widths[kFrameSlots], const int32_t heights[kFrameSlots],
                        int32_t pos[4]);

// Ratios from the positions after a drag, then the clamps (R0, R1 in 102..819; R2, R3 at
// least 102 and their pair at most 921). Nothing with mode 0 or fewer than two panels.
void FrameRatiosFromPositions(int32_t mode, int32_t npanels, const int32_t pos[4], int32_t w,
                              int32_t h, TSplitRatios& ratios);

// The position a drag of splitter index to the coordinate coord (its new left or top edge)
// sets, clamped into the layer.
void FrameSplitterDrag(int32_t mode, const bool occupied[kFrameSlots], int32_t index,
                       int32_t coord, int32_t w, int32_t h, int32_t pos[4]);

// Keyboard order of the occupied slots: 0, 2, 1 get 0, 1, 2 (only occupied slots counted);
// -1 for an empty slot.
int32_t FrameTabOrder(const bool occupied[kFrameSlots], int32_t slot);
// From slot, steps +1 (or -1 when backward) modulo 3 to the next occupied slot; from itself
// when it is the only one; -1 when from is outside 0..2.
int32_t FrameNextSlot(const bool occupied[kFrameSlots], int32_t from, bool backward);

}  // namespace vorn
