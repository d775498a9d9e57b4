// Helpers of the partition manager tests: a writable image made by the real tools in a scratch
// folder, its device and list, a scripted fake of the manager's questions (and of the apply
// question), a fixed random source, and the apply of the held changes.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../devices/devmodui_fake.h"
#include "devices/devapply.h"
#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "partitions/partman.h"
#include "partitions/parttest.h"
#include "partsupport.h"

namespace vorn::test {

// What the manager asked, in order.
struct PmAsked {
  uint16_t id = 0;
  std::u16string text, title;
  int32_t nbuttons = 0;
};

// The manager's questions answered from a script; the option box and the range box too. The
// fake of the change services answers the apply question.
struct PmFakeUi {
  static PmFakeUi*& current() {
    static PmFakeUi* f = nullptr;
    return f;
  }
  std::vector<PmAsked> asked;
  std::deque<int32_t> answers;  // next answers; empty: Yes for questions, OK for errors
  int32_t optionanswer = -1;    // the option chosen; -1: the preselected one
  uint32_t optionenabled = 0;   // the enabled options of the last option box
  uint32_t optionpreset = 0;
  int64_t rangestart = -1, rangecount = -1;  // the range box's answer; -1: the preset
  uint64_t presetstart = 0, presetcount = 0;
  std::u16string path;  // the open-file answer; empty: cancelled
  FakeUi journalui;     // the apply question: Yes

  PmFakeUi() {
    srcstr_initialize();  // the built-in table, for the texts
    dlgsetloadstr(loadstrex);
    current() = this;
    journalui.answers = {kIdYes};
    partman_ui ui;
    ui.message = [](TUIObjectCtrl*, uint16_t id, const char16_t* text, const char16_t* title,
                    uint32_t flags, const uint16_t*, int32_t nbuttons) {
      PmFakeUi& f = *current();
      f.asked.push_back({id, text, title, nbuttons});
      if (!f.answers.empty()) {
        const int32_t a = f.answers.front();
        f.answers.pop_front();
        return a;
      }
      return (flags & kMbYes) ? kIdYes : kIdOk;
    };
    ui.option = [](TUIObjectCtrl*, int32_t, uint16_t title, uint16_t, const uint16_t*, int32_t,
                   uint32_t enable, uint32_t& value) {
      PmFakeUi& f = *current();
      f.asked.push_back({title, {}, {}, 0});
      f.optionenabled = enable;
      f.optionpreset = value;
      if (f.optionanswer >= 0) value = uint32_t(f.optionanswer);
      return kIdOk;
    };
    ui.selectrange = [](TUIObjectCtrl*, device*, uint64_t& start, uint64_t& count) {
      PmFakeUi& f = *current();
      f.presetstart = start;
      f.presetcount = count;
      if (f.rangestart >= 0) start = uint64_t(f.rangestart);
      if (f.rangecount >= 0) count = uint64_t(f.rangecount);
      return true;
    };
    ui.openfile = [](TUIObjectCtrl*, uint16_t, std::u16string& path) {
      PmFakeUi& f = *current();
      if (f.path.empty()) return false;
      path = f.path;
      return true;
    };
    partman_setui(ui);
  }
  ~PmFakeUi() {
    partman_setui(partman_ui{});
    current() = nullptr;
  }
  bool was(uint16_t id) const {
    for (const PmAsked& a : asked)
      if (a.id == id) return true;
    return false;
  }
  std::vector<uint16_t> ids() const {
    std::vector<uint16_t> v;
    for (const PmAsked& a : asked) v.push_back(a.id);
    return v;
  }
};

// A message owner for the manager: never dereferenced, only told apart from none.
inline TUIObjectCtrl* owner() {
  static char token;
  return reinterpret_cast<TUIObjectCtrl*>(&token);
}

// Random bytes that count up from 1, so disk signatures and GUIDs are known.
inline void countingrandom(void* buffer, size_t length) {
  static uint8_t next = 1;
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < length; i++) p[i] = next++;
}
struct FixedRandom {
  FixedRandom() { part_setrandom(countingrandom); }
  ~FixedRandom() { part_setrandom(nullptr); }
};

// An image made in a scratch folder by a shell script (run with the image path as $IMG).
struct PmImage {
  ScratchDir dir;
  std::string path;
  PartDevice dev;
  explicit PmImage(const std::string& script, const std::string& name = "disk.img") {
    path = dir.file(name);
    run("IMG=" + path + "; export IMG; set -e; " + script);
  }
  // Opens (or reopens) the device and loads its list.
  disk_info* open() {
    dev.reset();
    dev = openimage(path);
    return dev ? reloaded(dev.get()) : nullptr;
  }
  disk_info* reload() { return reloaded(dev.get()); }
  // Applies the held changes (the apply question answered Yes); true when written.
  bool apply() {
    bool notfinished = false;
    return dev_applymodified(dev.get(), nullptr, false, notfinished);
  }
  std::string sha() const { return run("sha256sum " + path + " | cut -c1-64"); }
};

// The item of the kind whose entry starts at the sector, -1.
inline int32_t itemat(const disk_info* h, uint8_t kind, int64_t sector) {
  const partitions_info& l = h->pinfo;
  for (int32_t i = 0; i < l.count(); i++)
    if (l.items[size_t(i)].kind == kind && l.items[size_t(i)].start == sector * 512) return i;
  return -1;
}

// sfdisk's view as "start:size:type" lines, in slot order.
inline std::string sfdisktable(const std::string& image) {
  std::string s;
  for (const SfPart& p : sfdiskparts(image))
    s += std::to_string(p.start) + ":" + std::to_string(p.size) + ":" + [&] {
      char b[8];
      std::snprintf(b, sizeof b, "%x", p.type);
      return std::string(b);
    }() + "\n";
  return s;
}

inline bool sgdiskclean(const std::string& image) {
  const std::string v = run("sgdisk -v " + image);
  return v.find("No problems found") != std::string::npos;
}

}  // namespace vorn::test
