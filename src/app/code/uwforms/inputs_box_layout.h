// Internal to the input box builder: the measures of fields and captions in cells and lines
// that the layout steps share.
#pragma once

#include <cstdint>
#include <string>

#include "uwforms/inputs_box.h"

namespace vorn::inputbox {

// Display width of a caption: accelerator marks do not count (nor what follows a TAB).
int32_t CaptionWidth(std::u16string t);
// The items of a list argument (0 for none).
int32_t ItemCount(const TListStr& items, int32_t count);
// The widest item of a list argument, in cells.
int32_t WidestItem(const TListStr& items, int32_t count);
// A label that is a text: not nil, not the "continue" or "new row" marks.
bool HasLabel(const TextArg& label);
bool IsPathField(int32_t type);
// The height in lines of a field's control (a type 0 field: its text and value line).
int32_t ControlLines(const TInputField& f);
// The measured width of a field's control in cells.
int32_t MeasuredWidth(const TInputField& f, int32_t labelwidth);

}  // namespace vorn::inputbox
