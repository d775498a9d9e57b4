// The loaded editor templates: one process-wide list in load order (a template's index is its
// template number), loaded from the files "editortemplates=" names, reloaded on demand; the
// items of the template menu; and the binding of the file systems' template types 128 to 150 to
// loaded templates by GUID. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/edtemplate.h"

namespace vorn {

constexpr int32_t kCmdTemplateChosen = 5756, kCmdTemplatesUpdated = 5755, kCmdHelpTopic = 29;

// The templates of the data of one file (appended to the list; those without items dropped).
void editortemplates_loadfromdata(std::string_view data);
// Loads every file the "editortemplates=" path or mask names, in name order.
void editortemplates_load();
void editortemplates_free();
// Loads the list when it is empty (always with force) and makes the menu's shortcuts.
void UpdateEditorTemplates(bool force);

int32_t templates_count();
// Template n, nil outside the list.
const editortemplate* templates_get(int32_t n);

// One item of the template menu (id 0: a separator).
struct templmenuitem {
  int32_t id = 0;
  std::u16string text;
  std::u16string shortcut;
};
// The menu: the templates (ids 1..n), a separator when there are any, "Update templates"
// (n + 1) and "&Help" (n + 2).
std::vector<templmenuitem> templates_menuitems();
// The id of a menu choice as a template number (-1 none) and the command it asks for (5755
// after "Update templates", 29 for "&Help", else 0).
int32_t TemplatesOnSelected(int32_t id, int32_t& command);

// The GUID of template type 128..150; false for other types.
bool templtype_guid(uint32_t type, uint8_t guid[16]);
// The first loaded template of a type (128..150, loading the list when it is empty), else -1.
int32_t templates_fortype(uint32_t type);
// The type (128..150) of template n: the previous type when its GUID is the template's, else
// the first type with that GUID; 0 when none matches or n is outside the list.
uint32_t gettempltype_for_template(uint32_t previous, int32_t n);
// The loaded template whose GUID equals guid, -1 none.
int32_t templates_forguid(const uint8_t guid[16]);

// Installs the template lookup of viewt.h (gettemplate_for_templtype).
void templates_installhook();

}  // namespace vorn
