// The main menu tables and their builder over the menu API, and the accelerator table.
#include "uwforms/vorndata_menu.h"

#include <iterator>

#include "foundation/srcstr.h"
#include "uwforms/uwcfg.h"

namespace vorn {

namespace {

// Row kinds of the menu tables.
enum class Row : uint8_t { Item, Line, Sub, End };
// When a row is built.
enum class If : uint8_t { Always, Master, Scan210, ToolbarItem, Variant1 };

// One line of a menu table. Nesting is written flat: a Sub row starts a submenu and its End row
// closes it, so the two must carry the same condition.
struct TMenuRow {
  Row kind;
  uint16_t caption;          // string id; 0: the fixed text below
  const char16_t* fixed;     // a caption that no language changes
  uint32_t command;
  const char16_t* shortcut;  // nil: none
  If cond;
};

constexpr TMenuRow I(uint16_t id, uint32_t cmd, const char16_t* sc = nullptr, If c = If::Always) {
  return {Row::Item, id, nullptr, cmd, sc, c};
}
// Caption number 0 makes Add take the fixed text in place of a string-table lookup.
constexpr TMenuRow F(const char16_t* text, uint32_t cmd, If c) {
  return {Row::Item, 0, text, cmd, nullptr, c};
}
// A separator takes a condition so that it can vanish with its group. If the line before the two
// Master rows were unconditional, two separators would meet whenever master is 0.
constexpr TMenuRow L(If c = If::Always) { return {Row::Line, 0, nullptr, 0, nullptr, c}; }
constexpr TMenuRow S(uint16_t id, If c = If::Always) { return {Row::Sub, id, nullptr, 0, nullptr, c}; }
// The end of a conditional submenu needs the submenu's own condition: otherwise variant 0 would
// skip S(1134) but still call ExitSubMenu for it.
constexpr TMenuRow E(If c = If::Always) { return {Row::End, 0, nullptr, 0, nullptr, c}; }

// The application submenu.
constexpr TMenuRow kAppMenu[] = {
    S(1200),
    F(u"Update Toolbar", 4208, If::ToolbarItem),
    I(1200, 30),
    I(3701, 7411),
    I(3700, 7412),
    I(1199, 7409),
    I(1201, 7377),
    L(),
    I(1116, 10, u"Cmd+Q"),
    E(),
};

// Drive, Tools, Windows and Editor, then (variant 1) the editor's rows, Mode and Edit.
constexpr TMenuRow kMainMenu[] = {
    S(1110),
    I(1111, 31, u"Cmd+D"),
    I(1112, 4161, u"Cmd+O"),
    I(1113, 4163),
    I(1114, 4164, u"Cmd+P"),
    I(1117, 4166),
    L(If::Master),
    F(u"Dump Fixed Cache to Virtual RAID...", 4200, If::Master),
    F(u"Start Dumping I/O to File...", 4201, If::Master),
    L(),
    I(1210, 4194),
    I(1211, 4199),
    I(1212, 4195),
    I(1213, 4196),
    I(1214, 4197),
    I(1215, 4198, u"Cmd+W"),
    E(),

    S(1174),
    I(1183, 4742),
    L(If::Scan210),
    I(1118, 4738, nullptr, If::Scan210),
    I(1119, 4739, nullptr, If::Scan210),
    L(),
    I(1177, 4759),
    I(1176, 14354),
    I(1175, 4752, u"Cmd+U"),
    L(),
    I(1178, 4756),
    I(1661, 4757),
    I(1179, 4763),
    S(1194),
    I(1220, 4804, nullptr, If::Master),
    I(1195, 4801),
    I(1196, 4802),
    I(1197, 4805),
    I(1198, 4803),
    E(),
    L(),
    I(1193, 4784, u"Alt+W"),
    I(1192, 4786),
    L(),
    I(1182, 4770),
    I(1181, 4768, u"Cmd+F"),
    I(1191, 4769, u"F3"),
    E(),

    S(1120),
    I(1121, 4896, u"Cmd+F1"),
    I(1122, 4897, u"Cmd+F2"),
    I(1124, 4898, u"Cmd+F3"),
    I(1167, 5147, u"Cmd+M"),
    I(1659, 5148),
    I(1123, 14354),
    L(),
    I(1298, 8, u"Cmd+F4"),
    I(3120, 17, u"Cmd+F6"),
    I(1127, 2305, u"Shift+\u21B5"),
    S(1125),
    I(1128, 2307),
    I(1129, 2308),
    I(1130, 2309),
    I(1131, 2310),
    I(1132, 2311),
    E(),
    I(3123, 4900, u"Cmd+-"),
    I(3124, 4901, u"Cmd+="),
    I(3122, 4904),
    E(),

    S(1156),
    I(1157, 5137, u"Alt+A"),
    I(1158, 5138, u"Alt+B"),
    I(1159, 5139),
    I(1160, 5140, u"Alt+R"),
    I(1161, 5141, u"Alt+1"),
    I(1162, 5142, u"Alt+2"),
    I(1163, 5144, u"Alt+F"),
    I(1164, 5145, u"Alt+C"),
    I(1165, 5146, u"Alt+S"),
    I(1166, 5136, u"Alt+P"),
    L(If::Variant1),
    I(1169, 5189, u"Cmd+Alt+F", If::Variant1),
    I(1170, 5184, u"Cmd+Alt+D", If::Variant1),
    I(1171, 5185, u"Cmd+T", If::Variant1),
    I(1172, 5194, u"Cmd+M", If::Variant1),
    L(If::Variant1),
    I(1173, 5190, u"Alt+G", If::Variant1),
    I(1246, 5191, u"Alt+\u2190", If::Variant1),
    I(1247, 5192, u"Alt+\u2192", If::Variant1),
    E(),

    S(1134, If::Variant1),
    I(1135, 5744, u"F2", If::Variant1),
    I(1137, 5748, u"F4", If::Variant1),
    I(1138, 5749, u"F5", If::Variant1),
    I(1139, 5746, u"F6", If::Variant1),
    I(1140, 5747, u"F7", If::Variant1),
    // F4 toggles between the FAT and the NTFS directory views through 5748: shown once.
    I(1141, 5750, nullptr, If::Variant1),
    I(1142, 5751, u"Alt+F5", If::Variant1),
    I(1145, 5755, u"F12", If::Variant1),
    L(If::Variant1),
    I(1143, 5752, u"Cmd+I", If::Variant1),
    L(If::Variant1),
    I(1144, 5753, u"F8", If::Variant1),
    E(If::Variant1),

    S(1133, If::Variant1),
    I(1147, 6146, nullptr, If::Variant1),
    I(1148, 21, u"Cmd+C", If::Variant1),
    I(1149, 22, u"Cmd+V", If::Variant1),
    I(1150, 6147, nullptr, If::Variant1),
    I(1151, 6148, u"Cmd+B", If::Variant1),
    I(1152, 6149, u"Cmd+A", If::Variant1),
    I(1153, 6156, nullptr, If::Variant1),
    L(If::Variant1),
    I(1154, 6151, u"Cmd+R", If::Variant1),
    I(1230, 6153, u"Cmd+H", If::Variant1),
    I(1231, 6154, u"Cmd+Z", If::Variant1),
    I(1232, 6155, u"Shift+Cmd+Z", If::Variant1),
    L(If::Variant1),
    I(1155, 6152, u"Cmd+E", If::Variant1),
    E(If::Variant1),
};

// These bindings are separate from the shortcut texts in the menu rows, so a change in one table
// does not reach the other: command 31 is shown as Cmd+D in the menu and bound to Alt+D here.
constexpr TAccelerator appaccelerators[] = {
    {scAlt, 0x44, 31},     // Alt+D: select disk
    {scCtrl, 0x53, 4768},  // Ctrl+S: search for a string
    {scCtrl, 0x47, 4771},  // Ctrl+G
    {0, 0x1B, 17409},      // Escape
};

// Indexed by variant; nil means not built yet. There is no lock, which is why callers must stay on
// the UI thread.
TMenuControl* g_mainmenus[2] = {};

// Adds rows to the menu: the first item after a submenu header opens that submenu.
class TMainMenuRows {
 public:
  // One builder must serve all the tables of a menu, since open_ carries over from one Add call to
  // the next.
  TMainMenuRows(TMenuControl* menu, int32_t variant) : menu_(menu), variant_(variant) {}

