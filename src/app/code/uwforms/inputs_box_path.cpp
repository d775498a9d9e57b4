// The input box's path fields: lines that never cut a path, browse buttons, save-field files.
#include "uwforms/inputs_box_path.h"

#include <vector>

#include "foundation/dlgstr.h"
#include "foundation/srcstr.h"
#include "foundation/windos32.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tstddlg_file.h"
#include "uwforms/tstddlg_msgbox.h"

namespace vorn {

namespace {

// Takes a path from its input line to an open file handle. The line compares its text with its
// capacity and records the result in toolong, which GetData sets and ValidData reads, so GetData
// has to run first. Browsing writes the choice back into the line and marks the field as browsed,
// and that mark later lets InputBoxCreateFiles skip the overwrite question. Handles are kept in
// the fields, with -1 for none.
constexpr uint16_t kStrOverwrite = 1318;
constexpr uint16_t kStrSelectDir = 1319;
constexpr uint16_t kStrSelectDirPrompt = 1320;
constexpr uint16_t kStrCouldNotCreate = 1651;

// Null when the field has no view or its view is another kind of control; callers then skip the
// field.
TInputPathLine* PathLine(TInputField& f) { return dynamic_cast<TInputPathLine*>(f.view); }

void RefuseTooLong(TUIEventTarget* owner) {
  _MessageBox(owner, TextArg::id(kStrPathTooLong), TMsgArg(), kMsgOk | 2);
}

}  // namespace

TInputPathLine::TInputPathLine(TUIObjectCtrl* owner, const TRect& rect, int32_t cap)
    : TInputInt(owner, rect, kTextPartSize, cap + 1, TInputFormat::text(-3), 1, 0),
      capacity(cap) {}

void TInputPathLine::GetData(void* part) {
  const std::u16string text = ShownText();
  toolong = text.size() > size_t(capacity);
  valid = !toolong;
  if (toolong) return;  // the caller's buffer keeps its path
  if (char16_t* buf = ReadTextPart(part)) CStrLCopy(buf, text.c_str(), capacity);
}

bool TInputPathLine::ValidData() {
  if (!toolong) return valid;
  RefuseTooLong(parent);
  return false;
}

void InputBoxBrowse(TInputBoxDlg* box, int32_t index) {
  TInputField& f = box->fields[index];
  TInputPathLine* line = PathLine(f);
  if (!line) return;
  // The working buffer holds the line's path (when it fits) and receives the choice.
  std::vector<char16_t> path(size_t(kFileDialogDefaultSize) + 1, 0);
  const std::u16string shown = line->ShownText();
  // A path that is too long is not passed on, so the dialog starts with an empty one.
  if (shown.size() <= size_t(line->capacity)) std::copy(shown.begin(), shown.end(), path.begin());
  bool ok = false;
  if (InputFieldKind(f) == ifFolder) {
    ok = BrowseFolders(box, path.data(), 0, TextArg::id(kStrSelectDir),
                       loadstrW(kStrSelectDirPrompt), 0);
    // The folder chooser is not given the line's capacity, so its result is measured here. The
    // file dialog receives the capacity as an argument.
    if (ok && WideStrLen(path.data(), kFileDialogDefaultSize + 1) > line->capacity) {
      RefuseTooLong(box);
      ok = false;
    }
  } else {
    const bool titled = !f.label.isNil() && !(f.label.isId() && f.label.strId() <= 1);
    const std::u16string caption = titled ? DlgTextW(f.label) : std::u16string();
    ok = FileOpenDialogExecuteEx(box, path.data(), f.items, f.count, TextArg(caption.c_str()),
                                 fdWideTitle | (InputFieldKind(f) == ifSaveFile ? uint32_t(fdSave) : 0u), line->capacity);
  }
  if (!ok) return;
  line->SetUIText(path.data(), false);
  f.browsed = true;
}

bool InputBoxCreateFiles(TInputBoxDlg* box) {
  for (int32_t i = 0; i < box->fieldcount; ++i) {
    TInputField& f = box->fields[i];
    // A field that already has a handle is skipped, so a repeated close attempt does not create
    // its file again.
    if (InputFieldKind(f) != ifSaveFile || f.filehandle >= 0) continue;
    TInputPathLine* line = PathLine(f);
    if (!line) continue;
    const std::u16string path = line->ShownText();
    if (path.empty() || path.size() > size_t(line->capacity)) continue;
    if (!f.browsed) {
      // Typed by hand: an existing file is overwritten only when the user agrees.
      f.filehandle = CreateNewFileExW(path.c_str());
      // The error code is read right after the failed creation, before another call can change it.
      // After a yes, the handle is still negative and the second creation below replaces the file.
      if (f.filehandle < 0 && GetLastError() == kErrorFileExists &&
          _MessageBox(box, TextArg::id(kStrOverwrite), TMsgArg(path.c_str()),
                      kMsgValueLine | kMsgYes | kMsgNo | kMsgDefNegative | 1) != cmYes)
        return false;
    }
    if (f.filehandle < 0) f.filehandle = CreateFileExW(path.c_str());
    if (f.filehandle < 0) {
      _MessageBox(box, TextArg::id(kStrCouldNotCreate), TMsgArg(path.c_str()),
                  kMsgValueLine | kMsgOk | 2);
      return false;
    }
  }
  return true;
}

void InputBoxCloseFile(TInputField& f) {
  if (f.filehandle >= 0) CloseHandle(f.filehandle);
  // With the handle back at -1, a second call does nothing.
  f.filehandle = -1;
}

void InputBoxCloseFiles(TInputBoxDlg* box) {
  for (int32_t i = 0; i < box->fieldcount; ++i) InputBoxCloseFile(box->fields[i]);
}

}  // namespace vorn
