// View types of the sector editor: the number that selects the viewer of an editor object. The
// partition code hands out the table, map and boot-sector types; the plain views are the hex
// view and the text view, and `defviewtype` remembers which of the two the user chose last.
// Header-only, so that the engines below the editor can name view types without linking it.
#pragma once

#include <cstdint>

namespace vorn {

using viewt = uint32_t;

constexpr viewt kViewHex = 3;
constexpr viewt kViewText = 4;
constexpr viewt kViewGpt = 5;
constexpr viewt kViewMbr = 7;  // an MBR or extended boot record
constexpr viewt kViewFatBoot = 8;
constexpr viewt kViewFat32Boot = 9;
constexpr viewt kViewFat32Copy = 10;
constexpr viewt kViewNtfsBoot = 11;
constexpr viewt kViewNtfsCopy = 12;
constexpr viewt kViewExtSuper = 128;
constexpr viewt kViewExtSuperCopy = 129;
constexpr viewt kViewExfatBoot = 134;
constexpr viewt kViewExfatCopy = 135;
constexpr viewt kViewAppleMap = 140;
constexpr viewt kViewHfsHeader = 141;
constexpr viewt kViewHfsCopy = 142;
constexpr viewt kViewRefsBoot = 145;
constexpr viewt kViewRefsCopy = 146;

// Views of NTFS records and the editor templates that may stand in for them.
constexpr viewt kViewMftRecord = 17;
constexpr viewt kViewIndex = 18;
constexpr viewt kViewAttrList = 19;
constexpr viewt kViewTemplateType = 20;  // an editor template
constexpr uint32_t kTemplTypeFirst = 128, kTemplTypeLast = 150;

// The plain view of sectors that no specific viewer suits: the hex view (3) or the text view (4).
inline viewt defviewtype = kViewHex;

constexpr viewt kViewGptCopy = 6;
constexpr viewt kViewFatDir = 13;
constexpr viewt kViewFat12 = 14, kViewFat16 = 15, kViewFat32 = 16;
constexpr viewt kViewRunsMap = 21;

// The editor's template lookup, installed by the editor once it loads templates: the index of
// the loaded template of a type, or -1.
inline int32_t (*gettemplate_hook)(uint32_t type) = nullptr;
// For template types 128 to 150: the index of the loaded template of that type, or -1 when
// none is loaded.
inline int32_t gettemplate_for_templtype(uint32_t type) {
  if (type < kTemplTypeFirst || type > kTemplTypeLast || !gettemplate_hook) return -1;
  return gettemplate_hook(type);
}

}  // namespace vorn
