// The FAT dialogs: the "FAT/exFAT - Open Volume" parameters dialog, the "FAT Tables Use
// Settings" dialog and the messages of the parameter checks, installed into the FAT engine.
#pragma once

#include <cstdint>
#include <string>

#include "fat/fatopen.h"

namespace vorn {

bool fat_initparams_dlg(TUIObjectCtrl* owner, fat_initparams& p, uint32_t devsectorsize);
bool fat_fattables_dlg(TUIObjectCtrl* owner, fat_tablesdlg& d);
// The line of a copy in the tables dialog (string 1887 filled in).
std::u16string fat_copyline(uint32_t copy, const fat_testresult& r, uint32_t fatsize);

// The virtual reconstruction's dialog (fat_openui::reconstrdlg).
int32_t fat_reconstrdlg(TUIObjectCtrl* owner, const fat_reconstroffer& offer);

// Installs the dialogs into the engine (off: removes them).
void fat_ui_install(bool on = true);

}  // namespace vorn
