// Key words from virtual keys and characters.
#include <gtest/gtest.h>

#include "uwforms/twindows_keys.h"

namespace vorn {
namespace {

// Table-driven checks of how a virtual key, a character and a shift state become one key word. In
// the expected words the high byte identifies the key and the low byte carries the shift state, so
// Ctrl+A is 0x1E04. A second test covers building that state and storing it for later queries.
struct KeyCase {
  const char* name;
  uint16_t vk;
  char16_t ch;
  uint8_t shift;
  bool event;
  uint16_t keycode;
};

// A letter key alone or with Shift makes no event, since its character arrives separately; with
// Ctrl or Alt it does. Function keys are not one run: F1 is 0x3B, but F11 is 0x57, not 0x3B + 10.
TEST(SysKeyToEvent, Table) {
  const KeyCase cases[] = {
      {"A alone waits for its character", 0x41, 0, 0, false, 0},
      {"character a", 0, u'a', 0, true, 0x0000},
      {"Shift+A waits too", 0x41, 0, kShiftState, false, 0},
      {"Ctrl+A", 0x41, 0, kCtrlState, true, 0x1E04},
      {"Alt+Z", 0x5A, 0, kAltState, true, 0x2C08},
      {"Return", VK_RETURN, 0, 0, true, 0x1C00},
      {"Shift+Return", VK_RETURN, 0, kShiftState, true, 0x1C03},
      {"Ctrl+1 main row", 0x31, 0, kCtrlState, true, 0x0204},
      {"Ctrl+1 keypad", VK_NUMPAD0 + 1, 0, kCtrlState, true, 0x0204},
      {"Ctrl+0", 0x30, 0, kCtrlState, true, 0x0B04},
      {"F1", VK_F1, 0, 0, true, 0x3B00},
      {"F11", VK_F1 + 10, 0, 0, true, 0x5700},
      {"F12", VK_F12, 0, 0, true, 0x5800},
      {"Backspace", VK_BACK, 0, 0, true, 0x0E00},
      {"Tab", VK_TAB, 0, 0, true, 0x0F00},
      {"Escape", VK_ESCAPE, 0, 0, true, 0x0100},
      {"Delete", VK_DELETE, 0, kCtrlState, true, 0x5304},
      {"Page Down", VK_NEXT, 0, 0, true, 0x5100},
      {"Up", VK_UP, 0, 0, true, 0x4800},
      {"space character", 0, u' ', 0, true, 0x3900},
      {"star character", 0, u'*', 0, true, 0x3700},
      {"context-menu key", VK_APPS, 0, 0, true, 0x5D00},
      {"space key without character", VK_SPACE, 0, 0, false, 0},
      {"character with shift", 0, u'!', kShiftState, true, 0x0003},
      {"unmapped key, no character", 0x13, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    TQueueEvent ev;
    // Preset to a value no case expects, so a key word left unwritten cannot pass, even where 0 is
    // expected.
    ev.keycode = 0xFFFF;
    bool made = SysKeyToEvent(evKeyDown, c.vk, c.ch, c.shift, ev);
    EXPECT_EQ(made, c.event) << c.name;
    if (!made) continue;
    EXPECT_EQ(ev.kind, evKeyDown) << c.name;
    EXPECT_EQ(ev.keycode, c.keycode) << c.name;
    EXPECT_EQ(ev.charcode, c.ch) << c.name;
  }
}

TEST(SysKeyToEvent, ShiftState) {
  EXPECT_EQ(ShiftStateOf(true, false, false), 3);
  // The states add up: 4 for Ctrl and 8 for Alt give 12.
  EXPECT_EQ(ShiftStateOf(false, true, true), 12);
  EXPECT_EQ(updateshiftstate(true, true, false), 7);
  EXPECT_EQ(GetUIShiftState(), 7);
  // The stored state outlives this test, so it is cleared for whatever runs next.
  updateshiftstate(false, false, false);
}

}  // namespace
}  // namespace vorn
