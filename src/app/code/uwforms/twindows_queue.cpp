// The user-interface thread's event queue: 1,024 slots in a linear array, oldest first.
#include "uwforms/twindows_queue.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/sysfunc.h"
#include "uwforms/twindows_calls.h"

namespace vorn {

namespace {

// Carries events from any thread to the UI thread through one locked array. SysPostThreadEvent
// adds an event as posted, notified or sent. GetQueueEvent hands posted ones to the caller's loop,
// while _ProcessSentEvents gives the other two kinds to the installed dispatcher. A sender sleeps
// in _WaitSentEvent on its slot's wake object until the answer is copied back into the slot or the
// slot is failed. InitEvents must come first, and the queue runs payload deleters only after
// releasing the lock.
struct QueueSlot {
  TQueueEvent ev;
  PBasicEvent wake = nullptr;  // the sender's wake object while it waits for the answer
  uint32_t sentid = 0;         // 0 posted, 1 notified, 2 and above sent
  bool failed = false;         // the sender is released without an answer
};

PCriticalSection g_lock = nullptr;
QueueSlot g_slots[kQueueSlots];
int g_count = 0;
uint32_t g_nextsentid = 2;
PBasicEvent g_wake = nullptr;
std::atomic<bool> g_initialised{false};
std::atomic<TSentEventDispatcher> g_dispatcher{nullptr};
std::vector<TQueueEvent> g_dropped;  // payloads to free once the lock is released

void defaultDropLog(const TQueueEvent& ev, const char* reason) {
  std::fprintf(stderr, "vorn: command %d dropped with its payload (%s)\n", int(ev.id), reason);
}
std::atomic<TQueueDropLog> g_droplog{defaultDropLog};

int classOf(uint16_t kind) { return (kind >> 8) & 0xF; }
bool isMoveOrWheel(uint16_t kind) { return kind == evMouseMove || kind == evMouseWheel; }
// A sent event waiting to be handled; answered or handled ones only wait for their sender.
bool pendingSent(const QueueSlot& s) { return s.sentid >= 2 && s.wake && s.ev.kind != 0; }
bool pendingSentOrNotified(const QueueSlot& s) {
  return s.ev.kind != 0 && (s.sentid == 1 || pendingSent(s));
}

class QueueLock {
 public:
  QueueLock() { EnterCriticalSection(g_lock); }
  ~QueueLock() { LeaveCriticalSection(g_lock); }
};

// Removes slot i; a posted or notified event with a payload is kept for freeing.
void removeSlot(int i, bool dropped) {
  if (dropped && g_slots[i].sentid <= 1 && g_slots[i].ev.deleter && g_slots[i].ev.kind != 0)
    g_dropped.push_back(g_slots[i].ev);
  // Later slots move down one, so indices and references to them are stale afterwards; loops that
  // remove several slots run from the end.
  for (int k = i; k + 1 < g_count; ++k) g_slots[k] = g_slots[k + 1];
  --g_count;
  g_slots[g_count] = QueueSlot{};
}

void flushDropped() {
  std::vector<TQueueEvent> drops;
  {
    QueueLock lock;
    drops.swap(g_dropped);
  }
  // A deleter is foreign code that may call back into the queue, so it runs without the lock.
  for (const auto& ev : drops) _DropQueueEvent(ev, "dropped from the queue");
}

int findSent(uint32_t id) {
  for (int i = 0; i < g_count; ++i)
    if (g_slots[i].sentid == id) return i;
  return -1;
}

// Releases a waiting sender without an answer.
void failSender(QueueSlot& s) {
  s.failed = true;
  BasicEventSetEvent(s.wake);
  // The woken sender destroys the object, so the slot must forget it; a null wake also takes the
  // slot out of pendingSent.
  s.wake = nullptr;
}

// Places an event (lock held); index -1 when it was merged into a queued move or wheel event.
bool PlaceQueueEvent(const TQueueEvent& ev, int& index) {
  index = -1;
  if (ev.kind == 0) return false;
  if (isMoveOrWheel(ev.kind)) {
    for (int i = g_count - 1; i >= 0; --i) {
      TQueueEvent& q = g_slots[i].ev;
      if (q.kind == ev.kind && q.target == ev.target && g_slots[i].sentid == 0) {
        q.x = ev.x;
        q.y = ev.y;
        q.wheel = ev.wheel;
        q.buttons = ev.buttons;
        return true;
      }
    }
  }
  // A full queue makes room. Sent events are never evicted: their senders wait for the slot.
  auto evictable = [](const QueueSlot& s) { return s.ev.kind != 0 && s.sentid <= 1; };
  auto removeFirst = [&](auto pred) {
    for (int i = 0; i < g_count; ++i)
      if (evictable(g_slots[i]) && pred(g_slots[i])) {
        removeSlot(i, true);
        return;
      }
  };
  // Room is made in steps, each tried only while the queue is still full: the oldest move or wheel
  // event, the newest class 0 event, the oldest notified one, then the oldest posted one. A new
  // class 0 event pushes out nothing but a move or wheel event.
  if (g_count >= kQueueSlots) removeFirst([](const QueueSlot& s) { return isMoveOrWheel(s.ev.kind); });
  if (g_count >= kQueueSlots) {
    if (classOf(ev.kind) == 0) return false;
    for (int i = g_count - 1; i >= 0; --i)
      if (evictable(g_slots[i]) && classOf(g_slots[i].ev.kind) == 0) {
        removeSlot(i, true);
        break;
      }
  }
  if (g_count >= kQueueSlots) removeFirst([](const QueueSlot& s) { return s.sentid == 1; });
  if (g_count >= kQueueSlots) removeFirst([](const QueueSlot& s) { return s.sentid == 0; });
  if (g_count >= kQueueSlots) removeFirst([](const QueueSlot&) { return true; });
  if (g_count >= kQueueSlots) return false;

  int at = g_count;
  // Class 0 events at the tail stay behind the others: with classes 1, 0, 0 queued, a new class 1
  // event goes to index 1.
  if (classOf(ev.kind) != 0)
    while (at > 0 && classOf(g_slots[at - 1].ev.kind) == 0) --at;
  for (int k = g_count; k > at; --k) g_slots[k] = g_slots[k - 1];
  g_slots[at] = QueueSlot{};
  g_slots[at].ev = ev;
  ++g_count;
  index = at;
  return true;
}

}  // namespace

void _DropQueueEvent(const TQueueEvent& ev, const char* reason) {
  if (!ev.deleter) return;
  ev.deleter(ev.info);
  // The payload has been given to its deleter by now, so the log function may read the other
  // fields but must not follow info.
  if (TQueueDropLog log = g_droplog.load()) log(ev, reason);
}

void SetQueueDropLog(TQueueDropLog log) { g_droplog = log; }
void SetSentEventDispatcher(TSentEventDispatcher dispatcher) { g_dispatcher = dispatcher; }

void InitEventsQueue() {
  static std::once_flag once;
  std::call_once(once, [] {
    InitCriticalSection(g_lock);
    g_wake = BasicEventCreate(false, false);
  });
}

// The lock and wake object outlive the shutdown, because senders released by DoneEvents still need
// the lock to remove their slots.
void DoneEventsQueue() {}

void InitEvents() {
  InitEventsQueue();
  {
    QueueLock lock;
    g_initialised = true;
  }
  AfxInitializeUICallSync();
}

void DoneEvents() {
  // A second call stops here, as does one made before InitEvents, when the lock may not exist yet.
  if (!g_initialised.exchange(false)) return;
  {
    QueueLock lock;
    for (int i = g_count - 1; i >= 0; --i) {
      QueueSlot& s = g_slots[i];
      if (s.sentid >= 2) {
        if (s.wake) failSender(s);  // the sender removes its slot when it wakes
      } else {
        removeSlot(i, true);
      }
    }
  }
  flushDropped();
  AfxDoneUICallSync();
  DoneEventsQueue();
}

// False does not always mean refusal: it also comes back for a merged move and for a duplicate. A
// refused post or notify has its payload freed here; a failed send leaves it with the caller.
bool SysPostThreadEvent(uint32_t threadid, const TQueueEvent& event, int mode, PBasicEvent* wake,
                        uint32_t* sentid) {
  if (wake) *wake = nullptr;
  if (sentid) *sentid = 0;
  TQueueEvent ev = event;
  if (mode == kSendMode) ev.deleter = nullptr;  // a sender keeps its own payload
  const char* refused = nullptr;
  bool queued = false;
  // Notified and sent events are taken only by _ProcessSentEvents, which does nothing without a
  // dispatcher, so they are not accepted without one.
  if (threadid != GetMainThreadID() || ev.kind == 0 || !g_initialised.load() ||
      (mode != kPostMode && !g_dispatcher.load())) {
    refused = "refused";
  } else {
    QueueLock lock;
    bool duplicate = false;
    if (ev.kind == evCommand && (mode == kNotifyMode || (mode == kPostMode && ev.id == 0))) {
      for (int i = 0; i < g_count && !duplicate; ++i) {
        const QueueSlot& s = g_slots[i];
        duplicate = s.ev.kind == evCommand && !s.wake && s.ev.target == ev.target &&
                    s.ev.id == ev.id && s.ev.info == ev.info;
      }
    }
    int index = -1;
    // Tested again under the lock, since DoneEvents may have cleared the flag after the first
    // test; nothing then enters a queue already emptied.
    if (!g_initialised.load()) {
      refused = "refused";
    } else if (duplicate) {
      // The equal pending event owns the same payload: nothing to free.
    } else if (!PlaceQueueEvent(ev, index)) {
      refused = "queue full";
    } else if (index >= 0) {
      QueueSlot& s = g_slots[index];
      if (mode == kSendMode) {
        s.wake = BasicEventCreate(false, false);
        if (!s.wake) {
          removeSlot(index, false);
        } else {
          s.sentid = g_nextsentid;
          g_nextsentid = g_nextsentid == UINT32_MAX ? 2 : g_nextsentid + 1;
          if (wake) *wake = s.wake;
          if (sentid) *sentid = s.sentid;
          queued = true;
        }
      } else {
        s.sentid = mode == kNotifyMode ? 1 : 0;
        queued = true;
      }
    }
    // The UI thread cannot be asleep on g_wake while it posts, so only other threads signal it.
    if (!IsMainThread()) BasicEventSetEvent(g_wake);
  }
  if (refused && mode != kSendMode) _DropQueueEvent(ev, refused);
  flushDropped();
  return queued;
}

bool PostThreadEvent(uint32_t threadid, const TQueueEvent& event) {
  return SysPostThreadEvent(threadid, event, kPostMode, nullptr, nullptr);
}

bool SendThreadNotifyEvent(uint32_t threadid, const TQueueEvent& event) {
  return SysPostThreadEvent(threadid, event, kNotifyMode, nullptr, nullptr);
}

bool _PutCommandEvent(const TQueueEvent& event) {
  return PostThreadEvent(GetMainThreadID(), event);
}

bool SendThreadEventEx(uint32_t threadid, TQueueEvent& event, void (*wakecallback)(),
                       int32_t timeoutms) {
  if (threadid == GetThreadID()) {
    // A thread waiting for its own answer would never wake, so the event is dispatched directly,
    // after older sent events to keep the order.
    _ProcessSentEvents();
    TSentEventDispatcher dispatch = g_dispatcher.load();
    return dispatch && threadid == GetMainThreadID() && dispatch(event);
  }
  PBasicEvent wake = nullptr;
  uint32_t id = 0;
  if (!SysPostThreadEvent(threadid, event, kSendMode, &wake, &id)) return false;
  if (wakecallback) wakecallback();
  return _WaitSentEvent(id, wake, event, timeoutms);
}

bool _WaitSentEvent(uint32_t sentid, PBasicEvent& wake, TQueueEvent& event, int32_t timeoutms) {
  bool signalled = BasicEventWaitFor(timeoutms, wake) == kWaitSignalled;
  bool answered = false;
  {
    QueueLock lock;
    int i = findSent(sentid);
    if (i >= 0) {
      if (signalled && !g_slots[i].failed) {
        event = g_slots[i].ev;
        answered = true;
      }
      removeSlot(i, false);  // withdrawn: a later answer finds no slot
    }
  }
  // The slot is gone, so no other thread can still reach the object through the queue.
  BasicEventDestroy(wake);
  return answered;
}

void DrvResumeMainThread() { BasicEventSetEvent(g_wake); }

void _ProcessSentEvents() {
  if (!IsMainThread() || !g_lock) return;
  TSentEventDispatcher dispatch = g_dispatcher.load();
  if (!dispatch) return;
  for (;;) {
    TQueueEvent ev;
    uint32_t id = 0;
    {
      QueueLock lock;
      int i = 0;
      while (i < g_count && !pendingSentOrNotified(g_slots[i])) ++i;
      if (i == g_count) return;
      ev = g_slots[i].ev;
      id = g_slots[i].sentid;
      if (id >= 2)
        g_slots[i].ev.kind = 0;  // taken; the slot waits for the answer
      else
        removeSlot(i, false);
    }
    // The lock is free during the dispatch, so a handler can post or pump events; the slot may
    // move meanwhile and is looked up again by id.
    dispatch(ev);
    if (id >= 2) {
      QueueLock lock;
      int i = findSent(id);
      if (i >= 0 && !g_slots[i].failed && g_slots[i].wake) {
        g_slots[i].ev = ev;
        BasicEventSetEvent(g_slots[i].wake);
        g_slots[i].wake = nullptr;  // answered: never taken again
      }
    }
  }
}

bool GetQueueReady(bool any) {
  if (!IsMainThread() || !g_lock) return false;
  QueueLock lock;
  if (any) return g_count > 0;
  for (int i = 0; i < g_count; ++i)
    if (pendingSentOrNotified(g_slots[i])) return true;
  return false;
}

bool GetQueueEvent(TQueueEvent& event, uint16_t mask, bool remove) {
  if (!IsMainThread() || !g_lock) return false;
  // Sent and notified events are handled before a posted one is returned, even when the caller
  // only looks.
  _ProcessSentEvents();
  {
    QueueLock lock;
    for (int i = 0; i < g_count; ++i) {
      const QueueSlot& s = g_slots[i];
      if (s.sentid == 0 && s.ev.kind != 0 && (s.ev.kind & mask)) {
        event = s.ev;
        if (remove) removeSlot(i, false);  // the taker owns the payload now
        return true;
      }
    }
  }
  event.kind = 0;
  event.info = 0;
  return false;
}

bool DrvGetMessage(TQueueEvent& event, int32_t timeoutms, bool remove) {
  if (!IsMainThread() || !g_lock) return false;
  for (;;) {
    if (GetQueueEvent(event, 0xFFFF, remove)) return true;
    if (timeoutms == 0) return false;
    BasicEventWaitFor(timeoutms, g_wake);
    // A positive timeout covers a single wait, so a wake-up without a posted event makes the call
    // return false early; a negative one loops until an event is there.
    if (timeoutms > 0) timeoutms = 0;  // one wait, then one more look
  }
}

bool _DrvMessageReady() {
  TQueueEvent ev;
  return DrvGetMessage(ev, 0, false);
}

void DrvWaitMessage() {
  TQueueEvent ev;
  DrvGetMessage(ev, -1, false);
}

// On a return of 0, index tells the cause: 0 the object, 1 the callback, 2 the queue. The sleep is
// on g_wake alone, so a signal on object during it is noticed only once g_wake is set too.
int32_t DrvWaitForMultipleEvents(PBasicEvent object, bool (*callback)(), int32_t timeoutms,
                                 int32_t& index) {
  index = -1;
  for (;;) {
    int32_t r = BasicEventWaitFor(0, object);
    if (r == kWaitSignalled) {
      index = 0;
      return 0;
    }
    if (r != kWaitTimeout) return r;
    if (callback && callback()) {
      index = 1;
      return 0;
    }
    // The last round found the queue not empty; the object and the callback have had another look
    // first and take precedence.
    if (index >= 0) return 0;
    uint64_t start = gettickcount();
    r = BasicEventWaitFor(timeoutms, g_wake);
    if (r != kWaitSignalled) return r;
    bool ready;
    {
      QueueLock lock;
      ready = g_count > 0;
    }
    if (timeoutms == 0 || ready) {
      index = 2;
      if (timeoutms == 0) return 0;
    }
    if (timeoutms > 0) {
      uint64_t elapsed = gettickcount() - start;
      timeoutms = elapsed >= uint64_t(timeoutms) ? 0 : timeoutms - int32_t(elapsed);
    }
  }
}

void _PurgeQueueTarget(const TUIEventTarget* target) {
  if (!target || !g_lock) return;
  {
    QueueLock lock;
    for (int i = g_count - 1; i >= 0; --i) {
      QueueSlot& s = g_slots[i];
      // The target is only compared, never followed. A slot with kind 0 has already been taken for
      // dispatch and is answered from there.
      if (s.ev.target != target || s.ev.kind == 0) continue;
      if (s.sentid <= 1)
        removeSlot(i, true);
      else if (s.wake)
        failSender(s);  // pending send: its sender gets no answer
    }
  }
  flushDropped();
}

int _QueueCount() {
  QueueLock lock;
  return g_count;
}

void _QueueSetNextSentId(uint32_t id) {
  QueueLock lock;
  // Small values are raised to 2 so that a sent slot cannot pass for a posted or notified one.
  g_nextsentid = id < 2 ? 2 : id;
}

}  // namespace vorn
