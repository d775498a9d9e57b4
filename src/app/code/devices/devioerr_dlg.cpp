// The worker's side of the I/O error dialog: showing it, waiting for and confirming answers.
#include "devices/devioerr_dlg.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "devices/device.h"
#include "devices/devio.h"
#include "foundation/_utf8.h"
#include "foundation/driverex_progress.h"

namespace vorn {
namespace {

std::mutex g_hostlock;
TDevIoDialogHost g_host;  // copied out under g_hostlock

// The default log of questions nobody was asked: a line per run of adjacent unreadable sectors
// of one device and member, not one per sector (a bad region of a large disk would fill the
// terminal); after kLinesMax lines of a device its further runs are only counted.
class unaskedruns {
 public:
  ~unaskedruns() { flush(nullptr); }
  void add(const device* dev, const devunasked& w) {
    std::lock_guard<std::mutex> g(lock_);
    if (dev == dev_ && w.member == member_ && w.sector >= first_ && w.sector <= next_) {
      next_ = std::max(next_, w.sector + 1);  // the run goes on (or a sector of it is asked again)
      return;
    }
    endrun();
    dev_ = dev;
    member_ = w.member;
    first_ = w.sector;
    next_ = w.sector + 1;
    char buf[1024];
    wc_to_utf8(w.text ? w.text : u"", buf, -1, int(sizeof buf) - 1);
    text_ = buf;
  }
  // Ends the run of dev and says what was only counted of it; nil: of every device.
  void flush(const device* dev) {
    std::lock_guard<std::mutex> g(lock_);
    if (!dev || dev == dev_) endrun();
    for (auto it = devices_.begin(); it != devices_.end();) {
      if (dev && it->first != dev) {
        ++it;
        continue;
      }
      if (it->second.moreruns)
        std::fprintf(stderr,
                     "vorn: nobody to ask about %llu more unreadable sectors in %llu runs; they "
                     "are ignored\n",
                     (unsigned long long)it->second.moresectors,
                     (unsigned long long)it->second.moreruns);
      it = devices_.erase(it);
    }
  }

