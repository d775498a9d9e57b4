// The disk editor: the editor window of every view type but the cluster map (window id 4898).
// Its title names the object and the device; its bottom line shows the viewer's title, the
// cursor's sector and offset on the device and its byte in the object. The view type can be
// changed in place: the viewer is replaced on the same object and position.
#pragma once

#include <cstdint>

#include "editor/diskobjwnd_ui.h"

namespace vorn {

class TDiskEditor : public TDiskObjectWindow {
 public:
  TDiskEditor(TMDIFrame* layer, std::unique_ptr<TSpecViewer> viewer, edithist* history,
              bool pushcurrent);

  int32_t OnCreate(int32_t param) override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  void OnInitMenu(TMenuControl* menu) override;
  int32_t GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) override;
  void GetSZTitle(char16_t* buffer, int32_t max) override;
  bool vValid(int32_t operation, intptr_t param) override;
  drvdata* getobject(const void** histdata, int32_t* histsize) override;
  void SetRecOfs(TUIObjectCtrl* dlgparent, uint32_t offset, int64_t record, const void* histdata,
                 int32_t histsize) override;

  // Replaces the viewer by one of another view type on the same object and position; false
  // when no viewer could be made (the old one stays).
  bool _ChangeViewTEx(TUIObjectCtrl* dlgparent, viewt type, uint32_t templtype, int32_t templnum,
                      uint32_t templofs, const uint8_t* templvars);
  bool _ChangeViewT(TUIObjectCtrl* dlgparent, viewt type) {
    return _ChangeViewTEx(dlgparent, type, 0, -1, 0, nullptr);
  }
  void OnDeviceCtxChanged(int32_t command);
  void OnTranslateTableChanged();
  void OnObjectChanged();
  void RedrawBottom();
  void OnPosChanged();
  // One Undo or Redo of this window's held changes: the cursor first goes to the change; a
  // change already under the cursor is rolled.
  void undoredo(TUIObjectCtrl* dlgparent, bool undo);
  // Asks the go-to-offset dialog and moves the cursor to the answer.
  void GotoOffset();

  // The bottom line's texts as last set (parts 0 to 2).
  std::u16string bottom[3];

 private:
  void setpart(int32_t part, const std::u16string& text);
};

}  // namespace vorn
