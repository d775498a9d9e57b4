// The copied-range list and its order index.
#include "sectortools/devprocs_ranges.h"

#include <algorithm>
#include <new>

namespace vorn {

namespace {

// Records which byte ranges of a copy have a status and keeps running totals of their lengths.
// devcopyrange_add searches the order index for the first item at or after the new start, trims,
// extends or restamps its neighbours, and hands the remaining gaps to devcopyrange_insAt. That
// appends to items and puts the item's number into the index, so the numbers stored there stay
// valid while places shift. Length changes go through account, which keeps the totals equal to the
// items.
constexpr size_t kChunkMax = 1024;  // a chunk that grows past this is split in two

// The part of [start, end) inside [0, bound).
int64_t inside(int64_t start, int64_t end, int64_t bound) {
  const int64_t a = std::max<int64_t>(start, 0), b = std::min(end, bound);
  return b > a ? b - a : 0;
}

// Counts [start, end) of the status into the totals (sign +1) or out of them (-1).
void account(devcopyrange_list& l, int32_t status, int64_t start, int64_t end, int sign) {
  // Empty ranges and other statuses are skipped, so callers may pass a piece that has shrunk to
  // nothing.
  if (end <= start || (status != kRangeCopied && status != kRangeError)) return;
  const int64_t all = (end - start) * sign, in = inside(start, end, l.bound) * sign;
  if (status == kRangeCopied) {
    l.copied += all;
    l.copiedin += in;
  } else {
    l.errors += all;
    l.errorsin += in;
  }
}

}  // namespace

// ---- The order index ----

void devcopyrange_order::locate(int32_t place, size_t& chunk, int32_t& offset) const {
  const size_t n = chunks_.size();
  // Descends the Fenwick tree from the largest power of two not above the chunk count. With chunk
  // sizes 600, 700 and 500, place 1300 takes step 2 (tree_[2] is 1300), leaving rest 0, and
  // refuses step 1, giving chunk 2, offset 0. A place must be below size(), or chunk ends up past
  // the last one.
  size_t pos = 0, step = 1;
  while (step * 2 <= n) step *= 2;
  int32_t rest = place;
  for (; step > 0; step /= 2) {
    if (pos + step <= n && tree_[pos + step] <= rest) {
      pos += step;
      rest -= tree_[pos];
    }
  }
  chunk = pos;
  offset = rest;
}

int32_t devcopyrange_order::at(int32_t place) const {
  size_t c;
  int32_t o;
  locate(place, c, o);
  return chunks_[c][size_t(o)];
}

void devcopyrange_order::rebuild() {
  const size_t n = chunks_.size();
  tree_.assign(n + 1, 0);
  for (size_t k = 1; k <= n; k++) {
    tree_[k] += int32_t(chunks_[k - 1].size());
    // k & (~k + 1) is the lowest set bit of k; adding it gives the next node that covers chunk k,
    // so one pass builds the tree.
    const size_t up = k + (k & (~k + 1));
    if (up <= n) tree_[up] += tree_[k];
  }
}

void devcopyrange_order::insert(int32_t place, int32_t item) {
  size_t c;
  int32_t o;
  if (chunks_.empty()) {
    chunks_.emplace_back();
    rebuild();
  }
  if (place >= size_) {
    c = chunks_.size() - 1;
    o = int32_t(chunks_[c].size());
  } else {
    locate(place, c, o);
  }
  std::vector<int32_t>& v = chunks_[c];
  v.insert(v.begin() + o, item);
  size_++;
  // At 1025 entries the chunk keeps 512 and the new one after it takes 513. Later chunks shift by
  // one, so the tree is rebuilt instead of adjusted.
  if (v.size() > kChunkMax) {
    std::vector<int32_t> tail(v.begin() + ptrdiff_t(v.size() / 2), v.end());
    v.resize(v.size() / 2);
    v.shrink_to_fit();
    chunks_.insert(chunks_.begin() + ptrdiff_t(c + 1), std::move(tail));
    rebuild();
    return;
  }
  for (size_t k = c + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k]++;
}

int32_t devcopyrange_order::search(const std::vector<devcopyrange_item>& items,
                                   int64_t pos) const {
  // The first chunk whose last item starts at or after pos, then the place within it.
  auto chunk = std::partition_point(chunks_.begin(), chunks_.end(), [&](const auto& v) {
    return items[size_t(v.back())].start < pos;
  });
  if (chunk == chunks_.end()) return size_;
  const size_t c = size_t(chunk - chunks_.begin());
  auto in = std::partition_point(chunk->begin(), chunk->end(),
                                 [&](int32_t i) { return items[size_t(i)].start < pos; });
  int32_t place = int32_t(in - chunk->begin());
  // Adds the sizes of the c chunks in front by walking the Fenwick prefix downwards.
  for (size_t k = c; k > 0; k -= k & (~k + 1)) place += tree_[k];
  return place;
}

void devcopyrange_order::clear() {
  chunks_.clear();
  chunks_.shrink_to_fit();
  tree_.clear();
  tree_.shrink_to_fit();
  size_ = 0;
}

size_t devcopyrange_order::memory() const {
  size_t m = tree_.capacity() * sizeof(int32_t) + chunks_.capacity() * sizeof(chunks_[0]);
  for (const auto& v : chunks_) m += v.capacity() * sizeof(int32_t);
  return m;
}

// ---- The list ----

void devcopyrange_clear(devcopyrange_list& list) {
  list.items.clear();
  list.items.shrink_to_fit();
  list.order.clear();
  // The bound stays, so ranges added later are still counted against the same source.
  list.copied = list.errors = list.copiedin = list.errorsin = 0;
}

int32_t devcopyrange_search(const devcopyrange_list& list, int64_t pos) {
  return list.order.search(list.items, pos);
}

bool devcopyrange_insAt(devcopyrange_list& list, int32_t status, int32_t place, int64_t start,
                        int64_t end) {
  if (list.count() >= kRangeItemsMax) return false;
  try {
    list.items.push_back({start, end, status});
    list.order.insert(place, int32_t(list.items.size() - 1));
  } catch (const std::bad_alloc&) {
    // An item that was pushed but not indexed is taken back, so items and order keep the same
    // length.
    if (list.order.size() < list.count()) list.items.pop_back();
    return false;
  }
  account(list, status, start, end, +1);
  return true;
}

bool devcopyrange_add(devcopyrange_list& list, int32_t status, bool override, int64_t start,
                      int64_t end) {
  int64_t s = start;
  const int64_t e = end;
  if (s >= e) return true;
  int32_t i = devcopyrange_search(list, s);
  auto item = [&](int32_t place) -> devcopyrange_item& {
    return list.items[size_t(list.order.at(place))];
  };
  // The item before: extended when of the same status, cut by an override, else kept.
  if (i > 0) {
    devcopyrange_item& p = item(i - 1);
    if (s <= p.end) {
      if (p.status == status) {
        const int64_t limit = i < list.count() ? std::min(e, item(i).start) : e;
        if (limit > p.end) {
          account(list, status, p.end, limit, +1);
          p.end = limit;
        }
        s = p.end;
      } else if (s < p.end) {
        if (!override) {
          s = p.end;
        } else {
          const int64_t oldend = p.end;
          const int32_t oldstatus = p.status;
          account(list, oldstatus, s, oldend, -1);
          p.end = s;
          // An override inside a longer item leaves a tail. Copied [0, 100) overridden by error
          // [40, 60) becomes [0, 40), and [60, 100) is inserted here; the loop below then puts
          // [40, 60) between them.
          if (oldend > e && !devcopyrange_insAt(list, oldstatus, i, e, oldend)) return false;
        }
      }
    }
  }
  // The items that start inside the new range.
  while (s < e && i < list.count() && item(i).start <= e) {
    devcopyrange_item& c = item(i);
    if (override) {
      // A differing item that reaches past e keeps its tail and loses only its front. Other items
      // are taken over whole and stretched back to s, which keeps the order because s is not
      // before the previous item's end.
      if (c.status != status && e < c.end) {
        if (e > c.start) {
          account(list, c.status, c.start, e, -1);
          c.start = e;
        }
      } else {
        account(list, c.status, c.start, c.end, -1);
        c.status = status;
        c.start = s;
        account(list, status, c.start, c.end, +1);
        s = c.end;
      }
    }
    if (s < item(i).start && !devcopyrange_insAt(list, status, i, s, item(i).start)) return false;
    // After an insertion, place i holds the new gap item, so s moves to the old item's start and
    // the next round steps over that item.
    s = item(i).end;
    i++;
  }
  if (s < e && !devcopyrange_insAt(list, status, i, s, e)) return false;
  return true;
}

void devcopyrange_setbound(devcopyrange_list& list, int64_t bound) {
  list.bound = bound;
  list.copiedin = list.errorsin = 0;
  for (const devcopyrange_item& it : list.items) {
    const int64_t in = inside(it.start, it.end, bound);
    if (it.status == kRangeCopied) list.copiedin += in;
    else if (it.status == kRangeError) list.errorsin += in;
  }
}

}  // namespace vorn
