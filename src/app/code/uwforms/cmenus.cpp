// The menu API over TMenuControl's item tree; the toolkit menu is built only when a popup is
// shown (see qt/cmenus_popup.cpp) or the main window copies the menu into its menu bar.
#include "uwforms/cmenus.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/codepages.h"
#include "uwforms/osxmenus.h"

namespace vorn {

bool uipopupmenurunning = false;

namespace {

// Applies only where a shortcut text is appended to the caption in parentheses; a plain caption is
// stored uncut.
constexpr size_t kMaxCaption = 511;   // caption with a long shortcut text in parentheses
constexpr size_t kMaxItemText = 255;  // caption, TAB and shortcut text

// Null gives an empty string. An 8-bit text is converted into a buffer of one UTF-16 unit per
// input byte, then cut to the count the converter returns; a count of zero or less also gives an
// empty string.
std::u16string textOf(const void* text, bool text8) {
  if (!text) return {};
  if (!text8) return std::u16string(static_cast<const char16_t*>(text));
  const char* s = static_cast<const char*>(text);
  size_t n = std::strlen(s);
  std::u16string w(n, u'\0');
  int got = CP_to_UTF16_buf(s, w.data(), int(n), int(n));
  w.resize(got > 0 ? size_t(got) : 0);
  return w;
}

// A bound of zero leaves that side open, so (5, 0, 0) and (5, 3, 0) are both in range.
bool inRange(uint32_t id, uint32_t first, uint32_t last) {
  return (first == 0 || first <= id) && (last == 0 || id <= last);
}

// The tag is stored signed; casting back lets ids above INT32_MAX compare as the unsigned commands
// they were added with.
uint32_t idOf(const TMenuNode& n) { return uint32_t(n.tag); }

// The list that holds the item at path (all but its last index) and that item's index.
std::vector<TMenuNode>& listAt(TMenuNode& root, const std::vector<uint32_t>& path, size_t depth) {
  // With depth equal to the path's size this yields the children of the item at path, with one
  // less its siblings. Every index walked must exist, and the reference lasts only until the tree
  // changes.
  std::vector<TMenuNode>* list = &root.items;
  for (size_t k = 0; k < depth; ++k) list = &(*list)[path[k]].items;
  return *list;
}

}  // namespace

TMenuControl* CreateMenu() { return TMenuControl::Create(false); }
TMenuControl* CreatePopupMenu() { return TMenuControl::Create(true); }

void DestroyMenu(TMenuControl* menu) { AfxDestroyMenu(menu); }

// The cursor is the index path to the item added last, and each new item is placed relative to it.
// A null caption makes a separator, for which shortcut, marked and enabled are ignored.
bool AddMenuItemExEx(TMenuControl* menu, const void* caption, const char16_t* shortcut,
                     uint32_t command, bool opensubmenu, bool caption8, bool marked,
                     bool enabled) {
  if (!menu) return false;
  TMenuNode item;
  if (!caption) {
    item.text = u"-";
  } else {
    item.text = textOf(caption, caption8);
    if (shortcut && *shortcut) {
      std::u16string_view sc(shortcut);
      if (sc == u"+") {
        item.shortcut = VK_ADD;
      } else if (sc[0] != u'&') {
        item.shortcut = TextToShortCut(shortcut);
      } else if (sc.size() == 2) {
        // "&X" passes X alone to TextToShortCut. Other texts starting with & become part of the
        // caption: "Erase" with "&Del" reads "Erase (&Del)".
        item.shortcut = TextToShortCut(std::u16string(sc.substr(1)).c_str());
      } else {
        item.text.append(u" (").append(sc).append(u")");
        if (item.text.size() > kMaxCaption) item.text.resize(kMaxCaption);
      }
    }
    item.checked = marked;
    item.enabled = enabled;
  }
  item.tag = int32_t(command);

  std::vector<uint32_t>& cur = menu->cursor;
  // The first item has nothing to nest under, so opensubmenu has no effect on it.
  if (cur.empty()) {
    menu->menu.items.push_back(std::move(item));
    cur.push_back(uint32_t(menu->menu.items.size() - 1));
  } else if (opensubmenu) {
    // The new item becomes the first child of the cursor's item, and the path grows by one level:
    // {2} becomes {2, 0}.
    std::vector<TMenuNode>& list = listAt(menu->menu, cur, cur.size());
    list.insert(list.begin(), std::move(item));
    cur.push_back(0);
  } else {
    // The item goes directly after the cursor's item, not at the end of the list: {2, 0} becomes
    // {2, 1}.
    std::vector<TMenuNode>& list = listAt(menu->menu, cur, cur.size() - 1);
    uint32_t at = cur.back() + 1;
    list.insert(list.begin() + at, std::move(item));
    cur.back() = at;
  }
  return true;
}

bool AddMenuItemEx(TMenuControl* menu, const void* caption, const char16_t* shortcut,
                   uint32_t command, bool opensubmenu, bool caption8) {
  return AddMenuItemExEx(menu, caption, shortcut, command, opensubmenu, caption8, false, true);
}

bool AddMenuItemAnsi(TMenuControl* menu, const char* caption, uint32_t command) {
  return AddMenuItemEx(menu, caption, nullptr, command, false, true);
}

void AddMenuLine(TMenuControl* menu) {
  AddMenuItemExEx(menu, nullptr, nullptr, 0, false, false, false, true);
}

// Dropping the last index leaves the cursor on the submenu's header, so the next item follows that
// header. At the top level there is nothing to leave.
bool ExitSubMenu(TMenuControl* menu) {
  if (!menu || menu->cursor.size() < 2) return false;
  menu->cursor.pop_back();
  return true;
}

// A null caption is replaced by an empty one, since null would add a separator. The source is
// destroyed once its items are copied, so the caller must not use it afterwards; if the header
// cannot be added, it is left untouched.
bool AddSubMenuItem(TMenuControl* menu, TMenuControl* source, const void* caption,
                    bool caption8) {
  if (!AddMenuItemExEx(menu, caption ? caption : u"", nullptr, 0, false, caption8, false, true))
    return false;
  if (source && source != menu) {
    bool first = true;
    for (const TMenuNode& s : source->menu.items) {
      // The first item opens the submenu under the header just added; the others follow as its
      // siblings.
      AddMenuItemExEx(menu, s.text.c_str(), nullptr, idOf(s), first, false, s.checked,
                      s.enabled);
      first = false;
    }
    // Only a header that received items has a submenu to leave.
    if (!first) ExitSubMenu(menu);
    DestroyMenu(source);
  }
  return true;
}

bool AddSubMenuItemAnsi(TMenuControl* menu, TMenuControl* source, const char* caption) {
  return AddSubMenuItem(menu, source, caption, true);
}

// Looks at top-level items only, changing each one with this command; EnableMenuItems also reaches
// into submenus.
bool EnableMenuItem(TMenuControl* menu, uint32_t command, bool enable) {
  if (!menu) return false;
  bool any = false;
  for (TMenuNode& n : menu->menu.items)
    if (idOf(n) == command) {
      n.enabled = enable;
      any = true;
    }
  return any;
}

bool CheckMenuItem(TMenuControl* menu, uint32_t command, bool mark) {
  if (!menu) return false;
  bool any = false;
  for (TMenuNode& n : menu->menu.items)
    if (idOf(n) == command) {
      n.checked = mark;
      any = true;
    }
  return any;
}

bool SetDefaultMenuItem(TMenuControl* menu, uint32_t command) {
  if (!menu) return false;
  TMenuNode* found = nullptr;
  for (TMenuNode& n : menu->menu.items)
    if (!found && idOf(n) == command) found = &n;
  // Returning before the flags are rewritten keeps the present default when the command is not
  // found.
  if (!found) return false;
  for (TMenuNode& n : menu->menu.items) n.isdefault = &n == found;
  return true;
}

// Submenu headers are never changed themselves, only the leaves below them. Unlike in inRange, a
// zero last is a real bound here. True means a leaf was in range, even if its state already
// matched.
bool UIMenuSetItems(TMenuNode& item, uint32_t first, uint32_t last, bool setenabled,
                    bool enabled, bool setmark, bool mark, const void* caption, bool caption8) {
  if (!item.items.empty()) {
    bool any = false;
    for (TMenuNode& c : item.items)
      any |= UIMenuSetItems(c, first, last, setenabled, enabled, setmark, mark, caption,
                            caption8);
    return any;
  }
  uint32_t id = idOf(item);
  if (id < first || id > last) return false;
  if (setmark) item.checked = mark;
  if (setenabled && item.enabled != enabled) item.enabled = enabled;
  if (caption) item.text = textOf(caption, caption8);
  return true;
}

bool SetMenuItems(TMenuControl* menu, uint32_t first, uint32_t last, bool setenabled,
                  bool enabled, bool setmark, bool mark, const void* caption, bool caption8) {
  if (!menu) return false;
  bool any = false;
  for (TMenuNode& n : menu->menu.items)
    any |= UIMenuSetItems(n, first, last, setenabled, enabled, setmark, mark, caption, caption8);
  return any;
}

bool EnableMenuItems(TMenuControl* menu, uint32_t first, uint32_t last, bool enable) {
  return SetMenuItems(menu, first, last, true, enable, false, false, nullptr, false);
}

bool CheckMenuItems(TMenuControl* menu, uint32_t command, bool mark) {
  return SetMenuItems(menu, command, command, false, false, true, mark, nullptr, false);
}

bool SetMenuItemText(TMenuControl* menu, uint32_t command, const void* caption,
                     const void* shortcut, bool caption8, bool shortcut8) {
  std::u16string text = textOf(caption, caption8);
  if (shortcut) {
    if (text.size() > kMaxItemText) text.resize(kMaxItemText);
    // The TAB needs room for at least one shortcut character: a caption of 253 takes both and
    // reaches 255, while one of 254 stays without a shortcut.
    if (text.size() < kMaxItemText - 1) {
      text.push_back(u'\t');
      text.append(textOf(shortcut, shortcut8));
      if (text.size() > kMaxItemText) text.resize(kMaxItemText);
    }
  }
  return SetMenuItems(menu, command, command, false, false, false, false, text.c_str(), false);
}

// The first loop searches for the start of the group, descending into submenus it passes; the
// second marks the run from there. With items 5, 10, 11, 12, 20, range 10 to 12 and command 11, it
// skips 5, checks 11, clears 10 and 12, and stops at 20.
bool UICheckMenuItemInGroup(TMenuNode& item, uint32_t first, uint32_t last, uint32_t command) {
  std::vector<TMenuNode>& list = item.items;
  bool result = false;
  size_t i = 0;
  for (; i < list.size(); ++i) {
    TMenuNode& n = list[i];
    if (!n.items.empty()) {
      result |= UICheckMenuItemInGroup(n, first, last, command);
      continue;
    }
    uint32_t id = idOf(n);
    // With first zero the group starts at the first leaf; with only last zero it starts at exactly
    // first.
    if (first == 0 || (last == 0 ? id == first : inRange(id, first, last))) break;
  }
  for (; i < list.size(); ++i) {
    TMenuNode& n = list[i];
    // A submenu or an id out of range ends the group, so later items in this list keep their
    // marks.
    if (!n.items.empty() || !inRange(idOf(n), first, last)) break;
    n.checked = idOf(n) == command;
    result |= n.checked;
  }
  return result;
}

bool CheckMenuItemInGroups(TMenuControl* menu, uint32_t first, uint32_t last, uint32_t command) {
  return menu && UICheckMenuItemInGroup(menu->menu, first, last, command);
}

}  // namespace vorn
