// The main window's loops over the event queue: the main loop run from idle processing, the
// modal loop passes of dialogs, and the wait-depth rule. Nothing here touches the toolkit.
#include <chrono>

#include "uwforms/twindows.h"

namespace vorn {

namespace {

// Drives the main window's event processing in short passes made from idle calls. UIOnIdle leads
// to RunLoopInIdle, which picks a modal pass, a mere check or a main pass from the modal and wait
// depths; done then tells the caller whether idling may stop. A quit met in a modal pass is parked
// and posted again once StartModalLoop brings the depth to zero.
TMainWindow* g_mainwindow = nullptr;
// A quit taken by a modal pass waits here until the last modal loop ends.
bool g_pendingquit = false;
int32_t g_pendingquitcode = 0;

// Works only inside a catch block: the bare throw passes on the exception being handled, and
// elsewhere it would end the program.
void reportOrRethrow() {
  auto hook = AfxExceptionHook.load();
  if (!hook) throw;
  hook();
}

// This is more than a look: through DrvGetMessage it also dispatches sent and notified events that
// are waiting.
bool postedOrCallWaiting() { return _DrvMessageReady() || callsyncready(); }

}  // namespace

uint64_t uiTickMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TMainWindow* AfxMainWindow() { return g_mainwindow; }
void _SetMainWindowObject(TMainWindow* w) {
  g_mainwindow = w;
  AfxSetMainWindow(w);
}

void TMainWindow::RunMainLoop(bool& done) {
  done = false;
  loopstart = uiTickMs();
  int count = 0;
  for (;;) {
    try {
      _SetThreadActiveWindow(std::nullopt, this);
      OnAfxRunCycle();
      TQueueEvent ev;
      if (!DrvGetMessage(ev, 0, true)) {
        OnEnterIdle(done);
        // The idle work itself may have posted something, so done is withdrawn when an event or a
        // call is waiting.
        if (done) done = !postedOrCallWaiting();
        return;
      }
      DoCriticalUpdates();
      if (ev.kind == evQuit) {
        AfxTerminateApp(ev.id);
        done = true;
        return;
      }
      DispatchToLocalView(ev, false);
      DoCriticalUpdates();
      // The clock is read only from the 512th event on; a pass older than 200 ms then returns with
      // done still false, asking to be called again.
      if (++count >= 512) {
        uint64_t now = uiTickMs();
        if (now < loopstart || now - loopstart >= 200) return;
      }
    } catch (...) {
      reportOrRethrow();
    }
  }
}

void TMainWindow::RunModalLoop(bool& done) {
  done = false;
  modalend = false;
  int count = 0;
  uint64_t noted = 0;
  for (;;) {
    try {
      TQueueEvent ev;
      if (!AfxGetMessage(ev, false)) {
        done = !callsyncready();
        return;
      }
      if (ev.kind == evQuit) {
        // Kept for the outer loop: the main window is disabled while a dialog runs.
        g_pendingquit = true;
        g_pendingquitcode = ev.id;
        continue;
      }
      DoCriticalUpdates();
      DispatchToLocalView(ev, false);
      DoCriticalUpdates();
      if (modalend) return;
      ++count;
      // The time is noted at event 256, so the 100 ms limit covers the events after it, tested
      // from the 512th on.
      if (count == 256) noted = uiTickMs();
      if (count >= 512) {
        uint64_t now = uiTickMs();
        if (now < noted || now - noted >= 100) return;
      }
    } catch (...) {
      reportOrRethrow();
    }
  }
}

void TMainWindow::RunLoopInIdle(bool& done) {
  AfxUISynchronize();
  if (modaldepth > 0) {
    RunModalLoop(done);
    if (someidle) done = false;
  } else if (waitdepth > 0) {
    // With a wait depth above zero a main pass may be running further up the stack, so no posted
    // event is taken here.
    done = !(someidle || postedOrCallWaiting());
  } else {
    struct Depth {
      int32_t& d;
      explicit Depth(int32_t& v) : d(v) { ++d; }
      ~Depth() { --d; }
    } depth(waitdepth);
    RunMainLoop(done);
  }
}

void TMainWindow::UIOnIdle(bool& done) {
  if (uireshowactive) {
    uireshowactive = false;
    if (auto* w = dynamic_cast<TUIObjectCtrl*>(_DrvGetActiveWindow())) w->UIActivate(true);
  }
  RunLoopInIdle(done);
}

bool TMainWindow::ContinueIdle() const {
  uint64_t now = uiTickMs();
  return now >= loopstart && now - loopstart < 100 && !postedOrCallWaiting();
}

void TMainWindow::StartModalLoop(bool begin) {
  if (begin) {
    ++modaldepth;
    return;
  }
  --modaldepth;
  modalend = true;
  // With two nested dialogs the first end leaves depth 1 and keeps the quit; the second reaches 0
  // and posts it.
  if (modaldepth <= 0 && g_pendingquit) {
    g_pendingquit = false;
    AfxPostQuitMessage(g_pendingquitcode);
  }
}

void AfxStartModalLoop(bool begin) {
  if (auto* w = AfxMainWindow()) w->StartModalLoop(begin);
}
void AfxStartWaitLoop(bool begin) {
  if (auto* w = AfxMainWindow()) w->StartWaitLoop(begin);
}
void AfxStartSomeIdle(bool on) {
  if (auto* w = AfxMainWindow()) w->StartSomeIdle(on);
}
void AfxDoCriticalUpdates() {
  if (auto* w = AfxMainWindow()) w->DoCriticalUpdates();
}

}  // namespace vorn
