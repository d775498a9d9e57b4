// The input box builder: small dialogs described by an array of field records. The builder
// lays the fields out in rows, creates a TInputBoxDlg with the matching controls, standard
// buttons, an optional icon, optional tab pages, popup hints and file and folder browse
// buttons, runs it over the caller's data record and returns the closing command. Message
// boxes and option requests are built this way too.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "foundation/argblock.h"
#include "foundation/sysfunc.h"
#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"

namespace vorn {

class TCluster;
class TTabCtrl;

// Field types.
enum : int32_t {
  ifText = 0,         // the label as message text; optionally a read-only value line below
  ifNumber = 1,       // typed input line, format "%I"
  ifPage = 2,         // starts a tab page titled by the label
  ifList = 3,         // drop-down list (4 bytes)
  ifCombo = 4,        // editable combo box
  ifOptions = 5,      // option group (4 bytes)
  ifToolCluster = 6,  // tool-bar option cluster (4 bytes)
  ifStatic = 7,       // static text from the text member, one line high
  ifOpenFile = 8,     // path line with a browse button: open-file dialog
  ifSaveFile = 9,     // the same with a save-file dialog; the file is created on a positive close
  ifFolder = 10,      // the same with a folder chooser
  ifButton = 11,      // push button (caption in the text member, command)
  ifCustom = 13,      // built by the field-event callback on command 24
  ifExtra = 14,       // extra text below the fields (the last one is used)
  ifButtonList = 15,  // its items replace the standard button captions
  ifSpace = 16,       // empty space of the field's width
  ifTyped = -1,       // (InputFieldKind) a typed input line with the field's format
};

// Box flags (0 means OK and Cancel).
enum : uint32_t {
  kBoxIconMask = 0x0F,        // icon kind 1 to 5 (1 and 5 warning, 2 error, 3 question, 4 info)
  kBoxDefNegative = 0x10,     // the negative button is the default
  kBoxNoFocus = 0x80,         // no field gets the initial focus
  kBoxYes = 0x100,
  kBoxNo = 0x200,
  kBoxOk = 0x400,
  kBoxCancel = 0x800,
  kBoxEnableGroup = 0x4000,   // the first option group enables the positive button
  kBoxUtf16 = 0x10000,
  kBoxHelp = 0x40000,         // set by a help context too
  kBoxPositiveFlag = 0x80000, // the positive button gets button flag 0x100
  kBoxCloseGroup = 0x100000,  // the first option group with this flag closes the box
  kBoxCompact = 0x400000,
  kBoxMsgLayout = 0x800000,   // centred buttons; without an icon kind, question or information
};

// Labels that are not texts.
inline constexpr TextArg kLabelContinue{};                // continues the previous field's row
inline constexpr TextArg kLabelNewRow = TextArg::id(1);  // no label, starts a new row

// The field-event callback: sees the box's events before the builder's own handling, and
// builds custom controls on command 24 (info: the field index).
using TInputBoxCallback = TDialogEventHandler;

// One field. The caller fills the input members; the builder writes the output members.
struct TInputField {
  // ---- In ----
  TextArg label;                      // kLabelContinue, kLabelNewRow or a text
  const FmtArgs* labelargs = nullptr; // formatted into the label (the label is then a format)
  int32_t valueline = 0;              // type 0: -2 or -3 asks for a value line in that format
  int32_t type = ifText;
  TInputFormat format;                // set: a typed input line with this format (type unused)
  int32_t width = 0;                  // cells; 0 automatic; negative spans the whole row
  int32_t length = 0;                 // maximum text length (0: the control's default)
  int32_t datasize = 0;               // typed lines: the data's size in the record
  TListStr items;                     // types 3 to 6 and 15; the file-type filter of 8 and 9
  TextArg text;                       // type 7 text, type 11 caption, type 14 extra text
  int32_t count = 0;                  // item count (0: from the list)
  uint32_t enablemask = 0;            // option group: bit i enables item i (0: all)
  uint32_t closemask = 0;             // closing option group: items that close (0: any)
  uint32_t fieldflags = 0;            // handed to the control
  int32_t command = 0;                // type 11: the command; first page field: the page (in, out)
  TextArg hinttext;                   // the control's popup hint
  int32_t hintitem = 0;               // child id, or an item index with bit 0x8000
  THintDesc* hintdesc = nullptr;      // first field only: the box's hint description
  TInputBoxCallback callback = nullptr;  // first field only
  intptr_t callbackdata = 0;             // first field only: kept in the dialog

