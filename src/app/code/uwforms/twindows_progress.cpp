// The waits' host: the queue's wait, the call slots and the UI thread's wake-up.
#include "uwforms/twindows_progress.h"

#include "foundation/driverex_wait.h"
#include "uwforms/twindows_calls.h"

namespace vorn {

namespace {

bool callSync(TUISyncRoutine routine, intptr_t arg, bool block, int32_t* result, bool wait) {
  return AfxUISynchonizeCallEx(routine, arg, block, result, wait);
}

}  // namespace

void AfxInstallProgressHost() {
  TProgressUIHost host;
  host.waitforevents = AfxWaitForEventSynchronize;
  host.synchronize = AfxSynchronize;
  host.checkqueue = _ProcessSentEvents;
  host.callsync = callSync;
  host.wakeui = AfxResumeMainThread;
  SetProgressUIHost(host);
}

}  // namespace vorn
