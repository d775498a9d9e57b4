// Message boxes and option requests: every question and report shown to the user. A box is
// described by a TMsgBoxParams record and turned into fields of the input box builder: a
// message text (optionally with a read-only value line), an option group, an extra text and a
// button list, run in the message-box layout. Results are the closing commands: 1 OK,
// 2 Cancel, 6 Yes, 7 No, 0 when the box was not shown.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"
#include "uwforms/inputs_box.h"

namespace vorn {

// Box flags: the input box's (kBox*, inputs_box.h) and the message box's own.
enum : uint32_t {
  kMsgIconMask = kBoxIconMask,
  kMsgDefNegative = kBoxDefNegative,
  kMsgNoFocus = kBoxNoFocus,
  kMsgYes = kBoxYes,
  kMsgNo = kBoxNo,
  kMsgOk = kBoxOk,
  kMsgCancel = kBoxCancel,
  kMsgValueLine = 0x1000,       // the text argument is shown in a read-only line (text format -2)
  kMsgValueLineText3 = 0x2000,  // ... in text format -3
  kMsgUtf16 = kBoxUtf16,
  kMsgHelp = kBoxHelp,
  kMsgCloseGroup = kBoxCloseGroup,
  kMsgMandatory = 0x200000,     // cannot be cancelled: a result of 2 shows the box again
  kMsgBoxLayout = kBoxMsgLayout,
};

// The argument of a message: values formatted into the text, or a text (string id or UTF-16)
// that is formatted as "%s" or, with the value-line flag, shown in the value line.
class TMsgArg {
 public:
  TMsgArg() = default;
  TMsgArg(const FmtArgs* args) : args_(args) {}  // NOLINT: implicit by design
  TMsgArg(const FmtArgs& args) : args_(&args) {}  // NOLINT: the box is shown within the call
  TMsgArg(TextArg text) : text_(text) {}          // NOLINT
  TMsgArg(const char16_t* text) : text_(text) {}  // NOLINT
  bool isNil() const { return !args_ && text_.isNil(); }
  const FmtArgs* args() const { return args_; }
  TextArg text() const { return text_; }

 private:
  const FmtArgs* args_ = nullptr;
  TextArg text_;
};

// The field-event callback of a box: sees the box's events before the box handles them.
using TMsgBoxCallback = TInputBoxCallback;

struct TMsgBoxParams {
  int32_t helpcontext = 0;  // non-zero adds the Help button
  TextArg title;
  TextArg text;             // the message, used as a format
  TMsgArg textargument;
  TextArg extratext;        // below the message and options; a link when it starts with http(s):
  uint32_t flags = 0;
  uint32_t optionflags = 0;  // cluster flags of the option group (1 check boxes, 0x40 main group)
  TListStr optionitems;      // none: no option group
  int32_t optioncount = 0;
  uint32_t optionenablemask = 0;
  uint32_t closemask = 0;
  TListStr buttons;          // replaces the standard captions: Yes, No, OK, Cancel, Cancel (with No)
  THintDesc* hintdesc = nullptr;   // popup hints of the box
  TextArg optionhinttext;
  int32_t optionhintitem = 0;
  TextArg buttonhinttext;
  int32_t buttonhintitem = 0;
  TMsgBoxCallback callback = nullptr;
  intptr_t callbackdata = 0;
};

// ---- Interfaces ----
int32_t _DlgMsgBox(TUIEventTarget* owner, const TMsgBoxParams& params, uint32_t* value);
int32_t MessageBoxEx(TUIEventTarget* owner, TextArg title, TextArg text, TMsgArg textargument,
                     TextArg extratext, uint32_t flags, TListStr buttons);
int32_t _MessageBox(TUIEventTarget* owner, TextArg text, TMsgArg textargument, uint32_t flags);
int32_t DlgOptionRequestEx(TUIEventTarget* owner, int32_t helpcontext, TextArg text,
                           TMsgArg textargument, TextArg extratext, uint32_t flags,
                           uint32_t optionflags, TListStr items, int32_t count,
                           uint32_t enablemask, uint32_t closemask, TListStr buttons,
                           uint32_t* value);
int32_t DlgCBoxRequest(TUIEventTarget* owner, TextArg text, TMsgArg textargument, uint32_t flags,
                       TListStr items, int32_t count, uint32_t enablemask, uint32_t* value);
int32_t DlgOptionRequest(TUIEventTarget* owner, TextArg text, TMsgArg textargument,
                         uint32_t flags, TListStr items, int32_t count, uint32_t enablemask,
                         uint32_t* value);
// The question of a volume-parameter check. With an option box (options given, or optionbox):
// the options (their count; the default list when none), the second preselected when asked,
// buttons optionflags; 1 the first option, 0 the second, -1 cancel. Otherwise with ask: the
// message followed by the question on a line of its own, Yes 0, No -1; without: a warning, -1.
int32_t DlgParamsCheckRequest(TUIEventTarget* owner, TextArg text, TMsgArg textargument, bool ask,
                              bool optionbox, TListStr options, int32_t count,
                              uint32_t optionflags, bool preselectsecond, TextArg question);
// The flags DlgOptionRequest hands on: OK, and the question icon when the flags give none.
uint32_t DlgOptionRequestFlags(uint32_t flags);
// The flags and option flags DlgOptionRequestEx uses.
void DlgOptionRequestAdjust(uint32_t& flags, uint32_t& optionflags, uint32_t closemask);

// Installs the message box as the foundation's message-box hook (where the framework starts).
void AfxInstallMessageBox();

}  // namespace vorn
