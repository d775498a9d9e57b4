// Editor windows and navigation: the application's editor record `edobj` is filled by a
// navigation step (a sector, a volume sector or cluster, a table entry, a history step, an
// object of a volume manager) and shown by SetEditorObject in an editor window of the device's
// tab. Also the undo and redo of device changes and the opening of a volume from the boot sector
// or template the editor shows.
#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devids.h"
#include "devices/devmod.h"
#include "editor/bootview.h"
#include "editor/diskeditor_ui.h"
#include "editor/partview.h"
#include "editor/recviewctrl_ui.h"
#include "editor/runsmap_ui.h"
#include "editor/runsview.h"
#include "editor/templview.h"
#include "foundation/argblock.h"
#include "foundation/driverex.h"
#include "partitions/diskinfo.h"
#include "partitions/partboot.h"
#include "partitions/partview_ui.h"
#include "partitions/partviewpos.h"
#include "shell/vornmain_app.h"
#include "shell/vornmain_appcmds.h"
#include "uwforms/inputs_box.h"
#include "uwforms/twindows_calls.h"
#include "volumes/drvdata.h"
#include "volumes/tvolume.h"

namespace vorn {
namespace {

// The low byte of SetEditorObject's flags holds one of these modes, so two modes cannot be
// combined. The last three take the object from the target's history. kModeNoCarry opens the
// window without the replaced window's history, while kModeNew and kModeVolume follow the same
// path there.
constexpr uint32_t kModeNew = 0, kModeNoCarry = 1, kModeVolume = 2, kModeHistory = 4,
                   kModeBack = 5, kModeForward = 6;
// These bits lie above the mode byte and may be added to any mode.
constexpr uint32_t kFlagDeviceLayer = 0x100, kFlagReactivate = 0x200, kFlagNoShow = 0x400;
constexpr uint32_t kPlainDeviceView = 0x300;
constexpr int32_t kEditorSlot = 1;
constexpr int32_t kReasonEditor = 8;
// Marks edobj.viewkind as a posted request that is still waiting. It must be masked off before
// viewkind is compared with a view type.
constexpr uint32_t kPostedBit = 0x8000;
constexpr uint16_t kStrGotoVolSecTitle = 1523, kStrGotoVolSecAsk = 1522;
constexpr uint16_t kStrGotoClusterTitle = 1521, kStrGotoClusterAsk = 1520;
constexpr int32_t kCmdMapCluster = 5149;
constexpr int32_t kCmdGotoCluster = 5145, kCmdGotoVolSector = 5146, kCmdPartTable = 5137,
                  kCmdBootSector = 5138, kCmdOpenObjectOnFile = 8209;
constexpr int32_t kCmdUndoChanges = 4195, kCmdRedoChanges = 4196;
constexpr int32_t kCmdUpdateMap = 4756, kCmdMapWindow = 5147, kCmdMapWindow2 = 5194;
constexpr int32_t kCmdSearchFirst = 4768, kCmdSearchLast = 4771;
constexpr uint32_t kTraceLinkVolume = 0x6000;

// The sector range a viewer asked for (13059), opened by 8226 once the sender returned.
part_editorpos rangerec;

// Rounds toward minus infinity, where plain division rounds toward zero: for -1 and 512 the
// quotient is 0 with remainder -1, so 1 is subtracted and the result is -1. The divisor must not
// be zero, which is why callers raise a sector size to at least 1.
int64_t floordiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// For a positive b the result is always in 0..b-1: floormod(-1, 512) is -1 + 512 = 511.
int64_t floormod(int64_t a, int64_t b) { return a - floordiv(a, b) * b; }

}  // namespace

// ---- The current editor and its position ----

TDiskObjectWindow* DORIDOda::getcureditor(bool* active) const {
  // Cleared before the first early return, so a caller never reads a stale flag when no editor is
  // found.
  if (active) *active = false;
  TMDIFrame* layer = GetActiveLayer();
  if (!layer) return nullptr;
  auto* editor = dynamic_cast<TDiskObjectWindow*>(layer->getPanelbyId(kWndDiskEditor));
  // An editor left on another device than its layer's does not count as current.
  if (!editor || editor->dev != dev_fromid(layer->devid)) return nullptr;
  if (active) *active = layer->GetActivePanel() == editor;
  return editor;
}

// Gives a byte position on the device. 0 stands both for the device's start and for "no editor on
// this device", so callers cannot tell the two apart. With recordpos the start of the current
// record is returned instead of the viewer's own position.
int64_t DORIDOda::curdevofs(device* dev, bool recordpos) const {
  TDiskObjectWindow* editor = getcureditor(nullptr);
  if (!editor || (dev && editor->dev != dev)) return 0;
  if (!recordpos) {
    TSpecViewer* v = editor->viewer();
    const int64_t p = v ? viewer_devposition(v) : editor->devpos;
    return std::max<int64_t>(p, 0);
  }
  TSpecViewer* v = editor->viewer();
  if (!v) return 0;
  // The cursor's record counts only while curvalid is set; otherwise the record stored with the
  // object is used.
  const int64_t rec = v->curvalid ? v->cur.record : v->dd.currec;
  return std::max<int64_t>(v->record_to_disk_position(0, rec), 0);
}

// Fills edobj with the device's sectors as a hex view. Both first and current are sector numbers
// counted from the device's start, and current is turned into a record of the range at the end.
// With first 2048, count 100 and current 2050, the object has 100 records and currec is 2. Callers
// that want another view type or a record offset must set them after this call, since it resets
// edobj and newviewtype.
void DORIDOda::devicesectors(device* dev, int64_t offset, int64_t first, int64_t count,
                             int64_t current) {
  _clear_drive_object(edobj);
  _alldevicesectors(edobj, dev);
  edobj.currec = current;
  newviewtype = kViewHex;
  // All three zero means the whole device, and then current is already the record number.
  if (!dev || !edobj.object || (count == 0 && offset == 0 && first == 0)) return;
  // A range of sectors (from a byte offset on): the object starts there and holds count of
  // them, never past the device's end.
  const int64_t ss = dev->sectorsize;
  const int64_t lbas = int64_t(dev->geometry.lbasize);
  objdata& o = *edobj.object;
  first = std::clamp<int64_t>(first, 0, lbas);
  offset = std::clamp<int64_t>(offset, 0, ss - 1);
  // A count of zero or less runs to the device's end, as does one that reaches past it.
  if (count <= 0 || count > lbas - first) count = lbas - first;
  const int64_t start = first * ss + offset;
  const int64_t devsize = o.size;
  o.start = std::min(start, devsize);
  // A byte offset shifts the range, so its tail can cross the device's end and is cut. On 1000
  // sectors of 512 bytes with first 990, offset 100 and count 0, start is 506980 and size is 5020
  // instead of 5120. The rounding up below still counts the short last sector, giving 10 records.
  o.size = std::min(count * ss, devsize - o.start);
  o.records = (o.size + ss - 1) / ss;
  // This may fall outside the range when current does; SetEditorObject clamps it before showing.
  edobj.currec = current - first;
}

// ---- Showing edobj ----

TFrame* DORIDOda::_SetNewEditor(TUIObjectCtrl* owner, int32_t command, uint32_t flags) {
  return SetEditorObject(owner, command, flags, nullptr);
}

// Consumes edobj: once the command hook has agreed, every exit leaves edobj empty and newviewtype
// 0. The result is the new window, or null when a window refused to close, the history had no step
// or the object was not valid. A nonzero command is wrapped in the before and after hooks here;
// callers that ran the hooks themselves pass 0.
TFrame* DORIDOda::SetEditorObject(TUIObjectCtrl* owner, int32_t command, uint32_t flags,
                                  TDiskObjectWindow* target) {
  if (command != 0 && !_OnBeforeCommand(nullptr, command)) return nullptr;
  const uint32_t mode = flags & 0xFF;
  const bool historymode = mode == kModeHistory || mode == kModeBack || mode == kModeForward;
  // Read before any window is replaced, because the active panel changes further down.
  TFrame* remembered = (flags & kFlagReactivate) ? GetActivePanel() : nullptr;
  if (!target) {
    TFrame* active = GetActivePanel();
    if (active && (active->windowid == uint32_t(kWndDiskEditor) ||
                   active->windowid == uint32_t(kWndClusterMap)))
      target = dynamic_cast<TDiskObjectWindow*>(active);
  }
  TFrame* window = nullptr;
  edithist carried;
  bool havehistory = false;
  const void* histdata = nullptr;
  int32_t histsize = 0;
  // Every exit from here on goes through this lambda, so the after hook always matches the before
  // hook. It captures window by reference and therefore returns whatever was opened up to the
  // call.
  auto done = [&]() {
    if (historymode)
      edobj = drvdata{};  // the history owns the object
    else
      _clear_drive_object(edobj);
    newviewtype = 0;
    if (command != 0) _OnAfterCommand(nullptr, command);
    return window;
  };
  // A history step needs a target window that agrees to be left. The step fills edobj and moves
  // the history into carried, from which the new window gets it.
  if (historymode) {
    _clear_drive_object(edobj);
    if (!target || !target->vValid(kReasonEditor, 0) ||
        !edithist_take(target->history, target->viewer(), carried, &edobj, false,
                       mode == kModeHistory, mode == kModeForward) ||
        !edobj.dev) {
      edobj = drvdata{};
      return done();
    }
    havehistory = true;
    const edhistentry& e = carried.entries[size_t(carried.position)];
    // Points into the entry held by carried; the saved view data is handed to SetRecOfs at the
    // end.
    histdata = e.data.empty() ? nullptr : e.data.data();
    histsize = int32_t(e.data.size());
  } else if (newviewtype != 0) {
    edobj.viewkind = uint32_t(newviewtype);
  }
  // From here on viewkind is compared with plain view types, which a leftover posted bit would
  // defeat.
  edobj.viewkind &= ~kPostedBit;
  UpdateTemplateParams(edobj);
  device* dev = edobj.dev;
  if (!dev || !valid_drv_data_info(edobj)) {
    if (havehistory) {
      // Nothing to show: the history goes back to its window.
      edithist_take(carried, nullptr, target->history, nullptr, true, false, false);
    }
    return done();
  }
  const viewt type = edobj.viewkind;
  // The cluster map is left out because its record comes from volcmap_clustrecofs, not from the
  // object's record count. For an object without records the upper bound becomes 0, so currec is
  // 0.
  if (type != kViewRunsMap) {
    const int64_t records = drvdata_records_number(edobj);
    edobj.currec = std::clamp<int64_t>(edobj.currec, 0, std::max<int64_t>(records - 1, 0));
  }
  if (drvdata_isdevicesectors(edobj) && edobj.viewflags == 0 && type != kViewTemplateType)
    edobj.viewflags = kPlainDeviceView;
  // The layer: the volume's when its manager works on this device, else the device's first.
  TVolServManager* manager = curvolman && curvolman->dev == dev ? curvolman : nullptr;
  TMDIFrame* layer = nullptr;
  if (manager && !(flags & kFlagDeviceLayer)) {
    if (TFrame* tree = afxGetPanelbyId(dev_getid(dev), manager, kPanelTree)) layer = tree->layer;
  }
  if (!layer) {
    const std::vector<TMDIFrame*> layers = devidgetMDIFrames(dev_getid(dev), nullptr, 7);
    layer = layers.empty() ? nullptr : layers.front();
  }
  // A window can only be replaced within its own layer. A target elsewhere stays open, and the new
  // editor goes to the layer chosen above.
  if (target && (!layer || target->layer != layer)) target = nullptr;
  // The editor and the cluster map share the layer's editor place: one replaces the other.
  TFrame* old = layer ? layer->getPanelbyId(kWndDiskEditor) : nullptr;
  if (!old && layer) old = layer->getPanelbyId(uint32_t(kWndClusterMap));
  if (!target && old) target = dynamic_cast<TDiskObjectWindow*>(old);
  // Both windows may refuse to close, for which nothing has been changed yet. In history mode the
  // target was already asked before the step was taken, so it is not asked twice.
  if (old && old != target && !old->vValid(kReasonEditor, 0)) return done();
  if (!historymode && target && !target->vValid(kReasonEditor, 0)) return done();
  // The history of the replaced window goes on in the new one.
  if (!historymode && target && mode != kModeNoCarry && !(flags & (kFlagDeviceLayer | kFlagNoShow)))
    havehistory = target->gethistory(carried, true, false, false);
  // Saved now because edobj is emptied below, before the position is applied to the new window.
  const int64_t record = edobj.currec;
  const uint32_t offset = edobj.recofs;
  std::unique_ptr<TSpecViewer> viewer = _NewViewer(edobj, manager);
  // The viewer writes its next navigation request into edobj, which is why edobj must outlive it
  // and be free again before the window is shown.
  viewer->navtarget = &edobj;
  edobj = drvdata{};
  TDiskObjectWindow* editor;
  if (type == kViewRunsMap)
    editor = AfxNewPanel<TRunsMap>(layer, std::move(viewer), havehistory ? &carried : nullptr,
                                   !historymode);
  else
    editor = AfxNewPanel<TDiskEditor>(layer, std::move(viewer), havehistory ? &carried : nullptr,
                                      !historymode);
  // No layer may have been found above; then the one the new panel was placed in is used.
  layer = editor->layer ? editor->layer : static_cast<TMDIFrame*>(editor->parent);
  // The new editor takes over the target's panel number, so the tab keeps its arrangement. Without
  // a target in this layer it goes to the editor slot.
  if (target && layer && layer->GetPanelNumber(target) >= 0) {
    layer->ReplacePanelEx(layer->GetPanelNumber(target), editor, true, !(flags & kFlagNoShow));
    AfxDestroyPanel(target);
  } else if (layer) {
    layer->NewPanelEx(editor, kEditorSlot, !(flags & kFlagNoShow));
  }
  window = editor;
  // With kFlagNoShow the window is created and returned, but neither activated nor moved to the
  // record offset.
  if (!(flags & kFlagNoShow)) {
    SetActiveLayerEx(layer, editor);
    // The remembered panel may be the target destroyed above. Only the addresses are compared, so
    // the destroyed window is never touched.
    if (remembered && remembered != target) remembered->Activate();
    editor->SetRecOfs(owner ? owner : this, offset, record, histdata, histsize);
    UpdateStatuses();
  }
  return done();
}

// ---- Navigation commands ----

void DORIDOda::EditorWindow() {
  // Works as a toggle: an active editor is closed, an inactive one is activated, and only without
  // one is a new window opened.
  bool active = false;
  if (TDiskObjectWindow* editor = getcureditor(&active)) {
    if (active)
      CloseFrame(editor);
    else
      editor->Activate();
    return;
  }
  device* dev = getcurdev();
  if (!dev || !_OnBeforeCommand(nullptr, cmEditor)) return;
  const int64_t pos = curdevofs(dev, false);
  newviewtype = 0;
  // The volume manager chooses the first object to show. If it leaves no view type, the device's
  // sectors are shown instead.
  if (curvolman && curvolman->dev == dev) {
    _clear_drive_object(edobj);
    curvolman->StartObject();
    if (edobj.viewkind) newviewtype = int32_t(edobj.viewkind);
  }
  if (newviewtype == 0)
    devicesectors(dev, 0, 0, 0, dev->sectorsize ? pos / dev->sectorsize : 0);
  _OnAfterCommand(nullptr, cmEditor);
  _SetNewEditor(this, 0, 0);
}

void DORIDOda::GotoSector() {
  device* dev = getcurdev();
  if (!dev || !vValid(this, dev, kReasonEditor)) return;
  const int64_t ss = std::max<int64_t>(dev->sectorsize, 1);
  const int64_t pos = curdevofs(dev, false);
  int64_t first = 0, number = int64_t(dev->geometry.lbasize), focus = pos / ss;
  uint32_t offset = uint32_t(pos % ss);
  if (!_OnBeforeCommand(nullptr, cmGotoSector)) return;
  // The dialog starts with the whole device and the cursor's place and changes first, number,
  // focus and offset. For a cursor at byte 1300 with 512-byte sectors, focus starts at 2 and
  // offset at 276.
  const bool ok = SelectSecRange(this, dev, first, number, &focus, &offset, uint32_t(pos % ss));
  _OnAfterCommand(nullptr, cmGotoSector);
  if (!ok) return;
  // An unchanged range is passed on as zeros, which devicesectors takes as the whole device.
  const bool whole = first == 0 && number == int64_t(dev->geometry.lbasize);
  devicesectors(dev, 0, whole ? 0 : first, whole ? 0 : number, focus);
  // Must follow devicesectors, which clears the object.
  edobj.recofs = offset;
  _SetNewEditor(this, 0, 0);
}

void DORIDOda::GotoVolumeSector() {
  TVolServManager* m = curvolman;
  if (!m || !m->dev || !_OnBeforeCommand(nullptr, kCmdGotoVolSector)) return;
  int64_t start = 0, length = 0;
  m->getdiskextent(start, length, false);
  const int64_t ss = std::max<int64_t>(m->dev->sectorsize, 1);
  // At least 1, so that the clamp's upper bound never drops below its lower one.
  const int64_t sectors = std::max<int64_t>(length / ss, 1);
  // A cursor outside the volume is moved to the volume's nearest end. With the volume at byte
  // 1048576 and 512-byte sectors, position 1049600 gives sector 2, while 1048000 gives -2 and so
  // 0.
  int64_t sector = std::clamp<int64_t>(floordiv(curdevofs(m->dev, false) - start, ss), 0, sectors - 1);
  FmtArgs a;
  a.I(sectors - 1);
  const bool ok = _InputBox(this, TextArg::id(kStrGotoVolSecTitle), TextArg::id(kStrGotoVolSecAsk),
                            &a, TInputType(u"%I"), 20, 8, &sector);
  if (ok) {
    _clear_drive_object(edobj);
    m->allvolumesectors();
    // The object's own record count decides the final limit, as it need not equal the length
    // divided by the sector size.
    const int64_t records = drvdata_records_number(edobj);
    edobj.currec = std::clamp<int64_t>(sector, 0, std::max<int64_t>(records - 1, 0));
    newviewtype = kViewHex;
  }
  _OnAfterCommand(nullptr, kCmdGotoVolSector);
  if (ok && edobj.dev) _SetNewEditor(this, 0, 0);
}

void DORIDOda::GotoCluster() {
  TVolServManager* m = curvolman;
  if (!m || !m->dev || !_OnBeforeCommand(nullptr, kCmdGotoCluster)) return;
  TFrame* active = GetActivePanel();
  const bool map = active && active->windowid == uint32_t(kWndClusterMap);
  int64_t pos = curdevofs(m->dev, false);
  // A position that belongs to no cluster gives a negative number; the dialog then offers cluster
  // 0.
  uint64_t cluster = uint64_t(std::max<int64_t>(m->devofs_to_cluster(pos), 0));
  if (map) {
    if (auto* w = dynamic_cast<TRunsMap*>(active); w && w->map())
      cluster = uint64_t(std::max<int64_t>(w->map()->curcluster, 0));
  }
  FmtArgs a;
  a.I(m->getmaxcluster());
  const bool ok = InputDechex(this, TextArg::id(kStrGotoClusterTitle), TextArg::id(kStrGotoClusterAsk),
                              &a, cluster);
  if (ok && map) {
    // The map gets the address of a local variable. That works because OnCommand is called
    // directly; the command must not be posted.
    int64_t value = int64_t(cluster);
    active->OnCommand(kCmdMapCluster, reinterpret_cast<intptr_t>(&value));
  } else if (ok) {
    _clear_drive_object(edobj);
    newviewtype = 0;
    m->ClusterToObject(int64_t(cluster));
    if (edobj.viewkind && !newviewtype) newviewtype = int32_t(edobj.viewkind);
  }
  _OnAfterCommand(nullptr, kCmdGotoCluster);
  // An active map has already moved itself, and without a view type there is no object to open.
  if (ok && !map && newviewtype != 0) _SetNewEditor(this, 0, 0);
}

// Links the volume when asked to, or when it is not linked yet, and then shows the cluster map if
// openwindow is set. If the active editor stands on a cluster, the map goes to it; cluster -1
// means there is none.
void DORIDOda::GotoRuns(bool update, bool openwindow, int32_t linkarg) {
  TVolServManager* m = curvolman;
  device* dev = getcurdev();
  if (!m || !dev || m->dev != dev) return;
  bool active = false;
  int64_t cluster = -1;
  if (getcureditor(&active) && active) {
    cluster = m->devofs_to_cluster(curdevofs(dev, false));
    if (cluster < 0) cluster = -1;
  }
  // The map is drawn from the linked volume, so an unlinked one is linked even if the caller did
  // not ask.
  if (!m->volumelinked()) update = true;
  if (update) {
    if (!dev_nocacheoperation_request(this, dev, true)) return;
    traceparams(kTraceLinkVolume | 1, uint32_t(linkarg));
    m->LinkVolume(this, linkarg);
    traceparams(kTraceLinkVolume, uint32_t(linkarg));
    // Announced only after a successful link, so that other panels of this device can react to the
    // new map.
    if (m->volumelinked()) AfxOnBroadcastCommand(dev_getid(dev), m, kCmdMapBuilt, 0);
    if (!m->volumelinked()) return;
  }
  if (!openwindow) return;
  TMDIFrame* layer = nullptr;
  if (TFrame* tree = afxGetPanelbyId(dev_getid(dev), m, kPanelTree)) layer = tree->layer;
  if (!layer) layer = GetActiveLayer();
  if (TFrame* w = layer ? layer->getPanelbyId(uint32_t(kWndClusterMap)) : nullptr) {
    // The same command closes the map when it is already in front and there is nothing to update
    // or to go to.
    if (GetActivePanel() == w && !update && cluster < 0) {
      CloseFrame(w);
      return;
    }
    w->Activate();
    if (cluster >= 0) w->OnCommand(kCmdMapCluster, reinterpret_cast<intptr_t>(&cluster));
    return;
  }
  _clear_drive_object(edobj);
  m->allvolumesectors();
  if (!edobj.dev) return;
  newviewtype = kViewRunsMap;
  uint32_t mode = kModeNew;
  edobj.currec = 0;
  edobj.recofs = 0;
  if (cluster >= 0) {
    int64_t record;
    uint32_t offset;
    // The record and offset of a cluster depend on whether the map is shown compact, so they are
    // computed with the current setting.
    volcmap_clustrecofs(m, cmapcompact != 0, cluster, record, offset);
    edobj.currec = record;
    edobj.recofs = offset;
    mode = kModeVolume;
  }
  _SetNewEditor(this, 0, mode);
}

void DORIDOda::OnEditorSearchCommand(int32_t command, intptr_t param) {
  TDiskObjectWindow* editor = getcureditor(nullptr);
  if (!editor) {
    // "Search next" needs a search in an editor; the others open one first.
    if (command == kCmdSearchLast) return;
    GotoSector();
    // Looked up again because the sector dialog may have been cancelled, in which case there is
    // still no editor to search in.
    editor = getcureditor(nullptr);
    if (!editor) return;
  }
  editor->Activate();
  editor->OnCommand(command, param);
}

void DORIDOda::SetEditorSectors(int32_t command, const part_editorpos* r) {
  if (!r || r->viewtype == 0 || !dev_isopen(r->dev)) return;
  // Copied first, because r may be rangerec itself. Its view type is then zeroed, so a second
  // command posted for the same record stops at the check above.
  const part_editorpos rec = *r;
  if (r == &rangerec) rangerec.viewtype = 0;
  device* dev = rec.dev;
  const int64_t ss = std::max<int64_t>(dev->sectorsize, 1);
  devicesectors(dev, rec.secofs, rec.rangestart, rec.rangelen, rec.sector);
  newviewtype = rec.viewtype;
  // The byte position inside the range: whole sectors move the record, the rest is the offset.
  edobj.currec += floordiv(rec.addofs, ss);
  edobj.recofs = uint32_t(floormod(rec.addofs, ss));
  _SetNewEditor(this, command == cmEditorSectors ? 0 : command, rec.flag ? kModeNoCarry : kModeNew);
}

void DORIDOda::roll_recntmodactions(bool undo) {
  device* dev = getcurdev();
  if (!dev) return;
  // Temporary buffers are flushed before the changes are rolled; undo false means redo.
  FlushTempBuffers(this, dev);
  devmod_rollrecntactions(dev, undo);
}

// Moves the device's windows off the manager's volume. Cluster maps are closed, and editors that
// use the volume are switched to plain device sectors at the same byte position.
void DORIDOda::ReleaseVolumeEditors(TVolServManager* m) {
  device* dev = m ? m->dev : nullptr;
  if (!dev) return;
  // The device's own default volume does not count as foreign, so objects that refer to it may
  // stay.
  const tvolume* plain = dev->defvolume.get();
  auto foreign = [&](const drvdata& d) { return d.volume && d.volume != plain; };
  for (TMDIFrame* layer : devidgetMDIFrames(dev_getid(dev), nullptr, 7)) {
    // A cluster map shows nothing without its volume: it closes.
    if (auto* map = dynamic_cast<TDiskObjectWindow*>(layer->getPanelbyId(uint32_t(kWndClusterMap)));
        map && (map->volman == m || (map->viewer() && map->viewer()->volman == m)))
      CloseFrame(map);
    auto* w = dynamic_cast<TDiskObjectWindow*>(layer->getPanelbyId(kWndDiskEditor));
    if (!w) continue;
    TSpecViewer* v = w->viewer();
    bool uses = w->volman == m || (v && (v->volman == m || foreign(v->dd)));
    // History entries count too: stepping back to one would bring an object of the volume into the
    // editor again.
    for (const edhistentry& e : w->history.entries) uses = uses || foreign(e.dd);
    if (!uses) continue;
    // Read before the object is replaced, since the old viewer supplies it. Position 1000 with
    // 512-byte sectors becomes record 1 and offset 488.
    const int64_t pos = std::max<int64_t>(viewer_devposition(v), 0);
    drvdata d;
    _alldevicesectors(d, dev);
    d.viewkind = defviewtype;
    d.currec = dev->sectorsize ? pos / dev->sectorsize : 0;
    std::unique_ptr<TSpecViewer> nv = _NewViewer(d, nullptr);
    nv->navtarget = &edobj;
    w->ReplaceObject(std::move(nv));
    w->SetRecOfs(this, uint32_t(dev->sectorsize ? pos % dev->sectorsize : 0), d.currec, nullptr, 0);
  }
}

// Returns true for each command listed here, even if a hook refused it or nothing could be opened;
// false leaves the command to the caller.
bool DORIDOda::OnEditorCommand(TQueueEvent& event) {
  const int32_t id = event.id;
  switch (id) {
    case cmEditor:
      EditorWindow();
      return true;
    case cmGotoSector:
      GotoSector();
      return true;
    case kCmdGotoVolSector:
      GotoVolumeSector();
      return true;
    case kCmdGotoCluster:
      GotoCluster();
      return true;
    case kCmdSearchFirst:
    case kCmdSearchFirst + 1:
    case kCmdSearchFirst + 2:
    case kCmdSearchLast:
      OnEditorSearchCommand(id, event.info);
      return true;
    case kCmdUpdateMap:
      if (_OnBeforeCommand(getcurdev(), id)) {
        GotoRuns(true, true, 0);
        _OnAfterCommand(getcurdev(), id);
      }
      return true;
    case kCmdMapWindow:
    case kCmdMapWindow2:
      if (_OnBeforeCommand(getcurdev(), id)) {
        GotoRuns(false, true, 0);
        _OnAfterCommand(getcurdev(), id);
      }
      return true;
    case kCmdPartTable: {
      device* dev = getcurdev();
      if (!dev || !_OnBeforeCommand(dev, id)) return true;
      devicesectors(dev, 0, 0, 0, 0);
      const disk_info* info = dev_diskinfo(dev);
      newviewtype = info ? int32_t(devpart_viewtype(info)) : 0;
      // Without a known partition style the size decides: MBR entries hold 32-bit sector numbers,
      // so a device of 2^32 sectors or more is shown as GPT.
      if (newviewtype == 0) newviewtype = dev->geometry.lbasize >= (1ull << 32) ? kViewGpt : kViewMbr;
      _OnAfterCommand(dev, id);
      _SetNewEditor(this, 0, 0);
      return true;
    }
    case kCmdBootSector: {
      device* dev = getcurdev();
      if (!dev || !_OnBeforeCommand(dev, id)) return true;
      // With a volume open the manager supplies its boot object. Otherwise sector 0 of the device
      // is shown, with a view type from the disk info or, without that, from the sector itself.
      if (curvolman && curvolman->dev == dev) {
        _clear_drive_object(edobj);
        newviewtype = 0;
        curvolman->BootObject();
        if (edobj.viewkind && !newviewtype) newviewtype = int32_t(edobj.viewkind);
      } else {
        const disk_info* info = dev_diskinfo(dev);
        devicesectors(dev, 0, 0, 0, 0);
        newviewtype = info ? int32_t(devpart_viewtype(info)) : int32_t(_get_bootsector_viewtype(dev, 0));
        if (newviewtype == 0) newviewtype = kViewHex;
      }
      _OnAfterCommand(dev, id);
      if (newviewtype != 0 && edobj.dev) _SetNewEditor(this, 0, 0);
      return true;
    }
    case 5139:
    case 5140:
    case 5141:
    case 5142:
    case 5144: {
      TVolServManager* m = curvolman;
      if (!m || !_OnBeforeCommand(m->dev, id)) return true;
      _clear_drive_object(edobj);
      newviewtype = 0;
      // The parameter is valid only during NewObject, which takes no argument for it, and is reset
      // straight after.
      m->newobjectparam = event.info;
      m->NewObject(id);
      m->newobjectparam = 0;
      if (edobj.viewkind && !newviewtype) newviewtype = int32_t(edobj.viewkind);
      _OnAfterCommand(m->dev, id);
      if (newviewtype != 0 && edobj.dev) _SetNewEditor(this, 0, kModeVolume);
      return true;
    }
    case cmPrevObject:
      // The command goes along as an argument, so SetEditorObject runs the hooks for it.
      SetEditorObject(this, id, kModeBack, nullptr);
      return true;
    case cmNextObject:
      SetEditorObject(this, id, kModeForward, nullptr);
      return true;
    case kCmdOpenObjectOnFile:
      // The sender has already filled edobj, so it is not cleared here. A view type set in
      // newviewtype takes precedence over the object's own.
      if (edobj.viewkind && !newviewtype) newviewtype = int32_t(edobj.viewkind);
      _SetNewEditor(this, kCmdOpenObjectOnFile, kModeNoCarry);
      return true;
    case kCmdNavigateObject:
      // Posted by a viewer with the record it filled (edobj); a stale request finds the bit gone.
      if (event.info == intptr_t(&edobj) && (edobj.viewkind & kPostedBit)) {
        edobj.viewkind &= ~kPostedBit;
        newviewtype = int32_t(edobj.viewkind);
        _SetNewEditor(this, kCmdNavigateObject, kModeVolume);
      }
      return true;
    case cmHistoryEscape:
      SetEditorObject(this, id, kModeHistory, nullptr);
      return true;
    case cmEditorRange:
    case cmEditorSectors:
      // Only the address of rangerec is accepted, since the record is read after the sender has
      // returned.
      if (event.info == intptr_t(&rangerec)) SetEditorSectors(id, &rangerec);
      return true;
    case cmEditorSectors2:
      SetEditorSectors(cmEditorSectors, reinterpret_cast<const part_editorpos*>(event.info));
      return true;
    case kCmdOpenSectors:
      if (const auto* r = reinterpret_cast<const part_editorpos*>(event.info)) {
        // The sender's record may be gone when the posted command runs, hence the copy. A second
        // request before that overwrites the first: the first posted command opens the newer
        // range, and the second finds the view type zeroed.
        rangerec = *r;
        AfxPostCommandEx(cmEditorRange, intptr_t(&rangerec));
      }
      return true;
    case kCmdOpenBootVolume: {
      // The boot viewer's record (edobj): its object, position and view type.
      if (event.info != intptr_t(&edobj)) return true;
      device* dev = edobj.dev;
      const uint32_t type = edobj.viewkind & ~kPostedBit;
      // Device, type and position must be read before edobj is cleared below. A record without a
      // place on the disk gives -1, and then no volume is opened.
      const int64_t p = _drvdata_record_position(edobj, 0, edobj.currec);
      const int64_t pos = p >= 0 ? drvdata_record_disk_position(edobj, p) : -1;
      _clear_drive_object(edobj);
      edobj = drvdata{};
      // The device must still be the current one, as the user may have changed tabs since the
      // request.
      if (dev && dev == getcurdev() && pos >= 0) boottemplinitvolume(dev, type, pos);
      return true;
    }
    case kCmdOpenVolume: {
      device* dev = getcurdev();
      TDiskObjectWindow* editor = getcureditor(nullptr);
      TSpecViewer* v = editor ? editor->viewer() : nullptr;
      // The editor must show the current device, and event.info must be a byte position on it, not
      // negative.
      if (dev && v && v->dd.dev == dev && event.info >= 0)
        boottemplinitvolume(dev, v->dd.viewflags, int64_t(event.info));
      return true;
    }
    case kCmdUndoChanges:
    case kCmdRedoChanges:
      roll_recntmodactions(id == kCmdUndoChanges);
      return true;
    default:
      return false;
  }
}

}  // namespace vorn
