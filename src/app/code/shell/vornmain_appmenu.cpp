// The application object's menu and toolbar states: which items are enabled, ticked or
// pressed for the current device, volume and panel, and the Undo/Redo texts of the journal.
#include <cstdlib>
#include <string>

#include "devices/device.h"
#include "devices/devids.h"
#include "devices/devmod.h"
#include "devices/devtitle.h"
#include "editor/diskobjwnd_ui.h"
#include "foundation/argblock.h"
#include "foundation/dlgstr.h"
#include "partitions/diskinfo.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "shell/vornmain_lang.h"
#include "uwforms/cmenus.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/uwcfg.h"

namespace vorn {

namespace {

// Icon indices for the two toolbar buttons that change their picture with their state;
// UpdateToolBar picks one of each pair.
constexpr int32_t kIconVfsOn = 13, kIconVfsOff = 12, kIconRecoverOn = 11, kIconRecoverOff = 4;

// Each id is passed as a range of one. Several callers pass a device pointer as `on`; it converts
// to bool, so a null device disables the items.
void enable(TMenuControl* m, std::initializer_list<uint32_t> ids, bool on) {
  for (uint32_t id : ids) EnableMenuItems(m, id, id, on);
}

bool panelIs(const TFrame* panel, int32_t id) { return panel && int32_t(panel->windowid) == id; }

}  // namespace

// Writes the text for one undo or redo step into `buffer`, which holds at most `max` characters,
// and returns the formatter's result. `named` is the text id of a tool's own title, or 0 when
// there is none.
int devmodownertit(int32_t ownerkind, int32_t current, int32_t roll, int32_t max, char16_t* buffer,
                   uint16_t named) {
  // An undo target lies on the other side of `current` from a redo target, so the distance is
  // taken without sign: 7 to 5 and 5 to 7 both give 2.
  const int32_t n = std::abs(current - roll);
  FmtArgs args;
  if (named != 0 && ownerkind >= 65536) {
    // A tool's own command text, without its accelerator and dots: "Create Directory (1)".
    std::u16string name = DlgTextW(TextArg::id(named));
    std::erase(name, u'&');
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
    args.s(name.c_str());
    args.l(n);
    return DlgFormatStrW(buffer, TextArg(u"%s (%l)"), &args, max);
  }
  uint16_t text;
  switch (ownerkind) {
    case 256: text = 1240; break;
    case 512: text = 1241; break;
    case 768: text = 1242; break;
    case 1024: text = 1243; break;
    default:
      // The owner number goes in before the step count, so these two texts take two arguments and
      // the four above take one. Owner 65539 gives text 1244 with 3, owner 5 gives text 1245 with
      // 5.
      text = ownerkind >= 65536 ? 1244 : 1245;
      args.l(ownerkind >= 65536 ? ownerkind - 65536 : ownerkind);
  }
  args.l(n);
  return DlgFormatStrW(buffer, TextArg::id((text)), &args, max);
}

void DORIDOda::update_devmodmenu(device* dev, TMenuControl* menu) {
  if (!dev) {
    EnableMenuItems(menu, 4194, 4200, false);
    return;
  }
  // Loading a file and the virtual-RAID dump need only the device (disabled above without one).
  EnableMenuItems(menu, 4194, 4194, true);
  EnableMenuItems(menu, 4200, 4200, true);
  const bool modified = devmod_modified(dev);
  EnableMenuItems(menu, 4199, 4199, modified);
  const int32_t current = devmod_getcurraction(dev);
  struct Roll {
    bool undo;
    int32_t command;
    uint16_t text;
    char16_t* title;
  };
  // A kind of 0 means there is nothing to roll in that direction: the item is disabled and its
  // title emptied, and SetModMenuText then shows the plain text without a suffix.
  for (const Roll& r : {Roll{true, 4195, 1212, undotitle}, Roll{false, 4196, 1213, redotitle}}) {
    int32_t kind = 0;
    const int32_t to = devmod_getrollaction(dev, r.undo, kind);
    EnableMenuItems(menu, r.command, r.command, kind != 0);
    r.title[0] = 0;
    if (kind != 0)
      devmodownertit(kind, current, to, kModTitleMax, r.title, devmod_ownertitle(dev, kind));
    SetModMenuText(menu, r.command, r.text, r.title);
  }
  EnableMenuItems(menu, 4197, 4197, devmod_hasmodactions(dev));
  auto* editor = dynamic_cast<TDiskObjectWindow*>(afxGetPanelbyId(dev_getid(dev), nullptr, kWndDiskEditor));
  // Unsaved editor buffers are enough to enable Apply, because ChangesCommand flushes them into
  // the journal before it checks for changes.
  EnableMenuItems(menu, 4198, 4198, modified || (editor && editor->BuffersModified()));
}

void DORIDOda::UpdateToolBar(int32_t command, bool on) {
  TToolBarCtrl* tb = maintoolbar();
  if (!tb) return;
  if (command == cmVirtualFs)
    tb->SetCommandIcon(command, on ? kIconVfsOn : kIconVfsOff);
  else if (command == cmRecover)
    tb->SetCommandIcon(command, on ? kIconRecoverOn : kIconRecoverOff);
}

// While the window is locked this only records the request in `pendingupd`. Otherwise the bit is
// cleared first and everything is refreshed.
void DORIDOda::UpdateStatuses() {
  if (IsLocked()) {
    pendingupd |= kUpdStatuses;
    return;
  }
  pendingupd &= ~kUpdStatuses;
  UpdateStatusWindow(0);
  TFrame* panel = GetActivePanel();
  updateMenu(panel);
  device* dev = getcurdev();
  // True only when the open volume belongs to the current device. The state methods below rely on
  // it to use `curvolman` without a null check of their own.
  const bool volume = dev && curvolman && curvolman->dev == dev;
  if (menu) {
    // The general states come first because they disable some items outright, such as cmVirtualFs.
    // The panel and then the volume's manager get the menu afterwards, so their settings stand.
    UpdateMenuStates(menu, dev, volume);
    if (panel) panel->OnInitMenu(menu);
    if (volume) curvolman->OnInitMenu(menu, false);
    updateMenuItems();
  }
  UpdateToolBarStates(dev, volume);
  UpdateTitle();
}

void DORIDOda::UpdateMenuStates(TMenuControl* m, device* dev, bool volume) {
  TFrame* panel = GetActivePanel();
  CheckMenuItems(m, cmStepHints, hints.on && hints.step);
  CheckMenuItems(m, cmPopupHints, hints.on && hints.popup);
  update_devmodmenu(dev, m);
  enable(m, {4166}, dev);
  CheckMenuItems(m, cmDumpIo, dev && dev->dumpactive);
  // "NTFS Tools": a volume whose manager answers the NTFS query.
  uint8_t ntfs = 0;
  // The manager answers through the pointer during the call. The byte stays 0 without a volume or
  // an answer, which disables the whole range from cmNtfsCopyFile to cmNtfsRemove.
  if (volume) curvolman->HandleCommand(nullptr, nullptr, cmNtfsQuery, reinterpret_cast<intptr_t>(&ntfs));
  EnableMenuItems(m, cmNtfsCopyFile, cmNtfsRemove, ntfs != 0);
  enable(m, {cmFullScan, 4739, 4738, cmPartitions, cmEditor, 4786, 5136, 5137}, dev);
  EnableMenuItems(m, 4768, 4770, dev);
  enable(m, {4771}, afxGetPanelbyId(0, nullptr, kWndDiskEditor) != nullptr);
  const auto* info = dev_diskinfo(dev);
  enable(m, {5138}, volume || (dev && (!info || info->pinfo.scheme <= kSchemeFs)));
  enable(m, {cmSearchPanel, cmRecover, cmDirTree, cmFilePanel}, volume);
  EnableMenuItems(m, 5139, 5148, false);
  enable(m, {cmVirtualFs, 4756, 4757, 5194}, false);
  // Only the disabling is done here; with a volume open these items keep their state for the
  // manager's OnInitMenu.
  if (!volume) EnableMenuItems(m, 5184, 5189, false);
  enable(m, {4763}, volume);  // every manager clears its tree
  const std::u16string language = LangMenuText();
  SetMenuItemText(m, cmLanguage, language.c_str(), nullptr, false, false);
  enable(m, {cmLayer0}, panel && panel->layer && panel->layer->panelsNumber(7) > 1);
  CheckMenuItems(m, cmLayer0 + 1, false);  // the frame has no fixed-windows layout
  // A `mainwndsplit` of 1 marks cmLayer0 + 2, and 5 marks cmLayer0 + 6.
  CheckMenuItemInGroups(m, cmLayer0 + 2, cmLayer0 + 6, cmLayer0 + 1 + mainwndsplit);
  for (int32_t id : {cmDirTree, cmFilePanel, cmSearchPanel})
    CheckMenuItems(m, id, volume && panelIs(panel, id));
  for (int32_t id : {cmClusterMap, cmEditor}) CheckMenuItems(m, id, panelIs(panel, id));
}

void DORIDOda::UpdateToolBarStates(device* dev, bool volume) {
  TToolBarCtrl* tb = maintoolbar();
  if (!tb) return;
  TFrame* panel = GetActivePanel();
  for (int32_t id : {cmSearchPanel, cmVirtualFs, cmRecover, cmDirTree, cmFilePanel})
    tb->EnableCommand(id, volume);
  // The test of `volume` must come first, since `curvolman` may be null without it.
  UpdateToolBar(cmVirtualFs, volume && curvolman->vfsstate == kVolVirtualFS);
  for (int32_t id : {cmDirTree, cmFilePanel, cmSearchPanel})
    tb->CheckCommand(id, volume && panelIs(panel, id));
  // One button stands for both the editor and the cluster map, while the menu ticks them
  // separately.
  tb->CheckCommand(cmEditor, panelIs(panel, cmEditor) || panelIs(panel, cmClusterMap));
  // The casts give the list a single element type; enumerators mixed with plain numbers would not
  // compile in this loop.
  for (int32_t id : {int32_t(cmPartitions), int32_t(cmFullScan), 4738, 4739, int32_t(cmEditor)}) tb->EnableCommand(id, dev);
}

}  // namespace vorn