  // ---- Out ----
  int32_t labellines = 0;
  int32_t controlwidth = 0;  // measured width in cells
  int32_t row = -1;          // the row the field stands in (-1: none of its own)
  bool labelabove = false;
  bool browsed = false;      // the path came from the browse dialog
  int32_t filehandle = -1;   // type 9: the created file after a positive close, else -1
  TRect rect;                // the control's rectangle in layout units
  TView* view = nullptr;     // while the box exists: the control
  TView* labelview = nullptr;
  TDialog* page = nullptr;   // type 2, while the box exists: the page
  TDialog* container = nullptr;  // while the box exists: the box or the page the field is on
};

// The field's type, or ifTyped when it has a format.
inline int32_t InputFieldKind(const TInputField& f) { return f.format.isNone() ? f.type : ifTyped; }
// False for the field types without a row of their own (2, 14 and 15).
bool isfmtview(int32_t type);
// The extra lines an option group needs beyond its first.
int32_t optionlist_hadd(const TInputField& field);
// Wraps text at blanks to lines of at most width columns (longer words are cut); the lines
// and the widest line's width.
std::u16string inpTextFormatEx(const std::u16string& text, int32_t width, int32_t* lines,
                               int32_t* widest);

// ---- The buttons from the flags ----
struct TInputBoxShape {
  uint32_t buttons = 0;    // kBoxYes | kBoxNo | kBoxOk | kBoxCancel | kBoxHelp shown
  int32_t positive = 0;    // 6 or 1; 0 without Yes and OK
  int32_t negative = 0;    // 7 or 2; 0 without No and Cancel
  int32_t defcommand = 0;  // the default button's command
  int32_t iconkind = 0;    // 0 none, 1 to 5
  int32_t image = -1;      // index in the message-box image list (resource 401), -1 none
};
TInputBoxShape InputBoxShape(uint32_t flags, int32_t helpcontext);
// The image of an icon kind: 1 and 5 image 0, 2 image 1, 3 image 2, 4 image 3; else -1.
int32_t InputBoxIconImage(int32_t iconkind);
// The caption of a standard button (6, 7, 1, 2 or 30) for a box with these buttons; an item of
// the custom list replaces the first five.
std::u16string InputBoxCaption(int32_t command, uint32_t buttons, const TListStr& custom);
// The button width: the widest caption (at least 10) plus 2, at most 20, narrowed when the
// row of n buttons is wider than the content (content widens to the row when still wider).
int32_t InputBoxButtonWidth(int32_t widestcaption, int32_t n, int32_t& content);
// The width of each width-0 control of a row of free cells: one cell apart, each taking
// (free - gaps still needed - width already used) / controls left.
std::vector<int32_t> InputBoxShares(int32_t free, int32_t count);

// Path fields hold at most this many units; a longer path is refused, never cut.
constexpr int32_t kInputPathMax = 4096;
// The units a path field holds: its length, or kInputPathMax when 0 or larger.
int32_t InputPathCapacity(const TInputField& field);

// The box. The fields stay the caller's; the dialog reads and writes them while it runs.
class TInputBoxDlg : public TDialog {
 public:
  TInputBoxDlg(const TRect& rect, TextArg title, int32_t flags) : TDialog(rect, title, flags) {}

  uint32_t boxflags = 0;
  int32_t fieldcount = 0;
  TInputField* fields = nullptr;
  TCluster* enablegroup = nullptr;
  TCluster* closegroup = nullptr;
  uint32_t closemask = 0;
  TView* positivebutton = nullptr;
  TView* negativebutton = nullptr;
  int32_t positivecmd = 0;
  TInputBoxCallback callback = nullptr;
  intptr_t callbackdata = 0;
  TTabCtrl* tabctrl = nullptr;
  int32_t firstpage = 0;
  THintDesc* hintdesc = nullptr;
  THintSet hints{};
  std::deque<std::u16string> texts;  // the labels and texts the controls show (stable addresses)
};

// Lays out and creates the box (not run). Exposed for tests and the message boxes.
std::unique_ptr<TInputBoxDlg> InputBoxBuild(int32_t helpcontext, TextArg title, uint32_t flags,
                                            TInputField* fields, int32_t count);

// How a built box is run: ExecuteDialog, replaceable by tests.
using TInputBoxRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TInputBoxRunner inputboxrunner;

// The type argument of the one-field boxes: a field type or a typed line's format.
struct TInputType {
  TInputType(int32_t t) : type(t) {}                          // NOLINT: implicit by design
  TInputType(const char16_t* f) : type(ifText), format(f) {}  // NOLINT
  TInputType(TInputFormat f) : type(ifText), format(f) {}     // NOLINT
  int32_t type;
  TInputFormat format;
};

// ---- Interfaces ----
// Builds, runs and destroys the box; returns the closing command (1, 2, 6, 7, a button field's
// closing command, 0 when the box was not shown). The record is written unless the result is
// 2, 0 or -1.
int32_t _InputBoxArrEx(TUIEventTarget* owner, int32_t helpcontext, TextArg title, uint32_t flags,
                       TInputField* fields, int32_t count, void* record);
// One field with OK and Cancel; true on OK.
bool _InputBox(TUIEventTarget* owner, TextArg title, TextArg label, const FmtArgs* labelargs,
               TInputType type, int32_t length, int32_t datasize, void* record);
// One field plus an optional extra text, OK and Cancel in the message-box layout; true on OK.
bool _InputBoxExW(TUIEventTarget* owner, int32_t helpcontext, TextArg title, TextArg label,
                  TextArg extratext, TInputType type, int32_t length, int32_t datasize,
                  void* record, uint32_t fieldflags);
// Asks for a 64-bit number in a decimal and a hexadecimal line kept in step; true on OK.
bool InputDechex(TUIEventTarget* owner, TextArg title, TextArg text, const FmtArgs* textargs,
                 uint64_t& value);
// The handler the builder installs (fields, pages, browse buttons, option groups, hints).
void InpBoxInputHandler(TDialog* dialog, TQueueEvent& event);
// InputDechex's: keeps the other line in step while one is edited.
void input_dechex_handler(TDialog* dialog, TQueueEvent& event);

}  // namespace vorn