  // Walks the rows in order and keeps the nesting in open_. For the Windows menu, S(1120) adds the
  // header and sets open_, I(1121) is added with open_ true and so becomes the first item inside,
  // later items are added with it false, and the closing E() calls ExitSubMenu.
  void Add(const TMenuRow* rows, size_t count) {
    for (size_t k = 0; k < count; ++k) {
      const TMenuRow& r = rows[k];
      // A skipped row leaves open_ as it was, so the next row that applies opens the submenu.
      // After S(1194) with master 0, row 1220 is passed over and 1195 becomes the first item.
      if (!Applies(r.cond)) continue;
      switch (r.kind) {
        case Row::Item: {
          const char16_t* text = r.caption ? loadstrW(r.caption) : r.fixed;
          AddMenuItemEx(menu_, text, r.shortcut, r.command, open_, false);
          open_ = false;
          break;
        }
        case Row::Line:
          // A separator passes open_ on as well, so a submenu may begin with one.
          AddMenuItemExEx(menu_, nullptr, nullptr, 0, open_, false, false, true);
          open_ = false;
          break;
        case Row::Sub:
          // The header is itself an item of the level around it and may be the first one there, so
          // it uses the old open_ before setting it for its own contents.
          AddMenuItemEx(menu_, loadstrW(r.caption), nullptr, 0, open_, false);
          open_ = true;
          break;
        case Row::End:
          // With open_ still set, no row has entered the submenu, and ExitSubMenu would leave the
          // enclosing level instead.
          if (open_)
            open_ = false;  // a submenu without items
          else
            ExitSubMenu(menu_);
          break;
      }
    }
  }

