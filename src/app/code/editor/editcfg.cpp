// The sector editor's configuration variables and their defaults.
#include "editor/editcfg.h"

#include <algorithm>

#include "foundation/cfgkeys.h"

namespace vorn {

// Holds the sector editor's settings at their defaults and overwrites them from configuration
// lines. editcfg_setline passes a line to a key table whose handlers each parse one value and
// write straight to the matching global, so readers see the default until a line is accepted.
std::string editortemplates;
uint8_t editmode = 0;
uint8_t charclustermap[kCharClusterMapSize] = {']', 'x', 'R', '.', '/', '=', '>',
                                               '<', '<', '!', 'x', '|', '['};
uint8_t editorcolors[kEditorColorsSize] = {0xF0, 0xF3, 0x00, 0x70, 0x0F, 0x0E, 0xFA, 0xFA,
                                           0xFC, 0x03, 0x08, 0xFB, 0xF1, 0xF2, 0xFC, 0x00};
int32_t editorhexcolsnum = 16;
int32_t editorhexgroupsize = 8;

namespace {

constexpr int64_t kMaxHexColumns = 256;

// "editorhexcolsnum=" and "editorhexgroupsize=": 0 .. 256; a negative value is ignored.
void hexcount(const char* line, const char* key, int32_t& var) {
  // The limit is applied in 64 bits before narrowing, so a huge number cannot wrap: 300 is stored
  // as 256, 0 is kept, and -5 leaves the variable as it was.
  int64_t v;
  if (cfg_num(line, key, u"%l", v) && v >= 0) var = int32_t(std::min(v, kMaxHexColumns));
}

}  // namespace

bool editcfg_setline(const char* line) {
  static const cfgkey kKeys[] = {
      {"editortemplates=",
       [](const char* l, const char* k) {
         // One byte more than the limit passed to getstr8param, leaving room for a terminator.
         char v[kEditorTemplatesMax + 1];
         // The first one wins.
         if (editortemplates.empty() && getstr8param(l, k, v, kEditorTemplatesMax) && v[0])
           editortemplates = v;
       }},
      {"editmode=", [](const char* l, const char* k) { cfg_flag(l, k, editmode); }},
      {"charclustermap=",
       [](const char* l, const char* k) {
         loadasbytearr(l, k, charclustermap, kCharClusterMapSize);
       }},
      {"editorcolors=",
       [](const char* l, const char* k) { loadasbytearr(l, k, editorcolors, kEditorColorsSize); }},
      {"editorhexcolsnum=", [](const char* l, const char* k) { hexcount(l, k, editorhexcolsnum); }},
      {"editorhexgroupsize=",
       [](const char* l, const char* k) { hexcount(l, k, editorhexgroupsize); }},
  };
  return cfg_setline(kKeys, line);
}

}  // namespace vorn
