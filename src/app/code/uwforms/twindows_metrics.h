// The program's default font and the dialog units: the character width and line height from
// which dialogs and controls compute their layout.
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// Configuration variables (set by the configuration file at start-up, named after their keys).
extern std::u16string dialogfont;  // "dialogfont=": font family; empty = the toolkit's
extern int32_t dialogfontsize;     // "dialogfontsize=": points; 0 or negative = the toolkit's
extern int32_t dialogwidth;        // "dialogwidth=": percent, 90..150
extern int32_t dialogheight;       // "dialogheight=": percent, 90..150
// "mainwndpos=": x, y, client width, client height of the main form.
struct TMainWndPos {
  int32_t x = -1, y = -1, width = 0, height = 0;
};
extern TMainWndPos mainwndpos;

// Setters that apply the keys' limits: a size's magnitude is held to 6..128 with its sign
// kept; percentages are held to 90..150; a family is cut to 255 bytes of UTF-8.
void SetDialogFontSize(int32_t points);
void SetDialogPercent(int32_t width, int32_t height);
void SetDialogFont(const char* utf8);

// Dialog units in pixels (UI-thread data).
extern int32_t uicharwidth;   // initially 7
extern int32_t uilineheight;  // initially 18
// Set when the user changed the font size.
extern bool uifontsizechanged;

// The dialog units from the measured width of "xxxW" and height of "Ply|" (both rounded) and
// the dialog width and height percentages.
void ComputeDialogUnits(int32_t xxxwwidth, int32_t plyheight, int32_t wpercent, int32_t hpercent,
                        int32_t& charwidth, int32_t& lineheight);

// The font-resize rule: s the current size (negative sizes count the other way), delta the
// step in points. False when the new size is below 8 points or 36 times it exceeds the screen
// height; else news is s + delta.
bool FontResizeAllowed(double s, int32_t delta, int32_t screenheight, double& news);

// Test seam: fixes the dialog units; measuring leaves them alone until unforced (0, 0).
void GUI_ForceMetrics(int32_t charwidth, int32_t lineheight);
bool GUI_MetricsForced();

}  // namespace vorn
