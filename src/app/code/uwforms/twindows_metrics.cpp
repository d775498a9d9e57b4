// Font configuration and dialog-unit arithmetic.
#include "uwforms/twindows_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/_utf8.h"

namespace vorn {

// Holds the configured dialog font and size and works out the layout units from measured text. The
// setters clamp what the configuration gives, ComputeDialogUnits turns measurements and
// percentages into pixels, and the force flag tells measuring code to leave the units alone.
std::u16string dialogfont;
int32_t dialogfontsize = 0;
int32_t dialogwidth = 100;
int32_t dialogheight = 100;
TMainWndPos mainwndpos;

int32_t uicharwidth = 7;
int32_t uilineheight = 18;
bool uifontsizechanged = false;

namespace {
bool g_forced = false;
}

void SetDialogFontSize(int32_t points) {
  if (points == 0) {
    dialogfontsize = 0;
    return;
  }
  int32_t mag = std::clamp(points < 0 ? -points : points, 6, 128);
  dialogfontsize = points < 0 ? -mag : mag;
}

void SetDialogPercent(int32_t width, int32_t height) {
  dialogwidth = std::clamp(width, 90, 150);
  dialogheight = std::clamp(height, 90, 150);
}

void SetDialogFont(const char* utf8) {
  dialogfont.clear();
  if (!utf8) return;
  // At most 255 bytes, cut before a partial sequence.
  size_t n = strnlen(utf8, 255);
  // A multi-byte character at bytes 254 to 256 makes byte 255 a continuation byte; n steps back to
  // 254 and drops the whole character.
  if (n == 255)
    while (n > 0 && (uint8_t(utf8[n]) & 0xC0) == 0x80) --n;
  char16_t buf[256];
  int len = utf8_to_wc(utf8, buf, int(n), 255);
  dialogfont.assign(buf, size_t(std::max(len, 0)));
}

void ComputeDialogUnits(int32_t xxxwwidth, int32_t plyheight, int32_t wpercent, int32_t hpercent,
                        int32_t& charwidth, int32_t& lineheight) {
  // The minimums come before the percentages: a measured width of 28 gives 7, raised to 8, and 150
  // percent makes it 12.
  charwidth = std::max(xxxwwidth / 4, 8);
  lineheight = std::max(plyheight, 10);
  if (wpercent != 100) charwidth = charwidth * wpercent / 100;
  if (hpercent != 100) lineheight = lineheight * hpercent / 100;
}

bool FontResizeAllowed(double s, int32_t delta, int32_t screenheight, double& news) {
  // With s at -12 and delta 1 the result is -13, so a step up enlarges either sign.
  if (s < 0) delta = -delta;
  double mag = std::fabs(s + delta);
  if (mag < 8 || 36 * mag > screenheight) return false;
  news = s + delta;
  return true;
}

void GUI_ForceMetrics(int32_t charwidth, int32_t lineheight) {
  g_forced = charwidth > 0 && lineheight > 0;
  if (g_forced) {
    uicharwidth = charwidth;
    uilineheight = lineheight;
  }
}

bool GUI_MetricsForced() { return g_forced; }

}  // namespace vorn
