// File and folder dialogs: open or save one file, open several, or choose a folder through the
// toolkit's standard panels. The caller owns a UTF-16 path buffer: on entry it proposes a
// path, on success it receives the choice. A chosen path that does not fit the buffer is
// refused with a message and the buffer is left as it was (a cut path could name another,
// existing file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sysfunc.h"
#include "uwforms/twindows_queue.h"

namespace vorn {

// Option bits of FileOpenDialogExecute.
enum : uint32_t {
  fdSave = 0x1,
  fdReadOnly = 0x2,
  fdNoMustExist = 0x4,
  fdNoOverwritePrompt = 0x8,
  fdShowHidden = 0x10,
  fdNoPathMustExist = 0x20,
  fdWideTitle = 0x100,  // all texts are UTF-16: no effect
  fdMultiSelect = 0x1000,
  fdNoCatchAll = 0x2000,
  fdNoDefaultExt = 0x4000,
  fdAnsiBuffer = 0x8000,  // the buffer is always UTF-16: no effect
};

// Buffer size 0 stands for this many units (the buffer then holds it plus a terminator).
constexpr int kFileDialogDefaultSize = 4096;
// String ids of this unit's texts.
constexpr uint16_t kStrAnyFile = 1289;
constexpr uint16_t kStrPathTooLong = 1290;

// What a panel is asked to show.
struct TFileDialogRequest {
  bool folder = false;  // folder panel; the fields below up to showhidden are then unused
  bool save = false;
  bool multi = false;
  bool readonly = false;
  bool filemustexist = false;
  bool pathmustexist = false;
  bool overwriteprompt = false;
  bool showhidden = false;
  std::u16string title;
  std::u16string filter;      // "description|mask|description|mask..."
  std::u16string defaultext;  // empty: none
  std::u16string initialdir;  // empty: none
  std::u16string filename;
  void* parentform = nullptr;  // the owner's toolkit form; nil: the main window
};

// Runs the panels. Tests install their own to answer without a screen.
class TFileDialogRunner {
 public:
  virtual ~TFileDialogRunner() = default;
  // True when the user confirmed; chosen gets the full paths (the first is the file name).
  virtual bool Run(const TFileDialogRequest& request, std::vector<std::u16string>& chosen) = 0;
  // Tells the user why a choice was refused.
  virtual void Refuse(const std::u16string& message) = 0;
};
// Null restores the toolkit's runner.
void SetFileDialogRunner(TFileDialogRunner* runner);
TFileDialogRunner* HostFileDialogRunner();  // the toolkit's (host layer)

// ---- Building the request (free of the toolkit) ----
// The filter text from a list of description and mask items ("*.txt" alone gives
// "*.txt|*.txt"), with the catch-all entry unless fdNoCatchAll.
std::u16string FileDialogFilterText(const TListStr& list, int count, uint32_t options);
// Initial folder and name from a proposed path: the folder part without a trailing '/' (kept
// when the part is one unit or follows ':'); none when the part is too long.
void SplitProposedPath(const char16_t* path, std::u16string& folder, std::u16string& name);
// The request for a buffer and the options.
// The folder a dialog without a proposed one starts in: the home of the user an elevated run
// acts for (PKEXEC_UID, SUDO_UID), else HOME; empty when neither is known.
std::u16string FileDialogStartFolder();
TFileDialogRequest FileDialogRequest(const char16_t* buffer, const TListStr& filters, int count,
                                     TextArg title, uint32_t options);
// The buffer's content for the chosen paths (the multi-file form with fdMultiSelect: folder,
// 0, first name, 0, each further name and 0, then 0); false when it needs more than size
// units (size + 1 with its terminator for a single path).
bool FileDialogResult(const std::vector<std::u16string>& chosen, uint32_t options, int size,
                      std::u16string& result);

// ---- Entry points ----
// Any thread: the panel runs on the UI thread and the caller waits. Without a proposed folder
// the panel starts in the folder of the last choice made in a file or folder panel this run,
// while that folder exists, else in FileDialogStartFolder().
bool FileOpenDialogExecute(TUIEventTarget* owner, char16_t* buffer, const TListStr& filters,
                           int count, TextArg title, uint32_t options);
bool FileOpenDialogExecuteEx(TUIEventTarget* owner, char16_t* buffer, const TListStr& filters,
                             int count, TextArg title, uint32_t options, int size);
// The same on a string: the dialog starts at `path` and a chosen, non-empty path replaces it.
bool FileDialogToString(TUIEventTarget* owner, std::u16string& path, const TListStr& filters,
                        TextArg title, uint32_t options);
struct TFileOpenDialogArgs {
  TUIEventTarget* owner;
  char16_t* buffer;
  TListStr filters;
  int count;
  TextArg title;
  uint32_t options;
  int size;
};
int32_t FileOpenDialogExecuteSync(intptr_t args);  // args: TFileOpenDialogArgs*
int32_t FileOpenDialogExecuteFunc(void* parentform, char16_t* buffer, const TListStr& filters,
                                  int count, TextArg title, uint32_t options, int size);
// UI thread: the folder panel starting at the buffer's folder (kFileDialogDefaultSize units and
// a terminator); the prompt is not shown.
bool BrowseFolders(TUIEventTarget* owner, char16_t* buffer, intptr_t reserved, TextArg title,
                   const char16_t* prompt, uint32_t options);
bool SelectDirectory(void* parentform, const char16_t* caption, char16_t* buffer, bool wide,
                     int maxlen);

}  // namespace vorn
