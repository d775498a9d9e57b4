// The sector editor's configuration variables and their defaults.
#include "editor/editcfg.h"

namespace vorn {

std::string editortemplates;
uint8_t editmode = 0;
uint8_t charclustermap[kCharClusterMapSize] = {']', 'x', 'R', '.', '/', '=', '>',
                                               '<', '<', '!', 'x', '|', '['};
uint8_t editorcolors[kEditorColorsSize] = {0xF0, 0xF3, 0x00, 0x70, 0x0F, 0x0E, 0xFA, 0xFA,
                                           0xFC, 0x03, 0x08, 0xFB, 0xF1, 0xF2, 0xFC, 0x00};
int32_t editorhexcolsnum = 16;
int32_t editorhexgroupsize = 8;

}  // namespace vorn
