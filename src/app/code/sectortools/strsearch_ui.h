// The "Search for String" dialog and the editor's string search: the dialog fills the program's
// settings (from the editor's clipboard when it holds a new small block), the search runs on a
// device-locked worker and moves the viewer's cursor to the hit.
#pragma once

#include <cstdint>

#include "sectortools/strsearch.h"
#include "uwforms/tdialogs.h"

namespace vorn {

class TSpecViewer;
class TCluster;
class TComboBoxCtrl;
class TInputHexStr;
class TInputInt;

class TStringRequestDlg : public TDialog {
 public:
  // limit: the longest string in bytes (at most 512); sectorsize: the object's sector size, for
  // the sector offset's range.
  TStringRequestDlg(int32_t limit, int32_t sectorsize);

  void OnInitDialog(void* record) override;
  void HandleEvent(TQueueEvent& event) override;
  bool Valid(int32_t command) override;

  // The text rebuilt from the hex bytes, and the hex bytes from the text.
  void copyhextostr();
  void copystrtohex();
  // Reads the controls into the settings; false when a number is invalid.
  bool gather(strsearchsettings& s);

  strsearchsettings* data = nullptr;
  int32_t limit, sectorsize;
  TView* text = nullptr;  // a text input, or the history's combo box
  TComboBoxCtrl* history = nullptr;
  TInputHexStr* hex = nullptr;
  TCluster* repbox = nullptr;
  TInputInt* reps = nullptr;
  TCluster* casebox = nullptr;
  TCluster* unicodebox = nullptr;
  TCluster* secbox = nullptr;
  TInputInt* secofs = nullptr;
  TCluster* runend = nullptr;
  TCluster* direction = nullptr;
  TCluster* origin = nullptr;
  uint8_t hexsource = 0;

 private:
  void sethex(const uint8_t* bytes, int32_t count);
  int32_t gethex(uint8_t* bytes);
  void settext(const char16_t* t);
  std::u16string gettext();
  void setnumber(TInputInt* f, int32_t v);
  bool getnumber(TInputInt* f, int32_t& v);
  std::vector<std::u16string> histtexts_;
  std::vector<const char16_t*> histptrs_;
};

// How the dialog is run: ExecuteDialog, replaceable by tests.
using TStrSearchDialogRunner = int32_t (*)(TUIEventTarget* owner, TDialog* dialog, void* record);
extern TStrSearchDialogRunner strsearchdialogrunner;

// The dialog over the settings; true on OK (the settings and the history then hold the new
// string).
bool _SearchStringRequest(TUIObjectCtrl* owner, int32_t limit, int32_t sectorsize,
                          strsearchsettings& s);
// The dialog, then the search on the viewer's object.
void SearchStringDialog(TUIObjectCtrl* owner, TSpecViewer* viewer);
// The search on the viewer's object with the current settings; the hit becomes the cursor.
void drvsearchstring(TUIObjectCtrl* owner, TSpecViewer* viewer);
// "Search Again": the last search once more, a string search from the cursor.
void dosearchnext(TUIObjectCtrl* owner, TSpecViewer* viewer);

}  // namespace vorn
