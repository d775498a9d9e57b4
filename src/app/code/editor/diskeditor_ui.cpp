// The disk editor: title, bottom line, the position after creation and the change of view type.
#include "editor/diskeditor_ui.h"

#include <algorithm>
#include <cstring>

#include "devices/device.h"
#include "devices/devmod.h"
#include "editor/codetables.h"
#include "editor/codetables_ui.h"
#include "editor/editcfg.h"
#include "editor/edtemplates.h"
#include "editor/edtemplates_ui.h"
#include "editor/gotoofs_ui.h"
#include "editor/templview.h"
#include "editor/recviewctrl_ui.h"
#include "foundation/driverex.h"
#include "sectortools/sectorkind_ui.h"
#include "sectortools/strsearch_ui.h"
#include "foundation/sysfunc.h"
#include "foundation/windos32.h"
#include "uwforms/cmenus.h"
#include "uwforms/tviews_ctrls.h"
#include "uwforms/twindows_calls.h"
#include "volumes/tvolmanager.h"

namespace vorn {
namespace {

// Runs an editor window around a viewer that can be replaced. OnCommand offers a command to the
// viewer, then handles moves, searches, view changes and undo here or hands the rest to the base
// class. The title and the three bottom texts are derived from the viewer, so they must be rebuilt
// after the object, the device or the cursor changes. devpos holds the cursor's device position as
// last computed by OnPosChanged or undoredo, and the choice of a boot-sector view reads it.
constexpr int32_t kTitleCapacity = 511;
constexpr int32_t kCmdGotoOffset = 5190;
constexpr int32_t kCmdLanguage = 19, kCmdFlushTemp = 4101, kCmdRepaintAll = 16386;
constexpr int32_t kCmdEncoding = 5753, kCmdEncodingChosen = 5754, kCmdTemplates = 5755,
                  kCmdDeviceListChanged = 16400;
constexpr int32_t kCmdSearchString = 4768, kCmdSearchAgain = 4769, kCmdSearchSpecial = 4770,
                  kCmdSearchNext = 4771;

}  // namespace

TDiskEditor::TDiskEditor(TMDIFrame* layer, std::unique_ptr<TSpecViewer> v, edithist* h,
                         bool pushcurrent)
    : TDiskObjectWindow(layer, TextArg(), std::move(v), h, pushcurrent, uint32_t(kWndDiskEditor)) {
  // Composed without asking BuffersModified; OnCreate calls OnObjectChanged, which composes it
  // again with that state.
  title = viewer_gettitle(viewer(), false, false, kTitleCapacity);
}

int32_t TDiskEditor::OnCreate(int32_t param) {
  const int32_t r = TDiskObjectWindow::OnCreate(param);
  // A base class failure is passed on before the title or bottom line is touched.
  if (r == -1) return r;
  RedrawBottom();
  OnObjectChanged();
  AfxNotifyUpdate();
  return 0;
}

int32_t TDiskEditor::OnCommand(int32_t id, intptr_t info) {
  TSpecViewer* v = viewer();
  // The viewer has every command first.
  if (v && v->OnCommand(id, info)) return 1;
  switch (id) {
    case kCmdLanguage:
    case kCmdObjectChanged:
      OnObjectChanged();
      RedrawBottom();
      return 1;
    case kCmdFlushTemp:
      if (v) v->FlushTempBuffers(this);
      return 1;
    case 5184:
    case 5185:
    case 5189:
      // Without a viewer or a volume manager the command is reported as unhandled.
      if (!v || !volman) return 0;
      v->GotoVolumeObject(id, 0, reinterpret_cast<intptr_t>(&v->dd));
      return 1;
    case kCmdGotoOffset:
      GotoOffset();
      return 1;
    case kCmdSearchString:
      SearchStringDialog(this, v);
      return 1;
    case kCmdSearchAgain:
      // A mask of 0 means there is no search to repeat, so the string dialog opens instead.
      if (editorsearchmask == 0)
        SearchStringDialog(this, v);
      else
        dosearchnext(this, v);
      return 1;
    case kCmdSearchSpecial:
      dosearchspecsec(this, v);
      return 1;
    case kCmdSearchNext:
      // Without a search yet, the special-sector search is asked for.
      if (editorsearchmask != 0)
        dosearchnext(this, v);
      else
        dosearchspecsec(this, v);
      return 1;
    case 5744: case 5745: case 5746: case 5747: case 5748: case 5749: case 5750: case 5751:
      if (v) {
        // The flush has to come first: _ChangeViewTEx destroys the old viewer and does not flush
        // it itself.
        v->FlushTempBuffers(this);
        // devpos matters for 5747, which looks at the sector under the cursor; a result of 0 means
        // no view type and leaves the viewer in place.
        const viewt t = editor_modeviewt(id, viewer_viewt(v), dev, devpos);
        if (t) _ChangeViewT(this, t);
      }
      return 1;
    case kCmdUndo:
    case kCmdRedo:
      undoredo(this, id == kCmdUndo);
      return 1;
    case kCmdEncoding:
      if (v) Views_SelectCodeTable(this, ctrl_.get());
      return 1;
    case kCmdEncodingChosen:
      // info is the chosen item's id; a rejected id changes no setting, so the viewer is not told.
      if (Views_OnCodeTableSelected(int32_t(info))) OnTranslateTableChanged();
      return 1;
    case kCmdTemplates: {
      auto* t = dynamic_cast<TTemplateViewer*>(v);
      // -1 stands for no current template when another kind of viewer is shown.
      if (v) TemplatesSelect(this, ctrl_.get(), t ? t->templatenum() : -1);
      return 1;
    }
    case kCmdTemplateChosen: {
      if (!v) return 1;
      int32_t command = 0;
      // A result of 0 or more is a template number; below that, command tells which other entry
      // was chosen.
      const int32_t n = TemplatesOnSelected(int32_t(info), command);
      if (n >= 0) {
        // The template is laid over the record from the cursor on.
        _ChangeViewTEx(this, kViewTemplateType, 0, n, v->dd.recofs, nullptr);
      } else if (command == kCmdHelpTopic) {
        AfxSendCommand(kCmdHelpTopic, kCmdTemplates);
      } else if (command == kCmdTemplates) {
        OnCommand(kCmdTemplates, 0);
      }
      return 1;
    }
    case kCmdDeviceListChanged:
      // Here info is a device class, and only a non-RAID device of that class gets its title
      // rebuilt.
      if (dev && !dev_israid(dev) && dev->params.init.devclass == int32_t(info)) OnObjectChanged();
      return 0;  // other windows of the device hear it too
    case kCmdRedrawBottom16384:
      RedrawBottom();
      OnPosChanged();
      return 1;
    case kCmdRepaintAll:
      OnObjectChanged();
      if (ctrl_) ctrl_->paintall();
      return 1;
    case kCmdPositionChanged:
      OnPosChanged();
      RedrawBottom();
      return 1;
    case kCmdDevModified:
    case kCmdDevBufferFree:
    case kCmdDevReleased:
      OnDeviceCtxChanged(id);
      return 0;  // other panels of the device hear it too
    default:
      return TDiskObjectWindow::OnCommand(id, info);
  }
}

void TDiskEditor::undoredo(TUIObjectCtrl* dlgparent, bool undo) {
  TSpecViewer* v = viewer();
  if (!v) return;
  // An edited item not yet flushed is enough for OnInitMenu to enable Undo, so the flush must
  // precede the dev_undoenabledbyowner check below.
  v->FlushTempBuffers(dlgparent);
  const int32_t owner = v->dd.editowner;
  if (!dev || !v->editmode || !owner) return;
  if (undo ? !dev_undoenabledbyowner(dev, owner) : !dev_redoenabledbyowner(dev, owner)) return;
  const int64_t p = dev_prevmodactionpos(dev, undo);
  // Evaluated anew at each call, because the focus move below can change the item being edited.
  auto itemsize = [&]() {
    return v->curvalid && v->edit.active && v->edit.item.size > 0 ? v->edit.item.size : 0;
  };
  devpos = viewer_devposition(v);
  // With the cursor at 1000 on a 4-byte item, a change at 1002 is already under the cursor and is
  // rolled at once; one at 1004 needs a move first.
  if (editor_undomoves(p, devpos, itemsize())) {
    // -1 means the change has no position in this object; it is then rolled without moving the
    // cursor.
    const int64_t target = drvdata_disk_to_object_pos(v->dd, p);
    if (target != -1) {
      int64_t record = 0;
      uint32_t offset = 0;
      drvdata_position2record(v->dd, record, offset, target);
      const int64_t before = devpos;
      v->_vSetFocus(dlgparent, kLineOffset, 0, kTrackMargin,
                    int32_t(std::min<uint32_t>(offset, INT32_MAX)), record);
      devpos = viewer_devposition(v);
      // The change is in view now: the next Undo rolls it.
      if (devpos != before && !editor_undomoves(p, devpos, itemsize())) return;
    }
  }
  // Only a successful roll posts the notice; OnCommand answers it by informing the viewer and
  // rebuilding the title.
  if (dev_rollmodaction(dev, owner, undo)) AfxPostCommandEx(kCmdDevModified, 0);
}

void TDiskEditor::OnInitMenu(TMenuControl* menu) {
  // The base class goes first, so the states set below override its own.
  TDiskObjectWindow::OnInitMenu(menu);
  if (!menu) return;
  TSpecViewer* v = viewer();
  EnableMenuItems(menu, 5744, 5751, true);
  EnableMenuItems(menu, kCmdGotoOffset, kCmdGotoOffset, true);
  EnableMenuItems(menu, kCmdSelectBlock, kCmdSelectBlock, true);
  EnableMenuItems(menu, kCmdReread, kCmdReread, true);
  // hidechanges alone keeps the item enabled, so the mode can be switched off even where the
  // viewer would not allow switching it on. The edit mode item follows the same pattern.
  EnableMenuItems(menu, kCmdHideChanges, kCmdHideChanges,
                  hidechanges || (v && v->commandvalid(kCmdHideChanges)));
  CheckMenuItem(menu, kCmdHideChanges, hidechanges != 0);
  const bool editing = v && v->editmode;
  EnableMenuItems(menu, kCmdEditMode, kCmdEditMode, editing || (v && v->commandvalid(kCmdEditMode)));
  CheckMenuItem(menu, kCmdEditMode, editing);
  CheckMenuItem(menu, kCmdSelectBlock, v && v->selectmode);
  // Without a viewer these items keep the state the base class gave them.
  if (v) {
    const bool selection = !v->selectionempty();
    EnableMenuItems(menu, kCmdFillZero, kCmdFillZero, editing && selection);
    EnableMenuItems(menu, kCmdPasteFile, kCmdPasteFile, editing);
    EnableMenuItems(menu, kCmdPaste, kCmdPaste, editing);
    // An active edit item can be copied without a selection.
    EnableMenuItems(menu, kCmdCopy, kCmdCopy, selection || v->edit.active);
    const bool raw = _drvdata_rawswitches(v->dd) != 0;
    EnableMenuItems(menu, kCmdRawSwitch, kCmdRawSwitch, raw);
    CheckMenuItem(menu, kCmdRawSwitch, raw && _drvdata_israw(v->dd));
    const int32_t owner = v->dd.editowner;
    // Undo also counts a modified item that is not flushed yet; Redo depends on the device's
    // record alone.
    EnableMenuItems(menu, kCmdUndo, kCmdUndo,
                    editing && ((v->edit.active && v->edit.modified) ||
                                (dev && owner && dev_undoenabledbyowner(dev, owner))));
    EnableMenuItems(menu, kCmdRedo, kCmdRedo, editing && dev && owner && dev_redoenabledbyowner(dev, owner));
  }
  // View types without a menu command give 0, which lies outside the checked range 5744 to 5755.
  const int32_t mode = editor_modecommand(viewer_viewt(v));
  CheckMenuItemInGroups(menu, 5744, 5755, uint32_t(mode));
}

void TDiskEditor::OnDeviceCtxChanged(int32_t command) {
  // The viewer reacts before the title is rebuilt, since the title is read from the viewer's
  // record.
  if (TSpecViewer* v = viewer()) v->OnDeviceCtxChanged(command);
  OnObjectChanged();
}

void TDiskEditor::OnTranslateTableChanged() {
  if (TSpecViewer* v = viewer()) v->OnTranslateTableChanged();
}

void TDiskEditor::OnObjectChanged() {
  title = viewer_gettitle(viewer(), BuffersModified(), false, kTitleCapacity);
  UpdateCaption();
}

int32_t TDiskEditor::GetMDISZTitle(char16_t* buffer, bool shortform, int32_t max) {
  if (!buffer || max <= 0) return 0;
  // Cleared first, so an empty title leaves a terminated empty string behind.
  buffer[0] = 0;
  const std::u16string t = viewer_gettitle(viewer(), BuffersModified(), shortform, kTitleCapacity);
  if (t.empty()) return 0;
  // The title is composed at full length and shortened only if it exceeds max, so fitnameW sees
  // all of it.
  if (int32_t(t.size()) <= max) return CStrLCopy(buffer, t.c_str(), max);
  return fitnameW(t.c_str(), int(t.size()), buffer, false, max);
}

void TDiskEditor::GetSZTitle(char16_t* buffer, int32_t max) { GetMDISZTitle(buffer, false, max); }

bool TDiskEditor::vValid(int32_t operation, intptr_t) {
  TSpecViewer* v = viewer();
  // With no viewer there is nothing to object, and the operation is valid.
  return !v || v->_vvalid(this, operation);
}

drvdata* TDiskEditor::getobject(const void** histdata, int32_t* histsize) {
  drvdata* d = TDiskObjectWindow::getobject(histdata, histsize);
  // The viewer's data replaces what the base class reported, even when it is null. Either output
  // pointer may be null.
  if (TSpecViewer* v = viewer()) {
    int32_t size = 0;
    const void* data = v->gethistdata(size);
    if (histdata) *histdata = data;
    if (histsize) *histsize = size;
  }
  return d;
}

void TDiskEditor::SetRecOfs(TUIObjectCtrl* dlgparent, uint32_t offset, int64_t record,
                            const void* histdata, int32_t histsize) {
  TDiskObjectWindow::SetRecOfs(dlgparent, offset, record, histdata, histsize);
  TSpecViewer* v = viewer();
  if (!v || v->editmode) return;
  // Edit mode is entered when the window's own flag asks for it or the device reports new
  // modifications under this view's owner number.
  if (editmode || (v->dd.dev && v->dd.editowner && dev_newmodifiedbyowner(v->dd.dev, v->dd.editowner)))
    v->_SetEditMode(dlgparent ? dlgparent : this, true);
}

bool TDiskEditor::_ChangeViewTEx(TUIObjectCtrl* dlgparent, viewt type, uint32_t templtype,
                                 int32_t templnum, uint32_t templofs, const uint8_t* templvars) {
  TSpecViewer* old = viewer();
  if (!old) return false;
  uint8_t vars[32];
  // templvars must point to at least 32 readable bytes.
  if (templvars) std::memcpy(vars, templvars, sizeof vars);
  // The new viewer is made from a copy of the old one's record; the object stays the history's.
  drvdata desc = old->dd;
  desc.viewkind = type;
  desc.viewflags = templtype;
  desc.templatenum = templnum;
  desc.viewextra = templofs;
  // Runs before the variables are filled in, because it can change the view type and template
  // number that devobject_gettemplatevars gets in desc.
  UpdateTemplateParams(desc);
  if (templvars) {
    std::memcpy(desc.viewvars, vars, sizeof vars);
  } else {
    std::memset(desc.viewvars, 0, sizeof desc.viewvars);
    if (volman) volman->devobject_gettemplatevars(desc);
  }
  // Record and position are read while the old viewer still exists. The cursor's record counts if
  // valid, otherwise the one stored in dd.
  const int64_t oldrecord = old->curvalid ? old->cur.record : old->dd.currec;
  const int64_t position = _drvdata_record_position(old->dd, old->dd.recofs, oldrecord);
  const bool wasediting = old->editmode;
  std::unique_ptr<TSpecViewer> nv = _NewViewer(desc, volman);
  // The old viewer is still installed here, so a failure leaves the window as it was.
  if (!nv) return false;
  nv->navtarget = source;
  std::unique_ptr<TSpecViewer> gone = setviewer(std::move(nv));
  // The old viewer is destroyed here; old must not be used from this point on, which is why
  // wasediting was saved above.
  gone.reset();
  Activate();
  RedrawBottom();
  TSpecViewer* v = viewer();
  // Without a known position the new viewer stays where its own record puts it.
  if (position != -1) {
    int64_t record = 0;
    uint32_t offset = 0;
    viewer_keepposition(*v, position, oldrecord, record, offset);
    SetRecOfs(dlgparent, offset, record, nullptr, 0);
  }
  // SetRecOfs may already have entered edit mode, and it is skipped when the position is unknown,
  // so the earlier state is restored here.
  if (wasediting && !v->editmode) v->_SetEditMode(dlgparent ? dlgparent : this, true);
  OnObjectChanged();
  return true;
}

void TDiskEditor::GotoOffset() {
  TSpecViewer* v = viewer();
  if (!v) return;
  int64_t record = v->curvalid ? v->cur.record : v->dd.currec;
  uint32_t offset = v->dd.recofs;
  const uint32_t recsize = v->calc_record_size(record, kReadNoWait);
  // record and offset go in as the cursor's place and come back as the answer; if the dialog
  // returns false the cursor stays. The offset is capped because _vSetFocus takes it as a signed
  // 32-bit number.
  if (_SelectOffset(this, v->dd, recsize, record, offset))
    v->_vSetFocus(this, kLineOffset, 0, kTrackCentre | kTrackSavePos,
                  int32_t(std::min<uint32_t>(offset, INT32_MAX)), record);
}

void TDiskEditor::setpart(int32_t part, const std::u16string& text) {
  // The text is kept even when there is no status control yet; part must be 0 to 2.
  bottom[part] = text;
  if (status_) status_->SetUIPartText(part, text.c_str());
}

void TDiskEditor::RedrawBottom() {
  // Zero-filled, so part 0 becomes empty when there is no viewer.
  char16_t buf[512] = {};
  if (TSpecViewer* v = viewer()) v->gettitle(buf, 511);
  setpart(0, buf);
}

void TDiskEditor::OnPosChanged() {
  TSpecViewer* v = viewer();
  devpos = viewer_devposition(v);
  // The 512 only gives the division a sector size when there is no device.
  setpart(1, editor_lbatext(devpos, dev ? dev->sectorsize : 512));
  // A position unknown to the viewer (-1) is shown as 0, while a missing viewer leaves the part
  // empty.
  setpart(2, v ? editor_objtext(std::max<int64_t>(viewer_objposition(v), 0)) : std::u16string());
}

}  // namespace vorn
