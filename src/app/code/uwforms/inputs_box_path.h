// The input box's path fields: the path line that refuses a path longer than it holds instead
// of cutting it, the browse buttons, and the files of save fields created when the box closes.
#pragma once

#include <cstdint>

#include "uwforms/inputs.h"

namespace vorn {

class TInputBoxDlg;
struct TInputField;

// A path line (text format -3). It shows one unit more than it holds, so that a longer text
// (typed, pasted or set) is seen as too long: the record is then left alone and the box does
// not close, with a message.
class TInputPathLine : public TInputInt {
 public:
  TInputPathLine(TUIObjectCtrl* owner, const TRect& rect, int32_t capacity);
  void GetData(void* part) override;
  bool ValidData() override;
  int32_t capacity;
  bool toolong = false;
};

// The browse button of field index: the open or save dialog (types 8 and 9) or the folder
// chooser (type 10); on success the line shows the choice and the field is marked browsed.
void InputBoxBrowse(TInputBoxDlg* box, int32_t index);
// On a positive close: each save field's file is created (asking before an existing file is
// overwritten, unless the path came from the save dialog). False vetoes the close.
bool InputBoxCreateFiles(TInputBoxDlg* box);
// Closes the handle of a save field (its path was edited), or of every save field (the box did
// not close positively after all).
void InputBoxCloseFile(TInputField& field);
void InputBoxCloseFiles(TInputBoxDlg* box);

}  // namespace vorn
