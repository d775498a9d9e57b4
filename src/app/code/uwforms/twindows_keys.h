// Key words of key events: the PC/AT set-1 scan code in the high byte, the shift state in the
// low byte. The host layer maps the toolkit's keys to the reference virtual-key numbering
// (VK_*), and these routines turn a virtual key and a character into the event.
#pragma once

#include <cstdint>

#include "uwforms/twindows_queue.h"

namespace vorn {

// Shift-state bits of key words and of the process-wide shift state.
enum : uint8_t {
  kShiftState = 1 | 2,  // Shift sets both
  kCtrlState = 4,       // Control (or Command)
  kAltState = 8,
};

// Virtual keys named by the key mapping (reference numbering).
enum : uint16_t {
  VK_BACK = 0x08,
  VK_TAB = 0x09,
  VK_RETURN = 0x0D,
  VK_MENU = 0x12,  // Alt
  VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20,
  VK_PRIOR = 0x21,
  VK_NEXT = 0x22,
  VK_END = 0x23,
  VK_HOME = 0x24,
  VK_LEFT = 0x25,
  VK_UP = 0x26,
  VK_RIGHT = 0x27,
  VK_DOWN = 0x28,
  VK_INSERT = 0x2D,
  VK_DELETE = 0x2E,
  VK_APPS = 0x5D,  // context-menu key
  VK_NUMPAD0 = 0x60,
  VK_MULTIPLY = 0x6A,
  VK_F1 = 0x70,
  VK_F12 = 0x7B,
};

// The shift state byte from a shift set (Shift, Control or Command, Alt).
uint8_t ShiftStateOf(bool shift, bool control, bool alt);
// Stores the shift state as the process-wide one (UI-thread data) and returns it.
uint8_t updateshiftstate(bool shift, bool control, bool alt);
uint8_t GetUIShiftState();

// The set-1 scan code of a virtual key from the 256-entry table; 0 when it has none.
uint8_t VirtualKeyScanCode(uint16_t vk);

// Builds a key event (kind evKeyDown or evKeyUp) from a virtual key (0 for a character
// notification), a character (0 for none) and the shift state. False when the key gives no
// event: a letter or digit without Control or Alt waits for its character notification, and a
// key with neither scan code nor character gives nothing.
bool SysKeyToEvent(uint16_t kind, uint16_t vk, char16_t ch, uint8_t shift, TQueueEvent& event);

}  // namespace vorn
