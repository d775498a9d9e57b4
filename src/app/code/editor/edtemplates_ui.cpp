// The template menu.
#include "editor/edtemplates_ui.h"

#include "editor/edtemplates.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/twindows_base.h"

namespace vorn {
namespace {

// Rebuilds the template popup from the current template list on each call and runs it; the chosen
// id goes to the window as a command. The menu stays allocated after the call and is destroyed
// when the next call builds its successor.
TMenuControl* templatesmenu = nullptr;

}  // namespace

bool TemplatesSelect(TUIObjectCtrl* window, TUIObjectCtrl* viewer, int32_t marked) {
  UpdateEditorTemplates(false);
  if (templatesmenu) DestroyMenu(templatesmenu);
  templatesmenu = CreatePopupMenu();
  if (!templatesmenu) return false;
  for (const templmenuitem& it : templates_menuitems()) {
    if (it.id == 0) {
      AddMenuLine(templatesmenu);
      continue;
    }
    AddMenuItemEx(templatesmenu, it.text.c_str(), it.shortcut.empty() ? nullptr : it.shortcut.c_str(),
                  uint32_t(it.id), false, false);
  }
  const int32_t n = templates_count();
  // Ids are 1-based: marked 2 of 5 templates gives id 3. A marked number out of range gives 0, and
  // the default then becomes id 6, just past the templates.
  const int32_t id = marked >= 0 && marked < n ? marked + 1 : 0;
  if (n > 0) CheckMenuItemInGroups(templatesmenu, 1, uint32_t(n), uint32_t(id));
  SetDefaultMenuItem(templatesmenu, uint32_t(id ? id : n + 1));
  int32_t x = 0, y = 0;
  if (viewer) viewer->UIClientToScreen(x, y);
  return ExecPopupMenu(window, x, y, kCmdTemplateChosen, mpKeepMenu | mpValueIsCommand,
                       templatesmenu);
}

}  // namespace vorn
