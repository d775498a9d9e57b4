// The modification journal: versions of pinned blocks, the action list, writing and rolling.
#include "devices/devcache_mod.h"

#include <algorithm>
#include <cstring>

#include "devices/devcache_internal.h"

namespace vorn {

using namespace cacheint;

namespace cacheint {

// The share is worked out from the fields as they stand, so this must see the same owner state,
// count, indexes and list size that the last account() saw. For a block of 8 sectors with current
// 2 and 3 stored versions it takes 16 from currentsectors and 24 from versionsectors. Changing any
// of these fields in between would leave the totals off for good.
void unaccount(devcache& c, const cacheblock& b) {
  if (b.applied != b.current) c.modifiedblocks--;
  c.currentsectors -= uint64_t(b.current) * b.count;
  c.versionsectors -= uint64_t(b.versions.size()) * b.count;
  if (!b.versions.empty()) c.versionedblocks--;
}

// A separate copy of the device content counts in versionsectors like any other version, as it
// sits in the same list.
void account(devcache& c, const cacheblock& b) {
  if (b.applied != b.current) c.modifiedblocks++;
  c.currentsectors += uint64_t(b.current) * b.count;
  c.versionsectors += uint64_t(b.versions.size()) * b.count;
  if (!b.versions.empty()) c.versionedblocks++;
}

}  // namespace cacheint

namespace {

// Version lists grow in steps of 16 entries, the action list in steps of 256.
constexpr size_t kVersionStep = 16;
constexpr size_t kActionStep = 256;

// Zeroed, so a block that never had data reads as zeros around the bytes a write puts in.
uint8_t* newbuf(const devcache& c, const cacheblock& b) {
  const size_t n = size_t(b.count) * c.sectorsize;
  uint8_t* p = new uint8_t[n];
  std::memset(p, 0, n);
  return p;
}

// Whether a pinned block has data at a version index (0 the base data).
bool hasdata(const cacheblock& b, uint32_t index) {
  // Index i above 0 lives in versions[i - 1]. An applied index of history + 1 is valid too: it
  // names the separate copy of the device content behind the history.
  if (index == 0) return b.base != nullptr;
  return index <= b.versions.size() && b.versions[index - 1].data != nullptr;
}

// The whole block must lie in the entry; a mere overlap does not count, because rolling looks up
// blocks by their start within the entry.
bool inside(const cacheblock& b, const modaction& e) {
  return b.start >= e.start && b.start + b.count <= e.start + e.count;
}

// Points into the action list, so it is good only until the list grows or shrinks. A curaction of
// -1 means that no action is in effect.
const modaction* currententry(const devcache& c) {
  return c.curaction >= 0 ? &c.actions[size_t(c.curaction)] : nullptr;
}

// The positions of the blocks whose start lies in [start, end), in the order of their starts;
// with before, first the block that begins before start and may reach it.
std::vector<int32_t> blocksin(const devcache& c, uint64_t start, uint64_t end, bool before) {
  // The entry at start itself is taken here, and the walk below adds the later ones. The callback
  // returns false to go on.
  std::vector<int32_t> out;
  cacheindex::entry e;
  if (c.index.atorbefore(start, e) && (e.start == start || before)) out.push_back(e.pos);
  c.index.after(start, end, [&](const cacheindex::entry& n) {
    out.push_back(n.pos);
    return false;
  });
  return out;
}

// The blocks whose start lies in [start, start + count), in index order. The positions are
// taken first: f may split a block.
template <typename F>
void forblocks(devcache& c, uint64_t start, uint64_t count, F f) {
  // A block that begins before start is left out: action entries are made and widened from whole
  // blocks, so the blocks of an entry begin inside it.
  for (int32_t pos : blocksin(c, start, start + count, false)) {
    cacheblock& b = c.pool[size_t(pos)];
    // A count of 0 marks a descriptor that was emptied after its position was taken.
    if (b.count) f(b);
  }
}

void shrinkactions(devcache& c) {
  if (c.actions.empty()) {
    std::vector<modaction>().swap(c.actions);
    return;
  }
  // The slack of one step keeps the list from being reallocated at each small change: with 10
  // entries, want is 256 and the list shrinks only when its capacity is above 512.
  const size_t want = (c.actions.size() + kActionStep - 1) / kActionStep * kActionStep;
  if (c.actions.capacity() > want + kActionStep) c.actions.shrink_to_fit();
}

}  // namespace

// Returns the offset of the first differing byte, or length when the runs are equal. With 20 bytes
// that differ only at byte 10, the word loop stops at 8 and the byte loop at 10.
uint64_t comp_diffstart(const uint8_t* a, const uint8_t* b, uint64_t length) {
  uint64_t i = 0;
  // Whole words first: the common case is a long equal run.
  while (i + 8 <= length && std::memcmp(a + i, b + i, 8) == 0) i += 8;
  while (i < length && a[i] == b[i]) i++;
  return i;
}

// Returns the offset one past the last differing byte, or 0 when the runs are equal. With 20 bytes
// that differ only at byte 10, the word loop goes from 20 to 12 and the byte loop ends at 11, so
// the changed span is [10, 11).
uint64_t comp_diffend(const uint8_t* a, const uint8_t* b, uint64_t length) {
  uint64_t n = length;
  while (n >= 8 && std::memcmp(a + n - 8, b + n - 8, 8) == 0) n -= 8;
  while (n > 0 && a[n - 1] == b[n - 1]) n--;
  return n;
}

// ---- Versions of one block ----

void devcache_blkaddmodbuf(devcache& c, cacheblock& b) {
  // Moves current one version on. If a redo version is already there it is stepped onto with its
  // data kept, so a caller that wants a fresh buffer drops the redo versions first, as
  // devcache_putmodblock does.
  unaccount(c, b);
  const uint32_t next = b.current + 1;
  if (next > b.history) {
    if (b.versions.capacity() == b.versions.size())
      b.versions.reserve((b.versions.size() / kVersionStep + 1) * kVersionStep);
    const size_t slot = b.history;  // 0-based place of the new version
    // With history 2 and applied 3, versions[2] is the device copy and not a part of the history.
    // It moves to versions[3] and applied becomes 4, which frees versions[2] for version 3.
    if (b.applied == b.history + 1 && b.versions.size() > slot) {
      // The separate applied copy moves one slot up.
      b.versions.emplace_back();
      b.versions[slot + 1] = std::move(b.versions[slot]);
      b.versions[slot] = modversion{};
      b.applied++;
    } else {
      b.versions.resize(slot + 1);
    }
    b.versions[slot].data.reset(newbuf(c, b));
    b.history++;
  }
  b.current = next;
  account(c, b);
}

// Keeps versions 1 to keep; a negative keep drops them all and leaves the device content as the
// base data. Whatever is dropped, the content that applied points to survives. With history 5,
// applied 4 and keep 2, versions[3] moves to versions[2], applied becomes 3 and history 2.
void devcache_blkfreemodbufsmax(devcache& c, cacheblock& b, int64_t keep) {
  if (keep >= int64_t(b.history)) return;
  unaccount(c, b);
  const uint32_t k = keep < 0 ? 0 : uint32_t(std::min<int64_t>(keep, b.history));
  const uint32_t oldapplied = b.applied;
  // When applied is exactly k + 1 nothing has to move: the version already sits in the place of
  // the separate copy, and the cut below spares it.
  if (keep < 0 ? b.applied > 0 : b.applied > k + 1) {
    // The device content is saved before it would be dropped.
    modversion& v = b.versions[b.applied - 1];
    if (keep < 0) {
      b.base = std::move(v.data);
      b.statusflags &= uint16_t(~kBlkNoData);
      b.applied = 0;
    } else {
      if (b.versions.size() < size_t(k) + 1) b.versions.resize(size_t(k) + 1);
      b.versions[k] = std::move(v);
      b.versions[k].action = 0;
      b.versions[k].owner = 0;
      b.applied = k + 1;
    }
  }
  b.history = k;
  // A block that showed the device content goes on showing it under its new index; one that showed
  // a dropped version falls back to the newest one kept.
  if (b.current == oldapplied) b.current = b.applied;
  else b.current = std::min(b.current, k);
  // The list must reach past the history when the device copy lies behind it.
  const size_t top = std::max<size_t>(k, b.applied);
  if (b.versions.size() > top) b.versions.resize(top);
  if (b.versions.empty()) std::vector<modversion>().swap(b.versions);
  account(c, b);
}

// Versions above current go. If the device holds one of them, its content stays as the separate
// copy, so the block still counts as modified.
void devcache_blkfreeredo(devcache& c, cacheblock& b) {
  devcache_blkfreemodbufsmax(c, b, b.current);
}

void devcache_blkfreemodbufs(devcache& c, cacheblock& b) { devcache_blkfreemodbufsmax(c, b, -1); }

// Unlike devcache_blkfreemodbufs this does not rescue the device content: the base data stays as
// it is, even when applied pointed to a version. No account() is needed afterwards, as a block
// with no versions and all indexes 0 has no share in the counters.
void devcache_blkdropversions(devcache& c, cacheblock& b) {
  if (b.versions.empty() && b.current == 0 && b.applied == 0) return;
  unaccount(c, b);
  std::vector<modversion>().swap(b.versions);
  b.history = b.applied = b.current = 0;
}

// Records what the device holds for part of a block. It may write in place only where the history
// does not need the old bytes: into the separate copy, or into the base data of a block without
// history when this is no readback.
void devcache_blksetorgbuf(devcache& c, cacheblock& b, uint64_t offset, uint64_t bytes,
                           const uint8_t* source, bool readback) {
  const uint64_t size = uint64_t(b.count) * c.sectorsize;
  if (!source || offset > size || bytes > size - offset || bytes == 0) return;
  uint8_t* disk = devcache_secbuf(c, b, true);
  // Without known device content only a source for the whole block will do, since the remaining
  // bytes would be undefined.
  if (!disk && (bytes != size || b.base)) return;
  if (disk && std::memcmp(disk + offset, source, size_t(bytes)) == 0) return;
  // An applied index up to history names the base or a version that undo may return to, so it is
  // not overwritten. With history 2 and applied 1 the new content goes to versions[2] and applied
  // becomes 3. A block without history whose readback differs gets applied 1 against current 0,
  // and so counts as modified.
  if ((readback || (b.history > 0 && disk)) && b.applied <= b.history) {
    // A separate copy of the device content behind the history: the history stays as it was.
    unaccount(c, b);
    modversion v;
    v.data.reset(newbuf(c, b));
    if (disk) std::memcpy(v.data.get(), disk, size_t(size));
    std::memcpy(v.data.get() + offset, source, size_t(bytes));
    b.versions.resize(b.history);
    b.versions.push_back(std::move(v));
    b.applied = b.history + 1;
    account(c, b);
  } else if (disk) {
    std::memcpy(disk + offset, source, size_t(bytes));
  } else {
    // Neither the version list nor an index changes here, so the counters are left alone.
    b.base.reset(new uint8_t[size_t(size)]);
    std::memcpy(b.base.get(), source, size_t(bytes));
    b.statusflags &= uint16_t(~kBlkNoData);
  }
  b.stamp = nextstamp(c);
}

// Called once the device holds the current version: applied moves to it, and a separate copy of
// the older device content is dropped.
void devcache_onblkapplied(devcache& c, cacheblock& b) {
  if (b.applied == b.current && b.versions.size() <= b.history) return;
  unaccount(c, b);
  b.applied = b.current;
  // The whole block was read back well: no earlier status applies to it any more.
  b.status = 0;
  b.statusflags = 0;
  if (b.versions.size() > b.history) b.versions.resize(b.history);
  if (b.versions.empty()) std::vector<modversion>().swap(b.versions);
  account(c, b);
}

// Offset and count are in sectors. Each version is cut to that range, the separate device copy
// included, so that both blocks keep the same indexes and roll alike. The base data and the
// counters are not touched; they are left to the caller.
void devcache_copymodbufs(devcache& c, const cacheblock& from, cacheblock& to, uint64_t offset,
                          uint64_t count) {
  to.versions.clear();
  to.versions.resize(from.versions.size());
  const size_t at = size_t(offset) * c.sectorsize, n = size_t(count) * c.sectorsize;
  for (size_t i = 0; i < from.versions.size(); i++) {
    to.versions[i].action = from.versions[i].action;
    to.versions[i].owner = from.versions[i].owner;
    if (const uint8_t* d = from.versions[i].data.get()) {
      to.versions[i].data.reset(new uint8_t[n]);
      std::memcpy(to.versions[i].data.get(), d + at, n);
    }
  }
  to.history = from.history;
  to.applied = from.applied;
  to.current = from.current;
}

// ---- Writing ----

bool devcache_putmodblock(devcache& c, int32_t pos, uint64_t offset, uint64_t bytes,
                          uint32_t owner, uint16_t code, const uint8_t* source) {
  // Writes into a pinned block in stages: cut the span to what changes, choose the action number,
  // narrow the block, record the action, then add or reuse a version. The narrowing may change
  // pos, so the caller's position need not be the block that was written.
  const uint32_t ss = c.sectorsize;
  {
    const cacheblock& b = c.pool[size_t(pos)];
    const uint64_t size = uint64_t(b.count) * ss;
    // The offset is tested first, so size - offset cannot wrap, and neither can a sum of offset
    // and bytes.
    if (owner == 0 || b.owner == 0 || b.count == 0 || offset > size || bytes > size - offset)
      return false;
  }
  if (bytes == 0) return true;
  // Only the changed span is journalled.
  if (const uint8_t* cur = devcache_secbuf(c, c.pool[size_t(pos)], false)) {
    // Writing what is already there succeeds without a version or an action. If 100 bytes differ
    // only in 10 to 19, first is 10 and end is 20, and 10 bytes are written 10 further on.
    const uint64_t first = comp_diffstart(cur + offset, source, bytes);
    if (first == bytes) return true;
    const uint64_t end = comp_diffend(cur + offset, source, bytes);
    offset += first;
    source += first;
    bytes = end - first;
  }
  // The action number.
  const modaction* e = currententry(c);
  const int32_t curnum = devcache_modactioncurr(c);
  // Entries behind curaction were undone and could still be redone.
  const bool redoable = c.curaction + 1 < int32_t(c.actions.size());
  {
    const cacheblock& b = c.pool[size_t(pos)];
    // If none of these holds, the write joins pendingaction: repeated writes of one owner and code
    // inside the same entry become one undo step. In an open action the owner, code and place do
    // not matter.
    if (!e || redoable || c.modifiedblocks == 0 ||
        (!c.actionopen && (e->owner != owner || e->code != code)) ||
        (!c.actionopen && !inside(b, *e)))
      c.pendingaction = curnum + 1;
  }
  // A new version is needed unless the current one is this action's and owner's.
  auto neednew = [&](const cacheblock& b) {
    // The base data is never written over, and neither is the version the device holds, as the
    // record of the device content would be lost with it. Any other version of this action and
    // owner can be changed in place.
    return b.current == 0 || b.current == b.applied ||
           b.versions[b.current - 1].action != c.pendingaction ||
           b.versions[b.current - 1].owner != owner;
  };
  if (neednew(c.pool[size_t(pos)])) {
    // Narrow the block to the sectors the span touches: a one-byte edit costs one sector.
    const cacheblock& b = c.pool[size_t(pos)];
    // With 512-byte sectors, offset 1000 and 100 bytes touch sectors 1 and 2 (1099 / 512 is 2).
    // The block is cut to these two and the offset in it becomes 488.
    const uint64_t firstsec = offset / ss, lastsec = (offset + bytes - 1) / ss;
    if (firstsec > 0 || lastsec + 1 < b.count) {
      const int32_t p = blocksplit(c, pos, firstsec, lastsec - firstsec + 1, b.owner, b.lock);
      if (p < 0) return false;
      pos = p;
      offset -= firstsec * ss;
    }
  }
  // Fetched anew, because the split may have appended a descriptor to the pool and pos may have
  // changed.
  cacheblock& b = c.pool[size_t(pos)];
  // The action list.
  e = currententry(c);
  // When this holds there is nothing to redo: with redo entries left, pendingaction was set above
  // the number of the current entry.
  const bool keep = e && e->action == c.pendingaction && c.modifiedblocks > 0 &&
                    (c.actionopen || (owner == e->owner && code == e->code)) && inside(b, *e);
  if (!keep) {
    // Must come before the new entry is added: it cuts the list behind curaction, so that the
    // entry pushed below is both the last and the current one.
    devcache_freeredo(c);
    bool widened = false;
    if (c.actionopen && c.modifiedblocks > 0 && c.curaction >= 0 &&
        c.actions[size_t(c.curaction)].action == c.pendingaction) {
      // An open action may have several entries with one number. A block that touches one of them
      // extends it: an entry of 4 sectors at 100 and a block of 2 at 104 give 6 sectors at 100. A
      // block farther off gets its own entry, so that the gap is not claimed.
      for (int32_t i = c.curaction; i >= 0 && c.actions[size_t(i)].action == c.pendingaction; i--) {
        modaction& a = c.actions[size_t(i)];
        const uint64_t bend = b.start + b.count, aend = a.start + a.count;
        if (b.start <= aend && a.start <= bend) {  // overlapping or touching
          const uint64_t s = std::min(a.start, b.start), t = std::max(aend, bend);
          // The count of an entry has 32 bits; a longer union becomes a separate entry instead.
          if (t - s <= UINT32_MAX) {
            a.start = s;
            a.count = uint32_t(t - s);
            a.owner = owner;
            a.code = code;
            widened = true;
            break;
          }
        }
      }
    }
    if (!widened) {
      if (c.actions.capacity() == c.actions.size())
        c.actions.reserve((c.actions.size() / kActionStep + 1) * kActionStep);
      c.actions.push_back({c.pendingaction, b.start, b.count, owner, code});
      c.curaction = int32_t(c.actions.size()) - 1;
    }
    c.undolast = 0;
  }
  // The version.
  if (neednew(b)) {
    // Without this, devcache_blkaddmodbuf would step onto an old redo version instead of making a
    // new one.
    devcache_blkfreeredo(c, b);
    // Taken before the version list grows. It stays valid, as growing the list moves the owners of
    // the buffers and not the bytes.
    const uint8_t* prev = devcache_secbuf(c, b, false);
    devcache_blkaddmodbuf(c, b);
    uint8_t* now = b.versions[b.current - 1].data.get();
    if (prev) std::memcpy(now, prev, size_t(b.count) * ss);
  }
  modversion& v = b.versions[b.current - 1];
  v.action = c.pendingaction;
  v.owner = owner;
  std::memcpy(v.data.get() + offset, source, size_t(bytes));
  b.stamp = nextstamp(c);
  c.held = 0;
  return true;
}

// Spreads a write over as many blocks as it takes, adding pinned ones where nothing is cached. On
// a failure the blocks already written stay written, and done tells how many sectors were passed;
// refused sets a lack of room apart from bad arguments.
bool devcache_putmodblockex(devcache& c, uint64_t count, uint32_t offset, uint64_t start,
                            uint64_t bytes, uint32_t owner, uint16_t code, const uint8_t* source,
                            uint64_t& done, bool& refused) {
  done = 0;
  refused = false;
  const uint32_t ss = c.sectorsize;
  if (ss == 0 || offset >= ss) return false;
  uint64_t cur = start;
  while (bytes > 0 && done < count) {
    const uint64_t need = count - done;
    uint64_t boff = 0, avail = 0;
    int32_t pos = devcache_getcacheblock(c, need, true, cur, true, false, true, boff, avail, owner,
                                         false, refused);
    if (refused) return false;
    if (pos < 0) {
      // Sectors never read: a pinned block without data for the owner.
      uint64_t o = 0, n = 0;
      pos = devcache_addblockex(c, std::max<uint64_t>(avail, 1), owner, cur, false, nullptr,
                                kBlkWholeStatus, kDevSkipped, kPutRefresh | kPutFirstOnly, o, n);
      // A block without an owner cannot be journalled; devcache_putmodblock would turn it down.
      if (pos < 0 || c.pool[size_t(pos)].owner == 0) {
        refused = true;
        return false;
      }
      boff = o;
    }
    const cacheblock& b = c.pool[size_t(pos)];
    // Taken before the write, which may narrow this block or move the pool.
    const uint64_t blockend = b.start + b.count;
    const uint64_t at = boff * ss + offset;
    // With 512-byte sectors, offset 100 and 1000 bytes, a block of 2 sectors takes 924 bytes; the
    // other 76 go to the start of the next block.
    const uint64_t n = std::min<uint64_t>(bytes, uint64_t(b.count) * ss - at);
    if (!devcache_putmodblock(c, pos, at, n, owner, code, source)) {
      // A refusal by the pool or the pinned limit while narrowing the block.
      refused = true;
      return false;
    }
    bytes -= n;
    source += n;
    // Counts up to the end of the block even when the bytes end earlier, so done can exceed the
    // sectors written.
    done += blockend - cur;
    cur = blockend;
    offset = 0;
  }
  // False also when count sectors were used up before the bytes were.
  return bytes == 0;
}

// ---- Actions and owners ----

uint32_t devcache_newmodowner(devcache& c) { return c.nextowner++; }

// Raising the number makes the next write a new action even for the same owner and place. When
// open, the writes that follow share this number.
void devcache_modaction(devcache& c, bool open) {
  c.pendingaction = devcache_modactioncurr(c) + 1;
  c.actionopen = open;
}

// Numbers of recorded actions begin at 1, so 0 stands for the state before the first.
int32_t devcache_modactioncurr(const devcache& c) {
  const modaction* e = currententry(c);
  return e ? e->action : 0;
}

uint32_t devcache_prevmodowner(const devcache& c) {
  const modaction* e = currententry(c);
  return e ? e->owner : 0;
}

uint32_t devcache_nextmodowner(const devcache& c) {
  const size_t n = size_t(c.curaction + 1);
  if (n < c.actions.size() && c.actions[n].action > devcache_modactioncurr(c))
    return c.actions[n].owner;
  return 0;
}

// Without a redo entry this gives a number that no entry has yet, and rolling to it changes
// nothing.
int32_t devcache_nextmodaction(const devcache& c) {
  const size_t n = size_t(c.curaction + 1);
  const int32_t cur = devcache_modactioncurr(c);
  if (n < c.actions.size() && c.actions[n].action > cur) return c.actions[n].action;
  return cur + 1;
}

// After an undo the most recent action is the one just undone, which now lies ahead of curaction.
uint32_t _devcache_recntmodowner(const devcache& c) {
  if (c.modifiedblocks == 0) return 0;
  return c.undolast ? devcache_nextmodowner(c) : devcache_prevmodowner(c);
}

// Goes back over the run of entries with the current owner. With owners 5, 7, 7 for actions 1, 2,
// 3 and action 3 current, the result is 2.
int32_t devcache_modownerstartmodaction(const devcache& c) {
  const modaction* e = currententry(c);
  if (!e || e->owner == 0) return 0;
  int32_t i = c.curaction;
  while (i > 0 && c.actions[size_t(i - 1)].owner == e->owner) i--;
  return c.actions[size_t(i)].action;
}

// Looks at the redo side: the owner of the next entry, and the last action of the unbroken run
// that belongs to it. Returns 0 with owner 0 when nothing can be redone.
int32_t devcache_modownernextmodaction(const devcache& c, uint32_t& owner) {
  owner = 0;
  size_t i = size_t(c.curaction + 1);
  if (i >= c.actions.size()) return 0;
  owner = c.actions[i].owner;
  while (i + 1 < c.actions.size() && c.actions[i + 1].owner == owner) i++;
  return c.actions[i].action;
}

// ---- Rolling ----

bool devcache_rollmodactions(devcache& c, int32_t target) {
  // Undo takes back each entry numbered above target; redo brings in entries up to and including
  // it. From action 3 with target 1, actions 3 and 2 are undone and 1 stays. A target equal to the
  // current action does nothing.
  const bool undo = devcache_modactioncurr(c) >= target;
  bool changed = false;
  for (;;) {
    modaction e;
    if (undo) {
      if (c.curaction < 0) {
        c.pendingaction = 0;
        c.actionopen = 0;
        break;
      }
      e = c.actions[size_t(c.curaction)];
      if (target >= e.action) break;
    } else {
      const size_t n = size_t(c.curaction + 1);
      if (n >= c.actions.size() || target < c.actions[n].action) break;
      c.curaction++;
      c.undolast = 0;
      e = c.actions[n];
    }
    // After a redo a matching write can still join this action; after an undo the redo entries
    // make the next write take a new number.
    c.pendingaction = e.action;
    c.actionopen = 0;
    forblocks(c, e.start, e.count, [&](cacheblock& b) {
      if (b.owner == 0 || b.versions.empty()) return;
      uint32_t to = b.current;
      // Versions are matched by action number and not counted off one by one, since a block may
      // have none for this entry. With versions of actions 1 and 3, undoing 3 goes from current 2
      // to 1. A second entry of the same action then finds nothing left to do.
      if (undo) {
        while (to > 0 && b.versions[to - 1].action >= e.action) to--;
      } else {
        while (to < b.history && b.versions[to].action <= e.action) to++;
      }
      if (to == b.current) return;
      // The step may make the block equal to the device content or take it away from it, so
      // modifiedblocks can go either way.
      unaccount(c, b);
      b.current = to;
      account(c, b);
      b.stamp = nextstamp(c);
      changed = true;
    });
    // Undo steps back after its entry is handled, while redo stepped forward before, so curaction
    // ends on the last entry in effect.
    if (undo) {
      c.undolast = 1;
      c.curaction--;
    }
  }
  if (changed) c.held = 0;
  return changed;
}

int32_t devcache_prevmodaction(const devcache& c, bool undo) {
  // One less than the current number takes back all entries that share it, which undoes an open
  // action with several places as a whole.
  return undo ? devcache_modactioncurr(c) - 1 : devcache_nextmodaction(c);
}

bool devcache_rollmodaction(devcache& c, bool undo) {
  return devcache_rollmodactions(c, devcache_prevmodaction(c, undo));
}

bool devcache_undo(devcache& c) { return devcache_rollmodaction(c, true); }

bool devcache_cancelmodaction(devcache& c) {
  if (!c.actionopen) return false;
  // The open action has written nothing yet; rolling here would undo the action before it.
  if (devcache_modactioncurr(c) < c.pendingaction) {
    c.actionopen = 0;
    return false;
  }
  const bool changed = devcache_rollmodaction(c, true);
  // A cancelled action must not come back through redo.
  devcache_freeredo(c);
  devcache_modaction(c, false);
  return changed;
}

void devcache_freeredo(devcache& c) {
  const int32_t last = int32_t(c.actions.size()) - 1;
  if (last <= c.curaction) return;
  for (int32_t i = last; i > c.curaction; i--) {
    const modaction e = c.actions[size_t(i)];
    // The versions go while the entries still tell where they are; the list is cut only
    // afterwards.
    forblocks(c, e.start, e.count, [&](cacheblock& b) {
      if (b.owner != 0 && b.history > b.current) devcache_blkfreeredo(c, b);
    });
  }
  c.actions.resize(size_t(c.curaction + 1));
  shrinkactions(c);
}

// The byte position on the device of the first change that rolling to target reaches in the entry
// picked here, or -1. Redo picks the first entry at or above target, undo the lowest one above it:
// from action 3 with target 1 that is action 2. Only the block at the start of that entry is
// compared.
int64_t devcache_modactionofs(devcache& c, int32_t target) {
  const int32_t cur = devcache_modactioncurr(c);
  const modaction* e = nullptr;
  const bool redo = target > cur;
  if (redo) {
    for (size_t i = size_t(c.curaction + 1); i < c.actions.size(); i++)
      if (c.actions[i].action >= target) {
        e = &c.actions[i];
        break;
      }
  } else {
    for (int32_t i = c.curaction; i >= 0; i--) {
      if (c.actions[size_t(i)].action <= target) break;
      e = &c.actions[size_t(i)];
    }
  }
  if (!e) return -1;
  const int32_t pos = holding(c, e->start);
  if (pos < 0) return -1;
  cacheblock& b = c.pool[size_t(pos)];
  if (b.owner == 0 || b.versions.empty()) return -1;
  const uint8_t* a = nullptr;
  const uint8_t* z = nullptr;
  if (redo) {
    if (b.current >= b.history) return -1;
    a = devcache_secbuf(c, b, false);
    z = b.versions[b.current].data.get();
  } else {
    // The first version of the action is compared with the one before it, or with the base data
    // when there is none.
    uint32_t i = 0;
    while (i < b.history && b.versions[i].action < e->action) i++;
    if (i >= b.history) return -1;
    a = i == 0 ? b.base.get() : b.versions[i - 1].data.get();
    z = b.versions[i].data.get();
  }
  const uint64_t size = uint64_t(b.count) * c.sectorsize;
  // With data missing on one side, or no byte that differs, the start of the block is the answer.
  uint64_t first = (a && z) ? comp_diffstart(a, z, size) : 0;
  if (first == size) first = 0;
  return int64_t(b.start * c.sectorsize + first);
}

int64_t devcache_prevmodactionpos(devcache& c, bool undo) {
  if (undo ? c.curaction < 0 : size_t(c.curaction + 1) >= c.actions.size()) return -1;
  return devcache_modactionofs(c, devcache_prevmodaction(c, undo));
}

// ---- Queries and bulk operations ----

[[gnu::hot]]
bool devcache_modified_(const devcache& c) { return c.modifiedblocks != 0; }

// Steps through the range by the sectors each lookup reports, over cached blocks and gaps alike. A
// lookup that reports none ends the loop, which could not advance otherwise.
bool devcache_ismodified(devcache& c, uint64_t count, uint64_t start) {
  if (c.modifiedblocks == 0) return false;
  while (count > 0) {
    uint64_t off = 0, avail = 0;
    bool refused = false;
    const int32_t pos = devcache_getcacheblock(c, count, true, start, true, false, true, off,
                                               avail, 0, false, refused);
    if (pos >= 0) {
      const cacheblock& b = c.pool[size_t(pos)];
      if (b.owner != 0 && b.applied != b.current) return true;
    }
    if (avail == 0) break;
    start += avail;
    count -= std::min(avail, count);
  }
  return false;
}

bool devcache_ismodowner(const devcache& c, uint32_t lowest, uint32_t highest) {
  if (c.modifiedblocks == 0) return false;
  bool found = false;
  c.index.each([&](const cacheindex::entry& e) {
    const cacheblock& b = c.pool[size_t(e.pos)];
    if (b.count && b.owner && b.applied != b.current && b.owner >= lowest && b.owner <= highest)
      found = true;
  });
  return found;
}

// Lists pinned blocks in the order of their starts: changed ones when modified is set, and those
// with an owner from lowest to highest, where a lowest of 0 turns that range off. modcount covers
// only blocks listed for being changed, so it stays 0 without modified.
std::vector<modindex> devcache_modindexes(const devcache& c, int32_t& modcount, bool modified,
                                          uint32_t lowest, uint32_t highest) {
  modcount = 0;
  std::vector<modindex> out;
  std::vector<int32_t> blocks;
  c.index.each([&](const cacheindex::entry& e) { blocks.push_back(e.pos); });
  std::sort(blocks.begin(), blocks.end(), [&](int32_t a, int32_t b) {
    return c.pool[size_t(a)].start < c.pool[size_t(b)].start;
  });
  for (int32_t pos : blocks) {
    const cacheblock& b = c.pool[size_t(pos)];
    if (b.count == 0 || b.owner == 0) continue;
    const bool mod = b.applied != b.current;
    bool list = false;
    if (mod && modified) {
      list = true;
      modcount++;
    } else if (lowest != 0 && b.owner >= lowest && b.owner <= highest) {
      list = true;
    }
    if (!list) continue;
    out.push_back({b.start, b.count, uint8_t(mod), uint8_t(!hasdata(b, b.applied)),
                   uint8_t(!hasdata(b, b.current))});
  }
  return out;
}

namespace {

// A changed block whose current index has no data has nothing to lay over a device read.
bool changedwithdata(const cacheblock& b) {
  return b.count && b.owner && b.applied != b.current && hasdata(b, b.current);
}

}  // namespace

bool devcache_overlaynote(devcache& c, int32_t pos, uint64_t start, uint64_t count,
                          overlayblocks& seen) {
  const cacheblock& b = c.pool[size_t(pos)];
  // The first comparison guards the subtraction for a block that begins before start. False tells
  // devcache_overlayreach to end the read before this block.
  if (!changedwithdata(b) || (b.start >= start && b.start - start >= seen.limit)) return false;
  if (seen.n < overlayblocks::kMax) {
    seen.pos[seen.n] = pos;
    seen.start[seen.n] = b.start;
    seen.count[seen.n] = b.count;
    seen.n++;
  } else {
    // The list is full, but the block can still be laid: the missed mark makes devcache_overlay
    // walk the index instead of relying on the list.
    seen.missed = true;
  }
  // The changes are laid over the data after the device read: their bytes are fetched into the
  // processor's cache while the device is read.
  const uint8_t* cur = devcache_secbuf(c, b, false);
  const uint64_t n = std::min<uint64_t>(b.count, start + count - b.start) * c.sectorsize;
  for (uint64_t i = 0; i < n && i < kCacheBlockBytes; i += 64) __builtin_prefetch(cur + i);
  return true;
}

// How many sectors from start one device read may cover when the changed blocks in it are laid
// over afterwards. For 64 sectors at 100, with a changed block at 110 within the limit and an
// unchanged one at 130, the reach is 30. It is 0 when nothing is modified or start is itself
// cached.
uint64_t devcache_overlayreach(devcache& c, uint64_t start, uint64_t count,
                               overlayblocks* seen) {
  overlayblocks local;
  overlayblocks& s = seen ? *seen : local;
  s.restart();
  if (c.modifiedblocks == 0 || holding(c, start) >= 0) return 0;
  s.reach = count;
  c.index.after(start, start + count, [&](const cacheindex::entry& e) {
    const cacheblock& b = c.pool[size_t(e.pos)];
    if (!b.count || devcache_overlaynote(c, e.pos, start, count, s)) return false;
    s.reach = b.start - start;
    return true;
  });
  s.complete = !s.missed;
  return s.reach;
}

void devcache_overlay(devcache& c, uint64_t start, uint32_t offset, uint8_t* data, uint64_t bytes,
                      const overlayblocks* seen) {
  if (c.modifiedblocks == 0) return;
  const uint64_t ss = c.sectorsize;
  // All clipping is done in bytes. With 512-byte sectors, start 10, offset 100 and 1000 bytes, the
  // range is 5220 to 6220; a one-sector block at 11 covers 5632 to 6144 and goes to data + 412.
  const uint64_t base = start * ss + offset, top = base + bytes;
  auto lay = [&](int32_t pos) {
    const cacheblock& b = c.pool[size_t(pos)];
    if (!changedwithdata(b)) return;
    const uint64_t lo = std::max(base, b.start * ss), hi = std::min(top, (b.start + b.count) * ss);
    if (lo >= hi) return;
    const uint8_t* cur = devcache_secbuf(c, b, false);
    std::memcpy(data + (lo - base), cur + (lo - b.start * ss), size_t(hi - lo));
  };
  // The blocks seen before the device read, while each is still the same changed block: the
  // device read ran without the cache lock, and a block that was split, dropped or applied
  // meanwhile sends this to the walk of the index, which lays whatever is there now.
  if (seen && seen->complete) {
    // All or nothing: one block that no longer matches discards the whole list, since other blocks
    // may have taken its place.
    bool same = true;
    for (int i = 0; i < seen->n && same; i++) {
      const size_t pos = size_t(seen->pos[i]);
      same = pos < c.pool.size() && c.pool[pos].start == seen->start[i] &&
             c.pool[pos].count == seen->count[i] && changedwithdata(c.pool[pos]);
    }
    if (same) {
      for (int i = 0; i < seen->n; i++) lay(seen->pos[i]);
      return;
    }
  }
  cacheindex::entry e;
  // This block may begin before start and reach into the range; lay() skips it when it does not.
  // The end of the walk is rounded up so that a last sector only partly read is included.
  if (c.index.atorbefore(start, e)) lay(e.pos);
  c.index.after(start, (top + ss - 1) / ss, [&](const cacheindex::entry& n) {
    lay(n.pos);
    return false;
  });
}

bool devcache_freemodblocks(devcache& c) {
  if (c.actions.empty()) return false;
  // Positions are gathered first, because unpinblock changes the index that is being walked.
  std::vector<int32_t> found;
  c.index.each([&](const cacheindex::entry& e) {
    const cacheblock& b = c.pool[size_t(e.pos)];
    if (b.count && b.owner && (!b.versions.empty() || b.current || b.applied))
      found.push_back(e.pos);
  });
  for (int32_t pos : found) {
    cacheblock& b = c.pool[size_t(pos)];
    if (b.count == 0) continue;
    // The device content becomes the base data; a block its owner no longer holds goes back to
    // the temporary buffers.
    devcache_blkfreemodbufs(c, b);
    if (!(b.lock && b.base)) unpinblock(c, pos, true);
  }
  c.actions.clear();
  shrinkactions(c);
  // With no current entry, the next write is numbered from 1 again.
  c.curaction = -1;
  c.undolast = 0;
  c.modifiedblocks = 0;
  return true;
}

}  // namespace vorn
