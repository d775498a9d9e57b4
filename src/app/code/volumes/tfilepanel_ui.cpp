// The file panel on the window framework.
#include "volumes/tfilepanel_ui.h"

#include "devices/device.h"
#include "foundation/driverex.h"
#include "devices/devnotify.h"
#include "uwforms/cmenus.h"
#include "uwforms/frames_app.h"
#include "uwforms/inputs_box.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/twindows_keys.h"
#include "uwforms/vorndata_images.h"
#include "volumes/tpanelviewers_ui.h"
#include "volumes/volserv_ui.h"

namespace vorn {
namespace {

// Puts the panel model on screen as a frame holding either a tree viewer or a list viewer, as
// `tree` decides. OnCreate builds the viewer, and the model's window hooks forward to it, doing
// nothing while there is none. Commands enter at OnCommand, which handles its own cases and then
// tries the model, the viewer, the manager and the base frame in that order. OnPanelsChanged turns
// change codes into a rebuilt list, an emptied viewer or a repaint. A viewer is replaced whole
// through DestroyListViewer, which also resets the focus state tied to it.
constexpr uint16_t kStrExpandLevelsTitle = 2123, kStrExpandLevelsAsk = 2122;
constexpr int32_t kCmdLanguageChanged = 20;  // framework notification beside cmFontChanged

TextArg paneltitle(int32_t panelid) {
  return TextArg::id(panelid == kPanelTree ? 1672 : panelid == kPanelSearch ? 1671 : 1122);
}

}  // namespace

// m may be null, which gives the frame device id 0 and leaves the layer's owner as it was.
tfilepanel::tfilepanel(TVolServManager* m, TMDIFrame* layer, int32_t id, int32_t place)
    : TFrame(layer, uint32_t(id), paneltitle(id), m && m->dev ? m->dev->devid : 0),
      tfilepanelmodel(m, id),
      homelayer(layer),
      layerplace(place) {
  // Without a layer the frame made one for the device.
  if (!homelayer) homelayer = dynamic_cast<TMDIFrame*>(parent);
  if (homelayer && m) homelayer->ownerobject = m;
}

// The viewers go before the model whose rows they show. preparecurdir clears `prepared`, so the
// model's own destructor does not release the directory a second time.
tfilepanel::~tfilepanel() {
  AfxDestroyMenu(popup);
  DestroyListViewer();
  if (prepared) preparecurdir(false);
}

// The base frame is created first, since the viewer is placed in its contents rectangle, and the
// viewer exists before the layer is told of the panel.
int32_t tfilepanel::OnCreate(int32_t param) {
  const int32_t r = TFrame::OnCreate(param);
  if (tree)
    NewTreeViewer();
  else
    NewListViewer();
  if (homelayer) homelayer->NewPanelEx(this, layerplace, visible);
  updateTitleCheckbox(false);
  return r;
}

void tfilepanel::OnResize() {
  TFrame::OnResize();
  TRect r;
  GetContentsTRect(r);
  if (TListViewer* v = viewerctrl()) v->UISetBoundRect(r.Left, r.Top, r.Right, r.Bottom);
}

// Null between DestroyListViewer and the making of the next viewer, so callers test the result.
TListViewer* tfilepanel::viewerctrl() const {
  if (treeviewer) return treeviewer.get();
  return listviewer.get();
}

void tfilepanel::DestroyListViewer() {
  // The window forgets the viewer as its focus target before the viewer goes.
  if (focustarget && (focustarget == listviewer.get() || focustarget == treeviewer.get()))
    focustarget = nullptr;
  listviewer.reset();
  treeviewer.reset();
  // The focused row and the anchor of a range belonged to the viewer that is gone.
  focuskind = 0;
  rangeanchor = -1;
}

// The new viewer has no rows yet: when the list is already filled, the caller sends
// kViewerSetCount afterwards, as OnCommand does on a font change.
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
    // The caption points into `columns`, which therefore has to live until the column is inserted.
    col.caption = c.title.c_str();
    col.width = listviewer->GetStringWidth(c.measure);
    listviewer->InsertColumn(col);
  }
  SetTargetControl(listviewer.get());
}

void tfilepanel::viewernew() {
  if (!tree) NewListViewer();
}

// levels supplies the starting value and is changed only when the box is accepted.
bool tfilepanel::askexpandlevels(int32_t& levels) {
  int32_t n = levels;
  if (!_InputBox(this, TextArg::id(kStrExpandLevelsTitle), TextArg::id(kStrExpandLevelsAsk),
                 nullptr, u"%d", 0, 4, &n))
    return false;
  levels = n;
  return true;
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
  // Without a viewer the command is dropped, so the model may send commands at any time.
  if (TListViewer* v = viewerctrl()) v->OnCommand(command, param);
}

