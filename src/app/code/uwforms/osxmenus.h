// The menu service: what the toolkit's own menus do not already do for the program's menus.
// Qt runs open menus natively (keyboard navigation, wrap-around, separators skipped, a click
// outside closing them and reaching the window below); the host layer adds the closing rules
// Qt lacks. The text-to-shortcut conversion used by the menu API lives here, free of the
// toolkit.
#pragma once

#include <cstdint>

namespace vorn {

// Virtual keys that only shortcuts name (reference numbering).
enum : uint16_t {
  VK_ADD = 0x6B,        // numeric-keypad plus
  VK_OEM_PLUS = 0xBB,   // "=" key
  VK_OEM_MINUS = 0xBD,  // "-" key
};

// A shortcut text ("Cmd+D", "Shift+Cmd+Z", "Alt+F5", "F3", "Shift+↵", "Cmd+-") as virtual key
// | modifier bits (scAlt, scCtrl, scShift, scCommand); 0 when the text names no key.
// Modifiers: Cmd/Command/⌘, Ctrl/Control/⌃, Alt/Opt/Option/⌥, Shift/⇧, joined by '+'.
uint32_t TextToShortCut(const char16_t* text);

// Host layer: installs the program's closing rules for every toolkit menu (once; InitFont
// calls it at start-up).
void OSXMenusFix();

}  // namespace vorn
