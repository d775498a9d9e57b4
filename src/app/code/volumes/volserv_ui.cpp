// The volume services' host on the window framework: commands and broadcasts through the
// application's queue, message boxes, menus, and the panels and layers of each manager.
#include "volumes/volserv_ui.h"

#include <algorithm>

#include "devices/device.h"
#include "uwforms/cmenus.h"
#include "uwforms/frames_app.h"
#include "uwforms/tstddlg_msgbox.h"
#include "uwforms/twindows_calls.h"
#include "uwforms/uwcfg.h"
#include "uwforms/vorndata_paths.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

// Answers the engine's host calls with the application's functions, and finds or creates the
// panels that show a volume manager's directories. A panel belongs to a manager through its
// manager pointer, a layer through ownerobject. GetFrameLayer chooses a layer and a slot,
// newfilepanel builds a panel there, and getfilepanel looks for an existing panel before it asks
// for a new one; the commands and the search functions rest on these. Creating and closing panels
// also updates the manager's setpanelsexist flag.
constexpr uint32_t kAllSlots = 7;
// These values index the panelslots array of a layer.
constexpr int32_t kPlaceLeft = 0, kPlaceMiddle = 1, kPlaceRight = 2;
constexpr int kLayerTitleMax = 127;

tvolservui thehost;

// A manager without a device counts as device 0 in the layer and panel lookups.
int32_t devidof(const TVolServManager& m) { return m.dev ? m.dev->devid : 0; }

}  // namespace

// The engine is given a pointer to the static host, which lives until the process ends; false
// hands over null instead.
void volumes_ui_install(bool install) { volhost_install(install ? &thehost : nullptr); }

// ---- The application ----

void tvolservui::postcommand(int32_t command, intptr_t param) { AfxPostCommandEx(command, param); }

intptr_t tvolservui::sendcommand(int32_t command, intptr_t param) {
  return AfxSendCommand(command, param);
}

void tvolservui::broadcast(device* dev, const void* owner, int32_t command, intptr_t param) {
  AfxOnBroadcastCommand(dev ? dev->devid : 0, owner, command, param);
}

int32_t tvolservui::messagebox(TWindow* parent, TextArg text, const FmtArgs* args, uint32_t flags) {
  return _MessageBox(parent, text, TMsgArg(args), flags);
}

void tvolservui::menuenable(TMenuControl* menu, int32_t command, bool enable) {
  if (menu) EnableMenuItems(menu, uint32_t(command), uint32_t(command), enable);
}

bool tvolservui::expertmode() { return master != 0; }

int tvolservui::datafilepath(const char16_t* name, char16_t* out, int max) {
  return RelToFullPathW(TextArg(name), out, max);
}

// ---- Layers and panels ----

TMDIFrame* tvolservui::GetFrameLayer(TVolServManager& m, TMDIFrame* layer, int32_t panelid,
                                     int32_t& place) {
  // A layer fits if this manager owns it, or if nobody does and it shows the same device. A list
  // needs the right slot free, a tree the left one, and a search a free side slot and no search
  // panel yet.
  auto usable = [&](TMDIFrame* l) {
    if (!l) return false;
    if (!(l->ownerobject == &m || (!l->ownerobject && l->devid == devidof(m)))) return false;
    TFrame* const* slots = l->panelslots;
    if (panelid == kPanelSearch)
      return !(slots[kPlaceLeft] && slots[kPlaceRight]) && !l->getPanelbyId(kPanelSearch);
    if (panelid == kPanelList) return !slots[kPlaceRight];
    if (panelid == kPanelTree) return !slots[kPlaceLeft];
    return true;
  };
  // The order is the given or active layer, then the manager's other layers, and last a main frame
  // titled with the root directory's name.
  if (!layer) layer = AfxGetActiveLayer();
  if (!usable(layer)) {
    layer = nullptr;
    for (TMDIFrame* l : AfxGetMDIFrames(devidof(m), &m, kAllSlots))
      if (usable(l)) {
        layer = l;
        break;
      }
  }
  if (!layer) {
    char16_t title[kLayerTitleMax + 1];
    m.GetDirName(kDirRoot, title, kLayerTitleMax);
    layer = AfxGetMainFrame(devidof(m), TextArg(title), panelid == kPanelTree ? 0 : -1);
  }
  // Claims a layer that had no owner, so that the test above refuses it to other managers of the
  // same device.
  layer->ownerobject = &m;
  // Layers that passed the test have a side slot free for these kinds, so the middle place for a
  // list or search can arise only in the frame from AfxGetMainFrame.
  TFrame* const* slots = layer->panelslots;
  if (panelid == kPanelTree)
    place = kPlaceLeft;
  else if (panelid == kPanelList)
    place = !slots[kPlaceRight] ? kPlaceRight : kPlaceMiddle;
  else if (panelid == kPanelSearch)
    place = !slots[kPlaceLeft] ? kPlaceLeft : !slots[kPlaceRight] ? kPlaceRight : kPlaceMiddle;
  else
    place = kPlaceMiddle;
  return layer;
}

