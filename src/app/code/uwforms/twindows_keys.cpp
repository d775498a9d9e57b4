// Virtual keys and characters to key events.
#include "uwforms/twindows_keys.h"

#include <array>

namespace vorn {

namespace {

// Turns virtual keys and characters into key events and holds the process-wide shift state.
// SysKeyToEvent looks for a scan code in specialScanCode, then in the table, then by character,
// and packs it with the shift bits passed in; it does not read the stored state.
uint8_t g_shiftstate = 0;

// Set-1 scan codes by virtual key; 0 = none.
constexpr std::array<uint8_t, 256> makeScanTable() {
  std::array<uint8_t, 256> t{};
  constexpr uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                   0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                   0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) t[0x41 + i] = letters[i];
  // 0 is 0x0B, 1..9 are 0x02..0x0A; the keypad digits give the main row's codes.
  for (int d = 0; d < 10; ++d) {
    uint8_t code = d == 0 ? 0x0B : uint8_t(0x01 + d);
    t[0x30 + d] = code;
    t[VK_NUMPAD0 + d] = code;
  }
  for (int f = 0; f < 10; ++f) t[VK_F1 + f] = uint8_t(0x3B + f);
  // F11 and F12 do not continue the run that ends with F10 at 0x44, so they are set separately.
  t[VK_F1 + 10] = 0x57;
  t[VK_F12] = 0x58;
  t[VK_MENU] = 0x38;
  t[VK_BACK] = 0x0E;
  t[VK_TAB] = 0x0F;
  t[VK_ESCAPE] = 0x01;
  return t;
}

constexpr std::array<uint8_t, 256> kScanTable = makeScanTable();

uint8_t specialScanCode(uint16_t vk) {
  switch (vk) {
    case VK_INSERT: return 0x52;
    case VK_DELETE: return 0x53;
    case VK_HOME: return 0x47;
    case VK_END: return 0x4F;
    case VK_PRIOR: return 0x49;
    case VK_NEXT: return 0x51;
    case VK_LEFT: return 0x4B;
    case VK_RIGHT: return 0x4D;
    case VK_UP: return 0x48;
    case VK_DOWN: return 0x50;
    case VK_BACK: return 0x0E;
    case VK_RETURN: return 0x1C;
    case VK_ESCAPE: return 0x01;
    case VK_TAB: return 0x0F;
    default: return 0;
  }
}

}  // namespace

uint8_t ShiftStateOf(bool shift, bool control, bool alt) {
  return uint8_t((shift ? kShiftState : 0) | (control ? kCtrlState : 0) | (alt ? kAltState : 0));
}

uint8_t updateshiftstate(bool shift, bool control, bool alt) {
  g_shiftstate = ShiftStateOf(shift, control, alt);
  return g_shiftstate;
}

uint8_t GetUIShiftState() { return g_shiftstate; }

uint8_t VirtualKeyScanCode(uint16_t vk) { return kScanTable[vk & 0xFF]; }

bool SysKeyToEvent(uint16_t kind, uint16_t vk, char16_t ch, uint8_t shift, TQueueEvent& event) {
  // Looking here first lets Backspace (0x0E), Tab (0x0F) and Enter (0x1C) skip the plain-typing
  // test below, whose range 2 to 0x31 would otherwise reject them.
  uint8_t scan = vk ? specialScanCode(vk) : 0;
  if (!scan) {
    scan = VirtualKeyScanCode(vk);
    if (!scan) {
      if (ch == u' ')
        scan = 0x39;
      else if (ch == u'*')
        scan = 0x37;
      else if (vk == VK_APPS)
        scan = 0x5D;
    }
    // Letters and digits typed plainly arrive through the character notification.
    if (scan >= 2 && scan <= 0x31 && (shift & (kCtrlState | kAltState)) == 0) return false;
  }
  uint16_t code;
  // Ctrl+A gives scan 0x1E and shift 4, so the code is 0x1E04. A character notification for a
  // plain letter has no scan code, leaving the high byte 0 and the letter in charcode.
  if (scan)
    code = uint16_t((scan << 8) | shift);
  else if (ch)
    code = shift;
  else
    return false;
  event = TQueueEvent{};
  event.kind = kind;
  event.keycode = code;
  event.charcode = ch;
  return true;
}

}  // namespace vorn
