// The file panel on the window framework.
#include "volumes/tfilepanel_ui.h"

#include "devices/device.h"
#include "foundation/driverex.h"
#include "uwforms/frames_app.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/vorndata_images.h"
#include "volumes/tpanelviewers_ui.h"
#include "volumes/volserv_ui.h"

namespace vorn {
namespace {

constexpr int32_t kSortColumns = 4;

TextArg paneltitle(int32_t panelid) {
  return TextArg::id(panelid == kPanelTree ? 1672 : panelid == kPanelSearch ? 1671 : 1122);
}

}  // namespace

tfilepanel::tfilepanel(TVolServManager* m, TMDIFrame* layer, int32_t id, int32_t place)
    : TFrame(layer, uint32_t(id), paneltitle(id), m && m->dev ? m->dev->devid : 0),
      tfilepanelmodel(m, id),
      homelayer(layer),
      layerplace(place) {
  // Without a layer the frame made one for the device.
  if (!homelayer) homelayer = dynamic_cast<TMDIFrame*>(parent);
  if (homelayer && m) homelayer->ownerobject = m;
}

tfilepanel::~tfilepanel() {
  DestroyListViewer();
  if (prepared) preparecurdir(false);
}

int32_t tfilepanel::OnCreate(int32_t param) {
  const int32_t r = TFrame::OnCreate(param);
  if (tree)
    NewTreeViewer();
  else
    NewListViewer();
  if (homelayer) homelayer->NewPanelEx(this, layerplace, visible);
  return r;
}

void tfilepanel::OnResize() {
  TFrame::OnResize();
  TRect r;
  GetContentsTRect(r);
  if (TListViewer* v = viewerctrl()) v->UISetBoundRect(r.Left, r.Top, r.Right, r.Bottom);
}

TListViewer* tfilepanel::viewerctrl() const {
  if (treeviewer) return treeviewer.get();
  return listviewer.get();
}

void tfilepanel::DestroyListViewer() {
  listviewer.reset();
  treeviewer.reset();
  focuskind = 0;
  rangeanchor = -1;
}

void tfilepanel::NewListViewer() {
  DestroyListViewer();
  TRect r;
  GetContentsTRect(r);
  listviewer = std::make_unique<tpanellistviewer>(this, r);
  listviewer->Create();
  listviewer->BindImageList(PanelImageList_Create(), kSlotIcons);
  listviewer->BindImageList(CreateStateImageList(nullptr), kSlotState);
  std::vector<panelcolumn> columns;
  manager->SetListViewerColumns(search != 0, columns);
  for (const panelcolumn& c : columns) {
    LVColumn col;
    col.fmt = c.right ? 1 : 0;
    col.id = c.id;
    col.caption = c.title.c_str();
    col.width = listviewer->GetStringWidth(c.measure);
    listviewer->InsertColumn(col);
  }
  SetTargetControl(listviewer.get());
}

void tfilepanel::NewTreeViewer() {
  DestroyListViewer();
  TRect r;
  GetContentsTRect(r);
  treeviewer = std::make_unique<tpaneltreeviewer>(this, r);
  treeviewer->Create();
  treeviewer->BindImageList(PanelImageList_Create(), kSlotIcons);
  treeviewer->_SetImageList(CreateStateImageList(nullptr), kSlotState);
  SetTargetControl(treeviewer.get());
}

// ---- The model's window side ----

void tfilepanel::viewercommand(int32_t command, intptr_t param) {
  if (TListViewer* v = viewerctrl()) v->OnCommand(command, param);
}

void tfilepanel::RedrawTitle() {
  UpdateCaption();
  if (homelayer) homelayer->updateTitle();
}

void tfilepanel::viewerfocus(int32_t index) {
  if (listviewer && index >= 0 && index < listviewer->Range()) listviewer->FocusItem(index, true);
}

void tfilepanel::viewersortmarker(int32_t column, bool descending) {
  if (listviewer) listviewer->SetSortColumn(column, descending);
}

void tfilepanel::viewerlockredraw(bool lock) {
  if (TListViewer* v = viewerctrl()) v->LockRedraw(lock);
}

bool tfilepanel::shiftheld() { return (GetUIShiftState() & kShiftState) != 0; }

bool tfilepanel::listpanelexists() {
  return tvolservui::getcurlistpanel(*manager, this, 0) != nullptr;
}

void tfilepanel::fileoncommand(FId) { tvolservui::FileOnCommand(*manager, this, kPanelList); }

// ---- The frame ----

int32_t tfilepanel::OnCommand(int32_t id, intptr_t info) {
  switch (id) {
    case kCmdPanelOpen:
      if (tree) {
        tvolservui::FileOnCommand(*manager, this, kPanelList);
      } else {
        FileSelect(false, true);
      }
      return 1;
    case kCmdPanelOpenHex:
      FileSelect(true, false);
      return 1;
    case kCmdPanelFocusChanged:
      if (tree && listpanelexists()) tvolservui::FileOnCommand(*manager, this, kPanelList);
      return 1;
    case kCmdPanelsChanged:
      if (info == kChangeDirs || info == kChangeBoth) {
        if (tree)
          viewercommand(kViewerEmpty, 0);
        else if (!updating)
          updatelist(focusedfid);
      } else {
        viewercommand(kViewerRepaint, 0);
      }
      RedrawTitle();
      return 1;
    default:
      break;
  }
  if (id >= kCmdPanelSort && id < kCmdPanelSort + kSortColumns) {
    const int32_t column = id - kCmdPanelSort;
    setsortcol(column, column == sortcol && !unsorted ? !sortdesc : false);
    return 1;
  }
  if (id == kViewerSetCount || id == kViewerEmpty) {
    viewercommand(id, info);
    return 1;
  }
  return TFrame::OnCommand(id, info);
}

bool tfilepanel::HandleEscape(void*) {
  if (search) manager->HandleCommand(nullptr, this, kCmdSearchStop, 0);
  return false;
}

void tfilepanel::GetSZTitle(char16_t* buffer, int32_t max) { tfilepanelmodel::GetSZTitle(buffer, max); }

void tfilepanel::OnClickCheckbox() {
  if (!tree && hasuplevelitem()) {
    OnListItemCheck(0, kMarkToggle);
  } else {
    manager->MarkAllRoots(kMarkToggle);
    manager->markschanged = 1;
  }
}

void tfilepanel::OnInitMenu(TMenuControl* menu) { manager->OnInitFilePanelMenu(menu, this); }

int32_t tfilepanel::GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) {
  return tfilepanelmodel::GetMDISZTitle(buffer, shortform, max);
}

bool tfilepanel::vValid(int32_t, intptr_t) { return true; }

bool tfilepanel::Idle() {
  // A range of marks ends when Shift is let go.
  if (ranging && !shiftheld()) {
    ranging = 0;
    rangemark = GetListItemMarked(focusindex);
  }
  return false;
}

int32_t tfilepanel::GetHelpCtx() { return tfilepanelmodel::GetHelpCtx(); }

}  // namespace vorn
