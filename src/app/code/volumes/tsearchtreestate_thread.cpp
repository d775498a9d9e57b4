// The file search's slices: on its own worker, which holds the device only while a slice runs
// and waits for the user-interface thread between slices, or on the user-interface thread
// itself in slices of 20 ms.
#include <algorithm>

#include "devices/device.h"
#include "devices/devlock.h"
#include "foundation/datetime.h"
#include "foundation/driverex_wait.h"
#include "volumes/tsearchtreestate.h"
#include "volumes/tvolservman.h"

namespace vorn {
namespace {

constexpr uint16_t kStrStopSearch = 1678;  // "Do you wish to stop search?"
constexpr int32_t kSliceMs = 20;
constexpr int32_t kPauseWaitMs = 300;
constexpr int32_t kPollMs = 5;

void wakeui() {
  if (auto wake = ProgressUIHost().wakeui) wake();
}

// Waits up to ms for the event, returning early when the user-interface thread has work
// (1 or 2) or the event fired (0); -1 when the time passed.
int32_t waitorwork(TMsgEvent& event, int32_t ms) {
  int32_t index = -1;
  if (auto wait = ProgressUIHost().waitforevents) {
    wait(event.event, ms, index);
    return index;
  }
  return MsgEventWaitFor(event, ms) == kWaitSignalled ? 0 : -1;
}

}  // namespace

int32_t FileSearch_ThreadFunc(intptr_t state) {
  reinterpret_cast<tsearchtreestate*>(state)->SearchThreadSync();
  return 0;
}

void tsearchtreestate::swapiosets(bool in) {
  device* dev = manager ? manager->dev : nullptr;
  if (!dev || (iosetsswapped != 0) == in) return;
  iosets own;
  devinit_moveiosets(dev->params.init.iosets, own);
  devinit_moveiosets(ios, dev->params.init.iosets);
  devinit_moveiosets(own, ios);
  iosetsswapped = in ? 1 : 0;
}

void tsearchtreestate::SearchThreadSync() {
  device* dev = manager->dev;
  bool held = false;
  try {
    for (;;) {
      waiting = 1;
      MsgEventWaitFor(startevent, kWaitInfinite);
      waiting = 0;
      if (!DeviceLockToThreadWithPopstatus(dev, progress)) {
        brk = 1;
        closeall(true);
        break;
      }
      held = true;
      swapiosets(true);
      while (SearchContinues() && !pauserequest) {
        SearchFileLoop();
        if (resultsadded && updateneeded) wakeui();
      }
      if (!SearchContinues()) break;
      swapiosets(false);
      if (progress && popstatus_checkbreak(progress)) brk = 1;
      DeviceUnlockFromThread(dev);
      held = false;
      MsgEventSetEvent(msgevent);
    }
  } catch (const EThreadAbort&) {
    // A break raised inside a directory load: the walk ends as aborted.
    brk = 1;
    closeall(true);
  }
  if (held) {
    swapiosets(false);
    DeviceUnlockFromThread(dev);
  }
  finished = 1;
  MsgEventSetEvent(msgevent);
  wakeui();
}

void tsearchtreestate::endslice() {
  if (!inslice) return;
  PopStatusClear(progress);
  if (manager) {
    manager->popstatus = nullptr;
    manager->OnProcessingTree(false);
  }
  inslice = 0;
}

void tsearchtreestate::stopworker() {
  if (!MsgEventAssigned(startevent)) {
    endslice();
    return;
  }
  if (!finished) {
    brk = 1;
    if (progress) popstatus_setbreak(progress);
    MsgEventSetEvent(startevent);
  }
  SysCloseThreadEx(worker, kPauseWaitMs, TPopStatusVar::none());
  MsgEventDestroy(startevent);
  MsgEventDestroy(msgevent);
  endslice();
}

void tsearchtreestate::SearchThreadLoop(bool reset) {
  if (reset || !MsgEventAssigned(startevent)) {
    if (MsgEventAssigned(startevent)) stopworker();
    finished = waiting = pauserequest = 0;
    inslice = 0;
    if (!MsgEventCreate(startevent, false, false) || !MsgEventCreate(msgevent, false, false) ||
        !_BeginNewThread(FileSearch_ThreadFunc, reinterpret_cast<intptr_t>(this), true, worker)) {
      MsgEventDestroy(startevent);
      MsgEventDestroy(msgevent);
      // Without its worker the search stops at once.
      brk = 1;
      pendingstart = -1;
      closeall(true);
      return;
    }
  }
  if (!inslice && !finished) {
    if (!manager->OnProcessingTree(true)) return;
    progress = PopStatusInitializeRemote(TextArg(), nullptr);
    setpopstatusrequest(progress, TextArg::id(kStrStopSearch));
    if (brk) popstatus_setbreak(progress);
    manager->popstatus = progress;
    pauserequest = 0;
    inslice = 1;
    MsgEventSetEvent(startevent);
  }
  const uint64_t until = gettickcount() + kSliceMs;
  while (!finished && !(resultsadded && updateneeded)) {
    const uint64_t now = gettickcount();
    if (now >= until) break;
    const int32_t index = waitorwork(msgevent, int32_t(std::min<uint64_t>(until - now, kPollMs)));
    if (index == 1 || index == 2) break;
    if (index == 0) {
      // The worker paused or ended without being asked: keep the signal for below.
      MsgEventSetEvent(msgevent);
      break;
    }
  }
  if (!finished) {
    if (!brk) pauserequest = 1;
    if (SysMsgWaitEvent(msgevent, kPauseWaitMs, kPauseWaitMs, TPopStatusVar::none()) !=
        kWaitSignalled)
      return;  // still in its slice: the next slice waits again
    if (!finished) {
      endslice();
      return;
    }
  }
  SysCloseThreadEx(worker, kPauseWaitMs, TPopStatusVar::none());
  MsgEventDestroy(startevent);
  MsgEventDestroy(msgevent);
  endslice();
}

void tsearchtreestate::SearchNothreadLoop() {
  device* dev = manager->dev;
  if (!manager->OnProcessingTree(true)) return;
  if (dev) DeviceOpLock(dev, true);
  swapiosets(true);
  const uint64_t until = gettickcount() + kSliceMs;
  try {
    do {
      SearchFileLoop();
    } while (SearchContinues() && !updateneeded && gettickcount() < until);
  } catch (const EThreadAbort&) {
    brk = 1;
    closeall(true);
  }
  swapiosets(false);
  if (dev) DeviceOpLock(dev, false);
  manager->OnProcessingTree(false);
}

}  // namespace vorn
