// Menus: the menu object behind the menu API, the menu-bar update by command id, menu clicks
// and keyboard shortcuts turned into commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uwforms/twindows_base.h"

namespace vorn {

// Shortcut modifier bits over a virtual-key code.
enum : uint32_t {
  scAlt = 0x8000,
  scCtrl = 0x4000,
  scShift = 0x2000,
  scCommand = 0x1000,  // taken as Control here
};

// One menu item: text, shortcut (key | modifier bits), tag (its command id, 0 for none), check
// mark, enabled state and its submenu. On the menu bar's side host is the toolkit item.
struct TMenuNode {
  std::u16string text;
  uint32_t shortcut = 0;
  int32_t tag = 0;
  bool checked = false;
  bool enabled = true;
  bool isdefault = false;  // the menu's default (selected) item
  std::vector<TMenuNode> items;
  HostObj host = nullptr;
};

// What the menu-bar update asks of the toolkit.
class TMenuBarHost {
 public:
  virtual ~TMenuBarHost() = default;
  // node (a copy of a source item, children included) enters the bar at index.
  virtual void InsertTop(int index, TMenuNode& node) = 0;
  virtual void DeleteTop(int index, TMenuNode& node) = 0;
  // Text, shortcut, check mark or enabled state of node were brought up to date.
  virtual void Updated(TMenuNode& node) = 0;
};

// Compares the children of bar item a and source item b: same count, same tags; texts must
// match when strict and are copied otherwise; shortcuts, marks and states are copied.
// Children with children are compared recursively, never strict.
bool MenuItemsCompare(TMenuNode& a, const TMenuNode& b, bool strict, TMenuBarHost* host);
// A copy of a source item for the bar: text, shortcut, tag, mark, state and children.
TMenuNode MenuCopy(const TMenuNode& source);
// Brings the bar's top-level items to the source's (null: none), keeping equal ones.
void MenuBarApply(std::vector<TMenuNode>& bar, const std::vector<TMenuNode>* source,
                  TMenuBarHost* host);
// For each top-level position in both: copies texts, shortcuts, marks and states.
void MenuBarUpdate(std::vector<TMenuNode>& bar, const std::vector<TMenuNode>& source,
                   TMenuBarHost* host);

// Shortcuts carried by more than one leaf of the tree (such as one key for two view modes).
// The toolkit fires none of several items that share a shortcut, so the window routes each of
// these itself to the item that applies now.
std::vector<uint32_t> MenuSharedShortcuts(const std::vector<TMenuNode>& items);
// The command of the first enabled leaf, inside enabled submenus, that carries the shortcut;
// 0 when none does.
int32_t MenuShortcutCommand(const std::vector<TMenuNode>& items, uint32_t shortcut);

// True when a leaf of the tree carries the command.
bool MenuHasCommand(const std::vector<TMenuNode>& items, int32_t command);

class TMenuControl {
 public:
  // A new menu object of the given kind; owned by the menu API, freed with AfxDestroyMenu.
  static TMenuControl* Create(bool kind);
  // A click on an item of the current popup menu.
  void UIOnMenuItemClick(const TMenuNode& item);

  TUIObjectCtrl* target = nullptr;
  int32_t fixedvalue = 0;
  bool itemisparam = false;
  TMenuNode menu;  // the top level is menu.items
  // The insertion cursor: child indices from the top level down to the item added last;
  // empty for a new menu.
  std::vector<uint32_t> cursor;
  HostObj uimenu = nullptr;  // the toolkit menu while one is built for a popup
  bool keep = false;
  bool pending = false;
  bool kind = false;

 private:
  explicit TMenuControl(bool k) : kind(k) {}
};

// The menu being shown by the menu API.
extern TMenuControl* uicurpopupmenu;
// Installed by the host layer when it builds a toolkit menu: releases a menu's toolkit menu.
extern void (*uimenureleasehook)(TMenuControl* menu);
void AfxDestroyMenu(TMenuControl*& menu);
bool AfxLastPopupMenuRelease();

// The record behind command 274's info: a letter and the command it runs.
struct TShortcutLetter {
  char16_t letter = 0;
  uint16_t reserved = 0;
  int32_t command = 0;
};
// The shortcuts a letter registration adds: Alt+letter, the letter upper-cased. (Control
// stays with edit fields.)
std::vector<uint32_t> LetterShortcuts(char16_t letter);

}  // namespace vorn
