// A fake of the change services' questions that records what was asked and answers from a
// script (installed with devmod_setui for the fake's life).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "devices/devmod.h"
#include "foundation/uihooks.h"

namespace vorn::test {

// What the fake was asked, in order: the string id and, for messages, the text as shown.
struct Asked {
  uint16_t id = 0;
  std::u16string text;
  bool message = false;
};

struct FakeUi {
  static FakeUi*& current() {
    static FakeUi* f = nullptr;
    return f;
  }
  std::vector<Asked> asked;
  std::vector<uint16_t> buttons;  // the captions of the last write question, in order
  std::deque<int32_t> answers;  // next answers; empty: Cancel / No
  uint32_t checks = 0;          // the write questions' check boxes are set to these
  std::u16string path;          // the file dialogs' answer; empty: cancelled
  std::u16string folder;        // the folder chooser's answer; empty: cancelled
  int dialogs = 0;

  FakeUi() {
    current() = this;
    devmod_ui ui;
    ui.writequestion = [](TUIObjectCtrl*, uint16_t text, uint16_t, const uint16_t* buttons,
                          int32_t nbuttons, const uint16_t*, int32_t, uint32_t& checks) {
      FakeUi& f = *current();
      f.asked.push_back({text, {}, false});
      f.buttons.assign(buttons, buttons + std::max(nbuttons, 0));
      checks = f.checks;
      return f.next(2);
    };
    ui.message = [](TUIObjectCtrl*, uint16_t id, const char16_t* text, uint32_t, uint16_t,
                    bool&) {
      FakeUi& f = *current();
      f.asked.push_back({id, text, true});
      return f.next(1);
    };
    ui.filedialog = [](TUIObjectCtrl*, std::u16string& path, TextArg, bool) {
      FakeUi& f = *current();
      f.dialogs++;
      if (f.path.empty()) return false;
      path = f.path;
      return true;
    };
    ui.folderdialog = [](TUIObjectCtrl*, std::u16string& folder, TextArg) {
      FakeUi& f = *current();
      f.dialogs++;
      if (f.folder.empty()) return false;
      folder = f.folder;
      return true;
    };
    devmod_setui(ui);
  }
  ~FakeUi() {
    devmod_setui(devmod_ui{});
    current() = nullptr;
  }
  int32_t next(int32_t fallback) {
    if (answers.empty()) return fallback;
    int32_t a = answers.front();
    answers.pop_front();
    return a;
  }
  // True when the message of the string was shown.
  bool shown(uint16_t id) const {
    for (const Asked& a : asked)
      if (a.message && a.id == id) return true;
    return false;
  }
  // The text of the last message of the string.
  std::u16string textof(uint16_t id) const {
    for (size_t i = asked.size(); i-- > 0;)
      if (asked[i].message && asked[i].id == id) return asked[i].text;
    return {};
  }
  bool questioned(uint16_t id) const {
    for (const Asked& a : asked)
      if (!a.message && a.id == id) return true;
    return false;
  }
};

}  // namespace vorn::test
