// The framework's remaining configuration variables and their defaults.
#include "uwforms/uwcfg.h"

namespace vorn {

// The texts are string ids, resolved at use: a language switch needs nothing here.
THintDesc hints{.common = TextArg::id(3704),  // "click here for the next hint"
                .menu = true,
                .showcaption = TextArg(),
                .collapsecaption = TextArg::id(3705)};  // "Collapse step by step hints by default"

const uint32_t kDefColorMap[kColorMapSize] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xD0D0D0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    0x404040, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xDEE4E4,
};
uint32_t colormap[kColorMapSize] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xD0D0D0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
    0x404040, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x0080A0, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xDEE4E4,
};

uint8_t smallicons = 0;
uint8_t toolbarmenuitem = 0;
uint8_t fsscan2_10 = 0;
uint8_t master = 0;
uint8_t mainwndsplit = 3;

std::u16string editorfont = u"Courier New";
int32_t editorfontsize = 0;
uint8_t editorfontbold = 0;

}  // namespace vorn
