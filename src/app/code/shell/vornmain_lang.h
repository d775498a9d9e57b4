// The language the program speaks and the 8-bit code pages that go with it: registering the
// language files, switching the language (its code pages, right-to-left settings and texts),
// the language dialog, and the language setup of the first start and of the settings command.
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uwforms/tdialogs.h"

namespace vorn {

// Registers every file matching "loadlngfiles=" (header only), loads the code-page tables of
// every registered language, then UpdateUseCP and UpdateCodeTables.
void UpdateLangFiles();
// Applies "usecodepage=" and "oemcodepage=" once each.
void UpdateUseCP();
// Switches to language lang; false (and nothing changed) when it cannot be loaded.
bool SetLangIdEx(int lang, bool askunverified);
// The language dialog; true when the user confirmed and the switch succeeded.
bool SetupLanguage(int preselect);
// The row at which name goes into rows 1 .. count-1 of a list kept in natural, case-blind
// order (row 0, English, stays first).
int lnginsindx(int count, const std::vector<std::u16string>& names, const std::u16string& name);
// The language setup: of the first start (true) or of the settings command (false). False at
// first start ends the program; later it means the previous language is back.
bool Setup(bool firststart);

// Whether the first start found a language configured ("lngfile=").
bool LangConfigured();
// The text of the language command's menu item: "&Language..." with the current language's
// name.
std::u16string LangMenuText();

// The language dialog's row order: language indexes, English first, the rest by name.
std::vector<int> LangDialogOrder();

// How the language dialog is run (ExecuteDialog; tests put their answer into the record: the
// selected row, then the code-page check box).
using TLangDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TLangDialogRunner langdialogrunner;
struct TLangDialogRecord {
  int32_t row = 0;
  uint32_t applycp = 0;
};
// Builds the language dialog for the rows (not run).
std::unique_ptr<TDialog> LangDialogBuild(const std::vector<int>& rows);

// For tests: forgets the applied code-page state and the configured flag.
void _LangResetForTest();

}  // namespace vorn
