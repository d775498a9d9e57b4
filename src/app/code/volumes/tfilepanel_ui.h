// The file panel: a captioned panel of the device's layer that shows one volume manager's
// directory tree (panel 4896), a directory's items (4897) or search results (14354) through a
// viewer, over the panel model of tfilepanelmodel.h.
#pragma once

#include <cstdint>
#include <memory>

#include "uwforms/frames.h"
#include "volumes/tfilepanelmodel.h"

namespace vorn {

class tpanellistviewer;
class tpaneltreeviewer;
class TListViewer;

class tfilepanel : public TFrame, public tfilepanelmodel {
 public:
  // Made through AfxNewPanel<tfilepanel>(manager, layer, panel id, place in the layer).
  tfilepanel(TVolServManager* manager, TMDIFrame* layer, int32_t panelid, int32_t place);
  ~tfilepanel() override;

  // ---- The frame ----
  int32_t OnCreate(int32_t param) override;
  void OnResize() override;
  int32_t OnCommand(int32_t id, intptr_t info) override;
  bool HandleEscape(void* application) override;
  void GetSZTitle(char16_t* buffer, int32_t max) override;
  void OnClickCheckbox() override;
  void OnInitMenu(TMenuControl* menu) override;
  int32_t GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) override;
  bool vValid(int32_t operation, intptr_t param) override;
  bool Idle() override;
  int32_t GetHelpCtx() override;

  // ---- The model's window side ----
  void viewercommand(int32_t command, intptr_t param) override;
  void RedrawTitle() override;
  void viewerfocus(int32_t index) override;
  void viewersortmarker(int32_t column, bool descending) override;
  void viewerlockredraw(bool lock) override;
  bool shiftheld() override;
  bool listpanelexists() override;
  void fileoncommand(FId id) override;
  void viewernew() override;
  void updateTitleCheckbox(bool redraw) override;
  bool askexpandlevels(int32_t& levels) override;

  // ---- Commands and the context menu ----
  // A tree panel focused on a directory's files node: opens the list on its first file; false
  // for any other node.
  bool openfilesnode();
  void OnPanelsChanged(intptr_t code);
  // Refreshes the texts of the tree's top nodes.
  void treeview_updatetext();
  // Shows the context menu at a point of the panel (x -1: at the focused row); onfocused: the
  // click was on the focused row.
  bool OnContextMenu(int32_t x, int32_t y, bool onfocused);
  // A new popup menu for the focused item or for the panel.
  TMenuControl* _OnContextPopupMenu(bool forfocused);

  // ---- Viewers ----
  void NewListViewer();
  void NewTreeViewer();
  void DestroyListViewer();
  TListViewer* viewerctrl() const;

  TMDIFrame* homelayer;
  int32_t layerplace;
  std::unique_ptr<tpanellistviewer> listviewer;
  std::unique_ptr<tpaneltreeviewer> treeviewer;
  TMenuControl* popup = nullptr;  // the last context menu (kept until the next one)
  uint8_t inhelp = 0;
};

}  // namespace vorn
