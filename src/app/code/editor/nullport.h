// A port that shows a viewer nowhere: a fixed client size in cells, no painting, no caret, no
// parent. Benchmarks, fuzz targets and memory exports drive viewers through it.
#pragma once

#include <cstdint>

#include "editor/viewhost.h"

namespace vorn {

class tnullport : public tviewport {
 public:
  tnullport(int32_t cols, int32_t rows) : cols_(cols), rows_(rows) {}
  TRect clientrect() const override { return TRect{0, 0, cols_, rows_}; }
  void paintrect(const TRect&) override {}
  void paintall() override {}
  void setcursor(int32_t, int32_t) override {}
  int32_t caretcolumn() const override { return 0; }
  void showcaret(bool) override {}
  bool hasfocus() const override { return true; }
  void setscrollmax(int32_t m) override { max_ = m; }
  int32_t scrollmax() const override { return max_; }
  void setscrollvalue(int32_t) override {}
  intptr_t sendtoparent(int32_t, intptr_t) override { return 0; }
  TUIObjectCtrl* topwindow() override { return nullptr; }

 private:
  int32_t cols_, rows_;
  int32_t max_ = 0;
};

}  // namespace vorn
