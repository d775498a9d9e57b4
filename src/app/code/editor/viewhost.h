// How a record viewer reaches what lies above it, without the window framework:
//
// - its port: the scrolling character-cell control that shows it (client size in cells,
//   repainting, caret, keyboard focus, scroll bar, its parent window). The editor's window
//   library implements it over the framework's cell view; tests implement it as a recorder.
//   A viewer without a port (a text export, a fuzz target) draws nowhere and has no focus.
// - the editor host: the application's command queue, status updates, message boxes, file
//   dialogs. The window library installs the real host at start-up;
//   without one commands go nowhere, boxes answer with their default button and dialogs are
//   cancelled, so nothing is done on a guess.
// - input events in cells (the framework's key and mouse events, converted by the port).
// - the drawing context: rows of cells written to the screen or to a text file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"
#include "foundation/textlayout.h"

namespace vorn {

class TUIObjectCtrl;

// Event kinds and key codes: the framework's (scan code in the high byte, modifier bits in the
// low byte: 3 Shift, 4 Ctrl or Command, 8 Alt).
constexpr uint16_t kEvMouseDown = 1, kEvMouseUp = 2, kEvMouseMove = 4, kEvKeyDown = 16;
constexpr uint16_t kKeyShift = 0x03, kKeyCtrl = 0x04, kKeyAlt = 0x08, kKeyMods = 0xFF;
constexpr uint16_t kKeyBackspace = 0x0E00, kKeyTab = 0x0F00, kKeyEnter = 0x1C00,
                   kKeyEsc = 0x0100, kKeySpace = 0x3900, kKeyHome = 0x4700, kKeyUp = 0x4800,
                   kKeyPgUp = 0x4900, kKeyLeft = 0x4B00, kKeyRight = 0x4D00, kKeyEnd = 0x4F00,
                   kKeyDown = 0x5000, kKeyPgDn = 0x5100, kKeyInsert = 0x5200,
                   kKeyDelete = 0x5300;

struct tviewevent {
  uint16_t kind = 0;      // 0 once handled
  uint16_t keycode = 0;
  char16_t ch = 0;        // the character of a key, 0 none
  uint8_t buttons = 0;    // mouse buttons held (bit 0 the left one)
  uint8_t clicks = 0;     // 2 for a double click
  uint8_t modifiers = 0;  // of a mouse event: kKey* bits
  int32_t col = 0, row = 0;  // cell of a mouse event
};

// The drawing context: rows of cells at a cell position, and the blanking of an area.
class tcelldc {
 public:
  virtual ~tcelldc() = default;
  virtual void WriteLine(int32_t column, int32_t row, int32_t count, int32_t rows,
                         const TVChar* cells) = 0;
  virtual void _DrawRBar(const TRect& rect) = 0;
  // The area being drawn, in cells.
  TRect clip;
};

class tviewport {
 public:
  virtual ~tviewport() = default;
  virtual TRect clientrect() const = 0;  // in cells
  virtual void paintrect(const TRect& cells) = 0;
  virtual void paintall() = 0;
  virtual void setcursor(int32_t column, int32_t row) = 0;
  virtual int32_t caretcolumn() const = 0;
  virtual void showcaret(bool visible) = 0;
  virtual bool hasfocus() const = 0;
  virtual void setscrollmax(int32_t max) = 0;
  virtual int32_t scrollmax() const = 0;
  virtual void setscrollvalue(int32_t value) = 0;
  // Sends a command to the parent window; its answer.
  virtual intptr_t sendtoparent(int32_t command, intptr_t param) = 0;
  // The top-level window that owns dialogs and journal questions (nil: none).
  virtual TUIObjectCtrl* topwindow() = 0;
  virtual void activatetop() {}
};

class edhost {
 public:
  virtual ~edhost() = default;
  // Queues a command to the application (user-interface thread).
  virtual void postcommand(int32_t command, intptr_t param);
  // The status line and the menus are brought up to date.
  virtual void updatestatus();
  virtual void notifyupdate();
  // A message box; the command of the button pressed (uihooks.h answers).
  virtual int32_t messagebox(TUIObjectCtrl* parent, TextArg text, const FmtArgs* args,
                             uint32_t flags);
  // An error box about a host file: the text of string textid with the path shown with it.
  virtual int32_t messagepath(TUIObjectCtrl* parent, uint16_t textid, const char16_t* path,
                              uint32_t flags);
  // A file dialog (save or open) with a title; path in and out. False when cancelled.
  virtual bool filedialog(TUIObjectCtrl* parent, std::u16string& path, TextArg title, bool save);
  // The right-to-left layout of the application.
  virtual bool rtllayout();
  // A configured 8-bit path made full (relative ones to the data folder), at most max
  // characters; empty when it cannot be. The default takes the path as it stands.
  virtual std::u16string fullpath(const char* path, int max);
};

edhost& ehost();
// Installs a host (nil: the default); returns the previous one (nil for the default).
edhost* edhost_install(edhost* host);

}  // namespace vorn