// Looks up a panel without creating one, so the result may be null. A panelid of 0 accepts a list
// or a search panel.
tfilepanel* tvolservui::getcurlistpanel(TVolServManager& m, tfilepanel* panel, int32_t panelid) {
  auto matches = [&](tfilepanel* p) {
    if (!p || p->manager != &m) return false;
    if (panelid) return p->panelid == panelid;
    return p->panelid == kPanelList || p->panelid == kPanelSearch;
  };
  if (panel && matches(panel)) return panel;
  TMDIFrame* layer = panel ? panel->homelayer : AfxGetActiveLayer();
  if (!layer) return nullptr;
  auto* active = dynamic_cast<tfilepanel*>(layer->GetActivePanel());
  if (matches(active)) return active;
  // With a panelid the second entry is 0 and is skipped; without one the list is tried before the
  // search panel.
  const int32_t ids[2] = {panelid ? panelid : kPanelList, panelid ? 0 : kPanelSearch};
  for (int32_t id : ids)
    if (auto* p = id ? dynamic_cast<tfilepanel*>(layer->getPanelbyId(id)) : nullptr; matches(p))
      return p;
  return nullptr;
}

tfilepanel* tvolservui::newfilepanel(TVolServManager& m, TMDIFrame* layer, int32_t panelid) {
  int32_t place = kPlaceMiddle;
  layer = GetFrameLayer(m, layer, panelid, place);
  m.setpanelsexist(true);
  return AfxNewPanel<tfilepanel>(&m, layer, panelid, place);
}

tfilepanel* tvolservui::getfilepanel(TVolServManager& m, bool tree) {
  if (tree) {
    if (auto* p = dynamic_cast<tfilepanel*>(afxGetPanelbyId(devidof(m), &m, kPanelTree))) return p;
    return newfilepanel(m, nullptr, kPanelTree);
  }
  // A list in the active layer wins over one elsewhere, so the user stays where he is if possible.
  if (TMDIFrame* layer = AfxGetActiveLayer(); layer && layer->ownerobject == &m)
    if (auto* p = dynamic_cast<tfilepanel*>(layer->getPanelbyId(kPanelList))) return p;
  if (auto* p = dynamic_cast<tfilepanel*>(afxGetPanelbyId(devidof(m), &m, kPanelList))) return p;
  return newfilepanel(m, nullptr, kPanelList);
}

void tvolservui::FileOnCommand(TVolServManager& m, tfilepanel* panel, int32_t command) {
  FId item{kDirRoot, kFIdDir};
  if (panel) {
    // Without a usable focused item the panel's directory itself is taken; a search panel supplies
    // updir instead of curdir.
    if (panel->focuskind == 0 || panel->focuskind == 2 || panel->focusedfid == FId{0, -1})
      item = FId{panel->search ? panel->updir : panel->curdir, kFIdDir};
    else
      item = panel->focusedfid;
  }
  if (item.dir < 0) item = FId{kDirRoot, kFIdDir};
  // The directory is loaded before a panel is asked to open on it.
  m.LoadDirSafe(item.dir);
  if (command == kPanelTree) {
    tfilepanel* tree = getfilepanel(m, true);
    tree->OpenTreeOnFile(item);
    tree->Activate();
    return;
  }
  tfilepanel* list = panel && panel->panelid == kPanelList ? panel : getfilepanel(m, false);
  if (!list->OpenListOnFile(item)) list->RedrawTitle();
}

int32_t tvolservui::panelkind(tfilepanel* panel) { return panel ? panel->panelid : 0; }