void tfilepanel::RedrawTitle() {
  UpdateCaption();
  // The title's box shows the directory now listed (its "[..]" row), not the one left.
  updateTitleCheckbox(true);
  if (homelayer) homelayer->updateTitle();
}

// An index outside the rows is ignored. For an empty list focuskind then stays 0, and updatelist
// calls OnListFocusItem itself.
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

bool tfilepanel::openfilesnode() {
  // The node "(n)" under a directory stands for its files: the list shows the directory with
  // its first file focused (the directory's own node shows it from the up-level row).
  const TTreeItem* node = treeviewer ? treeviewer->focusednode : nullptr;
  // A false result leaves the node to the caller, which runs FileOnCommand for it instead.
  if (!tree || !node) return false;
  const uint32_t p = uint32_t(node->param);
  if (!(p & kNodeDir) || (p & kNodeKind) != kNodeFiles) return false;
  const int32_t dir = int32_t(p & kNodeId);
  // Loaded before the tree is locked. The directory can still turn out invalid or without files,
  // so both are checked under the lock before a list is opened.
  manager->LoadDirSafe(dir);
  {
    treelock lock(manager);
    if (!manager->validdir(dir) || !manager->lists[size_t(dir)].files ||
        manager->lists[size_t(dir)].files->items.empty())
      return false;
  }
  // The tree lock ended with the block above and is not held while another panel is opened and
  // filled.
  tfilepanel* list = tvolservui::getfilepanel(*manager, false);
  if (!list->OpenListOnFile(FId{dir, 0})) list->RedrawTitle();
  return true;
}

// Returns nonzero once something has taken the command. A case that breaks out of the switch
// passes it on, so kCmdPanelOpen in a list panel goes to panelcommand first.
int32_t tfilepanel::OnCommand(int32_t id, intptr_t info) {
  switch (id) {
    case kCmdPanelOpen:
      if (!tree) break;
      // A node that starts a task (the full scan, the reconstruction) starts it, as in the list.
      if (focuskind == 1 && focusedfid.isdir() &&
          (focusedfid.dir == kDirOtherResults || focusedfid.dir == kDirAllFound)) {
        manager->OnDirOpen(focusedfid.dir);
        return 1;
      }
      if (!openfilesnode()) tvolservui::FileOnCommand(*manager, this, kPanelList);
      return 1;
    case kCmdPanelFocusChanged:
      // Moving through the tree refreshes a list panel that is already there but does not open
      // one.
      if (tree && listpanelexists() && !openfilesnode())
        tvolservui::FileOnCommand(*manager, this, kPanelList);
      return 1;
    case kCmdPanelsChanged:
      OnPanelsChanged(info);
      return 1;
    case cmFontChanged:
    case kCmdLanguageChanged:
      if (id == cmFontChanged) {
        manager->_updatedircache(kDirOtherResults, false);
        manager->_updatedircache(kDirAllFound, false);
      }
      if (tree) {
        viewercommand(id, info);
        treeview_updatetext();
      } else {
        // Column captions and widths are set when the columns are inserted, so the viewer is made
        // anew. The list itself is kept, and its row count is sent again.
        NewListViewer();
        viewercommand(kViewerSetCount, specialcount + List_Count());
      }
      RedrawTitle();
      return 1;
    case cmHelp:
    case kCmdPanelHelp:
      // The request this panel sends while it asks passes on to the application, which shows
      // the page; handling it here as well would swallow every help request of a volume.
      if (inhelp) return 0;
      inhelp = 1;
      vhost().sendcommand(cmHelp, kPanelList);
      inhelp = 0;
      return 1;
    case cmComboChosen:
      if (listviewer) OnListFocusItem(listviewer->focuseditem);
      return 1;
    case kCmdDeviceReleased:
      viewercommand(kViewerRepaint, 0);
      return 1;
    default:
      break;
  }
  if (const int32_t r = panelcommand(id, info)) return r;
  if (id == kViewerSetCount || id == kViewerEmpty) {
    viewercommand(id, info);
    return 1;
  }
  if (manager->HandleCommand(this, this, id, info)) return 1;
  return TFrame::OnCommand(id, info);
}

