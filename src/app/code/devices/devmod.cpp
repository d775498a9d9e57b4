// The change services: the device-level face of the modification journal.
#include "devices/devmod.h"

#include <algorithm>

#include "devices/devapply.h"
#include "devices/devcache_mod.h"
#include "devices/devcfg.h"
#include "devices/device.h"
#include "devices/devio.h"
#include "devices/devioerr_dlg.h"
#include "devices/devnotify.h"
#include "devices/devtitle.h"
#include "foundation/argblock.h"
#include "foundation/dlgstr.h"
#include "foundation/driverex_progress.h"
#include "foundation/uihooks.h"

namespace vorn {
namespace {

// Gives the rest of the program access to a device's modification journal: changes are collected
// there, rolled back or forward by owner, and written by dev_applymodified. A change runs in a
// bracket: dev_startmodaction settles what happens to earlier unapplied changes and registers the
// active owner, and dev_endmodaction or dev_cancelmodaction clears it. Journal access here takes
// the device's cache lock, but the functions let go of it before they ask the user, so state is
// checked again after a question. The questions go through callbacks set with devmod_setui.
constexpr uint16_t kStrNote = 1410;
constexpr uint16_t kStrNoRaidWrite = 1552;
constexpr uint16_t kStrConfirmDirect = 1553, kStrSaveRollback = 1554;
constexpr uint16_t kStrWrite = 1555, kStrDiscard = 1556, kStrUndo = 1557, kStrHold = 1558,
                   kStrMerge = 1559;
constexpr uint16_t kStrUnapplied = 1561, kStrUnappliedHold = 1566;
constexpr uint16_t kStrPrevious = 1567, kStrPreviousMerge = 1568;
constexpr uint16_t kStrResetAll = 1569;
constexpr uint16_t kStrNoWrite = 3230;
constexpr uint32_t kIconError = 2, kIconQuestion = 3;

// Each callback is tested before use: without writequestion the answer is Cancel, without message
// it is the negative default of the flags.
devmod_ui g_ui;

// The journal under the device's cache lock (a device without one is used as it is).
class journallock {
 public:
  // The lock lasts as long as the object, so the braces around it in the functions below decide
  // where it ends.
  explicit journallock(device* dev) : lock_(dev->cachelock, dev->cachelock != nullptr) {}

