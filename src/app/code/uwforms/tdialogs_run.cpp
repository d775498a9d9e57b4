// Running a dialog modally: creating and showing it over a disabled owner, its own loop over
// the program's event queue, the close protocol (validation, the veto of command 26, the
// record written back) and the dialog's event handling. The toolkit steps are in the host glue.
#include <stdexcept>

#include "uwforms/tdialogs.h"
#include "uwforms/tdialogs_hints.h"
#include "uwforms/tdialogs_tabs.h"
#include "uwforms/tviews_ctrls.h"

namespace vorn {

namespace {

TQueueEvent DialogCommand(TDialog* d, int32_t id, intptr_t info) {
  TQueueEvent ev;
  ev.kind = evCommand;
  ev.target = d;
  ev.id = id;
  ev.info = info;
  return ev;
}

bool Consumed(const TQueueEvent& ev) { return ev.kind == evNothing; }

TUIObjectCtrl* AsWindow(TUIEventTarget* t) { return dynamic_cast<TUIObjectCtrl*>(t); }

}  // namespace

// ---- State ----

void TDialog::SetModalStateFlag(bool flag) {
  modalstate = flag;
  if (!embedded) closing = !flag;
}

void TDialog::Enable(bool e) {
  if (!e && hintset && hintset->active) hints_suspend(hintset);
  TWindow::Enable(e);
  for (int32_t i = 0; i < viewcount; ++i) views[size_t(i)]->OnEnableParentCtrl(e);
}

void TDialog::OnDestroying() {
  // The hint balloon lives on the form: a set still bound goes before the form does.
  if (hintset) SetPopupHints(nullptr);
  for (int32_t i = 0; i < viewcount; ++i) views[size_t(i)]->OnDestroyingParentCtrl();
  TWindow::OnDestroying();
}

void TDialog::OnDestroyed() {
  TWindow::OnDestroyed();
  OnDestroyModal();
}

void TDialog::OnDestroyModal() {
  for (int32_t i = 0; i < viewcount; ++i) views[size_t(i)]->OnDestroyParentCtrl();
}

void TDialog::OnActivate(bool active) {
  if (!active && hintset && hintset->active) hints_suspend(hintset);
}

void TDialog::OnEnterTarget(TUIObjectCtrl* view) {
  if (applyingfocus || !hintset) return;
  // Shown and not collapsed: the hints follow the focus.
  if (hintset->active && !hintset->collapsed) {
    HostObj c = HintFocusedControl();
    if (!c && view) c = view->GetUIControl(0);
    hints_onactivatewnd(this, hintset, c);
  }
}

void TDialog::OnIdle() {
  if (hintset && hintset->active) hints_onidle(hintset);
  idlepending = false;
}

// ---- Events ----

void TDialog::HandleEvent(TQueueEvent& event) {
  // 1. Quit: passed outwards, and the dialog ends.
  if (event.kind == evQuit) {
    AfxPostQuitMessage(event.id);
    EndModal(event.id);
    if (!modalstate) ClearEvent(event);
    return;
  }
  // 2. The window's close command closes like Cancel.
  if (event.kind == evCommand && event.id == cmClose) event.id = cmCancel;
  // 3. The custom handler.
  if (eventhandler) {
    eventhandler(this, event);
    if (Consumed(event)) return;
  }
  // 4. The children, last inserted first.
  for (int32_t i = viewcount - 1; i >= 0; --i) {
    views[size_t(i)]->OnParentEvent(event);
    if (Consumed(event)) return;
  }
  // 5. Page selection and Ctrl+Tab go to the children that know pages.
  if (event.kind == evCommand && (event.id == cmSelectPage || event.id == cmNextPage)) {
    for (int32_t i = 0; i < viewcount; ++i) {
      if (int32_t r = views[size_t(i)]->OnCommand(event.id, event.info)) {
        ClearEvent(event);
        event.info = r;
        return;
      }
    }
  }
  // 6. The hints.
  if (hintset && event.kind == evCommand) {
    if (event.id == cmPageSelected && hintset->active) hints_ontabpageselected(hintset);
    if (hints_oncommand(hintset, event.id)) {
      ClearEvent(event);
      return;
    }
  }
  // 7. The window's own handling.
  TWindow::HandleEvent(event);
  if (Consumed(event)) return;
  // Return that no control took: the focused push button, else the default one, as in every
  // dialog window.
  if (event.kind == evKeyDown && event.keycode == 0x1C00) {
    if (TButtonCtrl* b = ReturnButton()) {
      if (b->ViewEnabled()) b->UIOnClick(false);
      ClearEvent(event);
      return;
    }
  }
  // 8. Escape: collapses shown hints first, else cancels.
  if (event.kind == evKeyDown && event.keycode == 0x0100) {
    // Shown hints collapse to the marker first.
    if (hintset && hintset->active && !hintset->collapsed && hintset->current >= 0)
      hints_activateex(hintset, -2, 0, true, false);
    else if (Valid(cmCancel))
      EndModal(cmCancel);
    ClearEvent(event);
    return;
  }
  if (event.kind != evCommand) return;
  // 9. The framework's commands.
  const int32_t id = event.id;
  if (id >= 1 && id <= 7) {
    if (Valid(id)) EndModal(id);
    ClearEvent(event);
  } else if (id == cmDialogHelp) {
    if (ownerdisabled || helpcontext) {
      AfxSendCommand(cmHelp, helpcontext);
      ClearEvent(event);
    }
  } else if (id >= 80 && id <= 89) {
    TCluster* g = OptionDialog()->maingroup;
    if (g && g->count > id - 80) {
      g->ClickIndex(id - 80);
      ClearEvent(event);
    }
  } else if (id == cmCloseRequest) {
    if (modalstate && Valid(cmCancel)) EndModal(cmCancel);
    ClearEvent(event);
  }
}

TButtonCtrl* TDialog::ReturnButton() {
  const HostObj focused = FocusedControl();
  TButtonCtrl* fallback = nullptr;
  for (int32_t i = 0; i < viewcount; ++i) {
    auto* b = dynamic_cast<TButtonCtrl*>(views[size_t(i)].get());
    if (!b || !b->visible) continue;
    if (focused && b->mainbutton == focused) return b;
    if ((b->flags & TButtonCtrl::kDefault) && !fallback) fallback = b;
  }
  return fallback;
}

// ---- Ending ----

void TDialog::EndModal(int32_t r) {
  if (r != cmCancel && r != -1 && r != 0 && record) {
    GetData(record);
    if (!ValidData()) return;
  }
  TQueueEvent ev = DialogCommand(this, cmDialogEnding, r);
  HandleEvent(ev);
  if (Consumed(ev)) return;  // vetoed
  if (hintset) SetPopupHints(nullptr);
  result = r;
  SetModalStateFlag(false);
  if (inownloop && !IsUIThread()) AfxResumeMainThread();
}

// ---- Creating, running, closing ----

TUIEventTarget* DlgResolveOwner(TUIEventTarget* o) {
  if (!o) {
    o = _AfxGetWindowToParent();
    if (!o) o = AfxGetMainWindow();
  }
  if (o) o = GetTopLevelParent(o);
  int steps = 0;
  while (o && steps++ < 10000) {
    auto* w = AsWindow(o);
    if (w && w->UIVisible()) return o;
    o = o->ParentTarget();
  }
  return nullptr;
}

bool TDialog::CreateModalEx(TUIEventTarget* o, void* rec, bool modal, bool) {
  // The toolkit's blocking form run is not used: every modal run is the dialog's own loop.
  platformmodal = false;
  owner = nullptr;
  ownerdisabled = false;
  // The owner is not the form's toolkit parent: a child window would be disabled with it.
  owner = DlgResolveOwner(o);
  try {
    idlepending = false;
    isform = !embedded;
    if (!uiobj && !Create()) return false;
    result = -1;
    SetModalStateFlag(true);
    OnInitDialog(rec);
    if (!modalstate) {
      DestroyModal();
      return false;
    }
    if (modal) {
      _SetThreadActiveWindow(std::nullopt, this);
      auto* ow = AsWindow(owner);
      if (ow && ow->ViewEnabled() && ow->UIVisible()) {
        ow->Enable(false);
        ownerdisabled = true;
      }
      inownloop = true;
      if (!SysStartWindowModal()) {
        inownloop = false;
        DestroyModal();
        return false;
      }
    } else {
      Form_Show();
    }
    SetModalStateFlag(true);
    return true;
  } catch (...) {
    DestroyModal();
    throw;
  }
}

bool TDialog::DialogMessageLoop(int32_t passes) {
  TLoopBudget budget;
  while (uiobj && modalstate) {
    _SetThreadActiveWindow(std::nullopt, this);
    DialogMessageLoopUpdate();
    TQueueEvent ev;
    const bool got = AfxGetMessage(ev, false);
    bool restart = false;
    if (got) {
      if (ev.kind == evQuit) {
        // Ends this dialog; the loops outside take the quit in turn.
        AfxPostQuitMessage(ev.id);
        result = -1;
        SetModalStateFlag(false);
        return true;
      }
      DispatchToLocalView(ev, false);
      AfxDoCriticalUpdates();
      restart = budget.Tick(uiTickMs());
    }
    if (!got || restart) {
      AfxStartSomeIdle(true);
      SysLoopWindowModal(false);
      AfxStartSomeIdle(false);
      if (passes == 0) return true;
    }
  }
  return false;
}

void TDialog::OnDlgEnterIdle() {
  idlepending = true;
  for (int guard = 0; guard < 1000000; ++guard) {
    if (idlepending) {
      if (!modalstate || AfxMessageReady()) return;
      DlgHostStep();
      OnIdle();
      if (callsyncready()) return;
      continue;
    }
    bool done = true;
    if (auto* mw = AfxMainWindow()) mw->OnEnterIdle(done);
    if (done || !modalstate || AfxMessageReady() || callsyncready()) return;
    DlgHostStep();
  }
}

int32_t TDialog::DoModalLoop(bool wait) {
  Activate();
  result = -1;
  SetModalStateFlag(true);
  inownloop = true;
  AfxStartWaitLoop(true);
  try {
    while (modalstate) {
      DialogMessageLoop(0);
      if (modalstate && !AfxMessageReady() && !callsyncready()) OnDlgEnterIdle();
      if (wait && modalstate && !AfxMessageReady() && !callsyncready()) {
        DlgHostWait();
        AfxDoCriticalUpdates();
      }
    }
  } catch (...) {
    SysEndWindowModal();
    AfxStartWaitLoop(false);
    inownloop = false;
    throw;
  }
  AfxStartWaitLoop(false);
  inownloop = false;
  return result;
}

void TDialog::DestroyModal() {
  if (owner) {
    auto* ow = AsWindow(owner);
    if (ownerdisabled && ow) ow->Enable(true);
    _SetThreadActiveWindow(std::nullopt, owner);
    if (ow && ow->UIVisible()) ow->UIActivate(true);
    CloseModal();
    if (ownerdisabled && ow) ow->UpdateUIPopupParent();
    owner = nullptr;
    ownerdisabled = false;
  } else {
    _SetThreadActiveWindow(std::nullopt, nullptr);
    CloseModal();
  }
  if (modalstate) SetModalStateFlag(false);
}

int32_t ExecuteDialogSync(intptr_t arg) {
  auto* p = reinterpret_cast<TExecuteDialogParams*>(arg);
  TDialog* d = p->dialog;
  if (!d) return 0;
  auto* ow = AsWindow(p->owner);
  if (!d->helpcontext && ow) d->helpcontext = ow->helpcontext;
  d->result = 0;
  if (!d->CreateModalEx(p->owner, p->record, true, false)) return d->result;
  if (!d->modalstate) {
    const int32_t r = d->result;
    d->DestroyModal();
    return r;
  }
  try {
    d->DoModalLoop(true);
  } catch (...) {
    d->DestroyModal();
    throw;
  }
  d->DestroyModal();
  return d->result;
}

int32_t ExecuteDialog(TUIEventTarget* owner, TDialog* dialog, void* record) {
  TExecuteDialogParams params{owner, dialog, record};
  return callsyncproc(ExecuteDialogSync, reinterpret_cast<intptr_t>(&params), true);
}

}  // namespace vorn
