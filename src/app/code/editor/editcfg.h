// The configuration variables that the sector editor and its record viewers own (set from the
// configuration file at start-up, named after their keys).
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

constexpr int kEditorTemplatesMax = 254;  // bytes
constexpr int kCharClusterMapSize = 13, kEditorColorsSize = 16;

extern std::string editortemplates;  // "editortemplates=": 8-bit path, empty
extern uint8_t editmode;             // "editmode=": off
extern uint8_t charclustermap[kCharClusterMapSize];  // "charclustermap=": "]xR./=><<!x|["
extern uint8_t editorcolors[kEditorColorsSize];      // "editorcolors="
extern int32_t editorhexcolsnum;     // "editorhexcolsnum=": 16, 0 .. 256
extern int32_t editorhexgroupsize;   // "editorhexgroupsize=": 8, 0 .. 256

// Applies one "key=value" line of a key the sector editor owns: true when the key is one of them (a
// value that is empty or refused leaves its variable unchanged).
bool editcfg_setline(const char* line);

}  // namespace vorn
