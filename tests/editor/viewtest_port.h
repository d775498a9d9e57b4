// Test helpers of the record viewers without devices: a recording port, a viewer in item layout
// (32-byte entries of numbers, text, hex, flags and a date), a viewer in cell layout (16 one-byte
// cells a line), keys, and a drawing context that keeps the rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "editor/recview.h"

namespace vorn::test {

// A stand-in for an owner window: the device layer only asks whether there is one.
inline TUIObjectCtrl* portowner() {
  static char window;
  return reinterpret_cast<TUIObjectCtrl*>(&window);
}


class FakePort : public tviewport {
 public:
  int32_t cols = 80, rows = 25;
  TRect clientrect() const override { return TRect{0, 0, cols, rows}; }
  void paintrect(const TRect& r) override { paints.push_back(r); }
  void paintall() override { full++; }
  void setcursor(int32_t c, int32_t r) override {
    cx = c;
    cy = r;
  }
  int32_t caretcolumn() const override { return cx; }
  void showcaret(bool v) override { caret = v; }
  bool hasfocus() const override { return focused; }
  void setscrollmax(int32_t m) override { smax = m; }
  int32_t scrollmax() const override { return smax; }
  void setscrollvalue(int32_t v) override { svalue = v; }
  intptr_t sendtoparent(int32_t c, intptr_t) override {
    sent.push_back(c);
    return 1;
  }
  TUIObjectCtrl* topwindow() override { return portowner(); }

  std::vector<TRect> paints;
  int full = 0;
  int32_t cx = -1, cy = -1;
  bool caret = false, focused = true;
  int32_t smax = 0, svalue = -1;
  std::vector<int32_t> sent;
};

// The items of one 32-byte entry, one line a entry.
inline const itemformat* entryitems(int32_t& count) {
  static itemformat items[7];
  static bool made = false;
  if (!made) {
    struct Def {
      const char16_t* f;
      int32_t offset, size, column, width;
    } defs[] = {{u"%04X", 0, 2, 0, 4},        {u"%u", 2, 2, 5, 5},
                {u"%08X", 4, 4, 11, 8},       {u"C", 8, 8, 20, 8},
                {u"CX", 16, 4, 29, 17},       {u"F:RrHhSsAa", 20, 1, 47, 4},
                {u"FILETIME", 24, 8, 52, 23}};
    for (int i = 0; i < 7; i++) {
      items[i].kind = kItemData;
      items[i].format = defs[i].f;
      items[i].offset = defs[i].offset;
      items[i].size = defs[i].size;
      items[i].column = defs[i].column;
      items[i].width = defs[i].width;
    }
    made = true;
  }
  count = 7;
  return items;
}

class ItemViewer : public TSpecViewer {
 public:
  ItemViewer(drvdata& src) : TSpecViewer(src, 0, TextArg()) {
    static linedesc line;
    line.items = entryitems(line.count);
    linestable = &line;
    linesgroup = 1;
    bytesgroup = 32;
  }
  void read_record(recordbuf& b, uint32_t mode, int32_t owner) override {
    reads++;
    TSpecViewer::read_record(b, mode, owner);
  }
  int reads = 0;
};

class CellViewer : public TSpecViewer {
 public:
  CellViewer(drvdata& src) : TSpecViewer(src, 0, TextArg()) {
    itemsperline = 16;
    bytesperline = 16;
    cellwidth = 3;
    firstcellcol = 10;
  }
  int32_t itemsperrec(const recordbuf& b) override { return cells >= 0 ? cells : int32_t(b.size); }
  bool get_item_format(const recordbuf& b, int32_t line, int32_t item, itemformat& out) override {
    if (line < 0 || item < 0 || item >= items_per_line(b, line)) return false;
    out = itemformat{};
    out.kind = kItemData;
    out.format = u"%02X";
    out.offset = line * 16 + item;
    out.size = 1;
    out.column = firstcellcol + 3 * item;
    out.width = 2;
    return true;
  }
  void read_record(recordbuf& b, uint32_t mode, int32_t owner) override {
    reads++;
    TSpecViewer::read_record(b, mode, owner);
  }
  int32_t cells = -1;
  int reads = 0;
};

inline void key(TSpecViewer& v, uint16_t code, char16_t ch = 0) {
  tviewevent ev;
  ev.kind = kEvKeyDown;
  ev.keycode = code;
  ev.ch = ch;
  v.HandleEvent(ev);
}

inline void type(TSpecViewer& v, const std::u16string& text) {
  for (char16_t c : text) key(v, 0, c);
}

inline std::u16string edittext(const TSpecViewer& v) {
  return std::u16string(v.edit.text, size_t(v.edit.textlen));
}



// A drawing context that keeps the rows written to it, cell by cell, and the areas blanked.
class RecordDC : public tcelldc {
 public:
  explicit RecordDC(const TRect& area) {
    clip = area;
    rows.assign(size_t(std::max(area.Bottom, 0)), std::vector<TVChar>(size_t(kMaxColumns), TVChar{u' ', 0}));
    written.assign(rows.size(), false);
  }
  void WriteLine(int32_t column, int32_t row, int32_t count, int32_t n, const TVChar* cells) override {
    for (int32_t r = 0; r < n; r++) {
      const int32_t y = row + r;
      if (y < 0 || y >= int32_t(rows.size())) continue;
      written[size_t(y)] = true;
      for (int32_t i = 0; i < count && column + i < kMaxColumns; i++)
        if (column + i >= 0) rows[size_t(y)][size_t(column + i)] = cells[size_t(r) * size_t(count) + size_t(i)];
    }
  }
  void _DrawRBar(const TRect& r) override { blanked.push_back(r); }
  // Row y as text, trailing blanks removed.
  std::u16string text(int32_t y) const {
    std::u16string s;
    for (const TVChar& c : rows[size_t(y)]) s += c.ch;
    while (!s.empty() && s.back() == u' ') s.pop_back();
    return s;
  }
  uint16_t attr(int32_t y, int32_t x) const { return rows[size_t(y)][size_t(x)].attr; }
  std::vector<std::vector<TVChar>> rows;
  std::vector<bool> written;
  std::vector<TRect> blanked;
};

// The view as drawn into its client area.
inline RecordDC draw(TSpecViewer& v, const FakePort& port) {
  RecordDC dc(port.clientrect());
  v.OnDraw(dc);
  return dc;
}

// A recorder of the commands the viewers post.
class PostHost : public edhost {
 public:
  PostHost() { prev = edhost_install(this); }
  ~PostHost() override { edhost_install(prev); }
  void postcommand(int32_t c, intptr_t p) override { posted.push_back({c, p}); }
  std::vector<std::pair<int32_t, intptr_t>> posted;
  edhost* prev;
};

}  // namespace vorn::test
