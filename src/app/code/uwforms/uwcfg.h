// Configuration variables of the framework that no module of it has taken over yet: hints, the
// colour table, the editor font, the main-window layout and the menu switches. Set from the
// configuration file at start-up and named after their keys.
#pragma once

#include <cstdint>
#include <string>

#include "uwforms/tviews_draw.h"

namespace vorn {

// "hints=", "stephints=", "popuphints=": hints on, the step-by-step hint stage, popup hints.
struct THintSettings {
  uint8_t on = 1;
  uint8_t step = 1;
  uint8_t popup = 1;
};
extern THintSettings hints;

// "colormap=" sets `colormap` (tviews_draw.h), the colours of the character cells.

extern uint8_t smallicons;       // "smallicons=": off
extern uint8_t toolbarmenuitem;  // "toolbarmenuitem=": off
extern uint8_t fsscan2_10;       // "fsscan2_10=": off
extern uint8_t master;           // "master=": expert mode, off
extern uint8_t mainwndsplit;     // "mainwndsplit=": layout mode 0 .. 5, 3

// The editor font: family, size in points (0 = the toolkit's; 6 .. 24 from the file), bold.
extern std::u16string editorfont;  // "editorfont=": "Courier New"
extern int32_t editorfontsize;     // "editorfontsize="
extern uint8_t editorfontbold;     // "editorfontbold="

}  // namespace vorn