// A list is not rebuilt while `updating` is set, because updatelist would free the items the
// worker is filling. After kChangeNtfsWrite it is rebuilt with FId{0, -1}, which puts the focus on
// the first row; after the other rebuilding codes the focused item is looked up again.
void tfilepanel::OnPanelsChanged(intptr_t code) {
  if (search && (code == kChangeMarks || code == kChangeBoth) && !searching) {
    // The volume's marks changed: the title states follow the root's.
    const int32_t rootmark = manager->GetDirMarked(kDirRoot);
    marksstate = filesmarksstate = rootmark;
  }
  if (code == kChangeClosed) {
    viewercommand(kViewerEmpty, 0);
    if (!tree) {
      List_FreeAll();
      setpathroot(manager->preferfsroot);
    }
  } else if ((code == kChangeNtfsWrite || code == kChangeDirs || code == kChangeBoth) && !search) {
    // Lists are built again; a search panel keeps its results and only repaints (below).
    if (tree)
      viewercommand(kViewerEmpty, 0);
    else if (!updating)
      updatelist(code == kChangeNtfsWrite ? FId{0, -1} : focusedfid);
  } else if (code == kChangeCacheUnlock) {
    // Rows whose records were deferred while the cache was busy ask for them again as they are
    // painted.
    viewercommand(kViewerRepaint, 0);
  } else {
    viewercommand(code == kChangeMarks ? kViewerRepaint : int32_t(code), 0);
  }
  updateTitleCheckbox(true);
  RedrawTitle();
}

// Goes through the two top nodes by their parameter and skips one the viewer does not hold.
void tfilepanel::treeview_updatetext() {
  if (!treeviewer) return;
  for (int32_t dir : {kDirOtherResults, kDirRoot})
    if (TTreeItem* node = treeviewer->GetChildByParam(nullptr, int32_t(kNodeDir | uint32_t(dir))))
      treeviewer->UpdateItem(node, false);
}

// Asks the manager to stop a search and returns false whatever it answers.
bool tfilepanel::HandleEscape(void*) {
  manager->HandleCommand(nullptr, this, kCmdSearchStop, 0);
  return false;
}

void tfilepanel::GetSZTitle(char16_t* buffer, int32_t max) { tfilepanelmodel::GetSZTitle(buffer, max); }

// With an up-level row the box stands for that row, which is row 0; in a tree or a top list it
// stands for all roots.
void tfilepanel::OnClickCheckbox() {
  if (!tree && hasuplevelitem()) {
    OnListItemCheck(0, kMarkToggle);
  } else if (manager->ItemCboxesEnabled()) {
    manager->MarkAllRoots(kMarkToggle);
    manager->markschanged = 1;
  }
  viewercommand(kViewerRepaint, 0);
  updateTitleCheckbox(true);
}

void tfilepanel::updateTitleCheckbox(bool redraw) {
  const int32_t state = titlecheckstate();
  // The title is refreshed after many events, so an unchanged state ends here without a redraw.
  if (state == cbstate) return;
  SetCheckboxState(state, redraw);
}

void tfilepanel::OnInitMenu(TMenuControl* menu) { manager->OnInitFilePanelMenu(menu, this); }

int32_t tfilepanel::GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) {
  return tfilepanelmodel::GetMDISZTitle(buffer, shortform, max);
}

bool tfilepanel::vValid(int32_t operation, intptr_t) { return ValidClose(operation); }

bool tfilepanel::Idle() {
  // A range of marks ends when Shift is let go.
  if (ranging && !shiftheld()) {
    ranging = 0;
    // The next range starts from the mark the focused row has now. With `ranging` cleared, this
    // runs once for each release of Shift.
    rangemark = GetListItemMarked(focusindex);
  }
  return false;
}

// ---- The context menu ----

TMenuControl* tfilepanel::_OnContextPopupMenu(bool forfocused) {
  // The caller owns the returned menu; OnContextMenu keeps it in popup.
  TMenuControl* menu = CreatePopupMenu();
  if (!menu) return nullptr;
  for (const panelmenuitem& item : contextmenu(forfocused)) {
    // Command 0 stands for a separator line.
    if (item.command == 0) {
      AddMenuLine(menu);
      continue;
    }
    AddMenuItemExEx(menu, item.text.c_str(), item.shortcut.empty() ? nullptr : item.shortcut.c_str(),
                    uint32_t(item.command), false, false, item.checked, item.enabled);
    if (item.isdefault) SetDefaultMenuItem(menu, uint32_t(item.command));
  }
  return menu;
}

// mpKeepMenu leaves the menu alive after the call, so each menu is destroyed when the next one is
// asked for or when the panel goes.
bool tfilepanel::OnContextMenu(int32_t x, int32_t y, bool onfocused) {
  AfxDestroyMenu(popup);
  popup = _OnContextPopupMenu(onfocused);
  if (!popup) return false;
  // x, y: the point on the screen the viewer chose; the panel receives the chosen command.
  return ExecPopupMenu(this, x, y, 0, mpKeepMenu, popup);
}

int32_t tfilepanel::GetHelpCtx() { return tfilepanelmodel::GetHelpCtx(); }

}  // namespace vorn
