// The menu API: every menu of the program, the main menu and every popup menu, is built and
// updated through these routines over a menu handle (a TMenuControl). Items carry their
// command id and are found again by it to enable, check, retitle or group them.
//
// Captions are UTF-16, or 8-bit text in the current code page when the caption-is-8-bit flag
// is set (then the caption argument points to char). '&' marks the hot-key letter; a caption
// "-" is a separator. Command ids are compared as unsigned 32-bit values; 0 sends nothing.
//
// UI thread only.
#pragma once

#include <cstdint>

#include "uwforms/twindows_menu.h"

namespace vorn {

// Popup flags of MenuPopup.
enum : uint32_t {
  mpKeepMenu = 0x1,        // the caller keeps (and later destroys) the menu
  mpValueIsCommand = 0x2,  // post the popup value as command, the item's id as info
};

// A popup menu is on screen (no hint balloon shows meanwhile).
extern bool uipopupmenurunning;

TMenuControl* CreateMenu();
TMenuControl* CreatePopupMenu();
// Forgets the menu as last popup when it is, frees its toolkit menu and the object.
void DestroyMenu(TMenuControl* menu);

// Adds one item after the cursor item (first child of it with opensubmenu) and makes it the
// cursor. caption nil: a separator. shortcut: "+" the keypad plus; a text parsed into a
// shortcut ("Cmd+D", "F3"); "&" and one character: that character; "&" and a longer text: no
// shortcut, the text is shown in parentheses after the caption.
bool AddMenuItemExEx(TMenuControl* menu, const void* caption, const char16_t* shortcut,
                     uint32_t command, bool opensubmenu, bool caption8, bool marked, bool enabled);
bool AddMenuItemEx(TMenuControl* menu, const void* caption, const char16_t* shortcut,
                   uint32_t command, bool opensubmenu, bool caption8);
bool AddMenuItemAnsi(TMenuControl* menu, const char* caption, uint32_t command);
void AddMenuLine(TMenuControl* menu);
// Moves the cursor to the header of the submenu that holds it; false when there is none.
bool ExitSubMenu(TMenuControl* menu);
// Adds a header with the caption, copies the source's top-level items under it (caption,
// command, mark, state) and destroys the source.
bool AddSubMenuItem(TMenuControl* menu, TMenuControl* source, const void* caption,
                    bool caption8);
bool AddSubMenuItemAnsi(TMenuControl* menu, TMenuControl* source, const char* caption);

// Top-level items only.
bool EnableMenuItem(TMenuControl* menu, uint32_t command, bool enable);
bool CheckMenuItem(TMenuControl* menu, uint32_t command, bool mark);
bool SetDefaultMenuItem(TMenuControl* menu, uint32_t command);

// Every item without children in the whole tree whose command lies in first..last.
bool SetMenuItems(TMenuControl* menu, uint32_t first, uint32_t last, bool setenabled,
                  bool enabled, bool setmark, bool mark, const void* caption, bool caption8);
// The same for one item and its subtree.
bool UIMenuSetItems(TMenuNode& item, uint32_t first, uint32_t last, bool setenabled,
                    bool enabled, bool setmark, bool mark, const void* caption, bool caption8);
bool EnableMenuItems(TMenuControl* menu, uint32_t first, uint32_t last, bool enable);
bool CheckMenuItems(TMenuControl* menu, uint32_t command, bool mark);
// The caption, with a shortcut text: caption, TAB, shortcut (at most 255 units; the shortcut
// is left out when the caption alone fills 254).
bool SetMenuItemText(TMenuControl* menu, uint32_t command, const void* caption,
                     const void* shortcut, bool caption8, bool shortcut8);

// Radio groups: from the first leaf in range (id == first when last is 0; any leaf when first
// is 0) the leaves of the group get the mark when their id is command and lose it otherwise;
// the group ends at the list's end, an item with children or a leaf out of range. Submenus
// before the group are processed recursively. True when an item received the mark.
bool CheckMenuItemInGroups(TMenuControl* menu, uint32_t first, uint32_t last, uint32_t command);
bool UICheckMenuItemInGroup(TMenuNode& item, uint32_t first, uint32_t last, uint32_t command);

// Shows a popup menu at screen pixel (x, y) for owner (host layer). A click posts the item's
// command with value as info to owner (the other way round with mpValueIsCommand). Refused
// while another popup is on screen: the menu is then destroyed unless the caller keeps it.
void MenuPopup(TUIObjectCtrl* owner, int32_t x, int32_t y, int32_t value, uint32_t flags,
               TMenuControl* menu);

}  // namespace vorn
