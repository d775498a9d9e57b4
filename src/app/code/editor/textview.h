// The hex and text viewer (view types 3 and 4): any data object as a hexadecimal dump with an
// offset column and a text column, or as plain text in the chosen code table or UTF-16. The
// layout follows the window's width; typing over bytes in edit mode goes into the modification
// journal through the record viewer base, one modification action for a run of typing.
#pragma once

#include <cstdint>

#include "editor/recview.h"

namespace vorn {

constexpr int32_t kCmdHexText = 5744, kCmdText = 5745;
constexpr int32_t kCmdRedrawBottom = 16384;
constexpr int32_t kCmdEntryOfObject = 13072;

class TTextViewer : public TSpecViewer {
 public:
  explicit TTextViewer(drvdata& source);

  void HandleEvent(tviewevent& event) override;
  int32_t OnCommand(int32_t command, intptr_t param) override;
  void SetBounds() override;
  void record_item_pos(const recordbuf& b, int32_t line, int32_t item, int32_t& offset,
                       int32_t& size) override;
  int32_t currecofs_to_line(int32_t offset, int32_t& item) override;
  bool OnEnterFocused(TUIObjectCtrl* owner, bool ctrl) override;
  void OnTranslateTableChanged() override;
  void OnMoveFocus() override;
  int32_t screencol_to_reccol(int32_t line, int32_t column) override;
  int32_t itemsperrec(const recordbuf& b) override;
  void updatecursorvisibile() override;
  bool prepare_edit_item() override;
  int32_t gettitle(char16_t* buffer, int32_t max) override;
  void DrawLine(const recordbuf& b, int32_t line, TVChar* row, uint16_t attr,
                uint16_t capattr) override;
  uint32_t GetHelpCtx() override;

  // Recomputes the layout for the window's width and the settings.
  void AdjustSizes();
  bool hexview() const { return (dd.viewkind & 0xFF) != kViewText; }
  // Bytes of a character: 2 for UTF-16 text, else 1.
  int32_t charsize() const { return 1 << charshift; }
  // Screen columns of a text character.
  int32_t get_txtchw() const { return unicode ? 2 : 1; }
  int32_t item_pos(int32_t item) const { return hexview() ? item : item * charsize(); }
  void UpdateCursorPos();
  // The screen column of the cursor: the focused byte's hex digit, else its text character.
  int32_t cursorcolumn() const;
  // Types one character at the cursor; false when nothing was written.
  bool WriteCh(char16_t ch);
  // Restores the unit at the cursor as it was read and moves one back.
  bool backchar();

  uint32_t offsetgap = 0;
  uint32_t textcol = 0;
  uint32_t offsetwidth = 0;
  uint32_t groupsize = 8;
  uint8_t hexinput = 1;
  int32_t codetable = -1;
  uint8_t unicode = 0;
  uint8_t charshift = 0;

 private:
  // The column of byte i's cell in the hexadecimal part.
  int32_t cellcolumn(int32_t i) const;
  bool lownibble = false;
  // Where the focus stood at the last focus move: a refresh that puts the focus back on the
  // same byte (a resize, a broadcast) keeps the half the cursor is on.
  const void* nibbleobject = nullptr;
  int64_t nibblerecord = -1;
  int32_t nibbleline = -1, nibbleitem = -1;
  int32_t layoutgroup = 8;  // the group size of the current layout
};

}  // namespace vorn
