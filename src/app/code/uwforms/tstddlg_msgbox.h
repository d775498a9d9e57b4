// Message boxes and option requests: every question and report shown to the user. A box is
// described by a TMsgBoxParams record and built as a message text (optionally with a read-only
// value line), an option group, an extra text and the standard or custom buttons, then run
// modally (ExecuteDialog). Results are the closing commands: 1 OK, 2 Cancel, 6 Yes, 7 No, 0
// when the box was not shown.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"
#include "uwforms/tdialogs.h"

namespace vorn {

// Box flags (besides the icon kind in the low 4 bits: 1 and 5 warning, 2 error, 3 question,
// 4 information).
enum : uint32_t {
  kMsgIconMask = 0x0F,
  kMsgDefNegative = 0x10,
  kMsgNoFocus = 0x80,
  kMsgYes = 0x100,
  kMsgNo = 0x200,
  kMsgOk = 0x400,
  kMsgCancel = 0x800,
  kMsgValueLine = 0x1000,       // the text argument is shown in a read-only line (text format -2)
  kMsgValueLineText3 = 0x2000,  // ... in text format -3
  kMsgUtf16 = 0x10000,
  kMsgHelp = 0x40000,
  kMsgCloseGroup = 0x100000,
  kMsgMandatory = 0x200000,     // cannot be cancelled: a result of 2 shows the box again
  kMsgBoxLayout = 0x800000,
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
using TMsgBoxCallback = void (*)(TDialog* dialog, TQueueEvent& event);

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
  const void* hintdesc = nullptr;  // popup hints of the box (kept for the hint layer)
  TextArg optionhinttext;
  int32_t optionhintitem = 0;
  TextArg buttonhinttext;
  int32_t buttonhintitem = 0;
  TMsgBoxCallback callback = nullptr;
  intptr_t callbackdata = 0;
};

// ---- The box's shape from its flags (no window) ----
struct TMsgBoxShape {
  uint32_t buttons = 0;     // kMsgYes | kMsgNo | kMsgOk | kMsgCancel | kMsgHelp shown
  int32_t defcommand = 0;   // the default button's command
  int32_t iconkind = 0;     // 0 none, 1 to 5
  int32_t image = -1;       // index in the message-box image list (resource 401), -1 none
};
// flags as handed to the builder (0 means OK and Cancel); helpcontext adds Help.
TMsgBoxShape MsgBoxShape(uint32_t flags, int32_t helpcontext);
// The image of an icon kind: 1 and 5 image 0, 2 image 1, 3 image 2, 4 image 3; else -1.
int32_t MsgBoxIconImage(int32_t iconkind);
// The caption of a standard button (command 6, 7, 1, 2, or cmDialogHelp) for a box with these
// buttons; an item of the custom list replaces it when given.
std::u16string MsgBoxCaption(int32_t command, uint32_t buttons, const TListStr& custom);
// Wraps text at blanks to lines of at most width characters (longer words are cut).
std::u16string MsgBoxWrap(const std::u16string& text, int32_t width, int32_t* lines,
                          int32_t* widest);

// The message box's dialog: keeps the callback data and the closing option group.
class TMsgBoxDlg : public TDialog {
 public:
  TMsgBoxDlg(const TRect& rect, TextArg title, int32_t flags) : TDialog(rect, title, flags) {}
  void HandleEvent(TQueueEvent& event) override;

  TMsgBoxCallback callback = nullptr;
  intptr_t callbackdata = 0;
  TCluster* closegroup = nullptr;
  uint32_t closemask = 0;
  int32_t positive = cmOK;
  std::u16string valuetext;  // the value line's buffer
};

// Builds the box (not run) for params. Its data record: with the value line the line's text
// pointer, then the option value (4 bytes); otherwise the option value alone.
std::unique_ptr<TMsgBoxDlg> MsgBoxBuild(const TMsgBoxParams& params);

// How a built box is run: ExecuteDialog, replaceable by tests.
using TMsgBoxRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TMsgBoxRunner msgboxrunner;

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
// The flags and option flags DlgOptionRequestEx uses.
void DlgOptionRequestAdjust(uint32_t& flags, uint32_t& optionflags, uint32_t closemask);

// Installs the message box as the foundation's message-box hook (where the framework starts).
void AfxInstallMessageBox();

}  // namespace vorn
