// The application's main menu in its two variants (0 the application's, 1 while a disk-editor
// window is the active panel, with the editor's navigation, mode and edit commands) and the
// application's keyboard accelerators. Captions come by number from the string table when a
// variant is built; the configuration variables master, fsscan2_10 and toolbarmenuitem add
// items. UI thread only.
#pragma once

#include <cstdint>

#include "uwforms/cmenus.h"

namespace vorn {

// The cached menu of the variant (0 or 1), built on first request and kept until
// UNIT_vorndata_clear; nil for another variant or when no menu could be made.
TMenuControl* GetMainMenu(int32_t variant);
// Destroys both cached menus (shutdown; also lets a test build them again).
void UNIT_vorndata_clear();

// One accelerator: modifier bits (scAlt, scCtrl, scShift, scCommand), virtual key, command.
struct TAccelerator {
  uint32_t modifiers;
  uint32_t key;
  uint32_t command;
};
// The static table appaccelerators; count becomes its length (4). Never freed.
const TAccelerator* VORNCreateAccelerators(int32_t& count);

}  // namespace vorn
