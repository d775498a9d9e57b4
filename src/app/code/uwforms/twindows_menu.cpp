// Menu-bar update by command id and the menu objects.
#include "uwforms/twindows_menu.h"

#include <algorithm>

namespace vorn {

// Keeps the menu bar in step with a source tree and turns menu clicks and shortcut keys into
// command ids. MenuBarApply changes the set of top-level items, using MenuItemsCompare both to
// recognise an item and to refresh it, while MenuBarUpdate only refreshes. The current popup menu
// is held in uicurpopupmenu until a click or AfxLastPopupMenuRelease lets it go; that pointer
// decides which menu's clicks count.
TMenuControl* uicurpopupmenu = nullptr;
void (*uimenureleasehook)(TMenuControl* menu) = nullptr;

// A false result can leave a partly updated: children before the mismatch have already taken b's
// values. The own text and tag of a and b are not compared.
bool MenuItemsCompare(TMenuNode& a, const TMenuNode& b, bool strict, TMenuBarHost* host) {
  if (a.items.size() != b.items.size()) return false;
  for (size_t k = 0; k < a.items.size(); ++k) {
    TMenuNode& x = a.items[k];
    const TMenuNode& y = b.items[k];
    if (x.tag != y.tag) return false;
    bool changed = false;
    if (x.text != y.text) {
      if (strict) return false;
      x.text = y.text;
      changed = true;
    }
    if (x.shortcut != y.shortcut || x.checked != y.checked || x.enabled != y.enabled) {
      x.shortcut = y.shortcut;
      x.checked = y.checked;
      x.enabled = y.enabled;
      changed = true;
    }
    if (changed && host) host->Updated(x);
    if (x.items.size() != y.items.size()) return false;
    if (!x.items.empty() && !MenuItemsCompare(x, y, false, host)) return false;
  }
  return true;
}

// isdefault and host keep their default values in the copy.
TMenuNode MenuCopy(const TMenuNode& source) {
  TMenuNode n;
  n.text = source.text;
  n.shortcut = source.shortcut;
  n.tag = source.tag;
  n.checked = source.checked;
  n.enabled = source.enabled;
  n.items.reserve(source.items.size());
  for (const auto& c : source.items) n.items.push_back(MenuCopy(c));
  return n;
}

void MenuBarApply(std::vector<TMenuNode>& bar, const std::vector<TMenuNode>* source,
                  TMenuBarHost* host) {
  static const std::vector<TMenuNode> none;
  const std::vector<TMenuNode>& src = source ? *source : none;
  auto insert = [&](size_t i) {
    bar.insert(bar.begin() + ptrdiff_t(i), MenuCopy(src[i]));
    if (host) host->InsertTop(int(i), bar[i]);
  };
  // After pass i, bar[i] stands for src[i]. With bar A, B and source A, C, B, pass 1 finds that B
  // matches the next source item, so C is inserted before it and B stays.
  for (size_t i = 0; i < src.size(); ++i) {
    bool first = true;
    bool placed = false;
    while (i < bar.size()) {
      if (first && MenuItemsCompare(bar[i], src[i], true, host)) {
        placed = true;
        break;
      }
      first = false;
      if (i + 1 < src.size() && MenuItemsCompare(bar[i], src[i + 1], true, host)) {
        insert(i);
        placed = true;
        break;
      }
      // The host is told first, while the node still exists.
      if (host) host->DeleteTop(int(i), bar[i]);
      bar.erase(bar.begin() + ptrdiff_t(i));
    }
    if (!placed) insert(i);
  }
  while (bar.size() > src.size()) {
    if (host) host->DeleteTop(int(bar.size() - 1), bar.back());
    bar.pop_back();
  }
}

void MenuBarUpdate(std::vector<TMenuNode>& bar, const std::vector<TMenuNode>& source,
                   TMenuBarHost* host) {
  for (size_t i = 0; i < bar.size() && i < source.size(); ++i)
    MenuItemsCompare(bar[i], source[i], false, host);
}

TMenuControl* TMenuControl::Create(bool kind) { return new TMenuControl(kind); }

void TMenuControl::UIOnMenuItemClick(const TMenuNode& item) {
  if (uicurpopupmenu != this || !pending || item.tag == 0) return;
  if (!target || !AfxIsWindowRegistered(target) || target->IsClosing() || !target->ViewEnabled())
    return;
  // One pending state posts at most one command. A kept menu is detached here; another stays
  // current until AfxLastPopupMenuRelease frees it.
  pending = false;
  if (keep) uicurpopupmenu = nullptr;
  if (itemisparam)
    AfxPostCommandToWnd(target, fixedvalue, item.tag);
  else
    AfxPostCommandToWnd(target, item.tag, fixedvalue);
}

// Pass a variable other than uicurpopupmenu itself, because that one is cleared before menu is
// used; AfxLastPopupMenuRelease passes a local.
void AfxDestroyMenu(TMenuControl*& menu) {
  if (!menu) return;
  if (uicurpopupmenu == menu) uicurpopupmenu = nullptr;
  if (menu->uimenu && uimenureleasehook) uimenureleasehook(menu);
  delete menu;  // the menu API's objects are owned here
  menu = nullptr;
}

bool AfxLastPopupMenuRelease() {
  TMenuControl* m = uicurpopupmenu;
  if (!m) return false;
  // Read before the menu is deleted; true means no click has used it up.
  bool pending = m->pending;
  uicurpopupmenu = nullptr;
  if (!m->keep) AfxDestroyMenu(m);
  return pending;
}

std::vector<uint32_t> LetterShortcuts(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = char16_t(letter - u'a' + u'A');
  // The letter 'a' becomes 'A' (0x41) and gives 0x8041.
  return {scAlt | letter};
}

namespace {

void collectShortcuts(const std::vector<TMenuNode>& items, std::vector<uint32_t>& all) {
  for (const TMenuNode& n : items) {
    if (!n.items.empty())
      collectShortcuts(n.items, all);
    else if (n.shortcut)
      all.push_back(n.shortcut);
  }
}

}  // namespace

std::vector<uint32_t> MenuSharedShortcuts(const std::vector<TMenuNode>& items) {
  std::vector<uint32_t> all;
  collectShortcuts(items, all);
  std::sort(all.begin(), all.end());
  std::vector<uint32_t> shared;
  // Sorting puts equal keys side by side; the test against shared.back() lists a key carried three
  // times just once.
  for (size_t k = 1; k < all.size(); ++k)
    if (all[k] == all[k - 1] && (shared.empty() || shared.back() != all[k])) shared.push_back(all[k]);
  return shared;
}

int32_t MenuShortcutCommand(const std::vector<TMenuNode>& items, uint32_t shortcut) {
  for (const TMenuNode& n : items) {
    if (!n.enabled) continue;
    if (!n.items.empty()) {
      // A zero from the submenu means no match there, so the search goes on with the next item.
      if (int32_t c = MenuShortcutCommand(n.items, shortcut)) return c;
    } else if (shortcut && n.shortcut == shortcut && n.tag != 0) {
      return n.tag;
    }
  }
  return 0;
}

bool MenuHasCommand(const std::vector<TMenuNode>& items, int32_t command) {
  for (const TMenuNode& n : items)
    if (n.items.empty() ? n.tag == command : MenuHasCommand(n.items, command)) return true;
  return false;
}

}  // namespace vorn
