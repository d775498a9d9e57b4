// Shortcut texts to virtual keys and modifier bits.
#include "uwforms/osxmenus.h"

#include <string>
#include <string_view>

#include "uwforms/twindows_keys.h"
#include "uwforms/twindows_menu.h"

namespace vorn {

namespace {

// Turns a shortcut's text into one number, a virtual key combined with modifier bits.
// TextToShortCut cuts the text at its plus signs, gives the leading parts to modifierOf and the
// last one to keyOf, and answers 0 when a part is not recognised. Names compare without regard to
// ASCII case through upper and same, and nothing is kept between calls.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

bool same(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// 0 means the text names no modifier; TextToShortCut then rejects the whole shortcut.
uint32_t modifierOf(std::u16string_view t) {
  if (t == u"\u2318" || same(t, u"Cmd") || same(t, u"Command")) return scCommand;
  if (t == u"\u2303" || same(t, u"Ctrl") || same(t, u"Control")) return scCtrl;
  if (t == u"\u2325" || same(t, u"Alt") || same(t, u"Opt") || same(t, u"Option")) return scAlt;
  if (t == u"\u21E7" || same(t, u"Shift")) return scShift;
  return 0;
}

struct NamedKey {
  const char16_t* name;
  uint16_t vk;
};
constexpr NamedKey kNamed[] = {
    {u"Esc", VK_ESCAPE},      {u"Escape", VK_ESCAPE}, {u"Tab", VK_TAB},
    {u"Enter", VK_RETURN},    {u"Return", VK_RETURN}, {u"\u21B5", VK_RETURN},
    {u"\u21A9", VK_RETURN},   {u"Space", VK_SPACE},   {u"Backspace", VK_BACK},
    {u"Del", VK_DELETE},      {u"Delete", VK_DELETE}, {u"Ins", VK_INSERT},
    {u"Insert", VK_INSERT},   {u"Home", VK_HOME},     {u"End", VK_END},
    {u"PgUp", VK_PRIOR},      {u"PageUp", VK_PRIOR},  {u"PgDn", VK_NEXT},
    {u"PageDown", VK_NEXT},   {u"Left", VK_LEFT},     {u"\u2190", VK_LEFT},
    {u"Up", VK_UP},           {u"\u2191", VK_UP},     {u"Right", VK_RIGHT},
    {u"\u2192", VK_RIGHT},    {u"Down", VK_DOWN},     {u"\u2193", VK_DOWN},
    {u"-", VK_OEM_MINUS},     {u"=", VK_OEM_PLUS},    {u"+", VK_ADD},
};

uint16_t keyOf(std::u16string_view t) {
  if (t.size() == 1) {
    char16_t c = upper(t[0]);
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return c;
  }
  // A text of two or three characters starting with F never reaches the name table: F12 gives
  // VK_F1 + 11, while F0 and F25 give 0.
  if (t.size() >= 2 && t.size() <= 3 && upper(t[0]) == u'F') {
    int n = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (t[i] < u'0' || t[i] > u'9') return 0;
      n = n * 10 + (t[i] - u'0');
    }
    if (n >= 1 && n <= 24) return uint16_t(VK_F1 + n - 1);
    return 0;
  }
  for (const auto& k : kNamed)
    if (same(t, k.name)) return k.vk;
  return 0;
}

}  // namespace

uint32_t TextToShortCut(const char16_t* text) {
  if (!text || !*text) return 0;
  std::u16string_view s(text);
  uint32_t mods = 0;
  // Modifiers up to the last '+' that has a key after it; "Cmd++" names the plus key.
  size_t start = 0;
  while (true) {
    size_t plus = s.find(u'+', start);
    // In "Cmd++" the plus at 3 ends the modifier, and the one at 4 is the last character, so the
    // loop stops and keyOf gets "+". "Cmd+" stops at once and fails, as no key has that name.
    if (plus == std::u16string_view::npos || plus + 1 >= s.size() || plus == start) break;
    uint32_t m = modifierOf(s.substr(start, plus - start));
    if (!m) return 0;
    mods |= m;
    start = plus + 1;
  }
  uint16_t vk = keyOf(s.substr(start));
  // Modifiers without a known key give 0, not the bare modifier bits.
  return vk ? (mods | vk) : 0;
}

}  // namespace vorn