 private:
  static constexpr uint32_t kLinesMax = 100;
  struct counts {
    uint32_t lines = 0;
    uint64_t moreruns = 0, moresectors = 0;
  };
  void endrun() {
    if (!dev_) return;
    counts& c = devices_[dev_];
    const uint64_t n = next_ - first_;
    dev_ = nullptr;
    if (c.lines >= kLinesMax) {
      c.moreruns++;
      c.moresectors += n;
      return;
    }
    c.lines++;
    if (n == 1)
      std::fprintf(stderr, "vorn: nobody to ask about \"%s\"; the sector is ignored\n",
                   text_.c_str());
    else
      std::fprintf(stderr,
                   "vorn: nobody to ask about \"%s\" and the sectors after it, %llu in all up "
                   "to LBA %llu; they are ignored\n",
                   text_.c_str(), (unsigned long long)n, (unsigned long long)(next_ - 1));
  }
  std::mutex lock_;
  const device* dev_ = nullptr;  // the open run, nil for none
  int32_t member_ = 0;
  uint64_t first_ = 0, next_ = 0;
  std::string text_;  // the status text of its first sector's question
  std::map<const device*, counts> devices_;
};

unaskedruns& runs() {
  static unaskedruns r;
  return r;
}

void stderrlog(device* dev, const devunasked& w) { runs().add(dev, w); }
std::atomic<TDevIoUnaskedLog> g_unasked{stderrlog};

TDevIoDialogHost host() {
  std::lock_guard<std::mutex> lock(g_hostlock);
  return g_host;
}

// A question was due and nobody answers it: the sector is ignored, and that is logged.
int32_t unasked(device* dev) {
  char16_t text[sizeof dev->statustext / sizeof dev->statustext[0]];
  devunasked w;
  {
    CriticalSectionLock lock(dev->dlglock);
    std::copy(std::begin(dev->statustext), std::end(dev->statustext), text);
    w.member = dev->statusmember;
    w.sector = dev->statussector;
  }
  w.text = text;
  g_unasked.load()(dev, w);
  return kAnsIgnore;
}

// The slice in which a worker waiting for an answer looks whether it should go on waiting.
constexpr int32_t kAnswerSliceMs = 200;
constexpr int32_t kCloseSliceMs = 100;

bool finished(device* dev) { return BasicEventWaitFor(0, dev->dlgfinished) == kWaitSignalled; }

bool uialive() {
  TDevIoDialogHost h = host();
  return h.queue && (!h.alive || h.alive());
}

}  // namespace

void dev_setiodialoghost(const TDevIoDialogHost& h) {
  std::lock_guard<std::mutex> lock(g_hostlock);
  g_host = h;
}

const TDevIoDialogHost& dev_iodialoghost() { return g_host; }

void dev_setunaskedlog(TDevIoUnaskedLog log) { g_unasked = log ? log : stderrlog; }

void dev_flushunaskedlog(const device* dev) {
  if (dev) runs().flush(dev);
}

bool drviodlg_isup(device* dev) { return !finished(dev); }

void drviodlg_ResumeDlgThread(device* dev) {
  if (auto wake = host().wake) wake(dev);
}

bool drviodlg_show(dev_iorequest& req, int) {
  device* dev = req.dev;
  if (drviodlg_isup(dev)) {
    // It shows this request's text at its next look.
    req.dlgshown = 1;
    drviodlg_ResumeDlgThread(dev);
    return true;
  }
  // The user-interface thread cannot wait for a dialog it would run itself.
  TDevIoDialogHost h = host();
  if (IsMainThread() || !h.queue || !h.run) return false;
  {
    CriticalSectionLock lock(dev->dlglock);
    BasicEventResetEventManual(dev->dlgfinished);
    dev->dlgvisible = 0;
    dev->dlgcloserequested = 0;
  }
  // Queued outside the dialog lock: the dialog takes that lock when it looks at the device.
  if (!h.queue(DevIODlgExecuteSync, reinterpret_cast<intptr_t>(dev))) {
    BasicEventSetEvent(dev->dlgfinished);
    return false;
  }
  {
    CriticalSectionLock lock(dev->dlglock);
    dev->dlgrunning = 1;
  }
  req.dlgshown = 1;
  return true;
}

int32_t DevIODlgExecuteSync(intptr_t arg) {
  device* dev = reinterpret_cast<device*>(arg);
  TDevIoDialogHost h = host();
  if (!dev->dlgcloserequested && h.run) h.run(dev);
  {
    CriticalSectionLock lock(dev->dlglock);
    dev->dlgvisible = 0;
  }
  BasicEventSetEvent(dev->dlgfinished);
  return 0;
}

void drviodlg_hide(device* dev) {
  bool up;
  {
    CriticalSectionLock lock(dev->dlglock);
    up = dev->dlgrunning || !finished(dev);
    if (up) {
      dev->dlgvisible = 0;
      dev->dlgrunning = 0;
      dev->dlgcloserequested = 1;
    }
  }
  if (!up) return;
  drviodlg_ResumeDlgThread(dev);
  // A dialog that was queued but will never run (the user-interface thread stopped taking
  // calls) is not waited for.
  while (BasicEventWaitFor(kCloseSliceMs, dev->dlgfinished) != kWaitSignalled)
    if (!uialive()) break;
}

void drviodlg_setresult(device* dev, int32_t answer, bool clearflags) {
  CriticalSectionLock lock(dev->dlglock);
  dev->dlgresult = answer;
  if (clearflags) {
    dev->abortconfirmed = 0;
    dev->errorseen = 0;
  }
  if (answer) BasicEventSetEvent(dev->dlgresultevent);
  else BasicEventResetEventManual(dev->dlgresultevent);
}

void DevIODlgEnableRetryConfirm(device* dev, bool a, bool b) {
  if (!a || b) {
    CriticalSectionLock lock(dev->dlglock);
    dev->retryenable = 1;
  }
  drviodlg_ResumeDlgThread(dev);
}

void deviodlg_enableRetryButton(device* dev) { DevIODlgEnableRetryConfirm(dev, false, false); }

bool dev_breakqueryfunc(TUIObjectCtrl* owner, TextArg question, device* dev, int32_t flag) {
  if (question.isNil() || (question.isId() && question.strId() == 0)) return true;
  // Without anybody to ask, the stop that the user requested stands.
  auto query = host().breakquery;
  return query ? query(owner, question, dev, flag) : true;
}

int32_t DevDlgResultConfirmed(device* dev, bool confirm, bool consume) {
  // No answer and no confirmed abort: nothing to take (the common case, polled on every piece).
  if (dev->dlgresult.load() == 0 && !(dev->breakhookactive.load() && dev->abortconfirmed.load()))
    return 0;
  if (confirm) consume = false;
  int32_t a;
  bool hook, confirmed = false;
  TPopStatusConfirmation* description = nullptr;
  {
    CriticalSectionLock lock(dev->dlglock);
    hook = dev->breakhookactive;
    if (hook && dev->abortconfirmed) {
      a = kAnsAbort;
      confirmed = true;
    } else {
      a = dev->dlgresult;
      if (a == kAnsParameters) {
        dev->dlgresult = 0;
        BasicEventResetEventManual(dev->dlgresultevent);
      }
      if (a == kAnsAbort && hook) description = dev->breakhookdata;
    }
    if (consume && a) {
      dev->dlgresult = 0;
      BasicEventResetEventManual(dev->dlgresultevent);
      if (hook) dev->abortconfirmed = dev->errorseen = 0;
    }
  }
  if (a == 0 || confirmed) return a;
  if (a == kAnsParameters) {
    if (dev->ioparamscallback) dev->ioparamscallback(nullptr, dev, confirm);
    return 0;
  }
  if (a == kAnsAbort && hook) {
    // The stop question of the attached progress record confirms it; without one it stands.
    bool ok = true;
    if (description) {
      TPopStatusConfirmation c;
      {
        CriticalSectionLock lock(PopStatusLock());
        c = *description;
      }
      ok = c.func ? c.func(c.data, c.question) : dev_breakqueryfunc(nullptr, c.question, dev, confirm);
    }
    if (!ok) {
      drviodlg_setresult(dev, 0, true);
      return 0;
    }
    if (!consume) {
      CriticalSectionLock lock(dev->dlglock);
      dev->abortconfirmed = 1;
    }
  }
  return a;
}

int32_t DevIODlgWaitResult(device* dev, int32_t wait) {
  for (;;) {
    int32_t a = DevDlgResultConfirmed(dev, true, false);
    if (a || wait == 0 || !drviodlg_isup(dev)) return a;
    if (BasicEventWaitFor(wait, dev->dlgresultevent) != kWaitSignalled) {
      // One more look: the answer may have come with the time-out.
      return DevDlgResultConfirmed(dev, true, false);
    }
    CriticalSectionLock lock(dev->dlglock);
    if (!dev->dlgresult) BasicEventResetEventManual(dev->dlgresultevent);
  }
}

int32_t dev_getbreak(device* dev, dev_iorequest& req, int kind, bool ask, bool consume) {
  if (dev->iojob.flags & kDioErrorsBack) return 0;
  if (!dev->iojob.pending) return kAnsIgnore;
  const bool shown = ask && drviodlg_show(req, kind);
  auto take = [&](int32_t a) {
    if (consume && a) {
      // The answer is taken; an abort confirmation stays for the break poll.
      CriticalSectionLock lock(dev->dlglock);
      dev->dlgresult = 0;
      BasicEventResetEventManual(dev->dlgresultevent);
    }
    return a;
  };
  int32_t a = take(DevIODlgWaitResult(dev, 0));
  if (!a) {
    if (!ask) return 0;
    if (dev_iserrorignored(dev, kind)) {
      a = kAnsIgnore;
    } else if (!shown) {
      a = unasked(dev);
    } else {
      deviodlg_enableRetryButton(dev);
      for (;;) {
        if (!dev->iojob.pending) {
          a = kAnsIgnore;  // the caller gave up: nobody waits for the answer
          break;
        }
        a = take(DevIODlgWaitResult(dev, kAnswerSliceMs));
        if (a) break;
        if (!drviodlg_isup(dev) || !uialive()) {
          a = unasked(dev);  // the dialog ended without an answer, or can no longer run
          break;
        }
      }
    }
  }
  if (a == kAnsIgnoreAll) {
    dev_queryswitch(dev, kind) = 0;
    a = kAnsIgnore;
  }
  return a;
}

}  // namespace vorn