bool tvolservui::panelcommand(TVolServManager& m, TWindow*, tfilepanel* panel, int32_t command,
                              intptr_t param) {
  if (command == kCmdOpenOnFile) {
    // The file id is packed in 64 bits, directory low and entry high: 0x0000000300000008 is
    // directory 8, entry 3.
    const FId id{int32_t(param & 0xFFFFFFFF), int32_t(uint64_t(param) >> 32)};
    return getfilepanel(m, false)->OpenListOnFile(id);
  }
  if (panel) {
    if (panel->search) {
      FileOnCommand(m, panel, command);
      return true;
    }
    // False tells the caller that nothing was done for this panel.
    return false;
  }
  tfilepanel* p = getfilepanel(m, command == kPanelTree);
  // A list without items is filled before it is activated.
  if (p->panelid == kPanelList && p->List_Count() == 0) p->updatelist(FId{0, -1});
  if (p->panelid == kPanelTree) p->viewercommand(kViewerSetCount, 0);
  p->Activate();
  return true;
}

void tvolservui::closepanels(TVolServManager& m, bool closeall) {
  tfilepanel* kept = nullptr;
  if (!closeall) {
    // Done before the layers are collected, because getfilepanel may create the tree and a new
    // layer for it.
    kept = getfilepanel(m, true);
    kept->Activate();
  }
  std::vector<TMDIFrame*> layers = AfxGetMDIFrames(devidof(m), &m, kAllSlots);
  if (layers.empty()) {
    m.setpanelsexist(false);
    return;
  }
  if (TAppFrame* frame = AfxAppFrame())
    frame->DestroyPanels(layers, kAllSlots, nullptr, kept, kCmdPanelSearchEnd);
  AfxOnBroadcastCommand(devidof(m), &m, kCmdPanelsChanged, kChangeClosed);
  // Set last: the flag stays true only when the tree was kept.
  m.setpanelsexist(kept != nullptr);
}

int32_t tvolservui::layercount(TVolServManager& m) {
  return int32_t(AfxGetMDIFrames(devidof(m), &m, kAllSlots).size());
}

bool tvolservui::searchpanelexists(TVolServManager& m) {
  return afxGetPanelbyId(devidof(m), &m, kPanelSearch) != nullptr;
}

// ---- The panels of a file search ----

bool tvolservui::activateothersearchpanel(TVolServManager& m) {
  TMDIFrame* active = AfxGetActiveLayer();
  for (TMDIFrame* l : AfxGetMDIFrames(devidof(m), &m, kAllSlots)) {
    // The active layer is skipped, as the caller wants a search panel somewhere else.
    if (l == active) continue;
    if (auto* p = dynamic_cast<tfilepanel*>(l->getPanelbyId(kPanelSearch))) {
      p->Activate();
      return true;
    }
  }
  return false;
}

tfilepanelmodel* tvolservui::searchtargetpanel(TVolServManager& m, tfilepanelmodel* model) {
  auto* panel = dynamic_cast<tfilepanel*>(model);
  TMDIFrame* layer = panel ? panel->homelayer : AfxGetActiveLayer();
  auto ofmanager = [&](TFrame* f) -> tfilepanel* {
    auto* p = dynamic_cast<tfilepanel*>(f);
    return p && p->manager == &m ? p : nullptr;
  };
  if (layer) {
    if (tfilepanel* p = ofmanager(layer->getPanelbyId(kPanelSearch))) return p;
    // The list beside a tree is preferred to panels in other layers; a list without a tree is
    // reached only by the wider lookup below.
    if (ofmanager(layer->getPanelbyId(kPanelTree)))
      if (tfilepanel* p = ofmanager(layer->getPanelbyId(kPanelList))) return p;
  }
  for (int32_t id : {kPanelList, kPanelTree})
    if (tfilepanel* p = ofmanager(afxGetPanelbyId(devidof(m), &m, id))) return p;
  // May be null, in which case makesearchpanel creates a panel.
  return panel;
}

tfilepanelmodel* tvolservui::makesearchpanel(TVolServManager& m, tfilepanelmodel* target) {
  auto* panel = dynamic_cast<tfilepanel*>(target);
  if (panel && panel->panelid == kPanelList) {
    // The list panel shows the results from now on.
    panel->windowid = kPanelSearch;
    return panel;
  }
  // The target's layer is only a wish: GetFrameLayer picks another if it has a search panel
  // already or both side slots are taken.
  return newfilepanel(m, panel ? panel->homelayer : nullptr, kPanelSearch);
}

}  // namespace vorn
