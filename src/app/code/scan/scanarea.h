// The rules of the scan-area dialog ("Scan Parameters"), toolkit-free: the sliders' scale and
// positions, what a slider move does to the two sector inputs, the range's validation and the
// reactions to the module boxes and the "Calculate volumes during scan" group.
#pragma once

#include <cstdint>
#include <functional>

namespace vorn {

// The sliders: a step in sectors and the number of positions (both sliders range 0..n-1).
struct scanarea_scale {
  int64_t step = 1;
  int32_t positions = 1;
};
// The scale of a device of sectors sectors of sectorsize bytes (kilobyte 1000 or 1024).
scanarea_scale scanarea_getscale(int64_t sectors, uint32_t sectorsize, int32_t kilobyte);
// A sector's slider position (0 for 0, positions for the last sector and beyond).
int32_t scanarea_position(int64_t value, const scanarea_scale& scale, int64_t lastsector);
// Slider codes: 1 step back, 2 step on, 3 ten back, 4 ten on, 5 and 6 to a position, 7 to sector
// 0, 8 to the last sector.
int64_t scanarea_slidervalue(int32_t code, int32_t position, int64_t value,
                             const scanarea_scale& scale, int64_t sectors);
// After a slider moved (not code 6): the other input kept in order.
void scanarea_keeporder(bool endmoved, int64_t& first, int64_t& last, int64_t step,
                        int64_t lastsector);
// The range's validation: 0 good, 1470 unreadable or reversed, 1471 outside the device.
int32_t scanarea_checkrange(bool parsed, int64_t first, int64_t last, int64_t sectors);

// "Calculate volumes during scan": during scan, with FS structures, with raw file signatures.
constexpr uint32_t kAreaCalcDuring = 1, kAreaCalcStructures = 2, kAreaCalcSignatures = 4;
constexpr uint32_t kKindRaw = 1;  // the raw module's bit in the kind mask

// What the module boxes and the group hold, and the current scan.
struct scanarea_boxes {
  uint32_t mask = 0;     // ticked kinds (after the user's change)
  uint32_t calc = 0;     // the group's value
  uint8_t jumping = 0;
  uint8_t rawdone = 0;   // the raw pass is done: raw box and signature bit do not follow
  bool summary = false;  // the context holds results
  bool realsummary = false;  // and a comparable summary of them
  uint32_t summarymask = 0;
  uint8_t defjumping = 1;
  uint32_t rawadvised = 0x2A;  // kinds a raw scan helps
  uint32_t rawonly = 1;        // kinds that alone switch jumping off
  bool ordinary = true;        // an ordinary scan (raw signatures may be edited)
};
struct scanarea_boxanswer {
  bool scan = false;        // "Scan" enabled
  uint16_t note = 0;        // the note's string (0: unchanged)
  bool icons = false;       // the information icons shown
  bool signatures = false;  // "&Raw: File Signatures..." enabled
};
// A box changed (changed: its kind, -1 the group); unlock asks to start a new scan.
scanarea_boxanswer scanarea_boxchanged(scanarea_boxes& b, int32_t changed,
                                       const std::function<bool()>& unlock);

}  // namespace vorn
