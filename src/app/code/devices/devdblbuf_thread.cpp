// The device's I/O thread: it runs the jobs that the user-interface thread posts, while that
// thread waits with its message loop running.
#include "devices/devdblbuf.h"
#include "devices/device.h"
#include "devices/devioerr_dlg.h"
#include "devices/devlock.h"
#include "devices/devnotify.h"
#include "foundation/sysfunc.h"

namespace vorn {
namespace {

// The user-interface thread shows a progress window while it waits longer than this.
constexpr int32_t kUIWaitWindowDelay = 300;
constexpr int32_t kCloseWaitMs = 7000;

}  // namespace

int32_t DeviceIO_ThreadFunc(intptr_t arg) {
  device* dev = reinterpret_cast<device*>(arg);
  for (;;) {
    BasicEventWaitFor(kWaitInfinite, dev->jobevent);
    if (!dev->threadrun) return 1;
    dev_iojob& j = dev->iojob;
    try {
      if (j.kind == devio_op::read)
        DevicePrepareBufferFunc(dev, j.count, j.flush, j.first, j.offset, j.flags, j.result, j.owner);
      else
        DeviceWriteBufferFunc(dev, j.count, j.flush, j.first, j.offset, j.result);
    } catch (...) {
      // Nothing may leave this thread: the waiting caller gets a failure instead.
      CriticalSectionLock lock(dev->joblock);
      if (j.pending) {
        j.result.bytes = j.result.goodbytes = 0;
        j.result.status = j.result.result = kDevInternal;
      }
    }
    DevBuf_SetReady(dev);
  }
}

[[gnu::hot]]
bool _DevBuf_WaitReady(device* dev, uint32_t thread, int32_t timeout, uint32_t) {
  if (dev->ownerthread.load() != thread) return false;
  const bool ui = IsMainThread();
  if (ui && dev->uiwaitbuf) return false;
  if (!dev->jobposted) return true;
  int32_t r;
  if (ui) {
    dev->uiwaitbuf = 1;
    r = (timeout < 0 || timeout > kUIWaitWindowDelay)
            ? SysMsgWaitEvent(dev->jobdoneevent, kUIWaitWindowDelay, timeout, TPopStatusVar::temp())
            : BasicEventMsgWaitFor(dev->jobdoneevent, timeout);
    dev->uiwaitbuf = 0;
  } else {
    r = MsgEventWaitFor(dev->jobdoneevent, timeout);
  }
  if (r != kWaitSignalled) return false;
  dev->jobposted = 0;
  return true;
}

[[gnu::hot]]
bool DevBuf_SetReady(device* dev) {
  dev->bufbusy = 0;
  if (dev->jobposted) MsgEventSetEvent(dev->jobdoneevent);
  if (dev->ownerthread.load() == 0) dev_notify(kCmdDeviceBufferFree, reinterpret_cast<intptr_t>(dev));
  return true;
}

bool _DevBuf_Ready(device* dev) {
  const uint32_t owner = dev->ownerthread.load();
  if (!dev->bufbusy && (owner == 0 || owner == GetThreadID())) return true;
  if (owner != 0 && owner != GetThreadID()) dev->waiters++;
  return false;
}

bool device_stopIOThread(device* dev) {
  dev->threadrun = 0;
  if (!IsThreadParamsReady(dev->iothread)) return true;
  if (!DeviceLockToThreadEx(dev, kCloseWaitMs, kCloseWaitMs, true, 0)) {
    dev->threadrun = 1;  // the thread stays and goes on serving the device
    return false;
  }
  BasicEventSetEvent(dev->jobevent);
  if (!WaitThreadParams(dev->iothread, kCloseWaitMs)) return false;
  CloseThreadParams(dev->iothread);
  ThreadParamsReset(dev->iothread);
  return true;
}

bool dev_destroythreadvars(device* dev) {
  if (!dev->unlockevent.event) return true;
  if (!device_stopIOThread(dev)) return false;
  // Nothing goes while another thread works on the device. The lock is not released: the
  // device is being closed.
  if (dev->ownerthread.load() != GetThreadID() &&
      !DeviceLockToThreadEx(dev, kCloseWaitMs, kCloseWaitMs, true, 0))
    return false;
  drviodlg_hide(dev);  // a dialog still up never outlives its device
  BasicEventDestroy(dev->dlgfinished);
  BasicEventDestroy(dev->dlgresultevent);
  DoneCriticalSection(dev->dlglock);
  DoneCriticalSection(dev->cachelock);
  DoneCriticalSection(dev->joblock);
  MsgEventDestroy(dev->unlockevent);
  MsgEventDestroy(dev->jobdoneevent);
  BasicEventDestroy(dev->jobevent);
  return true;
}

}  // namespace vorn
