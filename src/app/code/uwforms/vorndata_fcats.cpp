/*
 * Holds the file-category choice as one flag word and translates it to and from two views: the
 * pressed buttons and icons of a tool bar, and the ticks of a category list. Both setrflags and
 * OnRMaskChanged end in UpdateIcons, which derives the icons and the partial bit from flags.
 * FileTypesMenu loops over building the items, running the caller's dialog and reading the ticks
 * back, which ends in setrflags. Set rmask first: the enabled buttons, the fallback choice and the
 * items built depend on it.
 */
#include "uwforms/vorndata_fcats.h"

namespace vorn {

namespace {

constexpr uint32_t bit(int32_t n) { return 1u << n; }

bool Has(uint32_t v, int32_t n) { return (v >> n) & 1; }

// Category c's three verification bits all equal to its own bit.
bool GroupEqual(uint32_t f, int32_t c) {
  const bool a = Has(f, c);
  return Has(f, 12 + c) == a && Has(f, 16 + c) == a && Has(f, 20 + c) == a;
}

bool AnyGroupDiffers(uint32_t f) {
  for (int32_t c = 0; c < 4; ++c)
    if (!GroupEqual(f, c)) return true;
  return false;
}

// True for a non-empty but incomplete choice: 0x80 qualifies, while 0 and the full 0xF80 do not.
bool SigPartly(uint32_t f) {
  const uint32_t s = f & kFCatSigBits;
  return s != 0 && s != kFCatSigBits;
}

}  // namespace

// ---- List items ----

void TFCatItems::add(uint8_t f, TextArg text, int32_t icon, bool on) {
  // selection has one bit per item, so a 33rd item is silently dropped; the longest list
  // chkmask_getset builds has 22.
  if (count() >= 32) return;
  // count() is still the new item's index here, so this must come before the push.
  if (on) selection |= bit(count());
  flags.push_back(f);
  texts.push_back(text);
  icons.push_back(icon);
}

int32_t TFCatItems::parentOf(int32_t i) const {
  if (i < 0 || i >= count() || flags[i] & kFCatHeader) return -1;
  for (int32_t k = i - 1; k >= 0; --k)
    if (flags[k] & kFCatHeader) return k;
  return -1;
}

int32_t TFCatItems::stateIndex(int32_t i) const {
  if (i < 0 || i >= count()) return 0;
  const uint8_t f = flags[i];
  if (!(f & kFCatHeader) || f & kFCatTickable) {
    if (f & kFCatDisabled) return 4;
    return ticked(i) ? 2 : 1;
  }
  // A group header combines its items up to the next header.
  int32_t state = 0;
  bool any = false;
  for (int32_t k = i + 1; k < count() && !(flags[k] & kFCatHeader); ++k) {
    any = true;
    // A disabled, unticked item has no say in the header's state; a disabled, ticked one counts as
    // ticked.
    if (flags[k] & kFCatDisabled && !ticked(k)) continue;
    const int32_t s = ticked(k) ? 2 : 1;
    if (state == 0)
      state = s;
    else if (s != state)
      return 3;
  }
  // A header with nothing under it shows no box; one with only disabled, unticked items shows the
  // disabled box.
  if (state == 0) return any ? 4 : 0;
  return state;
}

void TFCatItems::check(int32_t i, int32_t mode) {
  if (i < 0 || i >= count()) return;
  const uint8_t f = flags[i];
  auto apply = [&](int32_t k, int32_t m) {
    if (flags[k] & kFCatDisabled) return;
    if (m == 0)
      selection |= bit(k);
    else if (m == 1)
      selection &= ~bit(k);
    else
      selection ^= bit(k);
  };
  if (!(f & kFCatHeader) || f & kFCatTickable) {
    apply(i, mode);
    return;
  }
  // A toggle fixes one direction for the whole group first: only state 1 (nothing ticked) turns
  // into ticking, so a partly ticked group is cleared.
  const int32_t m = mode == 2 ? (stateIndex(i) == 1 ? 0 : 1) : mode;
  for (int32_t k = i + 1; k < count() && !(flags[k] & kFCatHeader); ++k) apply(k, m);
}

// ---- Tool bar ----

void TFileCategories::setrmask(uint32_t mask) {
  rmask = mask;
  enabled = kFCatDialogButton;
  for (int32_t p = 0; p < 4; ++p)
    if (Has(mask, kFCatOrder[p])) enabled |= bit(p);
  if (mask & kFCatSigBits) enabled |= kFCatSigButton;
}

bool TFileCategories::setrflags(uint32_t newflags, bool alsosaved) {
  flags = newflags;
  if (alsosaved) saved = newflags;
  uint32_t state = 0;
  for (int32_t p = 0; p < 4; ++p)
    if (Has(flags, kFCatOrder[p])) state |= bit(p);
  if (flags & kFCatSigBits) state |= kFCatSigButton;
  // Verification bits alone press no button, so such flags count as empty and get the fallback
  // choice.
  if (state == 0) return OnRMaskChanged(0, 0);
  buttonstate = state | (buttonstate & kFCatPartial);
  return UpdateIcons(true);
}

bool TFileCategories::OnRMaskChanged(int64_t given, uint32_t present) {
  // With -1 the bar already shows this state, so nothing goes back to it unless the fallback below
  // steps in.
  bool apply = given != -1;
  const uint32_t buttons = enabled & 0x1F;
  uint32_t state = (given == -1 ? present : uint32_t(given)) & buttons;
  const uint32_t old = buttonstate & buttons;
  uint32_t changed = old ^ state;
  if (state == 0) {
    // Something stays pressed.
    changed = buttons;
    // The fallback is normal, unless normal was just released: with all buttons enabled, toggling
    // position 0 out of state 0x01 gives signatures, 0x10.
    const bool othersenabled = (buttons & ~bit(0)) != 0;
    if (!othersenabled || (buttons & bit(0) && !(old & bit(0))))
      state = bit(0);
    else if (buttons & kFCatSigButton)
      state = kFCatSigButton;
    else if (buttons & bit(1))
      state = bit(1);
    else if (buttons & bit(2))
      state = bit(2);
    else if (buttons & bit(3))
      state = bit(3);
    else
      state = bit(0);
    apply = true;
  }
  for (int32_t p = 0; p < 4; ++p) {
    if (!Has(changed, p)) continue;
    const int32_t c = kFCatOrder[p];
    // Position 1 is category 2, giving 0x444004: a press moves a category with its verification
    // bits, while unchanged groups keep their split.
    const uint32_t group = bit(c) | bit(12 + c) | bit(16 + c) | bit(20 + c);
    if (Has(state, p))
      flags |= group;
    else
      flags &= ~group;
  }
  if (changed & kFCatSigButton) {
    if (state & kFCatSigButton)
      flags |= kFCatSigBits;
    else
      flags &= ~kFCatSigBits;
  }
  if (!AnyGroupDiffers(flags)) flags &= ~kFCatSplit;
  buttonstate = state | (buttonstate & kFCatPartial);
  return UpdateIcons(apply);
}

bool TFileCategories::ToggleOption(int32_t position) {
  if (position < 0 || position > 4) return false;
  return OnRMaskChanged(int64_t((buttonstate & 0x1F) ^ bit(position)), 0);
}

bool TFileCategories::UpdateIcons(bool apply) {
  bool partial = false;
  for (int32_t c = 0; c < 4; ++c) {
    const int32_t p = kFCatOrder[c];
    int32_t icon = 24 + p;
    if (flags & kFCatSplit && !GroupEqual(flags, c)) {
      // "Also found" alone and "not found by signatures" alone have icons of their own; other
      // uneven sets use the 50 series and count as partial.
      const bool x = Has(flags, 12 + c), y = Has(flags, 16 + c), z = Has(flags, 20 + c);
      if (y && !x && !z) {
        icon = 42 + p;
      } else if (z && !x && !y) {
        icon = 46 + p;
      } else {
        icon = 50 + p;
        partial = true;
      }
    }
    icons[p] = icon;
  }
  icons[4] = SigPartly(flags) ? 54 : 32;
  if (icons[4] == 54) partial = true;
  icons[5] = partial ? 55 : 56;
  buttonstate = (buttonstate & ~kFCatPartial) | (partial ? kFCatPartial : 0);
  return apply;
}

// ---- Dialog ----

bool TFileCategories::AdvancedNow() const {
  // A partial signature choice needs the advanced form even without the split flag, since the
  // plain form has one box for all five bits.
  return (flags & kFCatSplit && AnyGroupDiffers(flags)) || SigPartly(flags);
}

// Build and read back must see the same rmask and form: items carry no category, so the read-back
// finds them by counting past the same headers.
void TFileCategories::chkmask_getset(bool build, bool advanced, TFCatItems& items) {
  if (build) {
    items = TFCatItems{};
    if (rmask & 0xF) {
      if (!advanced) items.add(kFCatHeader, TextArg::id(3416), 24, false);
      for (int32_t p = 0; p < 4; ++p) {
        const int32_t c = kFCatOrder[p];
        if (!Has(rmask, c)) continue;
        if (!advanced) {
          items.add(0, TextArg::id(uint16_t(3400 + c)), 24 + p, Has(flags, c));
          continue;
        }
        items.add(kFCatHeader | kFCatByFS, TextArg::id(uint16_t(3400 + c)), 24 + p, false);
        // Without the split the three items copy the category's own bit, so a ticked category
        // stays ticked when the form changes.
        const bool split = flags & kFCatSplit;
        const int32_t base[3] = {12, 16, 20}, icon[3] = {24, 42, 46};
        for (int32_t k = 0; k < 3; ++k)
          items.add(0, TextArg::id(uint16_t(3417 + k)), icon[k] + p,
                    split ? Has(flags, base[k] + c) : Has(flags, c));
      }
    }
    if (rmask & kFCatSigBits) {
      if (!advanced) {
        items.add(kFCatHeader | kFCatTickable, TextArg::id(3415), 32, flags & kFCatSigBits);
      } else {
        items.add(kFCatHeader, TextArg::id(3415), 32, false);
        for (int32_t k = 0; k < 5; ++k)
          items.add(Has(rmask, 7 + k) ? 0 : kFCatDisabled, TextArg::id(uint16_t(3410 + k)),
                    32 + k, Has(flags, 7 + k));
      }
    }
    return;
  }
  // Read back, walking the items in the order they were built.
  uint32_t f = 0;
  int32_t i = 0;
  if (rmask & 0xF) {
    if (!advanced) ++i;  // the "by FS" header
    for (int32_t p = 0; p < 4; ++p) {
      const int32_t c = kFCatOrder[p];
      if (!Has(rmask, c)) continue;
      if (!advanced) {
        if (items.ticked(i))
          f |= bit(c) | (rmask & kFCatSplit ? bit(12 + c) | bit(16 + c) | bit(20 + c) : 0);
        ++i;
        continue;
      }
      ++i;  // the category's header
      const int32_t base[3] = {12, 16, 20};
      for (int32_t k = 0; k < 3; ++k, ++i)
        if (items.ticked(i)) f |= bit(base[k] + c);
    }
  }
  if (rmask & kFCatSigBits) {
    if (!advanced) {
      if (items.ticked(i)) f |= kFCatSigBits;
    } else {
      ++i;
      for (int32_t k = 0; k < 5; ++k, ++i)
        if (items.ticked(i)) f |= bit(7 + k);
    }
  }
  // The advanced form ticks only verification bits: their categories follow from them also
  // when the offered mask lacks the split (else every category would be lost).
  if (rmask & kFCatSplit || advanced) {
    for (int32_t c = 0; c < 4; ++c)
      if (f & (bit(12 + c) | bit(16 + c) | bit(20 + c))) f |= bit(c);
    // Ticking only "also found" of category 0 sets bit 16, then bit 0 above; the uneven group adds
    // the split, giving 0x1010001.
    if (AnyGroupDiffers(f)) f |= kFCatSplit;
  }
  // saved stays as it was for "Default"; an empty f gets the fallback choice.
  setrflags(f, false);
}

void TFileCategories::FileTypesMenu(const Runner& runner) {
  if (!runner) return;
  bool advanced = AdvancedNow();
  // Each round either ends or switches the dialog's form; the budget guards against a runner
  // that keeps asking for the other form.
  for (int round = 0; round < 64; ++round) {
    TFCatItems items;
    chkmask_getset(true, advanced, items);
    const bool offersplit = rmask & kFCatSplit;
    const int32_t result = runner(items, offersplit && !advanced, offersplit && advanced);
    // Result 7 means "Default" in the advanced form and "Advanced" in the plain one. Default drops
    // the ticks unread and picks the form anew from the saved flags.
    if (result == 7 && advanced) {
      flags = saved;  // "Default"
      advanced = AdvancedNow();
      continue;
    }
    // Reading back before the switch carries the plain ticks into the advanced items. Any result
    // other than 7 also stores the ticks, then ends the loop.
    chkmask_getset(false, advanced, items);
    if (result != 7) return;
    advanced = true;  // "Advanced"
  }
}

}  // namespace vorn