 private:
  // The configuration variables are read while the menu is built. A later change of master, for
  // example, does not show in a cached menu until UNIT_vorndata_clear has dropped it.
  bool Applies(If c) const {
    switch (c) {
      case If::Always: return true;
      case If::Master: return master != 0;
      case If::Scan210: return fsscan2_10 != 0;
      case If::ToolbarItem: return toolbarmenuitem != 0;
      case If::Variant1: return variant_ == 1;
    }
    return false;
  }

  TMenuControl* menu_;
  int32_t variant_;
  bool open_ = false;
};

// Appends the application submenu.
void MenuAppItem(TMainMenuRows& builder) { builder.Add(kAppMenu, std::size(kAppMenu)); }

}  // namespace

TMenuControl* GetMainMenu(int32_t variant) {
  if (variant != 0 && variant != 1) return nullptr;
  // A reference to the slot, so the assignment at the end fills the cache. It stays nil when
  // CreateMenu fails, and the next call tries again.
  TMenuControl*& cached = g_mainmenus[variant];
  if (cached) return cached;
  TMenuControl* menu = CreateMenu();
  if (!menu) return nullptr;
  TMainMenuRows builder(menu, variant);
  MenuAppItem(builder);
  builder.Add(kMainMenu, std::size(kMainMenu));
  cached = menu;
  return cached;
}

// Pointers handed out by GetMainMenu are invalid after this. Setting the slots to nil makes the
// next request build afresh, with the captions and configuration of that moment.
void UNIT_vorndata_clear() {
  for (TMenuControl*& m : g_mainmenus) {
    if (m) DestroyMenu(m);
    m = nullptr;
  }
}

const TAccelerator* VORNCreateAccelerators(int32_t& count) {
  count = int32_t(std::size(appaccelerators));
  return appaccelerators;
}

}  // namespace vorn
