// Toolkit keys to the reference virtual-key numbering and back.
#include <QKeySequence>

#include "uwforms/qt/qthost.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/osxmenus.h"
#include "uwforms/twindows_menu.h"

namespace vorn::host {

namespace {

struct KeyPair {
  int qt;
  uint16_t vk;
};

// Both directions take the first match, so order matters where a virtual key occurs twice: VK_TAB
// gives Key_Tab and VK_RETURN gives Key_Return, while Key_Backtab and Key_Enter map one way only.
constexpr KeyPair kKeys[] = {
    {Qt::Key_Escape, VK_ESCAPE}, {Qt::Key_Tab, VK_TAB},        {Qt::Key_Backtab, VK_TAB},
    {Qt::Key_Backspace, VK_BACK}, {Qt::Key_Return, VK_RETURN}, {Qt::Key_Enter, VK_RETURN},
    {Qt::Key_Insert, VK_INSERT}, {Qt::Key_Delete, VK_DELETE},  {Qt::Key_Home, VK_HOME},
    {Qt::Key_End, VK_END},       {Qt::Key_PageUp, VK_PRIOR},   {Qt::Key_PageDown, VK_NEXT},
    {Qt::Key_Left, VK_LEFT},     {Qt::Key_Up, VK_UP},          {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},     {Qt::Key_Space, VK_SPACE},    {Qt::Key_Alt, VK_MENU},
    {Qt::Key_Menu, VK_APPS},     {Qt::Key_Shift, 0x10},        {Qt::Key_Control, 0x11},
};

}  // namespace

// Letters and digits have the same codes in both numberings. A digit from the keypad moves to its
// own range: 5 becomes VK_NUMPAD0 + 5.
uint16_t QtKeyToVk(int key, bool keypad) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return uint16_t(key);
  if (key >= Qt::Key_0 && key <= Qt::Key_9)
    return uint16_t(keypad ? VK_NUMPAD0 + (key - Qt::Key_0) : key);
  // Both ranges run without gaps, so F3 becomes VK_F1 + 2.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return uint16_t(VK_F1 + (key - Qt::Key_F1));
  if (key == Qt::Key_Asterisk && keypad) return VK_MULTIPLY;
  for (const auto& k : kKeys)
    if (k.qt == key) return k.vk;
  return 0;
}

int VkToQtKeys(uint32_t shortcut) {
  // The low byte is the key; the modifier bits are tested separately below.
  uint16_t vk = uint16_t(shortcut & 0xFF);
  int key = 0;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
    key = vk;
  else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
    key = Qt::Key_0 + (vk - VK_NUMPAD0);
  else if (vk >= VK_F1 && vk < VK_F1 + 24)
    key = Qt::Key_F1 + (vk - VK_F1);
  else if (vk == VK_ADD)
    key = QKeyCombination(Qt::KeypadModifier, Qt::Key_Plus).toCombined();
  else if (vk == VK_OEM_MINUS)
    key = Qt::Key_Minus;
  else if (vk == VK_OEM_PLUS)
    key = Qt::Key_Equal;
  else
    for (const auto& k : kKeys)
      if (k.vk == vk) {
        key = k.qt;
        break;
      }
  // Modifiers without a known key give 0, not a sequence of modifiers alone.
  if (!key) return 0;
  int mods = 0;
  if (shortcut & scAlt) mods |= Qt::ALT;
  // Ctrl and Command both become Qt::CTRL, which Qt treats as the Command key on macOS.
  if (shortcut & (scCtrl | scCommand)) mods |= Qt::CTRL;
  if (shortcut & scShift) mods |= Qt::SHIFT;
  return key | mods;
}

}  // namespace vorn::host