 private:
  CriticalSectionLock lock_;
};

void notifymodified(device* dev) { dev_notify(kCmdDeviceModified, reinterpret_cast<intptr_t>(dev)); }

// A roll attempt moves the cache change counter; a roll that changed something the modification
// counter too.
void rolled(device* dev, bool changed) {
  if (changed) dev->modcounter++;
  dev_cachechanged(dev);
}

bool newmodified(device* dev, uint32_t owner) {
  journallock lock(dev);
  // Changes the user chose to hold are no longer new, so they do not raise the question again.
  // Owner 0 accepts any owner; another value must be that of the most recent change.
  if (!devcache_modified_(dev->cache) || dev->cache.held) return false;
  return owner == 0 || _devcache_recntmodowner(dev->cache) == owner;
}

// The rollback check box is ticked beforehand when the note warns.
uint32_t initialchecks(device* dev, uint16_t& note) {
  bool warn = false;
  note = devmod_msgnote(dev, warn);
  return warn ? kCheckSaveRollback : 0;
}

// The ticks are passed by reference, so a caller that asks again in a loop starts from the last
// state rather than from the preset.
int32_t askwrite(TUIObjectCtrl* parent, uint16_t text, uint16_t note, const uint16_t* buttons,
                 int32_t n, uint32_t& checks) {
  if (!g_ui.writequestion) return kIdCancel;
  static const uint16_t checkids[] = {kStrConfirmDirect, kStrSaveRollback};
  return g_ui.writequestion(parent, text, note, buttons, n, checkids, 2, checks);
}

bool applyall(TUIObjectCtrl* parent, device* dev, uint32_t checks) {
  bool notfinished = false;
  return dev_applymodified(dev, parent, (checks & kCheckSaveRollback) != 0, notfinished);
}

}  // namespace

void devmod_setui(const devmod_ui& ui) { g_ui = ui; }

const devmod_ui& devmod_getui() { return g_ui; }

int32_t devmod_message(TUIObjectCtrl* parent, uint16_t textid, const char16_t* path,
                       const int64_t* sector, uint32_t flags, uint16_t checkid, bool* ticked) {
  char16_t text[1024];
  FmtArgs a;
  if (sector) a.I(*sector);
  DlgFormatStrW(text, TextArg::id(textid), sector ? &a : nullptr, 1023);
  std::u16string t = text;
  if (path) {
    t += u"\n";
    t += path;
  }
  // The caller's tick is the starting state and is overwritten only after the dialog was really
  // shown.
  bool tick = ticked && *ticked;
  // Without the dialogs a question gets its negative answer: nothing is done on a guess.
  if (!g_ui.message) return MessageBoxDefaultAnswer(flags | kMbDefNegative);
  const int32_t r = g_ui.message(parent, textid, t.c_str(), flags, checkid, tick);
  if (ticked) *ticked = tick;
  return r;
}

// ---- Owners and state ----

int32_t dev_newmodowner(device* dev) {
  if (!dev) return 0;
  journallock lock(dev);
  return int32_t(devcache_newmodowner(dev->cache));
}

bool devmod_hasmodactions(device* dev) {
  if (!dev) return false;
  journallock lock(dev);
  return !dev->cache.actions.empty();
}

bool dev_newmodifiedbyowner(device* dev, int32_t owner) {
  return dev && newmodified(dev, uint32_t(owner));
}

bool dev_undoenabledbyowner(device* dev, int32_t owner) {
  // Owner 0 is turned away first because 0 is also the journal's answer for "no owner"; comparing
  // would offer an undo where there is none.
  if (!dev || owner == 0) return false;
  journallock lock(dev);
  return devcache_prevmodowner(dev->cache) == uint32_t(owner);
}

bool dev_redoenabledbyowner(device* dev, int32_t owner) {
  if (!dev || owner == 0) return false;
  journallock lock(dev);
  return devcache_nextmodowner(dev->cache) == uint32_t(owner);
}

int32_t devmod_getcurraction(device* dev) {
  if (!dev) return 0;
  journallock lock(dev);
  return devcache_modactioncurr(dev->cache);
}

int32_t devmod_getrollaction(device* dev, bool undo, int32_t& ownerkind) {
  // Set first, so that the output is defined even without a device.
  ownerkind = 0;
  if (!dev) return 0;
  journallock lock(dev);
  const devcache& c = dev->cache;
  if (undo) {
    const int32_t first = devcache_modownerstartmodaction(c);
    ownerkind = int32_t(devcache_prevmodowner(c));
    // Undo goes back to the action before the owner's first one: a start of 4 gives 3, and a start
    // of 1 gives 0, the state before any action.
    return first > 0 ? first - 1 : 0;
  }
  uint32_t owner = 0;
  const int32_t last = devcache_modownernextmodaction(c, owner);
  ownerkind = int32_t(owner);
  return last;
}

int32_t devmod_recentowner(device* dev) {
  if (!dev) return 0;
  journallock lock(dev);
  // Held changes still count here, unlike in newmodified.
  return devcache_modified_(dev->cache) ? int32_t(_devcache_recntmodowner(dev->cache)) : 0;
}

void dev_setmodownertitle(device* dev, int32_t owner, uint16_t textid) {
  if (!dev || owner == 0) return;
  journallock lock(dev);
  auto& titles = dev->cache.ownertitles;
  // An existing entry is replaced, so an owner has at most one title and devmod_ownertitle can
  // stop at the first match.
  for (auto& t : titles)
    if (t.first == uint32_t(owner)) {
      t.second = textid;
      return;
    }
  titles.emplace_back(uint32_t(owner), textid);
}

uint16_t devmod_ownertitle(device* dev, int32_t owner) {
  if (!dev || owner == 0) return 0;
  journallock lock(dev);
  for (const auto& t : dev->cache.ownertitles)
    if (t.first == uint32_t(owner)) return t.second;
  return 0;
}

int64_t dev_prevmodactionpos(device* dev, bool undo) {
  if (!dev) return -1;
  journallock lock(dev);
  return devcache_prevmodactionpos(dev->cache, undo);
}

bool dev_canallocmodbuf(device* dev, uint64_t bytes) {
  // The limit of 4 GiB is tested before the rounding below, whose sum therefore cannot overflow.
  // 1,000 bytes at 512 per sector count as 2 sectors.
  if (!dev || bytes >= (uint64_t(1) << 32) || dev->sectorsize == 0) return false;
  journallock lock(dev);
  return devcache_canallocconstbuf(dev->cache, (bytes + dev->sectorsize - 1) / dev->sectorsize);
}

// ---- Writing and rolling ----

devio_status dev_modblock(device* dev, uint32_t offset, const void* buffer, int64_t start,
                          uint64_t length, int32_t owner, uint16_t changecode) {
  if (!dev || dev->sectorsize == 0) return kDevInternal;
  if (!dev_writesupported(dev)) return kDevWriteNotSupported;
  if (start < 0) return kDevInvalidSector;
  const uint32_t ss = dev->sectorsize;
  // An offset of a sector or more moves the start: with 512-byte sectors, offset 1,300 becomes 2
  // sectors further on and offset 276. The test before the addition keeps the sector number from
  // overflowing.
  if (offset >= ss) {
    if (start > INT64_MAX - int64_t(offset / ss)) return kDevInvalidSector;
    start += offset / ss;
    offset %= ss;
  }
  const uint64_t size = dev->geometry.lbasize;
  if (uint64_t(start) >= size) return kDevInvalidSector;
  // Nothing is journalled past the device's last byte.
  uint64_t room = (size - uint64_t(start)) * ss - offset;
  // A partly used last sector shortens the room: with 100 of 512 bytes in use, 412 are taken off,
  // so a write at the start of that sector keeps 100 bytes and one at offset 200 keeps none.
  if (dev->geometry.tailbytes && !dev_israid(dev)) {
    const uint64_t unused = ss - dev->geometry.tailbytes;
    room = room > unused ? room - unused : 0;
  }
  length = std::min(length, room);
  // Tested before the buffer, so an empty write may pass null. A write cut down to nothing by the
  // device's end also counts as success.
  if (length == 0) return 0;
  if (!buffer) return kDevInternal;
  // A change without an owner is filed under a reserved one, because 0 means "none" in the queries
  // above.
  const uint32_t who = owner ? uint32_t(owner) : kOwnerNoName;
  const uint8_t* src = static_cast<const uint8_t*>(buffer);
  devio_status status = 0;
  bool journalled = false, aborted = false;
  {
    CriticalSectionLock lock(dev->cachelock, dev->cachelock != nullptr);
    while (length > 0) {
      // Sectors touched, rounded up: offset 100 and length 1,000 at 512 per sector give 3. When
      // both ends fall on sector borders, the whole rest goes to the journal in one call.
      uint64_t n = (offset + length + ss - 1) / ss;
      if (offset != 0 || (offset + length) % ss != 0) {
        // A write that starts or ends inside a sector needs the old content of its sectors.
        n = std::min<uint64_t>(n, std::max<uint32_t>(dev->dblbuf.capacity, 1));
        uint64_t done = 0;
        const devio_status st =
            _readdev(dev, 0, nullptr, start, n * ss, &done, nullptr,
                     kDioPinRefusedStatus | kDioAbortAllowed | kDioCacheLocked | kDioStopAtError,
                     int32_t(who));
        if (st == kDevPinRefused) {
          status = st;
          break;
        }
        if (st == kDevAborted) {
          aborted = true;
          break;
        }
        // Goes on with the whole sectors that were read, but with at least one, so that the loop
        // moves forward even after a failed read. Of 1,300 bytes read at 512 per sector, 2 sectors
        // count.
        n = std::clamp<uint64_t>(done / ss, 1, n);
      }
      // The first sector gives up the part before the offset: with offset 100, length 1,000 and 2
      // sectors, 924 bytes go now and 76 in the next round, which starts at offset 0.
      const uint64_t bytes = std::min<uint64_t>(length, n * ss - offset);
      uint64_t sectors = 0;
      bool refused = false;
      const bool ok = devcache_putmodblockex(dev->cache, n, offset, uint64_t(start), bytes, who,
                                             changecode, src, sectors, refused);
      // A failed call may still have stored some sectors, and the modification counter must move
      // for those too.
      if (sectors > 0 || ok) journalled = true;
      if (!ok) {
        status = refused ? kDevPinRefused : kDevInvalidSector;
        break;
      }
      start += int64_t(n);
      src += bytes;
      length -= bytes;
      offset = 0;
    }
  }
  if (journalled) dev->modcounter++;
  dev_cachechanged(dev);
  // An abort is reported first and does not become the device's last write error.
  if (aborted) return kDevAborted;
  if (status != 0) {
    dev->lastwriteerror = status;
    return status;
  }
  return length > 0 ? kDevEndedEarly : 0;
}

bool dev_rollmodaction(device* dev, int32_t owner, bool undo) {
  if (!dev) return false;
  bool changed = false;
  {
    journallock lock(dev);
    devcache& c = dev->cache;
    // No roll while a change is open. The owner's own action must also be the next in line, so one
    // owner cannot undo or redo another's work.
    if (c.activeowner == 0) {
      const uint32_t who = undo ? devcache_prevmodowner(c) : devcache_nextmodowner(c);
      if (who != 0 && who == uint32_t(owner)) changed = devcache_rollmodaction(c, undo);
    }
    rolled(dev, changed);
  }
  return changed;
}

bool devmod_rollrecntactions(device* dev, bool undo) {
  if (!dev) return false;
  bool changed = false;
  {
    journallock lock(dev);
    devcache& c = dev->cache;
    int32_t target = -1;
    bool has = false;
    if (undo) {
      if (c.curaction >= 0) {
        // Goes back over the whole run of the latest owner, not just one action: a run that starts
        // at 4 rolls back to 3.
        target = std::max(devcache_modownerstartmodaction(c) - 1, 0);
        has = true;
      }
    } else {
      uint32_t owner = 0;
      const int32_t last = devcache_modownernextmodaction(c, owner);
      if (last > 0) {
        target = last;
        has = true;
      }
    }
    if (has) {
      changed = devcache_rollmodactions(c, target);
      rolled(dev, changed);
    }
  }
  // Sent after the lock is released, and also when nothing was rolled.
  notifymodified(dev);
  return changed;
}

// ---- The bracket around a change ----

bool dev_startingmodaction(TUIObjectCtrl* parent, device* dev, int32_t owner, uint8_t& merged) {
  if (!dev) return false;
  if (!dev_writesupported_msg(parent, dev)) return false;
  {
    journallock lock(dev);
    const devcache& c = dev->cache;
    // While a change is open, its owner may go on without a question and any other owner is
    // refused.
    if (c.activeowner != 0) return c.activeowner == uint32_t(owner);
    if (merged || !devcache_modified_(c)) return true;
    // This owner is asked even when the recent changes are its own; others are asked only about
    // somebody else's.
    if (uint32_t(owner) != kOwnerChangeFile) {
      const uint32_t recent = _devcache_recntmodowner(c);
      if (recent == 0 || recent == uint32_t(owner)) return true;
    }
  }
  // Asked without the lock.
  const bool hold = devcfg::holdchanges != 0;
  const uint16_t buttons[] = {kStrWrite, kStrMerge, kStrDiscard};
  uint16_t note = 0;
  uint32_t checks = initialchecks(dev, note);
  for (;;) {
    const int32_t r =
        askwrite(parent, hold ? kStrPreviousMerge : kStrPrevious, note, buttons, 3, checks);
    if (r == kAnswerFirst) {
      if (!applyall(parent, dev, checks)) continue;  // asked again
      if (!hold) dev_resetchanges(dev);
      notifymodified(dev);
      break;
    }
    if (r == kAnswerSecond) {
      // Handed back to the caller: a further call with this flag set skips the question.
      merged = 1;
      break;
    }
    if (r == kAnswerThird) {
      dev_resetchanges(dev);
      notifymodified(dev);
      break;
    }
    return false;
  }
  // Another owner may have started a change while the question was up.
  journallock lock(dev);
  const uint32_t active = dev->cache.activeowner;
  return active == 0 || active == uint32_t(owner);
}

bool dev_startmodaction(TUIObjectCtrl* parent, device* dev, int32_t owner, bool newaction,
                        bool merged) {
  if (!dev) return false;
  uint8_t m = merged;
  if (!dev_startingmodaction(parent, dev, owner, m)) return false;
  journallock lock(dev);
  devcache& c = dev->cache;
  // Checked again because the lock was free between the test in dev_startingmodaction and this
  // point.
  if (c.activeowner != 0 && c.activeowner != uint32_t(owner)) return false;
  if (newaction) devcache_modaction(c, true);
  // Registered even when no new action is opened; from here on other owners are refused and
  // dev_rollmodaction does nothing.
  c.activeowner = uint32_t(owner);
  return true;
}

void dev_endmodaction(device* dev, int32_t owner, bool close) {
  if (!dev) return;
  journallock lock(dev);
  devcache& c = dev->cache;
  // A call by anyone but the active owner has no effect, so a late or repeated end cannot close
  // another's change.
  if (c.activeowner != uint32_t(owner)) return;
  if (close) devcache_modaction(c, false);
  c.activeowner = 0;
}

void dev_cancelmodaction(device* dev, int32_t owner) {
  if (!dev) return;
  bool changed = false;
  {
    journallock lock(dev);
    devcache& c = dev->cache;
    if (c.activeowner != uint32_t(owner)) return;
    changed = devcache_cancelmodaction(c);
    c.activeowner = 0;
    // The modification counter moves only if the cancelled action had really changed something.
    rolled(dev, changed);
  }
}

// ---- Questions about unapplied changes ----

uint16_t devmod_msgnote(device* dev, bool& warn) {
  warn = false;
  // Only a physical device that is not a RAID can get the note and with it the preset rollback
  // tick.
  if (!dev || !dev->params.init.isphysical || dev_israid(dev)) return 0;
  journallock lock(dev);
  devcache& c = dev->cache;
  warn = devcache_ismodowner(c, kOwnerPartFirst, kOwnerPartTables) ||
         devcache_ismodified(c, 2, 0);
  return warn ? kStrNote : 0;
}

bool dev_writeholddiscardrequest(TUIObjectCtrl* parent, device* dev, bool allowhold,
                                 bool discard) {
  if (!dev) return false;
  const bool hold = devcfg::holdchanges != 0 && allowhold;
  // Where holding is no answer (the device closes, the program ends: the journal goes with
  // it), "Hold" is not offered: it would report the changes kept while they are lost.
  const uint16_t undo = discard ? kStrDiscard : kStrUndo;
  const uint16_t withhold[] = {kStrWrite, kStrHold, undo};
  const uint16_t withouthold[] = {kStrWrite, undo};
  uint16_t note = 0;
  uint32_t checks = initialchecks(dev, note);
  for (;;) {
    int32_t r = askwrite(parent, hold ? kStrUnappliedHold : kStrUnapplied, note,
                         allowhold ? withhold : withouthold, allowhold ? 3 : 2, checks);
    // With two buttons the second means Discard or Undo, so its answer is renamed to fit the
    // branches below. The else matters: without it the renamed answer would be turned into Cancel
    // at once.
    if (!allowhold && r == kAnswerSecond) r = kAnswerThird;  // the second button is Discard/Undo
    else if (!allowhold && r == kAnswerThird) r = kIdCancel;
    if (r == kAnswerFirst) {
      // If writing fails, the question returns, so the user can still hold, discard or cancel.
      if (!applyall(parent, dev, checks)) continue;
      notifymodified(dev);
      return true;
    }
    if (r == kAnswerSecond) {
      journallock lock(dev);
      // The changes stay in the journal; the flag only makes newmodified pass over them.
      dev->cache.held = 1;
      return true;
    }
    if (r == kAnswerThird) {
      if (discard) {
        dev_resetchanges(dev);
        notifymodified(dev);
      } else {
        // Takes back the latest owner's run only, and sends its own notification, unlike the
        // discard branch.
        devmod_rollrecntactions(dev, true);
      }
      return true;
    }
    return false;
  }
}

bool dev_writeholddiscard(TUIObjectCtrl* parent, device* dev, int32_t owner, bool allowhold) {
  if (!dev) return true;
  // Where holding is allowed, changes already held pass without a question. Owner 0 is handed on
  // as a null pointer, that is, without naming an owner.
  const bool pending = allowhold ? dev_newmodifiedbyowner(dev, owner)
                                 : dev_modifiedbyowner(dev, owner ? &owner : nullptr);
  if (!pending) return true;
  bool discard = owner == 0;
  if (!discard) {
    journallock lock(dev);
    // When the owner's run starts at action 1 or below, nothing comes before it, so Discard is
    // offered. With a start of 4, three earlier actions would be lost, so it is Undo.
    discard = devcache_modownerstartmodaction(dev->cache) <= 1;
  }
  return dev_writeholddiscardrequest(parent, dev, allowhold, discard);
}

bool dev_nocacheoperation_request(TUIObjectCtrl* parent, device* dev, bool anychanges) {
  if (!dev) return true;
  if (anychanges) {
    if (!devmod_modified(dev)) return true;
    return dev_writeholddiscardrequest(parent, dev, true, true);
  }
  // Changes already held do not stop the operation on this path.
  return dev_writeholddiscard(parent, dev, 0, true);
}

bool devmod_resetchangesconfirmed(TUIObjectCtrl* parent, device* dev, bool clearcache) {
  if (!dev) return true;
  bool changed = false;
  // A refusal leaves before the cache is touched. Resetting and clearing share one notification at
  // the end.
  if (devmod_hasmodactions(dev)) {
    if (devmod_message(parent, kStrResetAll, nullptr, nullptr, kMbYes | kMbNo | kIconQuestion) !=
        kIdYes)
      return false;
    dev_resetchanges(dev);
    changed = true;
  }
  if (clearcache && dev_clearcache(dev)) changed = true;
  if (changed) notifymodified(dev);
  return true;
}

// ---- Other services ----

bool dev_writesupported_msg(TUIObjectCtrl* parent, device* dev) {
  if (dev_writesupported(dev)) return true;
  devmod_message(parent, dev_israid(dev) ? kStrNoRaidWrite : kStrNoWrite, nullptr, nullptr,
                 kMbOk | kIconError);
  return false;
}

bool dev_clearcache(device* dev) {
  if (!dev) return false;
  journallock lock(dev);
  // Looked up before the clearing, because the result tells whether there was anything to clear.
  const bool any = dev->cache.index.size() != 0;
  devcache_clear(dev->cache);
  return any;
}

void dev_ownerunlock(device* dev, uint32_t lowest, uint32_t highest) {
  if (!dev) return;
  journallock lock(dev);
  devcache_ownerunlock(dev->cache, lowest, highest, true);
}

bool dev_popstatusbreakqueryfunc(intptr_t data, TextArg question) {
  // The data value must be the device pointer, as devpopstatus_getbreak passes it.
  return dev_breakqueryfunc(nullptr, question, reinterpret_cast<device*>(data), 0);
}

bool devpopstatus_getbreak(device* dev, TPopStatusRec* progress) {
  if (!progress) return false;
  // Stays true without a device, so the record is then asked directly.
  bool hooked = true;
  if (dev) {
    CriticalSectionLock lock(dev->dlglock);
    hooked = dev->breakhookactive != 0;
  }
  // While the record is attached to the device's I/O its own hook answers; otherwise the stop
  // question is the device's, which also offers the I/O parameters.
  if (hooked) return popstatus_getbreak(progress);
  return popstatus_getbreakex(progress, true, dev_popstatusbreakqueryfunc,
                              reinterpret_cast<intptr_t>(dev));
}

devio_status readdev_ex(device* dev, void* buffer, uint64_t length, int64_t offset, uint64_t* done,
                        uint32_t flags, TPopStatusRec* progress, int32_t owner) {
  if (!progress) return _readdevi(dev, buffer, length, offset, done, flags, owner);
  // Lets the read end with kDevAborted, which the loop below turns into a question.
  flags |= kDioAbortAllowed;
  for (;;) {
    devio_status st = _readdevi(dev, buffer, length, offset, done, flags, owner);
    if (st == kDevAborted) {
      // The abort is entered in the record as a stop request first, so that the next call has
      // something to confirm. If the user declines, the whole range is read again from its start.
      popstatus_setbreak(progress);
      if (devpopstatus_getbreak(dev, progress)) return kDevAborted;
      continue;  // the user declined to stop: read again
    }
    // A confirmed stop outweighs the read's own result: even a complete read is then reported as
    // aborted.
    return devpopstatus_getbreak(dev, progress) ? kDevAborted : st;
  }
}

}  // namespace vorn
