// Configuration variables of the framework that no module of it has taken over yet: hints, the
// colour table, the editor font, the main-window layout and the menu switches. Set from the
// configuration file at start-up and named after their keys.
#pragma once

#include <cstdint>
#include <string>

#include "uwforms/tdialogs_hints.h"

namespace vorn {

// "hints=", "popuphints=", "stephints=": the framework's hint description (hints on, popup
// hints, the step-by-step hint state), shared by the application and its dialogs.
extern THintDesc hints;

// "colormap=": 32 colours, red + green x 256 + blue x 65536; the character cells use 0 to 15.
constexpr int kColorMapSize = 32;
extern uint32_t colormap[kColorMapSize];
extern const uint32_t kDefColorMap[kColorMapSize];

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
